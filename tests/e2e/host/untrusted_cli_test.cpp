// `orvane` against what it may not trust: the files named as its output (FIFOs, links, devices,
// a file-size limit), saved settings and drive state files that are folders, devices or lies,
// discs whose names carry control characters, and sound files that are FIFOs or claim more than
// they hold. Each command must refuse clearly (exit 1, one line naming the cause), leave what it
// did not make untouched, and leave nothing half-made behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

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
  for (const std::string& args : {"mkiso -q -o " + Q("out.iso") + " " + Q("src"),
                                  "virtual export V " + Q("out.iso")}) {
    SCOPED_TRACE(args);
    std::ofstream(dir + "/out.iso") << "older";
    const CRun run = orvane_test::RunShell("ulimit -f 20; " + Command(args));
    EXPECT_EQ(1, run.code) << run.err;
    EXPECT_EQ(0, run.signal);
    EXPECT_FALSE(Exists("out.iso.part"));
    EXPECT_EQ("older", Slurp(dir + "/out.iso"));
  }
}

}  // namespace
