/*
 * Tests the bytes that CISOImage produces, both read in pieces through the stream and written by
 * CreateImageFile. Each test fills the fixture's image, streams it into memory and checks
 * descriptors, catalogue, file data and zero padding at their block offsets. Track-file
 * notifications are collected in a log, which has to be attached before the image is opened. Other
 * tests change or delete source files after insertion, or make writes fail, to fix what the image
 * does then: extents stay as laid out, and a failed build leaves no output behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "iso_test_util.h"
#include "platform/endian.h"

namespace {

using H = eHierarchy;

// The range is half open and an empty one counts as zero. There is no bounds check, so callers
// must make sure that the end lies within the vector.
bool AllZero(const std::vector<uint8_t>& v, size_t from, size_t to) {
  return std::all_of(v.begin() + from, v.begin() + to, [](uint8_t b) { return b == 0; });
}

// Each test gets its own image and scratch folder from CImageFixture, so sources that one test
// deletes or rewrites do not affect another.
class IsoStream : public ::testing::Test, public CImageFixture {};

// The 3000-byte file gives 384 blocks, and 384 * 2048 = 786432 bytes. Data starts at block 32
// (byte 65536), is padded up to block 34 (byte 69632), and three structure blocks follow before
// the zeros.
TEST_F(IsoStream, ThreeThousandByteFileStreamsTheWholeTrack) {
  ASSERT_EQ(image.InsertItem(MakeFile("f.bin", 3000, 9), "\\f.bin"), TRUE);
  CTrackFileLog log;
  image.SetNotifySink(&log);
  ASSERT_TRUE(image.Open(""));
  std::vector<uint32_t> counts;
  // The buffer holds four blocks, and counts receives the number of bytes each call returned, so
  // the borders between parts of the stream can be checked as well as the content.
  const std::vector<uint8_t> s = ReadAll(image, 8192, &counts);
  image.Close();
  ASSERT_EQ(s.size(), 786432u);
  // 65536 header bytes, 3000 data, 1096 zeros, 6144 structure, 710656 zeros.
  EXPECT_EQ(std::vector<uint8_t>(s.begin() + 65536, s.begin() + 68536), Pattern(3000, 9));
  EXPECT_TRUE(AllZero(s, 68536, 69632));
  EXPECT_EQ(s[34 * 2048], 34);  // the root's "." record
  EXPECT_EQ(s[35 * 2048], 1);   // the root's L path-table record
  EXPECT_TRUE(AllZero(s, 37 * 2048, s.size()));
  // Header bytes come in their own calls, never mixed with data.
  ASSERT_GE(counts.size(), 9u);
  // 65536 header bytes divided by 8192 make exactly eight full calls.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(counts[i], 8192u);
  // The file's bytes and the 1096 zeros that fill its second block come from separate calls,
  // although both would fit in one buffer.
  EXPECT_EQ(counts[8], 3000u);
  EXPECT_EQ(counts[9], 1096u);
  // Starting, the file, then complete; nothing for the structure file.
  ASSERT_EQ(log.records.size(), 3u);
  EXPECT_EQ(log.records[0].code, kTrackFileStarting);
  EXPECT_EQ(log.records[1].code, kTrackFileOpened);
  EXPECT_EQ(log.records[1].record.fileIndex, 1u);
  EXPECT_EQ(log.records[1].record.fileCount, 1u);
  EXPECT_EQ(log.records[1].record.fileName, dir.File("f.bin"));
  EXPECT_EQ(log.records[2].code, kTrackFileComplete);
  // The structure file is gone after close.
  struct stat st {};
  EXPECT_NE(::stat(image.StructureFilePath().c_str(), &st), 0);
}

// The boot record goes between the primary and the Joliet descriptor, and the terminator (255)
// comes last. The catalogue takes the block right after it, so its position depends on both
// options: 16 + 3 = 19 without Joliet and 16 + 4 = 20 with it.
TEST_F(IsoStream, DescriptorsAtTheirBlocks) {
  const struct {
    bool joliet, boot;
    std::vector<int> types;  // descriptor type at blocks 16, 17, ...
    int catalog;             // block of the catalogue, -1 without
  } cases[] = {
      {false, false, {1, 255}, -1},
      {true, false, {1, 2, 255}, -1},
      {false, true, {1, 0, 255}, 19},
      {true, true, {1, 0, 2, 255}, 20},
  };
  const std::string boot = MakeFile("boot.img", 4096);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.joliet) + std::to_string(c.boot));
    image.Clear();
    image.SetJoliet(c.joliet ? TRUE : FALSE);
    ASSERT_EQ(image.InsertItem(MakeFile("f", 10), "\\f"), TRUE);
    if (c.boot) {
      ASSERT_EQ(image.SetBootImage(TRUE, boot), TRUE);
    }
    image.SetInitialLBA(0);
    const std::vector<uint8_t> s = Stream();
    ASSERT_FALSE(s.empty());
    for (size_t i = 0; i < c.types.size(); ++i) {
      const uint8_t* d = s.data() + (16 + i) * 2048;
      EXPECT_EQ(d[0], c.types[i]) << i;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(d + 1), 5), "CD001");
    }
    // With a boot image the catalogue follows the terminator directly and this range is empty.
    // Without one it runs up to the first data block, 32.
    EXPECT_TRUE(
        AllZero(s, (16 + c.types.size()) * 2048, c.catalog > 0 ? c.catalog * 2048 : 32 * 2048));
    if (c.boot) {
      // The boot record points to the catalogue at byte 71; the catalogue's second entry, at byte
      // 32, holds the boot image's block 8 bytes in, hence 40.
      EXPECT_EQ(LoadLE32(s.data() + 17 * 2048 + 71), static_cast<uint32_t>(c.catalog));
      EXPECT_EQ(s[c.catalog * 2048], 1);
      EXPECT_EQ(LoadLE32(s.data() + c.catalog * 2048 + 40), 32u);
    }
  }
}

TEST_F(IsoStream, DescriptorFields) {
  image.SetJoliet(TRUE);
  image.SetXA(TRUE);
  image.SetIdentifier(eVolumeIdentifier::kVolume, "my disc");
  ASSERT_EQ(image.InsertItem(MakeFile("f", 10), "\\f"), TRUE);
  const std::vector<uint8_t> s = Stream();
  ASSERT_FALSE(s.empty());
  // Without a boot image the primary descriptor is at block 16 and the Joliet one at 17.
  const uint8_t* p = s.data() + 16 * 2048;
  const uint8_t* j = s.data() + 17 * 2048;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 40), 32),
            "MY DISC" + std::string(25, ' '));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 318), 128), std::string(128, ' '));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 574), 8), "VARNHOLT");
  std::vector<uint8_t> jv(j + 40, j + 72), want;
  // The Joliet field is also 32 bytes but holds 16 two-byte characters, so 7 letters are followed
  // by 9 spaces. The case is kept here, while the primary name is upper-cased.
  for (char ch : std::string("my disc") + std::string(9, ' ')) {
    want.push_back(0);
    want.push_back(static_cast<uint8_t>(ch));
  }
  EXPECT_EQ(jv, want);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(LoadBE16(j + 318 + 2 * i), ' ') << i;
  // 37 bytes hold 18 two-byte characters with one byte left over; the last character starts at
  // byte 34.
  EXPECT_EQ(j[702 + 36], 0);  // a 37-byte field keeps its last byte zero
  EXPECT_EQ(LoadBE16(j + 702 + 34), ' ');
  // These three bytes are the escape sequence by which readers recognise a Joliet descriptor.
  EXPECT_EQ(j[88], 0x25);
  EXPECT_EQ(j[89], 0x2F);
  EXPECT_EQ(j[90], 0x45);
  // Numbers in the descriptor are stored in both byte orders, little-endian first, and the two
  // copies must agree.
  EXPECT_EQ(LoadLE32(p + 80), image.PVVolumeSpaceSize());
  EXPECT_EQ(LoadBE32(p + 84), image.PVVolumeSpaceSize());
  // The Joliet volume is one block smaller, the same difference the layout getters report.
  EXPECT_EQ(LoadLE32(j + 80), image.PVVolumeSpaceSize() - 1);
  // The L table's block is stored little-endian and the M table's big-endian, each in the byte
  // order of the table it points to.
  EXPECT_EQ(LoadLE32(p + 140), image.LPathTableLBA(H::kPrimary));
  EXPECT_EQ(LoadBE32(p + 148), image.MPathTableLBA(H::kPrimary));
  EXPECT_EQ(LoadLE32(j + 140), image.LPathTableLBA(H::kJoliet));
  // The root's directory record is embedded at byte 156, and the extent sits 2 bytes into it.
  EXPECT_EQ(LoadLE32(p + 156 + 2), image.Root().DirExtentLBA(H::kPrimary));
  EXPECT_EQ(LoadLE32(j + 156 + 2), image.Root().DirExtentLBA(H::kJoliet));
  // Creation, modification and effective dates are 16 digits each. They must not be all zeros,
  // since that would mean "not specified".
  for (size_t off : {813u, 830u, 864u}) {
    EXPECT_TRUE(std::all_of(p + off, p + off + 16, [](uint8_t b) { return b >= '0' && b <= '9'; }));
    EXPECT_NE(std::string(reinterpret_cast<const char*>(p + off), 16), std::string(16, '0')) << off;
  }
  // The expiration date is "not specified": sixteen ASCII zeros and offset 0.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 847), 16), std::string(16, '0'));
  EXPECT_EQ(p[847 + 16], 0);
  EXPECT_EQ(p[881], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 1024), 8), "CD-XA001");
  // Turning XA on also changes the track's mode and sector type, which have to match the signature
  // in the descriptor.
  EXPECT_EQ(image.DataMode(), 2u);
  EXPECT_EQ(image.SectorType(), 4u);
}

// The first 32 bytes of the catalogue, read as 16-bit words, must add up to 0 modulo 65536. The
// platform byte is part of that sum, so the checksum has to be worked out again for each value.
TEST_F(IsoStream, CatalogueChecksumForEveryPlatform) {
  const std::string boot = MakeFile("boot.img", 512);
  for (uint32_t platform : {0u, 1u, 2u, 0xEFu}) {
    image.Clear();
    ASSERT_EQ(image.SetBootImage(TRUE, boot), TRUE);
    image.BootOptions().platform = platform;
    image.BootOptions().emulation = 0;
    const std::vector<uint8_t> s = Stream();
    ASSERT_FALSE(s.empty());
    const uint8_t* c = s.data() + image.BootCatalogLBA() * 2048;
    // Sixteen words of at most 65535 cannot overflow 32 bits, so reducing the sum once at the end
    // is enough.
    uint32_t sum = 0;
    for (int i = 0; i < 32; i += 2) sum += LoadLE16(c + i);
    EXPECT_EQ(sum % 65536, 0u) << platform;
    EXPECT_EQ(c[1], platform);
    EXPECT_EQ(c[30], 0x55);
    EXPECT_EQ(c[31], 0xAA);
    // The second entry starts here: 0x88 marks it bootable, and the next byte is the emulation
    // type set above.
    EXPECT_EQ(c[32], 0x88);
    EXPECT_EQ(c[33], 0);
    EXPECT_EQ(LoadLE16(c + 34), 0x07C0);
    EXPECT_EQ(c[36], 6);
    EXPECT_EQ(LoadLE16(c + 38), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c + 4), 10), "BOOTABLECD");
  }
}

// Extents are laid out from the sizes at insertion: 3 blocks for a from 32, 2 for b from 35, then
// one each for c at 37, d at 38 and e at 39. Sources that vanish, grow or shrink afterwards must
// not move any of them, or the directory records would point at the wrong data.
TEST_F(IsoStream, MissingAndChangedSourcesKeepTheirBlocks) {
  ASSERT_EQ(image.InsertItem(MakeFile("a", 5000, 1), "\\a"), TRUE);
  ASSERT_EQ(image.InsertItem(MakeFile("b", 3000, 2), "\\b"), TRUE);
  ASSERT_EQ(image.InsertItem(MakeFile("c", 2048, 3), "\\c"), TRUE);
  ASSERT_EQ(image.InsertItem(MakeFile("d", 0), "\\d"), TRUE);
  ASSERT_EQ(image.InsertItem(MakeFile("e", 100, 5), "\\e"), TRUE);
  ::unlink(dir.File("a").c_str());
  WriteFile(dir.File("b"), Pattern(9000, 2));  // grew
  WriteFile(dir.File("c"), Pattern(100, 3));   // shrank
  CTrackFileLog log;
  image.SetNotifySink(&log);
  const std::vector<uint8_t> s = Stream(1000);  // pieces smaller than a block
  ASSERT_EQ(s.size(), image.LengthBlocks() * 2048u);
  // Gives the byte offset of an item's data. It is only meaningful after the stream has been read,
  // when the extents are set; 32 bits are enough for an image this small.
  const auto at = [&](const char* p) { return image.FindItem(p)->ExtentLBA() * 2048u; };
  EXPECT_EQ(at("\\a"), 32u * 2048);
  // The missing file still fills its three blocks, with zeros.
  EXPECT_TRUE(AllZero(s, at("\\a"), at("\\a") + 3 * 2048));
  // Only the first 3000 of the 9000 bytes are used. Comparing them with a shorter pattern relies
  // on Pattern giving the same leading bytes for the same seed whatever the size.
  EXPECT_EQ(std::vector<uint8_t>(s.begin() + at("\\b"), s.begin() + at("\\b") + 3000),
            Pattern(3000, 2));
  EXPECT_TRUE(AllZero(s, at("\\b") + 3000, at("\\c")));
  EXPECT_EQ(std::vector<uint8_t>(s.begin() + at("\\c"), s.begin() + at("\\c") + 100),
            Pattern(100, 3));
  EXPECT_TRUE(AllZero(s, at("\\c") + 100, at("\\d")));
  EXPECT_EQ(at("\\e") - at("\\d"), 2048u);  // a 0-byte file takes one block
  EXPECT_EQ(std::vector<uint8_t>(s.begin() + at("\\e"), s.begin() + at("\\e") + 100),
            Pattern(100, 5));
  ASSERT_GE(log.records.size(), 3u);
  // Record 0 is the start notice, so file records begin at 1.
  EXPECT_EQ(log.records[1].code, kTrackFileOpenFailed);
  EXPECT_EQ(log.records[1].record.error, tfeFileOpenError);
  EXPECT_EQ(log.records[1].record.fileName, dir.File("a"));
  EXPECT_EQ(log.records[2].code, kTrackFileOpened);
  // The file that could not be opened still used up index 1, so b is number 2.
  EXPECT_EQ(log.records[2].record.fileIndex, 2u);
  // The file that shrank is reported once, after its zeros; the one that grew is not.
  std::vector<std::string> readFailures;
  for (const auto& e : log.records)
    if (e.code == kTrackFileReadFailed && e.record.error == tfeFileReadError)
      readFailures.push_back(e.record.fileName);
  EXPECT_EQ(readFailures, std::vector<std::string>{dir.File("c")});
}

// The boot image is added after the file but comes first on the disc, at block 32, and the reports
// follow disc order. It is counted as a file too: the four records are the start, two files and
// the end.
TEST_F(IsoStream, BootImageIsTheFirstEntryReported) {
  ASSERT_EQ(image.InsertItem(MakeFile("f", 10), "\\f"), TRUE);
  ASSERT_EQ(image.SetBootImage(TRUE, MakeFile("boot.img", 2048, 4)), TRUE);
  CTrackFileLog log;
  image.SetNotifySink(&log);
  const std::vector<uint8_t> s = Stream();
  ASSERT_EQ(log.records.size(), 4u);
  EXPECT_EQ(log.records[1].record.fileName, dir.File("boot.img"));
  EXPECT_EQ(log.records[1].record.fileIndex, 1u);
  EXPECT_EQ(log.records[1].record.fileCount, 2u);
  EXPECT_EQ(log.records[2].record.fileName, dir.File("f"));
  EXPECT_EQ(log.records[2].record.fileIndex, 2u);
  EXPECT_EQ(std::vector<uint8_t>(s.begin() + 32 * 2048, s.begin() + 33 * 2048), Pattern(2048, 4));
}

// Open and CreateImageFile both need the structure file, so a path in a folder that does not exist
// must fail either one.
TEST_F(IsoStream, UnwritableStructureFileFailsTheBuild) {
  ASSERT_EQ(image.InsertItem(MakeFile("f", 10), "\\f"), TRUE);
  image.SetStructureFilePath(dir.File("no/such/dir/s.tmp"));
  EXPECT_EQ(image.Open(""), FALSE);
  EXPECT_EQ(image.CreateImageFile(dir.File("out.iso")), FALSE);
  struct stat st {};
  EXPECT_NE(::stat(dir.File("out.iso").c_str(), &st), 0) << "no partial image is left";
}

// Each directory needs at least one block, and 400 * 2048 = 819200 bytes is well over the 65536
// allowed, so the failure comes while the structure is being written rather than when its file is
// created.
TEST_F(IsoStream, FailedStructureWriteFailsTheBuildAndLeavesNoImage) {
  // 400 directories: the primary structure needs 400 blocks, far past the limit below.
  for (int i = 0; i < 400; ++i) ASSERT_EQ(image.InsertItem("", "\\d" + std::to_string(i)), TRUE);
  CFileSizeLimit limit(64 * 1024);
  ASSERT_TRUE(limit.ok());
  EXPECT_EQ(image.Open(""), FALSE);
  struct stat st {};
  // The half-written structure file must be removed even though Open failed.
  EXPECT_NE(::stat(image.StructureFilePath().c_str(), &st), 0);
  EXPECT_EQ(image.CreateImageFile(dir.File("out.iso")), FALSE);
  EXPECT_NE(::stat(dir.File("out.iso").c_str(), &st), 0);
}

TEST_F(IsoStream, FailedImageWriteLeavesNoImage) {
  // The source is created before the limit is set, since at 2 MiB it is itself larger than the 1
  // MiB allowed.
  ASSERT_EQ(image.InsertItem(MakeFile("f", 2u << 20), "\\f"), TRUE);
  CFileSizeLimit limit(1u << 20);  // the structure fits, the image does not
  ASSERT_TRUE(limit.ok());
  EXPECT_EQ(image.CreateImageFile(dir.File("out.iso")), FALSE);
  struct stat st {};
  EXPECT_NE(::stat(dir.File("out.iso").c_str(), &st), 0);
}

TEST_F(IsoStream, ImageFileIsTheStream) {
  image.SetJoliet(TRUE);
  ASSERT_EQ(image.InsertItem(MakeFile("f", 70000, 8), "\\d\\f"), TRUE);
  const std::vector<uint8_t> s = Stream();
  ASSERT_EQ(image.CreateImageFile(dir.File("out.iso")), TRUE);
  std::vector<uint8_t> file = ReadFile(dir.File("out.iso"));
  ASSERT_EQ(file.size(), s.size());
  // Only the volume dates may differ between two builds of the same tree: none here.
  EXPECT_TRUE(file == s);
  // A missing folder and a path that is itself a folder both have to be reported as failure.
  EXPECT_EQ(image.CreateImageFile(dir.File("missing/out.iso")), FALSE);
  EXPECT_EQ(image.CreateImageFile(dir.path()), FALSE);
}

// The sizes cover different endings: big stops 123 bytes into its last block, exact fills its
// blocks completely, and small is far below one block. Big takes 1537 blocks from 32, so shrinks
// starts at 1569.
TEST_F(IsoStream, ImageFileOfLargeAndChangedFilesIsTheStream) {
  // Large files reach the image file through the kernel's copy; what a source no longer holds
  // must still be zeros, and what it gained must not appear.
  const uint32_t mib = 1u << 20;
  ASSERT_EQ(image.InsertItem(MakeFile("big", 3 * mib + 123, 1), "\\big"), TRUE);
  ASSERT_EQ(image.InsertItem(MakeFile("shrinks", 3 * mib, 2), "\\shrinks"), TRUE);
  ASSERT_EQ(image.InsertItem(MakeFile("grows", 2 * mib, 3), "\\grows"), TRUE);
  ASSERT_EQ(image.InsertItem(MakeFile("exact", 2 * mib, 4), "\\exact"), TRUE);
  ASSERT_EQ(image.InsertItem(MakeFile("small", 100, 5), "\\small"), TRUE);
  WriteFile(dir.File("shrinks"), Pattern(mib + 100, 2));
  WriteFile(dir.File("grows"), Pattern(5 * mib, 3));
  // The stream serves as the reference: its handling of the shortened file is checked first, and
  // only then is the image file compared with it.
  const std::vector<uint8_t> s = Stream(65536);
  ASSERT_EQ(s.size(), image.LengthBlocks() * 2048u);
  const auto at = [&](const char* p) { return image.FindItem(p)->ExtentLBA() * 2048u; };
  EXPECT_EQ(
      std::vector<uint8_t>(s.begin() + at("\\shrinks"), s.begin() + at("\\shrinks") + mib + 100),
      Pattern(mib + 100, 2));
  // The space from the new end to the size at insertion, almost 2 MiB, must be zeros, not
  // leftovers from a buffer or from the next file.
  EXPECT_TRUE(AllZero(s, at("\\shrinks") + mib + 100, at("\\shrinks") + 3 * mib));
  ASSERT_EQ(image.CreateImageFile(dir.File("out.iso")), TRUE);
  const std::vector<uint8_t> file = ReadFile(dir.File("out.iso"));
  ASSERT_EQ(file.size(), s.size());
  EXPECT_TRUE(file == s);
}

}  // namespace
