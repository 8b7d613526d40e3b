// Disc at once from the command line, as a user runs it on emulated recorders: a data disc
// burned --dao is one closed session that independent readers open (CD-R and DVD-R), an audio
// CD --dao gapless with CD-TEXT and a catalogue number, and the refusals of options disc at
// once needs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/checkers.h"
#include "support/cli_fixture.h"
#include "support/run_tool.h"
#include "support/wav_fixtures.h"

namespace {

using orvane_test::CRun;
using orvane_test::RunTool;

// Burns data and audio disc at once on emulated recorders, then inspects the recorded medium
// directly and, for data, through an exported image. Each test inserts its medium first, runs the
// command line, and only then reads the medium's sessions and tracks. The recorder profile and the
// state directory are shared by the drive text, the insert helper and the export, so a test that
// changes the profile must do so before it inserts or runs anything.
class DaoCli : public orvane_test::CCliTest {
 public:
  DaoCli() : CCliTest("dao") {}
  void SetUp() override {
    CCliTest::SetUp();
    std::filesystem::create_directories(dir + "/src/sub");
    std::ofstream(dir + "/src/a.txt") << "the first file\n";
    std::ofstream big(dir + "/src/sub/big.bin", std::ios::binary);
    // i * 7 alone repeats every 256 bytes; i / 4096 shifts the pattern by one for each 4 KiB. Byte
    // 0 is 0 and byte 4096 is 1 (28672 + 1, modulo 256), so in these 300000 bytes no two 4 KiB
    // stretches are alike and a misplaced one would show in a comparison.
    for (int i = 0; i < 300000; ++i) big.put(static_cast<char>(i * 7 + i / 4096));
  }
  // Built from the current profile at each call, so a change of profile takes effect without a new
  // fixture.
  std::string Drives() const override { return "V=sim:" + profile + "@" + state; }
  void InsertWith(const std::string& medium) {
    std::string error;
    ASSERT_TRUE(InsertVirtualMedium(profile, state, medium, &error)) << error;
  }
  std::string profile = "cd-writer";
};

TEST_F(DaoCli, DataDiscBurnedDiscAtOnceIsOneClosedSessionReadersOpen) {
  for (const auto& [prof, medium] :
       {std::pair<std::string, std::string>{"cd-writer", "cd-r"}, {"dvd-writer", "dvd-r"}}) {
    SCOPED_TRACE(medium);
    profile = prof;
    // The second round uses another recorder on the same directory, so the first round's closed
    // CD-R must be gone before the DVD-R goes in.
    std::filesystem::remove_all(state);
    InsertWith(medium);
    const CRun r = Orvane("burn -q --dao --verify -V DAODISC '" + dir + "/src'");
    ASSERT_EQ(0, r.code) << r.err;
    const CSimMediumInfo m = Medium();
    EXPECT_TRUE(m.finalized);
    // 2 is the status of a complete disc; 0 is blank and 1 is still appendable.
    EXPECT_EQ(2, m.DiscStatus());
    ASSERT_EQ(1u, m.sessions.size());
    EXPECT_TRUE(m.sessions[0].closed);
    const std::string iso = dir + "/disc.iso";
    std::string error;
    ASSERT_TRUE(ExportVirtualMedium(profile, state, iso, 1, &error)) << error;
    std::string out;
    ASSERT_EQ(0, RunTool({"isoinfo", "-d", "-i", iso}, &out)) << out;
    EXPECT_NE(out.find("Volume id: DAODISC"), std::string::npos) << out;
    ASSERT_EQ(0, RunTool({"xorriso", "-indev", iso, "-find", "/", "-type", "f"}, &out)) << out;
    EXPECT_NE(out.find("/a.txt"), std::string::npos) << out;
    EXPECT_NE(out.find("/sub/big.bin"), std::string::npos) << out;
    // A closed disc takes nothing more.
    EXPECT_EQ(1, Orvane("burn -q '" + dir + "/src'").code);
  }
}

TEST_F(DaoCli, GaplessAudioWithCdTextAndCatalogue) {
  if (!orvane_test::HaveTool("sox"))
    ORVANE_CHECKER_MISSING() << "sox is not installed (scripts/install-deps installs it)";
  Insert("cd-r");
  std::string files;
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
    // 30000 samples are 51 CD sectors of 588 samples and 12 samples more, so the tones do not end
    // on a sector boundary, which is the hard case for gapless tracks.
    const std::string path = wavtest::SoxTone(name, wavtest::kCdOptions, "30000s");
    ASSERT_FALSE(path.empty());
    files += " '" + path + "'";
  }
  // The title is passed in UTF-8, with two bytes for the o umlaut. The list of files begins with a
  // space, which keeps the first path apart from the catalogue number.
  const CRun r = Orvane(
      "audio -q --dao --pregap 0 --title 'Drei T\xC3\xB6ne' --performer Sox --catalog "
      "4006381333931" +
      files);
  ASSERT_EQ(0, r.code) << r.err;
  const CSimMediumInfo m = Medium();
  ASSERT_EQ(1u, m.sessions.size());
  const CSimSession& s = m.sessions[0];
  ASSERT_EQ(3u, s.tracks.size());
  // Even with --pregap 0 the first track keeps the 150 sectors (2 seconds) that a CD has before
  // it.
  EXPECT_EQ(150u, s.tracks[0].pregap);
  EXPECT_EQ(s.tracks[0].start + static_cast<int32_t>(s.tracks[0].written),
            s.tracks[1].start);  // no gap
  EXPECT_EQ("4006381333931", s.mcn);
  ASSERT_FALSE(s.cdText.empty());
  // A CD-TEXT pack holds 12 bytes of text between its header and checksum. The title takes 9 in
  // ISO 8859-1, so it fits in one pack and can be found in one piece; a longer one would be split.
  const std::string packs(s.cdText.begin(), s.cdText.end());
  EXPECT_NE(packs.find("Drei T\xF6ne"), std::string::npos);  // ISO 8859-1 in the packs
}

// A test write in raw mode keeps the laser off: the disc stays blank and takes the real run.
TEST_F(DaoCli, RawTestWriteRecordsNothing) {
  if (!orvane_test::HaveTool("sox"))
    ORVANE_CHECKER_MISSING() << "sox is not installed (scripts/install-deps installs it)";
  Insert("cd-r");
  const std::string file = wavtest::SoxTone("t.wav", wavtest::kCdOptions, "30000s");
  ASSERT_FALSE(file.empty());
  ASSERT_EQ(0, Orvane("audio -q --raw --test --title T '" + file + "'").code);
  const CRun toc = Orvane("toc");
  EXPECT_NE(toc.err.find("no table of contents"), std::string::npos) << toc.out << toc.err;
  // The same file goes onto the same disc, which works only if the test write left it blank.
  ASSERT_EQ(0, Orvane("audio -q --raw --title T '" + file + "'").code);
  // A single track in the first session shows that the test write left none behind; at() throws if
  // no session exists.
  EXPECT_EQ(1u, Medium().sessions.at(0).tracks.size());
}

TEST_F(DaoCli, OptionsDiscAtOnceNeedsAreRefusedWithoutIt) {
  Insert("cd-r");
  const std::string wav = wavtest::MakeFile(
      "one.wav", wavtest::Riff({{"fmt ", wavtest::CdFmt()}, {"data", wavtest::Ramp(4410)}}));
  // The catalogue number differs from the one accepted above only in its last digit: the first
  // twelve give a weighted sum of 20 + 3 * 23 = 89, so the check digit must be 1, not 2. The bytes
  // E6 97 A5 are one UTF-8 character that ISO 8859-1 does not have.
  struct Row {
    std::string args;
    const char* says;
  } rows[] = {
      {"audio --title T '" + wav + "'", "need --dao or --raw"},
      {"audio --dao --catalog 4006381333932 '" + wav + "'", "check digit"},
      {"audio --dao --title '\xE6\x97\xA5' '" + wav + "'", "ISO 8859-1"},
      {"audio --dao --pregap 61 '" + wav + "'", "pregap"},
      {"burn --dao --append '" + dir + "/src'", "--append"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    const CRun r = Orvane(row.args);
    // 2 marks a command line that is refused, unlike the 1 of a burn that fails on a closed disc.
    EXPECT_EQ(2, r.code) << r.err;
    EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
  }
  // All rows share one disc, so a single check after the loop covers them together.
  EXPECT_EQ(0, Medium().DiscStatus());  // nothing was recorded
}

}  // namespace
