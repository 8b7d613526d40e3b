// `orvane toc` and `orvane virtual export` of an audio disc as a user runs them, and the export
// read by independent programs: cd-info (tracks, starts, catalogue number, CD-TEXT), cdrdao
// (pre-gap, ISRC, catalogue number) and bchunk (each track's samples). The disc is a recorded
// audio CD whose medium model carries what a disc-at-once recording leaves: track 2 with 75
// blocks of index 0 and an ISRC, track 3 gapless, a catalogue number and CD-TEXT packs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/checkers.h"
#include "support/cli_fixture.h"
#include "support/model_audio_disc.h"
#include "support/run_tool.h"
#include "support/wav_fixtures.h"

namespace {

using orvane_test::CRun;
using wavtest::Bytes;

constexpr size_t kBlock = 2352;

// Runs an independent reader in folder cwd and expects every one of `lines` in what it prints.
void ExpectReaderSays(const std::vector<std::string>& argv, const std::string& cwd,
                      const std::vector<std::string>& lines) {
  std::string out;
  ASSERT_EQ(orvane_test::RunTool(argv, &out, cwd), 0) << argv[0] << ": " << out;
  for (const std::string& line : lines)
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

// bchunk's WAV of every track (after its 44-byte header) against what the track must hold.
void ExpectBchunkTracks(const std::string& dir, const std::string& base,
                        const std::vector<Bytes>& want) {
  std::string out;
  ASSERT_EQ(orvane_test::RunTool({"bchunk", "-w", base + ".bin", base + ".cue", "trk"}, &out, dir),
            0)
      << out;
  for (size_t k = 0; k < want.size(); ++k) {
    SCOPED_TRACE(k + 1);
    const Bytes wav = wavtest::ReadFile(dir + "/trk0" + std::to_string(k + 1) + ".wav");
    ASSERT_GE(wav.size(), 44u);
    EXPECT_TRUE(Bytes(wav.begin() + 44, wav.end()) == want[k]);
  }
}

// The programs that make the test's sound and read the exported disc back.
constexpr std::initializer_list<const char*> kDiscReaders = {"sox", "cd-info", "cdrdao", "bchunk"};

// A WAV of whole CD blocks that sox synthesises.
struct CSynthTrack {
  const char* name;
  uint32_t blocks;
  const char* synth;
};

class TocCli : public orvane_test::CCliTest {
 protected:
  TocCli() : CCliTest("toc-cli") {}
  std::string Drives() const override {
    return "V=sim:cd-writer@" + state + ";W=sim:cd-writer@" + dir + "/w";
  }
  void SetUp() override {
    if (const std::string tool = orvane_test::MissingTool(kDiscReaders); !tool.empty())
      ORVANE_CHECKER_MISSING() << tool << " is not installed (scripts/install-deps installs it)";
    CCliTest::SetUp();
    // Track 1 ends in 75 blocks of digital silence: track 2's index 0, as rippers find it.
    const CSynthTrack kTracks[] = {{"t1.wav", 900, "sine 440 pad 0 44100s"},
                                   {"t2.wav", 500, "sine 660"},
                                   {"t3.wav", 300, "sine 880"}};
    std::vector<orvane_test::CModelTrack> tracks;
    for (const auto& t : kTracks) {
      const std::string path = dir + "/" + t.name;
      ASSERT_TRUE(wavtest::Sox(std::string("-D -r 44100 -n ") + wavtest::kCdOptions + " " + path +
                               " synth " + std::to_string(t.blocks * 588) + "s " + t.synth));
      samples.push_back(wavtest::SoxRawSamples(path));
      tracks.push_back({path, 0, ""});
    }
    ASSERT_EQ(samples[0].size(), 975 * kBlock);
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

  ExpectReaderSays({"cd-info", "--no-header", "--no-device-info", "--cue-file", dir + "/out.cue"},
                   "",
                   {"CD-ROM Track List (1 - 3)", "  1: 00:02:00  000000 audio",
                    "  2: 00:15:00  000975 audio", "  3: 00:21:50  001475 audio",
                    "170: 00:25:50  001775 leadout", "Media Catalog Number (MCN): 4006381333931",
                    "TITLE: ABC", "TITLE: Song One", "PERFORMER: Band"});
  ExpectReaderSays({"cdrdao", "show-toc", "out.cue"}, dir,
                   {"CATALOG NUMBER: 4006381333931", "ISRC US ABC 26 00001",
                    "PREGAP 00:01:00(    75)", "START  00:19:50(  1475)"});
  // bchunk cuts each track from its INDEX 01 to the next track's first index: tracks 2 and 3
  // are their WAVs exactly; track 1 gives up its last 75 blocks to track 2's index 0.
  ExpectBchunkTracks(
      dir, "out",
      {Bytes(samples[0].begin(), samples[0].begin() + 900 * kBlock), samples[1], samples[2]});
}

// The exported .cue/.bin recorded again from the cue sheet (its BINARY image cut at the index
// marks, the silent index 0 back as a pre-gap) gives the same disc: the same blocks, starts,
// index 0, texts, ISRC and catalogue number.
TEST_F(TocCli, ExportedCueSheetRecordsTheSameDisc) {
  ASSERT_EQ(0, Orvane("virtual export V '" + dir + "/out'").code);
  std::string error;
  ASSERT_TRUE(InsertVirtualMedium("cd-writer", dir + "/w", "cd-r", &error)) << error;
  const CRun rec = Orvane("audio -d W -q --dao --cue '" + dir + "/out.cue'");
  ASSERT_EQ(0, rec.code) << rec.err;
  const CRun first = Orvane("toc -d V --json");
  const CRun second = Orvane("toc -d W --json");
  ASSERT_EQ(0, second.code) << second.err;
  nlohmann::json a = nlohmann::json::parse(first.out), b = nlohmann::json::parse(second.out);
  a.erase("drive"), b.erase("drive");
  a.erase("cd_text_packs"), b.erase("cd_text_packs");  // the same texts, packed by another encoder
  EXPECT_EQ(a["tracks"][1]["pregap"], 75);
  EXPECT_EQ(a, b) << first.out << "\n" << second.out;
  ASSERT_EQ(0, Orvane("virtual export W '" + dir + "/again'").code);
  EXPECT_TRUE(wavtest::ReadFile(dir + "/again.bin") == wavtest::ReadFile(dir + "/out.bin"));
}

// A ripper's cue sheet whose track 2 has sound between INDEX 00 and INDEX 01, recorded
// session-at-once and raw: the disc has that sound as track 2's index 0, and the export gives
// INDEX 00 where the source had it, its .bin the source's samples exactly.
TEST_F(TocCli, IndexZeroWithSoundIsRecordedAsThePreGap) {
  const std::string image = dir + "/img.wav";
  ASSERT_TRUE(wavtest::Sox(std::string("-D -r 44100 -n ") + wavtest::kCdOptions + " " + image +
                           " synth " + std::to_string(900 * 588) + "s sine 300-900"));
  const Bytes source = wavtest::SoxRawSamples(image);
  {
    std::ofstream cue(dir + "/img.cue");
    cue << "FILE \"img.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
           "    INDEX 00 00:05:00\n    INDEX 01 00:06:00\n  TRACK 03 AUDIO\n    INDEX 01 "
           "00:09:00\n";
  }
  // --pregap sets silence only: track 2's pre-gap of sound stays.
  for (const char* method : {"--dao", "--raw --pregap 0"}) {
    SCOPED_TRACE(method);
    std::filesystem::remove_all(dir + "/w");
    std::string error;
    ASSERT_TRUE(InsertVirtualMedium("cd-writer", dir + "/w", "cd-r", &error)) << error;
    const CRun rec =
        Orvane(std::string("audio -d W -q ") + method + " --cue '" + dir + "/img.cue'");
    ASSERT_EQ(0, rec.code) << rec.err;
    const nlohmann::json j = nlohmann::json::parse(Orvane("toc -d W --json").out);
    ASSERT_EQ(j["tracks"].size(), 3u);
    EXPECT_EQ(j["tracks"][1]["start"], 450);
    EXPECT_EQ(j["tracks"][1]["pregap"], 75);
    EXPECT_EQ(j["tracks"][2]["start"], 675);
    EXPECT_EQ(j["tracks"][2]["pregap"], 0);
    EXPECT_EQ(j["lead_out"], 900);

    ASSERT_EQ(0, Orvane("virtual export W '" + dir + "/out'").code);
    EXPECT_TRUE(wavtest::ReadFile(dir + "/out.bin") == source);
    const Bytes cueBytes = wavtest::ReadFile(dir + "/out.cue");
    const std::string cue(cueBytes.begin(), cueBytes.end());
    EXPECT_NE(cue.find("TRACK 02 AUDIO\n    INDEX 00 00:05:00\n    INDEX 01 00:06:00\n"),
              std::string::npos)
        << cue;
    ExpectReaderSays(
        {"cd-info", "--no-header", "--no-device-info", "--cue-file", dir + "/out.cue"}, "",
        {"CD-ROM Track List (1 - 3)", "  1: 00:02:00  000000 audio", "  2: 00:08:00  000450 audio",
         "  3: 00:11:00  000675 audio", "170: 00:14:00  000900 leadout"});
    ExpectReaderSays({"cdrdao", "show-toc", "out.cue"}, dir,
                     {"PREGAP 00:01:00(    75)", "START  00:09:00(   675)"});
    // bchunk cuts track 1 at track 2's INDEX 00 and track 2 from its INDEX 01.
    auto part = [&](size_t from, size_t to) {
      return Bytes(source.begin() + from * kBlock, source.begin() + to * kBlock);
    };
    ExpectBchunkTracks(dir, "out", {part(0, 375), part(450, 675), part(675, 900)});
  }
}

// A mixed disc (a data session, then an audio session) exported as .bin/.cue holds every
// track: the data track as MODE1/2352 blocks that cd-info finds the ISO 9660 volume in and
// bchunk turns back into the data session's image, the audio tracks as they are.
TEST_F(TocCli, MixedDiscExportHoldsEveryTrack) {
  std::filesystem::create_directories(dir + "/data");
  std::ofstream(dir + "/data/readme.txt") << "the data session of a mixed disc\n";
  std::string error;
  ASSERT_TRUE(InsertVirtualMedium("cd-writer", dir + "/w", "cd-r", &error)) << error;
  ASSERT_EQ(0, Orvane("burn -d W -q -V MIXED '" + dir + "/data'").code);
  ASSERT_EQ(0, Orvane("audio -d W -q '" + dir + "/t2.wav' '" + dir + "/t3.wav'").code);
  const nlohmann::json j = nlohmann::json::parse(Orvane("toc -d W --json").out);
  ASSERT_EQ(j["tracks"].size(), 3u);
  ASSERT_EQ(j["tracks"][0]["audio"], false);
  const int dataBlocks = j["tracks"][0]["length"];

  const CRun exp = Orvane("virtual export W '" + dir + "/mix.cue'");
  ASSERT_EQ(0, exp.code) << exp.err;
  EXPECT_NE(exp.out.find("mixed disc exported"), std::string::npos) << exp.out;
  ASSERT_EQ(0, Orvane("virtual export W '" + dir + "/data.iso'").code);
  const Bytes cueBytes = wavtest::ReadFile(dir + "/mix.cue");
  const std::string cue(cueBytes.begin(), cueBytes.end());
  EXPECT_NE(cue.find("  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"),
            std::string::npos)
      << cue;
  EXPECT_NE(cue.find("  TRACK 03 AUDIO\n"), std::string::npos) << cue;
  char second[48];
  std::snprintf(second, sizeof second, "  2: %02d:%02d:%02d  %06d audio", (dataBlocks + 150) / 4500,
                (dataBlocks + 150) / 75 % 60, (dataBlocks + 150) % 75, dataBlocks);
  ExpectReaderSays(
      {"cd-info", "--no-header", "--no-device-info", "--cue-file", dir + "/mix.cue"}, "",
      {"CD-ROM Track List (1 - 3)", "  1: 00:02:00  000000 data", second, "ISO 9660", "MIXED"});
  std::string out;
  ASSERT_EQ(orvane_test::RunTool({"bchunk", "-w", "mix.bin", "mix.cue", "trk"}, &out, dir), 0)
      << out;
  const Bytes iso = wavtest::ReadFile(dir + "/trk01.iso"),
              image = wavtest::ReadFile(dir + "/data.iso");
  ASSERT_EQ(iso.size(), static_cast<size_t>(dataBlocks) * 2048);
  ASSERT_GE(iso.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), iso.begin()));
  for (int k = 2; k <= 3; ++k) {
    SCOPED_TRACE(k);
    const Bytes wav = wavtest::ReadFile(dir + "/trk0" + std::to_string(k) + ".wav");
    const Bytes& want = samples[static_cast<size_t>(k - 1)];
    EXPECT_NE(std::search(wav.begin(), wav.end(), want.begin(), want.end()), wav.end());
  }
}

TEST_F(TocCli, BlankDiscHasNoTableOfContents) {
  std::filesystem::remove_all(state);
  Insert("cd-r");
  const CRun r = Orvane("toc -d V");
  EXPECT_EQ(1, r.code);
  EXPECT_NE(r.err.find("no table of contents"), std::string::npos) << r.err;
}

// The whole road: three WAVs recorded gapless with disc CD-TEXT on the default virtual drive,
// then exported and read back by the independent readers, and by `orvane toc`.
class GaplessDaoCli : public orvane_test::CCliTest {
 protected:
  GaplessDaoCli() : CCliTest("gapless-dao") {}
  void SetUp() override {
    if (const std::string tool = orvane_test::MissingTool(kDiscReaders); !tool.empty())
      ORVANE_CHECKER_MISSING() << tool << " is not installed (scripts/install-deps installs it)";
    CCliTest::SetUp();
    // Whole blocks of sound, so that every track ends exactly where the next begins.
    const CSynthTrack kTracks[] = {
        {"a.wav", 400, "sine 440"}, {"b.wav", 333, "square 300"}, {"c.wav", 320, "sine 1000"}};
    for (const auto& t : kTracks) {
      files.push_back(dir + "/" + t.name);
      ASSERT_TRUE(wavtest::Sox(std::string("-D -r 44100 -n ") + wavtest::kCdOptions + " " +
                               files.back() + " synth " + std::to_string(t.blocks * 588) + "s " +
                               t.synth));
      samples.push_back(wavtest::SoxRawSamples(files.back()));
      ASSERT_EQ(samples.back().size(), t.blocks * kBlock);
    }
  }
  // No drive named and none on the machine: orvane makes its default virtual drive V.
  CRun Run(const std::string& args) const { return Orvane(args, "env -u ORVANE_DRIVES"); }

  std::vector<std::string> files;
  std::vector<Bytes> samples;
};

TEST_F(GaplessDaoCli, DefaultDriveDiscReadsBackByteIdentical) {
  const CRun rec =
      Run("audio -q --dao --pregap 0 --title 'Gapless Test' --performer 'Orvane Band' '" +
          files[0] + "' '" + files[1] + "' '" + files[2] + "'");
  ASSERT_EQ(0, rec.code) << rec.err;
  ASSERT_NE(rec.err.find("using virtual drive V"), std::string::npos) << rec.err;

  const int starts[] = {0, 400, 733};
  const CRun toc = Run("toc --json");
  ASSERT_EQ(0, toc.code) << toc.err;
  const nlohmann::json j = nlohmann::json::parse(toc.out);
  ASSERT_EQ(j["tracks"].size(), 3u) << toc.out;
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k + 1);
    EXPECT_EQ(j["tracks"][k]["start"], starts[k]);
    EXPECT_EQ(j["tracks"][k]["pregap"], k == 0 ? 150 : 0);
  }
  EXPECT_EQ(j["lead_out"], 1053);
  EXPECT_EQ(j["cd_text"]["title"], "Gapless Test");
  EXPECT_EQ(j["cd_text"]["performer"], "Orvane Band");
  EXPECT_GT(j["cd_text_packs"], 0);

  const CRun exp = Run("virtual export V '" + dir + "/disc'");
  ASSERT_EQ(0, exp.code) << exp.err;
  EXPECT_EQ(wavtest::ReadFile(dir + "/disc.cdt").size() % 18, 0u);
  EXPECT_FALSE(wavtest::ReadFile(dir + "/disc.cdt").empty());

  ExpectReaderSays(
      {"cd-info", "--no-header", "--no-device-info", "--cue-file", dir + "/disc.cue"}, "",
      {"CD-ROM Track List (1 - 3)", "  1: 00:02:00  000000 audio", "  2: 00:07:25  000400 audio",
       "  3: 00:11:58  000733 audio", "170: 00:16:03  001053 leadout", "TITLE: Gapless Test",
       "PERFORMER: Orvane Band"});
  ExpectReaderSays({"cdrdao", "show-toc", "disc.cue"}, dir,
                   {"START  00:05:25(   400)", "START  00:09:58(   733)"});
  // Every track rips back as its WAV's samples, and the .bin is nothing but them in a row: no
  // silence between the tracks.
  ExpectBchunkTracks(dir, "disc", samples);
  Bytes joined;
  for (const Bytes& s : samples) joined.insert(joined.end(), s.begin(), s.end());
  EXPECT_TRUE(wavtest::ReadFile(dir + "/disc.bin") == joined);
}

// Per-track CD-TEXT from the sound files' own tags: a FLAC tagged by metaflac and a CD WAV
// tagged by ffmpeg (LIST INFO), recorded disc at once. A text the cue sheet gives wins over
// the tag of the same item; a tag CD-TEXT cannot carry is left out; track at once uses no tags.
class TaggedDaoCli : public orvane_test::CCliTest {
 protected:
  TaggedDaoCli() : CCliTest("tagged-dao") {}
  std::string Drives() const override {
    return "V=sim:cd-writer@" + state + ";W=sim:cd-writer@" + dir + "/w";
  }
  void SetUp() override {
    for (const char* tool : {"sox", "metaflac", "ffmpeg", "cd-info"})
      if (!orvane_test::HaveTool(tool))
        ORVANE_CHECKER_MISSING() << tool << " is not installed (scripts/install-deps installs it)";
    CCliTest::SetUp();
    Insert("cd-r");
    std::string error;
    ASSERT_TRUE(InsertVirtualMedium("cd-writer", dir + "/w", "cd-r", &error)) << error;
    const std::string synth = std::string("-D -r 44100 -n ") + wavtest::kCdOptions + " ";
    ASSERT_TRUE(wavtest::Sox(synth + dir + "/plain.wav synth 117600s sine 440"));
    ASSERT_TRUE(wavtest::Sox(synth + dir + "/b.flac synth 117600s sine 660"));
    ASSERT_TRUE(wavtest::Sox(synth + dir + "/c.wav synth 58800s sine 880"));
    std::string out;
    ASSERT_EQ(0, orvane_test::RunTool({"metaflac", "--set-tag=TITLE=Flac Song",
                                       "--set-tag=ARTIST=Flac Artist", dir + "/b.flac"},
                                      &out))
        << out;
    ASSERT_EQ(0, orvane_test::RunTool({"ffmpeg", "-loglevel", "error", "-i", dir + "/plain.wav",
                                       "-metadata", "title=Wave Song", "-metadata",
                                       "artist=W\xC3\xA4ve Artist", "-c", "copy", dir + "/a.wav"},
                                      &out))
        << out;
  }
  std::string Cd(const std::string& name) const { return "'" + dir + "/" + name + "'"; }
};

TEST_F(TaggedDaoCli, TagsBecomeTrackTextsDiscAtOnce) {
  const CRun rec = Orvane("audio -d V -q --dao --title Disc " + Cd("a.wav") + " " + Cd("b.flac") +
                          " " + Cd("c.wav"));
  ASSERT_EQ(0, rec.code) << rec.err;
  const CRun toc = Orvane("toc -d V --json");
  ASSERT_EQ(0, toc.code) << toc.err;
  const nlohmann::json j = nlohmann::json::parse(toc.out);
  ASSERT_EQ(j["tracks"].size(), 3u) << toc.out;
  EXPECT_EQ(j["cd_text"]["title"], "Disc");
  EXPECT_EQ(j["tracks"][0]["cd_text"]["title"], "Wave Song");
  EXPECT_EQ(j["tracks"][0]["cd_text"]["performer"], "W\xC3\xA4ve Artist");
  EXPECT_EQ(j["tracks"][1]["cd_text"]["title"], "Flac Song");
  EXPECT_EQ(j["tracks"][1]["cd_text"]["performer"], "Flac Artist");
  EXPECT_TRUE(j["tracks"][2]["cd_text"].empty()) << toc.out;
  ASSERT_EQ(0, Orvane("virtual export V '" + dir + "/out'").code);
  ExpectReaderSays({"cd-info", "--no-header", "--no-device-info", "--cue-file", dir + "/out.cue"},
                   "",
                   {"CD-ROM Track List (1 - 3)", "TITLE: Disc", "TITLE: Wave Song",
                    "PERFORMER: W\xC3\xA4ve Artist", "TITLE: Flac Song", "PERFORMER: Flac Artist"});

  // The cue sheet's TITLE wins over the tag; the tag's artist still fills the performer.
  {
    std::ofstream cue(dir + "/t.cue");
    cue << "FILE \"b.flac\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"From The Cue\"\n    INDEX 01 "
           "00:00:00\n"
           "FILE \"a.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
  }
  ASSERT_EQ(0, Orvane("audio -d W -q --dao --cue '" + dir + "/t.cue'").code);
  const nlohmann::json w = nlohmann::json::parse(Orvane("toc -d W --json").out);
  ASSERT_EQ(w["tracks"].size(), 2u);
  EXPECT_EQ(w["tracks"][0]["cd_text"]["title"], "From The Cue");
  EXPECT_EQ(w["tracks"][0]["cd_text"]["performer"], "Flac Artist");
  EXPECT_EQ(w["tracks"][1]["cd_text"]["title"], "Wave Song");
}

TEST_F(TaggedDaoCli, UnusableTagsAndTrackAtOnceRecordWithoutThem) {
  // Track at once: the tags are not used, and they are no reason to refuse.
  const CRun tao = Orvane("audio -d V -q " + Cd("a.wav") + " " + Cd("c.wav"));
  ASSERT_EQ(0, tao.code) << tao.err;
  const nlohmann::json t = nlohmann::json::parse(Orvane("toc -d V --json").out);
  EXPECT_EQ(t["cd_text_packs"], 0);
  EXPECT_TRUE(t["tracks"][0]["cd_text"].empty());
  // A title CD-TEXT cannot carry is left out; the artist beside it stays.
  std::string out;
  ASSERT_EQ(0, orvane_test::RunTool({"metaflac", "--remove-tag=TITLE", "--remove-tag=ARTIST",
                                     "--set-tag=TITLE=\xE6\x9D\xB1\xE4\xBA\xAC",
                                     "--set-tag=ARTIST=Tokyo Band", dir + "/b.flac"},
                                    &out))
      << out;
  const CRun rec = Orvane("audio -d W -q --raw " + Cd("b.flac"));
  ASSERT_EQ(0, rec.code) << rec.err;
  const nlohmann::json w = nlohmann::json::parse(Orvane("toc -d W --json").out);
  EXPECT_FALSE(w["tracks"][0]["cd_text"].contains("title")) << w.dump();
  EXPECT_EQ(w["tracks"][0]["cd_text"]["performer"], "Tokyo Band");
}

}  // namespace
