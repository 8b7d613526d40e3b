// orvane audio --cue: cue sheets as rippers write them, turned into one whole WAV per track with
// its pre-gap, texts and ISRC; what the engine cannot record is refused with a reason.
#include "cue_import.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr long kBlock = 588;  // stereo samples per CD block

// Sample frames of a fixture: frame i holds (i * 7 + 1, i * 13 + 2), except in the silent
// ranges [from, to) given in blocks.
std::vector<short> Samples(long blocks, const std::vector<std::pair<long, long>>& silent = {}) {
  std::vector<short> s(static_cast<size_t>(blocks * kBlock) * 2);
  for (long i = 0; i < blocks * kBlock; ++i) {
    bool quiet = false;
    for (const auto& [from, to] : silent) quiet = quiet || (i >= from * kBlock && i < to * kBlock);
    s[2 * i] = quiet ? 0 : static_cast<short>(i * 7 + 1);
    s[2 * i + 1] = quiet ? 0 : static_cast<short>(i * 13 + 2);
  }
  return s;
}

void WriteSound(const std::string& path, const std::vector<short>& s, int channels = 2,
                int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << path;
  sf_writef_short(f, s.data(), static_cast<sf_count_t>(s.size()) / channels);
  sf_close(f);
}

std::vector<short> ReadSound(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<short> s(static_cast<size_t>(info.frames * info.channels));
  sf_readf_short(f, s.data(), info.frames);
  sf_close(f);
  return s;
}

std::vector<short> Range(const std::vector<short>& s, long fromBlock, long toBlock) {
  return {s.begin() + fromBlock * kBlock * 2, s.begin() + toBlock * kBlock * 2};
}

class CueImport : public ::testing::Test {
 protected:
  CTempDir m_temp{"orvane-cue"};
  void SetUp() override {
    dir_ = m_temp.path();
    ASSERT_FALSE(dir_.empty());
    fs::create_directories(dir_ + "/pieces");
    fs::create_directories(dir_ + "/rip");
  }
  std::string Cue(const std::string& text) {
    const std::string path = dir_ + "/rip/disc.cue";
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string dir_;
};

// One image of the whole disc, as a ripper writes it: track 2's INDEX 00 covers digital
// silence (a pre-gap of silence), track 3's covers sound (a pre-gap playing that sound).
TEST_F(CueImport, SingleImageIsCutAtTheIndexMarks) {
  const std::vector<short> image = Samples(400, {{100, 150}});
  WriteSound(dir_ + "/rip/image.wav", image);
  CCuePlan plan;
  std::string error;
  ASSERT_TRUE(LoadCueSheet(Cue("CATALOG 4006381333931\n"
                               "PERFORMER \"Band\"\n"
                               "TITLE \"Caf\xE9 Album\"\n"
                               "FILE \"image.wav\" WAVE\n"
                               "  TRACK 01 AUDIO\n"
                               "    TITLE \"One\"\n"
                               "    INDEX 01 00:00:00\n"
                               "  TRACK 02 AUDIO\n"
                               "    TITLE \"Two\"\n"
                               "    SONGWRITER \"Writer\"\n"
                               "    ISRC USABC2600001\n"
                               "    INDEX 00 00:01:25\n"
                               "    INDEX 01 00:02:00\n"
                               "  TRACK 03 AUDIO\n"
                               "    INDEX 00 00:03:00\n"
                               "    INDEX 01 00:04:00\n"),
                           dir_ + "/pieces", &plan, &error))
      << error;
  EXPECT_EQ(plan.catalog, "4006381333931");
  EXPECT_EQ(plan.discTexts[0], "Caf\xC3\xA9 Album");
  EXPECT_EQ(plan.discTexts[1], "Band");
  ASSERT_EQ(plan.tracks.size(), 3u);
  EXPECT_EQ(plan.tracks[0].texts[0], "One");
  EXPECT_EQ(plan.tracks[1].texts[0], "Two");
  EXPECT_EQ(plan.tracks[1].texts[2], "Writer");
  EXPECT_EQ(plan.tracks[1].isrc, "USABC2600001");
  const unsigned preGaps[] = {150, 50, 75};
  // Each track ends where the next one's INDEX 00 begins.
  const long ranges[][2] = {{0, 100}, {150, 225}, {300, 400}};
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k + 1);
    EXPECT_EQ(plan.tracks[k].preGapBlocks, preGaps[k]);
    EXPECT_EQ(fs::path(plan.tracks[k].file).parent_path(), fs::path(dir_ + "/pieces"));
    EXPECT_EQ(ReadSound(plan.tracks[k].file), Range(image, ranges[k][0], ranges[k][1]));
  }
  EXPECT_TRUE(plan.tracks[1].preGapFile.empty());
  EXPECT_EQ(ReadSound(plan.tracks[2].preGapFile), Range(image, 225, 300));
  EXPECT_TRUE(plan.notices.empty());
}

// A file per track that begins with its own INDEX 00 sound; without INDEX 00 the sound before
// INDEX 01 is the pre-gap too, behind the PREGAP silence (libcue lets INDEX 00 replace PREGAP).
TEST_F(CueImport, SoundBeforeIndex01InItsOwnFileIsThePreGap) {
  WriteSound(dir_ + "/rip/01.wav", Samples(80));
  const std::vector<short> second = Samples(90);
  WriteSound(dir_ + "/rip/02.wav", second);
  WriteSound(dir_ + "/rip/03.wav", second);
  CCuePlan plan;
  std::string error;
  ASSERT_TRUE(LoadCueSheet(
      Cue("FILE \"01.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
          "FILE \"02.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:30\n"
          "FILE \"03.wav\" WAVE\n  TRACK 03 AUDIO\n    PREGAP 00:00:10\n    INDEX 01 00:00:30\n"),
      dir_ + "/pieces", &plan, &error))
      << error;
  ASSERT_EQ(plan.tracks.size(), 3u);
  EXPECT_EQ(plan.tracks[0].file, dir_ + "/rip/01.wav");
  EXPECT_EQ(plan.tracks[1].preGapBlocks, 30u);
  EXPECT_EQ(ReadSound(plan.tracks[1].file), Range(second, 30, 90));
  EXPECT_EQ(ReadSound(plan.tracks[1].preGapFile), Range(second, 0, 30));
  EXPECT_EQ(plan.tracks[2].preGapBlocks, 40u);
  std::vector<short> gap(10 * kBlock * 2, 0);
  const std::vector<short> sound = Range(second, 0, 30);
  gap.insert(gap.end(), sound.begin(), sound.end());
  EXPECT_EQ(ReadSound(plan.tracks[2].preGapFile), gap);
}

// A file per track is played as it is, whatever its format, found beside the cue sheet; PREGAP
// is silence before the track.
TEST_F(CueImport, FilePerTrackWithPregap) {
  WriteSound(dir_ + "/rip/01.wav", Samples(80));
  WriteSound(dir_ + "/rip/02.flac", Samples(60), 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  CCuePlan plan;
  std::string error;
  ASSERT_TRUE(LoadCueSheet(Cue("FILE \"01.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                               "FILE \"02.flac\" WAVE\n  TRACK 02 AUDIO\n    PREGAP 00:01:00\n"
                               "    INDEX 01 00:00:00\n"),
                           dir_ + "/pieces", &plan, &error))
      << error;
  ASSERT_EQ(plan.tracks.size(), 2u);
  EXPECT_EQ(plan.tracks[0].file, dir_ + "/rip/01.wav");
  EXPECT_EQ(plan.tracks[1].file, dir_ + "/rip/02.flac");
  EXPECT_EQ(plan.tracks[1].preGapBlocks, 75u);
  EXPECT_TRUE(plan.notices.empty());
}

TEST_F(CueImport, WhatTheEngineCannotRecordIsRefused) {
  WriteSound(dir_ + "/rip/a.wav", Samples(200));
  WriteSound(dir_ + "/rip/mono.wav", std::vector<short>(kBlock * 10, 1), 1);
  const struct {
    const char* cue;
    const char* reason;
  } kCases[] = {
      {"FILE \"a.wav\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n", "data track"},
      {"FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    FLAGS DCP\n    INDEX 01 00:00:00\n", "FLAGS"},
      {"FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n    POSTGAP 00:02:00\n",
       "POSTGAP"},
      {"FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n    INDEX 02 00:01:00\n",
       "after INDEX 01"},
      {"FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:01:00\n", "hidden track"},
      {"FILE \"mono.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    "
       "INDEX 01 00:00:05\n",
       "1 channels"},
      {"FILE \"missing.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", "cannot read"},
      {"CATALOG 12345\nFILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", "13-digit"},
      {"this is not a cue sheet\n", "not a cue sheet"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.cue);
    CCuePlan plan;
    std::string error;
    EXPECT_FALSE(LoadCueSheet(Cue(c.cue), dir_ + "/pieces", &plan, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace
