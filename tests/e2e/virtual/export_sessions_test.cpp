// `orvane virtual export` of a two-session data disc: the image holds the disc's blocks from 0
// to the session's end with that session's volume descriptors at block 16, so xorriso, bsdtar,
// isoinfo and pycdlib open it with the session's tree and find the files of both sessions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "support/checkers.h"
#include "support/cli_fixture.h"
#include "support/run_tool.h"

namespace {

using orvane_test::CRun;
using orvane_test::HaveTool;
using orvane_test::RunTool;

// The file names one reader lists in the image, without folders, versions or leading '/'.
std::set<std::string> Names(const std::string& listing) {
  // Each reader spells the same file its own way, and all of them reduce to one form:
  // '/FIRST.TXT;1' in quotes loses its closing quote, then its folder, then ;1, and ends as
  // first.txt.
  std::set<std::string> names;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    // This trim must come before the search for the last separator: a closing quote left in place
    // would count as that separator and leave an empty name.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\''))
      line.pop_back();
    const size_t slash = line.find_last_of("/'");
    std::string name = slash == std::string::npos ? line : line.substr(slash + 1);
    if (const size_t semi = name.find(';'); semi != std::string::npos) name.resize(semi);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char can hold for non-ASCII bytes.
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Folders and other lines of a listing are dropped here, so they cannot upset the comparison,
    // and a name listed twice counts once.
    if (name == "first.txt" || name == "second.txt") names.insert(name);
  }
  return names;
}

class ExportSessions : public orvane_test::CCliTest {
 public:
  ExportSessions() : CCliTest("export-sessions") {}
  std::string Drives() const override { return "V=sim:dvd-writer@" + state; }
  void SetUp() override {
    CCliTest::SetUp();
    if (const std::string tool = orvane_test::MissingTool({"xorriso", "bsdtar", "isoinfo"});
        !tool.empty())
      ORVANE_CHECKER_MISSING() << tool << " is not installed (scripts/install-deps)";
    // A Python module is no program on the path, so importing it is the test. The interpreter is
    // the one Listings runs.
    if (RunTool({"/usr/bin/python3", "-c", "import pycdlib"}, &m_ignored) != 0)
      ORVANE_CHECKER_MISSING() << "python3-pycdlib is not installed (scripts/install-deps)";
    std::filesystem::create_directories(dir + "/one");
    std::filesystem::create_directories(dir + "/two");
    // The unnamed stream closes at the end of the statement, so the file is complete on disk
    // before a burn reads it.
    std::ofstream(dir + "/one/first.txt") << "recorded in the first session\n";
    std::ofstream(dir + "/two/second.txt") << "recorded in the second session\n";
  }

  // What each reader lists in `iso`, by reader.
  std::map<std::string, std::set<std::string>> Listings(const std::string& iso) {
    std::map<std::string, std::set<std::string>> seen;
    std::string out;
    // EXPECT rather than ASSERT, since a fatal gtest assertion cannot be used in a function that
    // returns a value. A failing reader is reported and the others still run.
    EXPECT_EQ(0, RunTool({"xorriso", "-indev", iso, "-find", "/", "-type", "f"}, &out)) << out;
    seen["xorriso"] = Names(out);
    EXPECT_EQ(0, RunTool({"bsdtar", "-tf", iso}, &out)) << out;
    seen["bsdtar"] = Names(out);
    EXPECT_EQ(0, RunTool({"isoinfo", "-f", "-i", iso}, &out)) << out;
    seen["isoinfo"] = Names(out);
    EXPECT_EQ(0, RunTool({"/usr/bin/python3", "-c",
                          "import sys, pycdlib\n"
                          "p = pycdlib.PyCdlib(); p.open(sys.argv[1])\n"
                          "for root, dirs, files in p.walk(iso_path='/'):\n"
                          "    for f in files: print(root.rstrip('/') + '/' + f)\n",
                          iso},
                         &out))
        << out;
    seen["pycdlib"] = Names(out);
    return seen;
  }

  std::string m_ignored;
};

TEST_F(ExportSessions, EveryReaderOpensTheChosenSessionWithTheFilesOfBoth) {
  const std::set<std::string> both{"first.txt", "second.txt"}, first{"first.txt"};
  for (const char* medium : {"cd-r", "dvd-r", "dvd+r"}) {
    SCOPED_TRACE(medium);
    std::string error;
    ASSERT_TRUE(InsertVirtualMedium("dvd-writer", state, medium, &error)) << error;
    ASSERT_EQ(0, Orvane("burn -q '" + dir + "/one'").code);
    // The order of the two burns fixes the session numbers used below: folder one is session 1,
    // folder two is session 2.
    const CRun append = Orvane("burn -q --append '" + dir + "/two'");
    ASSERT_EQ(0, append.code) << append.err;

    const std::string last = dir + "/last.iso", one = dir + "/one.iso", two = dir + "/two.iso";
    // With no --session the last session is expected, so this image must list the same files as
    // the one made with --session 2.
    const CRun r = Orvane("virtual export V '" + last + "'");
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("with that session's volume descriptors at block 16"))
        << r.out;
    ASSERT_EQ(0, Orvane("virtual export V '" + two + "' --session 2").code);
    ASSERT_EQ(0, Orvane("virtual export V '" + one + "' --session 1").code);
    for (const auto& [reader, names] : Listings(last)) EXPECT_EQ(both, names) << reader;
    for (const auto& [reader, names] : Listings(two)) EXPECT_EQ(both, names) << reader;
    // Session 1's tree was written before second.txt was added, so finding that name here would
    // mean --session had been ignored.
    for (const auto& [reader, names] : Listings(one)) EXPECT_EQ(first, names) << reader;

    // The first session's file, read through the last session's tree, is its own bytes.
    std::string out;
    // A listing reads only the directory tree. Extracting also follows the file's block address
    // back into session 1, which shows that the earlier blocks are in the image at their places.
    ASSERT_EQ(0, RunTool({"bsdtar", "-xOf", last, "first.txt"}, &out)) << out;
    EXPECT_EQ("recorded in the first session\n", out);
  }
}

}  // namespace
