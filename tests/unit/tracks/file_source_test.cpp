/*
 * Tests the two file readers against real files in a temporary folder. CFileSource streams a file
 * as it is and refuses what it cannot open as a file, while CFileItemSource owes its reader the
 * size set by SetRecordedSize and fills whatever the file cannot supply with zeros, even after a
 * failed Open.
 */
#include "tracks/file_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_tracks.h"

namespace {

TEST(FileSource, ReadsWholeFileAndZeroesCountsOnClose) {
  CTempDir dir;
  // Three full buffers and 17 bytes more force several refills and a short last one.
  const auto bytes = Pattern(3 * CBufferedFileReader::kBufferSize + 17, 5);
  WriteFile(dir.File("a"), bytes);
  CFileSource src;
  ASSERT_EQ(src.Open(dir.File("a")), TRUE);
  EXPECT_DOUBLE_EQ(src.BytesExpected(), static_cast<double>(bytes.size()));
  // Pieces both smaller and larger than the internal buffer.
  std::vector<uint8_t> got = ReadAll(src, 8192);
  EXPECT_EQ(got, bytes);
  src.Close();
  EXPECT_DOUBLE_EQ(src.BytesExpected(), 0);
  ASSERT_EQ(src.Open(dir.File("a")), TRUE);
  EXPECT_EQ(ReadAll(src, 3u << 20), bytes);
  // Starting at 7 shows that Read itself stores 0 at the end of the file.
  int32_t flag = 7;
  uint8_t b;
  EXPECT_EQ(src.Read(&b, 1, &flag), 0u);
  EXPECT_EQ(flag, 0);
}

TEST(FileSource, RefusesMissingAndDirectories) {
  CTempDir dir;
  CFileSource src;
  EXPECT_EQ(src.Open(dir.File("missing")), FALSE);
  EXPECT_EQ(src.Open(dir.path()), FALSE);
  EXPECT_EQ(src.Open(""), FALSE);
}

// The item reader delivers exactly the recorded size whatever the source became.
TEST(FileItemSource, DeliversExactlyTheRecordedSize) {
  CTempDir dir;
  const uint32_t recorded = 5000;
  const auto original = Pattern(recorded, 11);
  const struct {
    const char* name;
    int sourceSize;  // -1: deleted; -2: replaced by a directory
    bool opens;
  } cases[] = {{"unchanged", 5000, true}, {"grown", 9000, true},  {"shrunk", 1234, true},
               {"emptied", 0, true},      {"deleted", -1, false}, {"directory", -2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    // The "deleted" case writes nothing, so its path simply does not exist.
    if (c.sourceSize >= 0) WriteFile(path, Pattern(static_cast<size_t>(c.sourceSize), 11));
    if (c.sourceSize == -2) {
      ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    }
    CFileItemSource item;
    item.SetRecordedSize(recorded);
    EXPECT_EQ(item.Open(path), c.opens ? TRUE : FALSE);
    // Reading goes on after a failed Open too, and must still yield 5000 bytes.
    std::vector<uint8_t> got = ReadAll(item, 4096);
    ASSERT_EQ(got.size(), recorded);
    // For "shrunk" 1234 bytes match the original and 3766 are zero; for "grown" the bytes after
    // 5000 are never delivered.
    const size_t kept = c.sourceSize < 0 ? 0 : std::min<size_t>(recorded, c.sourceSize);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + kept, original.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + kept, got.end(), [](uint8_t v) { return v == 0; }));
    item.Close();
  }
}

TEST(FileItemSource, ZeroFillsEvenWhenTheCallerDidNotClear) {
  CFileItemSource item;
  item.SetRecordedSize(100);
  EXPECT_EQ(item.Open("/nonexistent/file"), FALSE);
  // ReadAll clears its buffer before a read and would hide bytes left unwritten; 0xEE exposes
  // them.
  std::vector<uint8_t> buf(64, 0xEE);
  EXPECT_EQ(item.Read(buf.data(), 64, nullptr), 64u);
  EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t v) { return v == 0; }));
  // 100 - 64 = 36 bytes remain, then the stream ends.
  EXPECT_EQ(item.Read(buf.data(), 64, nullptr), 36u);
  EXPECT_EQ(item.Read(buf.data(), 64, nullptr), 0u);
}

}  // namespace
