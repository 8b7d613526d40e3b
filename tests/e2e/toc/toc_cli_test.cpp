// `orvane toc` and `orvane virtual export` of an audio disc as a user runs them, and the export
// read by independent programs: cd-info (tracks, starts, catalogue number, CD-TEXT), cdrdao
// (pre-gap, ISRC, catalogue number) and bchunk (each track's samples). The disc is a recorded
// audio CD whose medium model carries what a disc-at-once recording leaves: track 2 with 75
// blocks of index 0 and an ISRC, track 3 gapless, a catalogue number and CD-TEXT packs.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "../../unit/audio/wav_fixtures.h"
#include "support/cli_fixture.h"
#include "support/model_audio_disc.h"
#include "support/run_tool.h"

namespace {

using orvane_test::CRun;
using wavtest::Bytes;

constexpr size_t kBlock = 2352;

class TocCli : public orvane_test::CCliTest {
 protected:
  TocCli() : CCliTest("toc-cli") {}
  void SetUp() override {
    for (const char* tool : {"sox", "cd-info", "cdrdao", "bchunk"})
      if (!orvane_test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
    CCliTest::SetUp();
    const struct {
      const char* name;
      uint32_t blocks;
      const char* freq;
    } kTracks[] = {{"t1.wav", 975, "440"}, {"t2.wav", 500, "660"}, {"t3.wav", 300, "880"}};
    std::vector<orvane_test::CModelTrack> tracks;
    for (const auto& t : kTracks) {
      const std::string path = dir + "/" + t.name;
      ASSERT_TRUE(wavtest::Sox(std::string("-D -r 44100 -n ") + wavtest::kCdOptions + " " + path + " synth " +
                               std::to_string(t.blocks * 588) + "s sine " + t.freq));
      samples.push_back(wavtest::SoxRawSamples(path));
      ASSERT_EQ(samples.back().size(), t.blocks * kBlock);
      tracks.push_back({path, 0, ""});
    }
    tracks[1].pregap = 75;
    tracks[1].isrc = "USABC2600001";
    std::string error;
    ASSERT_TRUE(orvane_test::MakeModelAudioDisc(state, tracks, "4006381333931",
                                                orvane_test::CDTextReferencePacks(), &error))
        << error;
  }
  std::vector<Bytes> samples;
};

TEST_F(TocCli, TocShowsWhatTheExportGivesIndependentReaders) {
  const CRun toc = Orvane("toc -d V --json");
  ASSERT_EQ(0, toc.code) << toc.err;
  const nlohmann::json j = nlohmann::json::parse(toc.out);
  ASSERT_EQ(j["tracks"].size(), 3u);
  const int starts[] = {0, 975, 1475};
  const int pregaps[] = {150, 75, 0};
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k + 1);
    EXPECT_EQ(j["tracks"][k]["number"], k + 1);
    EXPECT_EQ(j["tracks"][k]["audio"], true);
    EXPECT_EQ(j["tracks"][k]["start"], starts[k]);
    EXPECT_EQ(j["tracks"][k]["pregap"], pregaps[k]);
  }
  EXPECT_EQ(j["tracks"][1]["isrc"], "USABC2600001");
  EXPECT_EQ(j["tracks"][0]["cd_text"]["title"], "Song One");
  EXPECT_EQ(j["tracks"][1]["cd_text"]["title"], "Caf\xC3\xA9");
  EXPECT_EQ(j["lead_out"], 1775);
  EXPECT_EQ(j["catalog"], "4006381333931");
  EXPECT_EQ(j["cd_text"]["title"], "ABC");
  EXPECT_EQ(j["cd_text"]["performer"], "Band");

  const CRun plain = Orvane("toc -d V");
  ASSERT_EQ(0, plain.code) << plain.err;
  EXPECT_NE(plain.out.find("catalog: 4006381333931"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("USABC2600001"), std::string::npos) << plain.out;

  const CRun exp = Orvane("virtual export V '" + dir + "/out'");
  ASSERT_EQ(0, exp.code) << exp.err;
  const Bytes cdt = wavtest::ReadFile(dir + "/out.cdt");
  EXPECT_EQ(cdt, orvane_test::CDTextReferencePacks());
  const std::string cue = [&] {
    const Bytes b = wavtest::ReadFile(dir + "/out.cue");
    return std::string(b.begin(), b.end());
  }();
  EXPECT_NE(cue.find("CDTEXTFILE \"out.cdt\"\n"), std::string::npos) << cue;

  std::string out;
  ASSERT_EQ(orvane_test::RunTool({"cd-info", "--no-header", "--no-device-info", "--cue-file", dir + "/out.cue"}, &out), 0) << out;
  EXPECT_NE(out.find("CD-ROM Track List (1 - 3)"), std::string::npos) << out;
  EXPECT_NE(out.find("  1: 00:02:00  000000 audio"), std::string::npos) << out;
  EXPECT_NE(out.find("  2: 00:15:00  000975 audio"), std::string::npos) << out;
  EXPECT_NE(out.find("  3: 00:21:50  001475 audio"), std::string::npos) << out;
  EXPECT_NE(out.find("170: 00:25:50  001775 leadout"), std::string::npos) << out;
  EXPECT_NE(out.find("Media Catalog Number (MCN): 4006381333931"), std::string::npos) << out;
  EXPECT_NE(out.find("TITLE: ABC"), std::string::npos) << out;
  EXPECT_NE(out.find("TITLE: Song One"), std::string::npos) << out;
  EXPECT_NE(out.find("PERFORMER: Band"), std::string::npos) << out;

  ASSERT_EQ(orvane_test::RunTool({"cdrdao", "show-toc", "out.cue"}, &out, dir), 0) << out;
  EXPECT_NE(out.find("CATALOG NUMBER: 4006381333931"), std::string::npos) << out;
  EXPECT_NE(out.find("ISRC US ABC 26 00001"), std::string::npos) << out;
  EXPECT_NE(out.find("PREGAP 00:01:00(    75)"), std::string::npos) << out;
  EXPECT_NE(out.find("START  00:19:50(  1475)"), std::string::npos) << out;

  // bchunk cuts each track from its INDEX 01 to the next track's first index: tracks 2 and 3
  // are their WAVs exactly; track 1 gives up its last 75 blocks to track 2's index 0.
  ASSERT_EQ(orvane_test::RunTool({"bchunk", "-w", "out.bin", "out.cue", "trk"}, &out, dir), 0) << out;
  const Bytes want[] = {Bytes(samples[0].begin(), samples[0].begin() + 900 * kBlock), samples[1], samples[2]};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k + 1);
    const Bytes wav = wavtest::ReadFile(dir + "/trk0" + std::to_string(k + 1) + ".wav");
    ASSERT_GE(wav.size(), 44u);
    EXPECT_TRUE(Bytes(wav.begin() + 44, wav.end()) == want[k]);
  }
}

TEST_F(TocCli, BlankDiscHasNoTableOfContents) {
  std::filesystem::remove_all(state);
  Insert("cd-r");
  const CRun r = Orvane("toc -d V");
  EXPECT_EQ(1, r.code);
  EXPECT_NE(r.err.find("no table of contents"), std::string::npos) << r.err;
}

}  // namespace
