// Exported discs read by independent tools: an audio CD recorded session-at-once on the
// emulated recorder, exported as .bin + .cue, is read by cd-info and cdrdao; a recorded data
// session exported as .iso is read by isoinfo. WAV fixtures are made with sox at test time.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/endian.h"
#include "sim/emulated_recorder.h"
#include "support/checkers.h"
#include "support/run_tool.h"

namespace fs = std::filesystem;

namespace {

using orvane_test::HaveTool;
using orvane_test::RunTool;

std::string Scratch(const std::string& name) {
  fs::path p = fs::path(ORVANE_BINARY_DIR) / "sim-interop" / name;
  std::error_code ec;
  fs::remove_all(p, ec);
  fs::create_directories(p, ec);
  return p.string();
}

struct CReply {
  CScsiOutcome out;
  bool Good() const { return out.status == 0; }
};

CReply Cmd(CEmulatedRecorder& r, std::vector<uint8_t> cdb, std::vector<uint8_t> data = {}) {
  CScsiCommand c;
  c.cdb = cdb.data();
  c.cdbLength = static_cast<uint8_t>(cdb.size());
  c.data = data.empty() ? nullptr : data.data();
  c.dataLength = static_cast<uint32_t>(data.size());
  c.direction = data.empty() ? eScsiDirection::kNone : eScsiDirection::kToDevice;
  return {r.Execute(c)};
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// PCM of a canonical 44-byte-header WAV as sox writes it.
std::vector<uint8_t> Pcm(const std::string& wav) {
  std::vector<uint8_t> all = ReadAll(wav);
  return all.size() > 44 ? std::vector<uint8_t>(all.begin() + 44, all.end())
                         : std::vector<uint8_t>{};
}

void CueEntry(std::vector<uint8_t>& s, uint8_t adr, uint8_t tno, uint8_t index, uint8_t form,
              uint32_t f) {
  uint8_t e[8] = {adr,
                  tno,
                  index,
                  form,
                  0,
                  static_cast<uint8_t>(f / 4500),
                  static_cast<uint8_t>(f / 75 % 60),
                  static_cast<uint8_t>(f % 75)};
  s.insert(s.end(), e, e + 8);
}

// Records the PCM of each file as one audio track, session-at-once, the way a recorder is
// driven: page 05h write type 2, SEND CUE SHEET, WRITE(10) from LBA -150, SYNCHRONIZE CACHE.
void RecordAudioDao(CEmulatedRecorder& r, const std::vector<std::vector<uint8_t>>& tracks) {
  std::vector<uint8_t> sense10(255);
  CScsiCommand ms;
  uint8_t cdb[10] = {0x5A, 0x08, 0x05, 0, 0, 0, 0, 0, 255, 0};
  ms.cdb = cdb;
  ms.cdbLength = 10;
  ms.data = sense10.data();
  ms.dataLength = 255;
  ms.direction = eScsiDirection::kFromDevice;
  ASSERT_EQ(r.Execute(ms).status, 0);
  std::vector<uint8_t> list(sense10.begin(), sense10.begin() + 8 + 52);
  list[0] = list[1] = 0;
  list[8] &= 0x3F;
  list[8 + 2] = static_cast<uint8_t>((list[8 + 2] & 0xF0) | 2);
  list[8 + 3] = 0x00;  // multi-session 00b (close the disc), track mode 0
  list[8 + 4] = 0x00;  // 2352-byte audio blocks
  ASSERT_TRUE(
      Cmd(r, {0x55, 0x10, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(list.size()), 0}, list).Good());

  std::vector<uint8_t> sheet;
  CueEntry(sheet, 0x01, 0, 0, 0x01, 0);
  CueEntry(sheet, 0x01, 1, 0, 0x00, 0);
  uint32_t at = 150;
  std::vector<uint32_t> blocks;
  for (size_t t = 0; t < tracks.size(); ++t) {
    CueEntry(sheet, 0x01, static_cast<uint8_t>(t + 1), 1, 0x00, at);
    blocks.push_back(static_cast<uint32_t>((tracks[t].size() + 2351) / 2352));
    at += blocks.back();
  }
  CueEntry(sheet, 0x01, 0xAA, 1, 0x01, at);
  uint32_t n = static_cast<uint32_t>(sheet.size());
  ASSERT_TRUE(
      Cmd(r, {0x5D, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 0},
          sheet)
          .Good());

  std::vector<uint8_t> stream(150 * 2352, 0);  // the pre-gap of track 1: silence
  for (const auto& t : tracks) {
    stream.insert(stream.end(), t.begin(), t.end());
    stream.resize((stream.size() + 2351) / 2352 * 2352, 0);
  }
  int64_t lba = -150;
  for (size_t off = 0; off < stream.size(); off += 27 * 2352) {
    size_t bytes = std::min<size_t>(27 * 2352, stream.size() - off);
    uint16_t k = static_cast<uint16_t>(bytes / 2352);
    uint32_t a = static_cast<uint32_t>(static_cast<int32_t>(lba));
    std::vector<uint8_t> chunk(stream.begin() + off, stream.begin() + off + bytes);
    ASSERT_TRUE(Cmd(r,
                    {0x2A, 0, uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a), 0,
                     uint8_t(k >> 8), uint8_t(k), 0},
                    chunk)
                    .Good())
        << lba;
    lba += k;
  }
  ASSERT_TRUE(Cmd(r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
}

class SimInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string tool = orvane_test::MissingTool({"sox", "cd-info", "cdrdao"});
        !tool.empty())
      ORVANE_CHECKER_MISSING() << tool << " is not installed (scripts/install-deps installs it)";
    m_dir = Scratch(::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::string out;
    // 4 s and 4.5 s of tone (4.5 s = 337.5 blocks: the last block is padded).
    ASSERT_EQ(RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", m_dir + "/a.wav", "synth",
                       "4", "sine", "440"},
                      &out),
              0)
        << out;
    ASSERT_EQ(RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", m_dir + "/b.wav", "synth",
                       "4.5", "sine", "660"},
                      &out),
              0)
        << out;
  }
  std::string m_dir;
};

TEST_F(SimInterop, RecordedAudioCdExportIsReadByCdInfoAndCdrdao) {
  std::string error;
  auto r = CEmulatedRecorder::Open("cd-writer", "", &error);
  ASSERT_TRUE(r) << error;
  ASSERT_TRUE(r->LoadMedium("cd-r", &error)) << error;
  EXPECT_EQ(Cmd(*r, {0, 0, 0, 0, 0, 0}).out.sense[12], 0x29);  // the first command after power on
  std::vector<uint8_t> a = Pcm(m_dir + "/a.wav"), b = Pcm(m_dir + "/b.wav");
  ASSERT_EQ(a.size(), 300u * 2352);
  RecordAudioDao(*r, {a, b});
  ASSERT_TRUE(r->Export(m_dir + "/disc.cue", 0, &error)) << error;

  std::string out;
  ASSERT_EQ(
      RunTool({"cd-info", "--no-header", "--no-device-info", "--cue-file", m_dir + "/disc.cue"},
              &out),
      0)
      << out;
  // The track list: track 1 at 00:02:00 (LBA 0), track 2 at 00:06:00 (LBA 300), lead-out at 638.
  EXPECT_NE(out.find("CD-ROM Track List (1 - 2)"), std::string::npos) << out;
  EXPECT_NE(out.find("  1: 00:02:00  000000 audio"), std::string::npos) << out;
  EXPECT_NE(out.find("  2: 00:06:00  000300 audio"), std::string::npos) << out;
  EXPECT_NE(out.find("170: 00:10:38  000638 leadout"), std::string::npos) << out;
  EXPECT_NE(out.find("Disc mode is listed as: CD-DA"), std::string::npos) << out;

  // cdrdao opens the .bin named in the .cue relative to its working folder.
  ASSERT_EQ(RunTool({"cdrdao", "show-toc", "disc.cue"}, &out, m_dir), 0) << out;
  EXPECT_NE(out.find("TOC TYPE: CD_DA"), std::string::npos) << out;
  EXPECT_NE(out.find("TRACK  2  Mode AUDIO"), std::string::npos) << out;
  EXPECT_NE(out.find("END    00:04:00(   300)"), std::string::npos) << out;
  EXPECT_NE(out.find("START  00:04:00(   300)"), std::string::npos) << out;
  EXPECT_NE(out.find("END    00:08:38(   638)"), std::string::npos) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;

  // The .bin holds the PCM as recorded, track after track.
  std::vector<uint8_t> bin = ReadAll(m_dir + "/disc.bin");
  ASSERT_EQ(bin.size(), 638u * 2352);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), bin.begin()));
  EXPECT_TRUE(std::equal(b.begin(), b.end(), bin.begin() + 300 * 2352));
}

TEST_F(SimInterop, PressedAudioCdExportIsReadByCdrdao) {
  std::string error;
  auto r = CEmulatedRecorder::Open("reader", "", &error);
  ASSERT_TRUE(r) << error;
  ASSERT_TRUE(r->LoadMedium("audio-cd:" + m_dir + "/a.wav," + m_dir + "/b.wav", &error)) << error;
  ASSERT_TRUE(r->Export(m_dir + "/pressed", 0, &error)) << error;
  std::string out;
  ASSERT_EQ(RunTool({"cdrdao", "show-toc", "pressed.cue"}, &out, m_dir), 0) << out;
  EXPECT_NE(out.find("END    00:08:38(   638)"), std::string::npos) << out;
  ASSERT_EQ(
      RunTool({"cd-info", "--no-header", "--no-device-info", "--cue-file", m_dir + "/pressed.cue"},
              &out),
      0)
      << out;
  EXPECT_NE(out.find("CD-ROM Track List (1 - 2)"), std::string::npos) << out;
}

TEST(SimInteropIso, RecordedDataSessionExportIsReadByIsoinfo) {
  if (!HaveTool("genisoimage") || !HaveTool("isoinfo"))
    ORVANE_CHECKER_MISSING() << "genisoimage/isoinfo not installed";
  std::string dir = Scratch("iso");
  std::ofstream(dir + "/hello.txt") << "hello from the emulated recorder\n";
  std::string out;
  ASSERT_EQ(RunTool({"genisoimage", "-quiet", "-J", "-V", "SIMTEST", "-o", dir + "/src.iso",
                     dir + "/hello.txt"},
                    &out),
            0)
      << out;
  std::vector<uint8_t> iso = ReadAll(dir + "/src.iso");
  ASSERT_EQ(iso.size() % 2048, 0u);
  std::string error;
  auto r = CEmulatedRecorder::Open("dvd-writer", "", &error);
  ASSERT_TRUE(r) << error;
  ASSERT_TRUE(r->LoadMedium("cd-r", &error)) << error;
  EXPECT_EQ(Cmd(*r, {0, 0, 0, 0, 0, 0}).out.sense[12], 0x29);  // the first command after power on
  // Track-at-once: 27 blocks per WRITE(10), then close track and session. A track lasts 4 s
  // at least: a smaller image is followed by zero blocks up to 300.
  std::vector<uint8_t> track = iso;
  track.resize(std::max<size_t>(track.size(), 300 * 2048), 0);
  uint32_t blocks = static_cast<uint32_t>(track.size() / 2048);
  for (uint32_t lba = 0; lba < blocks; lba += 27) {
    uint16_t k = static_cast<uint16_t>(std::min<uint32_t>(27, blocks - lba));
    std::vector<uint8_t> chunk(track.begin() + lba * 2048, track.begin() + (lba + k) * 2048);
    ASSERT_TRUE(
        Cmd(*r, {0x2A, 0, 0, 0, uint8_t(lba >> 8), uint8_t(lba), 0, 0, uint8_t(k), 0}, chunk)
            .Good());
  }
  ASSERT_TRUE(Cmd(*r, {0x5B, 0, 1, 0, 0, 1, 0, 0, 0, 0}).Good());
  ASSERT_TRUE(Cmd(*r, {0x5B, 0, 2, 0, 0, 0, 0, 0, 0, 0}).Good());
  ASSERT_TRUE(r->Export(dir + "/out.iso", 0, &error)) << error;
  EXPECT_EQ(ReadAll(dir + "/out.iso"), track);
  ASSERT_EQ(RunTool({"isoinfo", "-d", "-i", dir + "/out.iso"}, &out), 0) << out;
  EXPECT_NE(out.find("Volume id: SIMTEST"), std::string::npos) << out;
  // The volume keeps its own size; the padding lies behind it.
  EXPECT_NE(out.find("Volume size is: " + std::to_string(iso.size() / 2048) + "\n"),
            std::string::npos)
      << out;
  ASSERT_EQ(RunTool({"isoinfo", "-J", "-l", "-i", dir + "/out.iso"}, &out), 0) << out;
  EXPECT_NE(out.find("hello.txt"), std::string::npos) << out;
}

}  // namespace
