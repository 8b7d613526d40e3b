/*
 * Checks Windows-style file name masks, path splitting, and folder search with attributes. The
 * mask and path cases are plain tables, while the search tests run on a small temporary folder
 * built for each test. FindFiles applies a mask to that folder's entries, and GetFileAttributes
 * describes a single path.
 */
#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace {

// Case is ignored and the whole name must match, so "a.txt.bak" fails "*.txt". A "?" takes exactly
// one character, "*.*" also matches names without a dot, and an empty mask matches too.
TEST(FileSystem, WindowsMaskRules) {
  const struct {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"README", "*.*", true},
      {".hidden", "*.*", true},
      {"a.b.c", "*.*", true},
      {"anything", "*", true},
      {"x", "", true},
      {"file.TXT", "*.txt", true},
      {"FILE.txt", "file.*", true},
      {"file", "file.*", true},
      {"file.txt", "*.doc", false},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"abbbc", "a*c", true},
      {"abcd", "a*c", false},
      {"README", "READ*.*", true},
      {"notes.md", "N*S.MD", true},
      {"a.txt.bak", "*.txt", false},
      {"data.tmp", "d*.t?p", true},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(MatchMask(tc.name, tc.mask), tc.match) << tc.name << " ~ " << tc.mask;
  }
}

// Both slash kinds separate. After a trailing slash BaseName still gives the last name, "b", while
// DirName cuts at that slash and gives "/a/b".
TEST(FileSystem, BaseAndDirNames) {
  const struct {
    const char* path;
    const char* base;
    const char* dir;
  } cases[] = {{"/a/b/c.txt", "c.txt", "/a/b"},
               {"c.txt", "c.txt", ""},
               {"C:\\x\\y", "y", "C:\\x"},
               {"/a/b/", "b", "/a/b"}};
  for (const auto& tc : cases) {
    EXPECT_EQ(BaseName(tc.path), tc.base) << tc.path;
    EXPECT_EQ(DirName(tc.path), tc.dir) << tc.path;
  }
}

class FinderTest : public ::testing::Test {
 protected:
  CTempDir m_temp{"orvane-find"};
  void SetUp() override {
    m_dir = m_temp.path();
    ASSERT_FALSE(m_dir.empty());
    std::ofstream(m_dir + "/a.txt") << "12345";
    std::ofstream(m_dir + "/B.TXT") << "";
    std::ofstream(m_dir + "/.hidden") << "h";
    std::ofstream(m_dir + "/noext") << "n";
    std::filesystem::create_directory(m_dir + "/sub");
  }
  // Sorted by byte value, which puts "." before capitals and capitals before small letters; the
  // expected lists follow that order.
  std::vector<std::string> Names(const char* mask) {
    std::vector<CFindData> found;
    EXPECT_TRUE(FindFiles(m_dir, mask, &found));
    std::vector<std::string> names;
    for (auto& f : found) names.push_back(f.name);
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string m_dir;
};

TEST_F(FinderTest, FindsByMaskWithAttributes) {
  EXPECT_EQ(Names("*.*"), (std::vector<std::string>{".hidden", "B.TXT", "a.txt", "noext", "sub"}));
  EXPECT_EQ(Names("*.txt"), (std::vector<std::string>{"B.TXT", "a.txt"}));
  EXPECT_EQ(Names("s*"), (std::vector<std::string>{"sub"}));
  std::vector<CFindData> none;
  // A missing folder is a failure, unlike a mask that finds nothing.
  EXPECT_FALSE(FindFiles(m_dir + "/missing", "*", &none));

  const auto file = GetFileAttributes(m_dir + "/a.txt");
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->isDirectory);
  EXPECT_EQ(file->size, 5u);
  EXPECT_FALSE(file->isHidden);
  const auto dir = GetFileAttributes(m_dir + "/sub");
  ASSERT_TRUE(dir);
  EXPECT_TRUE(dir->isDirectory);
  // A folder reports size 0, whatever the file system stores for it.
  EXPECT_EQ(dir->size, 0u);
  EXPECT_TRUE(GetFileAttributes(m_dir + "/.hidden")->isHidden);
  EXPECT_FALSE(GetFileAttributes(m_dir + "/missing"));
  EXPECT_FALSE(GetFileAttributes(""));
}

}  // namespace
