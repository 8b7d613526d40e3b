// CDecodedAudioFile against files sox and lame make: what comes out is CD audio of the length
// the header promised, the samples are the source's where no conversion is needed, and files
// that are not sound are refused with a reason before anything is read.
#include "tracks/decoded_audio_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/checkers.h"
#include "support/wav_fixtures.h"

namespace {

using wavtest::Bytes;

bool HaveLame() {
  static const bool have = std::system("lame --version >/dev/null 2>&1") == 0;
  return have;
}

// Everything the decoder delivers in one pass, read in awkward piece sizes.
Bytes ReadAll(CDecodedAudioFile& f) {
  Bytes all;
  std::vector<uint8_t> piece(2352 * 3 + 2);
  for (uint32_t n; (n = f.ReadData(piece.data(), static_cast<uint32_t>(piece.size()))) > 0;)
    all.insert(all.end(), piece.begin(), piece.begin() + n);
  return all;
}

std::vector<double> Channel(const Bytes& pcm, int channel) {
  std::vector<double> v;
  for (size_t k = static_cast<size_t>(channel) * 2; k + 1 < pcm.size(); k += 4)
    v.push_back(static_cast<int16_t>(pcm[k] | (pcm[k + 1] << 8)) / 32768.0);
  return v;
}

// The best normalised correlation of b against a over lags up to maxLag samples, over a's first
// 16384 samples.
double BestCorrelation(const std::vector<double>& a, const std::vector<double>& b, int maxLag) {
  double best = 0;
  const size_t n = std::min<size_t>(a.size(), 16384);
  for (int lag = -maxLag; lag <= maxLag; ++lag) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
      const long j = static_cast<long>(i) + lag;
      if (j < 0 || j >= static_cast<long>(b.size())) continue;
      ab += a[i] * b[j];
      aa += a[i] * a[i];
      bb += b[j] * b[j];
    }
    if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
  }
  return best;
}

class DecodedAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!wavtest::HaveSox())
      ORVANE_CHECKER_MISSING() << "sox is not installed (scripts/install-deps installs it)";
  }
};

TEST_F(DecodedAudio, CdRateSourcesComeThroughSampleForSample) {
  // The same tone as a CD WAV and as FLAC and AIFF: libsndfile's integer path is lossless.
  const std::string wav = wavtest::SoxTone("dec-cd.wav", wavtest::kCdOptions, "30000s");
  const Bytes want = wavtest::SoxRawSamples(wav);
  ASSERT_FALSE(want.empty());
  for (const char* ext : {"flac", "aiff"}) {
    SCOPED_TRACE(ext);
    const std::string path = wavtest::ScratchPath(std::string("dec-cd.") + ext);
    ASSERT_TRUE(wavtest::Sox(wav + " " + path));
    CDecodedAudioFile f;
    ASSERT_TRUE(f.OpenFile(path)) << f.Error();
    EXPECT_EQ(f.DataSize(), want.size());
    EXPECT_EQ(f.Format().samplesPerSec, 44100u);
    EXPECT_EQ(f.Format().channels, 2);
    EXPECT_EQ(ReadAll(f), want);
    // A second pass (as a second recording of the same list makes) gives the same bytes.
    f.Seek(0);
    EXPECT_EQ(ReadAll(f), want);
  }
}

TEST_F(DecodedAudio, OtherRatesAndChannelCountsAreConverted) {
  struct Case {
    const char* name;
    const char* options;
    uint32_t frames;  // at the source rate
    uint32_t rate;
  } cases[] = {
      {"48 kHz mono", "-r 48000 -c 1 -b 16 -e signed-integer", 48000, 48000},
      {"22.05 kHz stereo 8-bit", "-r 22050 -c 2 -b 8 -e unsigned-integer", 22050, 22050},
      {"96 kHz 24-bit 6 channels", "-r 96000 -c 6 -b 24 -e signed-integer", 96000, 96000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string path = wavtest::ScratchPath(std::string("dec-") + std::to_string(k.rate) +
                                                  "-" + std::to_string(k.frames) + ".wav");
    ASSERT_TRUE(wavtest::Sox("-D -r " + std::to_string(k.rate) + " -n " + k.options + " " + path +
                             " synth 1 sine 440 sine 660"));
    // sox's own conversion of the same file is the independent reference.
    const std::string ref = path + ".cd.raw";
    ASSERT_TRUE(wavtest::Sox(
        "-D " + path + " -t raw -r 44100 -c 2 -b 16 -e signed-integer -L " + ref + " remix 1 " +
        (std::string(k.options).find("-c 1") != std::string::npos ? "1" : "2") + " rate -v"));
    const Bytes want = wavtest::ReadFile(ref);
    CDecodedAudioFile f;
    ASSERT_TRUE(f.OpenFile(path)) << f.Error();
    const uint64_t frames = static_cast<uint64_t>(std::ceil(k.frames * 44100.0 / k.rate));
    EXPECT_EQ(f.DataSize(), frames * 4);
    const Bytes got = ReadAll(f);
    ASSERT_EQ(got.size(), frames * 4);
    // Both resamplers are phase-compensated: the waves line up without a lag, each channel on
    // its own side (the source's right channel holds another tone).
    EXPECT_GT(BestCorrelation(Channel(want, 0), Channel(got, 0), 0), 0.999);
    EXPECT_GT(BestCorrelation(Channel(want, 1), Channel(got, 1), 0), 0.999);
  }
}

TEST_F(DecodedAudio, Mp3DecodesToTheToneItWasMadeFrom) {
  if (!HaveLame())
    ORVANE_CHECKER_MISSING() << "lame is not installed (scripts/install-deps installs it)";
  const std::string wav = wavtest::SoxTone("dec-mp3.wav", wavtest::kCdOptions, "1");
  const std::string mp3 = wavtest::ScratchPath("dec.mp3");
  ASSERT_EQ(0, std::system(("lame --quiet -b 192 '" + wav + "' '" + mp3 + "'").c_str()));
  CDecodedAudioFile f;
  ASSERT_TRUE(f.OpenFile(mp3)) << f.Error();
  // A second of audio, give or take the encoder's padding.
  EXPECT_NEAR(f.Duration(), 1000.0, 60.0);
  const Bytes got = ReadAll(f);
  EXPECT_EQ(got.size(), f.DataSize());
  EXPECT_GT(BestCorrelation(Channel(wavtest::SoxRawSamples(wav), 0), Channel(got, 0), 2500), 0.98);
}

TEST_F(DecodedAudio, WhatIsNotSoundIsRefusedWithAReason) {
  const std::string text = wavtest::MakeFile("dec-text.flac", Bytes(5000, 'x'));
  const std::string fifo = wavtest::ScratchPath("dec-fifo.wav");
  ::unlink(fifo.c_str());
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  const std::string empty = wavtest::ScratchPath("dec-empty.wav");
  ASSERT_TRUE(wavtest::Sox("-n -r 44100 -c 2 -b 16 " + empty + " trim 0 0"));
  struct Case {
    const char* name;
    std::string path;
    const char* reason;
  } cases[] = {
      {"text", text, "not a sound file"},
      {"FIFO", fifo, "FIFO"},
      {"no audio", empty, "no audio"},
      {"missing", wavtest::ScratchPath("dec-none.ogg"), "dec-none.ogg"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CDecodedAudioFile f;
    EXPECT_FALSE(f.OpenFile(k.path));
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(f.DataSize(), 0u);
    EXPECT_NE(f.Error().find(k.reason), std::string::npos) << f.Error();
  }
}

}  // namespace
