// `orvane` run as a user runs it, on an emulated CD recorder named by ORVANE_DRIVES: the one error
// line and the exit code of each way a command fails, the progress line under a pseudo-terminal
// (updated in place, ×-speed and ETA, a warning on its own line, a clean end), plain lines when
// the output is no terminal, nothing with -q, and a second Ctrl-C that ends the process at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_fixture.h"

namespace fs = std::filesystem;

namespace {

using orvane_test::CRun;
using orvane_test::Slurp;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class HostCli : public orvane_test::CCliTest {
 protected:
  HostCli() : CCliTest("host") {}
  void SetUp() override {
    CCliTest::SetUp();
    fs::create_directories(dir + "/src/docs");
    std::ofstream(dir + "/src/a.txt") << "the first file\n";
    std::ofstream(dir + "/src/docs/b.txt") << "the second file\n";
  }
  // Drives V (a CD writer), W (a DVD writer) and R (a reader) in the test's folder.
  std::string Drives() const override {
    return "V=sim:cd-writer@" + state + ";R=sim:reader@" + dir + "/reader;W=sim:dvd-writer@" + dir +
           "/dvd";
  }
  // A source folder of one big file (about `blocks` blocks) and a small one placed after it.
  void MakeBigSource(int blocks) {
    fs::create_directories(dir + "/big");
    std::ofstream big(dir + "/big/a.bin", std::ios::binary);
    for (int i = 0; i < blocks * 2048; ++i) big.put(static_cast<char>(i * 13 + i / 2048));
    std::ofstream(dir + "/big/z.txt") << "read last\n";
  }
  // stdout and stderr on a pseudo-terminal in raw mode (no \n to \r\n), as a user sees them.
  CRun OrvaneOnTerminal(const std::string& args, const std::string& extraEnv,
                        const std::function<bool(const std::string&, pid_t)>& seen = nullptr,
                        unsigned short columns = 200) const {
    orvane_test::CRunOptions o;
    o.seen = seen;
    o.terminalColumns = columns;
    return orvane_test::RunShell(Command(args, extraEnv), o);
  }
};

// ---- help

TEST_F(HostCli, EverySubcommandHasHelpThatNamesTheCommonOptions) {
  const CRun top = Orvane("--help");
  EXPECT_EQ(0, top.code);
  EXPECT_NE(std::string::npos,
            top.out.find("Exit codes: 0 success, 1 the operation failed, 2 usage error, 3"))
      << top.out;
  for (const char* sub : {"settings", "drives", "media", "eject", "load", "lock", "unlock", "mkiso",
                          "ls", "burn", "burn-image", "audio", "erase", "close", "virtual"}) {
    SCOPED_TRACE(sub);
    EXPECT_NE(std::string::npos, top.out.find(std::string("\n  ") + sub + " ")) << top.out;
    const CRun r = Orvane(std::string(sub) + " --help");
    EXPECT_EQ(0, r.code);
    EXPECT_NE(std::string::npos, r.out.find("Usage: orvane " + std::string(sub) + " ")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("\nCommon options:\n  -d,--drive L")) << r.out;
  }
}

TEST_F(HostCli, BurnImageTakesTheSameRecordingOptionsAsBurn) {
  const std::string iso = dir + "/in.iso";
  ASSERT_EQ(0, Orvane("mkiso -q -o '" + iso + "' '" + dir + "/src'").code);
  const struct {
    const char* options;
    int discStatus;  // 0 blank, 1 appendable, 2 closed
    bool recorded;
  } cases[] = {{"--test", 0, false}, {"--close-disc", 2, true}, {"", 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    Insert("cd-r");
    const CRun r = Orvane(std::string("burn-image -q ") + c.options + " '" + iso + "'");
    ASSERT_EQ(0, r.code) << r.err;
    const CSimMediumInfo m = Medium();
    EXPECT_EQ(c.discStatus, m.DiscStatus());
    EXPECT_EQ(c.recorded, m.RecordedEnd() > 0);
  }
}

// ---- error lines and exit codes

TEST_F(HostCli, EachFailureHasOneLineAndItsExitCode) {
  const std::string src = "'" + dir + "/src'";
  std::ofstream(dir + "/empty.iso").flush();
  std::string error;
  ASSERT_TRUE(InsertVirtualMedium("dvd-writer", dir + "/dvd", "dvd-r", &error)) << error;
  fs::create_directories(dir + "/empty");
  {
    // One second of CD audio silence: a 44-byte RIFF header and 176400 bytes of samples.
    std::ofstream wav(dir + "/t.wav", std::ios::binary);
    auto put32 = [&](uint32_t v) {
      for (int i = 0; i < 4; ++i) wav.put(static_cast<char>(v >> (8 * i)));
    };
    auto put16 = [&](uint16_t v) {
      wav.put(static_cast<char>(v));
      wav.put(static_cast<char>(v >> 8));
    };
    wav << "RIFF";
    put32(36 + 176400);
    wav << "WAVEfmt ";
    put32(16);
    put16(1);  // PCM
    put16(2);
    put32(44100);
    put32(44100 * 4);
    put16(4);
    put16(16);
    wav << "data";
    put32(176400);
    wav << std::string(176400, '\0');
  }
  struct Case {
    const char* name;
    const char* medium;  // put in first; "" leaves the disc of the case before
    std::string args;
    int code;
    std::string line;  // a part of the one line on stderr; "" when none is expected
  };
  const Case cases[] = {
      {"usage: no source", "cd-r", "burn", 2,
       "orvane: burn: SOURCE is required (see 'orvane burn --help')"},
      {"usage: unknown option", "", "erase --bogus", 2, "(see 'orvane erase --help')"},
      {"usage: unknown subcommand", "", "frob", 2,
       "orvane: The following argument was not expected: frob"},
      {"usage: bad letter", "", "-d 12 burn " + src, 2, "orvane: bad drive letter '12'"},
      {"no such drive", "", "-d X burn " + src, 1, "orvane: no drive X: (see 'orvane drives'"},
      {"reader as target", "", "-d R burn " + src, 1, "orvane: drive R: is not a writer"},
      {"missing source", "", "burn '" + dir + "/nothing-here'", 1,
       "nothing-here: No such file or directory"},
      {"image: missing", "", "burn-image '" + dir + "/no.iso'", 1,
       "orvane: burn-image failed: cannot read " + dir + "/no.iso: No such file or directory"},
      {"image: a folder", "", "burn-image '" + dir + "/src'", 1,
       "orvane: burn-image failed: " + dir + "/src is a folder, not an image file"},
      {"image: empty", "", "burn-image '" + dir + "/empty.iso'", 1,
       "orvane: burn-image failed: " + dir + "/empty.iso is empty"},
      {"nothing to record", "", "burn '" + dir + "/empty'", 1,
       "orvane: burn failed: errNoTracksQueued (nothing to record: no file, folder or track was "
       "added): No tracks to write."},
      {"close a blank disc", "", "close", 1, "orvane: close failed: the disc in drive V: is blank"},
      {"audio on a DVD-R", "", "-d W audio '" + dir + "/t.wav'", 1,
       "orvane: audio failed: the disc in drive W: is a DVD-R; an audio CD needs a CD-R or CD-RW"},
      {"erase a DVD-R", "", "-d W erase", 1,
       "orvane: erase failed: the disc in drive W: is a DVD-R, which cannot be erased"},
      {"a closed DVD-R", "", "-d W burn -q --close-disc " + src, 0, ""},
      {"a second session on it", "", "-d W burn " + src, 1,
       "orvane: burn failed: the disc in drive W: is closed (a finished DVD-R)"},
      {"verification mismatch", "cd-r", "burn -q --verify " + src, 3,
       "orvane: burn: verification found differences in 2 of 2 files: /a.txt: "
       "fvsReadingDiscError, /docs/b.txt: fvsReadingDiscError (fvsReadingDiscError: the file "
       "could not be read back from the disc)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.medium) Insert(c.medium);
    // Every read of the disc fails for the verification case only.
    const std::string env = c.code == 3 ? "ORVANE_SIM_FAULTS='fail 28 1+ 3/11/00'" : "";
    const CRun r = Orvane(c.args, env);
    EXPECT_EQ(c.code, r.code) << r.err;
    if (c.line.empty()) {
      EXPECT_EQ("", r.err);
      continue;
    }
    EXPECT_NE(std::string::npos, r.err.find(c.line)) << r.err;
    EXPECT_EQ(1u, Count(r.err, "\n")) << r.err;
  }
}

TEST_F(HostCli, AMistypedDriveOfOrvaneDrivesIsNamedNotDroppedSilently) {
  Insert("cd-r");
  const CRun r = Orvane("drives", "ORVANE_DRIVES='V=sim:cd-writer@" + state + ";W=srl;X'");
  EXPECT_EQ(0, r.code) << r.err;
  EXPECT_EQ(
      "orvane: ORVANE_DRIVES: device must be an absolute path: 'srl'; that drive is left out\n"
      "orvane: ORVANE_DRIVES: expected L=DEVICE, got 'X'; that drive is left out\n",
      r.err);
  EXPECT_EQ(0u, r.out.find("V:  ")) << r.out;
}

TEST_F(HostCli, AFileThatCannotBeReadFailsTheBurnAndIsNamed) {
  MakeBigSource(3000);
  Insert("cd-r");
  // The image opens its files one after the other as the recording reaches them: z.txt, placed
  // after 3000 blocks of a.bin, is removed once the writing has begun.
  bool removed = false;
  const CRun r = Orvane("burn --json '" + dir + "/big'", "ORVANE_SIM_PACE=24x",
                        [&](const std::string& all, pid_t) {
                          if (!removed && all.find("\"TrackWriteStatus\"") != std::string::npos)
                            removed = fs::remove(dir + "/big/z.txt");
                          return true;
                        });
  ASSERT_TRUE(removed);
  EXPECT_EQ(1, r.code) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("\"event\":\"ReadingTrackFileError\"")) << r.out;
  EXPECT_NE(std::string::npos,
            r.err.find("orvane: burn failed: the disc was recorded, but zeros stand in for " + dir +
                       "/big/z.txt (tfeFileOpenError), which could not be read"))
      << r.err;
  EXPECT_EQ(1u, Count(r.err, "\n")) << r.err;
}

TEST_F(HostCli, AReadOnlyStateFolderFailsClearlyAndKeepsTheDisc) {
  // File modes do not stop root; as root the binary runs as nobody.
  const bool root = ::geteuid() == 0;
  if (root && ::access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "running as root, and no setpriv to run the binary as nobody";
  Insert("cd-r");
  ASSERT_EQ(0, Orvane("burn -q --no-close-session '" + dir + "/src'").code);
  std::vector<std::pair<fs::path, std::string>> before;
  for (const auto& e : fs::directory_iterator(state))
    before.emplace_back(e.path(), Slurp(e.path()));
  for (const auto& e : fs::recursive_directory_iterator(dir))
    ::chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
  ::chmod(dir.c_str(), 0755);
  for (const auto& [path, bytes] : before) ::chmod(path.c_str(), 0444);
  ::chmod(state.c_str(), 0555);
  if (root) asUser = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups";

  const struct {
    const char* args;
    const char* what;
  } cases[] = {{"burn", "burn"}, {"close", "close"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const CRun r =
        Orvane(std::string(c.args) + (c.what == std::string("burn") ? " '" + dir + "/src'" : ""));
    EXPECT_EQ(1, r.code) << r.err;
    EXPECT_EQ("orvane: " + std::string(c.what) + " failed: virtual drive V keeps its disc in " +
                  state +
                  ", which cannot be written (Permission denied); the disc was left as it was\n",
              r.err);
  }
  const CRun media = Orvane("media --json");  // still readable
  EXPECT_EQ(0, media.code) << media.err;
  EXPECT_NE(std::string::npos, media.out.find("\"disc_status\":\"dsIncomplete\"")) << media.out;
  for (const auto& [path, bytes] : before) EXPECT_EQ(bytes, Slurp(path)) << path;
  EXPECT_EQ(before.size(), static_cast<size_t>(std::distance(fs::directory_iterator(state), {})));
  ::chmod(state.c_str(), 0755);
}

TEST_F(HostCli, AReaderThatGoesAwayDoesNotStopTheRecording) {
  MakeBigSource(600);
  Insert("cd-r");
  // Like `| head -1`: one line, then the pipe is closed.
  const CRun r =
      Orvane("burn --json '" + dir + "/big'", "ORVANE_SIM_PACE=24x",
             [](const std::string& out, pid_t) { return out.find('\n') == std::string::npos; });
  EXPECT_EQ("{\"event\":\"PreparingToWrite\"}", r.out.substr(0, r.out.find('\n')));
  EXPECT_EQ(0, r.code) << r.err;
  const CSimMediumInfo m = Medium();
  EXPECT_EQ(1, m.DiscStatus());
  ASSERT_FALSE(m.sessions.empty());
  EXPECT_TRUE(m.sessions[0].closed);
}

// ---- progress

TEST_F(HostCli, OnATerminalTheLineUpdatesInPlaceAndEndsCleanly) {
  MakeBigSource(1500);
  Insert("cd-r");
  // 24x is 1800 blocks a second: the recording takes about a second.
  const CRun r = OrvaneOnTerminal("burn '" + dir + "/big'", "ORVANE_SIM_PACE=24x");
  ASSERT_EQ(0, r.code) << r.out;
  const std::vector<std::string> lines = Lines(r.out);
  // One line for the track, redrawn again and again.
  const auto track = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("track 1/1") != std::string::npos;
  });
  ASSERT_NE(lines.end(), track) << r.out;
  EXPECT_GE(Count(*track, "\r\033[K"), 5u) << *track;
  EXPECT_TRUE(std::regex_search(*track, std::regex(R"(\d+\.\dx  ETA \d\d:\d\d)"))) << *track;
  EXPECT_NE(std::string::npos, track->find("100%")) << *track;
  // The phases after it stand on lines of their own, the last ends with a newline.
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ('\n', r.out.back());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ("write complete", lines[lines.size() - 2]);
  EXPECT_EQ("the disc is in virtual drive V (" + state +
                "); 'orvane virtual export V disc.iso' hands it back as an image file",
            lines.back());
  // The closing line counts the seconds in place; every other stands as printed.
  for (auto l = track + 1; l != lines.end(); ++l) {
    if (l->rfind("closing the session", 0) == 0) {
      for (size_t at = 0; (at = l->find("\r\033[K", at)) != std::string::npos;) {
        at += 4;
        EXPECT_EQ(0, l->compare(at, 19, "closing the session")) << *l;
      }
      continue;
    }
    EXPECT_EQ(std::string::npos, l->find_first_of("\r\033")) << *l;
  }
}

TEST_F(HostCli, AWarningOnATerminalStandsOnItsOwnLineAndTheProgressLineIsRedrawn) {
  MakeBigSource(3000);
  Insert("cd-r");
  bool removed = false;
  const CRun r = OrvaneOnTerminal("burn '" + dir + "/big'", "ORVANE_SIM_PACE=24x",
                                  [&](const std::string& all, pid_t) {
                                    if (!removed && all.find("track 1/1") != std::string::npos)
                                      removed = fs::remove(dir + "/big/z.txt");
                                    return true;
                                  });
  ASSERT_TRUE(removed);
  EXPECT_EQ(1, r.code) << r.out;
  const std::vector<std::string> lines = Lines(r.out);
  const auto warning = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("warning") != std::string::npos;
  });
  ASSERT_NE(lines.end(), warning) << r.out;
  EXPECT_EQ("orvane: warning: cannot read " + dir +
                "/big/z.txt (tfeFileOpenError); the disc holds zeros in its place",
            *warning);
  // The line before it was a progress line, ended; the one after it draws the progress again.
  ASSERT_NE(lines.begin(), warning);
  EXPECT_NE(std::string::npos, (warning - 1)->find("track 1/1")) << *(warning - 1);
  ASSERT_NE(lines.end(), warning + 1);
  EXPECT_EQ(0u, (warning + 1)->find("\r\033[Ktrack 1/1")) << *(warning + 1);
  EXPECT_EQ('\n', r.out.back());
}

TEST_F(HostCli, OnANarrowTerminalNoLineWraps) {
  fs::create_directories(dir + "/narrow");
  {
    std::ofstream f(dir + "/narrow/a file with a name long enough to wrap a narrow terminal.bin",
                    std::ios::binary);
    for (int i = 0; i < 300 * 2048; ++i) f.put(static_cast<char>(i % 251));
  }
  Insert("cd-r");
  const CRun r =
      OrvaneOnTerminal("burn --verify '" + dir + "/narrow'", "ORVANE_SIM_PACE=24x", nullptr, 40);
  ASSERT_EQ(0, r.code) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("\r\033[Kverifying file 1/1 /a file with")) << r.out;
  // Every piece of a redrawn line (one with returns) fits in 39 columns (the name is ASCII);
  // lines that end at once, like the closing note, may wrap.
  size_t pieces = 0;
  for (const std::string& line : Lines(r.out)) {
    if (line.find('\r') == std::string::npos) continue;
    std::string piece;
    for (size_t i = 0; i <= line.size(); ++i) {
      if (i == line.size() || line[i] == '\r') {
        EXPECT_LE(piece.size(), 39u) << piece;
        pieces += !piece.empty();
        piece.clear();
      } else if (line.compare(i, 3, "\033[K") == 0) {
        i += 2;
      } else {
        piece += line[i];
      }
    }
  }
  EXPECT_GT(pieces, 5u) << r.out;
}

TEST_F(HostCli, WithoutATerminalPlainLinesAndWithQuietNothing) {
  Insert("cd-r");
  const CRun plain = Orvane("burn --verify '" + dir + "/src'");
  ASSERT_EQ(0, plain.code) << plain.err;
  EXPECT_EQ(std::string::npos, plain.out.find_first_of("\r\033")) << plain.out;
  const std::vector<std::string> lines = Lines(plain.out);
  ASSERT_GE(lines.size(), 6u) << plain.out;
  // The size, the free space after it and the time come before the recording starts.
  EXPECT_EQ(0u, lines[0].find("burn: ")) << lines[0];
  EXPECT_EQ("preparing to write", lines[1]);
  EXPECT_EQ(1u, std::count(lines.begin(), lines.end(), "write complete")) << plain.out;
  EXPECT_EQ("verified 2 files: 2 matched", lines[lines.size() - 2]);
  EXPECT_EQ(0u, lines.back().find("the disc is in virtual drive V (")) << lines.back();

  // The count of the appendable disc includes its empty last session, and says so.
  const CRun media = Orvane("media");
  EXPECT_NE(std::string::npos,
            media.out.find("\nsessions:        2 (the last one empty, for the next recording)\n"))
      << media.out;

  Insert("cd-r");
  const CRun quiet = Orvane("burn -q --verify '" + dir + "/src'");
  EXPECT_EQ(0, quiet.code) << quiet.err;
  EXPECT_EQ("", quiet.out);
  EXPECT_EQ("", quiet.err);
}

// ---- Ctrl-C

TEST_F(HostCli, ASecondCtrlCEndsTheProcessAtOnce) {
  Insert("cd-r");
  // At 0.05x one write command of the recording takes seconds: the first Ctrl-C's cancel waits
  // for it, the second must not.
  bool first = false, second = false;
  // The cache file is made in TMPDIR: a process that quits at once leaves it in the test's folder.
  const CRun r =
      Orvane("burn --json '" + dir + "/src'", "ORVANE_SIM_PACE=0.05x TMPDIR='" + dir + "'",
             [&](const std::string& all, pid_t pid) {
               if (first || all.find("\"TrackWriteStatus\"") == std::string::npos) return true;
               first = ::kill(pid, SIGINT) == 0;
               // Apart, so that the two are not taken as one.
               ::usleep(300 * 1000);
               second = ::kill(pid, SIGINT) == 0;
               return true;
             });
  ASSERT_TRUE(first && second);
  EXPECT_EQ(130, r.code) << r.err;
  EXPECT_EQ(std::string::npos, r.out.find("WriteCancelled")) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("WriteComplete")) << r.out;
}

TEST_F(HostCli, CtrlCDuringTheVerificationStopsItAndExitsOneThirty) {
  MakeBigSource(1500);
  Insert("cd-r");
  // Reading back is paced like writing: at 24x the big file takes about a second to compare.
  bool sent = false;
  const CRun r = Orvane("burn --verify --json '" + dir + "/big'", "ORVANE_SIM_PACE=24x",
                        [&](const std::string& all, pid_t pid) {
                          if (!sent && all.find("\"FileVerifyStatus\"") != std::string::npos)
                            sent = ::kill(pid, SIGINT) == 0;
                          return true;
                        });
  ASSERT_TRUE(sent);
  EXPECT_EQ(130, r.code) << r.err;
  EXPECT_EQ("orvane: burn: verification cancelled\n", r.err);
  // The file in progress is finished, the one after it never compared.
  std::vector<nlohmann::json> events;
  for (const std::string& line : Lines(r.out))
    events.push_back(nlohmann::json::parse(line, nullptr, false));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ("FileVerifyComplete", events.back().value("event", "")) << r.out;
  EXPECT_LT(events.back().value("compared", 99), 2) << r.out;
  for (const auto& e : events)
    EXPECT_FALSE(e.value("event", "") == "FileVerifyStatus" && e.value("file", "") == "/z.txt")
        << e;
}

}  // namespace
