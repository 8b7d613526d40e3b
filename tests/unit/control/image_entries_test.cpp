// The image entries of the control through IOrvane2: the ISO events they raise (and their
// order), the conversions, CreateISOImageFile and the track-file path over the event window.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "support/control_test_util.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string U8(const BSTR& s) { return Utf16ToUtf8(s); }
// Any non-zero flag prints as dir, so these log lines do not tell 1 from -1.
std::string B(VARIANT_BOOL b) { return b ? "dir" : "file"; }

// Logs every ISO and track-file event as one line of text.
class CImageEventLog : public _IOrvane2Events {
 public:
  void ISOItemAdded(const BSTR& parent, const BSTR& dest, const BSTR& name, const BSTR& source,
                    VARIANT_BOOL dir, DATE date, int32_t size) override {
    // The date is kept out of the text because it changes from run to run. It goes into dates
    // instead, where index i matches log line i only while the log holds nothing but added and
    // enum lines, as the other events store no date.
    log.push_back("added " + U8(parent) + " | " + U8(dest) + " | " + U8(name) + " | " + U8(source) +
                  " | " + B(dir) + " | " + std::to_string(size));
    dates.push_back(date);
  }
  void ISOItemRemoved(const BSTR& dest, const BSTR& name, VARIANT_BOOL dir) override {
    log.push_back("removed " + U8(dest) + " | " + U8(name) + " | " + B(dir));
  }
  void ISOItemRenamed(const BSTR& oldPath, const BSTR& newPath, const BSTR& name,
                      VARIANT_BOOL dir) override {
    log.push_back("renamed " + U8(oldPath) + " -> " + U8(newPath) + " | " + U8(name) + " | " +
                  B(dir));
  }
  void ISODestPathChanged(const BSTR& oldPath, const BSTR& newPath, VARIANT_BOOL dir) override {
    log.push_back("moved " + U8(oldPath) + " -> " + U8(newPath) + " | " + B(dir));
  }
  void EnumISOItems(const BSTR& parent, const BSTR& dest, const BSTR& name, const BSTR& source,
                    VARIANT_BOOL dir, DATE date, int32_t size) override {
    log.push_back("enum " + U8(parent) + " | " + U8(dest) + " | " + U8(name) + " | " + U8(source) +
                  " | " + B(dir) + " | " + std::to_string(size));
    dates.push_back(date);
  }
  void ISOImageReset() override { log.push_back("reset"); }
  void ReplaceImportedISOFile(const BSTR& dest, const BSTR& source, const BSTR& name,
                              VARIANT_BOOL* replace) override {
    // The flag is logged as it arrived, before the answer is applied, so the line shows the value
    // the host was offered.
    log.push_back("replace? " + U8(dest) + " | " + U8(source) + " | " + U8(name) + " | " +
                  std::to_string(*replace));
    if (answer) *replace = *answer;
  }
  void ReadingTrackFile(const BSTR& file, int32_t index, int32_t track) override {
    log.push_back("reading " + U8(file) + " #" + std::to_string(index) + " t" +
                  std::to_string(track));
    // Kept so that a test can prove on which thread the event was raised.
    threads.push_back(std::this_thread::get_id());
  }
  void ReadingTrackFileError(int32_t error, const BSTR& file, int32_t track) override {
    log.push_back("error " + std::to_string(error) + " " + U8(file) + " t" + std::to_string(track));
    threads.push_back(std::this_thread::get_id());
  }

  // Hands over the lines and empties dates with them, so that the indexes of both start again at
  // zero together. threads is not touched; a test that relies on it has to clear it.
  std::vector<std::string> Take() {
    std::vector<std::string> v;
    v.swap(log);
    dates.clear();
    return v;
  }

  std::vector<std::string> log;
  std::vector<DATE> dates;
  std::vector<std::thread::id> threads;
  // What the host replies to a replace question; empty leaves the flag as it came.
  std::optional<VARIANT_BOOL> answer;
};

// Gives each test its own temporary folder, a fresh control and one connected event log. The
// helpers separate the two results of a call: the HRESULT is checked where it matters, and the
// flag or count is returned for the test to judge.
class ImageEntries : public ::testing::Test {
 protected:
  CTempDir m_temp{"orvane-image-entries"};
  void SetUp() override {
    m_dir = m_temp.path();
    // A fatal failure here keeps the test body from running. With an empty folder name, File would
    // build paths directly under the root of the file system.
    ASSERT_FALSE(m_dir.empty());
    m_control = MakeControl();
    ASSERT_EQ(m_control->Advise(&m_events, &m_cookie), S_OK);
  }
  // m_events is declared after m_control and is therefore destroyed before it. Disconnecting and
  // destroying the control here makes sure it is gone while the log it points to still exists.
  void TearDown() override {
    m_control->Unadvise(m_cookie);
    m_control.reset();
  }

  IOrvane2& C() { return *m_control; }
  // Creates missing parent folders, fills the file with size bytes of 'x' and returns its full
  // path. The stream is a temporary that closes at the end of its statement, so the contents are
  // on disk before the path is used. An existing file of that name is overwritten.
  std::string File(const std::string& name, size_t size) {
    const std::string path = m_dir + "/" + name;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    return path;
  }
  // A refused insertion still returns S_OK and reports the refusal through the flag, so callers
  // test the returned bool.
  bool Insert(const std::u16string& dest, const std::string& source) {
    VARIANT_BOOL ok = 99;
    EXPECT_EQ(C().InsertISOItem(dest, Utf8ToUtf16(source), &ok), S_OK);
    return IsVariantTrue(ok);
  }
  bool Exists(const std::u16string& dest) {
    VARIANT_BOOL ok = 99;
    C().DoesISOItemExist(dest, &ok);
    return IsVariantTrue(ok);
  }
  // Takes a pointer to the getter so that all the int32 counters share one check. The start value
  // -1 cannot be a real count and so reveals an output that was never written.
  int32_t Count(HRESULT (IOrvane2::*fn)(int32_t*)) {
    int32_t n = -1;
    EXPECT_EQ((C().*fn)(&n), S_OK);
    return n;
  }

  std::string m_dir;
  std::unique_ptr<Orvane2> m_control;
  CImageEventLog m_events;
  uint32_t m_cookie = 0;
};

TEST_F(ImageEntries, InsertRaisesDirectoriesFirstThenTheFile) {
  const std::string src = File("c.txt", 3000);
  ASSERT_TRUE(Insert(u"\\Alpha\\Beta\\c.txt", src));
  // Both missing parents are created on the way, and each is announced before its contents, so a
  // host that builds a tree from the events already knows the parent of every new item.
  EXPECT_EQ(m_events.log,
            (std::vector<std::string>{
                "added \\ | \\Alpha | Alpha |  | dir | 0",
                "added \\Alpha | \\Alpha\\Beta | Beta |  | dir | 0",
                "added \\Alpha\\Beta | \\Alpha\\Beta\\c.txt | c.txt | " + src + " | file | 3000",
            }));
  EXPECT_EQ(m_events.dates[0], 0.0) << "a directory's date is the automation date 0";
  // Automation dates count days from 30 December 1899, which puts 40000 in July 2009; a file
  // written a moment ago lies well past that.
  EXPECT_GT(m_events.dates[2], 40000.0) << "a file's date is a real local date";
  EXPECT_EQ(Count(&IOrvane2::GetISOFileCount), 1);
  EXPECT_EQ(Count(&IOrvane2::GetISODirectoryCount), 2);
  // Alpha and Beta make two levels; the root adds none.
  EXPECT_EQ(Count(&IOrvane2::GetISODirectoryDepth), 2);
  EXPECT_TRUE(Exists(u"\\Alpha\\Beta\\c.txt"));
  EXPECT_FALSE(Exists(u"\\")) << "the root is not an item";

  // Without Joliet the events carry the ISO9660 names.
  C().put_VolumeType(vtyISO9660_ONLY);
  m_events.Take();
  // Alpha already exists, so the file alone is announced and the log holds one line.
  ASSERT_TRUE(Insert(u"\\Alpha\\long name.text", src));
  ASSERT_EQ(m_events.log.size(), 1u);
  // The space becomes an underscore, letters become capitals, the base is cut to eight characters
  // and the extension to three: "long name.text" gives LONG_NAM.TEX.
  EXPECT_NE(m_events.log[0].find("| LONG_NAM.TEX |"), std::string::npos) << m_events.log[0];

  // A second file at a taken path fails and raises nothing.
  m_events.Take();
  EXPECT_FALSE(Insert(u"\\Alpha\\Beta\\c.txt", src));
  // A source that does not exist is refused just as quietly.
  EXPECT_FALSE(Insert(u"\\nothing.txt", m_dir + "/missing"));
  EXPECT_TRUE(m_events.log.empty());
  // c.txt and the long-named file; neither refused call left an entry behind.
  EXPECT_EQ(Count(&IOrvane2::GetISOFileCount), 2);
}

TEST_F(ImageEntries, RenamesAndRemovalReportInTheirOrder) {
  const std::string src = File("f.txt", 10);
  // Two files at different depths, so that the later directory rename has a direct child, a
  // subdirectory and a nested file to report.
  ASSERT_TRUE(Insert(u"\\Docs\\y.txt", src));
  ASSERT_TRUE(Insert(u"\\Docs\\sub\\x.txt", src));
  m_events.Take();

  VARIANT_BOOL ok = 0;
  C().RenameISOFile(u"\\Docs\\y.txt", u"z.txt", &ok);
  EXPECT_TRUE(IsVariantTrue(ok));
  EXPECT_EQ(m_events.Take(),
            (std::vector<std::string>{"renamed \\Docs\\y.txt -> \\Docs\\z.txt | z.txt | file"}));

  // Every descendant moves (each directory before its own contents), then the directory is
  // renamed and moves itself.
  C().RenameISODirectory(u"\\Docs", u"Papers", &ok);
  EXPECT_TRUE(IsVariantTrue(ok));
  // The file rename relaid the tree out, which sorted sub before z.txt.
  EXPECT_EQ(m_events.Take(), (std::vector<std::string>{
                                 "moved \\Docs\\sub -> \\Papers\\sub | dir",
                                 "moved \\Docs\\sub\\x.txt -> \\Papers\\sub\\x.txt | file",
                                 "moved \\Docs\\z.txt -> \\Papers\\z.txt | file",
                                 "renamed \\Docs -> \\Papers | Papers | dir",
                                 "moved \\Docs -> \\Papers | dir",
                             }));
  // Lookups follow the rename at once: the nested file answers to its new path and no longer to
  // the old one.
  EXPECT_TRUE(Exists(u"\\Papers\\sub\\x.txt"));
  EXPECT_FALSE(Exists(u"\\Docs\\sub\\x.txt"));

  // A rename onto a taken name of the same kind fails and says nothing.
  ASSERT_TRUE(Insert(u"\\Papers\\w.txt", src));
  m_events.Take();
  // Both names are files in the same directory, which is what makes this a clash.
  C().RenameISOFile(u"\\Papers\\w.txt", u"z.txt", &ok);
  EXPECT_FALSE(IsVariantTrue(ok));
  C().RenameISODirectory(u"\\NoSuchDir", u"Other", &ok);
  EXPECT_FALSE(IsVariantTrue(ok));
  EXPECT_TRUE(m_events.log.empty());

  // Removal reports children before their directory.
  C().RemoveISOItem(u"\\Papers\\sub", &ok);
  EXPECT_TRUE(IsVariantTrue(ok));
  EXPECT_EQ(m_events.Take(),
            (std::vector<std::string>{"removed \\Papers\\sub\\x.txt | x.txt | file",
                                      "removed \\Papers\\sub | sub | dir"}));
  // The first call took the directory and its contents, so the same path now finds nothing.
  C().RemoveISOItem(u"\\Papers\\sub", &ok);
  EXPECT_FALSE(IsVariantTrue(ok));

  C().ClearISOImage();
  // Papers still holds two files at this point, yet clearing raises a single reset and no removed
  // line per item. A host has to drop its whole tree on this event.
  EXPECT_EQ(m_events.Take(), (std::vector<std::string>{"reset"}));
  EXPECT_EQ(Count(&IOrvane2::GetISOFileCount), 0);
  EXPECT_EQ(Count(&IOrvane2::GetISODirectoryCount), 0);
  // An empty image reports a size of zero blocks, without counting any fixed volume structures.
  EXPECT_EQ(Count(&IOrvane2::GetISOVolumeSizeBlocks), 0);
}

TEST_F(ImageEntries, EnumerateRaisesOneEventPerChildBeforeReturning) {
  const std::string src = File("e.bin", 2048);
  ASSERT_TRUE(Insert(u"\\e.bin", src));
  ASSERT_TRUE(Insert(u"\\Sub\\deep.bin", src));
  m_events.Take();

  C().EnumerateISOItems(u"\\");
  // The log is read straight after the call with no pump in between, so the events must have been
  // raised synchronously. The fatal size check protects the indexing below.
  ASSERT_EQ(m_events.log.size(), 2u);
  EXPECT_EQ(m_events.log[0], "enum \\ | \\e.bin | e.bin | " + src + " | file | 2048");
  EXPECT_EQ(m_events.log[1], "enum \\ | \\Sub | Sub |  | dir | 0") << "not descended into";
  EXPECT_GT(m_events.dates[0], 40000.0);
  EXPECT_EQ(m_events.dates[1], 0.0);

  m_events.Take();
  C().EnumerateISOItems(u"\\Sub");
  EXPECT_EQ(m_events.Take(),
            (std::vector<std::string>{"enum \\Sub | \\Sub\\deep.bin | deep.bin | " + src +
                                      " | file | 2048"}));
  // An unknown path and a path that names a file are both accepted and raise no event.
  C().EnumerateISOItems(u"\\NoSuchDir");
  C().EnumerateISOItems(u"\\e.bin");
  EXPECT_TRUE(m_events.log.empty());
}

TEST_F(ImageEntries, ReplacingAnImportedFileAsksTheHost) {
  const std::string src = File("new.txt", 100);
  // An unanswered question keeps the offered -1 and so means yes. An answer of 1 is not
  // VARIANT_TRUE and counts as a refusal.
  const struct {
    std::optional<VARIANT_BOOL> answer;
    bool replaced;
  } cases[] = {{std::nullopt, true}, {VARIANT_TRUE, true}, {VARIANT_FALSE, false}, {1, false}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.answer ? std::to_string(*tc.answer) : "left");
    // Each pass needs an imported entry to ask about. After a replacement the path holds an
    // ordinary file, and a second insert there would fail without any question.
    C().ClearISOImage();
    ASSERT_TRUE(m_control->Image().InsertImportedFile("\\old\\a.txt", 0, 5000, 300, FALSE));
    // Drops whatever the setup raised, so the comparison below starts at the question.
    m_events.Take();
    m_events.answer = tc.answer;
    EXPECT_EQ(Insert(u"\\old\\a.txt", src), tc.replaced);
    // The question comes first in every case, with the flag preset to -1.
    std::vector<std::string> want = {"replace? \\old\\a.txt | " + src + " | a.txt | -1"};
    if (tc.replaced) {
      // A replacement is reported as a removal followed by an addition. The directory \old stays
      // in place, so it gets no line of its own.
      want.push_back("removed \\old\\a.txt | a.txt | file");
      want.push_back("added \\old | \\old\\a.txt | a.txt | " + src + " | file | 100");
    }
    EXPECT_EQ(m_events.Take(), want);
    // Whichever way the host decides, exactly one file is left at the path.
    EXPECT_TRUE(Exists(u"\\old\\a.txt"));
    EXPECT_EQ(Count(&IOrvane2::GetISOFileCount), 1);
  }
  m_events.answer = std::nullopt;
}

TEST_F(ImageEntries, Conversions) {
  // wtpCDDA counts 2352 bytes per block and the other types here 2048, including the undefined
  // value 7: 10 blocks give 23520 or 20480.
  const struct {
    int32_t blocks;
    eWriteType type;
    double bytes;
  } bytes[] = {{10, wtpDataMode2_XA, 20480},
               {10, wtpCDDA, 23520},
               {10, wtpDataMode1, 20480},
               {10, static_cast<eWriteType>(7), 20480},
               {0, wtpCDDA, 0},
               {2000000, wtpCDDA, 4704000000.0}};  // beyond 32 bits: computed in floating point
  for (const auto& tc : bytes) {
    double out = -1;
    EXPECT_EQ(C().ConvertBlocksToBytes(tc.blocks, tc.type, &out), S_OK);
    // Exact comparison is fine because a double holds each of these whole numbers without
    // rounding.
    EXPECT_EQ(out, tc.bytes) << tc.blocks << " " << tc.type;
  }
  // The fields are minutes, seconds and leftover blocks at 75 blocks per second. 4500 blocks are
  // 60 seconds, 333000 blocks are 4440 seconds or 74 minutes, and the last field runs from 0 to 74
  // before it carries.
  const struct {
    int32_t blocks;
    const char* text;
  } msf[] = {{4500, "01:00:00"},
             {0, "00:00:00"},
             {74, "00:00:74"},
             {75, "00:01:00"},
             {333000, "74:00:00"}};
  for (const auto& tc : msf) {
    BSTR out;
    EXPECT_EQ(C().ConvertBlocksToMSFString(tc.blocks, &out), S_OK);
    EXPECT_EQ(U8(out), tc.text) << tc.blocks;
  }

  // The same through the dispatch table.
  DISPID id = 0;
  Variant r;
  // The name is given in lower case on purpose: the lookup must ignore case.
  ASSERT_EQ(m_control->GetIDsOfNames(u"convertblockstobytes", &id), S_OK);
  EXPECT_EQ(id, 80);
  ASSERT_EQ(m_control->Invoke(id, DISPATCH_METHOD, {Variant::I4(10), Variant::I4(0)}, &r), S_OK);
  // The output parameter of the typed method comes back as the call's result, here a double of 10
  // * 2352.
  EXPECT_EQ(r, Variant::R8(23520));
  ASSERT_EQ(m_control->GetIDsOfNames(u"ConvertBlocksToMSFString", &id), S_OK);
  EXPECT_EQ(id, 81);
  ASSERT_EQ(m_control->Invoke(id, DISPATCH_METHOD, {Variant::I4(4500)}, &r), S_OK);
  EXPECT_EQ(r, Variant::Str(u"01:00:00"));
}

TEST_F(ImageEntries, DispatchRowsOfTheImageEntries) {
  // Late-bound callers may keep these numbers instead of looking them up again, so an existing id
  // must not change when entries are added.
  const struct {
    const char16_t* name;
    DISPID id;
  } rows[] = {
      {u"ClearISOImage", 60},        {u"GetISOVolumeSizeBlocks", 61}, {u"GetISOFileCount", 62},
      {u"GetISODirectoryCount", 63}, {u"GetISODirectoryDepth", 64},   {u"DoesISOItemExist", 65},
      {u"InsertISOItem", 66},        {u"CloneDirectoryToISO", 67},    {u"RemoveISOItem", 68},
      {u"RenameISOFile", 69},        {u"RenameISODirectory", 70},     {u"EnumerateISOItems", 71},
      {u"SetBootOptions", 72},       {u"GetBootOptions", 73},         {u"CreateISOImageFile", 82}};
  for (const auto& row : rows) {
    // Reset on each pass so that an id left over from the previous row cannot satisfy the check.
    DISPID id = 0;
    EXPECT_EQ(m_control->GetIDsOfNames(row.name, &id), S_OK) << U8(row.name);
    EXPECT_EQ(id, row.id) << U8(row.name);
  }
  // Late-bound insertion reaches the tree and its events.
  const std::string src = File("late.txt", 1);
  Variant r;
  // Only the two paths are passed; the success flag that InsertISOItem writes through a pointer
  // arrives in r.
  ASSERT_EQ(m_control->Invoke(66, DISPATCH_METHOD,
                              {Variant::Str(u"\\late.txt"), Variant::Str(Utf8ToUtf16(src))}, &r),
            S_OK);
  EXPECT_EQ(r, Variant::FromBool(VARIANT_TRUE));
  ASSERT_EQ(m_control->Invoke(62, DISPATCH_METHOD, {}, &r), S_OK);
  EXPECT_EQ(r, Variant::I4(1));
  // With one path missing, the argument count is rejected before any insertion takes place.
  EXPECT_EQ(m_control->Invoke(66, DISPATCH_METHOD, {Variant::Str(u"\\x")}, &r),
            DISP_E_BADPARAMCOUNT);
}

TEST_F(ImageEntries, BootOptionsRoundTrip) {
  const std::string boot = File("boot.img", 1474560);
  VARIANT_BOOL ok = 0;
  // Both numbers are wider than 16 bits on purpose. 0x12345 loses its top digit and reads back as
  // 0x2345, and 0x107C0 reads back as 0x07C0.
  C().SetBootOptions(VARIANT_TRUE, Utf8ToUtf16(boot), btpMac, mteFloppy2_88MB, 0x12345,
                     0x10000 + 0x7C0, &ok);
  EXPECT_TRUE(IsVariantTrue(ok));
  VARIANT_BOOL enable = 0;
  BSTR path;
  eBootablePlatform platform{};
  eBootEmulation emulation{};
  int32_t sectors = 0, segment = 0;
  C().GetBootOptions(&enable, &path, &platform, &emulation, &sectors, &segment);
  EXPECT_EQ(enable, VARIANT_TRUE);
  EXPECT_EQ(U8(path), boot);
  EXPECT_EQ(platform, btpMac);
  EXPECT_EQ(emulation, mteFloppy2_88MB);
  EXPECT_EQ(sectors, 0x2345) << "taken as 16-bit";
  EXPECT_EQ(segment, 0x07C0) << "taken as 16-bit";
  EXPECT_EQ(Count(&IOrvane2::GetISOFileCount), 1) << "the boot image counts as a file";

  // Turning it off drops the image and keeps the options.
  C().SetBootOptions(VARIANT_FALSE, u"", btpPC80_86, mteNoEmulation, 4, 0, &ok);
  EXPECT_TRUE(IsVariantTrue(ok));
  C().GetBootOptions(&enable, &path, &platform, &emulation, &sectors, &segment);
  EXPECT_EQ(enable, VARIANT_FALSE);
  // The platform and sector count passed with the disabling call were ignored: the values from the
  // first call are still in force.
  EXPECT_EQ(platform, btpMac);
  EXPECT_EQ(sectors, 0x2345);
  EXPECT_EQ(Count(&IOrvane2::GetISOFileCount), 0);

  C().SetBootOptions(VARIANT_TRUE, Utf8ToUtf16(m_dir + "/missing.img"), btpPC80_86, mteNoEmulation,
                     4, 0, &ok);
  // Enabling needs an image file that exists; a missing one is answered with false.
  EXPECT_FALSE(IsVariantTrue(ok));
  C().SetBootOptions(VARIANT_TRUE, Utf8ToUtf16(m_dir), btpPC80_86, mteNoEmulation, 4, 0, &ok);
  EXPECT_FALSE(IsVariantTrue(ok)) << "a folder is no boot image";
}

TEST_F(ImageEntries, CreateISOImageFileSetsTheXAFlagByWriteType) {
  const std::string src = File("data.bin", 3000);
  ASSERT_TRUE(Insert(u"\\data.bin", src));
  // Only wtpDataMode1 leaves the XA flag off. The undefined value 5 behaves like the other types
  // and sets it.
  const struct {
    eWriteType type;
    bool xa;
  } cases[] = {{wtpCDDA, true},
               {wtpDataMode1, false},
               {wtpDataMode2_XA, true},
               {static_cast<eWriteType>(5), true}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.type);
    C().put_WriteType(tc.type);
    const std::string out = m_dir + "/xa" + std::to_string(tc.type) + ".iso";
    VARIANT_BOOL ok = 0;
    ASSERT_EQ(C().CreateISOImageFile(Utf8ToUtf16(out), &ok), S_OK);
    ASSERT_TRUE(IsVariantTrue(ok));
    const std::string iso = ReadAllText(out);
    int32_t blocks = 0;
    C().GetISOVolumeSizeBlocks(&blocks);
    // The file is exactly as long as the volume size the control reports, in blocks of 2048 bytes.
    EXPECT_EQ(iso.size(), static_cast<size_t>(blocks) * 2048);
    // Seventeen blocks are needed to read block 16 in full; on a shorter file the substr below
    // could throw or return a partial descriptor.
    ASSERT_GE(iso.size(), 17u * 2048);
    // ISO 9660 reserves blocks 0 to 15, so the first volume descriptor starts at byte 16 * 2048 =
    // 32768.
    const std::string pvd = iso.substr(16 * 2048, 2048);
    // The literal is split because a hex escape takes every hex digit that follows it: in one
    // piece, C, D and the digits would all become part of \x01.
    EXPECT_EQ(pvd.substr(0, 6), std::string("\x01"
                                            "CD001"));
    // The XA signature sits at byte 1024 of the primary descriptor.
    EXPECT_EQ(pvd.substr(1024, 8) == "CD-XA001", tc.xa);
    // The file's bytes are in the image.
    EXPECT_NE(iso.find(std::string(3000, 'x')), std::string::npos);
  }
}

TEST_F(ImageEntries, AFailedImageFileAnswersFalseAndLeavesNoFile) {
  const std::string src = File("data.bin", 5000);
  ASSERT_TRUE(Insert(u"\\data.bin", src));
  const std::string plainFile = File("plain", 1);
  fs::create_directory(m_dir + "/adir");
  // Four outputs that cannot be created: a missing parent folder, a regular file used as a folder,
  // an existing directory and an empty name.
  const std::string paths[] = {m_dir + "/no/such/folder/out.iso", plainFile + "/out.iso",
                               m_dir + "/adir", ""};
  for (const std::string& out : paths) {
    SCOPED_TRACE(out);
    VARIANT_BOOL ok = 99;
    // Failure to write is not a call error: the HRESULT stays S_OK and the flag alone carries the
    // result.
    ASSERT_EQ(C().CreateISOImageFile(Utf8ToUtf16(out), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
  }
  // Missing parent folders are not created for the output, and the cleanup after a failure must
  // not delete a directory that was there before.
  EXPECT_FALSE(fs::exists(m_dir + "/no"));
  EXPECT_FALSE(fs::exists(plainFile + "/out.iso"));
  EXPECT_TRUE(fs::is_directory(m_dir + "/adir"));
  // A device named as the output is not removed after the failed write. The node is our own
  // copy of /dev/full (no space left on every write), made only where mknod is allowed.
  const std::string full = m_dir + "/full";
  if (::mknod(full.c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0) {
    VARIANT_BOOL ok = 99;
    C().CreateISOImageFile(Utf8ToUtf16(full), &ok);
    EXPECT_EQ(ok, VARIANT_FALSE);
    struct stat st {};
    // Checks the type as well as the existence, since a regular file put in the node's place would
    // also make stat succeed.
    EXPECT_TRUE(::stat(full.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
        << "the device is still there";
  }
  // The image is still usable afterwards.
  VARIANT_BOOL ok = 0;
  // The same tree is written again without reinserting anything, so the failures above must have
  // released whatever they had opened.
  C().CreateISOImageFile(Utf8ToUtf16(m_dir + "/good.iso"), &ok);
  EXPECT_TRUE(IsVariantTrue(ok));
}

TEST_F(ImageEntries, ImageFileReportsEveryFileItReadsAndTheOnesItCannotOpen) {
  const std::string a = File("a.bin", 10), b = File("b.bin", 20), gone = File("gone.bin", 30);
  ASSERT_TRUE(Insert(u"\\a.bin", a));
  ASSERT_TRUE(Insert(u"\\b.bin", b));
  ASSERT_TRUE(Insert(u"\\c.bin", gone));
  // Deleted only after insertion, so the tree still lists c.bin and the failure first appears when
  // its contents are needed.
  fs::remove(gone);
  m_events.Take();
  VARIANT_BOOL ok = 0;
  // Called on the host's own thread, so the events are already in the log when it returns and no
  // pump is needed.
  C().CreateISOImageFile(Utf8ToUtf16(m_dir + "/out.iso"), &ok);
  // Files go in path order; the one that cannot be opened is reported. The image is track 1 of
  // the control's data list.
  EXPECT_EQ(m_events.Take(), (std::vector<std::string>{
                                 "reading " + a + " #1 t1",
                                 "reading " + b + " #2 t1",
                                 "error " + std::to_string(tfeFileOpenError) + " " + gone + " t1",
                             }));
  // A source that cannot be opened is reported but does not fail the image as a whole.
  EXPECT_TRUE(IsVariantTrue(ok));
}

TEST_F(ImageEntries, TrackFileRecordsFromAnotherThreadWaitForTheHostThread) {
  const std::string a = File("a.bin", 10), b = File("b.bin", 5000);
  ASSERT_TRUE(Insert(u"\\a.bin", a));
  ASSERT_TRUE(Insert(u"\\b.bin", b));
  m_events.Take();
  // Take does not empty this list, so it is cleared by hand.
  m_events.threads.clear();

  // The image streams on a worker, as the recording's reader thread does; every notification
  // blocks it until this thread has raised the event.
  std::atomic<bool> done{false};
  std::atomic<uint64_t> bytes{0};
  // The main thread must keep handling messages while this runs. Joining at once would deadlock,
  // with the worker blocked in a notification and this thread blocked in join.
  std::thread reader([&] {
    CISOImage& image = m_control->Image();
    if (image.Open(std::string())) {
      std::vector<uint8_t> buf(65536);
      int32_t flag = 0;
      // Read returns the number of bytes delivered, and zero ends the loop.
      for (uint32_t n; (n = image.Read(buf.data(), static_cast<uint32_t>(buf.size()), &flag)) > 0;)
        bytes += n;
      image.Close();
    }
    // Set outside the if so that a failed Open also ends the wait below; the byte count would then
    // stay at zero and fail the last check.
    done = true;
  });
  while (!done) {
    int32_t handled = 0;
    // The wait is bounded so that done is looked at again even when no message arrives.
    C().WaitEvents(20, &handled);
  }
  reader.join();
  int32_t handled = 0;
  // Handles anything still queued after the last wait, so the log is complete before it is
  // compared.
  C().PumpEvents(&handled);

  EXPECT_EQ(m_events.log,
            (std::vector<std::string>{"reading " + a + " #1 t1", "reading " + b + " #2 t1"}));
  // The comparison above already demands two reading lines, and each of them stored a thread id,
  // so this loop cannot pass by being empty.
  for (const std::thread::id& t : m_events.threads) EXPECT_EQ(t, std::this_thread::get_id());
  int32_t blocks = 0;
  C().GetISOVolumeSizeBlocks(&blocks);
  // The streamed bytes add up to the whole volume, the same rule that holds for an image written
  // to a file.
  EXPECT_EQ(bytes.load(), static_cast<uint64_t>(blocks) * 2048);
}

}  // namespace

namespace {

TEST_F(ImageEntries, DVDHighCompatibilityModeReachesTheLayoutAtOnce) {
  ASSERT_TRUE(Insert(u"\\f.bin", File("f.bin", 100)));
  const int32_t plain = Count(&IOrvane2::GetISOVolumeSizeBlocks);
  // Makes sure the normal layout is far below the minimum, so that the jump that follows can only
  // come from the mode.
  EXPECT_LT(plain, 1000);
  C().put_DVDHighCompatibilityMode(VARIANT_TRUE);
  // The volume is padded to the DVD minimum of 524288 blocks; the track adds its padding.
  EXPECT_GE(Count(&IOrvane2::GetISOVolumeSizeBlocks), 524288);
  C().put_DVDHighCompatibilityMode(VARIANT_FALSE);
  // Switching the mode off restores the exact earlier size, so no padding stays behind in the
  // layout.
  EXPECT_EQ(Count(&IOrvane2::GetISOVolumeSizeBlocks), plain);
}

}  // namespace

namespace {

// The verifier reports through the image's sink; the host hears FileVerifyStart/Status/Complete.
class CVerifyLog : public _IOrvane2Events {
 public:
  void FileVerifyStart(int32_t n) override { log.push_back("start " + std::to_string(n)); }
  void FileVerifyStatus(const BSTR& dest, const BSTR& source, int32_t bytes, int32_t size,
                        int32_t status, int32_t current, int32_t count,
                        VARIANT_BOOL* cancel) override {
    // The incoming cancel value is logged before setCancel is applied, so a line that ends in c0
    // can belong to the very call that cancels.
    log.push_back("status " + U8(dest) + " " + U8(source) + " " + std::to_string(bytes) + "/" +
                  std::to_string(size) + " s" + std::to_string(status) + " " +
                  std::to_string(current) + "/" + std::to_string(count) + " c" +
                  std::to_string(*cancel));
    if (setCancel) *cancel = *setCancel;
  }
  void FileVerifyComplete(int32_t compared, int32_t matched) override {
    log.push_back("complete " + std::to_string(compared) + " " + std::to_string(matched));
  }
  std::vector<std::string> log;
  std::optional<VARIANT_BOOL> setCancel;
};

TEST_F(ImageEntries, VerifyNotificationsBecomeTheirEvents) {
  const std::string src = File("v.bin", 4096);
  ASSERT_TRUE(Insert(u"\\v.bin", src));
  CVerifyLog host;
  uint32_t cookie = 0;
  ASSERT_EQ(m_control->Advise(&host, &cookie), S_OK);
  // The test calls the sink directly in the verifier's place, so the translation into events is
  // checked without a disc or a recording.
  CISONotifySink* sink = m_control->Image().NotificationSink();
  ASSERT_NE(sink, nullptr);
  // The events take their destination and source paths from this item. It belongs to the image, so
  // it is not freed here.
  CISOItem* item = m_control->Image().FindItem("\\v.bin");
  ASSERT_NE(item, nullptr);

  sink->VerifyStart(1);
  int16_t cancel = 0;
  sink->VerifyStatus(item, 2048, 4096, fvsComparing, 1, 1, &cancel);
  EXPECT_EQ(cancel, 0);
  host.setCancel = 1;  // any non-zero value the host leaves cancels
  sink->VerifyStatus(item, 4096, 4096, fvsMatched, 1, 1, &cancel);
  // The host wrote 1, and the caller gets it back normalized to -1.
  EXPECT_EQ(cancel, -1);
  // 5 is neither 0 nor -1. Had the event been raised, a non-zero flag would have come back as -1,
  // so an unchanged 5 shows that nothing touched it.
  cancel = 5;
  sink->VerifyStatus(nullptr, 0, 0, fvsComparing, 1, 1, &cancel);
  EXPECT_EQ(cancel, 5) << "a null item raises nothing and leaves the flag";
  sink->VerifyComplete(1, 1);
  // Three status calls but two status lines, as the null item adds none. The text also fixes the
  // numeric values hosts receive: 4 for comparing and 3 for matched.
  EXPECT_EQ(host.log, (std::vector<std::string>{
                          "start 1",
                          "status \\v.bin " + src + " 2048/4096 s4 1/1 c0",
                          "status \\v.bin " + src + " 4096/4096 s3 1/1 c0",
                          "complete 1 1",
                      }));
  // host is a local and dies with this function, while the control lives on until TearDown, so the
  // connection has to end here.
  m_control->Unadvise(cookie);
}

}  // namespace
