// `orvane audio` run as a user runs it, on an emulated CD recorder named by ORVANE_DRIVES, its
// medium put in and read back through the emulator's state folder. WAV files come from sox.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/checkers.h"
#include "support/cli_fixture.h"
#include "support/json_events.h"
#include "support/wav_fixtures.h"

namespace {

using wavtest::Bytes;

using orvane_test::CRun;

std::vector<std::string> EventNames(const std::string& out) {
  return orvane_test::EventNames(orvane_test::JsonLines(out));
}

class AudioCli : public orvane_test::CCliTest {
 protected:
  AudioCli() : CCliTest("audio-cli") {}
  void SetUp() override {
    if (!wavtest::HaveSox())
      ORVANE_CHECKER_MISSING() << "sox is not installed (scripts/install-deps installs it)";
    CCliTest::SetUp();
    a = wavtest::SoxTone("cli-a.wav", wavtest::kCdOptions, "220500s");
    b = wavtest::SoxTone("cli-b.wav", wavtest::kCdOptions, "20000s");
    ASSERT_FALSE(a.empty() || b.empty());
  }
  // The audio tracks on the medium, as their block counts (run-out included).
  std::vector<uint32_t> AudioTracks() {
    std::vector<uint32_t> v;
    for (const auto& s : Medium().sessions)
      for (const auto& t : s.tracks)
        if (t.written > 0 && t.mode == eSimTrackMode::kAudio) v.push_back(t.written);
    return v;
  }

  std::string a, b;
};

TEST_F(AudioCli, TwoFilesMakeTwoTracksInTheOrderGiven) {
  Insert("cd-r");
  const CRun r = Orvane("audio --json '" + b + "' '" + a + "'");
  ASSERT_EQ(0, r.code) << r.err;
  EXPECT_EQ((std::vector<std::string>{"PreparingToWrite", "TrackWriteStatus", "ClosingTrack",
                                      "TrackWriteStatus", "ClosingTrack", "ClosingSession",
                                      "WriteComplete"}),
            EventNames(r.out));
  const std::vector<uint32_t> tracks = AudioTracks();
  ASSERT_EQ(tracks.size(), 2u);
  // Each behind 150 blocks of silence: 20000 frames end inside block 35, a track shorter than
  // 4 s that is padded to 300 blocks (and the run-out); 220500 frames are 375 blocks.
  EXPECT_EQ(tracks[0], 300u + 2);
  EXPECT_GE(tracks[1], 150u + 375);

  // The first track on the disc holds b's samples behind 2 s of silence.
  std::string error;
  ASSERT_TRUE(ExportVirtualMedium("cd-writer", state, dir + "/disc.cue", 0, &error)) << error;
  const Bytes bin = wavtest::ReadFile(dir + "/disc.bin");
  Bytes want(150 * 2352, 0);
  const Bytes samples = wavtest::SoxRawSamples(b);
  want.insert(want.end(), samples.begin(), samples.end());
  want.resize(300 * 2352, 0);
  ASSERT_GE(bin.size(), want.size());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), bin.begin()));
}

TEST_F(AudioCli, OptionsReachTheDisc) {
  struct Case {
    const char* name;
    const char* options;
    int discStatus;  // 0 blank, 1 appendable, 2 complete
    size_t tracks;
  } cases[] = {
      {"session closed, disc left open", "", 1, 1},
      {"--close-disc", "--close-disc", 2, 1},
      {"--test records nothing", "--test", 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Insert("cd-r");
    const CRun r = Orvane(std::string("audio -q ") + k.options + " '" + a + "'");
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_EQ(k.discStatus, Medium().DiscStatus());
    EXPECT_EQ(k.tracks, AudioTracks().size());
  }
}

// A CD-format file with a WAVE_FORMAT_EXTENSIBLE header (PCM sub-format) is recorded like the
// plain form: its samples are the track's.
TEST_F(AudioCli, ExtensibleWaveWithPcmSubFormatIsRecorded) {
  Insert("cd-r");
  const Bytes samples = wavtest::Ramp(44100);
  const std::string ext = wavtest::MakeFile(
      "cli-ext.wav", wavtest::Riff({{"fmt ", wavtest::ExtensibleCdFmt(1)}, {"data", samples}}));
  const CRun r = Orvane("audio -q '" + ext + "'");
  ASSERT_EQ(0, r.code) << r.err;
  std::string error;
  ASSERT_TRUE(ExportVirtualMedium("cd-writer", state, dir + "/ext.cue", 0, &error)) << error;
  const Bytes bin = wavtest::ReadFile(dir + "/ext.bin");
  ASSERT_GE(bin.size(), 150 * 2352 + samples.size());
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), bin.begin() + 150 * 2352));
}

// Nothing is recorded when a file cannot be used: the error line names it.
// The audio of track n in an exported .bin, up to the next track's first index (or the end of
// the file). A track without an INDEX 00 holds its 2-second pre-gap from its INDEX 01 on.
std::vector<Bytes> TracksOfBin(const std::string& cuePath, const Bytes& bin) {
  std::ifstream cue(cuePath);
  std::vector<uint64_t> starts, firsts;
  bool newTrack = false, index0 = false;
  for (std::string line; std::getline(cue, line);) {
    if (line.find("TRACK ") != std::string::npos) newTrack = true, index0 = false;
    unsigned idx = 0, m = 0, sec = 0, f = 0;
    if (std::sscanf(line.c_str(), " INDEX %u %u:%u:%u", &idx, &m, &sec, &f) == 4) {
      const uint64_t at = ((m * 60 + sec) * 75 + f) * 2352ull;
      if (newTrack) firsts.push_back(at), newTrack = false;
      if (idx == 0) index0 = true;
      if (idx == 1) starts.push_back(index0 ? at : at + 150 * 2352);
    }
  }
  std::vector<Bytes> tracks;
  for (size_t k = 0; k < starts.size(); ++k) {
    const uint64_t end = k + 1 < firsts.size() ? firsts[k + 1] : bin.size();
    if (starts[k] > end || end > bin.size()) return {};
    tracks.emplace_back(bin.begin() + static_cast<long>(starts[k]),
                        bin.begin() + static_cast<long>(end));
  }
  return tracks;
}

double Correlation(const Bytes& a, const Bytes& b, size_t samples) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t k = 0; k + 1 < std::min({a.size(), b.size(), samples * 2}); k += 2) {
    const double x = static_cast<int16_t>(a[k] | (a[k + 1] << 8));
    const double y = static_cast<int16_t>(b[k] | (b[k + 1] << 8));
    ab += x * y, aa += x * x, bb += y * y;
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

TEST_F(AudioCli, FlacMp3AndOtherRatesBecomeCdTracks) {
  if (std::system("lame --version >/dev/null 2>&1") != 0)
    ORVANE_CHECKER_MISSING() << "lame is not installed (scripts/install-deps installs it)";
  // FLAC made from a CD WAV, an MP3 of it, and a 48 kHz mono WAV.
  const std::string flac = dir + "/album.flac", mp3 = dir + "/album.mp3";
  ASSERT_TRUE(wavtest::Sox(a + " " + flac));
  ASSERT_EQ(0, std::system(("lame --quiet -b 256 '" + a + "' '" + mp3 + "'").c_str()));
  const std::string mono =
      wavtest::SoxTone("cli-48k-mono.wav", "-r 48000 -c 1 -b 16 -e signed-integer", "1");
  ASSERT_FALSE(mono.empty());
  Insert("cd-r");
  const CRun r = Orvane("audio '" + flac + "' '" + mp3 + "' '" + mono + "'");
  ASSERT_EQ(0, r.code) << r.err;
  ASSERT_EQ(AudioTracks().size(), 3u);

  std::string error;
  ASSERT_TRUE(ExportVirtualMedium("cd-writer", state, dir + "/conv.cue", 0, &error)) << error;
  const std::vector<Bytes> tracks =
      TracksOfBin(dir + "/conv.cue", wavtest::ReadFile(dir + "/conv.bin"));
  ASSERT_EQ(tracks.size(), 3u);
  // FLAC is lossless: the track is the WAV's samples, then silence to the block's end.
  const Bytes cd = wavtest::SoxRawSamples(a);
  ASSERT_GE(tracks[0].size(), cd.size());
  EXPECT_TRUE(std::equal(cd.begin(), cd.end(), tracks[0].begin()));
  EXPECT_TRUE(std::all_of(tracks[0].begin() + static_cast<long>(cd.size()), tracks[0].end(),
                          [](uint8_t v) { return v == 0; }));
  // The MP3 holds the same tone (lossy, and the decoder may shift it by its padding).
  EXPECT_NEAR(static_cast<double>(tracks[1].size()), static_cast<double>(cd.size()), 2352.0 * 6);
  double best = 0;
  for (size_t lag = 0; lag <= 2400; lag += 1) {
    if (lag * 4 >= tracks[1].size()) break;
    best = std::max(
        best,
        Correlation(cd, Bytes(tracks[1].begin() + static_cast<long>(lag * 4), tracks[1].end()),
                    8192));
  }
  EXPECT_GT(best, 0.98);
  // 48 kHz mono: one second of CD audio, the same wave on both channels as sox converts it.
  const std::string ref = dir + "/mono-ref.raw";
  ASSERT_TRUE(wavtest::Sox("-D " + mono + " -t raw -r 44100 -c 2 -b 16 -e signed-integer -L " +
                           ref + " rate -v"));
  const Bytes want = wavtest::ReadFile(ref);
  ASSERT_GE(tracks[2].size(), 44100u * 4);
  EXPECT_GT(Correlation(want, tracks[2], 44100), 0.999);
}

TEST_F(AudioCli, UnusableFilesAreRefusedBeforeAnythingIsRecorded) {
  const std::string text = wavtest::MakeFile("cli-text.wav", Bytes(100, 'x'));
  const std::string noise = wavtest::MakeFile("cli-noise.flac", Bytes(70000, 0x5a));
  const std::string empty = wavtest::MakeFile(
      "cli-empty.wav", wavtest::Riff({{"fmt ", wavtest::CdFmt()}, {"data", Bytes{}}}));
  struct Case {
    const char* name;
    std::string file;
    std::string error;
  } cases[] = {
      {"not a sound file", text,
       "orvane: audio failed: " + text + " is not a sound file orvane can decode"},
      {"not FLAC inside", noise,
       "orvane: audio failed: " + noise + " is not a sound file orvane can decode"},
      {"no samples", empty, "orvane: audio failed: " + empty + " holds no sound"},
      {"missing", dir + "/none.wav", "orvane: audio failed: cannot read " + dir + "/none.wav"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Insert("cd-r");
    const CRun r = Orvane("audio '" + a + "' '" + k.file + "'");
    EXPECT_EQ(1, r.code);
    EXPECT_NE(r.err.find(k.error), std::string::npos) << r.err;
    EXPECT_EQ(0, Medium().DiscStatus());
  }
  EXPECT_EQ(2, Orvane("audio").code) << "no file is a usage error";
  std::string hundred;
  for (int k = 0; k < 100; ++k) hundred += " '" + a + "'";
  const CRun r = Orvane("audio" + hundred);
  EXPECT_EQ(2, r.code);
  EXPECT_NE(r.err.find("at most 99 tracks"), std::string::npos) << r.err;
  EXPECT_EQ(0, Medium().DiscStatus());
}

TEST_F(AudioCli, TracksThatDoNotFitAreRefusedBeforeTheFirstBlock) {
  Insert("cd-r");
  std::ofstream(state + "/faults") << "capacity 500\n";
  const CRun r = Orvane("audio '" + a + "' '" + a + "'");
  EXPECT_EQ(1, r.code);
  EXPECT_NE(r.err.find("blocks do not fit in the 500 free blocks of the disc"), std::string::npos)
      << r.err;
  EXPECT_EQ(0, Medium().DiscStatus());
}

TEST_F(AudioCli, FailedWriteGivesTheErrorLine) {
  Insert("cd-r");
  std::ofstream(state + "/faults") << "fail-write-at 40 3/0C/00\n";
  const CRun r = Orvane("audio '" + a + "'");
  EXPECT_EQ(1, r.code);
  EXPECT_NE(r.err.find("orvane: audio failed: cdWriteGenericError (SENSE KEY: 3 ASC: C ASCQ: 0) "
                       "while writing track 1"),
            std::string::npos)
      << r.err;
}

// One Ctrl-C cancels: the recording ends with WriteCancelled, no WriteError, exit 130.
TEST_F(AudioCli, CtrlCCancelsTheRecording) {
  Insert("cd-r");
  const std::string ten = wavtest::SoxTone("cli-ten.wav", wavtest::kCdOptions, "10");
  ASSERT_FALSE(ten.empty());
  // Paced at 4x, the 900 blocks take about three seconds: time enough to interrupt.
  bool sent = false;
  size_t from = 0;
  const CRun r = Orvane("audio --json '" + ten + "'", "ORVANE_SIM_PACE=4x",
                        [&](const std::string& out, pid_t pid) {
                          if (!sent && orvane_test::WritingBegun(out, &from))
                            sent = ::kill(pid, SIGINT) == 0;
                          return true;
                        });
  ASSERT_TRUE(sent) << r.out;
  EXPECT_EQ(130, r.code);
  const std::string& all = r.out;
  const auto names = EventNames(all);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ("WriteCancelled", names.back());
  EXPECT_EQ(0, std::count(names.begin(), names.end(), "WriteError"));
  EXPECT_EQ(0, std::count(names.begin(), names.end(), "ClosingTrack"));
}

}  // namespace
