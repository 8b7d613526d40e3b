/*
 * Tests the block layout that CISOImage computes: where file data, directory extents and both path
 * tables land, and which volume sizes follow. Items go into the fixture's image, a call such as
 * Open, VolumeSizeBlocks, Layout or Stream has the layout worked out, and the getters are compared
 * with numbers derived by hand. Blocks are 2048 bytes and data starts 32 blocks into the session,
 * followed by the primary structure and then, if enabled, the Joliet one. Some tests also read the
 * streamed bytes back, so that the getters and the written structures must agree.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "iso_test_util.h"
#include "platform/endian.h"

namespace {

using H = eHierarchy;

// GoogleTest builds a new fixture object for each test, so options and items set on the image in
// one test do not reach the next.
class IsoLayout : public ::testing::Test, public CImageFixture {};

// 3000 bytes take 2 blocks, 32 and 33, so the root directory is at 34, the path tables at 35 and
// 36, and the structure ends before 37. Adding 160 blocks gives 197, rounding up to a multiple of
// 32 gives 224, and another 160 give the full length of 384. Padding is what follows the
// structure: 384 - 37 = 347.
TEST_F(IsoLayout, OneFileOfThreeThousandBytes) {
  ASSERT_EQ(image.InsertItem(MakeFile("f.bin", 3000), "\\f.bin"), TRUE);
  ASSERT_TRUE(image.Open(""));
  image.Close();
  EXPECT_EQ(image.FindItem("\\f.bin")->ExtentLBA(), 32u);
  EXPECT_EQ(image.Root().DirExtentLBA(H::kPrimary), 34u);
  EXPECT_EQ(image.LPathTableLBA(H::kPrimary), 35u);
  EXPECT_EQ(image.MPathTableLBA(H::kPrimary), 36u);
  EXPECT_EQ(image.NextLBA(), 197u);
  EXPECT_EQ(image.PVVolumeSpaceSize(), 224u);
  EXPECT_EQ(image.SVVolumeSpaceSize(), 223u);
  EXPECT_EQ(image.PaddingBlocks(), 347u);
  EXPECT_EQ(image.LengthBlocks(), 384u);
  EXPECT_EQ(image.PathTableSizeBytes(H::kPrimary), 10u);
  EXPECT_EQ(image.VolumeSizeBlocks(), 384u);
}

// Sizes up to the last byte below 4 GiB round up to whole blocks (the last 2047 of them once
// wrapped to a few blocks, so the next file's data was placed inside this one's); 4 GiB itself
// is refused. Sparse files: no data is written.
TEST_F(IsoLayout, FilesJustBelowFourGiBTakeTheirWholeBlocks) {
  struct CCase {
    uint64_t size;
    uint32_t blocks;
  };
  // 4294965248 is 2097151 * 2048 exactly, so one byte more needs another block, and the largest
  // 32-bit size still fits in that same block.
  const CCase cases[] = {
      {4294965248ull, 2097151}, {4294965249ull, 2097152}, {4294967295ull, 2097152}};
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.size);
    image.Clear();
    const std::string big = dir.File("big.bin");
    // The file is stretched before it is inserted, because the item keeps the size found at
    // insertion.
    ASSERT_EQ(0, ::truncate(MakeFile("big.bin", 0).c_str(), static_cast<off_t>(c.size)));
    ASSERT_EQ(image.InsertItem(big, "\\a.bin"), TRUE);
    ASSERT_EQ(image.InsertItem(MakeFile("z.bin", 10), "\\z.bin"), TRUE);
    const auto* f = image.FindItem("\\a.bin")->AsFile();
    EXPECT_EQ(f->SizeBlocks(), c.blocks);
    // The extra block belongs to z.bin, whose 10 bytes still occupy a whole one.
    EXPECT_EQ(image.TotalFileSizeBlocks(), c.blocks + 1);
    image.Layout(true);
    EXPECT_EQ(f->ExtentLBA(), 32u);
    EXPECT_EQ(image.FindItem("\\z.bin")->ExtentLBA(), 32u + c.blocks);
    EXPECT_GT(image.VolumeSizeBlocks(), c.blocks + 32);
  }
  image.Clear();
  ASSERT_EQ(0, ::truncate(MakeFile("huge.bin", 0).c_str(), 4294967296ll));
  EXPECT_EQ(image.InsertItem(dir.File("huge.bin"), "\\huge.bin"), FALSE);
  // Past what block addresses can reach, a file is refused; the sum never wraps.
  int inserted = 0;
  // big.bin still has the size of the last case, so each insertion adds 2097152 blocks. The cap of
  // 2000 only ends the loop if no insertion is ever refused.
  while (inserted < 2000 && image.InsertItem(dir.File("big.bin"), "\\" + std::to_string(inserted)))
    ++inserted;
  EXPECT_LT(inserted, 2000);
  // With fewer than 2000 files the product is at most 1999 * 2097152 = 4192206848, which fits in
  // 32 bits, so the expected value cannot wrap either.
  EXPECT_GE(image.TotalFileSizeBlocks(), 2097152u * static_cast<uint32_t>(inserted));
  EXPECT_LE(image.TotalFileSizeBlocks(), CISOImage::kMaxDataBlocks);
}

// The 1474560-byte boot image fills 720 blocks from 32 on, ahead of the file at 752. Four
// descriptors at 16 to 19 push the catalogue to 20. The two structures take 753 to 758, so 759 +
// 160 = 919, which rounds up to 928, and 928 + 160 = 1088.
TEST_F(IsoLayout, BootImageAndJoliet) {
  image.SetJoliet(TRUE);
  ASSERT_EQ(image.InsertItem(MakeFile("f", 100), "\\f"), TRUE);
  ASSERT_EQ(image.SetBootImage(TRUE, MakeFile("floppy.img", 1474560)), TRUE);
  ASSERT_TRUE(image.Open(""));
  image.Close();
  EXPECT_EQ(image.BootCatalogLBA(), 20u);
  EXPECT_EQ(image.BootItem().ExtentLBA(), 32u);
  EXPECT_EQ(image.FindItem("\\f")->ExtentLBA(), 752u);
  EXPECT_EQ(image.Root().DirExtentLBA(H::kPrimary), 753u);
  EXPECT_EQ(image.LPathTableLBA(H::kPrimary), 754u);
  EXPECT_EQ(image.MPathTableLBA(H::kPrimary), 755u);
  EXPECT_EQ(image.Root().DirExtentLBA(H::kJoliet), 756u);
  EXPECT_EQ(image.LPathTableLBA(H::kJoliet), 757u);
  EXPECT_EQ(image.MPathTableLBA(H::kJoliet), 758u);
  EXPECT_EQ(image.NextLBA(), 919u);
  EXPECT_EQ(image.PVVolumeSpaceSize(), 928u);
  EXPECT_EQ(image.SVVolumeSpaceSize(), 927u);
  EXPECT_EQ(image.PaddingBlocks(), 329u);
  EXPECT_EQ(image.LengthBlocks(), 1088u);
}

TEST_F(IsoLayout, StartBlockAndDvdMinimum) {
  ASSERT_EQ(image.InsertItem(MakeFile("f", 3000), "\\f"), TRUE);
  image.SetInitialLBA(1000);
  EXPECT_EQ(image.VolumeSizeBlocks(), 384u);
  // Only two descriptors, at 1016 and 1017, come before this block; the getter answers even though
  // no boot image is set.
  EXPECT_EQ(image.BootCatalogLBA(), 1018u);
  EXPECT_EQ(image.Root().DirExtentLBA(H::kPrimary), 1034u);
  // The session's 224 blocks, and the 1000 before it: extents are absolute.
  EXPECT_EQ(image.PVVolumeSpaceSize(), 1224u);
  EXPECT_EQ(image.SVVolumeSpaceSize(), 1223u);
  image.SetInitialLBA(0);
  image.SetDVDMinimumSize(TRUE);
  // The minimum is 524288 blocks, or 1 GiB, and the same 160 blocks as in the small image come on
  // top.
  EXPECT_EQ(image.VolumeSizeBlocks(), 524448u);
  EXPECT_EQ(image.PVVolumeSpaceSize(), 524288u);
  // Appending after an imported volume on rewritable DVD media counts from block 0.
  image.SetDVDMinimumSize(FALSE);
  image.SetImportedVolume(TRUE);
  image.SetImportedVolEndLBA(5001);
  image.SetInitialLBA(5001);
  const uint32_t length = image.VolumeSizeBlocks();
  EXPECT_EQ(image.Root().DirExtentLBA(H::kPrimary), 5001u + 32 + 2);
  // The rounding to 32 now applies to the absolute end of the volume. With the start at 1000 above
  // it applied to the session alone: 1224 is not a multiple of 32.
  EXPECT_EQ(image.PVVolumeSpaceSize() % 32, 0u);
  // The length covers only the new session, so the 5001 blocks before it are taken off the
  // absolute size.
  EXPECT_EQ(length, image.PVVolumeSpaceSize() - 5001 + 160);
}

// Records of a directory fill a block exactly, then by two bytes more (records are even).
TEST_F(IsoLayout, DirectoryExtentNeverSplitsARecord) {
  image.SetUseVersionDelimiters(FALSE);
  // 30 names of 28 characters (records of 62 bytes) and 2 of 27 (60): 68 + 1860 + 120 = 2048.
  for (int i = 0; i < 32; ++i) {
    char name[40];
    std::snprintf(name, sizeof name, "D%02d%s", i,
                  i < 30 ? "aaaaaaaaaaaaaaaaaaaaaaaaa" : "aaaaaaaaaaaaaaaaaaaaaaaa");
    ASSERT_EQ(image.InsertItem("", std::string("\\") + name), TRUE);
  }
  image.VolumeSizeBlocks();
  EXPECT_EQ(image.Root().ExtentBlocks(H::kPrimary), 1u);
  // One more character makes the last record 62 bytes where only 60 are left in the block, so the
  // whole record moves to a second block.
  image.RenameDirectory("\\D31aaaaaaaaaaaaaaaaaaaaaaaa", "D31aaaaaaaaaaaaaaaaaaaaaaaaa");
  EXPECT_EQ(image.Root().ExtentBlocks(H::kPrimary), 2u);
  // The written extent agrees: the last record starts the second block.
  const std::vector<uint8_t> bytes = Stream();
  const uint32_t lba = image.Root().DirExtentLBA(H::kPrimary);
  ASSERT_GE(bytes.size(), (lba + 2) * 2048u);
  const uint8_t* second = bytes.data() + (lba + 1) * 2048;
  // The first byte of a record is its length, and the name starts at byte 33.
  EXPECT_EQ(second[0], 62);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(second + 33), 28),
            "D31AAAAAAAAAAAAAAAAAAAAAAAAA");
  // The first record is the directory's own entry; the size at byte 10 counts whole blocks,
  // including the unused tail of the first.
  EXPECT_EQ(LoadLE32(bytes.data() + lba * 2048 + 10), 2u * 2048);
}

// Primary names are upper-cased, so A sorts before B. Joliet keeps the case, and 'B' (0x42) sorts
// before 'a' (0x61), which swaps numbers 2 and 3. A parent number is therefore only valid within
// its own hierarchy.
TEST_F(IsoLayout, PathTablesNumberEachHierarchyByItsOwnNames) {
  image.SetJoliet(TRUE);
  ASSERT_EQ(image.InsertItem("", "\\B"), TRUE);
  ASSERT_EQ(image.InsertItem("", "\\a"), TRUE);
  ASSERT_EQ(image.InsertItem("", "\\a\\z"), TRUE);
  const std::vector<uint8_t> bytes = Stream();
  ASSERT_FALSE(bytes.empty());
  const auto numbers = [&](H h) {
    std::vector<std::pair<std::string, uint32_t>> v;
    for (const char* p : {"\\a", "\\B", "\\a\\z"})
      v.push_back({p, image.FindDirectory(p)->PathTableNumber(h)});
    return v;
  };
  using V = std::vector<std::pair<std::string, uint32_t>>;
  EXPECT_EQ(numbers(H::kPrimary), (V{{"\\a", 2}, {"\\B", 3}, {"\\a\\z", 4}}));
  EXPECT_EQ(numbers(H::kJoliet), (V{{"\\a", 3}, {"\\B", 2}, {"\\a\\z", 4}}));
  // The written Joliet M table: root, B, a, then z whose parent is number 3.
  const uint8_t* m = bytes.data() + image.MPathTableLBA(H::kJoliet) * 2048;
  // Every record here is 10 bytes: 8 fixed bytes plus a one-byte name and its pad, or one two-byte
  // Joliet character. That is why records start at 0, 10, 20 and 30. Byte 0 is the name length,
  // the extent is at 2 and the parent number at 6.
  EXPECT_EQ(m[0], 1);
  EXPECT_EQ(m[10], 2);
  EXPECT_EQ(m[10 + 9], 'B');
  EXPECT_EQ(m[20 + 9], 'a');
  EXPECT_EQ(LoadBE16(m + 30 + 6), 3);
  EXPECT_EQ(LoadBE32(m + 30 + 2), image.FindDirectory("\\a\\z")->DirExtentLBA(H::kJoliet));
  const uint8_t* l = bytes.data() + image.LPathTableLBA(H::kPrimary) * 2048;
  EXPECT_EQ(l[10 + 8], 'A');
  EXPECT_EQ(LoadLE16(l + 30 + 6), 2);  // Z under A, number 2 in the primary table
  EXPECT_EQ(image.PathTableSizeBytes(H::kPrimary), 10u + 10 + 10 + 10);
  EXPECT_EQ(image.PathTableSizeBytes(H::kJoliet), 10u + 10 + 10 + 10);
}

TEST_F(IsoLayout, RecordLengthsFollowTheVersionSetting) {
  image.SetJoliet(TRUE);
  ASSERT_EQ(image.InsertItem(MakeFile("r", 5), "\\report.txt"), TRUE);
  CISOItem* item = image.FindItem("\\report.txt");
  // A pad byte follows a name of even length to keep the record even: 33 + 12 + 1 = 46.
  EXPECT_EQ(item->RecordLength(H::kPrimary), 33u + 12 + 1);  // REPORT.TXT;1
  EXPECT_EQ(item->RecordLength(H::kJoliet), 34u + 2 * 12);
  const auto rec = image.DirectoryRecord(*item, H::kJoliet, CISOImage::eRecordKind::kNormal);
  EXPECT_EQ(rec.size(), 58u);
  EXPECT_EQ(rec[32], 24);
  // Joliet characters are two bytes, high byte first, so character 10 has its low byte at 33 + 2 *
  // 10 + 1.
  EXPECT_EQ(rec[33 + 21], ';');
  EXPECT_EQ(rec[33 + 23], '1');
  image.SetUseVersionDelimiters(FALSE);
  // Asking for the size has the image laid out again under the new setting before the lengths are
  // read.
  image.VolumeSizeBlocks();
  EXPECT_EQ(item->RecordLength(H::kPrimary), 33u + 10 + 1);
  EXPECT_EQ(image.DirectoryRecord(*item, H::kPrimary, CISOImage::eRecordKind::kNormal).size(),
            item->RecordLength(H::kPrimary));
}

}  // namespace
