// The importer over damaged and hostile discs: each fault ends the import with its code, never
// a crash or a wrong tree. The base disc is made by the isofs library; the cases patch its
// descriptor, its M path table or replace its root directory block with records built here.

#include <gtest/gtest.h>

#include <ctime>
#include <functional>

#include "import_test_util.h"
#include "isofs/import_iso_track.h"
#include "platform/endian.h"

using namespace import_test;

namespace {

// Builds one small intact volume with a file in the root and one in a subdirectory, then imports
// damaged copies of it through an in-memory reader. SetUp notes where the directories, the path
// table and a file's data lie, and the patches use these positions to hit one field at a time.
// Record and SetRoot supply hand-made directory records where a changed field is not enough. The
// remaining tests look at dates and flags, at what a failed import leaves in the image, and at bad
// arguments.
constexpr size_t kBlock = 2048;
constexpr size_t kPvd = 16 * kBlock;

// One directory record: length byte, extent and size in both orders, date, flags, identifier.
std::vector<uint8_t> Record(const std::string& id, uint32_t extent, uint32_t size, uint8_t flags,
                            uint8_t month = 11, int length = 0) {
  // The fixed part is 33 bytes and the total is padded to an even length: "F.TXT;1" gives 33 + 7 =
  // 40, "LONGNAME.TXT" gives 45 and so 46.
  size_t n = 33 + id.size();
  n += n % 2;
  // A forced length replaces the computed one even when the identifier does not fit, which is how
  // the broken records are made.
  if (length) n = static_cast<size_t>(length);
  // The buffer has room for the whole identifier even if the forced length is smaller, so the
  // writes below stay inside it. With length 20 and "F" it is 35 bytes until the resize at the end
  // cuts it to 20.
  std::vector<uint8_t> r(std::max<size_t>(n, 34 + id.size()), 0);
  r[0] = static_cast<uint8_t>(n);
  StoreBoth32(r.data() + 2, extent);
  StoreBoth32(r.data() + 10, size);
  r[18] = 123;  // 2023
  r[19] = month;
  r[20] = 14;
  r[21] = 10;
  r[22] = 20;
  r[23] = 30;
  r[25] = flags;
  StoreBoth16(r.data() + 28, 1);
  r[32] = static_cast<uint8_t>(id.size());
  std::memcpy(r.data() + 33, id.data(), id.size());
  r.resize(n);
  return r;
}

class ImportFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CISOImage original;
    // Without Joliet, block 16 holds the primary descriptor and no Joliet descriptor follows,
    // which the terminator case further down needs.
    original.SetJoliet(FALSE);
    ASSERT_TRUE(original.InsertItem(scratch.Make("a.txt", Pattern(100, 1)), "\\a.txt"));
    ASSERT_TRUE(original.InsertItem(scratch.Make("b.txt", Pattern(200, 2)), "\\dir1\\b.txt"));
    base = BuildIso(original, scratch);
    fileExtent = original.FindItem("\\a.txt")->ExtentLBA();
    dirExtent = original.FindDirectory("\\dir1")->DirExtentLBA(eHierarchy::kPrimary);
    ASSERT_EQ(base[kPvd], 1);
    // The root's directory record starts at offset 156 of the descriptor. Its extent is stored in
    // both byte orders from offset 2, so the big-endian half is at 6.
    rootExtent = LoadBE32(&base[kPvd + 156 + 6]);
    mpt = LoadBE32(&base[kPvd + 148]) * kBlock;
    // The M path table: the root (10 bytes), then DIR1.
    ASSERT_EQ(base[mpt + 10], 4);
    // These checks pin the layout the patches write to: in DIR1's entry the identifier length is
    // at m + 10, the extent at m + 12, the parent number at m + 16 and the name at m + 18.
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(&base[mpt + 18]), 4), "DIR1");
  }

  // Replaces the root directory's block by ".", ".." and the given records.
  static void SetRoot(std::vector<uint8_t>& d, uint32_t rootExtent,
                      const std::vector<std::vector<uint8_t>>& records) {
    uint8_t* b = &d[rootExtent * kBlock];
    // The zeros behind the last record serve as a length byte of 0, which ends the records of the
    // block.
    std::memset(b, 0, kBlock);
    size_t pos = 0;
    // Identifier byte 0 stands for the directory itself and byte 1 for its parent. Both point to
    // the root, as the root is its own parent. They take 34 bytes each, so the given records start
    // at offset 68.
    const std::vector<uint8_t> self = Record(std::string(1, '\0'), rootExtent, 2048, 2);
    const std::vector<uint8_t> parent = Record(std::string(1, '\1'), rootExtent, 2048, 2);
    for (const auto* r : {&self, &parent}) {
      std::memcpy(b + pos, r->data(), r->size());
      pos += r->size();
    }
    for (const auto& r : records) {
      // Clips a record that does not fit, so the next block stays intact while the record's length
      // byte still claims the full length.
      const size_t n = std::min(r.size(), kBlock - pos);
      std::memcpy(b + pos, r.data(), n);
      pos += n;
    }
  }

  CTempDir scratch;
  std::vector<uint8_t> base;
  uint32_t fileExtent = 0, dirExtent = 0, rootExtent = 0;
  // A byte offset into the disc, unlike the extents above, which are block numbers.
  size_t mpt = 0;
};

struct CFaultCase {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> patch;
  // The cases pass 9 and 1 for rewritable media, where the recorded volume size must cover the
  // files. With 2 the same too small size is accepted.
  int32_t mediaType;
  eImportError expected;  // kStarted: the import succeeds
};

TEST_F(ImportFaultTest, EachFaultEndsWithItsCode) {
  const uint32_t f = fileExtent, root = rootExtent;
  const size_t m = mpt;
  // Also the first block number past the end of the medium.
  const uint32_t blocks = static_cast<uint32_t>(base.size() / kBlock);
  using E = eImportError;
  const std::vector<CFaultCase> cases = {
      {"records built here import",
       [&](std::vector<uint8_t>& d) { SetRoot(d, root, {Record("F.TXT;1", f, 5, 0)}); }, 255,
       E::kStarted},
      {"hidden directory record is not a file",
       [&](std::vector<uint8_t>& d) {
         // Flags 3 combine hidden (1) and directory (2), so a test for equality with 2 would take
         // DIR1 for a file.
         SetRoot(d, root, {Record("DIR1", dirExtent, 2048, 3), Record("F.TXT;1", f, 5, 1)});
       },
       255, E::kStarted},
      {"name with a backslash",
       [&](std::vector<uint8_t>& d) { SetRoot(d, root, {Record("A\\B;1", f, 5, 0)}); }, 255,
       E::kDirectoryFailed},
      {"name with a NUL",
       [&](std::vector<uint8_t>& d) {
         // The explicit length of 5 is needed because a string built from the bare literal would
         // end at the NUL.
         SetRoot(d, root, {Record(std::string("A\0B;1", 5), f, 5, 0)});
       },
       255, E::kDirectoryFailed},
      {"name that is only a version",
       [&](std::vector<uint8_t>& d) { SetRoot(d, root, {Record(";1", f, 5, 0)}); }, 255,
       E::kDirectoryFailed},
      {"name that leaves the tree",
       [&](std::vector<uint8_t>& d) { SetRoot(d, root, {Record("..", f, 5, 0)}); }, 255,
       E::kDirectoryFailed},
      {"two records with one name",
       [&](std::vector<uint8_t>& d) {
         // The names differ only in their version, which the import strips, so both become F.TXT.
         SetRoot(d, root, {Record("F.TXT;1", f, 5, 0), Record("F.TXT;2", f, 5, 0)});
       },
       255, E::kDirectoryFailed},
      {"record runs past its block",
       [&](std::vector<uint8_t>& d) {
         std::vector<std::vector<uint8_t>> recs;
         for (char c = 'A'; c < 'H'; ++c)
           recs.push_back(Record(std::string(220, c), f, 5, 0));  // 254 bytes each
         // The seven records before it end at 68 + 7 * 254 = 1846. With 240 more this one would
         // end at 2086, past the 2048 bytes of the block.
         recs.push_back(Record("LAST", f, 5, 0, 11, 240));
         SetRoot(d, root, recs);
       },
       255, E::kDirectoryFailed},
      {"identifier longer than its record",
       [&](std::vector<uint8_t>& d) {
         // The 12 characters need 45 bytes, but a length of 36 leaves room for only 3 of them.
         SetRoot(d, root, {Record("LONGNAME.TXT", f, 5, 0, 11, 36)});
       },
       255, E::kDirectoryFailed},
      {"record shorter than its fixed part",
       [&](std::vector<uint8_t>& d) { SetRoot(d, root, {Record("F", f, 5, 0, 11, 20)}); }, 255,
       E::kDirectoryFailed},
      {"file data beyond the medium",
       [&](std::vector<uint8_t>& d) { SetRoot(d, root, {Record("F.TXT;1", blocks - 1, 4096, 0)}); },
       255, E::kDirectoryFailed},
      {"file extent far beyond the medium",
       [&](std::vector<uint8_t>& d) { SetRoot(d, root, {Record("F.TXT;1", 0xFFFFFFF0u, 5, 0)}); },
       255, E::kDirectoryFailed},
      {"directory size beyond the medium",
       [&](std::vector<uint8_t>& d) { StoreBoth32(&d[root * kBlock + 10], 0x7FFFF800u); }, 255,
       E::kDirectoryFailed},
      {"directory extent beyond the medium",
       [&](std::vector<uint8_t>& d) { StoreBE32(&d[m + 12], blocks + 5); }, 255,
       E::kDirectoryFailed},
      {"directory reaching into the next directory's block",
       [&](std::vector<uint8_t>& d) {
         // Offset 10 is the size field of the root's "." record. The new size makes DIR1's block
         // the last one the root claims.
         StoreBoth32(&d[root * kBlock + 10], (dirExtent - root + 1) * 2048);
       },
       255, E::kDirectoryFailed},
      {"directory block without records",
       [&](std::vector<uint8_t>& d) { std::memset(&d[dirExtent * kBlock], 0, kBlock); }, 255,
       E::kDirectoryFailed},
      {"parent is the directory itself", [&](std::vector<uint8_t>& d) { StoreBE16(&d[m + 16], 2); },
       255, E::kBadPathTable},
      {"parent comes later", [&](std::vector<uint8_t>& d) { StoreBE16(&d[m + 16], 7); }, 255,
       E::kBadPathTable},
      {"parent number 0", [&](std::vector<uint8_t>& d) { StoreBE16(&d[m + 16], 0); }, 255,
       E::kBadPathTable},
      {"identifier past the table's end", [&](std::vector<uint8_t>& d) { d[m + 10] = 200; }, 255,
       E::kBadPathTable},
      {"empty directory name",
       [&](std::vector<uint8_t>& d) {
         d[m + 10] = 0;
         // Offset 136 is the big-endian path table size. The intact table has 22 bytes, 10 for the
         // root and 12 for DIR1.
         StoreBE32(&d[kPvd + 136], 20);
       },
       255, E::kBadPathTable},
      {"two directories on one extent",
       [&](std::vector<uint8_t>& d) { StoreBE32(&d[m + 12], root); }, 255, E::kBadPathTable},
      {"path table size 0", [&](std::vector<uint8_t>& d) { StoreBE32(&d[kPvd + 136], 0); }, 255,
       E::kBadPathTable},
      {"M path table at 0", [&](std::vector<uint8_t>& d) { StoreBE32(&d[kPvd + 148], 0); }, 255,
       E::kBadPathTable},
      {"M path table beyond the medium",
       [&](std::vector<uint8_t>& d) { StoreBE32(&d[kPvd + 148], blocks + 1); }, 255,
       E::kBadPathTable},
      {"path table longer than the medium",
       [&](std::vector<uint8_t>& d) { StoreBE32(&d[kPvd + 136], 0xFFFFFFF0u); }, 255,
       E::kBadPathTable},
      {"logical block size 512", [&](std::vector<uint8_t>& d) { StoreBE16(&d[kPvd + 130], 512); },
       255, E::kBadPathTable},
      {"logical block size 0", [&](std::vector<uint8_t>& d) { StoreBE16(&d[kPvd + 130], 0); }, 255,
       E::kBadPathTable},
      {"rewritable volume ending before its files",
       [&](std::vector<uint8_t>& d) { StoreBE32(&d[kPvd + 84], f - 1); }, 9, E::kDirectoryFailed},
      {"same volume on write-once media",
       [&](std::vector<uint8_t>& d) { StoreBE32(&d[kPvd + 84], f - 1); }, 2, E::kStarted},
      {"rewritable volume of 2^32 - 1 blocks",
       [&](std::vector<uint8_t>& d) { StoreBE32(&d[kPvd + 84], 0xFFFFFFFFu); }, 1,
       E::kBadPathTable},
      {"directories reading more blocks than the volume holds",
       [&](std::vector<uint8_t>& d) { StoreBE32(&d[kPvd + 84], 1); }, 255, E::kDirectoryFailed},
      {"foreign signature", [&](std::vector<uint8_t>& d) { std::memcpy(&d[kPvd + 1], "BEA01", 5); },
       255, E::kNoSignature},
      {"no descriptor area at all",
       [&](std::vector<uint8_t>& d) {
         // Block 16 becomes the last one and is zeroed, so it can be read but carries no
         // signature.
         d.resize(17 * kBlock);
         std::memset(&d[kPvd], 0, kBlock);
       },
       255, E::kNoSignature},
  };
  for (const CFaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case patches its own copy, so damage does not carry over to the next one.
    std::vector<uint8_t> disc = base;
    c.patch(disc);
    CMemoryBlockReader reader(disc);
    CISOImage image;
    CImportISOTrack importer;
    const BOOL ok = importer.Import(&reader, 0, &image, FALSE, c.mediaType);
    EXPECT_EQ(importer.LastError(), c.expected);
    EXPECT_EQ(ok, c.expected == E::kStarted ? TRUE : FALSE);
    if (c.expected == E::kStarted) {
      // SetRoot leaves out DIR1's record in the first case, yet the file below it is found,
      // because the directory tree comes from the path table.
      EXPECT_NE(image.FindItem("\\DIR1\\B.TXT"), nullptr);
    }
  }
}

TEST_F(ImportFaultTest, HiddenFileAndInvalidDate) {
  // Patching the base itself is fine here, since GoogleTest creates a new fixture for each test.
  SetRoot(base, rootExtent,
          {Record("H.TXT;1", fileExtent, 5, 1), Record("M0.TXT;1", fileExtent, 5, 0, 0),
           Record("M13.TXT;1", fileExtent, 5, 0, 13), Record("OK.TXT;1", fileExtent, 5, 0)});
  CMemoryBlockReader reader(base);
  CISOImage image;
  CImportISOTrack importer;
  // Months 0 and 13 are invalid and the import uses the current time instead, so the result must
  // lie between two clock readings.
  const std::time_t before = std::time(nullptr);
  ASSERT_TRUE(importer.Import(&reader, 0, &image, FALSE, 255));
  const std::time_t after = std::time(nullptr);
  EXPECT_EQ(image.FindItem("\\H.TXT")->FileFlags(), 1);
  EXPECT_EQ(image.FindItem("\\OK.TXT")->FileFlags(), 0);
  for (const char* now : {"\\M0.TXT", "\\M13.TXT"}) {
    SCOPED_TRACE(now);
    EXPECT_GE(image.FindItem(now)->Date(), before);
    EXPECT_LE(image.FindItem(now)->Date(), after);
  }
  std::tm tm{};
  tm.tm_year = 123;
  // Months count from 0 in std::tm, so the record's 11 is 10 here.
  tm.tm_mon = 10;
  tm.tm_mday = 14;
  tm.tm_hour = 10;
  tm.tm_min = 20;
  tm.tm_sec = 30;
  // Lets mktime decide whether daylight saving time applies to this date.
  tm.tm_isdst = -1;
  EXPECT_EQ(image.FindItem("\\OK.TXT")->Date(), std::mktime(&tm));
}

// Failures before the wanted descriptor is found leave the image as it was; later ones leave
// it reset and partly filled.
TEST_F(ImportFaultTest, EarlyFailuresLeaveTheImageAlone) {
  struct {
    const char* name;
    BOOL joliet;
    // The range excludes failTo: 16 and 17 make only block 16 fail, and 0 and 0 make none fail.
    uint32_t failFrom, failTo;
    eImportError expected;
    // Tells whether the failure comes after the reset: block 16 is needed to find the descriptor,
    // while block 5 is read only once the descriptor has been accepted.
    bool reset;
  } const cases[] = {
      {"no Joliet descriptor", TRUE, 0, 0, eImportError::kTerminatorReached, false},
      {"descriptor unreadable", FALSE, 16, 17, eImportError::kReadFailed, false},
      {"header area unreadable", FALSE, 5, 6, eImportError::kReadFailed, true},
      {"directory unreadable", FALSE, dirExtent, dirExtent + 1, eImportError::kReadFailed, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CMemoryBlockReader reader(base);
    reader.failFrom = c.failFrom;
    reader.failTo = c.failTo;
    CISOImage image;
    CRecordingSink sink;
    image.SetNotificationSink(&sink);
    // An empty source path inserts a folder. It is still there afterwards only if the image was
    // not reset.
    ASSERT_TRUE(image.InsertItem("", "\\Sentinel"));
    CImportISOTrack importer;
    EXPECT_FALSE(importer.Import(&reader, 0, &image, c.joliet, 255));
    EXPECT_EQ(importer.LastError(), c.expected);
    EXPECT_EQ(sink.resets, c.reset ? 1 : 0);
    EXPECT_EQ(image.FindItem("\\Sentinel") != nullptr, !c.reset);
    // The reader must be closed exactly once on each of these failure paths too.
    EXPECT_EQ(reader.closes, 1);
  }
}

TEST(ImportArguments, MissingReaderOrImage) {
  CMemoryBlockReader reader(std::vector<uint8_t>(64 * 2048));
  CISOImage image;
  CImportISOTrack importer;
  EXPECT_FALSE(importer.Import(nullptr, 0, &image, FALSE, 255));
  EXPECT_EQ(importer.LastError(), eImportError::kNoDriveOrImage);
  EXPECT_FALSE(importer.Import(&reader, 0, nullptr, FALSE, 255));
  EXPECT_EQ(importer.LastError(), eImportError::kNoDriveOrImage);
  // Both arguments are checked before the medium is touched.
  EXPECT_EQ(reader.reads, 0u);
  // A start address whose descriptor area lies past the last LBA.
  EXPECT_FALSE(importer.Import(&reader, 0xFFFFFFF8u, &image, FALSE, 255));
  // 0xFFFFFFF8 + 16 would wrap to block 8 in 32 bits. That block exists on this blank medium, so a
  // wrapped address would end in a missing signature instead of a read failure.
  EXPECT_EQ(importer.LastError(), eImportError::kReadFailed);
}

}  // namespace
