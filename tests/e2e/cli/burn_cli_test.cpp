// `orvane burn`, `burn-image`, `erase` and `close` run as a user runs them, on an emulated CD
// recorder named by ORVANE_DRIVES, its medium put in through the emulator's state folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "sim/virtual_drives.h"

namespace {

struct CRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<nlohmann::json> JsonLines(const std::string& out) {
  std::vector<nlohmann::json> v;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    v.push_back(nlohmann::json::parse(line, nullptr, false));
    EXPECT_FALSE(v.back().is_discarded()) << line;
  }
  return v;
}

std::vector<std::string> EventNames(const std::vector<nlohmann::json>& lines) {
  std::vector<std::string> names;
  for (const auto& j : lines) {
    if (!j.is_object() || !j.contains("event")) continue;
    const std::string name = j["event"];
    if (name == "ReadingTrackFile") continue;
    if (!names.empty() && names.back() == name && name == "TrackWriteStatus") continue;
    names.push_back(name);
  }
  return names;
}

class BurnCli : public ::testing::Test {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/orvane-burn-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    state = dir + "/drive";
    std::filesystem::create_directories(dir + "/src/sub");
    std::filesystem::create_directories(dir + "/xdg");
    std::ofstream(dir + "/src/a.txt") << "the first file\n";
    std::ofstream big(dir + "/src/sub/big.bin", std::ios::binary);
    for (int i = 0; i < 400000; ++i) big.put(static_cast<char>(i * 7 + i / 4096));
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  void Insert(const std::string& medium) {
    std::string error;
    ASSERT_TRUE(InsertVirtualMedium("cd-writer", state, medium, &error)) << error;
  }
  CSimMediumInfo Medium() {
    CSimMediumInfo m;
    std::string error;
    EXPECT_TRUE(DescribeVirtualMedium(state, &m, &error)) << error;
    return m;
  }
  std::string Env(const std::string& extra = "") const {
    return "env ORVANE_DRIVES='V=sim:cd-writer@" + state + "' XDG_STATE_HOME='" + dir +
           "/xdg' ORVANE_SIM_FAULTS= ORVANE_SIM_PACE= " + extra + " ";
  }
  CRun Orvane(const std::string& args, const std::string& extraEnv = "") const {
    const std::string errFile = dir + "/stderr";
    const std::string cmd = Env(extraEnv) + ORVANE_CLI_PATH + " " + args + " 2>'" + errFile + "'";
    CRun r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    const int status = ::pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = Slurp(errFile);
    return r;
  }

  std::string dir, state;
};

TEST_F(BurnCli, BurnJsonGivesTheEventsOfTheRecordingInOrder) {
  Insert("cd-r");
  const CRun r = Orvane("burn --json '" + dir + "/src'");
  ASSERT_EQ(0, r.exitCode) << r.err;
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
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("", r.out);  // -q
    const CSimMediumInfo m = Medium();
    EXPECT_EQ(c.discStatus, m.DiscStatus());
    EXPECT_EQ(c.recorded, m.RecordedEnd() > 0);
  }
}

TEST_F(BurnCli, VerifyAfterBurnExitsZeroWhenEveryFileMatches) {
  Insert("cd-r");
  const CRun r = Orvane("burn --verify --json '" + dir + "/src'");
  ASSERT_EQ(0, r.exitCode) << r.err;
  const auto lines = JsonLines(r.out);
  ASSERT_FALSE(lines.empty());
  const auto& last = lines.back();
  EXPECT_EQ("FileVerifyComplete", last.value("event", ""));
  EXPECT_EQ(2, last.value("compared", -1));
  EXPECT_EQ(2, last.value("matched", -1));
}

TEST_F(BurnCli, WriteFailureExitsOneWithTheErrorLine) {
  Insert("cd-r");
  std::ofstream(state + "/faults") << "fail-write-at 40 3/0C/00\n";
  const CRun r = Orvane("burn '" + dir + "/src'");
  EXPECT_EQ(1, r.exitCode);
  EXPECT_NE(std::string::npos,
            r.err.find("orvane: burn failed: cdWriteGenericError (SENSE KEY: 3 ASC: C ASCQ: 0) "
                       "while writing track 1, block 27 of "))
      << r.err;
  EXPECT_NE(std::string::npos, r.err.find("Error occurred writing data to disc.")) << r.err;
  EXPECT_EQ(1u, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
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
       "orvane: burn failed: the disc in drive V: is closed (a finished CD-R or a pressed disc)"},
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
      ASSERT_EQ(0, Orvane("burn -q --close-disc '" + dir + "/src'").exitCode);
    }
    if (*c.faults) std::ofstream(state + "/faults") << c.faults << "\n";
    std::string command = c.command;
    if (const size_t at = command.find("{src}"); at != std::string::npos)
      command.replace(at, 5, "'" + dir + "/src'");
    const CRun r = Orvane(command + " --json");
    EXPECT_EQ(1, r.exitCode);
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
  int out[2];
  ASSERT_EQ(0, ::pipe(out));
  const std::string cmd = "exec " + Env("ORVANE_SIM_PACE=16x") + ORVANE_CLI_PATH +
                          " burn --json '" + dir + "/lost' 2>'" + dir + "/stderr'";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  FILE* in = ::fdopen(out[0], "r");
  std::string all;
  bool removed = false;
  char line[1024];
  while (std::fgets(line, sizeof line, in)) {
    all += line;
    const auto j = nlohmann::json::parse(line, nullptr, false);
    if (!removed && j.is_object() && j.value("event", "") == "TrackWriteStatus" &&
        j.value("written", 0) > 0) {
      removed = std::filesystem::remove(dir + "/lost/2-gone.txt");
    }
  }
  std::fclose(in);
  int status = 0;
  ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
  ASSERT_TRUE(removed);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(1, WEXITSTATUS(status));
  const auto names = EventNames(JsonLines(all));
  ASSERT_FALSE(names.empty());
  EXPECT_EQ("WriteComplete", names.back());
  EXPECT_EQ(1, std::count(names.begin(), names.end(), "ReadingTrackFileError"));
  const std::string err = Slurp(dir + "/stderr");
  EXPECT_NE(std::string::npos, err.find("orvane: burn failed: the disc was recorded, but zeros "
                                        "stand in for "))
      << err;
  EXPECT_NE(std::string::npos, err.find("2-gone.txt (tfeFileOpenError)")) << err;
}

TEST_F(BurnCli, UsageErrorsExitTwo) {
  EXPECT_EQ(2, Orvane("burn").exitCode);  // no source
  EXPECT_EQ(2, Orvane("erase --bogus").exitCode);
  EXPECT_EQ(2, Orvane("burn-image").exitCode);
}

TEST_F(BurnCli, BurnImageRecordsTheFileAndEraseBlanksTheDisc) {
  Insert("cd-rw");
  const std::string iso = dir + "/in.iso";
  ASSERT_EQ(0, Orvane("mkiso -q -o '" + iso + "' '" + dir + "/src'").exitCode);
  CRun r = Orvane("burn-image -q --verify '" + iso + "'");
  ASSERT_EQ(0, r.exitCode) << r.err;
  const std::string out = dir + "/out.iso";
  std::string error;
  ASSERT_TRUE(ExportVirtualMedium("cd-writer", state, out, 1, &error)) << error;
  EXPECT_TRUE(Slurp(out) == Slurp(iso));

  r = Orvane("erase --json");
  ASSERT_EQ(0, r.exitCode) << r.err;
  EXPECT_EQ((std::vector<std::string>{"EraseDiscStart", "EraseDiscComplete"}),
            EventNames(JsonLines(r.out)));
  EXPECT_EQ(0, Medium().DiscStatus());
}

TEST_F(BurnCli, CloseClosesTheOpenSession) {
  Insert("cd-r");
  ASSERT_EQ(0, Orvane("burn -q --no-close-session '" + dir + "/src'").exitCode);
  ASSERT_FALSE(Medium().sessions.at(0).closed);
  const CRun r = Orvane("close --json");
  ASSERT_EQ(0, r.exitCode) << r.err;
  EXPECT_EQ((std::vector<std::string>{"ClosingSession", "WriteComplete"}),
            EventNames(JsonLines(r.out)));
  EXPECT_TRUE(Medium().sessions.at(0).closed);
}

// Runs a paced `orvane burn --json`, sends `signal` `presses` times (back to back) once blocks
// are being written, and returns the exit status and the output.
CRun BurnAndInterrupt(const BurnCli& t, const std::string& log, int presses, int signal = SIGINT) {
  CRun r;
  int out[2];
  if (::pipe(out) != 0) return r;
  const std::string cmd = "exec " + t.Env("ORVANE_SIM_PACE=4x") + ORVANE_CLI_PATH +
                          " burn --json --log '" + log + "' '" + t.dir + "/src' 2>/dev/null";
  const pid_t pid = ::fork();
  if (pid < 0) return r;
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  FILE* in = ::fdopen(out[0], "r");
  bool sent = false;
  char line[1024];
  while (std::fgets(line, sizeof line, in)) {
    r.out += line;
    const auto j = nlohmann::json::parse(line, nullptr, false);
    if (!sent && j.is_object() && j.value("event", "") == "TrackWriteStatus" &&
        j.value("written", 0) > 0) {
      for (int i = 0; i < presses; ++i) ::kill(pid, signal);
      sent = true;
    }
  }
  std::fclose(in);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !sent) return r;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
    EXPECT_EQ(c.code, r.exitCode) << r.out;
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
  EXPECT_EQ(130, r.exitCode) << r.out;
  const auto names = EventNames(JsonLines(r.out));
  EXPECT_EQ(0, std::count(names.begin(), names.end(), "WriteComplete"));
}

}  // namespace
