// Import of volumes made by the isofs library: tree, names, dates, sizes, extents,
// identifiers, the imported-volume values, and a second session that keeps the old files.

#include <gtest/gtest.h>
#include <utime.h>

#include <ctime>
#include <map>

#include "import_test_util.h"
#include "isofs/file_verify.h"
#include "isofs/import_iso_track.h"
#include "platform/endian.h"

using namespace import_test;

namespace {

constexpr std::time_t kFileTime = 1700000000;  // 2023-11-14, whole seconds

struct CSourceFile {
  std::string rel;   // below the scratch folder
  std::string dest;  // in the image
  size_t size;
};

const std::vector<CSourceFile> kFiles = {
    {"readme.txt", "\\readme.txt", 100},
    {"Grüße und Küsse.txt", "\\Docs\\Grüße und Küsse.txt", 3000},
    {"report.final.doc", "\\Docs\\2004\\report.final.doc", 70000},
    {"empty.dat", "\\empty.dat", 0},
    {".hidden", "\\.hidden", 10},
    {"big.bin", "\\Docs\\big.bin", 1024 * 1024 + 1},
};

// The expected destination of an item in the primary hierarchy: its ISO names along the path.
std::string PrimaryPath(const CISOItem* item) {
  std::string path;
  for (const CISOItem* i = item; i && i->Parent(); i = i->Parent())
    path = "\\" + i->ISOName() + path;
  return path;
}

class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    original.SetJoliet(TRUE);
    original.SetUseFileDates(TRUE);
    uint32_t seed = 1;
    for (const CSourceFile& f : kFiles) {
      const std::string path = scratch.Make(f.rel, Pattern(f.size, seed++));
      utimbuf times{kFileTime, kFileTime};
      ASSERT_EQ(::utime(path.c_str(), &times), 0);
      ASSERT_TRUE(original.InsertItem(path, f.dest)) << f.dest;
    }
    ASSERT_TRUE(original.InsertItem("", "\\Empty Folder"));
    original.SetIdentifier(eVolumeIdentifier::kVolume, "MyDisc");
    original.SetIdentifier(eVolumeIdentifier::kPublisher, "Ångström Press");
    disc = BuildIso(original, scratch);
    ASSERT_GT(disc.size(), 40u * CBlockReader::kBlockSize);
  }

  CTempDir scratch;
  CISOImage original;
  std::vector<uint8_t> disc;
};

TEST_F(ImportTest, JolietImportRebuildsTheTreeWithOldExtents) {
  CMemoryBlockReader reader(disc);
  CISOImage image;
  CRecordingSink sink;
  image.SetNotificationSink(&sink);
  CImportISOTrack importer;
  ASSERT_TRUE(importer.Import(&reader, 0, &image, TRUE, /*CD*/ 255));
  EXPECT_EQ(importer.LastError(), eImportError::kStarted);
  EXPECT_EQ(sink.resets, 1);
  EXPECT_EQ(reader.lastPurpose, eReadPreparation::kImport);
  EXPECT_EQ(reader.opens, 1);
  EXPECT_EQ(reader.closes, 1);

  EXPECT_EQ(image.FileCount(), kFiles.size());
  EXPECT_EQ(image.DirCount(), original.DirCount());
  EXPECT_EQ(image.TotalFileSizeBlocks(), 0u);
  EXPECT_NE(image.FindDirectory("\\Empty Folder"), nullptr);
  for (const CSourceFile& f : kFiles) {
    SCOPED_TRACE(f.dest);
    const CISOItem* want = original.FindItem(f.dest);
    const CISOItem* got = image.FindItem(f.dest);
    ASSERT_NE(want, nullptr);
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(got->IsImported());
    EXPECT_TRUE(got->SourcePath().empty());
    EXPECT_EQ(got->FileSize(), f.size);
    EXPECT_EQ(got->ExtentLBA(), want->ExtentLBA());
    EXPECT_EQ(got->Date(), kFileTime);
    EXPECT_EQ(got->FileFlags(), f.rel[0] == '.' ? 1 : 0);
    // The extent really holds the file.
    const std::string bytes = ReadFileBytesAsString(scratch.File(f.rel));
    ASSERT_LE(static_cast<size_t>(got->ExtentLBA()) * 2048 + f.size, disc.size());
    EXPECT_EQ(0, std::memcmp(disc.data() + static_cast<size_t>(got->ExtentLBA()) * 2048,
                             bytes.data(), f.size));
  }
  // Without the file data, only the header area, the structure and the padding remain.
  const uint32_t withFiles = original.VolumeSizeBlocks();
  EXPECT_NEAR(static_cast<double>(image.VolumeSizeBlocks()),
              static_cast<double>(withFiles - original.TotalFileSizeBlocks()), 32.0);
  // Joliet identifiers keep their padding: 16 characters of the 32-byte volume field.
  EXPECT_EQ(image.GetIdentifier(eVolumeIdentifier::kVolume), "MyDisc          ");
  EXPECT_EQ(image.GetIdentifier(eVolumeIdentifier::kPublisher),
            "Ångström Press" + std::string(64 - 14, ' '));
  EXPECT_FALSE(image.GetImportedVolume());
}

TEST_F(ImportTest, PrimaryImportUsesIsoNamesWithoutVersion) {
  CMemoryBlockReader reader(disc);
  CISOImage image;
  CImportISOTrack importer;
  ASSERT_TRUE(importer.Import(&reader, 0, &image, FALSE, 255));
  EXPECT_EQ(image.FileCount(), kFiles.size());
  for (const CSourceFile& f : kFiles) {
    const CISOItem* want = original.FindItem(f.dest);
    const std::string dest = PrimaryPath(want);
    SCOPED_TRACE(dest);
    EXPECT_EQ(dest.find(';'), std::string::npos);
    const CISOItem* got = image.FindItem(dest);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->ExtentLBA(), want->ExtentLBA());
    EXPECT_EQ(got->FileSize(), f.size);
  }
  // Primary identifiers are the recorded bytes: upper case, padded with spaces.
  EXPECT_EQ(image.GetIdentifier(eVolumeIdentifier::kVolume), "MYDISC" + std::string(26, ' '));
  EXPECT_EQ(image.GetIdentifier(eVolumeIdentifier::kApplication),
            "VARNHOLT" + std::string(120, ' '));
}

TEST_F(ImportTest, ImportedVolumeFlagAndEndFollowTheMedium) {
  // The Joliet descriptor (block 17) is the one imported; its space size is its own.
  ASSERT_EQ(disc[17 * 2048], 2);
  const uint32_t space = LoadBE32(disc.data() + 17 * 2048 + 84);
  struct {
    int32_t mediaType;
    BOOL inPlace;
  } const cases[] = {{255, FALSE}, {253, FALSE}, {2, FALSE}, {10, FALSE}, {1, TRUE}, {9, TRUE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mediaType);
    CMemoryBlockReader reader(disc);
    CISOImage image;
    CImportISOTrack importer;
    ASSERT_TRUE(importer.Import(&reader, 0, &image, TRUE, c.mediaType));
    EXPECT_EQ(image.GetImportedVolume(), c.inPlace);
    EXPECT_EQ(image.GetImportedVolEndLBA(), space + 1);
    // The header area holds the disc's first 32 blocks until the next build.
    EXPECT_EQ(0, std::memcmp(image.GetHeaderBuffer(), disc.data(), CISOImage::kHeaderBytes));
  }
}

// A second session on a write-once medium: the import of session 1, a new file, the new session
// laid out behind the first; importing the new session sees both, each at its own data.
TEST_F(ImportTest, SecondSessionKeepsOldFilesAndVerifiesOnlyNewOnes) {
  const uint32_t start2 = static_cast<uint32_t>(disc.size() / 2048);
  CISOImage session2;
  CImportISOTrack importer;
  {
    CMemoryBlockReader reader(disc);
    ASSERT_TRUE(importer.Import(&reader, 0, &session2, TRUE, 255));
  }
  session2.SetJoliet(TRUE);
  const std::string added = scratch.Make("new.txt", Pattern(5000, 99));
  ASSERT_TRUE(session2.InsertItem(added, "\\Docs\\new.txt"));
  session2.SetInitialLBA(start2);
  std::vector<uint8_t> both = disc;
  const std::vector<uint8_t> track2 = BuildIso(session2, scratch, "session2.iso");
  both.insert(both.end(), track2.begin(), track2.end());

  CMemoryBlockReader reader(both);
  CISOImage image;
  ASSERT_TRUE(importer.Import(&reader, start2, &image, TRUE, 255));
  EXPECT_EQ(image.FileCount(), kFiles.size() + 1);
  for (const CSourceFile& f : kFiles) {
    const CISOItem* got = image.FindItem(f.dest);
    ASSERT_NE(got, nullptr) << f.dest;
    EXPECT_EQ(got->ExtentLBA(), original.FindItem(f.dest)->ExtentLBA()) << f.dest;
  }
  const CISOItem* fresh = image.FindItem("\\Docs\\new.txt");
  ASSERT_NE(fresh, nullptr);
  EXPECT_GE(fresh->ExtentLBA(), start2);
  EXPECT_EQ(0, std::memcmp(both.data() + static_cast<size_t>(fresh->ExtentLBA()) * 2048,
                           Pattern(5000, 99).data(), 5000));

  // Verifying session 2 compares the one new file and skips the imported ones.
  CRecordingSink sink;
  session2.SetNotificationSink(&sink);
  CFileVerifier verifier;
  EXPECT_TRUE(verifier.Verify(&reader, &session2));
  EXPECT_EQ(sink.starts, std::vector<uint32_t>{1});
  ASSERT_FALSE(sink.statuses.empty());
  for (const auto& s : sink.statuses) EXPECT_EQ(s.dest, "\\Docs\\new.txt");
  EXPECT_EQ(sink.statuses.back().status, fvsMatched);
  EXPECT_EQ(sink.completes, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}}));
}

// A path table longer than one block: records continue in the next block.
TEST(ImportLargeTree, PathTableRecordsAcrossBlocks) {
  CTempDir scratch;
  CISOImage original;
  original.SetJoliet(TRUE);
  const std::string file = scratch.Make("f.txt", "x");
  for (int i = 0; i < 120; ++i) {
    const std::string dir = "\\Directory with a rather long name number " + std::to_string(i);
    ASSERT_TRUE(original.InsertItem("", dir));
    ASSERT_TRUE(original.InsertItem(file, dir + "\\f" + std::to_string(i) + ".txt"));
  }
  const std::vector<uint8_t> disc = BuildIso(original, scratch);
  ASSERT_GT(original.PathTableSizeBytes(eHierarchy::kJoliet), 2048u);
  CMemoryBlockReader reader(disc);
  CISOImage image;
  CImportISOTrack importer;
  ASSERT_TRUE(importer.Import(&reader, 0, &image, TRUE, 255));
  EXPECT_EQ(image.DirCount(), 120u);
  EXPECT_EQ(image.FileCount(), 120u);
  EXPECT_EQ(importer.Directories().size(), 121u);
  for (int i = 0; i < 120; i += 17) {
    const std::string dir = "\\Directory with a rather long name number " + std::to_string(i);
    EXPECT_NE(image.FindItem(dir + "\\f" + std::to_string(i) + ".txt"), nullptr) << dir;
  }
}

}  // namespace
