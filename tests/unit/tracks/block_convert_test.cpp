/*
 * Checks the arithmetic between block counts, minute:second:frame text and byte counts, at 75
 * frames a second and 4500 a minute.
 */
#include "tracks/block_convert.h"

#include <gtest/gtest.h>

#include "tracks/msf.h"

namespace {

// 449999 is 99 * 4500 + 59 * 75 + 74; a negative count is shown as zero time.
TEST(BlockConvert, MsfStrings) {
  const struct {
    int32_t blocks;
    const char* text;
  } cases[] = {{0, "00:00:00"},    {74, "00:00:74"},     {75, "00:01:00"},
               {4500, "01:00:00"}, {449999, "99:59:74"}, {-5, "00:00:00"}};
  for (const auto& c : cases) EXPECT_EQ(ConvertBlocksToMSFString(c.blocks), c.text) << c.blocks;
}

TEST(BlockConvert, BytesByWriteType) {
  const struct {
    int32_t blocks, type;
    double bytes;
  } cases[] = {{1, 0, 2352}, {1, 1, 2048}, {1, 2, 2048}, {1, 7, 2048}, {1000000, 0, 2352e6}};
  // The largest case, 2352000000, exceeds the int32_t maximum of 2147483647.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(ConvertBlocksToBytes(c.blocks, c.type), c.bytes);
}

TEST(Msf, FieldsAndRangeText) {
  CMSF a(12, 34, 56);
  EXPECT_EQ(a.Frames(), 12u * 4500 + 34 * 75 + 56);
  // 56 + 19 = 75 frames, which carry into second 35.
  CMSF b(a.Frames() + 19);
  EXPECT_EQ(b.Minutes(), 12);
  EXPECT_EQ(b.Seconds(), 35);
  EXPECT_EQ(b.FrameInSecond(), 0);
  EXPECT_EQ(CMSF::RangeText(a, CMSF(79, 59, 74)), "12:34:56-79:59:74");
}

}  // namespace
