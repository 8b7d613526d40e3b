// An audio CD recorded track at once on the emulated CD recorder through the CD writer, reached
// as a real drive is (device namespace, pass-through transport, drive manager). Three WAV files
// made by sox become three audio tracks; the disc's table of contents is read back through the
// drive, the disc is exported as .bin/.cue and read by cd-info and bchunk, and each track's bytes
// are compared with the samples sox decodes from its file.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "mmc/mmc_format.h"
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
using wavtest::Bytes;
constexpr uint32_t kBlock = 2352;
constexpr uint32_t kPreGap = 150;
// A CD recorder ends a track-at-once track with 2 run-out blocks and starts the next one behind
// 1 link and 4 run-in blocks: the next writable address lies 7 blocks past the track's end.
constexpr uint32_t kTaoGap = 7;

using orvane_test::Be32;
using orvane_test::HaveTool;
using orvane_test::RunTool;

// What one track must hold: 2 s of silence, the samples, zeros to the end of the last block.
Bytes ExpectedTrack(const Bytes& samples) {
  Bytes b(kPreGap * kBlock, 0);
  b.insert(b.end(), samples.begin(), samples.end());
  b.resize((b.size() + kBlock - 1) / kBlock * kBlock, 0);
  return b;
}

// The three files: a whole number of blocks (44100 frames = 75 blocks), and two that end inside
// a block (50000 frames: 86 blocks, the last one part-filled; 29999 frames: 52 blocks).
struct CSource {
  const char* name;
  const char* length;
  uint32_t blocks;  // pre-gap included
};
constexpr CSource kSources[] = {
    {"t1.wav", "44100s", kPreGap + 75},
    {"t2.wav", "50000s", kPreGap + 86},
    {"t3.wav", "29999s", kPreGap + 52},
};

class AudioRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string tool = orvane_test::MissingTool({"sox", "cd-info", "bchunk"});
        !tool.empty())
      ORVANE_CHECKER_MISSING() << tool << " is not installed (scripts/install-deps installs it)";
    orvane_test::ResetDeviceNamespace();
    m_dir = wavtest::ScratchPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(m_dir);
    for (const CSource& s : kSources) {
      const std::string path = wavtest::SoxTone(s.name, wavtest::kCdOptions, s.length);
      ASSERT_FALSE(path.empty()) << "sox could not make " << s.name;
      m_wavs.push_back(path);
      m_samples.push_back(wavtest::SoxRawSamples(path));
      ASSERT_FALSE(m_samples.back().empty());
    }
    m_list.SetOwnsTracks(TRUE);
    for (const std::string& path : m_wavs) {
      auto file = std::make_unique<CWaveFile>();
      ASSERT_EQ(file->OpenFile(path), TRUE) << path;
      auto* track = new CAudioTrack;
      ASSERT_EQ(track->SetFile(std::move(file), kPreGap, 0), TRUE) << path;
      m_list.Insert(track, 0);
    }
  }
  void TearDown() override {
    m_manager.reset();
    CDeviceNamespace::Instance().UnmapAll();
    // The exported discs are kept only to look at a failure.
    if (!HasFailure() && !m_dir.empty()) std::filesystem::remove_all(m_dir);
  }

  // The CD writer on letter E with a blank CD-R; null (and a failure) when it cannot be made.
  CCDWriterMMC* Writer() {
    return orvane_test::OpenEmulatedWriter<CCDWriterMMC>("cd-writer", "cd-r", m_log, m_recorder,
                                                         m_manager);
  }

  void Record(CCDWriterMMC* writer) {
    m_poster.Clear();
    ASSERT_EQ(TRUE, writer->StartWrite(0, &m_list, &m_poster, ePriorityClass::kNormal));
    writer->JoinWorker();
  }

  // The first block of every run of WRITE(10) commands, in trace order (one run per track).
  std::vector<uint32_t> TrackWriteStarts() const {
    std::vector<uint32_t> starts;
    int64_t next = -1;
    for (const auto& e : m_recorder->Trace()) {
      if (e.Opcode() != opcode::kWrite10) continue;
      const uint32_t lba = Be32(e.cdb, 2);
      const uint32_t n = e.cdb[7] * 256u + e.cdb[8];
      EXPECT_EQ(n * kBlock, e.dataLength) << "audio is written in 2352-byte blocks";
      EXPECT_LE(n, 27u);
      if (lba != next) starts.push_back(lba);
      next = lba + n;
    }
    return starts;
  }

  // Exports the disc and splits it with bchunk: the bytes of each track, in order.
  std::vector<Bytes> ExportedTracks(const std::string& base) {
    std::string error;
    EXPECT_TRUE(m_recorder->Export(base + ".cue", 0, &error)) << error;
    std::string out;
    EXPECT_EQ(RunTool({"bchunk", "-w", base + ".bin", base + ".cue", base + "-"}, &out), 0) << out;
    std::vector<Bytes> tracks;
    for (int k = 1;; ++k) {
      char name[16];
      std::snprintf(name, sizeof name, "%02d.wav", k);
      const std::string path = base + "-" + name;
      if (!std::filesystem::exists(path)) break;
      // bchunk -w puts a 44-byte canonical header in front of the track's bytes as they are.
      Bytes all = wavtest::ReadFile(path);
      tracks.push_back(all.size() >= 44 ? Bytes(all.begin() + 44, all.end()) : Bytes{});
    }
    return tracks;
  }

  // Each exported track is the file's samples behind 2 s of silence, block-padded; what follows
  // inside the track's extent (the silence that pads it to 4 s, the run-out the recorder wrote)
  // holds only zeros.
  void ExpectTracksHoldTheSamples(const std::vector<Bytes>& tracks) {
    ASSERT_EQ(tracks.size(), m_samples.size());
    for (size_t k = 0; k < tracks.size(); ++k) {
      SCOPED_TRACE("track " + std::to_string(k + 1));
      const Bytes want = ExpectedTrack(m_samples[k]);
      ASSERT_EQ(want.size(), kSources[k].blocks * kBlock);
      ASSERT_GE(tracks[k].size(), want.size());
      EXPECT_TRUE(std::equal(want.begin(), want.end(), tracks[k].begin()));
      EXPECT_TRUE(std::all_of(tracks[k].begin() + static_cast<long>(want.size()), tracks[k].end(),
                              [](uint8_t b) { return b == 0; }));
    }
  }

  CLog m_log;
  std::shared_ptr<CEmulatedRecorder> m_recorder;
  std::unique_ptr<DriveManager> m_manager;
  CTestPoster m_poster;
  CTrackList m_list;
  std::string m_dir;
  std::vector<std::string> m_wavs;
  std::vector<Bytes> m_samples;
};

TEST_F(AudioRecording, ThreeWavFilesBecomeThreeAudioTracks) {
  CCDWriterMMC* writer = Writer();
  ASSERT_NE(nullptr, writer);
  writer->SetCloseSession(TRUE);
  writer->SetCloseDisc(TRUE);
  Record(writer);
  ASSERT_EQ(E::kWriteComplete, m_poster.Codes().back()) << writer->GetWriteError().text;

  // The flow: three tracks, each closed, then the disc.
  EXPECT_EQ((std::vector<E>{E::kPreparingToWrite, E::kTrackWriteStatus, E::kClosingTrack,
                            E::kTrackWriteStatus, E::kClosingTrack, E::kTrackWriteStatus,
                            E::kClosingTrack, E::kClosingDisc, E::kWriteComplete}),
            m_poster.FoldedCodes());
  std::vector<int32_t> closed;
  for (const auto& p : m_poster.Events())
    if (p.event.code == E::kClosingTrack) closed.push_back(p.event.trackNumber);
  EXPECT_EQ(closed, (std::vector<int32_t>{1, 2, 3}));

  // Every track starts at the next writable address the recorder gave after the one before;
  // each is shorter than 4 s and went out padded with silence to 300 blocks.
  const std::vector<uint32_t> starts = TrackWriteStarts();
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[0], 0u);
  for (size_t k = 1; k < 3; ++k)
    EXPECT_EQ(starts[k], starts[k - 1] + std::max(kSources[k - 1].blocks, 300u) + kTaoGap);
  // Before each track the write parameters page is set again (the per-track write mode).
  size_t selects = 0;
  for (const auto& e : m_recorder->Trace()) selects += e.Opcode() == opcode::kModeSelect10;
  EXPECT_GE(selects, 3u);

  // The table of contents as a host reads it: three audio tracks at those starts.
  ASSERT_EQ(writer->ReadTableOfContents(), TRUE);
  const CTocRecord* toc = writer->GetTableOfContents();
  ASSERT_NE(toc, nullptr);
  ASSERT_EQ(toc->GetLastTrack(), 3);
  for (uint32_t k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(toc->IsAudioTrack(k), TRUE);
    EXPECT_EQ(toc->GetTrackStart(k), starts[k - 1]);
  }
  EXPECT_TRUE(m_recorder->DescribeMedium().finalized);

  // The exported disc, read by independent tools.
  const std::string base = m_dir + "/disc";
  const std::vector<Bytes> tracks = ExportedTracks(base);
  std::string out;
  ASSERT_EQ(RunTool({"cd-info", "--no-header", "--no-device-info", "--no-cddb", "--cue-file",
                     base + ".cue"},
                    &out),
            0)
      << out;
  EXPECT_NE(out.find("Disc mode is listed as: CD-DA"), std::string::npos) << out;
  EXPECT_NE(out.find("CD-ROM Track List (1 - 3)"), std::string::npos) << out;
  EXPECT_EQ(out.find(" data "), std::string::npos) << out;
  ExpectTracksHoldTheSamples(tracks);
}

// The same list recorded again, and again after a recording that failed in the middle of the
// second track, gives the same audio: no track turns into silence.
TEST_F(AudioRecording, TheSameListRecordsTheSameAudioEveryTime) {
  std::vector<std::vector<Bytes>> runs;
  for (const char* fault : {"", "", "fail-write-at 400 3/0C/00", ""}) {
    SCOPED_TRACE(std::string("run ") + std::to_string(runs.size() + 1) +
                 (*fault ? " (failing)" : ""));
    m_manager.reset();
    CDeviceNamespace::Instance().UnmapAll();
    CCDWriterMMC* writer = Writer();
    ASSERT_NE(nullptr, writer);
    writer->SetCloseSession(TRUE);
    writer->SetCloseDisc(TRUE);
    std::string error;
    if (*fault) {
      ASSERT_TRUE(m_recorder->SetFaultScriptText(fault, &error)) << error;
    }
    Record(writer);
    if (*fault) {
      ASSERT_EQ(E::kWriteError, m_poster.Codes().back());
      continue;
    }
    ASSERT_EQ(E::kWriteComplete, m_poster.Codes().back()) << writer->GetWriteError().text;
    runs.push_back(ExportedTracks(m_dir + "/run" + std::to_string(runs.size() + 1)));
    ExpectTracksHoldTheSamples(runs.back());
  }
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1], runs[0]);
  EXPECT_EQ(runs[2], runs[0]);
}

}  // namespace
