// Appending a session, at writer level, on every medium the DVD recorder writes: session 1 is an
// image of a small folder; its volume is imported back through the drive; files are added,
// replaced (one replacement allowed, one refused), removed and renamed; session 2 is recorded
// and verified. The disc exported from the emulator is then read by xorriso and isoinfo, which
// must see the files of both sessions, the old ones at their old extents.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "control/disc_import.h"
#include "isofs/file_verify.h"
#include "isofs/import_iso_track.h"
#include "isofs/iso_image.h"
#include "platform/system_info.h"
#include "support/checkers.h"
#include "support/dvd_e2e_util.h"
#include "support/interop_util.h"

namespace {

using namespace dvd_e2e;
namespace fs = std::filesystem;

// Answers "may this imported file be replaced?" from a table of destination paths.
class CReplaceSink : public CISONotifySink {
 public:
  std::map<std::string, BOOL> answers;
  std::vector<std::string> asked;
  void ItemAdded(CISOItem*) override {}
  void ItemRemoved(CISOItem*) override {}
  void ItemRenamed(CISOItem*) override {}
  void DestPathChanged(CISOItem*) override {}
  void EnumeratedItem(CISOItem*) override {}
  BOOL ReplaceImportedFile(CISOItem* item) override {
    asked.push_back(item->DestPath());
    auto it = answers.find(item->DestPath());
    return it != answers.end() ? it->second : FALSE;
  }
  void ImageReset() override {}
  void VerifyStart(uint32_t) override {}
  void VerifyStatus(CISOItem*, uint64_t, uint64_t, eVerifyStatus, uint32_t, uint32_t,
                    int16_t*) override {}
  void VerifyComplete(uint32_t, uint32_t) override {}
};

struct CMediumRow {
  const char* medium;
  // Where a reader finds the volume of session 2: at block 0 on the media rewritten in place
  // (the header area is written there again), else at the start of the new session.
  bool volumeAtZero;
};

class DiscAppend : public DvdRecorderTest, public ::testing::WithParamInterface<CMediumRow> {
 protected:
  void SetUp() override {
    DvdRecorderTest::SetUp();
    root = scratch.path();
    s1 = root / "s1";
    s2 = root / "s2";
    // Session 1: names that fit 8.3, so both hierarchies carry them alike.
    files1 = {{"a.txt", interop::Bytes(3000, 1)},        {"keep.txt", interop::Bytes(10, 2)},
              {"ren.txt", interop::Bytes(2049, 3)},      {"gone.txt", interop::Bytes(500, 4)},
              {"repyes.txt", interop::Bytes(4100, 5)},   {"repno.txt", interop::Bytes(700, 6)},
              {"sub/deep.bin", interop::Bytes(70000, 7)}};
    for (const auto& [name, bytes] : files1) interop::Write(s1 / name, bytes);
    files2 = {{"new.txt", interop::Bytes(1234, 8)},
              {"sub/new2.bin", interop::Bytes(40000, 9)},
              {"repyes.txt", interop::Bytes(6000, 10)},
              {"repno.txt", interop::Bytes(800, 11)}};
    for (const auto& [name, bytes] : files2) interop::Write(s2 / name, bytes);
  }
  void TearDown() override {
    for (const std::string& f : structureFiles) std::remove(f.c_str());
    DvdRecorderTest::TearDown();
  }

  void Prepare(CISOImage& image) {
    structureFiles.push_back(CreateUniqueTempFile(GetTempFolder(), "cdrxi"));
    image.SetStructureFilePath(structureFiles.back());
    image.SetJoliet(TRUE);
  }

  bool RecordImage(CDVDWriter* writer, CISOImage& image) {
    if (image.VolumeSizeBlocks() == 0) return false;  // the layout before the hand-over
    CTrackList list;
    list.Insert(&image, 0);
    return Record(writer, list);
  }

  // The ISO 9660 path of a test name: upper case, backslashes, version ";1".
  static std::string Dest(const std::string& name) {
    std::string d = "\\" + name;
    std::replace(d.begin(), d.end(), '/', '\\');
    return d;
  }

  CTempDir scratch;
  fs::path root, s1, s2;
  std::vector<std::pair<std::string, std::string>> files1, files2;
  std::vector<std::string> structureFiles;
};

// Files as a reader lists them: path -> (start block, size).
using CListing = std::map<std::string, std::pair<uint32_t, uint64_t>>;

// xorriso's report of every data file of the session whose descriptors start at sbsector.
CListing XorrisoListing(const std::string& iso, uint32_t sbsector, std::string* out) {
  const std::string cmd =
      "xorriso -abort_on FAILURE -return_with SORRY 0 -joliet on -indev stdio:" +
      interop::Quote(iso) + " -load sbsector " + std::to_string(sbsector) +
      " -find / -type f -exec report_lba --";
  interop::RunCommand(cmd, out, 120);
  CListing listing;
  // "File data lba:  0 ,      34 ,       2 ,       3000 , '/a.txt'"
  static const std::regex line(
      R"(File data lba:\s*\d+\s*,\s*(\d+)\s*,\s*\d+\s*,\s*(\d+)\s*,\s*'(.*)')");
  std::istringstream in(*out);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_search(l, m, line))
      listing[m[3]] = {static_cast<uint32_t>(std::stoul(m[1])), std::stoull(m[2])};
  }
  return listing;
}

// isoinfo's Joliet listing of the session that starts at sbsector.
CListing IsoinfoListing(const std::string& iso, uint32_t sbsector, std::string* out) {
  interop::RunCommand(
      "isoinfo -i " + interop::Quote(iso) + " -T " + std::to_string(sbsector) + " -J -l", out, 120);
  CListing listing;
  std::string dir;
  static const std::regex dirLine(R"(^Directory listing of (.*)$)");
  // "----------   0    0    0            3000 Dec 22 2026 [     34 00]  a.txt"
  static const std::regex fileLine(
      R"(^-\S*\s+\d+\s+\d+\s+\d+\s+(\d+)\s+.*\[\s*(\d+)\s+\d+\]\s+(.*?)\s*$)");
  std::istringstream in(*out);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_search(l, m, dirLine)) {
      dir = m[1];
    } else if (std::regex_search(l, m, fileLine)) {
      std::string name = m[3];
      if (name.size() > 2 && name.compare(name.size() - 2, 2, ";1") == 0)
        name.resize(name.size() - 2);
      listing[dir + name] = {static_cast<uint32_t>(std::stoul(m[2])), std::stoull(m[1])};
    }
  }
  return listing;
}

TEST_P(DiscAppend, SecondSessionKeepsTheOldFilesAtTheirExtents) {
  const CMediumRow row = GetParam();
  CDVDWriter* writer = Writer(row.medium);
  ASSERT_NE(nullptr, writer);

  // Session 1.
  CISOImage first;
  Prepare(first);
  first.CloneDirectory((s1 / "*.*").string(), "\\");
  ASSERT_EQ(files1.size(), first.FileCount());
  ASSERT_TRUE(RecordImage(writer, first));
  const uint32_t start1 = first.InitialLBA();
  std::map<std::string, uint32_t> extents1;
  for (const auto& [path, item] : first.PathMap())
    if (!item->IsDirectory()) extents1[path] = item->ExtentLBA();

  // Import it back through the drive.
  CISOImage image;
  Prepare(image);
  CReplaceSink sink;
  image.SetNotificationSink(&sink);
  CImportISOTrack importer;
  ASSERT_TRUE(ImportLastSession(*writer, importer, image, TRUE))
      << "import error " << static_cast<int>(importer.LastError());
  ASSERT_EQ(files1.size(), image.FileCount());
  for (const auto& [path, lba] : extents1) {
    CISOItem* item = image.FindItem(path);
    ASSERT_NE(nullptr, item) << path;
    EXPECT_TRUE(item->IsImported()) << path;
    EXPECT_EQ(lba, item->ExtentLBA()) << path;
  }

  // Change it: add, replace (allowed and refused), remove, rename.
  sink.answers = {{"\\repyes.txt", TRUE}, {"\\repno.txt", FALSE}};
  ASSERT_TRUE(image.InsertItem((s2 / "new.txt").string(), "\\new.txt"));
  ASSERT_TRUE(image.InsertItem((s2 / "sub/new2.bin").string(), "\\sub\\new2.bin"));
  EXPECT_TRUE(image.InsertItem((s2 / "repyes.txt").string(), "\\repyes.txt"));
  EXPECT_FALSE(image.InsertItem((s2 / "repno.txt").string(), "\\repno.txt"));
  EXPECT_EQ((std::vector<std::string>{"\\repyes.txt", "\\repno.txt"}), sink.asked);
  ASSERT_TRUE(image.RemoveItem("\\gone.txt"));
  ASSERT_TRUE(image.RenameFile("\\ren.txt", "renamed.txt"));

  // Session 2, then the verification, which compares only the files added in it.
  ASSERT_TRUE(RecordImage(writer, image));
  const uint32_t start2 = image.InitialLBA();
  EXPECT_GT(start2, start1);
  CDriveBlockReader reader(*writer);
  CFileVerifier verifier;
  EXPECT_TRUE(verifier.Verify(&reader, &image));
  EXPECT_EQ(3u, verifier.FilesToCompare());
  EXPECT_EQ(3u, verifier.FilesMatched());

  // What the disc holds, read by programs of their own.
  std::map<std::string, std::string> expected;  // reader path -> bytes
  for (const auto& [name, bytes] : files1) expected["/" + name] = bytes;
  expected.erase("/gone.txt");
  expected["/renamed.txt"] = expected["/ren.txt"];
  expected.erase("/ren.txt");
  expected["/new.txt"] = files2[0].second;
  expected["/sub/new2.bin"] = files2[1].second;
  expected["/repyes.txt"] = files2[2].second;
  std::map<std::string, uint32_t> oldExtent;  // files that must still be read from session 1
  for (const char* keep : {"a.txt", "keep.txt", "repno.txt", "sub/deep.bin"})
    oldExtent["/" + std::string(keep)] = extents1[Dest(keep)];
  oldExtent["/renamed.txt"] = extents1["\\ren.txt"];

  const fs::path iso = root / "disc.iso";
  std::string error;
  ASSERT_TRUE(recorder->Export(iso.string(), -1, &error)) << error;
  const uint32_t sb = row.volumeAtZero ? 0 : start2;

  auto check = [&](const char* tool, const CListing& listing, const std::string& out) {
    SCOPED_TRACE(tool);
    std::set<std::string> want, got;
    for (const auto& [path, bytes] : expected) want.insert(path);
    for (const auto& [path, where] : listing) got.insert(path);
    EXPECT_EQ(want, got) << out;
    for (const auto& [path, where] : listing) {
      if (!expected.count(path)) continue;
      EXPECT_EQ(expected[path].size(), where.second) << path;
      if (oldExtent.count(path)) {
        EXPECT_EQ(oldExtent[path], where.first) << path;
      } else {
        EXPECT_GE(where.first, start2) << path << " lies outside session 2";
      }
    }
  };
  if (!interop::HaveTool("xorriso") || !interop::HaveTool("isoinfo"))
    ORVANE_CHECKER_MISSING()
        << "xorriso and isoinfo read the disc (scripts/install-deps installs them)";
  {
    std::string out;
    const CListing listing = XorrisoListing(iso.string(), sb, &out);
    check("xorriso", listing, out);
    // The bytes as xorriso extracts them.
    const fs::path dir = root / "extract";
    interop::RunCommand(
        "xorriso -joliet on -osirrox on -indev stdio:" + interop::Quote(iso.string()) +
            " -load sbsector " + std::to_string(sb) + " -extract / " + interop::Quote(dir.string()),
        &out, 120);
    for (const auto& [path, bytes] : expected) {
      const std::string got = interop::ReadAllText(dir.string() + path);
      EXPECT_TRUE(bytes == got) << path << ": " << got.size() << " bytes extracted, "
                                << bytes.size() << " recorded\n"
                                << out;
    }
  }
  std::string out;
  check("isoinfo", IsoinfoListing(iso.string(), sb, &out), out);
}

INSTANTIATE_TEST_SUITE_P(Media, DiscAppend,
                         ::testing::Values(CMediumRow{"dvd-r", false}, CMediumRow{"dvd-rw", true},
                                           CMediumRow{"dvd+r", false}, CMediumRow{"dvd+rw", true},
                                           CMediumRow{"dvd-ram", true}, CMediumRow{"cd-r", false},
                                           CMediumRow{"cd-rw", false}),
                         [](const ::testing::TestParamInfo<CMediumRow>& p) {
                           std::string n = p.param.medium;
                           for (char& c : n) c = c == '-' ? '_' : (c == '+' ? 'P' : c);
                           return n;
                         });

}  // namespace
