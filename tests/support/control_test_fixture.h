#pragma once
// A control with one emulated CD recorder on letter E, opened as its drive, and a sink that
// keeps every event with the thread that raised it. The host thread pumps with RunToEnd().

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/orvane2.h"
#include "platform/devices/device_namespace.h"
#include "platform/text.h"
#include "sim/emulated_recorder.h"
#include "support/temp_dir.h"

struct CSeenEvent {
  DISPID id = 0;
  std::vector<int32_t> n;      // numeric arguments in order
  std::vector<std::string> s;  // text arguments in order
  std::thread::id thread;
};

class CEventLog : public _IOrvane2Events {
 public:
  std::vector<CSeenEvent> events;
  // Called from inside the events named, on the host's thread.
  std::function<void(const CSeenEvent&)> onTrackWriteStatus;
  std::function<void()> onWriteComplete;
  // May set *cancel (the event's by-reference flag).
  std::function<void(const CSeenEvent&, VARIANT_BOOL* cancel)> onVerifyStatus;

  bool Ended() const {
    for (const auto& e : events)
      if (e.id == evWriteComplete || e.id == evWriteCancelled || e.id == evWriteError ||
          e.id == evEraseDiscComplete)
        return true;
    return false;
  }
  std::vector<const CSeenEvent*> Of(DISPID id) const {
    std::vector<const CSeenEvent*> v;
    for (const auto& e : events)
      if (e.id == id) v.push_back(&e);
    return v;
  }
  // Engine events only (ClosingDisc ... PreparingToWrite), runs of TrackWriteStatus folded.
  std::vector<std::string> EngineSequence() const {
    std::vector<std::string> v;
    for (const auto& e : events) {
      if (e.id < evClosingDisc || e.id > evWriteError || e.id == evCreatingDirectories) continue;
      const std::string name = Orvane2EventName(e.id);
      if (!v.empty() && v.back() == name && e.id == evTrackWriteStatus) continue;
      v.push_back(name);
    }
    return v;
  }

  void ClosingDisc() override { Add(evClosingDisc); }
  void ClosingSession() override { Add(evClosingSession); }
  void EraseDiscStart() override { Add(evEraseDiscStart); }
  void EraseDiscComplete() override { Add(evEraseDiscComplete); }
  void WriteCancelled() override { Add(evWriteCancelled); }
  void WriteComplete() override {
    Add(evWriteComplete);
    if (onWriteComplete) onWriteComplete();
  }
  void PreparingToWrite() override { Add(evPreparingToWrite); }
  void CreatingDirectories() override { Add(evCreatingDirectories); }
  void TrackWriteStatus(int32_t track, int32_t written, int32_t total) override {
    Add(evTrackWriteStatus, {track, written, total});
    if (onTrackWriteStatus) onTrackWriteStatus(events.back());
  }
  void ClosingTrack(int32_t track) override { Add(evClosingTrack, {track}); }
  void WriteError(int32_t writeError, int32_t driveError, const BSTR& info,
                  const BSTR& sense) override {
    Add(evWriteError, {writeError, driveError}, {Utf16ToUtf8(info), Utf16ToUtf8(sense)});
  }
  void CachingStatus(int16_t percent) override { Add(evCachingStatus, {percent}); }
  void ReadingTrackFile(const BSTR& file, int32_t index, int32_t track) override {
    Add(evReadingTrackFile, {index, track}, {Utf16ToUtf8(file)});
  }
  void ReadingTrackFileError(int32_t error, const BSTR& file, int32_t track) override {
    Add(evReadingTrackFileError, {error, track}, {Utf16ToUtf8(file)});
  }
  void EnumISOItems(const BSTR& /*parent*/, const BSTR& dest, const BSTR& /*name*/,
                    const BSTR& /*source*/, VARIANT_BOOL /*isDirectory*/, DATE /*date*/,
                    int32_t size) override {
    Add(evEnumISOItems, {size}, {Utf16ToUtf8(dest)});
  }
  void FileVerifyStart(int32_t files) override { Add(evFileVerifyStart, {files}); }
  void FileVerifyStatus(const BSTR& dest, const BSTR& source, int32_t compared, int32_t total,
                        int32_t status, int32_t current, int32_t files,
                        VARIANT_BOOL* cancel) override {
    Add(evFileVerifyStatus, {compared, total, status, current, files},
        {Utf16ToUtf8(dest), Utf16ToUtf8(source)});
    if (onVerifyStatus) onVerifyStatus(events.back(), cancel);
  }
  void FileVerifyComplete(int32_t compared, int32_t matched) override {
    Add(evFileVerifyComplete, {compared, matched});
  }

 private:
  void Add(DISPID id, std::vector<int32_t> n = {}, std::vector<std::string> s = {}) {
    events.push_back({id, std::move(n), std::move(s), std::this_thread::get_id()});
  }
};

class ControlFixture : public ::testing::Test {
 protected:
  CTempDir m_temp{"orvane-ctl"};
  void SetUp() override {
    setenv("ORVANE_DRIVES", "", 1);
    unsetenv("ORVANE_SIM_PACE");
    unsetenv("ORVANE_SIM_FAULTS");
    CDeviceNamespace::Instance().Reload();
    CDeviceNamespace::Instance().UnmapAll();
    dir = m_temp.path();
    ASSERT_FALSE(dir.empty());
    cacheDir = dir + "/cache";
    ASSERT_EQ(0, ::mkdir(cacheDir.c_str(), 0700));
  }
  void TearDown() override {
    control.reset();
    CDeviceNamespace::Instance().UnmapAll();
  }

  // Builds the control with the recorder on E holding `medium`, drives found and E open.
  void Open(const std::string& medium) {
    std::string error;
    recorder = CEmulatedRecorder::Open("cd-writer", "", &error);
    ASSERT_TRUE(recorder) << error;
    ASSERT_TRUE(recorder->LoadMedium(medium, &error)) << error;
    ASSERT_TRUE(CDeviceNamespace::Instance().MapTarget('E', recorder).ok());
    control = std::make_unique<Orvane2>();
    ASSERT_EQ(S_OK, control->FinalConstruct());
    uint32_t cookie = 0;
    ASSERT_EQ(S_OK, control->Advise(&log, &cookie));
    VARIANT_BOOL ok = VARIANT_FALSE;
    control->SetCacheFilePath(Utf8ToUtf16(cacheDir), &ok);
    ASSERT_TRUE(IsVariantTrue(ok));
    control->InitDrives(VARIANT_FALSE, &ok);
    ASSERT_TRUE(IsVariantTrue(ok));
    control->OpenDrive(0, &ok);
    ASSERT_TRUE(IsVariantTrue(ok));
    ASSERT_NE(nullptr, control->OpenWriter());
    control->OpenWriter()->SetPauseFunction([](uint32_t) {});
    recorder->ClearTrace();
  }

  // Pumps the host thread's events until the operation's final event (and whatever that event
  // ran, such as the verification) has been handled. The bound only keeps a broken flow from
  // hanging the suite.
  bool RunToEnd() {
    for (int i = 0; i < 6000 && !log.Ended(); ++i) {
      int32_t n = 0;
      control->WaitEvents(20, &n);
    }
    return log.Ended();
  }

  // Writes a file of `size` bytes whose content depends on `seed`.
  std::string MakeFile(const std::string& name, size_t size, uint8_t seed) {
    const std::string path = dir + "/" + name;
    std::ofstream f(path, std::ios::binary);
    for (size_t i = 0; i < size; ++i)
      f.put(static_cast<char>((i * 131 + seed * 7 + i / 2048) & 0xFF));
    return path;
  }

  std::vector<std::string> CacheFolderEntries() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(cacheDir.c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }

  std::vector<CSimTraceEntry> TraceOf(uint8_t opcode) const {
    std::vector<CSimTraceEntry> v;
    for (const auto& e : recorder->Trace())
      if (e.Opcode() == opcode) v.push_back(e);
    return v;
  }

  VARIANT_BOOL Call(HRESULT (IOrvane2::*entry)(VARIANT_BOOL*)) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(S_OK, (control.get()->*entry)(&ok));
    return ok;
  }

  std::string dir;
  std::string cacheDir;
  std::shared_ptr<CEmulatedRecorder> recorder;
  std::unique_ptr<Orvane2> control;
  CEventLog log;
};

// A session close the emulated recorder refuses with 5/72/03 (incomplete track in session) is a
// fault of the recording (or of the emulator), never a reason to skip.
#define ASSERT_CLOSE_ACCEPTED(log)                                           \
  do {                                                                       \
    for (const auto* e_ : (log).Of(evWriteError))                            \
      ASSERT_NE(e_->s[1], "SENSE KEY: 5 ASC: 72 ASCQ: 3")                    \
          << "the emulated recorder refused the session close with 5/72/03"; \
  } while (0)
