// Session-at-once with a cue sheet, raw writing with sub-channel, and test-write mode.

#include <gtest/gtest.h>

#include "platform/endian.h"
#include "sim_test_util.h"

namespace {

std::vector<uint8_t> Entry(uint8_t ctlAdr, uint8_t tno, uint8_t index, uint8_t form, uint32_t frames) {
  return {ctlAdr, tno, index, form, 0, static_cast<uint8_t>(frames / 4500),
          static_cast<uint8_t>((frames / 75) % 60), static_cast<uint8_t>(frames % 75)};
}

// Two audio tracks of 300 blocks; track 1 has its 150-block pre-gap at index 0.
std::vector<std::vector<uint8_t>> AudioCue() {
  return {Entry(0x01, 0, 0, 0x01, 0),     Entry(0x01, 1, 0, 0x00, 0),   Entry(0x01, 1, 1, 0x00, 150),
          Entry(0x01, 2, 1, 0x00, 450),   Entry(0x01, 0xAA, 1, 0x01, 750)};
}

std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& e) {
  std::vector<uint8_t> out;
  for (const auto& x : e) out.insert(out.end(), x.begin(), x.end());
  return out;
}

CSimReply SendCue(CEmulatedRecorder& r, const std::vector<uint8_t>& sheet) {
  uint32_t n = static_cast<uint32_t>(sheet.size());
  return SendOut(r, {0x5D, 0, 0, 0, 0, 0, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                     static_cast<uint8_t>(n), 0},
                 sheet);
}

CWriteParams SaoParams() {
  CWriteParams p;
  p.writeType = 2;
  p.trackMode = 0;
  p.blockType = 0;
  return p;
}

TEST(SimDao, CueSheetSessionAtOnceFromMinus150) {
  auto r = MakeRecorder("cd-writer", "cd-r");
  EXPECT_EQ(SendCue(*r, Join(AudioCue())).Sense(), "5/2C/00");  // write type is still TAO
  ASSERT_TRUE(SetWriteParameters(*r, SaoParams()).Good());
  ASSERT_TRUE(SendCue(*r, Join(AudioCue())).Good());
  EXPECT_EQ(WriteBlocks(*r, 0, 27, 2352).Sense(), "5/21/02");  // must begin with the pre-gap
  for (int64_t lba = -150; lba < 600; lba += 25) ASSERT_TRUE(WriteBlocks(*r, lba, 25, 2352, 9).Good()) << lba;
  EXPECT_EQ(WriteBlocks(*r, 600, 1, 2352).Sense(), "5/21/00");  // the lead-out is the drive's
  ASSERT_TRUE(Send(*r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
  auto toc = Send(*r, {0x43, 0, 0, 0, 0, 0, 0, 3, 0x24, 0}, 804);
  ASSERT_TRUE(toc.Good()) << toc.Sense();
  ASSERT_EQ(toc.data.size(), 4u + 3 * 8);
  EXPECT_EQ(toc.data[5] & 0x0F, 0);  // audio
  EXPECT_EQ(LoadBE32(&toc.data[8]), 0u);
  EXPECT_EQ(LoadBE32(&toc.data[16]), 300u);
  EXPECT_EQ(LoadBE32(&toc.data[24]), 600u);
  auto cd = Send(*r, {0xBE, 0, 0, 0, 0x01, 0x2C, 0, 0, 1, 0x10, 0, 0}, 2352);  // LBA 300
  ASSERT_TRUE(cd.Good()) << cd.Sense();
  EXPECT_EQ(cd.data[0], static_cast<uint8_t>(300 + 9));
  EXPECT_EQ(DiscInfo(*r).data[2] & 0x03, 1);  // multi-session 11b: appendable
}

TEST(SimDao, InvalidCueSheetsAreRefused) {
  struct Row {
    const char* what;
    std::vector<std::vector<uint8_t>> sheet;
    const char* sense;
  };
  auto base = AudioCue();
  std::vector<Row> rows;
  rows.push_back({"no lead-in", {base[1], base[2], base[3], base[4]}, "5/26/00"});
  rows.push_back({"lead-out not last", {base[0], base[1], base[2], base[4], base[3]}, "5/26/00"});
  rows.push_back({"no lead-out", {base[0], base[1], base[2], base[3]}, "5/26/00"});
  auto bad = base;
  bad[3][7] = 75;
  rows.push_back({"frame 75", bad, "5/26/00"});
  bad = base;
  bad[3][1] = 3;
  rows.push_back({"track number skips", bad, "5/26/00"});
  bad = base;
  bad[3][3] = 0x10;
  rows.push_back({"data form on an audio track", bad, "5/26/00"});
  bad = base;
  bad[1] = Entry(0x01, 1, 0, 0x00, 10);
  rows.push_back({"first block is not the pre-gap at 00:00:00", bad, "5/26/00"});
  bad = base;
  bad[3] = Entry(0x01, 2, 1, 0x00, 100);
  rows.push_back({"times go back", bad, "5/26/00"});
  bad = base;
  bad[2][0] = 0x05;
  rows.push_back({"unknown ADR", bad, "5/26/00"});
  bad = base;
  bad[4][3] = 0x77;
  rows.push_back({"unknown data form", bad, "5/26/00"});
  bad = base;
  bad.erase(bad.begin() + 2);
  bad[2][2] = 0;
  rows.push_back({"track without index 1", bad, "5/26/00"});
  for (const auto& row : rows) {
    auto r = MakeRecorder("cd-writer", "cd-r");
    ASSERT_TRUE(SetWriteParameters(*r, SaoParams()).Good());
    EXPECT_EQ(SendCue(*r, Join(row.sheet)).Sense(), row.sense) << row.what;
    EXPECT_EQ(WriteBlocks(*r, -150, 1, 2352).Sense(), "5/2C/00") << row.what;  // no layout accepted
  }
  auto r = MakeRecorder("cd-writer", "cd-r");
  ASSERT_TRUE(SetWriteParameters(*r, SaoParams()).Good());
  auto sheet = Join(AudioCue());
  sheet.resize(sheet.size() - 3);
  EXPECT_EQ(SendCue(*r, sheet).Sense(), "5/1A/00");
}

// One raw block: 2352 bytes of main data and 96 bytes of P-W with Q in bit 6.
void RawBlock(std::vector<uint8_t>& out, int64_t lba, uint8_t tno, uint8_t index, bool corruptCrc, bool pq16) {
  uint8_t q[12] = {};
  q[0] = 0x01;  // audio, ADR 1
  q[1] = ToBCD(tno == 0xAA ? 0 : tno);
  if (tno == 0xAA) q[1] = 0xAA;
  q[2] = ToBCD(index);
  uint32_t abs = static_cast<uint32_t>(lba + 150 >= 0 ? lba + 150 : lba + 450150);
  q[7] = ToBCD(static_cast<uint8_t>(abs / 4500 % 100));
  q[8] = ToBCD(static_cast<uint8_t>(abs / 75 % 60));
  q[9] = ToBCD(static_cast<uint8_t>(abs % 75));
  uint16_t crc = 0;
  for (int i = 0; i < 10; ++i) {
    crc ^= static_cast<uint16_t>(q[i] << 8);
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  if (!pq16) crc = static_cast<uint16_t>(~crc);  // recorded inverted in the P-W form
  if (corruptCrc) crc ^= 0x0101;
  q[10] = static_cast<uint8_t>(crc >> 8);
  q[11] = static_cast<uint8_t>(crc);
  size_t at = out.size();
  out.resize(at + 2352, static_cast<uint8_t>(lba));
  if (pq16) {
    out.insert(out.end(), q, q + 12);
    out.insert(out.end(), 4, 0);
    return;
  }
  for (int bit = 0; bit < 96; ++bit) out.push_back((q[bit / 8] & (0x80 >> (bit % 8))) ? 0x40 : 0x00);
}

void WriteRawRun(CEmulatedRecorder& r, int64_t from, int64_t to, bool pq16, int64_t badLba) {
  for (int64_t lba = from; lba < to;) {
    uint32_t n = static_cast<uint32_t>(std::min<int64_t>(20, to - lba));
    std::vector<uint8_t> data;
    for (uint32_t k = 0; k < n; ++k) {
      int64_t b = lba + k;
      uint8_t tno = b < -150 ? 0 : b < 300 ? 1 : b < 600 ? 2 : 0xAA;
      uint8_t index = (b < 0 && b >= -150) ? 0 : 1;
      RawBlock(data, b, tno, index, b == badLba, pq16);
    }
    uint32_t a = static_cast<uint32_t>(static_cast<int32_t>(lba));
    auto rep = SendOut(r, {0x2A, 0, static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a >> 16),
                           static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a), 0, 0, static_cast<uint8_t>(n), 0},
                       data);
    ASSERT_TRUE(rep.Good()) << lba << " " << rep.Sense();
    lba += n;
  }
}

TEST(SimRaw, RawWritesFollowTheQSubChannelAndCheckItsCrc) {
  for (bool pq16 : {false, true}) {
    SCOPED_TRACE(pq16 ? "P-Q 16" : "P-W 96");
    auto r = MakeRecorder("cd-writer", "cd-r");
    CWriteParams p;
    p.writeType = 3;
    p.trackMode = 0;
    p.blockType = pq16 ? 1 : 3;
    p.multiSession = 0;
    ASSERT_TRUE(SetWriteParameters(*r, p).Good());
    WriteRawRun(*r, -300, 610, pq16, 10);
    ASSERT_TRUE(Send(*r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
    auto log = r->MediumLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("LBA 10"), std::string::npos);
    auto toc = Send(*r, {0x43, 0, 0, 0, 0, 0, 0, 3, 0x24, 0}, 804);
    ASSERT_TRUE(toc.Good()) << toc.Sense();
    ASSERT_EQ(toc.data.size(), 4u + 3 * 8);
    EXPECT_EQ(LoadBE32(&toc.data[16]), 300u);
    EXPECT_EQ(LoadBE32(&toc.data[24]), 600u);
    EXPECT_EQ(DiscInfo(*r).data[2] & 0x03, 2);  // multi-session 00b: finalised
    auto cd = Send(*r, {0xBE, 0, 0, 0, 0x01, 0x2D, 0, 0, 1, 0x10, 0, 0}, 2352);  // LBA 301
    ASSERT_TRUE(cd.Good());
    EXPECT_EQ(cd.data[0], static_cast<uint8_t>(301));
  }
}

TEST(SimRaw, RawModeRefusalsByProfile) {
  auto legacy = MakeRecorder("legacy-cd-writer", "cd-r");
  CWriteParams p;
  p.writeType = 3;
  p.trackMode = 0;
  p.blockType = 3;
  // The legacy model has no raw mode: its page 05h select is refused (6-byte form only).
  auto cur = Send(*legacy, {0x1A, 0x08, 0x05, 0, 255, 0}, 255);
  ASSERT_TRUE(cur.Good());
  std::vector<uint8_t> list = cur.data;
  list[0] = 0;
  list[4 + 2] = static_cast<uint8_t>((list[4 + 2] & 0xF0) | 3);
  list[4 + 4] = static_cast<uint8_t>((list[4 + 4] & 0xF0) | 3);
  list[4] &= 0x3F;
  EXPECT_EQ(SendOut(*legacy, {0x15, 0x10, 0, 0, static_cast<uint8_t>(list.size()), 0}, list).Sense(), "5/26/00");
  auto padded = MakeRecorder("padded-writer", "cd-r");
  p.blockType = 2;  // packed P-W: not on this model
  EXPECT_EQ(SetWriteParameters(*padded, p).Sense(), "5/26/00");
  p.blockType = 3;
  EXPECT_TRUE(SetWriteParameters(*padded, p).Good());
  auto r = MakeRecorder("cd-writer", "cd-r");
  ASSERT_TRUE(SetWriteParameters(*r, p).Good());
  std::vector<uint8_t> one;
  RawBlock(one, -150, 1, 0, false, false);
  EXPECT_EQ(SendOut(*r, {0x2A, 0, 0xFF, 0xFF, 0xFF, 0x6A, 0, 0, 1, 0}, one).Sense(), "5/21/02");  // must start in the lead-in
}

TEST(SimTestWrite, TestModeAcceptsWritesAndRecordsNothing) {
  auto r = MakeRecorder("cd-writer", "cd-r");
  CWriteParams p;
  p.test = true;
  ASSERT_TRUE(SetWriteParameters(*r, p).Good());
  ASSERT_TRUE(WriteBlocks(*r, 0, 27).Good());
  ASSERT_TRUE(WriteBlocks(*r, 27, 27).Good());
  EXPECT_EQ(WriteBlocks(*r, 100, 1).Sense(), "5/21/02");  // still in order
  ASSERT_TRUE(CloseTrack(*r, 1).Good());
  auto t = TrackInfo(*r, 1);
  ASSERT_TRUE(t.Good());
  EXPECT_EQ(t.data[6] & 0x40, 0x40);  // still blank
  EXPECT_EQ(LoadBE32(t.data.data() + 12), 0u);
  EXPECT_EQ(DiscInfo(*r).data[2], 0x00);
  EXPECT_EQ(Send(*r, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2048).Sense(), "5/21/00");
  // The same on a DVD-R, and then a real write starts at block 0.
  auto dvd = MakeRecorder("dvd-writer", "dvd-r");
  CWriteParams dp;
  dp.writeType = 0;
  dp.trackMode = 5;
  dp.test = true;
  ASSERT_TRUE(SetWriteParameters(*dvd, dp).Good());
  ASSERT_TRUE(WriteBlocks(*dvd, 0, 32).Good());
  dp.test = false;
  ASSERT_TRUE(SetWriteParameters(*dvd, dp).Good());
  EXPECT_EQ(WriteBlocks(*dvd, 32, 1).Sense(), "5/21/02");
  EXPECT_TRUE(WriteBlocks(*dvd, 0, 1).Good());
  // A model without test writing refuses the bit.
  auto legacy = MakeRecorder("legacy-cd-writer", "cd-r");
  auto cur = Send(*legacy, {0x1A, 0x08, 0x05, 0, 255, 0}, 255);
  std::vector<uint8_t> list = cur.data;
  list[0] = 0;
  list[4] &= 0x3F;
  list[4 + 2] |= 0x10;
  EXPECT_EQ(SendOut(*legacy, {0x15, 0x10, 0, 0, static_cast<uint8_t>(list.size()), 0}, list).Sense(), "5/26/00");
}

}  // namespace
