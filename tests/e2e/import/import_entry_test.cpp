// ImportISOTrack through the control, on an emulated DVD recorder holding a pressed disc: which
// discs it refuses and why (the importer's code), and what the imported items look like.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "isofs/iso_image.h"
#include "platform/devices/device_namespace.h"
#include "platform/endian.h"
#include "platform/system_info.h"
#include "platform/text.h"
#include "sim/emulated_recorder.h"
#include "support/control_test_util.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string U8(const BSTR& s) { return Utf16ToUtf8(s); }

// Collects what the control reports during an import. Files are keyed by their UTF-8 destination
// path, so a path reported twice keeps only its last date, and both members accumulate until a
// test clears them.
class CImportEvents : public _IOrvane2Events {
 public:
  void ISOItemAdded(const BSTR&, const BSTR& dest, const BSTR&, const BSTR&, VARIANT_BOOL dir,
                    DATE date, int32_t) override {
    if (!dir) files[U8(dest)] = date;
  }
  void ISOImageReset() override { ++resets; }
  std::map<std::string, DATE> files;
  int resets = 0;
};

// The usual order is SetUp(), then MakeIso() where an image is needed, Drive(), and Import(). The
// event sink is declared after the control and would be destroyed before it, which is why
// TearDown() detaches it and drops the control while the sink still exists.
class ImportEntry : public ::testing::Test {
 protected:
  CTempDir m_temp{"orvane-import-entry"};
  void SetUp() override {
    setenv("ORVANE_DRIVES", "", 1);
    CDeviceNamespace::Instance().Reload();
    // Runs after Reload(), so that a mapping made by the reload goes too and Drive() finds the
    // letter E free.
    CDeviceNamespace::Instance().UnmapAll();
    dir = m_temp.path();
    ASSERT_FALSE(dir.empty());
    control = MakeControl();
    ASSERT_EQ(S_OK, control->Advise(&events, &cookie));
  }
  void TearDown() override {
    control->Unadvise(cookie);
    // The control goes before the mapping, so that no control with an open drive outlives the
    // device it opened.
    control.reset();
    CDeviceNamespace::Instance().UnmapAll();
  }

  // The DVD recorder on E with the medium, opened through the control.
  void Drive(const std::string& medium) {
    std::string error;
    std::shared_ptr<CEmulatedRecorder> r = CEmulatedRecorder::Open("dvd-writer", "", &error);
    ASSERT_TRUE(r) << error;
    ASSERT_TRUE(r->LoadMedium(medium, &error)) << error;
    ASSERT_TRUE(CDeviceNamespace::Instance().MapTarget('E', r).ok());
    recorder = r;
    VARIANT_BOOL ok = VARIANT_FALSE;
    control->InitDrives(VARIANT_FALSE, &ok);
    ASSERT_EQ(VARIANT_TRUE, ok);
    // Index 0 is the recorder because SetUp() unmapped everything and E is the one target mapped
    // since.
    control->OpenDrive(0, &ok);
    ASSERT_EQ(VARIANT_TRUE, ok);
  }

  // A refused import still returns S_OK; the refusal shows in the out value, and its reason is
  // read from LastImportError().
  bool Import(bool joliet) {
    // Starts as neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a true result can come only
    // from the control storing VARIANT_TRUE.
    VARIANT_BOOL ok = 99;
    EXPECT_EQ(S_OK, control->ImportISOTrack(joliet ? VARIANT_TRUE : VARIANT_FALSE, &ok));
    return ok == VARIANT_TRUE;
  }

  int32_t FileCount() {
    // A count the control never stored stays -1 and cannot pass for an empty image.
    int32_t n = -1;
    control->GetISOFileCount(&n);
    return n;
  }

  // An image of two small files, made with the image library; the directory record of A.TXT
  // (primary tree) is handed to `patch` before the file is written.
  std::string MakeIso(bool joliet,
                      const std::function<void(std::vector<uint8_t>&, uint32_t)>& patch = {}) {
    std::ofstream(dir + "/a.txt") << "first file";
    std::ofstream(dir + "/b.txt") << "second file";
    CISOImage image;
    image.SetJoliet(joliet ? TRUE : FALSE);
    const std::string structure = CreateUniqueTempFile(GetTempFolder(), "cdrxi");
    image.SetStructureFilePath(structure);
    EXPECT_TRUE(image.InsertItem(dir + "/a.txt", "\\a.txt"));
    EXPECT_TRUE(image.InsertItem(dir + "/b.txt", "\\b.txt"));
    const std::string iso = dir + "/disc.iso";
    EXPECT_TRUE(image.CreateImageFile(iso));
    std::remove(structure.c_str());
    std::ifstream in(iso, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    // The patch edits the bytes in place and gets the block of the primary root directory, even
    // when the image also has a Joliet tree.
    if (patch) patch(bytes, image.Root().DirExtentLBA(eHierarchy::kPrimary));
    std::ofstream(iso, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return iso;
  }

  std::string dir;
  std::unique_ptr<Orvane2> control;
  std::shared_ptr<CEmulatedRecorder> recorder;
  CImportEvents events;
  uint32_t cookie = 0;
};

// The record named `name` in the directory block at `lba`; nullptr when absent.
uint8_t* FindRecord(std::vector<uint8_t>& iso, uint32_t lba, const std::string& name) {
  uint8_t* block = iso.data() + static_cast<size_t>(lba) * 2048;
  for (size_t at = 0; at < 2048 && block[at] != 0; at += block[at]) {
    uint8_t* r = block + at;
    // Comparing the lengths first keeps a prefix from matching: "A.TXT" does not find "A.TXT;1".
    if (r[32] == name.size() && std::memcmp(r + 33, name.data(), name.size()) == 0) return r;
  }
  return nullptr;
}

TEST_F(ImportEntry, WithoutAnOpenDriveAnswersFalse) {
  EXPECT_FALSE(Import(false));
  EXPECT_EQ(eImportError::kStarted, control->LastImportError());
}

TEST_F(ImportEntry, AudioCdIsRefusedWithoutTouchingTheImage) {
  // A pressed audio CD of one short track: a WAVE header and silence.
  const std::string wav = dir + "/tone.wav";
  {
    // A 44-byte header and 20 CD audio sectors of 2352 bytes, 47084 bytes in all. At 75 sectors a
    // second that is about 0.27 s of sound; the RIFF size field below becomes 47084 - 8 = 47076.
    std::vector<uint8_t> w(44 + 2352 * 20, 0);
    std::memcpy(w.data(), "RIFF", 4);
    StoreLE32(w.data() + 4, static_cast<uint32_t>(w.size() - 8));
    std::memcpy(w.data() + 8, "WAVEfmt ", 8);
    StoreLE32(w.data() + 16, 16);
    StoreLE16(w.data() + 20, 1);
    StoreLE16(w.data() + 22, 2);
    StoreLE32(w.data() + 24, 44100);
    StoreLE32(w.data() + 28, 44100 * 4);
    StoreLE16(w.data() + 32, 4);
    StoreLE16(w.data() + 34, 16);
    std::memcpy(w.data() + 36, "data", 4);
    StoreLE32(w.data() + 40, 2352 * 20);
    std::ofstream(wav, std::ios::binary)
        .write(reinterpret_cast<const char*>(w.data()), static_cast<std::streamsize>(w.size()));
  }
  Drive("audio-cd:" + wav);
  std::ofstream(dir + "/kept.txt") << "kept";
  VARIANT_BOOL ok = VARIANT_FALSE;
  control->InsertISOItem(u"\\kept.txt", Utf8ToUtf16(dir + "/kept.txt"), &ok);
  ASSERT_EQ(VARIANT_TRUE, ok);
  // Cleared after the insertion, so that only a reset caused by the import is counted. No reset
  // and a count still at 1 show that the refusal came before the item list was emptied.
  events.resets = 0;
  EXPECT_FALSE(Import(false));
  EXPECT_EQ(1, FileCount());
  EXPECT_EQ(0, events.resets);
  EXPECT_EQ(eImportError::kStarted, control->LastImportError());  // the importer never ran
}

TEST_F(ImportEntry, RefusedVolumesReportTheirCode) {
  struct CRow {
    const char* name;
    bool joliet;  // the image carries a Joliet tree
    bool damageSignature;
    eImportError code;
  } rows[] = {
      {"no Joliet descriptor", false, false, eImportError::kTerminatorReached},
      {"foreign signature", true, true, eImportError::kNoSignature},
  };
  for (const CRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string iso = MakeIso(row.joliet, [&](std::vector<uint8_t>& b, uint32_t) {
      // Block 16 holds the first volume descriptor: byte 0 is its type, bytes 1 to 5 the "CD001"
      // signature. Only the signature changes, so the Joliet tree is still there and the expected
      // code can come only from the signature check.
      if (row.damageSignature) std::memcpy(b.data() + 16 * 2048 + 1, "XY001", 5);
    });
    Drive("cd-rom:" + iso);
    EXPECT_FALSE(Import(true));
    EXPECT_EQ(row.code, control->LastImportError());
    // Each row needs a new control and a free letter E, since Drive() maps E again. Advise()
    // overwrites the cookie, so TearDown() detaches the sink from the control made last.
    control.reset();
    CDeviceNamespace::Instance().UnmapAll();
    control = MakeControl();
    ASSERT_EQ(S_OK, control->Advise(&events, &cookie));
  }
}

TEST_F(ImportEntry, NamesLoseTheirVersionAndBadDatesBecomeNow) {
  // A.TXT carries 2001-02-03 04:05:06, B.TXT a month of 0.
  const std::string iso = MakeIso(false, [](std::vector<uint8_t>& b, uint32_t root) {
    uint8_t* a = FindRecord(b, root, "A.TXT;1");
    uint8_t* c = FindRecord(b, root, "B.TXT;1");
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, c);
    // The recording date starts at byte 18 of a record: years since 1900, month from 1, day, hour,
    // minute, second. 101 therefore means 2001. The seventh byte, the offset from GMT, keeps the
    // value the image library wrote.
    const uint8_t date[6] = {101, 2, 3, 4, 5, 6};
    std::memcpy(a + 18, date, 6);
    // Byte 19 is the month, and 0 is outside its range of 1 to 12.
    c[19] = 0;
  });
  Drive("cd-rom:" + iso);
  events.files.clear();
  const std::time_t before = std::time(nullptr);
  ASSERT_TRUE(Import(false)) << static_cast<int>(control->LastImportError());
  EXPECT_EQ(eImportError::kStarted, control->LastImportError());
  EXPECT_EQ(2, FileCount());
  ASSERT_EQ(1u, events.files.count("\\A.TXT"));
  ASSERT_EQ(1u, events.files.count("\\B.TXT"));
  std::tm tm{};
  tm.tm_year = 101;
  // tm counts months from 0, so the recorded month 2 becomes 1, while the year counts from 1900 in
  // both.
  tm.tm_mon = 1;
  tm.tm_mday = 3;
  tm.tm_hour = 4;
  tm.tm_min = 5;
  tm.tm_sec = 6;
  tm.tm_isdst = -1;
  EXPECT_NEAR(TimeToLocalDate(std::mktime(&tm)), events.files["\\A.TXT"], 1.0 / 86400);
  // These dates count in days, so 60.0 / 86400 allows one minute for the import to run after the
  // time was taken; the recorded date above gets one second.
  EXPECT_NEAR(TimeToLocalDate(before), events.files["\\B.TXT"], 60.0 / 86400);
  VARIANT_BOOL exists = VARIANT_FALSE;
  control->DoesISOItemExist(u"\\A.TXT;1", &exists);
  EXPECT_EQ(VARIANT_FALSE, exists);
}

TEST_F(ImportEntry, DispatchRow) {
  const std::string iso = MakeIso(true);
  Drive("cd-rom:" + iso);
  DISPID id = 0;
  // The lower-case spelling checks that the name lookup ignores case.
  ASSERT_EQ(S_OK, control->GetIDsOfNames(u"importisotrack", &id));
  EXPECT_EQ(110, id);
  Variant result;
  ASSERT_EQ(S_OK, control->Invoke(id, DISPATCH_METHOD, {Variant::FromBool(VARIANT_TRUE)}, &result));
  EXPECT_EQ(Variant::FromBool(VARIANT_TRUE), result);
  // The lower-case name also proves which tree was read: the primary tree would have given
  // "\\A.TXT".
  EXPECT_EQ(1u, events.files.count("\\a.txt"));  // the Joliet names, as recorded
}

}  // namespace
