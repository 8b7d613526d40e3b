// `orvane drives`, `media` and the tray commands run as a user runs them, on emulated drives
// named by ORVANE_DRIVES: exit codes, JSON documents, plain lines, error lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "sim/drive_profile.h"
#include "sim/emulated_recorder.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

using orvane_test::CRun;

// Each test gets its own scratch folder with one state folder for each emulated drive. Insert and
// the orvane process share nothing but these folders, so a medium has to be saved there before the
// command runs.
class CliDrives : public ::testing::Test {
 protected:
  CTempDir m_temp{"orvane-cli-drives"};
  void SetUp() override {
    m_dir = m_temp.path();
    ASSERT_FALSE(m_dir.empty());
    // Entries are separated by semicolons, each a letter, a profile and a state folder. The folder
    // names d, e and f are what Insert takes as letterDir, so the two must stay in step.
    m_drives = "D=sim:reader@" + m_dir + "/d;E=sim:cd-writer@" + m_dir + "/e;F=sim:dvd-writer@" +
               m_dir + "/f";
  }

  // Saves a medium in the state folder of a drive, as a later process finds it.
  void Insert(const std::string& letterDir, const std::string& profile, const std::string& medium) {
    // A failed ASSERT in here leaves only this helper, not the calling test. m_freeBlocks is set
    // last and then stays 0, which a caller can check.
    std::string error;
    auto r = CEmulatedRecorder::Open(profile, m_dir + "/" + letterDir, &error);
    ASSERT_TRUE(r) << error;
    ASSERT_TRUE(r->LoadMedium(medium, &error)) << error;
    ASSERT_TRUE(r->Save(&error)) << error;
    // Taken from the drive model, so that the tests compare the command's figures with it and not
    // with a fixed capacity.
    m_freeBlocks = r->DescribeMedium().FreeBlocks();
  }

  // Runs orvane with the drives of the fixture only (no registry of the user's virtual drives,
  // no real devices), stdout and stderr captured apart.
  CRun Orvane(const std::string& args) const {
    // The single quotes keep the semicolons of the drive list from ending the shell command. With
    // exec, env and then orvane take the shell's place, so the exit code is orvane's own. args is
    // left unquoted and is split into words by the shell.
    return orvane_test::RunShell("exec env ORVANE_DRIVES='" + m_drives + "' XDG_STATE_HOME='" +
                                 m_dir + "/state' " + ORVANE_CLI_PATH + " " + args);
  }

  std::string m_dir;
  std::string m_drives;
  uint32_t m_freeBlocks = 0;
};

TEST_F(CliDrives, DrivesJsonListsEveryDriveInLetterOrder) {
  const CRun r = Orvane("drives --json");
  ASSERT_EQ(r.code, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  // doc is const, and operator[] on a const object must not be given a missing key, so this check
  // has to end the test first.
  ASSERT_TRUE(doc.contains("drives"));
  const auto& drives = doc["drives"];
  ASSERT_EQ(drives.size(), 3u);
  const struct {
    const char* letter;
    const char* profile;
    bool writer;
    const char* driveClass;
  } expected[] = {{"D", "reader", false, "CCDDrive"},
                  {"E", "cd-writer", true, "CCDWriterMMC"},
                  {"F", "dvd-writer", true, "CDVDWriter"}};
  // Drives and expected rows are paired by index, so a wrong order fails just as a wrong value
  // does.
  for (size_t i = 0; i < 3; ++i) {
    const auto& d = drives[i];
    const auto& e = expected[i];
    SCOPED_TRACE(e.letter);
    CDriveProfile profile;
    ASSERT_TRUE(FindDriveProfile(e.profile, &profile));
    // Profile strings can be padded with spaces at the end, while the JSON carries them without;
    // spaces inside a name stay.
    auto stripped = [](std::string v) {
      while (!v.empty() && v.back() == ' ') v.pop_back();
      return v;
    };
    // at() throws when the key is missing, which fails the test instead of reading an undefined
    // value.
    EXPECT_EQ(d.at("letter"), e.letter);
    EXPECT_EQ(d.at("vendor"), stripped(profile.vendor));
    EXPECT_EQ(d.at("model"), stripped(profile.model));
    EXPECT_EQ(d.at("revision"), stripped(profile.revision));
    EXPECT_EQ(d.at("writer"), e.writer);
    EXPECT_EQ(d.at("class"), e.driveClass);
    EXPECT_EQ(d.at("max_read_speed"), profile.maxReadKBps);
    EXPECT_EQ(d.at("max_write_speed"), profile.maxWriteKBps);
    std::set<std::string> caps;
    for (const auto& c : d.at("capabilities")) caps.insert(c.get<std::string>());
    EXPECT_EQ(caps.count("WriteCDR"), e.writer ? 1u : 0u);
    // Index 2 is drive F, the DVD writer; E writes CD-R but must not claim DVD-R.
    EXPECT_EQ(caps.count("WriteDVDR"), i == 2 ? 1u : 0u);
    EXPECT_EQ(caps.count("ReadsCDR"), 1u);
  }
}

TEST_F(CliDrives, MediaJsonOfABlankCdr) {
  Insert("e", "cd-writer", "cd-r");
  const CRun r = Orvane("media -d E --json");
  ASSERT_EQ(r.code, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  for (const char* key :
       {"media_type", "disc_status", "session_status", "sessions", "free_blocks", "used_blocks",
        "total_blocks", "file_systems", "atip", "appendable", "importable", "max_write_speed"}) {
    EXPECT_TRUE(j.contains(key)) << key;
  }
  CDriveProfile profile;
  ASSERT_TRUE(FindDriveProfile("cd-writer", &profile));
  // Catches an Insert that gave up early: with 0 here, the comparisons below would prove nothing.
  ASSERT_GT(m_freeBlocks, 0u);
  EXPECT_EQ(j["media_type"], "mtCD");
  EXPECT_EQ(j["disc_status"], "dsEmpty");
  EXPECT_EQ(j["session_status"], "ssEmpty");
  // A blank disc still counts one session, whose status is the empty one checked above.
  EXPECT_EQ(j["sessions"], 1);
  EXPECT_EQ(j["free_blocks"], m_freeBlocks);
  EXPECT_EQ(j["used_blocks"], 0);
  EXPECT_EQ(j["total_blocks"], m_freeBlocks);
  EXPECT_TRUE(j["file_systems"].is_array());
  EXPECT_TRUE(j["file_systems"].empty());
  EXPECT_EQ(j["atip"], "97:26:66-79:59:74");
  EXPECT_EQ(j["appendable"], true);
  EXPECT_EQ(j["importable"], false);
  EXPECT_EQ(j["max_write_speed"], profile.maxWriteKBps);
}

TEST_F(CliDrives, PlainMediaShowsMegabytesAndMinutes) {
  Insert("e", "cd-writer", "cd-r");
  const CRun r = Orvane("media");  // without -d: the first writer, E
  ASSERT_EQ(r.code, 0) << r.err;
  // 75 blocks make a second, and the division drops a started second. For example, 360000 blocks
  // give 4800 seconds, printed as 80:00, and 703.1 MiB at 2048 bytes a block.
  const uint32_t seconds = m_freeBlocks / 75;
  char line[128];
  std::snprintf(line, sizeof line, "free:            %u blocks, %.1f MiB, %02u:%02u min\n",
                m_freeBlocks, m_freeBlocks * 2048.0 / 1048576.0, seconds / 60, seconds % 60);
  EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("drive:           E:\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ATIP:            97:26:66-79:59:74\n"), std::string::npos) << r.out;
  // -q silences progress and notices, never the result asked for.
  EXPECT_EQ(Orvane("media -q").out, r.out);
  // Here the options stand before the command name, where they must work as they do after it.
  const CRun quietJson = Orvane("-q --json media");
  ASSERT_EQ(quietJson.code, 0) << quietJson.err;
  // value() falls back to an empty string if the key is missing, so the check fails with the
  // output shown instead of throwing.
  EXPECT_EQ(nlohmann::json::parse(quietJson.out).value("media_type", ""), "mtCD") << quietJson.out;
  EXPECT_EQ(Orvane("drives -q").out, Orvane("drives").out);
}

TEST_F(CliDrives, ExitCodesAndErrorLines) {
  // Code 2 is for a command line that cannot be understood, 1 for a well-formed one that the
  // drives cannot satisfy. The rows run in order on the same state folders: E is locked before it
  // is unlocked, and F ejected before it is loaded. A lower-case letter or one with a colon names
  // the same drive.
  const struct {
    const char* args;
    int code;
    const char* errorText;  // a part of the error line, or null when none is checked
  } cases[] = {
      {"media --no-such-option", 2, nullptr},
      {"drives surplus", 2, nullptr},
      {"eject -d", 2, nullptr},
      {"media -d Q", 1, "orvane: no drive Q:"},
      {"media -d q", 1, "orvane: no drive Q:"},
      {"media -d EE", 2, "bad drive letter 'EE'"},
      {"eject -d D", 1, "orvane: drive D: is not a writer"},
      {"lock -d E", 0, nullptr},
      {"unlock -d e:", 0, nullptr},
      {"eject -d F", 0, nullptr},
      {"load -d F", 0, nullptr},
  };
  for (const auto& c : cases) {
    const CRun r = Orvane(c.args);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.err;
    if (c.errorText != nullptr) {
      EXPECT_NE(r.err.find(c.errorText), std::string::npos) << c.args << ": " << r.err;
      // The first newline must also be the last character, so the message is a single, finished
      // line.
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
  }
}

TEST_F(CliDrives, NoWriterAmongTheDrives) {
  // Orvane reads m_drives at each call, so replacing it after SetUp is enough. With only a reader
  // left, media without -d has no drive to fall back on.
  m_drives = "D=sim:reader@" + m_dir + "/d";
  const CRun r = Orvane("media");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("no writer"), std::string::npos) << r.err;
}

}  // namespace
