/*
 * Drives a CEmulatedRecorder the way a host does: each helper lays out a command block, passes it
 * to Execute and returns status, sense and data in a CSimReply. Commands that read or carry no
 * data go through SendCdb, those with a payload through SendOut. Nothing is retried and no wait is
 * made, so a test sees the device's first answer. MakeRecorder comes first, because it takes the
 * pending power-on attention that would otherwise answer the test's own first command.
 */
#include "support/sim_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

// Key, ASC and ASCQ 6, 29h and 0 give "6/29/00"; the longest result, "F/FF/FF", fits the buffer
// easily.
std::string CSimReply::Sense() const {
  if (Good()) return "ok";
  char b[16];
  std::snprintf(b, sizeof b, "%X/%02X/%02X", Key(), Asc(), Ascq());
  return b;
}

CSimReply SendCdb(CEmulatedRecorder& r, const std::vector<uint8_t>& cdb, uint32_t inLength,
                  uint64_t initiator) {
  CSimReply rep;
  // Bytes the device leaves unwritten stay 0xCC, so a test doesn't take them for zeros it
  // returned.
  rep.data.assign(inLength, 0xCC);
  CScsiCommand c;
  c.cdb = cdb.data();
  c.cdbLength = static_cast<uint8_t>(cdb.size());
  c.data = inLength ? rep.data.data() : nullptr;
  c.dataLength = inLength;
  c.direction = inLength ? eScsiDirection::kFromDevice : eScsiDirection::kNone;
  c.initiator = initiator;
  rep.out = r.Execute(c);
  // Cuts the reply to what was transferred: 134 bytes asked with a residual of 100 leaves 34, so
  // data.size() is the true length.
  rep.data.resize(inLength - rep.out.residual);
  return rep;
}

CSimReply Send(CEmulatedRecorder& r, std::initializer_list<uint8_t> cdb, uint32_t inLength) {
  return SendCdb(r, std::vector<uint8_t>(cdb), inLength);
}

CSimReply SendOut(CEmulatedRecorder& r, const std::vector<uint8_t>& cdb,
                  const std::vector<uint8_t>& data) {
  CSimReply rep;
  // A writable copy for the command; the caller's data stays const.
  std::vector<uint8_t> buf = data;
  CScsiCommand c;
  c.cdb = cdb.data();
  c.cdbLength = static_cast<uint8_t>(cdb.size());
  c.data = buf.empty() ? nullptr : buf.data();
  c.dataLength = static_cast<uint32_t>(buf.size());
  c.direction = buf.empty() ? eScsiDirection::kNone : eScsiDirection::kToDevice;
  rep.out = r.Execute(c);
  return rep;
}

void TakePowerOnAttention(CEmulatedRecorder& r) {
  EXPECT_EQ(Send(r, {0x00, 0, 0, 0, 0, 0}).Sense(), "6/29/00");
  r.ClearTrace();
}

// Null only when Open fails. A medium that doesn't load is recorded as a test failure, yet the
// recorder is still returned.
std::unique_ptr<CEmulatedRecorder> MakeRecorder(const std::string& profile,
                                                const std::string& medium,
                                                const std::string& stateDir) {
  std::string error;
  auto r = CEmulatedRecorder::Open(profile, stateDir, &error);
  EXPECT_TRUE(r) << error;
  if (!r) return r;
  if (medium != "none") {
    EXPECT_TRUE(r->LoadMedium(medium, &error)) << error;
  }
  TakePowerOnAttention(*r);
  return r;
}

// Calls with the same name share one folder, and the later call wipes what the earlier one left.
// File system errors are dropped, so the path alone doesn't prove the folder exists.
std::string ScratchDir(const std::string& name) {
  std::filesystem::path p = std::filesystem::path(ORVANE_BINARY_DIR) / "sim-scratch" / name;
  std::error_code ec;
  std::filesystem::remove_all(p, ec);
  std::filesystem::create_directories(p, ec);
  return p.string();
}

CSimReply SetWriteParameters(CEmulatedRecorder& r, const CWriteParams& p) {
  // 0x08 asks for no block descriptors, so the page begins right after the 8-byte header, where pg
  // points.
  auto cur = Send(r, {0x5A, 0x08, 0x05, 0, 0, 0, 0, 0, 255, 0}, 255);
  if (!cur.Good()) return cur;
  std::vector<uint8_t> list(cur.data.begin(), cur.data.end());
  // The mode data length is reserved in MODE SELECT, and so is the page's top bit (PS); both come
  // back set from the sense and must be cleared.
  list[0] = list[1] = 0;
  uint8_t* pg = list.data() + 8;
  pg[0] &= 0x3F;
  pg[2] = static_cast<uint8_t>((pg[2] & 0xE0) | (p.test ? 0x10 : 0) | p.writeType);
  // Bits 5-4 keep the drive's values. With those clear, the defaults give 3 << 6 | 4 = 0xC4.
  pg[3] = static_cast<uint8_t>((p.multiSession << 6) | (pg[3] & 0x30) | p.trackMode);
  pg[4] = static_cast<uint8_t>((pg[4] & 0xF0) | p.blockType);
  pg[8] = p.sessionFormat;
  std::vector<uint8_t> cdb = {0x55, 0x10, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(list.size()), 0};
  return SendOut(r, cdb, list);
}

// The pattern repeats every 256 blocks: with lba 0 and fill 1, block 0 holds 1 and block 255 holds
// 0. The command's length field has 16 bits, so n must not exceed 65535.
CSimReply WriteBlocks(CEmulatedRecorder& r, int64_t lba, uint32_t n, uint32_t size, uint8_t fill) {
  std::vector<uint8_t> data(static_cast<size_t>(n) * size);
  for (uint32_t k = 0; k < n; ++k)
    std::fill(data.begin() + k * size, data.begin() + (k + 1) * size,
              static_cast<uint8_t>(lba + k + fill));
  // Negative addresses go out in two's complement: -150 becomes FFFFFF6Ah.
  uint32_t a = static_cast<uint32_t>(static_cast<int32_t>(lba));
  std::vector<uint8_t> cdb = {0x2A,
                              0,
                              static_cast<uint8_t>(a >> 24),
                              static_cast<uint8_t>(a >> 16),
                              static_cast<uint8_t>(a >> 8),
                              static_cast<uint8_t>(a),
                              0,
                              static_cast<uint8_t>(n >> 8),
                              static_cast<uint8_t>(n),
                              0};
  return SendOut(r, cdb, data);
}

CSimReply CloseTrack(CEmulatedRecorder& r, uint16_t track, bool immediate) {
  return Send(r, {0x5B, static_cast<uint8_t>(immediate ? 1 : 0), 1, 0,
                  static_cast<uint8_t>(track >> 8), static_cast<uint8_t>(track), 0, 0, 0, 0});
}

CSimReply CloseSession(CEmulatedRecorder& r, uint8_t function, bool immediate) {
  return Send(r, {0x5B, static_cast<uint8_t>(immediate ? 1 : 0), function, 0, 0, 0, 0, 0, 0, 0});
}

CSimReply DiscInfo(CEmulatedRecorder& r) {
  return Send(r, {0x51, 0, 0, 0, 0, 0, 0, 0, 134, 0}, 134);
}

CSimReply TrackInfo(CEmulatedRecorder& r, uint32_t number, bool bySession) {
  return Send(r,
              {0x52, static_cast<uint8_t>(bySession ? 2 : 1), static_cast<uint8_t>(number >> 24),
               static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 8),
               static_cast<uint8_t>(number), 0, 0, 36, 0},
              36);
}

void WriteTestWave(const std::string& path, uint32_t bytes, uint8_t step) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  auto le32 = [&](uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    std::fwrite(b, 1, 4, f);
  };
  auto le16 = [&](uint16_t v) {
    uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    std::fwrite(b, 1, 2, f);
  };
  std::fwrite("RIFF", 1, 4, f);
  // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the format chunk and 8
  // for the data header make 36.
  le32(36 + bytes);
  std::fwrite("WAVEfmt ", 1, 8, f);
  le32(16);
  le16(1);
  le16(2);
  le32(44100);
  le32(44100 * 4);
  le16(4);
  le16(16);
  std::fwrite("data", 1, 4, f);
  le32(bytes);
  for (uint32_t i = 0; i < bytes; ++i) std::fputc(static_cast<int>((i * step) & 0xFF), f);
  std::fclose(f);
}

// A failed ASSERT leaves only this function, so the caller goes on unless it checks for a fatal
// failure.
void RecordTwoSessions(CEmulatedRecorder& r) {
  ASSERT_TRUE(SetWriteParameters(r, {}).Good());
  ASSERT_TRUE(WriteBlocks(r, 0, 300, 2048, 1).Good());
  ASSERT_TRUE(CloseTrack(r, 1).Good());
  ASSERT_TRUE(CloseSession(r).Good());
  // Two run-out blocks follow the first 300, then 11400 for lead-out, lead-in and pre-gap, giving
  // 11702.
  ASSERT_TRUE(WriteBlocks(r, 302 + 11400, 320, 2048, 2).Good());
  ASSERT_TRUE(CloseTrack(r, 2).Good());
  ASSERT_TRUE(CloseSession(r).Good());
}
