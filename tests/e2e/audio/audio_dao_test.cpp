// Audio CDs recorded disc at once on the emulated CD recorder through the CD writer: session at
// once under a cue sheet, raw P-Q when the drive refuses session-at-once, raw P-W carrying
// CD-TEXT in the lead-in, and force raw. Three WAV files made by sox, recorded gapless; the
// recorder's table of contents and the tracks bchunk cuts from the exported disc are compared
// with the samples.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "recording/cd_text.h"
#include "support/checkers.h"
#include "support/emulated_writer.h"
#include "support/run_tool.h"
#include "support/wav_fixtures.h"
#include "tracks/audio_track.h"
#include "tracks/track_list.h"
#include "tracks/wave_file.h"
#include "writers/dvd_writer.h"

namespace {

using E = eEngineEvent;
using orvane_test::Be32;
using orvane_test::HaveTool;
using orvane_test::RunTool;
using wavtest::Bytes;

constexpr uint8_t kWrite10 = 0x2A;
constexpr uint8_t kModeSelect10 = 0x55;
constexpr uint8_t kSendCueSheet = 0x5D;
constexpr uint32_t kBlock = 2352;
// The blank CD-R's lead-in starts at 97:26:66: LBA 438516 - 450150.
constexpr int32_t kLeadInLba = -11634;

struct CSource {
  const char* name;
  const char* length;
  uint32_t blocks;
};
constexpr CSource kSources[] = {
    {"d1.wav", "44100s", 75},
    {"d2.wav", "50000s", 86},  // ends inside its last block
    {"d3.wav", "29999s", 52},
};

class AudioDao : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string tool = orvane_test::MissingTool({"sox", "bchunk"}); !tool.empty())
      ORVANE_CHECKER_MISSING() << tool << " is not installed (scripts/install-deps installs it)";
    orvane_test::ResetDeviceNamespace();
    m_dir = wavtest::ScratchPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(m_dir);
    m_list.SetOwnsTracks(TRUE);
    int k = 0;
    for (const CSource& s : kSources) {
      const std::string path = wavtest::SoxTone(s.name, wavtest::kCdOptions, s.length);
      ASSERT_FALSE(path.empty()) << "sox could not make " << s.name;
      m_samples.push_back(wavtest::SoxRawSamples(path));
      auto file = std::make_unique<CWaveFile>();
      ASSERT_EQ(file->OpenFile(path), TRUE) << path;
      auto* track = new CAudioTrack;
      // Gapless: only the first track keeps its two-second pre-gap.
      ASSERT_EQ(track->SetFile(std::move(file), k == 0 ? 150 : 0, 0), TRUE) << path;
      m_list.Insert(track, 0);
      ++k;
    }
  }
  void TearDown() override {
    m_manager.reset();
    CDeviceNamespace::Instance().UnmapAll();
    if (!HasFailure() && !m_dir.empty()) std::filesystem::remove_all(m_dir);
  }

  CCDWriterMMC* Writer(const std::string& profile = "cd-writer", const std::string& faults = "") {
    auto* w = orvane_test::OpenEmulatedWriter<CCDWriterMMC>(profile, "cd-r", m_log, m_recorder,
                                                            m_manager);
    if (w && !faults.empty()) {
      std::string error;
      EXPECT_TRUE(m_recorder->SetFaultScriptText(faults, &error)) << error;
    }
    return w;
  }

  void Record(CCDWriterMMC* writer) {
    m_poster.Clear();
    ASSERT_EQ(TRUE, writer->StartWrite(1, &m_list, &m_poster, ePriorityClass::kNormal));
    writer->JoinWorker();
  }

  // WRITE(10) commands in order: first block, block count, bytes.
  struct CWrite {
    int32_t lba;
    uint32_t blocks, bytes;
  };
  std::vector<CWrite> Writes() const {
    std::vector<CWrite> w;
    for (const auto& e : m_recorder->Trace())
      if (e.Opcode() == kWrite10)
        w.push_back(
            {static_cast<int32_t>(Be32(e.cdb, 2)), e.cdb[7] * 256u + e.cdb[8], e.dataLength});
    return w;
  }
  // Write type and data block type of the last MODE SELECT of page 05h that the drive took.
  std::pair<int, int> LastWriteParameters() const {
    std::pair<int, int> last{-1, -1};
    for (const auto& e : m_recorder->Trace())
      if (e.Opcode() == kModeSelect10 && e.status == 0 && e.parameters.size() > 8 + 4 &&
          (e.parameters[8] & 0x3F) == 0x05)
        last = {e.parameters[8 + 2] & 0x0F, e.parameters[8 + 4] & 0x0F};
    return last;
  }

  // The disc's tracks as the recorder holds them, then each track's bytes as bchunk cuts them
  // from the exported .bin/.cue.
  void ExpectGaplessDisc() {
    const CSimMediumInfo info = m_recorder->DescribeMedium();
    ASSERT_EQ(info.sessions.size(), 1u);
    EXPECT_TRUE(info.finalized);
    const auto& tracks = info.sessions[0].tracks;
    ASSERT_EQ(tracks.size(), 3u);
    int32_t start = 0;
    for (size_t k = 0; k < 3; ++k) {
      SCOPED_TRACE("track " + std::to_string(k + 1));
      EXPECT_EQ(tracks[k].start, start);
      EXPECT_EQ(tracks[k].mode, eSimTrackMode::kAudio);
      start += static_cast<int32_t>(kSources[k].blocks);
    }
    EXPECT_EQ(info.sessions[0].leadOutStart, start);

    const std::string base = m_dir + "/disc";
    std::string error, out;
    ASSERT_TRUE(m_recorder->Export(base + ".cue", 0, &error)) << error;
    ASSERT_EQ(RunTool({"bchunk", "-w", base + ".bin", base + ".cue", base + "-"}, &out), 0) << out;
    for (size_t k = 0; k < 3; ++k) {
      SCOPED_TRACE("track " + std::to_string(k + 1));
      char name[16];
      std::snprintf(name, sizeof name, "-%02zu.wav", k + 1);
      Bytes all = wavtest::ReadFile(base + name);
      ASSERT_GE(all.size(), 44u);
      Bytes got(all.begin() + 44, all.end());
      // The samples, then zeros only to the end of the track's last block: no gap between tracks.
      Bytes want = m_samples[k];
      want.resize(kSources[k].blocks * kBlock, 0);
      EXPECT_EQ(got.size(), want.size());
      EXPECT_TRUE(got == want);
    }
  }

  CLog m_log;
  std::shared_ptr<CEmulatedRecorder> m_recorder;
  std::unique_ptr<DriveManager> m_manager;
  CTestPoster m_poster;
  CTrackList m_list;
  std::string m_dir;
  std::vector<Bytes> m_samples;
};

TEST_F(AudioDao, SessionAtOnceUnderACueSheetFromMinus150) {
  CCDWriterMMC* writer = Writer();
  ASSERT_NE(nullptr, writer);
  Record(writer);
  ASSERT_EQ(E::kWriteComplete, m_poster.Codes().back()) << writer->GetWriteError().text;
  EXPECT_EQ((std::vector<E>{E::kPreparingToWrite, E::kTrackWriteStatus, E::kClosingDisc,
                            E::kWriteComplete}),
            m_poster.FoldedCodes());
  EXPECT_EQ(LastWriteParameters(), (std::pair<int, int>{2, 0}));
  const auto cues = orvane_test::TraceOf(*m_recorder, kSendCueSheet);
  ASSERT_EQ(cues.size(), 1u);
  // Lead-in, track 1 index 0 and 1, tracks 2 and 3 where their sound begins, lead-out.
  const Bytes expected = {0x01, 0, 0, 0x01, 0, 0, 0, 0,  0x01, 1,    0, 0x00, 0, 0, 0, 0,
                          0x01, 1, 1, 0x00, 0, 0, 2, 0,  0x01, 2,    1, 0x00, 0, 0, 3, 0,
                          0x01, 3, 1, 0x00, 0, 0, 4, 11, 0x01, 0xAA, 1, 0x01, 0, 0, 4, 63};
  EXPECT_EQ(cues[0].parameters, expected);
  const auto writes = Writes();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.front().lba, -150);  // track 1's own pre-gap, written by the host
  for (const CWrite& w : writes) EXPECT_EQ(w.bytes, w.blocks * kBlock);
  ExpectGaplessDisc();
  EXPECT_TRUE(m_recorder->MediumLog().empty());
}

TEST_F(AudioDao, RefusedSessionAtOnceFallsBackToRawPQ) {
  CCDWriterMMC* writer = Writer("cd-writer", "refuse-write-type 2");
  ASSERT_NE(nullptr, writer);
  Record(writer);
  ASSERT_EQ(E::kWriteComplete, m_poster.Codes().back()) << writer->GetWriteError().text;
  EXPECT_TRUE(writer->IsRawMode());
  EXPECT_EQ(LastWriteParameters(), (std::pair<int, int>{3, 1}));
  EXPECT_TRUE(orvane_test::TraceOf(*m_recorder, kSendCueSheet).empty());
  const auto writes = Writes();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.front().lba, kLeadInLba);
  uint32_t blocks = 0;
  for (const CWrite& w : writes) {
    EXPECT_EQ(w.bytes, w.blocks * (kBlock + 16));
    blocks += w.blocks;
  }
  // Lead-in (11484 blocks), the 150-block pre-gap and the tracks, and the lead-out (6750).
  EXPECT_EQ(blocks, 11484u + 150 + 75 + 86 + 52 + 6750);
  ExpectGaplessDisc();
  EXPECT_TRUE(m_recorder->MediumLog().empty());
}

TEST_F(AudioDao, ForceRawTakesTheRawPathOnADriveThatOffersSessionAtOnce) {
  CCDWriterMMC* writer = Writer();
  ASSERT_NE(nullptr, writer);
  writer->SetForceRaw(TRUE);
  Record(writer);
  ASSERT_EQ(E::kWriteComplete, m_poster.Codes().back()) << writer->GetWriteError().text;
  EXPECT_EQ(LastWriteParameters(), (std::pair<int, int>{3, 1}));
  ExpectGaplessDisc();
}

TEST_F(AudioDao, CdTextGoesRawPWIntoTheLeadIn) {
  m_list.SetDiscCDText(kCDTextTitle, "Gapless");
  m_list.SetDiscCDText(kCDTextPerformer, "Sox");
  const char* titles[] = {"One", "Two", "Three"};
  for (int k = 0; k < 3; ++k)
    m_list.Get(static_cast<int16_t>(k + 1))->SetCDText(kCDTextTitle, titles[k]);
  CCDWriterMMC* writer = Writer();
  ASSERT_NE(nullptr, writer);
  Record(writer);
  ASSERT_EQ(E::kWriteComplete, m_poster.Codes().back()) << writer->GetWriteError().text;
  EXPECT_EQ(LastWriteParameters(), (std::pair<int, int>{3, 3}));
  for (const CWrite& w : Writes()) EXPECT_EQ(w.bytes, w.blocks * (kBlock + 96));
  ExpectGaplessDisc();
  CCDTextEncoder encoder;
  std::string error;
  ASSERT_TRUE(encoder.Encode(CTrackListCDTextSource(m_list), &error)) << error;
  EXPECT_EQ(m_recorder->DescribeMedium().sessions[0].cdText, encoder.Packs());
}

TEST_F(AudioDao, CdTextOnADriveWithoutRawPWIsAnErrorNotALoss) {
  m_list.SetDiscCDText(kCDTextTitle, "Gapless");
  CCDWriterMMC* writer = Writer("padded-writer");
  ASSERT_NE(nullptr, writer);
  std::string error;
  ASSERT_TRUE(m_recorder->SetFaultScriptText("refuse-write-type 3", &error)) << error;
  Record(writer);
  ASSERT_EQ(E::kWriteError, m_poster.Codes().back());
  EXPECT_EQ(writer->GetWriteError().type, errInvalidWriteMode);
  EXPECT_NE(writer->GetWriteError().text.find("CD-TEXT"), std::string::npos)
      << writer->GetWriteError().text;
  EXPECT_TRUE(Writes().empty());
}

// Texts that come only from the sound files' tags were not asked for: on the same drive the
// disc is recorded session-at-once without them.
TEST_F(AudioDao, TagTextsOnADriveWithoutRawPWAreLeftOut) {
  m_list.Get(1)->SetTagCDText(kCDTextTitle, "Tagged");
  CCDWriterMMC* writer = Writer("padded-writer");
  ASSERT_NE(nullptr, writer);
  std::string error;
  ASSERT_TRUE(m_recorder->SetFaultScriptText("refuse-write-type 3", &error)) << error;
  Record(writer);
  ASSERT_EQ(E::kWriteComplete, m_poster.Codes().back()) << writer->GetWriteError().text;
  EXPECT_EQ(LastWriteParameters().first, 2);
  EXPECT_TRUE(m_recorder->DescribeMedium().sessions[0].cdText.empty());
  ExpectGaplessDisc();
}

}  // namespace
