// `orvane` against what it may not trust: the files named as its output (FIFOs, links, devices,
// a file-size limit), saved settings and drive state files that are folders, devices or lies,
// discs whose names carry control characters, and sound files that are FIFOs or claim more than
// they hold. Each command must refuse clearly (exit 1, one line naming the cause), leave what it
// did not make untouched, and leave nothing half-made behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "sim/virtual_drives.h"
#include "support/cli_fixture.h"

namespace fs = std::filesystem;

namespace {

using orvane_test::CRun;
using orvane_test::Slurp;

class UntrustedCli : public orvane_test::CCliTest {
 protected:
  UntrustedCli() : CCliTest("untrusted") {}
  void SetUp() override {
    CCliTest::SetUp();
    fs::create_directories(dir + "/src");
    std::ofstream(dir + "/src/a.txt") << std::string(40000, 'a');
  }
  std::string Q(const std::string& name) const { return "'" + dir + "/" + name + "'"; }
  bool Exists(const std::string& name) const {
    std::error_code ec;
    return fs::exists(fs::symlink_status(dir + "/" + name, ec));
  }
  // Drive V in `state`, and W, a second CD writer, in dir/w.
  std::string Drives() const override {
    return "V=sim:cd-writer@" + state + ";W=sim:cd-writer@" + dir + "/w";
  }
  // The command line of Command(), ended after 20 s should orvane wait on something forever.
  std::string Bounded(const std::string& args) const {
    return "exec timeout 20 " + Command(args).substr(std::string("exec ").size());
  }
  // Edits drive V's saved medium.
  void EditState(const std::function<void(nlohmann::json&)>& edit) const {
    nlohmann::json j = nlohmann::json::parse(Slurp(state + "/medium.json"));
    edit(j);
    std::ofstream(state + "/medium.json") << j.dump();
  }
  // A RIFF WAVE header of CD audio whose data chunk claims `dataBytes`.
  static std::string WaveHeader(uint32_t dataBytes) {
    std::string h = "RIFF";
    auto put32 = [&](uint32_t v) {
      for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>(v >> (8 * i)));
    };
    auto put16 = [&](uint16_t v) {
      h.push_back(static_cast<char>(v));
      h.push_back(static_cast<char>(v >> 8));
    };
    put32(36 + dataBytes);
    h += "WAVEfmt ";
    put32(16);
    put16(1);
    put16(2);
    put32(44100);
    put32(44100 * 4);
    put16(4);
    put16(16);
    h += "data";
    put32(dataBytes);
    return h;
  }
  size_t DataFilesIn(const std::string& folder) const {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().extension() == ".data") ++n;
    return n;
  }
};

// mkiso -o, settings --save and virtual export replace their output through OUT.part: only a
// regular file or a new name is replaced, a link is followed, a device or FIFO is refused.
TEST_F(UntrustedCli, OutputsReplaceOnlyRegularFilesAndFollowLinks) {
  Insert("cd-r");
  ASSERT_EQ(0, Orvane("burn -q " + Q("src")).code);
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  fs::create_directory(dir + "/folder");
  // Nodes of our own: a mistake here must not cost the machine its /dev/null.
  if (::mknod((dir + "/blockdev").c_str(), S_IFBLK | 0600, makedev(7, 200)) != 0 ||
      ::mknod((dir + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "making device nodes needs root";
  const std::string writers[] = {"mkiso -q -o %s " + Q("src"), "settings -q --save %s",
                                 "virtual export V %s"};
  for (const std::string& w : writers) {
    auto with = [&](const std::string& out) {
      std::string c = w;
      return c.replace(c.find("%s"), 2, out);
    };
    SCOPED_TRACE(w);
    const struct {
      const char* name;
      const char* says;
    } refused[] = {{"fifo", "is a FIFO"},
                   {"folder", "is a folder"},
                   {"null", "is a character device"},
                   {"blockdev", "is a block device; it is written into only with --force"}};
    for (const auto& r : refused) {
      const CRun run = Orvane(with(Q(r.name)));
      EXPECT_EQ(1, run.code) << r.name << ": " << run.err;
      EXPECT_NE(run.err.find(r.says), std::string::npos) << run.err;
      EXPECT_FALSE(Exists(std::string(r.name) + ".part"));
    }
    struct stat st {};
    ASSERT_EQ(::lstat((dir + "/fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(::lstat((dir + "/blockdev").c_str(), &st), 0);
    EXPECT_TRUE(S_ISBLK(st.st_mode));
    ASSERT_EQ(::lstat((dir + "/null").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    // A link: the file it names is replaced and the link stays.
    fs::remove(dir + "/target");
    fs::remove(dir + "/link");
    std::ofstream(dir + "/target") << "old";
    fs::create_symlink("target", dir + "/link");
    const CRun run = Orvane(with(Q("link")));
    EXPECT_EQ(0, run.code) << run.err;
    EXPECT_TRUE(fs::is_symlink(dir + "/link"));
    EXPECT_GT(fs::file_size(dir + "/target"), 3u);
    EXPECT_FALSE(Exists("target.part"));
  }
}

// A file-size limit (ulimit -f) fails the write with EFBIG: exit 1, no OUT.part, no old file lost.
TEST_F(UntrustedCli, AFileSizeLimitLeavesNoPartFile) {
  Insert("cd-r");
  ASSERT_EQ(0, Orvane("burn -q " + Q("src")).code);
  for (const std::string& args :
       {"mkiso -q -o " + Q("out.iso") + " " + Q("src"), "virtual export V " + Q("out.iso")}) {
    SCOPED_TRACE(args);
    std::ofstream(dir + "/out.iso") << "older";
    const CRun run = orvane_test::RunShell("ulimit -f 20; " + Command(args));
    EXPECT_EQ(1, run.code) << run.err;
    EXPECT_EQ(0, run.signal);
    EXPECT_FALSE(Exists("out.iso.part"));
    EXPECT_EQ("older", Slurp(dir + "/out.iso"));
  }
}

// A drive whose state cannot be read is named once; the other drives keep working, and no
// command aborts.
TEST_F(UntrustedCli, AnUnreadableStateBreaksOnlyItsOwnDrive) {
  std::string error;
  ASSERT_TRUE(InsertVirtualMedium("cd-writer", dir + "/w", "cd-r", &error)) << error;
  Insert("cd-r");
  auto withTracks = [&](int n) {
    nlohmann::json j = nlohmann::json::parse(Slurp(state + "/medium.json"));
    nlohmann::json t = j["sessions"][0]["tracks"][0];
    for (int k = 0; k < n; ++k) j["sessions"][0]["tracks"].push_back(t);
    return j.dump();
  };
  const std::string tracks300k = withTracks(300000), tracks2k = withTracks(2000);
  const struct {
    const char* name;
    std::function<void()> spoil;
    const char* says;
  } cases[] = {
      {"a folder",
       [&] {
         fs::remove(state + "/medium.json");
         fs::create_directory(state + "/medium.json");
       },
       "medium.json is a folder"},
      {"a FIFO",
       [&] {
         fs::remove(state + "/medium.json");
         ::mkfifo((state + "/medium.json").c_str(), 0600);
       },
       "medium.json is a FIFO"},
      {"300,000 tracks", [&] { std::ofstream(state + "/medium.json") << tracks300k; },
       "medium.json is too large"},
      {"2,000 tracks", [&] { std::ofstream(state + "/medium.json") << tracks2k; },
       "more tracks than a disc holds"},
      {"not JSON", [&] { std::ofstream(state + "/medium.json") << "{\"version\": 1, "; },
       "not a medium metadata file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(state);
    Insert("cd-r");
    c.spoil();
    const CRun list = Orvane("virtual list");
    EXPECT_EQ(1, list.code) << list.err;
    EXPECT_NE(list.err.find(c.says), std::string::npos) << list.err;
    EXPECT_NE(list.out.find("W  cd-writer         cd-r, blank"), std::string::npos) << list.out;
    const CRun other = Orvane("-d W media");
    EXPECT_EQ(0, other.code) << other.err;
    EXPECT_NE(other.err.find("drive V: is left out"), std::string::npos) << other.err;
    const CRun broken = Orvane("-d V media");
    EXPECT_EQ(1, broken.code) << broken.err;
    EXPECT_NE(broken.err.find("drive V: cannot be used: "), std::string::npos) << broken.err;
    EXPECT_NE(broken.err.find(c.says), std::string::npos) << broken.err;
  }
}

// A medium.json the disk cannot read (EIO) names its drive; the other drive works, and the
// disc is there again once the file reads.
TEST_F(UntrustedCli, AStateFileThatAnswersEioBreaksOnlyItsOwnDrive) {
  std::string error;
  ASSERT_TRUE(InsertVirtualMedium("cd-writer", dir + "/w", "cd-r", &error)) << error;
  Insert("cd-rw");
  // The sanitizer runtime need not come first when the fault library is preloaded.
  const std::string eio = "LD_PRELOAD='" + std::string(EIO_SHIM_PATH) + "' EIO_FILE='" + state +
                          "/medium.json' ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1";
  const std::string says = "cannot read " + state + "/medium.json: Input/output error";
  const CRun list = Orvane("virtual list", eio);
  EXPECT_EQ(1, list.code) << list.err;
  EXPECT_NE(list.err.find("drive V: " + std::string("cannot read the drive's state: ") + says),
            std::string::npos)
      << list.err;
  EXPECT_NE(list.out.find("W  cd-writer         cd-r, blank"), std::string::npos) << list.out;
  const CRun other = Orvane("-d W media", eio);
  EXPECT_EQ(0, other.code) << other.err;
  EXPECT_NE(other.err.find("drive V: is left out: cannot read the drive's state: " + says),
            std::string::npos)
      << other.err;
  const CRun broken = Orvane("-d V media", eio);
  EXPECT_EQ(1, broken.code) << broken.err;
  EXPECT_NE(broken.err.find("drive V: cannot be used: "), std::string::npos) << broken.err;
  EXPECT_NE(broken.err.find(says), std::string::npos) << broken.err;
  const CRun again = Orvane("-d V media");
  EXPECT_EQ(0, again.code) << again.err;
  EXPECT_NE(again.out.find("CD-RW"), std::string::npos) << again.out;
}

// The data file a state names is a plain file of the state folder: a path or link out of it
// refuses the drive, and nothing outside is written.
TEST_F(UntrustedCli, ADataFileOutsideTheStateFolderRefusesTheDrive) {
  std::ofstream(dir + "/victim") << "not a disc";
  const std::string outside[] = {dir + "/victim", "../victim", "link"};
  for (const std::string& name : outside) {
    SCOPED_TRACE(name);
    fs::remove_all(state);
    Insert("cd-r");
    fs::create_symlink(dir + "/victim", state + "/link");
    EditState([&](nlohmann::json& j) { j["data_file"] = name; });
    const CRun r = Orvane("-d V burn -q " + Q("src"));
    EXPECT_EQ(1, r.code) << r.err;
    EXPECT_NE(r.err.find("state folder; the drive is refused"), std::string::npos) << r.err;
    EXPECT_EQ("not a disc", Slurp(dir + "/victim"));
  }
}

// A saved property set is read only when it is a file of sane size: never waited on, never a
// crash.
TEST_F(UntrustedCli, SettingsLoadRefusesWhatIsNotASavedFile) {
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  std::ofstream(dir + "/garbage") << "not a property set";
  const struct {
    std::string path;
    const char* says;
  } cases[] = {{dir + "/src", "is a folder"},
               {dir + "/fifo", "is a FIFO"},
               {"/dev/zero", "is a character device"},
               {"/proc/self/mem", "Input/output error"},
               {dir + "/garbage", "is not a saved property set"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const CRun r = orvane_test::RunShell(Bounded("settings --load '" + c.path + "'"));
    EXPECT_EQ(1, r.code) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
  }
}

// `virtual remove` takes away only what orvane made: in a folder the user had, their files and
// the folder stay; a folder orvane made goes.
TEST_F(UntrustedCli, VirtualRemoveKeepsWhatTheUserHad) {
  const std::string mine = dir + "/mine";
  fs::create_directories(mine);
  std::ofstream(mine + "/notes.txt") << "mine";
  std::ofstream(mine + "/medium.old.data") << "mine too";
  std::ofstream(mine + "/faults") << "";
  ASSERT_EQ(0,
            Orvane("virtual new Q --profile cd-writer --state '" + mine + "' --medium cd-r").code);
  ASSERT_EQ(2u, DataFilesIn(mine));  // the user's and the disc's
  const CRun r = Orvane("virtual remove Q");
  EXPECT_EQ(0, r.code) << r.err;
  EXPECT_EQ("mine", Slurp(mine + "/notes.txt"));
  EXPECT_EQ("mine too", Slurp(mine + "/medium.old.data"));
  EXPECT_TRUE(fs::exists(mine + "/faults"));
  EXPECT_FALSE(fs::exists(mine + "/medium.json"));
  EXPECT_EQ(1u, DataFilesIn(mine));

  ASSERT_EQ(
      0, Orvane("virtual new Q --profile cd-writer --state '" + dir + "/made' --medium cd-r").code);
  EXPECT_EQ(0, Orvane("virtual remove Q").code);
  EXPECT_FALSE(fs::exists(dir + "/made"));
}

TEST_F(UntrustedCli, AnEmptyMediumNameIsRefusedAndTheDiscStays) {
  Insert("cd-r");
  const CRun r = Orvane("virtual insert V ''");
  EXPECT_EQ(2, r.code) << r.err;
  EXPECT_NE(r.err.find("MEDIUM is empty"), std::string::npos) << r.err;
  EXPECT_EQ(eSimMedia::kCdR, Medium().type);
  std::string error;
  EXPECT_FALSE(InsertVirtualMedium("cd-writer", state, "", &error));
  EXPECT_EQ(eSimMedia::kCdR, Medium().type);
}

// Sound files for a pressed audio CD are checked before anything is copied: a FIFO is refused at
// once, a WAV claiming 4 GB is refused without a 4 GB copy, and no data file is left behind.
TEST_F(UntrustedCli, AudioCdSourcesAreCheckedBeforeTheyAreCopied) {
  Insert("cd-r");
  ASSERT_EQ(::mkfifo((dir + "/fifo.wav").c_str(), 0600), 0);
  {
    std::ofstream huge(dir + "/huge.wav", std::ios::binary);
    huge << WaveHeader(0xFFFFFF00u);
  }
  fs::resize_file(dir + "/huge.wav", 44ull + 0xFFFFFF00ull);  // sparse: takes no room
  const struct {
    const char* file;
    const char* says;
  } cases[] = {{"fifo.wav", "is a FIFO"}, {"huge.wav", "do not fit on an 80-minute CD"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const CRun r = orvane_test::RunShell(Bounded("virtual insert V audio-cd:" + Q(c.file)));
    EXPECT_EQ(1, r.code) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(1u, DataFilesIn(state));  // the blank CD-R's, nothing more
    EXPECT_EQ(eSimMedia::kCdR, Medium().type);
  }
}

}  // namespace
