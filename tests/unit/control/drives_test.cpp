// The drive and media entries of the control against emulated recorders, reached as real drives
// are: the device namespace maps letters to recorders and the control's InitDrives scans them
// through the pass-through transport.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <typeinfo>
#include <vector>

#include "control/orvane2.h"
#include "control/orvane2_dispatch.h"
#include "platform/devices/device_namespace.h"
#include "platform/endian.h"
#include "platform/text.h"
#include "recording/cd_writer.h"
#include "sim/emulated_recorder.h"
#include "support/checkers.h"
#include "support/control_test_util.h"
#include "support/drive_test_support.h"
#include "support/emulated_writer.h"
#include "support/record_session.h"
#include "support/temp_dir.h"
#include "writers/dvd_writer.h"

namespace {

namespace fs = std::filesystem;

using orvane_test::Recorder;

std::string Str(const BSTR& s) { return Utf16ToUtf8(s); }

// A small ISO9660 + Joliet image made by genisoimage; "" when the tool is missing.
std::string MakeIsoImage(const std::string& folder, bool joliet = true) {
  // The shell's command -v exits with zero when the tool is on the path, so a missing genisoimage
  // is told apart before anything is created. The callers turn the empty name into
  // ORVANE_CHECKER_MISSING, which keeps a missing tool from looking like a wrong answer of the
  // control.
  if (std::system("command -v genisoimage >/dev/null 2>&1") != 0) return "";
  // Missing parents are created too, which the call for a subfolder such as dir + "/plain" relies
  // on.
  fs::create_directories(folder + "/tree");
  // The unnamed stream is destroyed at the end of this statement, so the text is flushed and the
  // file closed before genisoimage reads the tree.
  std::ofstream(folder + "/tree/readme.txt") << "hello from the image\n";
  const std::string iso = folder + "/image.iso";
  const std::string cmd = std::string("genisoimage -quiet ") + (joliet ? "-J " : "") +
                          "-V CTLVOL -o '" + iso + "' '" + folder + "/tree' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0 ? iso : "";
}

// One second of 16-bit stereo silence at 44.1 kHz, made by sox; "" when sox is missing.
std::string MakeWave(const std::string& folder) {
  if (std::system("command -v sox >/dev/null 2>&1") != 0) return "";
  const std::string wav = folder + "/silence.wav";
  // With -n sox takes no input file, and trim 0 1 cuts the endless silence to one second. That is
  // 44100 frames of 4 bytes, 176400 bytes of audio, or 75 CD audio sectors of 2352 bytes.
  const std::string cmd = "sox -n -r 44100 -c 2 -b 16 '" + wav + "' trim 0 1 >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0 ? wav : "";
}

// Fixture step, not under test: records the image as one session that leaves the CD open for
// another, the device held for the whole group of commands.
bool RecordOpenSession(CCDDrive& d, const std::string& iso) {
  // The hold lives until the function returns, and the return value is computed before it is
  // destroyed, so it spans the whole of RecordSession.
  CHoldDevice hold(d);
  return RecordSession(d, iso);
}

// Fixture for one control over emulated recorders. A test maps its recorders first, then calls
// Init, then Open: InitDrives scans once per control, so a recorder mapped afterwards stays
// unknown until a new control is made. The tests that loop over media therefore make a new control
// on each pass.
class ControlDrives : public ::testing::Test {
 protected:
  CTempDir m_temp{"orvane-ctl-drives"};
  void SetUp() override {
    // Only the recorders a test maps take part; no real device is scanned.
    setenv("ORVANE_DRIVES", "", 1);
    CDeviceNamespace::Instance().Reload();
    // The namespace is one instance for the whole process, so letters left by an earlier test must
    // go before this one maps its own.
    CDeviceNamespace::Instance().UnmapAll();
    control = MakeControl();
    dir = m_temp.path();
    // A fatal failure in SetUp makes the test framework skip the test body, while TearDown still
    // runs.
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override {
    // The control goes first, so that it lets go of its drives while their letters are still
    // mapped.
    control.reset();
    CDeviceNamespace::Instance().UnmapAll();
  }

  void Map(char letter, std::shared_ptr<CEmulatedRecorder> r) {
    // The recorder is shared: the test keeps its own pointer and can read the trace, profile and
    // medium while the control drives it. A failed assertion here leaves this helper only, not the
    // test that called it.
    ASSERT_TRUE(CDeviceNamespace::Instance().MapTarget(letter, r).ok());
  }
  // InitDrives, with the bounded polls of every drive found made instant.
  void Init() {
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(control->InitDrives(VARIANT_FALSE, &ok), S_OK);
    ASSERT_EQ(ok, VARIANT_TRUE);
    // The drives exist only after the scan, so the pauses can't be replaced earlier. With a pause
    // that returns at once, a poll still uses up its count of attempts but takes no time. The
    // setting belongs to the drives of this control and has to be made again for a new one.
    for (int i = 0; i < control->Drives().GetDriveCount(); ++i)
      control->Drives().GetDrive(i)->SetPauseFunction([](uint32_t) {});
  }
  bool Open(int16_t index) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    // A refused open is still S_OK; the refusal shows in the output value alone. The index is the
    // position in the scanned list, not a letter.
    EXPECT_EQ(control->OpenDrive(index, &ok), S_OK);
    return ok == VARIANT_TRUE;
  }

  std::unique_ptr<Orvane2> control;
  std::string dir;
};

// Every open-drive entry answers its failure value; `why` names the state.
void ExpectNoOpenDriveAnswers(Orvane2& c, const char* why) {
  SCOPED_TRACE(why);
  // The outputs start with values that differ from the expected answers where possible, so that an
  // entry which returns S_OK without writing its output is noticed. 7 is neither VARIANT_TRUE (-1)
  // nor VARIANT_FALSE (0).
  VARIANT_BOOL b = 7;
  int32_t n = 7;
  BSTR s = u"x";
  eMediaType media{};
  eDiscStatus status{};
  eDiscType type{};
  eSessionStatus session = ssComplete;
  c.GetMediaType(&media);
  // Without an open drive the answer is mtCD, whereas an open drive with no medium answers
  // mtNotLoaded. A caller can't take mtCD alone as proof that a disc is present.
  EXPECT_EQ(media, mtCD);
  c.GetDiscStatus(&status);
  EXPECT_EQ(status, dsUnknown);
  c.GetDiscType(&type);
  EXPECT_EQ(type, dtUnknown);
  c.GetSessionCount(&n);
  EXPECT_EQ(n, 0);
  c.GetLastSessionStatus(&session);
  EXPECT_EQ(session, ssEmpty);
  using BoolEntry = std::function<HRESULT(VARIANT_BOOL*)>;
  // The lambdas bind the extra arguments so that entries with different signatures can share one
  // loop. DoesFileSystemExist gets -1, which has all bits set, so any file system flag found would
  // turn the answer to true.
  const std::vector<std::pair<const char*, BoolEntry>> bools = {
      {"EjectLoad", [&](VARIANT_BOOL* o) { return c.EjectLoad(VARIANT_FALSE, o); }},
      {"LockUnlock", [&](VARIANT_BOOL* o) { return c.LockUnlock(VARIANT_FALSE, o); }},
      {"IsMultiSessionAllowed", [&](VARIANT_BOOL* o) { return c.IsMultiSessionAllowed(o); }},
      {"IsImportPermitted", [&](VARIANT_BOOL* o) { return c.IsImportPermitted(o); }},
      {"DoesFileSystemExist", [&](VARIANT_BOOL* o) { return c.DoesFileSystemExist(-1, o); }},
      {"GetDriveCapabilityFlag",
       [&](VARIANT_BOOL* o) { return c.GetDriveCapabilityFlag(ReadsCDR, o); }},
  };
  for (const auto& [name, entry] : bools) {
    // Set again for each entry; otherwise the false left by the previous one would hide an entry
    // that writes nothing.
    b = VARIANT_TRUE;
    EXPECT_EQ(entry(&b), S_OK) << name;
    EXPECT_EQ(b, VARIANT_FALSE) << name;
  }
  using LongEntry = std::function<HRESULT(int32_t*)>;
  const std::vector<std::pair<const char*, LongEntry>> longs = {
      {"GetDiscFreeSpaceBlocks", [&](int32_t* o) { return c.GetDiscFreeSpaceBlocks(o); }},
      {"GetDiscTotalSpaceBlocks", [&](int32_t* o) { return c.GetDiscTotalSpaceBlocks(o); }},
      {"GetDiscUsedSpaceBlocks", [&](int32_t* o) { return c.GetDiscUsedSpaceBlocks(o); }},
      {"GetMaxWriteSpeed", [&](int32_t* o) { return c.GetMaxWriteSpeed(o); }},
  };
  for (const auto& [name, entry] : longs) {
    n = 7;
    EXPECT_EQ(entry(&n), S_OK) << name;
    EXPECT_EQ(n, 0) << name;
  }
  c.GetATIPInfoString(&s);
  EXPECT_EQ(s, u"");
  EXPECT_EQ(c.OpenWriter(), nullptr);
}

TEST_F(ControlDrives, BeforeInitDrivesNothingIsFoundOrOpened) {
  // A writer with a blank disc is mapped on purpose: the empty answers must come from InitDrives
  // not having run, not from there being nothing to find.
  auto writer = Recorder("cd-writer", "cd-r");
  Map('E', writer);
  int32_t count = 7;
  control->GetDriveCount(&count);
  EXPECT_EQ(count, 0);
  BSTR s = u"x";
  control->GetDriveLetter(0, &s);
  EXPECT_EQ(s, u"");
  VARIANT_BOOL b = VARIANT_TRUE;
  control->IsDriveWriter(0, &b);
  EXPECT_EQ(b, VARIANT_FALSE);
  EXPECT_FALSE(Open(0));
  b = VARIANT_TRUE;
  control->GetDriveCapabilityFlagByIndex(0, WriteCDR, &b);
  EXPECT_EQ(b, VARIANT_FALSE);
  ExpectNoOpenDriveAnswers(*control, "before InitDrives");
  EXPECT_TRUE(writer->Trace().empty()) << "no command may reach a drive";
}

TEST_F(ControlDrives, WithoutAnOpenDriveNoCommandIsSent) {
  auto writer = Recorder("cd-writer", "cd-r");
  Map('E', writer);
  Init();
  // The scan sends commands of its own, so the trace is emptied after Init and what remains comes
  // from the entries under test.
  writer->ClearTrace();
  ExpectNoOpenDriveAnswers(*control, "drives initialised, none open");
  EXPECT_TRUE(writer->Trace().empty()) << "no command may reach a drive";
}

TEST_F(ControlDrives, EnumerationOpeningAndIndexRules) {
  auto reader = Recorder("reader");
  auto cd = Recorder("cd-writer");
  auto dvd = Recorder("dvd-writer");
  // Mapped as F, D, E but expected as D, E, F: the list follows the letters, not the order of
  // mapping.
  Map('F', dvd);
  Map('D', reader);
  Map('E', cd);
  Init();
  int32_t count = 0;
  control->GetDriveCount(&count);
  ASSERT_EQ(count, 3);

  const struct {
    int16_t index;
    const char* letter;
    std::shared_ptr<CEmulatedRecorder> recorder;
    bool writer;
  } drives[] = {{0, "D", reader, false}, {1, "E", cd, true}, {2, "F", dvd, true}};
  for (const auto& d : drives) {
    SCOPED_TRACE(d.letter);
    BSTR s;
    control->GetDriveLetter(d.index, &s);
    EXPECT_EQ(Str(s), d.letter);
    // The profile strings may end in padding blanks, which the control's answers don't carry.
    // Trailing blanks alone are removed, so a blank inside a name must still match.
    auto stripped = [](std::string v) {
      while (!v.empty() && v.back() == ' ') v.pop_back();
      return v;
    };
    control->GetDriveVendor(d.index, &s);
    EXPECT_EQ(Str(s), stripped(d.recorder->Profile().vendor));
    control->GetDriveModel(d.index, &s);
    EXPECT_EQ(Str(s), stripped(d.recorder->Profile().model));
    VARIANT_BOOL b = VARIANT_FALSE;
    control->IsDriveWriter(d.index, &b);
    EXPECT_EQ(b, ToVariantBool(d.writer));
    control->GetDriveCapabilityFlagByIndex(d.index, WriteCDR, &b);
    EXPECT_EQ(b, ToVariantBool(d.writer));
  }
  VARIANT_BOOL b = VARIANT_FALSE;
  control->GetDriveCapabilityFlagByIndex(2, ReadsDVDROM, &b);
  EXPECT_EQ(b, VARIANT_TRUE);
  // The last row is one past the end of the three drives. Its null recorder marks it as the row
  // that expects defaults, and the loop must leave that row before it reads a profile.
  const struct {
    int16_t index;
    const char16_t* className;
    std::shared_ptr<CEmulatedRecorder> recorder;
  } classes[] = {{0, u"CCDDrive", reader},
                 {1, u"CCDWriterMMC", cd},
                 {2, u"CDVDWriter", dvd},
                 {3, u"", nullptr}};
  for (const auto& c : classes) {
    BSTR s = u"x";
    control->GetDriveClass(c.index, &s);
    EXPECT_EQ(s, c.className) << c.index;
    int32_t read = -1, write = -1;
    control->GetDriveMaxReadSpeed(c.index, &read);
    control->GetDriveMaxWriteSpeed(c.index, &write);
    control->GetDriveRevision(c.index, &s);
    if (!c.recorder) {
      EXPECT_EQ(read, 0);
      EXPECT_EQ(write, 0);
      EXPECT_EQ(s, u"");
      continue;
    }
    EXPECT_EQ(read, c.recorder->Profile().maxReadKBps) << c.index;
    EXPECT_EQ(write, c.recorder->Profile().maxWriteKBps) << c.index;
    std::string rev = c.recorder->Profile().revision;
    while (!rev.empty() && rev.back() == ' ') rev.pop_back();
    EXPECT_EQ(Str(s), rev) << c.index;
  }

  // Indexes outside the list answer the defaults.
  for (int16_t bad : {int16_t{-1}, int16_t{3}, int16_t{-32768}}) {
    // The three indexes are just below the list, just past its end, and the lowest 16-bit value. A
    // negative index is never counted from the end.
    BSTR s = u"x";
    control->GetDriveLetter(bad, &s);
    EXPECT_EQ(s, u"") << bad;
    control->GetDriveVendor(bad, &s);
    EXPECT_EQ(s, u"") << bad;
    b = VARIANT_TRUE;
    control->IsDriveWriter(bad, &b);
    EXPECT_EQ(b, VARIANT_FALSE) << bad;
    b = VARIANT_TRUE;
    control->GetDriveCapabilityFlagByIndex(bad, ReadsCDR, &b);
    EXPECT_EQ(b, VARIANT_FALSE) << bad;
    EXPECT_FALSE(Open(bad)) << bad;
  }

  // A reader can never be opened; a second writer replaces the first; a failed open keeps it.
  EXPECT_FALSE(Open(0));
  EXPECT_EQ(control->OpenWriter(), nullptr);
  ASSERT_TRUE(Open(1));
  // This check must be fatal, because the next lines dereference the pointer. Typeid of the object
  // gives its dynamic type, so the exact class is compared and a class derived from CCDWriterMMC
  // would not pass.
  ASSERT_NE(control->OpenWriter(), nullptr);
  EXPECT_EQ(typeid(*control->OpenWriter()), typeid(CCDWriterMMC));
  EXPECT_EQ(control->OpenWriter()->GetLetter(), 'E');
  ASSERT_TRUE(Open(2));
  EXPECT_EQ(typeid(*control->OpenWriter()), typeid(CDVDWriter));
  EXPECT_FALSE(Open(0));
  EXPECT_EQ(control->OpenWriter()->GetLetter(), 'F');

  // A second InitDrives answers true without scanning again.
  for (auto& r : {reader, cd, dvd}) r->ClearTrace();
  VARIANT_BOOL again = VARIANT_FALSE;
  control->InitDrives(VARIANT_FALSE, &again);
  EXPECT_EQ(again, VARIANT_TRUE);
  for (auto& r : {reader, cd, dvd}) EXPECT_TRUE(r->Trace().empty());
  control->GetDriveCount(&count);
  EXPECT_EQ(count, 3);
}

TEST_F(ControlDrives, DispatchRowsReachTheEntriesWithTheirConversions) {
  Map('E', Recorder("cd-writer", "cd-r"));
  // The third row is written in lower case to show that the lookup of names ignores case.
  const struct {
    const char16_t* name;
    DISPID dispid;
  } rows[] = {{u"InitDrives", 30},
              {u"GetDriveCount", 31},
              {u"getdriveletter", 32},
              {u"OpenDrive", 36},
              {u"GetDriveCapabilityFlagByIndex", 37},
              {u"EjectLoad", 38},
              {u"GetMediaType", 40},
              {u"GetSessionCount", 43},
              {u"DoesFileSystemExist", 50},
              {u"GetATIPInfoString", 51},
              {u"GetDriveCapabilityFlag", 53}};
  for (const auto& r : rows) {
    DISPID id = 0;
    EXPECT_EQ(control->GetIDsOfNames(r.name, &id), S_OK) << Utf16ToUtf8(r.name);
    EXPECT_EQ(id, r.dispid) << Utf16ToUtf8(r.name);
  }
  // The arguments are given in the order of the direct method's parameters, as in the call of 37
  // with the index first and the flag second.
  auto call = [&](DISPID id, std::vector<Variant> args) {
    Variant v;
    EXPECT_EQ(control->Invoke(id, DISPATCH_METHOD, args, &v), S_OK) << id;
    return v;
  };
  // Only -1 is true: InitDrives(1) asks for the pass-through transport, as InitDrives(0) does.
  EXPECT_EQ(call(30, {Variant::FromBool(1)}), Variant::FromBool(VARIANT_TRUE));
  EXPECT_EQ(call(31, {}), Variant::I4(1));
  // The index is the low 16 bits, signed: 65536 is drive 0, 65535 is -1.
  EXPECT_EQ(call(32, {Variant::I4(65536)}), Variant::Str(u"E"));
  EXPECT_EQ(call(32, {Variant::I4(65535)}), Variant::Str(u""));
  EXPECT_EQ(call(36, {Variant::I4(65536)}), Variant::FromBool(VARIANT_TRUE));
  EXPECT_EQ(call(37, {Variant::I4(0), Variant::I4(WriteCDR)}), Variant::FromBool(VARIANT_TRUE));
  // InitDrives was reached through Invoke here, not through Init, so the pauses are still the real
  // ones and are replaced before the first media query.
  for (int i = 0; i < control->Drives().GetDriveCount(); ++i)
    control->Drives().GetDrive(i)->SetPauseFunction([](uint32_t) {});
  EXPECT_EQ(call(40, {}), Variant::I4(mtCD));
  EXPECT_EQ(call(43, {}), Variant::I4(1));
  EXPECT_EQ(call(50, {Variant::I4(fsISO9660 | fsJoliet)}), Variant::FromBool(VARIANT_FALSE));
  EXPECT_EQ(call(51, {}), Variant::Str(u"97:26:66-79:59:74"));
  EXPECT_EQ(call(53, {Variant::I4(WriteCDRW)}), Variant::FromBool(VARIANT_TRUE));
  Variant v;
  // A text that is no number is refused by Invoke with an error code, unlike an index outside the
  // list, which succeeds with a default.
  EXPECT_EQ(control->Invoke(32, DISPATCH_METHOD, {Variant::Str(u"zero")}, &v), DISP_E_TYPEMISMATCH);
}

// One row of the media test: what is loaded and the answers expected for it. Rows are independent,
// as each gets a fresh control and recorder.
struct MediaCase {
  const char* name;
  const char* profile;
  std::string medium;  // as the emulator loads it
  bool recordSession;  // record one open session of the image first
  eMediaType media;
  eDiscStatus status;
  // The open session at the end is counted too: a blank CD-R has 1, and after one recorded session
  // the count is 2 with the last one empty.
  int32_t sessions;
  eSessionStatus lastSession;
  bool appendable;
  // Whether the used space is above zero; the exact number depends on the image and is not
  // compared.
  bool usedSpace;
  uint32_t fileSystems;  // eFileSystem flags the probe finds
};

TEST_F(ControlDrives, MediaQueriesPerMedium) {
  const std::string iso = MakeIsoImage(dir);
  if (iso.empty()) ORVANE_CHECKER_MISSING() << "genisoimage is not installed";
  const std::string wave = MakeWave(dir);
  if (wave.empty()) ORVANE_CHECKER_MISSING() << "sox is not installed";
  // Both images are named image.iso, so this one needs its own folder; in dir it would overwrite
  // the Joliet image that other rows load.
  const std::string isoOnly = MakeIsoImage(dir + "/plain", false);
  const uint32_t both = fsISO9660 | fsJoliet;
  const std::vector<MediaCase> cases = {
      {"no medium", "cd-writer", "none", false, mtNotLoaded, dsUnknown, 0, ssEmpty, false, false,
       0},
      {"blank CD-R", "cd-writer", "cd-r", false, mtCD, dsEmpty, 1, ssEmpty, true, false, 0},
      {"appendable CD-R, one session", "cd-writer", "cd-r", true, mtCD, dsIncomplete, 2, ssEmpty,
       true, true, both},
      {"closed CD", "cd-writer", "cd-rom:" + iso, false, mtCD, dsComplete, 1, ssComplete, false,
       true, both},
      {"closed CD, ISO9660 only", "cd-writer", "cd-rom:" + isoOnly, false, mtCD, dsComplete, 1,
       ssComplete, false, true, fsISO9660},
      {"pressed audio CD", "cd-writer", "audio-cd:" + wave, false, mtCD, dsComplete, 1, ssComplete,
       false, true, 0},
      {"blank DVD+RW", "dvd-writer", "dvd+rw", false, mtDVDPRW, dsEmpty, 1, ssEmpty, true, false,
       0},
  };
  for (const MediaCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A control that has scanned doesn't scan again, so the new recorder on E is found only by a
    // new one. The assignment also destroys the old control before its letter is unmapped.
    control = MakeControl();
    CDeviceNamespace::Instance().UnmapAll();
    auto r = Recorder(c.profile, c.medium);
    Map('E', r);
    Init();
    ASSERT_TRUE(Open(0));
    if (c.recordSession) {
      // The session is recorded through the drive that is already open, so the disc changes after
      // OpenDrive and the queries below must show the new state: 2 sessions instead of 1.
      ASSERT_TRUE(RecordOpenSession(*control->OpenWriter(), iso));
    }

    // The "as last read" entries follow GetMediaType's fresh read.
    eMediaType media{};
    control->GetMediaType(&media);
    EXPECT_EQ(media, c.media);
    eDiscStatus status{};
    control->GetDiscStatus(&status);
    EXPECT_EQ(status, c.status);
    int32_t sessions = -1;
    control->GetSessionCount(&sessions);
    EXPECT_EQ(sessions, c.sessions);
    eSessionStatus last{};
    control->GetLastSessionStatus(&last);
    EXPECT_EQ(last, c.lastSession);
    VARIANT_BOOL b = VARIANT_FALSE;
    control->IsMultiSessionAllowed(&b);
    EXPECT_EQ(b, ToVariantBool(c.appendable));
    eDiscType type{};
    control->GetDiscType(&type);
    if (c.media == mtNotLoaded) {
      EXPECT_EQ(type, dtUnknown);
    }

    int32_t freeBlocks = -1, used = -1, total = -1;
    control->GetDiscFreeSpaceBlocks(&freeBlocks);
    control->GetDiscUsedSpaceBlocks(&used);
    control->GetDiscTotalSpaceBlocks(&total);
    // Taken after any recording, so that the recorder's own count describes the same state of the
    // disc as the control's answers.
    const CSimMediumInfo info = r->DescribeMedium();
    if (c.media == mtNotLoaded) {
      EXPECT_EQ(freeBlocks, 0);
    } else if (c.appendable && c.media == mtCD) {
      // What the recorder itself counts as still writable on the CD.
      EXPECT_EQ(static_cast<uint32_t>(freeBlocks), info.FreeBlocks());
    }
    EXPECT_EQ(used > 0, c.usedSpace);
    // This also covers the rows whose free space isn't compared by itself, such as the closed
    // discs and the DVD+RW.
    EXPECT_EQ(total, used + freeBlocks);

    control->IsImportPermitted(&b);
    // Import needs a file system, not merely data: the audio CD has used space but no flags, and
    // answers false.
    EXPECT_EQ(b, ToVariantBool(c.fileSystems != 0));
    // Any bit of the argument among the flags found answers true.
    const struct {
      int32_t flags;
      bool expected;
    } fsCases[] = {{fsISO9660 | fsJoliet, c.fileSystems != 0},
                   {fsISO9660, (c.fileSystems & fsISO9660) != 0},
                   {fsJoliet, (c.fileSystems & fsJoliet) != 0},
                   {fsUDF, false},
                   {0, false}};
    for (const auto& f : fsCases) {
      // On the ISO9660-only disc, for example, asking for both flags gives true because one bit
      // matches, while fsJoliet alone gives false. Zero shares no bit with anything and is false
      // on every medium.
      control->DoesFileSystemExist(f.flags, &b);
      EXPECT_EQ(b, ToVariantBool(f.expected)) << "fs flags " << f.flags;
    }
  }
}

TEST_F(ControlDrives, AtipTextOnlyWhereTheMediumHasOne) {
  const std::string iso = MakeIsoImage(dir);
  if (iso.empty()) ORVANE_CHECKER_MISSING() << "genisoimage is not installed";
  // The ATIP is stored in the pregroove of recordable CDs. A pressed CD, an empty tray and a DVD
  // therefore give an empty text.
  const struct {
    const char* profile;
    std::string medium;
    const char16_t* atip;
  } cases[] = {{"cd-writer", "cd-r", u"97:26:66-79:59:74"},
               {"cd-writer", "cd-rom:" + iso, u""},
               {"cd-writer", "none", u""},
               {"dvd-writer", "dvd+rw", u""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.medium);
    control = MakeControl();
    CDeviceNamespace::Instance().UnmapAll();
    Map('E', Recorder(c.profile, c.medium));
    Init();
    ASSERT_TRUE(Open(0));
    BSTR atip = u"x";
    control->GetATIPInfoString(&atip);
    EXPECT_EQ(atip, c.atip);
  }
}

TEST_F(ControlDrives, WriteSpeedAndCapabilitiesOfTheOpenDrive) {
  auto r = Recorder("cd-writer", "cd-r");
  Map('E', r);
  Init();
  ASSERT_TRUE(Open(0));
  // Drops the commands of the scan and of opening, so that the first trace entry is the first
  // command GetMaxWriteSpeed sends.
  r->ClearTrace();
  int32_t speed = 0;
  control->GetMaxWriteSpeed(&speed);
  EXPECT_EQ(speed, r->Profile().maxWriteKBps);
  // The drive's cache is synchronised before the capabilities page is read.
  const auto trace = r->Trace();
  // Fatal, because the next line indexes the trace. Two is the least possible: the cache command
  // and at least one to read the capabilities.
  ASSERT_GE(trace.size(), 2u);
  // 35h is the SCSI command SYNCHRONIZE CACHE.
  EXPECT_EQ(trace[0].Opcode(), 0x35);
  VARIANT_BOOL b = VARIANT_FALSE;
  control->GetDriveCapabilityFlag(WriteCDR, &b);
  EXPECT_EQ(b, VARIANT_TRUE);
  control->GetDriveCapabilityFlag(WriteDVDR, &b);
  EXPECT_EQ(b, VARIANT_FALSE);
}

TEST_F(ControlDrives, ALockedTrayRefusesEjectUntilUnlocked) {
  auto r = Recorder("cd-writer", "cd-r");
  Map('E', r);
  Init();
  ASSERT_TRUE(Open(0));
  // The steps share one recorder and depend on their order, since each starts from the tray state
  // the previous one left. Note the sense of the argument: VARIANT_FALSE locks and ejects,
  // VARIANT_TRUE unlocks and loads.
  const struct {
    const char* step;
    bool lockEntry;  // LockUnlock, else EjectLoad
    VARIANT_BOOL arg;
    VARIANT_BOOL expected;
    eMediaType mediaAfter;
  } steps[] = {
      {"lock", true, VARIANT_FALSE, VARIANT_TRUE, mtCD},
      {"eject while locked", false, VARIANT_FALSE, VARIANT_FALSE, mtCD},
      {"unlock", true, VARIANT_TRUE, VARIANT_TRUE, mtCD},
      {"eject", false, VARIANT_FALSE, VARIANT_TRUE, mtNotLoaded},
      {"load", false, VARIANT_TRUE, VARIANT_TRUE, mtCD},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    VARIANT_BOOL b = 5;
    if (s.lockEntry)
      control->LockUnlock(s.arg, &b);
    else
      control->EjectLoad(s.arg, &b);
    EXPECT_EQ(b, s.expected);
    // The tray may just have moved, so the drive is given its bounded wait before the medium is
    // read.
    control->OpenWriter()->WaitUntilReady();
    eMediaType media{};
    control->GetMediaType(&media);
    EXPECT_EQ(media, s.mediaAfter);
  }
}

TEST_F(ControlDrives, TheLogFlagFollowsSetLoggingIntoTheOpenDrive) {
  auto r = Recorder("cd-writer", "cd-r");
  Map('E', r);
  const std::string logFile = dir + "/drives.log";
  VARIANT_BOOL ok = VARIANT_FALSE;
  // Logging is switched on before Init because the scan itself writes the lines checked below.
  control->SetLogging(Utf8ToUtf16(logFile), VARIANT_TRUE, &ok);
  ASSERT_EQ(ok, VARIANT_TRUE);
  Init();
  ASSERT_TRUE(Open(0));
  EXPECT_TRUE(control->OpenWriter()->IsLogEnabled());
  // The file is opened anew on each call, so the text holds what has been written up to that
  // moment.
  auto read = [&] {
    std::ifstream in(logFile);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  // The control hands its flag and log to the scan: the logging header, then the bus header
  // and the scan lines, in this order.
  {
    const std::string text = read();
    size_t at = 0;
    for (const char* line :
         {"*****************************************************\n", "Orvane Version = 1.002\n",
          "Varnholt Log Version - 2.002\n", "Operating System - Linux ",
          "Using Default Interface Layer.\n", "CDController Drive Found - E:\n",
          "CDController Drive Initialized - E:\n"}) {
      // The search starts just after the beginning of the previous match, so the lines must come
      // in this order but other lines may stand between them.
      const size_t found = text.find(line, at);
      ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << text;
      at = found + 1;
    }
  }
  // The lock makes the eject that follows fail, which gives one known failure line to count.
  control->LockUnlock(VARIANT_FALSE, &ok);
  control->EjectLoad(VARIANT_FALSE, &ok);
  EXPECT_EQ(ok, VARIANT_FALSE);
  const std::string failed = "::Eject - Failed.";
  EXPECT_EQ(count(read(), failed), 1u) << read();

  // Logging off reaches the open drive: the next failure is not written.
  control->SetLogging(Utf8ToUtf16(logFile), VARIANT_FALSE, &ok);
  EXPECT_FALSE(control->OpenWriter()->IsLogEnabled());
  control->EjectLoad(VARIANT_FALSE, &ok);
  // The second failure would have made this 2.
  EXPECT_EQ(count(read(), failed), 1u);
  control->LockUnlock(VARIANT_TRUE, &ok);
}

TEST_F(ControlDrives, AFailedInitDrivesLeavesNoDrivesAndMayBeRetried) {
  auto r = Recorder("cd-writer", "cd-r");
  Map('E', r);
  // An unknown system class fails the bus initialisation before any scan.
  control->Drives().SetSystemClass(1, 0, 0, 0);
  VARIANT_BOOL ok = VARIANT_TRUE;
  control->InitDrives(VARIANT_FALSE, &ok);
  EXPECT_EQ(ok, VARIANT_FALSE);
  int32_t count = -1;
  control->GetDriveCount(&count);
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(Open(0));
  EXPECT_TRUE(r->Trace().empty());

  // The same control is used again: a failed attempt must not count as the scan that later calls
  // to InitDrives skip.
  control->Drives().SetSystemClass(6, 6, 1, 0);
  Init();
  control->GetDriveCount(&count);
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(Open(0));
}

TEST_F(ControlDrives, SessionCountIsTakenAsASigned16BitNumber) {
  // A drive played by a script: a CD-R writer whose disc information reports session count
  // 8001h (bytes 9 and 4), which the host sees sign-extended.
  CDriveScript script;
  script.inquiry = InquiryReply("ORVTEST", "SCRIPTED CDRW", "1.0");
  script.capabilities = CapsPage(0x03, 0x03);
  // The script is captured by value, so it has to be complete at this point; later changes to it
  // would not reach the drive. Command 51h, READ DISC INFORMATION, is answered here and the rest
  // is left to the script.
  auto answer = [script](const CSentCommand& c) {
    if (c.cdb[0] == 0x51) {
      std::vector<uint8_t> info(34, 0);
      // The length field counts the bytes after its own two: 34 - 2 = 32.
      info[1] = 32;
      info[2] = 0x01;  // incomplete disc, empty last session
      info[4] = 0x01;
      info[9] = 0x80;
      return Good(info);
    }
    return script.Answer(c);
  };
  // These two hooks replace the device namespace for this control and must be set before Init. The
  // test passes E alone, so a single drive is found, and the transport maker serves the scripted
  // answers whatever kind is asked for.
  control->Drives().SetCdRomLetterTest([](char l) { return l == 'E'; });
  control->Drives().SetTransportMaker([answer](eTransportKind) {
    auto t = std::make_unique<CFakeTransport>();
    t->handler = answer;
    return std::unique_ptr<CInterfaceLayer>(std::move(t));
  });
  Init();
  ASSERT_TRUE(Open(0));
  eMediaType media{};
  control->GetMediaType(&media);
  EXPECT_EQ(media, mtCD);
  int32_t sessions = 0;
  control->GetSessionCount(&sessions);
  // 8001h is 32769, and as a signed 16-bit number 32769 - 65536 = -32767.
  EXPECT_EQ(sessions, -32767);
  Variant v;
  EXPECT_EQ(control->Invoke(43, DISPATCH_METHOD, {}, &v), S_OK);
  // Widening to 32 bits through Invoke keeps the sign.
  EXPECT_EQ(v, Variant::I4(-32767));
}

TEST_F(ControlDrives, FailedCommandsShowOnlyInTheAnswers) {
  auto r = Recorder("cd-writer", "cd-r");
  Map('E', r);
  Init();
  ASSERT_TRUE(Open(0));
  // Both cases leave the CD-R loaded, so the defaults come from the failed commands and not from
  // an empty tray. The large not-ready count outlasts the bounded waits, which end quickly because
  // Init removed the pauses.
  const struct {
    const char* name;
    const char* faults;
    eCDError recorded;  // in the drive's sense record afterwards
  } cases[] = {
      // A medium that never becomes ready: the bounded waits end and the defaults come back.
      {"never ready", "not-ready 100000", cdLogicalUnitNotReady},
      {"disc information refused", "fail 51 1+ 3/11/00", cdReadUnrecovered},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    ASSERT_TRUE(r->SetFaultScriptText(c.faults, &error)) << error;
    eMediaType media{};
    control->GetMediaType(&media);
    EXPECT_EQ(media, mtNotLoaded);
    eDiscStatus status{};
    control->GetDiscStatus(&status);
    EXPECT_EQ(status, dsUnknown);
    int32_t n = -1;
    control->GetDiscFreeSpaceBlocks(&n);
    EXPECT_EQ(n, 0);
    VARIANT_BOOL b = VARIANT_TRUE;
    control->IsImportPermitted(&b);
    EXPECT_EQ(b, VARIANT_FALSE);
    // The entries give the same defaults in both cases; the cause can be told from the drive's
    // sense record.
    EXPECT_EQ(control->OpenWriter()->GetSenseRecord()->GetErrorCode(), c.recorded);
    // An empty script removes the faults, so they reach neither the next case nor the final check.
    r->SetFaultScript(CFaultScript{});
  }
  // With the faults gone the medium answers again.
  eMediaType media{};
  control->GetMediaType(&media);
  EXPECT_EQ(media, mtCD);
}

}  // namespace
