// `orvane ls` and `orvane burn --append` as a user runs them, on an emulated DVD recorder whose
// disc lives in its state folder: the listing (JSON parsed) names the files of the last session
// with their sizes, dates and extents; an appended session keeps the old files where they are.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "isofs/iso_image.h"
#include "platform/system_info.h"
#include "sim/virtual_drives.h"
#include "support/dvd_e2e_util.h"
#include "support/interop_util.h"
#include "support/run_process.h"

namespace {

using namespace dvd_e2e;
namespace fs = std::filesystem;

using orvane_test::CRun;

class CliLs : public DvdRecorderTest {
 protected:
  void SetUp() override {
    DvdRecorderTest::SetUp();
    dir = scratch.path();
    state = dir + "/e";
  }

  // Records an image of a small folder on `medium` in the drive whose state lives in `state`;
  // the extents of its files by image path.
  std::map<std::string, uint32_t> RecordDisc(const std::string& medium) {
    std::map<std::string, uint32_t> extents;
    std::string error;
    recorder = CEmulatedRecorder::Open("dvd-writer", state, &error);
    EXPECT_TRUE(recorder) << error;
    if (!recorder) return extents;
    EXPECT_TRUE(recorder->LoadMedium(medium, &error)) << error;
    EXPECT_TRUE(CDeviceNamespace::Instance().MapTarget('E', recorder).ok());
    manager = std::make_unique<DriveManager>();
    manager->SetDriveCreator(CreateWriterObject);
    EXPECT_TRUE(manager->InitDrives(0, &log, 0));
    auto* writer = dynamic_cast<CDVDWriter*>(manager->GetDrive(0));
    EXPECT_NE(nullptr, writer);
    if (!writer) return extents;
    writer->SetPauseFunction([](uint32_t) {});
    writer->SetCloseDisc(FALSE);
    interop::Write(fs::path(dir) / "src/notes.txt", interop::Bytes(5000, 1));
    interop::Write(fs::path(dir) / "src/data/table.bin", interop::Bytes(70000, 2));
    CISOImage image;
    const std::string structure = CreateUniqueTempFile(GetTempFolder(), "cdrxi");
    image.SetStructureFilePath(structure);
    image.CloneDirectory(dir + "/src/*.*", "\\");
    image.VolumeSizeBlocks();
    CTrackList list;
    list.Insert(&image, 0);
    EXPECT_TRUE(Record(writer, list));
    std::remove(structure.c_str());
    for (const auto& [path, item] : image.PathMap())
      if (!item->IsDirectory()) extents[path] = item->ExtentLBA();
    // The drive goes away as at the end of a process: the medium is saved in its folder.
    manager.reset();
    CDeviceNamespace::Instance().UnmapAll();
    recorder.reset();
    return extents;
  }

  CRun Orvane(const std::string& args) const {
    return orvane_test::RunShell("exec env ORVANE_DRIVES='E=sim:dvd-writer@" + state +
                                 "' XDG_STATE_HOME='" + dir + "/xdg' " + ORVANE_CLI_PATH + " " +
                                 args);
  }

  CTempDir scratch;
  std::string dir, state;
};

TEST_F(CliLs, JsonListsTheFilesOfTheLastSessionWithTheirExtents) {
  const auto extents = RecordDisc("dvd+r");
  ASSERT_EQ(2u, extents.size());
  struct CRow {
    const char* args;
    const char* hierarchy;
    std::map<std::string, std::pair<std::string, uint64_t>>
        files;  // shown path -> image path, size
  } rows[] = {
      {"ls -d E --json",
       "iso9660",
       {{"/NOTES.TXT", {"\\notes.txt", 5000}}, {"/DATA/TABLE.BIN", {"\\data\\table.bin", 70000}}}},
      {"ls -d E --joliet --json",
       "joliet",
       {{"/notes.txt", {"\\notes.txt", 5000}}, {"/data/table.bin", {"\\data\\table.bin", 70000}}}},
  };
  for (const CRow& row : rows) {
    SCOPED_TRACE(row.args);
    const CRun r = Orvane(row.args);
    ASSERT_EQ(0, r.code) << r.err;
    const auto doc = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << r.out;
    EXPECT_EQ("E", doc.value("drive", ""));
    EXPECT_EQ(row.hierarchy, doc.value("hierarchy", ""));
    ASSERT_TRUE(doc.contains("files"));
    std::map<std::string, nlohmann::json> got;
    for (const auto& f : doc["files"]) got[f.value("path", "")] = f;
    ASSERT_EQ(row.files.size(), got.size()) << r.out;
    for (const auto& [shown, want] : row.files) {
      ASSERT_TRUE(got.count(shown)) << shown << "\n" << r.out;
      const auto& f = got[shown];
      EXPECT_EQ(want.second, f.value("size", 0ull)) << shown;
      EXPECT_EQ(extents.at(want.first), f.value("extent", 0u)) << shown;
      EXPECT_EQ(19u, f.value("date", std::string()).size()) << shown;  // "YYYY-MM-DD HH:MM:SS"
    }
    EXPECT_EQ(1u, doc["directories"].size());
  }
  // The plain listing names the same files.
  const CRun plain = Orvane("ls -d E");
  ASSERT_EQ(0, plain.code) << plain.err;
  EXPECT_NE(std::string::npos, plain.out.find("/DATA/TABLE.BIN")) << plain.out;
  EXPECT_NE(std::string::npos, plain.out.find(" 70000 ")) << plain.out;
}

TEST_F(CliLs, DiscWithoutAFileSystemFailsWithAReason) {
  std::string error;
  auto r = CEmulatedRecorder::Open("dvd-writer", state, &error);
  ASSERT_TRUE(r) << error;
  ASSERT_TRUE(r->LoadMedium("dvd-r", &error)) << error;
  ASSERT_TRUE(r->Save(&error)) << error;
  r.reset();
  const CRun run = Orvane("ls -d E --json");
  EXPECT_EQ(1, run.code);
  EXPECT_EQ("orvane: ls failed: drive E: the disc holds no ISO 9660 or Joliet file system\n",
            run.err);
  EXPECT_TRUE(run.out.empty()) << run.out;
}

// Session 1 by `orvane burn`, session 2 by `orvane burn --append --verify` with a new file and
// a replacement; `orvane ls` after each: the old files stay at their extents, the replaced and
// the new one lie in the new session, and the verification compared only the new files.
TEST_F(CliLs, BurnAppendAddsASessionThatKeepsTheOldFiles) {
  for (const char* medium : {"dvd+rw", "dvd-ram", "dvd-rw", "dvd-r", "dvd+r", "cd-r", "cd-rw"}) {
    SCOPED_TRACE(medium);
    std::filesystem::remove_all(state);
    std::string error;
    ASSERT_TRUE(InsertVirtualMedium("dvd-writer", state, medium, &error)) << error;
    interop::Write(fs::path(dir) / "one/keep.txt", interop::Bytes(3000, 1));
    interop::Write(fs::path(dir) / "one/docs/old.bin", interop::Bytes(90000, 2));
    interop::Write(fs::path(dir) / "one/swap.txt", interop::Bytes(100, 3));
    interop::Write(fs::path(dir) / "two/new.txt", interop::Bytes(5000, 4));
    interop::Write(fs::path(dir) / "two/swap.txt", interop::Bytes(7000, 5));

    const CRun first = Orvane("burn -q -d E " + dir + "/one");
    ASSERT_EQ(0, first.code) << first.err;
    auto listing = [&](std::map<std::string, std::pair<uint64_t, uint32_t>>* out) {
      const CRun r = Orvane("ls -d E --joliet --json");
      ASSERT_EQ(0, r.code) << r.err;
      const auto doc = nlohmann::json::parse(r.out, nullptr, false);
      ASSERT_FALSE(doc.is_discarded()) << r.out;
      for (const auto& f : doc["files"])
        (*out)[f.value("path", "")] = {f.value("size", 0ull), f.value("extent", 0u)};
    };
    std::map<std::string, std::pair<uint64_t, uint32_t>> before, after;
    listing(&before);
    ASSERT_EQ(3u, before.size());

    const CRun second = Orvane("burn -q -d E --append --verify " + dir + "/two");
    ASSERT_EQ(0, second.code) << second.err;
    listing(&after);
    ASSERT_EQ(4u, after.size());
    EXPECT_EQ(before["/keep.txt"], after["/keep.txt"]);
    EXPECT_EQ(before["/docs/old.bin"], after["/docs/old.bin"]);
    const uint32_t oldEnd = std::max(before["/keep.txt"].second, before["/docs/old.bin"].second);
    EXPECT_EQ(7000u, after["/swap.txt"].first);
    EXPECT_GT(after["/swap.txt"].second, oldEnd);
    EXPECT_EQ(5000u, after["/new.txt"].first);
    EXPECT_GT(after["/new.txt"].second, oldEnd);
  }
}

TEST_F(CliLs, BurnAppendOnABlankDiscFailsBeforeRecording) {
  std::string error;
  ASSERT_TRUE(InsertVirtualMedium("dvd-writer", state, "dvd+r", &error)) << error;
  interop::Write(fs::path(dir) / "two/new.txt", interop::Bytes(50, 4));
  const CRun r = Orvane("burn -d E --append " + dir + "/two");
  EXPECT_EQ(1, r.code);
  EXPECT_EQ(
      "orvane: burn --append failed: drive E: the disc holds no ISO 9660 or Joliet file system\n",
      r.err);
  CSimMediumInfo m;
  ASSERT_TRUE(DescribeVirtualMedium(state, &m, &error)) << error;
  EXPECT_EQ(0, m.DiscStatus());  // nothing was recorded
}

}  // namespace
