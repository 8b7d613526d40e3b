// The command-line host run as a user runs it: exit codes, output, the files it writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

using orvane_test::CRun;
using orvane_test::Slurp;

// Runs orvane with args (shell-quoted by the caller), stdout captured, stderr to stdout when
// withStderr.
CRun Orvane(const std::string& args, bool withStderr = false) {
  // Without mergeErr, error text does not show up in out, so a test that searches out for a
  // message has to pass withStderr.
  orvane_test::CRunOptions o;
  o.mergeErr = withStderr;
  return orvane_test::RunShell("exec " + std::string(ORVANE_CLI_PATH) + " " + args, o);
}

class CliTest : public ::testing::Test {
 protected:
  CTempDir m_temp{"orvane-cli"};
  void SetUp() override {
    // The tests paste this path unquoted into command lines, so a space in it would split one
    // argument into two.
    m_dir = m_temp.path();
    ASSERT_FALSE(m_dir.empty());
  }
  std::string m_dir;
};

TEST_F(CliTest, VersionHelpAndUsageErrors) {
  const CRun v = Orvane("--version");
  EXPECT_EQ(v.code, 0);
  // The whole output is compared. The two numbers are the strings that dispatch ids 23 and 24 of
  // the control return.
  EXPECT_EQ(v.out, "orvane 1.002\nlibrary build 2.002\n");
  const CRun h = Orvane("--help");
  EXPECT_EQ(h.code, 0);
  EXPECT_NE(h.out.find("settings"), std::string::npos);
  EXPECT_NE(Orvane("settings --help").out.find("--save"), std::string::npos);

  // Bad values and names count as usage errors too: a word that is no boolean or number, an
  // unknown property, a setting without "=", and GetVersion, which is a method and cannot be set.
  const struct {
    const char* args;
    int code;
  } usage[] = {{"", 2},
               {"--no-such-option", 2},
               {"no-such-command", 2},
               {"settings --set TestWrite=maybe", 2},
               {"settings --set NoSuchProperty=1", 2},
               {"settings --set WriteType=two", 2},
               {"settings --set Version", 2},
               {"settings --set GetVersion=1", 2}};
  for (const auto& tc : usage) EXPECT_EQ(Orvane(tc.args).code, tc.code) << tc.args;
}

TEST_F(CliTest, SettingsSurviveASaveAndALoadInAFreshProcess) {
  const std::string file = m_dir + "/disc.settings";
  // testwrite is in lower case on purpose: the name is matched without regard to case, and the
  // load below shows it as TestWrite.
  const CRun save = Orvane(
      "settings -q --set VolumeIdentifier=BACKUP_2026 --set testwrite=true "
      "--set WriteType=7 --set VolumeType=0 --save " +
      file);
  ASSERT_EQ(save.code, 0);
  EXPECT_EQ(save.out, "") << "-q prints nothing";
  const CRun load = Orvane("settings --json --load " + file);
  ASSERT_EQ(load.code, 0);
  // The parts are matched as raw text, so they also pin the compact form with no space after the
  // colon. CloseSession was not set above and must still come back as true.
  for (const char* part : {"\"VolumeIdentifier\":\"BACKUP_2026\"", "\"TestWrite\":true",
                           "\"WriteType\":7", "\"VolumeType\":0", "\"CloseSession\":true"}) {
    EXPECT_NE(load.out.find(part), std::string::npos) << part << " in " << load.out;
  }
  // A third process without --load shows the initial values, so the settings live only in the
  // saved file.
  const CRun fresh = Orvane("settings");
  EXPECT_NE(fresh.out.find("VolumeIdentifier = \"NEWDISC\"\n"), std::string::npos) << fresh.out;
  EXPECT_NE(fresh.out.find("TestWrite = false\n"), std::string::npos);
}

TEST_F(CliTest, ACorruptSetIsRefusedAndNothingIsSaved) {
  const std::string good = m_dir + "/good.settings", bad = m_dir + "/bad.settings";
  ASSERT_EQ(Orvane("settings -q --set VolumeIdentifier=KEEP --save " + good).code, 0);
  std::string bytes = Slurp(good);
  // Keeps the subtraction below from wrapping around if the save left an empty or tiny file.
  ASSERT_GT(bytes.size(), 20u);
  bytes.resize(bytes.size() - 3);  // cut inside the last value
  // The temporary stream is closed at the end of this statement, so the bytes are on file before
  // orvane opens it.
  std::ofstream(bad, std::ios::binary) << bytes;
  const std::string out = m_dir + "/out.settings";
  // Both options go in one command to show that the failed load stops it before the save creates
  // its file.
  const CRun r = Orvane("settings --load " + bad + " --save " + out, true);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("is not a saved property set"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(Orvane("settings --load " + m_dir + "/missing").code, 1);
}

TEST_F(CliTest, LogOptionSwitchesTheLogOn) {
  const std::string log = m_dir + "/orvane.log";
  ASSERT_EQ(Orvane("settings -q --log " + log).code, 0);
  // Comparing the whole file shows that the command logs its heading and nothing more.
  EXPECT_EQ(Slurp(log),
            "*****************************************************\n"
            "Orvane Version = 1.002\n"
            "*****************************************************\n");
  const CRun r = Orvane("settings --log " + m_dir + "/no/such/dir/x.log", true);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("cannot open the log file"), std::string::npos);
}

}  // namespace
