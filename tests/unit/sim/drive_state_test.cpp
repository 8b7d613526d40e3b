// Tray, lock, speed, audio play and the command trace.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/endian.h"
#include "support/model_audio_disc.h"
#include "support/sim_test_util.h"

namespace {

TEST(SimTray, EjectLoadAndLockedTray) {
  auto r = MakeRecorder("cd-writer", "cd-r");
  ASSERT_TRUE(Send(*r, {0x1E, 0, 0, 0, 1, 0}).Good());
  EXPECT_EQ(Send(*r, {0x1B, 0, 0, 0, 2, 0}).Sense(), "5/53/02");  // locked: no eject
  auto caps = Send(*r, {0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 255, 0}, 255);
  EXPECT_EQ(caps.data[8 + 6] & 0x02, 0x02);  // lock state reported in page 2Ah
  EXPECT_EQ(Send(*r, {0, 0, 0, 0, 0, 0}).Sense(), "ok");
  ASSERT_TRUE(Send(*r, {0x1E, 0, 0, 0, 0, 0}).Good());
  ASSERT_TRUE(Send(*r, {0x1B, 1, 0, 0, 2, 0}).Good());
  EXPECT_EQ(Send(*r, {0, 0, 0, 0, 0, 0}).Sense(), "2/3A/02");  // tray open
  EXPECT_EQ(DiscInfo(*r).Sense(), "2/3A/02");
  CSimTiming t;
  t.becomingReadyPolls = 1;
  r->SetTiming(t);
  ASSERT_TRUE(Send(*r, {0x1B, 0, 0, 0, 3, 0}).Good());  // load
  EXPECT_EQ(Send(*r, {0, 0, 0, 0, 0, 0}).Sense(), "2/04/01");
  // Ready again, the drive says once that the medium may have changed (how the kernel learns
  // of it); INQUIRY and GET CONFIGURATION pass, the command it stops is not run.
  EXPECT_TRUE(Send(*r, {0x12, 0, 0, 0, 36, 0}, 36).Good());
  EXPECT_TRUE(Send(*r, {0x46, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 8).Good());
  EXPECT_EQ(Send(*r, {0x1B, 0, 0, 0, 0x12, 0}).Sense(), "6/28/00");
  EXPECT_EQ(Send(*r, {0, 0, 0, 0, 0, 0}).Sense(), "ok");
  EXPECT_EQ(Send(*r, {0x1B, 0, 0, 0, 0x12, 0}).Sense(), "5/24/00");  // power conditions
  ASSERT_TRUE(Send(*r, {0x1B, 1, 0, 0, 1, 0}).Good());               // start
  ASSERT_TRUE(Send(*r, {0x1B, 1, 0, 0, 0, 0}).Good());               // stop
  ASSERT_TRUE(Send(*r, {0x01, 0, 0, 0, 0, 0}).Good());               // rezero spins up
}

TEST(SimTray, SetCdSpeedIsReflectedInTheCapabilitiesPage) {
  auto r = MakeRecorder("cd-writer", "cd-r");
  ASSERT_TRUE(
      Send(*r, {0xBB, 0, 0x02, 0xC2, 0x05, 0x83, 0, 0, 0, 0, 0, 0}).Good());  // 706 / 1411 KB/s
  auto caps = Send(*r, {0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 255, 0}, 255);
  EXPECT_EQ(LoadBE16(caps.data.data() + 8 + 14), 706);
  EXPECT_EQ(LoadBE16(caps.data.data() + 8 + 20), 1411);
  ASSERT_TRUE(Send(*r, {0xBB, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}).Good());  // maximum
  caps = Send(*r, {0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 255, 0}, 255);
  EXPECT_EQ(LoadBE16(caps.data.data() + 8 + 14), LoadBE16(caps.data.data() + 8 + 8));
  EXPECT_EQ(LoadBE16(caps.data.data() + 8 + 20), LoadBE16(caps.data.data() + 8 + 18));
  EXPECT_EQ(Send(*r, {0xBB, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}).Sense(), "5/24/00");
}

struct CPlayStatus {
  uint8_t status;
  uint8_t track;
  uint32_t position;
};

CPlayStatus PlayStatus(CEmulatedRecorder& r) {
  auto s = Send(r, {0x42, 0, 0x40, 1, 0, 0, 0, 0, 16, 0}, 16);
  EXPECT_TRUE(s.Good()) << s.Sense();
  if (s.data.size() < 16) return {};
  return {s.data[1], s.data[6], LoadBE32(s.data.data() + 8)};
}

// CRC-16 of the Q sub-channel (x^16 + x^12 + x^5 + 1, start 0), bit by bit.
uint16_t QCrcBitwise(const uint8_t* q) {
  uint16_t crc = 0;
  for (int k = 0; k < 10; ++k)
    for (int bit = 7; bit >= 0; --bit) {
      const bool top = ((crc >> 15) ^ (q[k] >> bit)) & 1;
      crc = static_cast<uint16_t>(crc << 1);
      if (top) crc ^= 0x1021;
    }
  return crc;
}

uint8_t Bcd(int64_t v) { return static_cast<uint8_t>((v / 10) << 4 | v % 10); }

// Every block's Q as READ CD gives it, formatted (CRC as computed) and in raw P-W (CRC inverted,
// P on in a pause), checked against the layout: a pre-gap of 150 blocks before track 1, 75 of
// index 0 before track 2 (with an ISRC), track 3 gapless, a catalogue number, the lead-out.
TEST(SimAudio, SubChannelQOfEveryBlockChecksOut) {
  const std::string dir = ScratchDir("sub-channel-q");
  std::vector<orvane_test::CModelTrack> tracks;
  const int64_t lengths[] = {975, 500, 300}, starts[] = {0, 975, 1475}, leadOut = 1775;
  for (int k = 0; k < 3; ++k) {
    const std::string wav = dir + "/t" + std::to_string(k + 1) + ".wav";
    WriteTestWave(wav, static_cast<uint32_t>(lengths[k] * 2352), static_cast<uint8_t>(k + 1));
    tracks.push_back({wav, k == 0 ? 150u : k == 1 ? 75u : 0u, k == 1 ? "USABC2600001" : ""});
  }
  std::string error;
  ASSERT_TRUE(orvane_test::MakeModelAudioDisc(dir + "/state", tracks, "4006381333931", {}, &error))
      << error;
  auto r = CEmulatedRecorder::Open("reader", dir + "/state", &error);
  ASSERT_TRUE(r) << error;
  TakePowerOnAttention(*r);
  int modes[4] = {};
  for (int64_t lba = 0; lba < leadOut + 200; ++lba) {
    SCOPED_TRACE(lba);
    const auto a = static_cast<uint8_t>(lba >> 8), b = static_cast<uint8_t>(lba);
    // The lead-out has Q but no main data to read.
    const bool program = lba < leadOut;
    auto formatted = program ? Send(*r, {0xBE, 0, 0, 0, a, b, 0, 0, 1, 0x10, 0x02, 0}, 2368)
                             : Send(*r, {0xBE, 0, 0, 0, a, b, 0, 0, 1, 0x00, 0x02, 0}, 16);
    ASSERT_TRUE(formatted.Good()) << formatted.Sense();
    const uint8_t* q = formatted.data.data() + (program ? 2352 : 0);
    ASSERT_EQ(LoadBE16(q + 10), QCrcBitwise(q));
    const uint8_t adr = q[0] & 0x0F;
    ++modes[adr & 3];
    int k = 0;
    while (k < 2 && lba >= starts[k + 1] - static_cast<int64_t>(tracks[k + 1].pregap)) ++k;
    const bool pause = program && lba < starts[k];
    EXPECT_EQ(q[0] >> 4, 0);  // audio, no copy, no pre-emphasis
    EXPECT_TRUE(adr == 1 || adr == 2 || (adr == 3 && program && k == 1)) << int(adr);
    const int64_t absolute = lba + 150;
    if (adr == 1) {
      const int64_t relative = !program ? lba - leadOut : pause ? starts[k] - lba : lba - starts[k];
      const uint8_t want[10] = {0x01,
                                program ? Bcd(k + 1) : uint8_t{0xAA},
                                static_cast<uint8_t>(pause ? 0 : 1),
                                Bcd(relative / 4500),
                                Bcd(relative / 75 % 60),
                                Bcd(relative % 75),
                                0,
                                Bcd(absolute / 4500),
                                Bcd(absolute / 75 % 60),
                                Bcd(absolute % 75)};
      EXPECT_EQ(0, std::memcmp(q, want, 10));
    } else {
      // A catalogue number or ISRC frame keeps the absolute frame only, never opens an area.
      EXPECT_EQ(q[9], Bcd(absolute % 75));
      EXPECT_NE(lba, starts[k]);
      EXPECT_NE(lba, leadOut);
    }
    if (!program) continue;
    auto raw = Send(*r, {0xBE, 0, 0, 0, a, b, 0, 0, 1, 0x10, 0x01, 0}, 2448);
    ASSERT_TRUE(raw.Good()) << raw.Sense();
    uint8_t rq[12] = {};
    for (int bit = 0; bit < 96; ++bit) {
      const uint8_t v = raw.data[2352 + bit];
      ASSERT_EQ(v >> 7, pause ? 1 : 0) << "P, bit " << bit;
      ASSERT_EQ(v & 0x3F, 0);
      if (v & 0x40) rq[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
    }
    EXPECT_EQ(0, std::memcmp(rq, q, 10));
    EXPECT_EQ(static_cast<uint16_t>(~LoadBE16(rq + 10)), QCrcBitwise(rq));
  }
  EXPECT_GT(modes[2], 15);  // at least one in a hundred blocks
  EXPECT_GT(modes[3], 4);
}

TEST(SimAudio, PressedAudioCdPlayPauseResume) {
  std::string dir = ScratchDir("audio-play");
  WriteTestWave(dir + "/a.wav", 2352 * 300, 1);
  WriteTestWave(dir + "/b.wav", 2352 * 200 + 100, 3);  // a partial last block is padded
  auto r = MakeRecorder("reader", "audio-cd:" + dir + "/a.wav," + dir + "/b.wav");
  auto toc = Send(*r, {0x43, 0, 0, 0, 0, 0, 0, 3, 0x24, 0}, 804);
  ASSERT_TRUE(toc.Good());
  ASSERT_EQ(toc.data.size(), 4u + 3 * 8);
  EXPECT_EQ(LoadBE32(&toc.data[16]), 300u);
  EXPECT_EQ(LoadBE32(&toc.data[24]), 501u);
  EXPECT_EQ(DiscInfo(*r).data[2] & 0x0F, 0x0E);
  auto cd =
      Send(*r, {0xBE, 0, 0, 0, 0x01, 0x2C, 0, 0, 1, 0x10, 0, 0}, 2352);  // first block of b.wav
  ASSERT_TRUE(cd.Good());
  EXPECT_EQ(cd.data[1], 3);
  // With each block's formatted Q behind it (cdrdao finds pre-gaps and indexes so): 2352 + 16.
  auto withQ = Send(*r, {0xBE, 0, 0, 0, 0x01, 0x2B, 0, 0, 2, 0xF8, 0x02, 0}, 2 * 2368);
  ASSERT_TRUE(withQ.Good()) << withQ.Sense();
  EXPECT_EQ(withQ.data[2368 + 1], 3);
  EXPECT_EQ(withQ.data[2352 + 1], 0x01);         // block 299: track 1
  EXPECT_EQ(withQ.data[2368 + 2352 + 1], 0x02);  // block 300: track 2
  // Raw P-W: Q in bit 6 of each byte, the CRC inverted as recorded; R-W: empty.
  auto raw = Send(*r, {0xBE, 0, 0, 0, 0x01, 0x2C, 0, 0, 1, 0xF8, 0x01, 0}, 2448);
  ASSERT_TRUE(raw.Good()) << raw.Sense();
  uint8_t q[12] = {};
  for (int bit = 0; bit < 96; ++bit)
    if (raw.data[2352 + bit] & 0x40) q[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
  EXPECT_EQ(q[1], 0x02);
  EXPECT_EQ(q[10], static_cast<uint8_t>(~withQ.data[2368 + 2352 + 10]));
  auto rw = Send(*r, {0xBE, 0, 0, 0, 0x01, 0x2C, 0, 0, 1, 0xF8, 0x04, 0}, 2448);
  ASSERT_TRUE(rw.Good()) << rw.Sense();
  EXPECT_TRUE(std::all_of(rw.data.begin() + 2352, rw.data.end(), [](uint8_t v) { return v == 0; }));
  EXPECT_EQ(Send(*r, {0xBE, 0, 0, 0, 0x01, 0x2C, 0, 0, 1, 0x10, 0x03, 0}, 2448).Sense(), "5/24/00");
  EXPECT_EQ(
      WriteBlocks(*MakeRecorder("cd-writer", "audio-cd:" + dir + "/a.wav"), 0, 1, 2352).Sense(),
      "5/30/05");

  EXPECT_EQ(Send(*r, {0x4B, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Sense(), "5/2C/00");  // nothing playing
  ASSERT_TRUE(Send(*r, {0xA5, 0, 0, 0, 0x01, 0x2C, 0, 0, 0, 200, 0, 0}).Good());
  auto playing = PlayStatus(*r);
  EXPECT_EQ(playing.status, 0x11);
  EXPECT_EQ(playing.track, 2);
  ASSERT_TRUE(Send(*r, {0x4B, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
  auto paused = PlayStatus(*r);
  EXPECT_EQ(paused.status, 0x12);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(PlayStatus(*r).position, paused.position);  // no progress while paused
  ASSERT_TRUE(Send(*r, {0x4B, 0, 0, 0, 0, 0, 0, 0, 1, 0}).Good());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto resumed = PlayStatus(*r);
  EXPECT_EQ(resumed.status, 0x11);
  EXPECT_GT(resumed.position, paused.position);
  ASSERT_TRUE(Send(*r, {0x1B, 0, 0, 0, 0, 0}).Good());  // stop ends play
  EXPECT_EQ(PlayStatus(*r).status, 0x15);
  EXPECT_EQ(Send(*r, {0xA5, 0, 0, 0, 0x01, 0x2C, 0, 0, 0x10, 0, 0, 0}).Sense(), "5/21/00");
  // PLAY AUDIO (10): a 16-bit length.
  ASSERT_TRUE(Send(*r, {0x45, 0, 0, 0, 0x01, 0x2C, 0, 0, 200, 0}).Good());
  EXPECT_EQ(PlayStatus(*r).status, 0x11);
  EXPECT_EQ(Send(*r, {0x45, 0, 0, 0, 0x01, 0x2C, 0, 0x10, 0, 0}).Sense(), "5/21/00");
}

TEST(SimAudio, PlayRefusedOnDataTrack) {
  auto r = MakeRecorder("cd-writer", "cd-r");
  ASSERT_TRUE(SetWriteParameters(*r, {}).Good());
  ASSERT_TRUE(WriteBlocks(*r, 0, 300).Good());
  ASSERT_TRUE(CloseTrack(*r, 1).Good());
  EXPECT_EQ(Send(*r, {0xA5, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0}).Sense(), "5/64/00");
}

TEST(SimTrace, EveryCommandIsTracedWithItsOutcome) {
  auto r = MakeRecorder("legacy-cd-writer", "cd-r");
  r->ClearTrace();
  Send(*r, {0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 255, 0}, 255);
  Send(*r, {0x1A, 0x08, 0x2A, 0, 255, 0}, 255);
  auto trace = r->Trace();
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_EQ(trace[0].Opcode(), 0x5A);
  EXPECT_EQ(trace[0].status, 2);
  EXPECT_EQ(trace[0].senseKey, 5);
  EXPECT_EQ(trace[0].asc, 0x20);
  EXPECT_EQ(trace[0].cdb.size(), 10u);
  EXPECT_EQ(trace[0].dataLength, 255u);
  EXPECT_EQ(trace[1].Opcode(), 0x1A);
  EXPECT_EQ(trace[1].status, 0);
  EXPECT_EQ(trace[1].cdb[2], 0x2A);
}

TEST(SimTrace, ExecuteIsSafeFromSeveralThreads) {
  auto r = MakeRecorder("dvd-writer", "dvd-ram");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 50; ++k) {
        WriteBlocks(*r, t * 100 + k, 1);
        Send(*r, {0, 0, 0, 0, 0, 0});
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(r->Trace().size(), 400u);
  auto rd = Send(*r, {0x28, 0, 0, 0, 1, 0x2C, 0, 0, 1, 0}, 2048);  // LBA 300 written by thread 3
  EXPECT_EQ(rd.data[0], static_cast<uint8_t>(300));
}

}  // namespace
