// Export of recorded media and the virtual drive registry behind `orvane virtual`.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/virtual_drives.h"
#include "support/file_text.h"
#include "support/sim_test_util.h"

namespace fs = std::filesystem;

namespace {

// A disc made from an image file has to come back byte for byte. Session 0 asks for the last
// session, while other values name one by number.
TEST(SimExport, PressedImageExportsUnchanged) {
  std::string dir = ScratchDir("export-pressed");
  std::string src = dir + "/in.iso";
  {
    std::ofstream f(src, std::ios::binary);
    for (int i = 0; i < 2048 * 20; ++i) f.put(static_cast<char>(i * 7));
  }
  auto r = MakeRecorder("reader", src);
  std::string error;
  ASSERT_TRUE(r->Export(dir + "/out.iso", 0, &error)) << error;
  EXPECT_EQ(ReadAllText(dir + "/out.iso"), ReadAllText(src));
  EXPECT_FALSE(r->Export(dir + "/out.iso", 2, &error));  // no second session
  // Neither the finished export nor the refused one may leave the partial file behind.
  EXPECT_FALSE(fs::exists(dir + "/out.iso.part"));
}

TEST(SimExport, RecordedSessionsExportWithoutRunOut) {
  std::string dir = ScratchDir("export-sessions");
  auto r = MakeRecorder("cd-writer", "cd-r");
  // Stops the test if the helper hits a fatal failure, since the sizes and addresses below depend
  // on both recorded sessions.
  ASSERT_NO_FATAL_FAILURE(RecordTwoSessions(*r));
  std::string error;
  ASSERT_TRUE(r->Export(dir + "/s1.iso", 1, &error)) << error;
  ASSERT_TRUE(r->Export(dir + "/last.iso", 0, &error)) << error;
  std::string s1 = ReadAllText(dir + "/s1.iso"), last = ReadAllText(dir + "/last.iso");
  // The 300 data blocks only: the two run-out blocks that end a track-at-once track are left out.
  ASSERT_EQ(s1.size(), 300u * 2048);
  // Each block begins with its address plus the seed of its session, cut to eight bits: 299 + 1
  // gives 44.
  EXPECT_EQ(static_cast<uint8_t>(s1[299 * 2048]), static_cast<uint8_t>(299 + 1));
  ASSERT_EQ(last.size(), 320u * 2048);
  // The exported file begins at the first block of the session, not at block 0 of the disc.
  // Session 2 starts at 11702: 300 data blocks, 2 run-out blocks and the gap of 11400.
  EXPECT_EQ(static_cast<uint8_t>(last[0]), static_cast<uint8_t>(11702 + 2));
  EXPECT_FALSE(r->Export(dir + "/x.iso", 3, &error));
  auto blank = MakeRecorder("cd-writer", "cd-r");
  EXPECT_FALSE(blank->Export(dir + "/blank.iso", 0, &error));
  EXPECT_FALSE(MakeRecorder("cd-writer", "none")->Export(dir + "/none.iso", 0, &error));
}

TEST(SimExport, AudioDiscExportsBinAndCueNamedAlike) {
  std::string dir = ScratchDir("export-audio");
  // An audio sector has 2352 bytes and a second has 75 sectors, so 300 sectors last four seconds.
  // That is why the cue sheet puts track 2 at 00:04:00.
  WriteTestWave(dir + "/a.wav", 2352 * 300, 1);
  WriteTestWave(dir + "/b.wav", 2352 * 310, 5);
  auto r = MakeRecorder("cd-writer", "audio-cd:" + dir + "/a.wav," + dir + "/b.wav");
  std::string error;
  ASSERT_TRUE(r->Export(dir + "/disc.cue", 0, &error)) << error;
  EXPECT_EQ(ReadAllText(dir + "/disc.cue"),
            "FILE \"disc.bin\" BINARY\n"
            "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
            "  TRACK 02 AUDIO\n    INDEX 01 00:04:00\n");
  std::string bin = ReadAllText(dir + "/disc.bin");
  // 300 + 310 sectors, joined without wave headers or a gap.
  ASSERT_EQ(bin.size(), 610u * 2352);
  std::string a = ReadAllText(dir + "/a.wav");
  // The audio of a.wav starts after its 44-byte header.
  EXPECT_EQ(bin.compare(0, 2352 * 300, a, 44, 2352 * 300), 0);
  EXPECT_EQ(static_cast<uint8_t>(bin[2352 * 300 + 1]), 5);
  ASSERT_TRUE(r->Export(dir + "/plain", 0, &error))
      << error;  // no extension: plain.bin + plain.cue
  EXPECT_TRUE(fs::exists(dir + "/plain.bin"));
  EXPECT_TRUE(fs::exists(dir + "/plain.cue"));
  // The cue sheet puts the file name in double quotes, so a name that contains one is refused.
  EXPECT_FALSE(r->Export(dir + "/bad\"name.cue", 0, &error));
}

// Gives each test a registry root named after it, so drives stored by one test do not show up in
// another.
class SimRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root = ScratchDir(std::string("registry-") +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  std::string m_root;
};

TEST_F(SimRegistry, CreateListFindRemove) {
  CVirtualDriveRegistry reg(m_root);
  std::string error;
  // The letter is given in lower case but stored as V, so the later request for V collides with
  // it. An empty state folder selects drive-V under the root.
  ASSERT_TRUE(reg.Create('v', "dvd-writer", "", &error)) << error;
  ASSERT_TRUE(reg.Create('E', "cd-writer", m_root + "/./../user-state-E/", &error)) << error;
  EXPECT_FALSE(reg.Create('V', "reader", "", &error));  // letter taken
  EXPECT_NE(error.find("V"), std::string::npos);
  EXPECT_FALSE(reg.Create('3', "reader", "", &error));
  EXPECT_FALSE(reg.Create('F', "toaster", "", &error));
  std::vector<CVirtualDrive> drives;
  ASSERT_TRUE(reg.List(&drives, &error));
  ASSERT_EQ(drives.size(), 2u);
  // The list is ordered by letter, although V was created first.
  EXPECT_EQ(drives[0].letter, 'E');
  EXPECT_EQ(drives[1].letter, 'V');
  EXPECT_EQ(drives[1].stateDir, m_root + "/drive-V");
  // The "." and ".." parts and the trailing slash are resolved before the path is stored.
  EXPECT_EQ(drives[0].stateDir,
            fs::path(m_root).parent_path().string() + "/user-state-E");  // kept normal
  EXPECT_TRUE(fs::is_directory(drives[1].stateDir));

  // Insert and describe through the state folder, as for a drive from ORVANE_DRIVES.
  ASSERT_TRUE(InsertVirtualMedium("dvd-writer", drives[1].stateDir, "dvd+rw", &error)) << error;
  CSimMediumInfo info;
  ASSERT_TRUE(DescribeVirtualMedium(drives[1].stateDir, &info, &error));
  EXPECT_EQ(info.type, eSimMedia::kDvdPlusRw);
  ASSERT_TRUE(InsertVirtualMedium("cd-writer", drives[0].stateDir, "cd-r", &error));
  // A file the registry did not create, used to show what Remove leaves alone in a folder outside
  // its root.
  std::ofstream(drives[0].stateDir + "/notes.txt") << "mine";

  // The entries in drives are copies taken before the removal, so their paths stay usable until
  // List fills the vector again.
  ASSERT_TRUE(reg.Remove('v', &error)) << error;
  EXPECT_FALSE(fs::exists(m_root + "/drive-V"));
  ASSERT_TRUE(reg.Remove('E', &error));
  // A state folder outside the registry keeps the user's own files; only the medium goes.
  EXPECT_TRUE(fs::exists(drives[0].stateDir + "/notes.txt"));
  EXPECT_FALSE(fs::exists(drives[0].stateDir + "/medium.json"));
  // A folder without a saved medium is not an error: it describes an empty drive.
  ASSERT_TRUE(DescribeVirtualMedium(drives[0].stateDir, &info, &error));
  EXPECT_EQ(info.type, eSimMedia::kNone);
  EXPECT_FALSE(reg.Remove('E', &error));
  ASSERT_TRUE(reg.List(&drives, &error));
  EXPECT_TRUE(drives.empty());
}

TEST_F(SimRegistry, InsertThenExportThroughStateFolder) {
  CVirtualDriveRegistry reg(m_root);
  std::string error;
  ASSERT_TRUE(reg.Create('A', "reader", "", &error));
  CVirtualDrive d;
  // Find ignores case as Create does. It also supplies the profile and folder that the medium
  // functions need, as they work without the registry.
  ASSERT_TRUE(reg.Find('a', &d, &error));
  WriteTestWave(m_root + "/t.wav", 2352 * 300, 2);
  ASSERT_TRUE(InsertVirtualMedium(d.profile, d.stateDir, "audio-cd:" + m_root + "/t.wav", &error))
      << error;
  ASSERT_TRUE(ExportVirtualMedium(d.profile, d.stateDir, m_root + "/out.cue", 0, &error)) << error;
  // The sector data goes into a .bin beside the requested cue sheet.
  EXPECT_EQ(fs::file_size(m_root + "/out.bin"), 300u * 2352);
  EXPECT_FALSE(InsertVirtualMedium(d.profile, d.stateDir, "/no/such.iso", &error));
  EXPECT_FALSE(reg.Find('Q', &d, &error));
}

TEST_F(SimRegistry, DefaultRootFollowsXdgStateHome) {
  ::setenv("XDG_STATE_HOME", "/var/tmp/xdg-test", 1);
  EXPECT_EQ(CVirtualDriveRegistry::DefaultRoot(), "/var/tmp/xdg-test/orvane");
  ::setenv("XDG_STATE_HOME", "relative/path", 1);  // not absolute: ignored
  ::setenv("HOME", "/home/someone", 1);
  // The answer changes within one process, so DefaultRoot has to look at the environment on each
  // call instead of keeping its first result.
  EXPECT_EQ(CVirtualDriveRegistry::DefaultRoot(), "/home/someone/.local/state/orvane");
  ::unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(CVirtualDriveRegistry::DefaultRoot(), "/home/someone/.local/state/orvane");
}

TEST_F(SimRegistry, DamagedRegistryIsReported) {
  // A JSON array that breaks off before its closing bracket.
  std::ofstream(m_root + "/drives.json") << "[1, 2";
  CVirtualDriveRegistry reg(m_root);
  std::vector<CVirtualDrive> drives;
  std::string error;
  EXPECT_FALSE(reg.List(&drives, &error));
  EXPECT_NE(error.find("drives.json"), std::string::npos);
  // Adding a drive needs the existing list, so Create fails too instead of starting over with an
  // empty one.
  EXPECT_FALSE(reg.Create('B', "reader", "", &error));
}

TEST_F(SimRegistry, CreateWithAMediumAddsTheDriveOnlyWithItsDisc) {
  CVirtualDriveRegistry reg(m_root);
  std::string error;
  const std::string mine = m_root + "/users-own";
  // Puts a disc into the folder before any drive uses it, so the failed Create that follows has
  // something to preserve.
  ASSERT_TRUE(InsertVirtualMedium("cd-writer", mine, "cd-rw", &error)) << error;
  EXPECT_FALSE(reg.Create('M', "cd-writer", mine, &error, "no-such-medium"));
  EXPECT_FALSE(reg.Create('N', "cd-writer", "", &error, "no-such-medium"));
  EXPECT_FALSE(fs::exists(m_root + "/drive-N")) << "the folder made for N is gone";
  CSimMediumInfo info;
  ASSERT_TRUE(DescribeVirtualMedium(mine, &info, &error));
  EXPECT_EQ(info.type, eSimMedia::kCdRw) << "a folder that was there keeps its disc";
  std::vector<CVirtualDrive> drives;
  ASSERT_TRUE(reg.List(&drives, &error));
  EXPECT_TRUE(drives.empty());
  // The failed attempt did not take the letter, so N can be created now.
  ASSERT_TRUE(reg.Create('N', "dvd-writer", "", &error, "dvd+r")) << error;
  ASSERT_TRUE(DescribeVirtualMedium(m_root + "/drive-N", &info, &error));
  EXPECT_EQ(info.type, eSimMedia::kDvdPlusR);
}

TEST_F(SimRegistry, DrivesAddedByProcessesAtOnceAreAllKept) {
  // Each process adds one letter; every change reads and replaces the whole registry, so an
  // unserialised change would drop the drives another process stored meanwhile.
  constexpr int kProcesses = 8;
  std::vector<pid_t> children;
  for (int k = 0; k < kProcesses; ++k) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child must leave through _exit. Otherwise it would go on with the loop, fork children of
    // its own and run the rest of the test program.
    if (pid == 0) {
      CVirtualDriveRegistry reg(m_root);
      std::string error;
      ::_exit(reg.Create(static_cast<char>('A' + k), "reader", "", &error) ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // An exit status of 0 means that Create succeeded in that child; ending by a signal fails the
    // check as well.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<CVirtualDrive> drives;
  std::string error;
  // Reads with a new registry object after all the children have ended, so the count comes from
  // what they stored.
  ASSERT_TRUE(CVirtualDriveRegistry(m_root).List(&drives, &error)) << error;
  EXPECT_EQ(drives.size(), static_cast<size_t>(kProcesses));
}

TEST(SimDriveDescription, DescriptionsFromTheDriveList) {
  std::string profile, dir, error;
  // The folder starts after the first @, so a later @ belongs to the path.
  ASSERT_TRUE(ParseSimDriveDescription("sim:legacy-cd-writer@/var/lib/x@y", &profile, &dir, &error))
      << error;
  EXPECT_EQ(profile, "legacy-cd-writer");
  EXPECT_EQ(dir, "/var/lib/x@y");
  // In order: wrong prefix, no @, empty profile, unknown profile, relative folder and empty
  // folder.
  for (const char* bad : {"dev:/dev/sr0", "sim:reader", "sim:@/tmp/a", "sim:toaster@/tmp/a",
                          "sim:reader@relative/dir", "sim:reader@"}) {
    EXPECT_FALSE(ParseSimDriveDescription(bad, &profile, &dir, &error)) << bad;
    // The message has to quote the rejected description, so that the user can tell which entry of
    // a list is meant.
    EXPECT_NE(error.find(bad), std::string::npos);
  }
}

}  // namespace
