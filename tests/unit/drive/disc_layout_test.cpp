// The disc layout as a reader sees it: CD-TEXT packs decoded (against a pack set made by hand),
// and CDiscLayout reading tracks, pre-gaps, ISRC, catalogue number and CD-TEXT from an emulated
// recorder whose medium model holds them.
#include "drive/disc_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "diag/log.h"
#include "drive/cd_drive.h"
#include "drive/drive_manager.h"
#include "platform/cd_text.h"
#include "platform/crc16.h"
#include "platform/devices/device_namespace.h"
#include "platform/endian.h"
#include "sim/emulated_recorder.h"
#include "support/model_audio_disc.h"
#include "writers/dvd_writer.h"

namespace {

namespace fs = std::filesystem;

using orvane_test::CDTextReferencePacks;

TEST(CDText, CrcIsTheCcittCheckValue) {
  const std::string check = "123456789";
  EXPECT_EQ(Crc16Ccitt(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0x31C3);
}

TEST(CDText, DecodesAHandMadePackSet) {
  CCDTextReader r;
  r.Decode(CDTextReferencePacks());
  EXPECT_EQ(r.GoodPacks(), 6u);
  EXPECT_EQ(r.BadPacks(), 0u);
  ASSERT_EQ(r.Blocks(), std::vector<uint8_t>{0});
  EXPECT_EQ(r.Language(0), 0x09);
  EXPECT_EQ(r.Text(0, kCDTextPackTitle, 0), "ABC");
  EXPECT_EQ(r.Text(0, kCDTextPackTitle, 1), "Song One");
  EXPECT_EQ(r.Text(0, kCDTextPackTitle, 2), "Caf\xC3\xA9");
  for (uint8_t t : {0, 1, 2}) EXPECT_EQ(r.Text(0, kCDTextPackPerformer, t), "Band") << int(t);
  EXPECT_EQ(r.Text(0, kCDTextPackTitle, 3), "");
  EXPECT_EQ(r.Text(0, kCDTextPackSongwriter, 1), "");
}

TEST(CDText, PackWithBadCrcIsSkipped) {
  std::vector<uint8_t> packs = CDTextReferencePacks();
  packs[kCDTextPackSize + 6] ^= 0x01;  // a payload byte of the second title pack
  CCDTextReader r;
  r.Decode(packs);
  EXPECT_EQ(r.BadPacks(), 1u);
  EXPECT_EQ(r.Text(0, kCDTextPackTitle, 1), "Song One");  // its own bytes were in the first pack
  EXPECT_EQ(r.Text(0, kCDTextPackTitle, 2), "");
  EXPECT_EQ(r.Text(0, kCDTextPackPerformer, 2), "Band");
}

void WriteWave(const std::string& path, uint32_t blocks, uint8_t seed) {
  const uint32_t bytes = blocks * 2352;
  std::vector<uint8_t> h(44, 0);
  auto le32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  auto le16 = [&](size_t at, uint16_t v) {
    h[at] = v & 0xFF, h[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  std::memcpy(h.data(), "RIFF", 4), le32(4, 36 + bytes), std::memcpy(h.data() + 8, "WAVE", 4);
  std::memcpy(h.data() + 12, "fmt ", 4), le32(16, 16), le16(20, 1), le16(22, 2);
  le32(24, 44100), le32(28, 44100 * 4), le16(32, 4), le16(34, 16);
  std::memcpy(h.data() + 36, "data", 4), le32(40, bytes);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(h.data()), static_cast<std::streamsize>(h.size()));
  std::vector<char> pcm(bytes);
  for (uint32_t i = 0; i < bytes; ++i) pcm[i] = static_cast<char>(i * seed);
  out.write(pcm.data(), static_cast<std::streamsize>(pcm.size()));
}

class DiscLayoutOnEmulator : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ORVANE_DRIVES", "", 1);
    CDeviceNamespace::Instance().Reload();
    CDeviceNamespace::Instance().UnmapAll();
    // One folder per test: ctest runs them side by side.
    dir_ = fs::path(ORVANE_BINARY_DIR) / "test-scratch" / "disc_layout" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "state");
  }
  void TearDown() override { CDeviceNamespace::Instance().UnmapAll(); }

  // A pressed audio CD of three tracks (975, 500 and 300 blocks, back to back), saved in the
  // state folder, with the model's lead-in and sub-channel fields edited in as a disc-at-once
  // recording leaves them: track 2 has 75 blocks of index 0 (from LBA 900, a multiple of 90,
  // where the catalogue frame gives way to the position frame that opens the area) and an ISRC,
  // track 3 follows gaplessly, the session carries a catalogue number and the reference packs.
  std::shared_ptr<CEmulatedRecorder> MakeDisc() {
    std::vector<orvane_test::CModelTrack> tracks;
    const uint32_t blocks[] = {975, 500, 300};
    for (int k = 0; k < 3; ++k) {
      const std::string wav = (dir_ / ("t" + std::to_string(k + 1) + ".wav")).string();
      WriteWave(wav, blocks[k], static_cast<uint8_t>(3 + k));
      tracks.push_back({wav, 0, ""});
    }
    tracks[1].pregap = 75;
    tracks[1].isrc = "USABC2600001";
    std::string error;
    EXPECT_TRUE(orvane_test::MakeModelAudioDisc((dir_ / "state").string(), tracks, "4006381333931",
                                                CDTextReferencePacks(), &error))
        << error;
    std::shared_ptr<CEmulatedRecorder> r =
        CEmulatedRecorder::Open("cd-writer", (dir_ / "state").string(), &error);
    EXPECT_TRUE(r) << error;
    return r;
  }

  CCDDrive* Drive(DriveManager& m, std::shared_ptr<CEmulatedRecorder> r) {
    EXPECT_TRUE(CDeviceNamespace::Instance().MapTarget('E', r).ok());
    m.SetDriveCreator(CreateWriterObject);
    EXPECT_TRUE(m.InitDrives(0, &log_, 0));
    return m.GetDriveCount() == 1 ? m.GetDrive(0) : nullptr;
  }

  fs::path dir_;
  CLog log_;
};

TEST_F(DiscLayoutOnEmulator, TracksPreGapsCodesAndTexts) {
  auto r = MakeDisc();
  ASSERT_TRUE(r);
  DriveManager m;
  CCDDrive* d = Drive(m, r);
  ASSERT_TRUE(d);
  CDiscLayout layout;
  ASSERT_TRUE(layout.Read(*d));
  const auto& t = layout.Tracks();
  ASSERT_EQ(t.size(), 3u);
  const int32_t starts[] = {0, 975, 1475};
  const uint32_t lengths[] = {975, 500, 300};
  const uint32_t preGaps[] = {150, 75, 0};
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(t[k].number, k + 1);
    EXPECT_TRUE(t[k].IsAudio());
    EXPECT_EQ(t[k].session, 1u);
    EXPECT_EQ(t[k].start, starts[k]);
    EXPECT_EQ(t[k].length, lengths[k]);
    EXPECT_EQ(t[k].preGap, preGaps[k]);
  }
  EXPECT_TRUE(layout.PreGapsRead());
  EXPECT_EQ(t[0].isrc, "");
  EXPECT_EQ(t[1].isrc, "USABC2600001");
  EXPECT_EQ(layout.LeadOut(), 1775);
  EXPECT_EQ(layout.CatalogNumber(), "4006381333931");
  EXPECT_EQ(layout.CDTextPacks(), CDTextReferencePacks());
  EXPECT_EQ(layout.CDText().Text(0, kCDTextPackTitle, 1), "Song One");
}

// The Q frames the search walks past: the catalogue number at LBA 180 (a multiple of 90) and
// the ISRC of track 2 at 1040 (50 past one), each decoded from its mode 2 / mode 3 layout.
TEST_F(DiscLayoutOnEmulator, SubChannelCarriesCatalogueAndIsrcFrames) {
  auto r = MakeDisc();
  ASSERT_TRUE(r);
  DriveManager m;
  CCDDrive* d = Drive(m, r);
  ASSERT_TRUE(d);
  uint8_t q[16];
  ASSERT_TRUE(d->ReadSubChannelQ(180, q));
  EXPECT_EQ(q[0] & 0x0F, 2);
  const uint8_t mcn[] = {0x40, 0x06, 0x38, 0x13, 0x33, 0x93, 0x10};
  EXPECT_EQ(0, std::memcmp(q + 1, mcn, 7));
  EXPECT_EQ(LoadBE16(q + 10), Crc16Ccitt(q, 10));
  ASSERT_TRUE(d->ReadSubChannelQ(1040, q));
  EXPECT_EQ(q[0] & 0x0F, 3);
  // U=37 S=35 A=17 B=18 C=19 in 6 bits each, then 2 zero bits; year 26; serial 00001.
  const uint32_t bits = (37u << 26) | (35u << 20) | (17u << 14) | (18u << 8) | (19u << 2);
  EXPECT_EQ(LoadBE32(q + 1), bits);
  EXPECT_EQ(q[5], 0x26);
  EXPECT_EQ(q[6], 0x00);
  EXPECT_EQ(q[7], 0x00);
  EXPECT_EQ(q[8], 0x10);
  ASSERT_TRUE(d->ReadSubChannelQ(901, q));  // index 0 of track 2, 74 blocks before index 1
  EXPECT_EQ(q[0] & 0x0F, 1);
  EXPECT_EQ(q[1], 0x02);
  EXPECT_EQ(q[2], 0x00);
  EXPECT_EQ(q[4], 0x00);
  EXPECT_EQ(q[5], 0x74);  // BCD frames
}

}  // namespace
