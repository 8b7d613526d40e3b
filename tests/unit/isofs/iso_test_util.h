/*
 * Turns what an image does into plain values a test can compare: notifications become strings,
 * track-file messages become stored records, and a whole image becomes a byte vector. The fixture
 * does not attach the log sink, so a test has to do that before it changes the image. It then
 * drains the log to see what happened since the last drain.
 */
#pragma once
// Helpers of the image tests: a sink that logs every notification as text, and an image with a
// private structure file.

#include <string>
#include <vector>

#include "isofs/iso_image.h"
#include "isofs/iso_notify.h"
#include "test_tracks.h"

class CLogSink : public CISONotifySink {
 public:
  void ItemAdded(CISOItem* i) override { log.push_back("added " + i->DestPath()); }
  void ItemRemoved(CISOItem* i) override { log.push_back("removed " + i->DestPath()); }
  // Both paths are read during the call, because OldDestPath() is empty again once a file rename
  // has returned.
  void ItemRenamed(CISOItem* i) override {
    log.push_back("renamed " + i->OldDestPath() + " -> " + i->DestPath());
  }
  void DestPathChanged(CISOItem* i) override {
    log.push_back("moved " + i->OldDestPath() + " -> " + i->DestPath());
  }
  void EnumeratedItem(CISOItem* i) override { log.push_back("enum " + i->DestPath()); }
  BOOL ReplaceImportedFile(CISOItem* i) override {
    log.push_back("replace? " + i->DestPath() + " from " + i->SourcePath());
    return replaceAnswer;
  }
  void ImageReset() override { log.push_back("reset"); }
  // The verify callbacks are empty, so a verification adds nothing to the log.
  void VerifyStart(uint32_t) override {}
  void VerifyStatus(CISOItem*, uint64_t, uint64_t, eVerifyStatus, uint32_t, uint32_t,
                    int16_t*) override {}
  void VerifyComplete(uint32_t, uint32_t) override {}

  // Swapping empties the log, so the next call returns only later notifications.
  std::vector<std::string> Take() {
    std::vector<std::string> v;
    v.swap(log);
    return v;
  }
  std::vector<std::string> log;
  BOOL replaceAnswer = TRUE;
};

class CTrackFileLog : public CTrackEventSender {
 public:
  void SetWindow(EventWindow* w) override { m_window = w; }
  EventWindow* GetWindow() const override { return m_window; }
  // Copies the record, so the entry does not depend on the sender's message afterwards.
  BOOL SendTrackFile(const CTrackFileMessage& m) override {
    records.push_back({m.code, *m.record});
    return TRUE;
  }
  struct Entry {
    uint32_t code;
    CTrackFileRecord record;
  };
  std::vector<Entry> records;

 private:
  EventWindow* m_window = nullptr;
};

// An image with its structure file in a private folder; Joliet and level 1 off unless asked.
struct CImageFixture {
  // Declared before image, so it is destroyed after it and the structure file's folder outlives
  // the image.
  CTempDir dir;
  CISOImage image;
  CImageFixture() {
    image.SetJoliet(FALSE);
    image.SetLevel1(FALSE);
    image.SetStructureFilePath(dir.File("structure.tmp"));
  }
  std::string MakeFile(const std::string& name, size_t size, uint8_t seed = 1) {
    const std::string p = dir.File(name);
    WriteFile(p, Pattern(size, seed));
    return p;
  }
  // A failed Open gives an empty vector, so compare the content or size, not just success.
  std::vector<uint8_t> Stream(uint32_t piece = 8192) {
    std::vector<uint8_t> out;
    if (!image.Open("")) return out;
    out = ReadAll(image, piece);
    image.Close();
    return out;
  }
};
