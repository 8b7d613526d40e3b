// An image recorded on the emulated CD recorder and exported again: from the session's start the
// export must be byte-identical to the image file the same tree gives at that start block, and
// independent readers (xorriso, isoinfo) must find every file in it. Two sessions, so that the
// second one is laid out for its own start block behind the first one's lead-out.

#include <gtest/gtest.h>

#include <map>

#include "isofs/iso_image.h"
#include "support/checkers.h"
#include "support/emulated_writer.h"
#include "support/interop_util.h"
#include "tracks/track_list.h"
#include "writers/dvd_writer.h"

namespace {

using namespace interop;
using E = eEngineEvent;

struct CSessionCase {
  const char* volume;
  std::map<std::string, size_t> files;  // path below the session's folder -> size
};

class CdExport : public orvane_test::CEmulatedWriterTest {
 protected:
  void SetUp() override {
    if (const std::string tool = orvane_test::MissingTool({"xorriso", "isoinfo"}); !tool.empty())
      ORVANE_CHECKER_MISSING() << tool << " is not installed (scripts/install-deps installs it)";
    CEmulatedWriterTest::SetUp();
  }

  CCDWriterMMC* Writer() { return MakeWriter<CCDWriterMMC>("cd-r", "cd-writer"); }

  CTempDir scratch;
};

TEST_F(CdExport, ExportedSessionsEqualTheImageFilesAndAreReadByXorrisoAndIsoinfo) {
  CCDWriterMMC* writer = Writer();
  ASSERT_NE(nullptr, writer);
  writer->SetCloseSession(TRUE);
  writer->SetCloseDisc(FALSE);

  const CSessionCase sessions[] = {
      {"FIRST",
       {{"readme.txt", 5000},
        {"sub/data.bin", 70000},
        {"sub/deeper/one.dat", 1},
        {"empty.txt", 0}}},
      {"SECOND", {{"more/large.bin", 300000}, {"Mixed Case Name.txt", 2048}}},
  };
  unsigned seed = 1;
  for (int n = 1; n <= 2; ++n) {
    const CSessionCase& c = sessions[n - 1];
    SCOPED_TRACE(c.volume);
    const fs::path src = scratch.Dir() / ("src" + std::to_string(n));
    for (const auto& [rel, size] : c.files) Write(src / rel, Bytes(size, seed++));

    CISOImage image;
    image.SetJoliet(TRUE);
    image.SetIdentifier(eVolumeIdentifier::kVolume, c.volume);
    image.SetStructureFilePath((scratch.Dir() / "structure.tmp").string());
    ASSERT_EQ(TRUE, image.CloneDirectory((src / "*.*").string(), "\\"));
    const int64_t start = recorder->DescribeMedium().NextWritable();
    ASSERT_GE(start, 0);

    CTrackList list;
    list.Insert(&image, 0);
    poster.Clear();
    ASSERT_EQ(TRUE, writer->StartWrite(0, &list, &poster, ePriorityClass::kNormal));
    writer->JoinWorker();
    ASSERT_EQ(E::kWriteComplete, poster.Codes().back()) << writer->GetWriteError().text;
    ASSERT_EQ(static_cast<uint32_t>(start), image.InitialLBA());

    // The exported session against the image file of the same tree at the same start block.
    const std::string exported =
        (scratch.Dir() / ("session" + std::to_string(n) + ".iso")).string();
    const std::string reference = (scratch.Dir() / ("image" + std::to_string(n) + ".iso")).string();
    std::string error;
    ASSERT_TRUE(recorder->Export(exported, n, &error)) << error;
    ASSERT_EQ(TRUE, image.CreateImageFile(reference));
    const std::string a = ReadAllText(exported), b = ReadAllText(reference);
    // The disc from block 0 to the session's end, the session where it was recorded, and its
    // volume descriptors (primary, Joliet, terminator) at block 16 too, where readers look.
    const size_t at = static_cast<size_t>(start) * 2048;
    ASSERT_EQ(at + image.LengthBlocks() * 2048ull, a.size());
    EXPECT_TRUE(a.compare(at, std::string::npos, b) == 0)
        << "exported session differs from the image file";
    EXPECT_TRUE(a.compare(16 * 2048, 3 * 2048, b, 16 * 2048, 3 * 2048) == 0)
        << "the session's descriptors are not at block 16";

    // Readers open the image as it is, with the session's tree.
    std::string out;
    const fs::path x = scratch.Dir() / ("xorriso" + std::to_string(n));
    ASSERT_EQ(0, RunCommand("xorriso -osirrox on -read_fs norock -indev " + Quote(exported) +
                                " -extract / " + Quote(x.string()),
                            &out))
        << out;
    size_t found = 0;
    for (const auto& e : fs::recursive_directory_iterator(x))
      if (e.is_regular_file()) ++found;
    EXPECT_EQ(c.files.size(), found);
    for (const auto& [rel, size] : c.files) {
      SCOPED_TRACE(rel);
      EXPECT_TRUE(ReadAllText((x / rel).string()) == ReadAllText((src / rel).string()));
    }

    ASSERT_EQ(0, RunCommand("isoinfo -d -i " + Quote(exported), &out)) << out;
    EXPECT_NE(std::string::npos, out.find(std::string("Volume id: ") + c.volume)) << out;
    ASSERT_EQ(0, RunCommand("isoinfo -l -J -i " + Quote(exported), &out)) << out;
    for (const auto& [rel, size] : c.files) {
      const std::string name = fs::path(rel).filename().string();
      EXPECT_NE(std::string::npos, out.find(name)) << name << "\n" << out;
    }
  }
  EXPECT_EQ(3u, recorder->DescribeMedium().sessions.size());
}

}  // namespace
