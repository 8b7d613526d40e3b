// `orvane burn`, `burn-image`, `erase` and `close` run as a user runs them, on an emulated CD
// recorder named by ORVANE_DRIVES, its medium put in through the emulator's state folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_fixture.h"
#include "support/deep_tree.h"
#include "support/json_events.h"

namespace {

using orvane_test::CRun;
using orvane_test::Slurp;

using orvane_test::EventNames;
using orvane_test::JsonLines;
using orvane_test::WritingBegun;

class BurnCli : public orvane_test::CCliTest {
 public:
  BurnCli() : CCliTest("burn") {}
  void SetUp() override {
    CCliTest::SetUp();
    std::filesystem::create_directories(dir + "/src/sub");
    std::ofstream(dir + "/src/a.txt") << "the first file\n";
    std::ofstream big(dir + "/src/sub/big.bin", std::ios::binary);
    for (int i = 0; i < 400000; ++i) big.put(static_cast<char>(i * 7 + i / 4096));
  }
};

TEST_F(BurnCli, BurnJsonGivesTheEventsOfTheRecordingInOrder) {
  Insert("cd-r");
  const CRun r = Orvane("burn --json '" + dir + "/src'");
  ASSERT_EQ(0, r.code) << r.err;
  const auto lines = JsonLines(r.out);
  EXPECT_EQ((std::vector<std::string>{"PreparingToWrite", "TrackWriteStatus", "ClosingTrack",
                                      "ClosingSession", "WriteComplete"}),
            EventNames(lines));
  int64_t total = -1, last = -1;
  for (const auto& j : lines) {
    if (j.value("event", "") != "TrackWriteStatus") continue;
    EXPECT_EQ(1, j["track"]);
    total = j["total"];
    EXPECT_GT(j["written"].get<int64_t>(), last);
    last = j["written"];
  }
  EXPECT_GT(total, 0);
  EXPECT_EQ(total, last);
  const CSimMediumInfo m = Medium();
  EXPECT_EQ(1, m.DiscStatus());
  ASSERT_FALSE(m.sessions.empty());
  EXPECT_TRUE(m.sessions[0].closed);
}

TEST_F(BurnCli, OptionsReachTheDisc) {
  struct Case {
    const char* name;
    const char* options;
    int discStatus;  // after the recording
    bool recorded;
  };
  const Case cases[] = {
      {"test write", "--test", 0, false},
      {"close disc", "--close-disc", 2, true},
      {"open session", "--no-close-session --cache --xa", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Insert("cd-r");
    const CRun r = Orvane(std::string("burn -q ") + c.options + " '" + dir + "/src'");
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_EQ("", r.out);  // -q
    const CSimMediumInfo m = Medium();
    EXPECT_EQ(c.discStatus, m.DiscStatus());
    EXPECT_EQ(c.recorded, m.RecordedEnd() > 0);
  }
}

// Sizes are MiB (2^20 bytes) and say so, in the progress as in `media`.
TEST_F(BurnCli, ProgressCountsMiB) {
  Insert("cd-r");
  const CRun r = Orvane("burn '" + dir + "/src'");
  ASSERT_EQ(0, r.code) << r.err;
  int written = 0, total = 0;
  std::string last;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (std::sscanf(line.c_str(), "track 1/1  %d/%d blocks", &written, &total) == 2) last = line;
  ASSERT_GT(total, 0) << r.out;
  char want[64];
  std::snprintf(want, sizeof want, "blocks  %.1f/%.1f MiB", total * 2048.0 / 1048576.0,
                total * 2048.0 / 1048576.0);
  EXPECT_NE(last.find(want), std::string::npos) << last;
  EXPECT_EQ(r.out.find(" MB"), std::string::npos) << r.out;
}

// A property set saved by `settings --save` is what the recording commands start from; their own
// options change it where given.
TEST_F(BurnCli, SettingsFileIsWhereTheCommandsStart) {
  const std::string saved = dir + "/saved.settings";
  ASSERT_EQ(0, Orvane("settings -q --set VolumeIdentifier=FROM_FILE --set CloseDisc=true --save '" +
                      saved + "'")
                   .code);
  Insert("cd-r");
  const CRun burn = Orvane("burn -q --settings '" + saved + "' '" + dir + "/src'");
  ASSERT_EQ(0, burn.code) << burn.err;
  EXPECT_EQ(2, Medium().DiscStatus()) << "CloseDisc from the file";
  ASSERT_EQ(
      0,
      Orvane("mkiso -q --settings '" + saved + "' -o '" + dir + "/a.iso' '" + dir + "/src'").code);
  ASSERT_EQ(0, Orvane("mkiso -q --settings '" + saved + "' -V MINE -o '" + dir + "/b.iso' '" + dir +
                      "/src'")
                   .code);
  auto volumeId = [](const std::string& iso) {
    std::ifstream in(iso, std::ios::binary);
    std::string id(32, ' ');
    in.seekg(16 * 2048 + 40);
    in.read(id.data(), 32);
    return id.substr(0, id.find_last_not_of(' ') + 1);
  };
  EXPECT_EQ("FROM_FILE", volumeId(dir + "/a.iso"));
  EXPECT_EQ("MINE", volumeId(dir + "/b.iso"));
  const CRun bad = Orvane("burn --settings '" + dir + "/src/a.txt' '" + dir + "/src'");
  EXPECT_EQ(1, bad.code);
  EXPECT_NE(std::string::npos, bad.err.find("orvane: cannot use --settings ")) << bad.err;
  for (const char* command : {"burn-image", "audio"})
    EXPECT_NE(std::string::npos,
              Orvane(std::string(command) + " --help").out.find("--settings FILE"))
        << command;
}

TEST_F(BurnCli, VerifyAfterBurnExitsZeroWhenEveryFileMatches) {
  Insert("cd-r");
  const CRun r = Orvane("burn --verify --json '" + dir + "/src'");
  ASSERT_EQ(0, r.code) << r.err;
  const auto lines = JsonLines(r.out);
  ASSERT_FALSE(lines.empty());
  const auto& last = lines.back();
  EXPECT_EQ("FileVerifyComplete", last.value("event", ""));
  EXPECT_EQ(2, last.value("compared", -1));
  EXPECT_EQ(2, last.value("matched", -1));
  // Image paths are this system's paths, with '/'.
  std::set<std::string> files;
  for (const auto& j : lines)
    if (j.value("event", "") == "FileVerifyStatus") files.insert(j.value("file", ""));
  EXPECT_EQ((std::set<std::string>{"/a.txt", "/sub/big.bin"}), files);
}

// Verify and the manifest read the sources in their folders, as the recording does: files deeper
// than the system's path limit are compared and listed, not called unreadable.
TEST_F(BurnCli, VerifyAndChecksumsReachFilesBeyondThePathLimit) {
  Insert("cd-r");
  orvane_test::CDeepTree tree(dir + "/deep", 24);  // 24 * 201 bytes: past PATH_MAX (4096)
  ASSERT_TRUE(tree.Ok());
  ASSERT_TRUE(tree.Put(11, "middle.txt", "in the middle\n"));
  ASSERT_TRUE(tree.Put(24, "bottom.txt", std::string(5000, 'b')));
  const CRun r = Orvane("burn --verify --checksums --json '" + dir + "/deep'");
  ASSERT_EQ(0, r.code) << r.err;
  const auto lines = JsonLines(r.out);
  ASSERT_FALSE(lines.empty());
  const auto& last = lines.back();
  EXPECT_EQ("FileVerifyComplete", last.value("event", ""));
  EXPECT_EQ(3, last.value("compared", -1));  // the two files and SHA256SUMS
  EXPECT_EQ(3, last.value("matched", -1));
}

TEST_F(BurnCli, WriteFailureExitsOneWithTheErrorLine) {
  Insert("cd-r");
  std::ofstream(state + "/faults") << "fail-write-at 40 3/0C/00\n";
  const CRun r = Orvane("burn '" + dir + "/src'");
  EXPECT_EQ(1, r.code);
  EXPECT_NE(std::string::npos,
            r.err.find("orvane: burn failed: cdWriteGenericError (SENSE KEY: 3 ASC: C ASCQ: 0) "
                       "while writing track 1, block 27 of "))
      << r.err;
  EXPECT_NE(std::string::npos, r.err.find("Error occurred writing data to disc.")) << r.err;
  EXPECT_EQ(1u, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
}

// A pressed CD-ROM shares its media type with a CD-R; the drive's current profile tells them
// apart, and the messages say which one is in the drive.
TEST_F(BurnCli, PressedCdRomIsNamedAsTheDriveNamesIt) {
  ASSERT_EQ(0, Orvane("mkiso -q -o '" + dir + "/pressed.iso' '" + dir + "/src'").code);
  Insert(dir + "/pressed.iso");
  const CRun burn = Orvane("burn '" + dir + "/src'");
  EXPECT_EQ(1, burn.code);
  EXPECT_NE(std::string::npos,
            burn.err.find("orvane: burn failed: the disc in drive V: is a CD-ROM (a pressed disc), "
                          "which cannot be written"))
      << burn.err;
  EXPECT_EQ(std::string::npos, burn.err.find("CD-R ")) << burn.err;
  const CRun media = Orvane("media --json");
  ASSERT_EQ(0, media.code) << media.err;
  EXPECT_EQ("CD-ROM", nlohmann::json::parse(media.out).value("medium", "")) << media.out;
}

// Discs that cannot take the operation are named before anything is started.
TEST_F(BurnCli, DiscThatCannotTakeTheOperationIsNamed) {
  struct Case {
    const char* name;
    const char* medium;
    bool closeFirst;      // record and close the disc first
    const char* faults;   // the recorder's fault script, "" for none
    const char* command;  // {src} stands for the source folder
    const char* line;
  };
  const Case cases[] = {
      {"no disc", "none", false, "", "burn {src}",
       "orvane: burn failed: no disc in drive V: (or it did not become ready)"},
      {"closed disc", "cd-r", true, "", "burn {src}",
       "orvane: burn failed: the disc in drive V: is closed (a finished CD-R)"},
      {"close a closed disc", "cd-r", true, "", "close",
       "orvane: close failed: the disc in drive V: is closed already"},
      {"erase a CD-R", "cd-r", false, "", "erase",
       "orvane: erase failed: the disc in drive V: is a CD-R, which cannot be erased"},
      {"too big", "cd-r", false, "capacity 100", "burn {src}",
       "blocks do not fit in the 100 free blocks of the disc in drive V"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(state + "/faults");
    Insert(c.medium);
    if (c.closeFirst) {
      ASSERT_EQ(0, Orvane("burn -q --close-disc '" + dir + "/src'").code);
    }
    if (*c.faults) std::ofstream(state + "/faults") << c.faults << "\n";
    std::string command = c.command;
    if (const size_t at = command.find("{src}"); at != std::string::npos)
      command.replace(at, 5, "'" + dir + "/src'");
    const CRun r = Orvane(command + " --json");
    EXPECT_EQ(1, r.code);
    EXPECT_NE(std::string::npos, r.err.find(c.line)) << r.err;
    EXPECT_EQ("", r.out);  // nothing was started
  }
}

// A source that disappears while the disc is recorded: the disc is finished with zeros in its
// place, and the command says so and fails. The first file is larger than the read buffer, so
// the second one is opened only well after the first blocks were written.
TEST_F(BurnCli, SourceLostDuringTheRecordingFailsTheCommand) {
  Insert("cd-r");
  std::filesystem::create_directories(dir + "/lost");
  {
    std::ofstream big(dir + "/lost/1-big.bin", std::ios::binary);
    for (int i = 0; i < (6 << 20); ++i) big.put(static_cast<char>(i));
  }
  std::ofstream(dir + "/lost/2-gone.txt") << "soon gone\n";
  bool removed = false;
  size_t from = 0;
  const CRun r = Orvane("burn --json '" + dir + "/lost'", "ORVANE_SIM_PACE=16x",
                        [&](const std::string& out, pid_t) {
                          if (!removed && WritingBegun(out, &from))
                            removed = std::filesystem::remove(dir + "/lost/2-gone.txt");
                          return true;
                        });
  ASSERT_TRUE(removed);
  EXPECT_EQ(1, r.code);
  const std::string& all = r.out;
  const auto names = EventNames(JsonLines(all));
  ASSERT_FALSE(names.empty());
  EXPECT_EQ("WriteComplete", names.back());
  EXPECT_EQ(1, std::count(names.begin(), names.end(), "ReadingTrackFileError"));
  EXPECT_NE(std::string::npos, r.err.find("orvane: burn failed: the disc was recorded, but zeros "
                                          "stand in for "))
      << r.err;
  EXPECT_NE(std::string::npos, r.err.find("2-gone.txt (tfeFileOpenError)")) << r.err;
}

TEST_F(BurnCli, UsageErrorsExitTwo) {
  EXPECT_EQ(2, Orvane("burn").code);  // no source
  EXPECT_EQ(2, Orvane("erase --bogus").code);
  EXPECT_EQ(2, Orvane("burn-image").code);
}

TEST_F(BurnCli, BurnImageRecordsTheFileAndEraseBlanksTheDisc) {
  Insert("cd-rw");
  const std::string iso = dir + "/in.iso";
  ASSERT_EQ(0, Orvane("mkiso -q -o '" + iso + "' '" + dir + "/src'").code);
  CRun r = Orvane("burn-image -q --verify '" + iso + "'");
  ASSERT_EQ(0, r.code) << r.err;
  const std::string out = dir + "/out.iso";
  std::string error;
  ASSERT_TRUE(ExportVirtualMedium("cd-writer", state, out, 1, &error)) << error;
  EXPECT_TRUE(Slurp(out) == Slurp(iso));

  r = Orvane("erase --json");
  ASSERT_EQ(0, r.code) << r.err;
  // The drive's progress at each poll of its blank: the emulator is busy for two.
  const auto events = JsonLines(r.out);
  EXPECT_EQ((std::vector<std::string>{"EraseDiscStart", "OperationProgress", "OperationProgress",
                                      "EraseDiscComplete"}),
            EventNames(events));
  ASSERT_EQ(4u, events.size());
  EXPECT_EQ(0, events[1]["percent"]);
  EXPECT_EQ(50, events[2]["percent"]);
  EXPECT_EQ(0, Medium().DiscStatus());
}

// A paced drive takes the time a real one takes to blank, and says how far it is: the lines
// count the time and show the percent its sense data carry; so does a close.
TEST_F(BurnCli, EraseAndCloseShowElapsedTimeAndTheDrivesPercent) {
  Insert("cd-rw");
  ASSERT_EQ(0, Orvane("burn -q '" + dir + "/src'").code);
  // A minimal blank rewrites 4650 blocks: about 2.6 s at 24x.
  const CRun erase = Orvane("erase", "ORVANE_SIM_PACE=24x");
  ASSERT_EQ(0, erase.code) << erase.err;
  std::vector<int> percents;
  std::istringstream lines(erase.out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("erasing  00:0", 0) == 0 && line.back() == '%')
      percents.push_back(std::stoi(line.substr(line.rfind(' ') + 1)));
  ASSERT_GE(percents.size(), 3u) << erase.out;
  EXPECT_EQ(0, percents.front()) << erase.out;
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << erase.out;
  EXPECT_GE(percents.back(), 50) << erase.out;
  EXPECT_NE(std::string::npos, erase.out.find("\nerase complete after 00:0")) << erase.out;

  // A close that keeps the drive busy for eight polls reports its share at each of them.
  ASSERT_EQ(0, Orvane("burn -q --no-close-session '" + dir + "/src'").code);
  const CRun close = Orvane("close --json", "ORVANE_SIM_FAULTS='busy 8'");
  ASSERT_EQ(0, close.code) << close.err;
  std::vector<int> closing;
  for (const auto& e : JsonLines(close.out))
    if (e["event"] == "OperationProgress") closing.push_back(e["percent"]);
  EXPECT_EQ((std::vector<int>{0, 12, 25, 37, 50, 62, 75, 87}), closing) << close.out;
  EXPECT_TRUE(Medium().sessions.at(0).closed);
}

TEST_F(BurnCli, CloseClosesTheOpenSession) {
  Insert("cd-r");
  ASSERT_EQ(0, Orvane("burn -q --no-close-session '" + dir + "/src'").code);
  ASSERT_FALSE(Medium().sessions.at(0).closed);
  const CRun r = Orvane("close --json");
  ASSERT_EQ(0, r.code) << r.err;
  EXPECT_EQ((std::vector<std::string>{"ClosingSession", "OperationProgress", "OperationProgress",
                                      "WriteComplete"}),
            EventNames(JsonLines(r.out)));
  EXPECT_TRUE(Medium().sessions.at(0).closed);
}

// Runs a paced `orvane burn --json`, sends `signal` `presses` times (back to back) once blocks
// are being written, and returns the exit status and the output.
CRun BurnAndInterrupt(const BurnCli& t, const std::string& log, int presses, int signal = SIGINT) {
  bool sent = false;
  size_t from = 0;
  // The cache file is made in TMPDIR: a process that quits at once leaves it in the test's folder.
  CRun r =
      t.Orvane("burn --json --log '" + log + "' '" + t.dir + "/src'",
               "ORVANE_SIM_PACE=4x TMPDIR='" + t.dir + "'", [&](const std::string& out, pid_t pid) {
                 if (!sent && WritingBegun(out, &from)) {
                   for (int i = 0; i < presses; ++i) ::kill(pid, signal);
                   sent = true;
                 }
                 return true;
               });
  if (!sent) r.code = -1;
  return r;
}

// Ctrl-C, and the signals of a kill or a shutdown and of a terminal that goes away, cancel the
// recording the same way; the exit code names the signal.
TEST_F(BurnCli, CtrlCAndTermAndHupCancelTheRecordingAndUnlockTheDrive) {
  const struct {
    int signal;
    int code;
  } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    Insert("cd-r");
    const std::string log = dir + "/burn-" + std::to_string(c.signal) + ".log";
    const CRun r = BurnAndInterrupt(*this, log, 1, c.signal);
    EXPECT_EQ(c.code, r.code) << r.out;
    const auto names = EventNames(JsonLines(r.out));
    ASSERT_FALSE(names.empty());
    EXPECT_EQ("WriteCancelled", names.back());
    EXPECT_EQ(0, std::count(names.begin(), names.end(), "WriteError"));
    // The tray was locked for the recording and unlocked when it was cancelled.
    const std::string text = Slurp(log);
    const size_t lock = text.rfind("CCDDrive::Lock - Success.");
    const size_t unlock = text.rfind("CCDDrive::Unlock - Success.");
    ASSERT_NE(std::string::npos, lock) << text.substr(0, 2000);
    ASSERT_NE(std::string::npos, unlock);
    EXPECT_GT(unlock, lock);
  }
}

TEST_F(BurnCli, SecondCtrlCEndsTheProcessAtOnce) {
  Insert("cd-r");
  const CRun r = BurnAndInterrupt(*this, dir + "/burn.log", 2);
  EXPECT_EQ(130, r.code) << r.out;
  const auto names = EventNames(JsonLines(r.out));
  EXPECT_EQ(0, std::count(names.begin(), names.end(), "WriteComplete"));
}

}  // namespace
