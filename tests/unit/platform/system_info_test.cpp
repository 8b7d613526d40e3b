/*
 * Exercises the system description, the temporary folder lookup, path joining and the creation of
 * unique temporary files against the real environment and file system. The environment test
 * changes TMPDIR for the whole process, so a guard object puts the old value back when the test
 * ends. The file tests share a fixture that supplies a fresh folder, and they read the number out
 * of one created name to predict the next ones.
 */
#include "platform/system_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "support/temp_dir.h"

namespace {

// Restores one environment variable on scope exit, also when an assertion leaves the test early.
// The optional keeps "unset" apart from "set to an empty string", so each is put back as it was.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : m_name(name) {
    // The value is copied because a later setenv may invalidate the pointer that getenv returned.
    if (const char* v = std::getenv(name)) m_saved = v;
  }
  ~EnvGuard() {
    if (m_saved)
      ::setenv(m_name, m_saved->c_str(), 1);
    else
      ::unsetenv(m_name);
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; a string literal does.
  const char* m_name;
  std::optional<std::string> m_saved;
};

TEST(SystemInfo, LinuxIsAnNtClassSystem) {
  CSystemInfo info;
  EXPECT_EQ(info.GetClass(), CSystemInfo::kClassNT);
  EXPECT_GT(info.GetMajor(), 0u);
  char expected[64];
  std::snprintf(expected, sizeof expected, "Linux %u.%u Build:%u", info.GetMajor(), info.GetMinor(),
                info.GetBuild());
  EXPECT_EQ(info.GetDescription(), expected);
}

TEST(SystemInfo, TempFolderFallsBackToTmp) {
  EnvGuard guard("TMPDIR");
  const struct {
    const char* tmpdir;  // nullptr: unset
    const char* folder;
  } cases[] = {{nullptr, "/tmp/"}, {"", "/tmp/"}, {"/var/x", "/var/x/"}, {"/var/x/", "/var/x/"}};
  for (const auto& tc : cases) {
    if (tc.tmpdir)
      ::setenv("TMPDIR", tc.tmpdir, 1);
    else
      ::unsetenv("TMPDIR");
    EXPECT_EQ(GetTempFolder(), tc.folder) << (tc.tmpdir ? tc.tmpdir : "(unset)");
  }
}

TEST(SystemInfo, JoinPathPutsOneSeparator) {
  EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
  EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
  EXPECT_EQ(JoinPath("", "b"), "b");
}

class TempFileTest : public ::testing::Test {
 protected:
  CTempDir m_temp{"orvane-temp"};
  void SetUp() override {
    m_dir = m_temp.path();
    // A fatal failure in SetUp keeps the test body from running, so no test builds paths from an
    // empty folder name.
    ASSERT_FALSE(m_dir.empty());
  }
  std::string m_dir;
};

// Reads the four hex digits between prefix and extension. Eight characters follow the prefix, four
// digits and ".tmp": "cdrxi00A3.tmp" has 5 + 8 = 13 and gives 0xA3.
unsigned HexOf(const std::string& path, const std::string& prefix) {
  const std::string base = std::filesystem::path(path).filename().string();
  EXPECT_EQ(base.size(), prefix.size() + 8) << base;
  EXPECT_EQ(base.substr(0, prefix.size()), prefix);
  EXPECT_EQ(base.substr(base.size() - 4), ".tmp");
  return static_cast<unsigned>(std::stoul(base.substr(prefix.size(), 4), nullptr, 16));
}

TEST_F(TempFileTest, UniqueEmptyFilesAndCollisionsRetryWithoutOverwriting) {
  const std::string first = CreateUniqueTempFile(m_dir, "cdrxi");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(std::filesystem::file_size(first), 0u);
  const unsigned n = HexOf(first, "cdrxi");

  // The next three numbers are taken by files with content: they must be skipped, not reused.
  for (unsigned k = 1; k <= 3; ++k) {
    char name[32];
    // The mask follows the number past its four digits: with n = 0xFFFE the names taken are FFFF,
    // 0000 and 0001, and the next free one is 0002.
    std::snprintf(name, sizeof name, "cdrxi%04X.tmp", (n + k) & 0xFFFFu);
    std::ofstream(JoinPath(m_dir, name)) << "keep " << k;
  }
  const std::string next = CreateUniqueTempFile(m_dir, "cdrxi");
  ASSERT_FALSE(next.empty());
  EXPECT_EQ(HexOf(next, "cdrxi"), (n + 4) & 0xFFFFu);
  for (unsigned k = 1; k <= 3; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "cdrxi%04X.tmp", (n + k) & 0xFFFFu);
    std::ifstream in(JoinPath(m_dir, name));
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "keep " + std::to_string(k));
  }
  EXPECT_NE(first, next);
  EXPECT_EQ(std::filesystem::file_size(first), 0u);
}

TEST_F(TempFileTest, AFolderThatCannotTakeFilesGivesNoName) {
  // An empty string is the failure result, both for a folder that does not exist and for a path
  // that names a regular file.
  EXPECT_EQ(CreateUniqueTempFile(m_dir + "/missing", "cdrxi"), "");
  const std::string plain = m_dir + "/plain";
  std::ofstream(plain) << "x";
  EXPECT_EQ(CreateUniqueTempFile(plain, "cdrxi"), "");
}

}  // namespace
