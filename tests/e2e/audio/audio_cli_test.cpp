// `orvane audio` run as a user runs it, on an emulated CD recorder named by ORVANE_DRIVES, its
// medium put in and read back through the emulator's state folder. WAV files come from sox.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "../../unit/audio/wav_fixtures.h"
#include "support/cli_fixture.h"
#include "support/json_events.h"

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
    if (!wavtest::HaveSox()) GTEST_SKIP() << "sox is not installed (scripts/install-deps installs it)";
    CCliTest::SetUp();
    a = wavtest::SoxTone("cli-a.wav", wavtest::kCdOptions, "44100s");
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
  // 20000 frames end inside block 35; 44100 frames are 75 blocks; each behind 150 of silence.
  EXPECT_GE(tracks[0], 150u + 35);
  EXPECT_LT(tracks[0], 150u + 75);
  EXPECT_GE(tracks[1], 150u + 75);

  // The first track on the disc holds b's samples behind 2 s of silence.
  std::string error;
  ASSERT_TRUE(ExportVirtualMedium("cd-writer", state, dir + "/disc.cue", 0, &error)) << error;
  const Bytes bin = wavtest::ReadFile(dir + "/disc.bin");
  Bytes want(150 * 2352, 0);
  const Bytes samples = wavtest::SoxRawSamples(b);
  want.insert(want.end(), samples.begin(), samples.end());
  want.resize((150 + 35) * 2352, 0);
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
TEST_F(AudioCli, UnusableFilesAreRefusedBeforeAnythingIsRecorded) {
  const std::string r22 = wavtest::SoxTone("cli-22.wav", "-r 22050 -c 2 -b 16 -e signed-integer", "1");
  const std::string text = wavtest::MakeFile("cli-text.wav", Bytes(100, 'x'));
  ASSERT_FALSE(r22.empty());
  struct Case {
    const char* name;
    std::string file;
    std::string error;
  } cases[] = {
      {"22050 Hz", r22, "orvane: audio failed: " + r22 + " is not a CD audio WAV file"},
      {"not a WAV file", text, "orvane: audio failed: " + text + " is not a CD audio WAV file"},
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
