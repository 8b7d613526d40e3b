// Names the naming rules cannot take as they stand, through the binary as a user meets them: a
// Linux name that is not UTF-8 (bytes), characters Joliet forbids, folders deeper than ISO 9660
// holds. Nothing may vanish or fail the whole job; what the image holds is read back by
// xorriso, isoinfo and bsdtar.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/checkers.h"
#include "support/cli_fixture.h"
#include "support/run_tool.h"

namespace {

using orvane_test::CRun;
using orvane_test::HaveTool;
using orvane_test::RunTool;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class NamesCli : public orvane_test::CCliTest {
 public:
  NamesCli() : CCliTest("names") {}
  void SetUp() override {
    CCliTest::SetUp();
    if (const std::string tool = orvane_test::MissingTool({"xorriso", "isoinfo", "bsdtar"});
        !tool.empty())
      ORVANE_CHECKER_MISSING() << tool << " is not installed (scripts/install-deps installs it)";
    namespace fs = std::filesystem;
    fs::create_directories(dir + "/src/d\xE9p");
    fs::create_directories(dir + "/more");
    std::ofstream(dir + "/src/caf\xE9.txt") << "latin-1 name\n";
    std::ofstream(dir + "/src/d\xE9p/in.txt") << "inside\n";
    std::ofstream(dir + "/src/100%.txt") << "a percent sign, UTF-8\n";
    std::ofstream(dir + "/src/semi;colon?.txt") << "joliet forbids two of these\n";
    std::ofstream(dir + "/src/tab\there.txt") << "and a control character\n";
    std::ofstream(dir + "/more/new.txt") << "appended\n";
  }

  std::string Tool(const std::vector<std::string>& argv) {
    std::string out;
    EXPECT_EQ(0, RunTool(argv, &out)) << argv[0] << ": " << out;
    return out;
  }
  // Rock Ridge names (xorriso, bsdtar) and Joliet names (isoinfo) of an image.
  void ExpectNames(const std::string& iso, bool withNew) {
    const std::string rock = Tool({"xorriso", "-indev", iso, "-find", "/", "-type", "f"});
    const std::string joliet = Tool({"isoinfo", "-J", "-f", "-i", iso});
    const std::string unpacked = dir + "/unpacked";
    std::filesystem::remove_all(unpacked);
    std::filesystem::create_directories(unpacked);
    Tool({"bsdtar", "xf", iso, "-C", unpacked});
    for (const std::string name :
         {"/caf\xE9.txt", "/d\xE9p/in.txt", "/100%.txt", "/semi;colon?.txt", "/tab\there.txt"}) {
      EXPECT_TRUE(Has(rock, "'" + name + "'")) << name << "\n" << rock;
      EXPECT_TRUE(std::filesystem::is_regular_file(unpacked + name)) << "bsdtar: " << name;
    }
    for (const std::string name : {"/caf%E9.txt;1", "/d%E9p/in.txt;1", "/100%.txt;1",
                                   "/semi_colon_.txt;1", "/tab_here.txt;1"})
      EXPECT_TRUE(Has(joliet, name + "\n")) << name << "\n" << joliet;
    EXPECT_EQ(withNew, Has(rock, "'/new.txt'")) << rock;
    // The escaped name's data is the file's own.
    const std::string copy = dir + "/copy.txt";
    std::filesystem::remove(copy);
    Tool({"xorriso", "-osirrox", "on", "-indev", iso, "-extract", "/caf\xE9.txt", copy});
    std::ifstream in(copy);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ("latin-1 name", line);
  }
};

TEST_F(NamesCli, NamesThatAreNotUtf8AreRecordedUnderAnEscapeAndKeptByAnAppend) {
  const CRun made = Orvane("mkiso -o '" + dir + "/out.iso' '" + dir + "/src'");
  ASSERT_EQ(0, made.code) << made.err;
  // One line for each name, naming the source as it is (its stray byte shown as \xE9).
  EXPECT_TRUE(Has(made.err, "warning: " + dir +
                                "/src/caf\\xE9.txt is not a UTF-8 name: recorded as "
                                "/caf%E9.txt"))
      << made.err;
  EXPECT_TRUE(
      Has(made.err, "warning: " + dir + "/src/d\\xE9p is not a UTF-8 name: recorded as /d%E9p"))
      << made.err;
  EXPECT_FALSE(Has(made.err, "100%.txt")) << made.err;
  ExpectNames(dir + "/out.iso", false);

  // A disc another program made, with names of bytes: ls shows each under its escape with its
  // data's block, and an appended session keeps the old names byte for byte.
  Tool({"xorriso", "-outdev", dir + "/peer.iso", "-joliet", "on", "-map", dir + "/src", "/"});
  Insert("cd-r");
  const CRun image = Orvane("burn-image -q '" + dir + "/peer.iso'");
  ASSERT_EQ(0, image.code) << image.err;
  const CRun ls = Orvane("ls");
  ASSERT_EQ(0, ls.code) << ls.err;
  for (const std::string path : {"/caf%E9.txt", "/d%E9p/in.txt", "/100%.txt"}) {
    const size_t at = ls.out.find("  " + path + "\n");
    ASSERT_NE(std::string::npos, at) << path << "\n" << ls.out;
    const size_t lineStart = ls.out.rfind('\n', at) + 1;
    EXPECT_FALSE(Has(ls.out.substr(lineStart, at - lineStart), " -1")) << ls.out;
  }
  EXPECT_FALSE(Has(ls.out, "?????")) << "every name's Rock Ridge entry is found\n" << ls.out;
  const CRun append = Orvane("burn -q --append '" + dir + "/more'");
  ASSERT_EQ(0, append.code) << append.err;
  const CRun exported = Orvane("virtual export V '" + dir + "/disc.iso'");
  ASSERT_EQ(0, exported.code) << exported.err;
  ExpectNames(dir + "/disc.iso", true);
}

TEST_F(NamesCli, CharactersJolietForbidsAreReplacedWithAWarning) {
  const CRun made = Orvane("mkiso -o '" + dir + "/out.iso' '" + dir + "/src'");
  ASSERT_EQ(0, made.code) << made.err;
  EXPECT_TRUE(Has(made.err, "warning: " + dir + "/src/semi;colon?.txt: its Joliet name holds _"))
      << made.err;
  EXPECT_TRUE(Has(made.err, "warning: " + dir + "/src/tab\\x09here.txt: its Joliet name holds _"))
      << made.err;
  const CRun plain = Orvane("mkiso --no-joliet -o '" + dir + "/plain.iso' '" + dir + "/src'");
  ASSERT_EQ(0, plain.code) << plain.err;
  EXPECT_FALSE(Has(plain.err, "Joliet")) << "no Joliet tree, nothing replaced\n" << plain.err;
}

// 200 levels: Rock Ridge relocates what ISO 9660 cannot hold, and readers put it back; without
// Rock Ridge the image is refused, never written past the limits.
TEST_F(NamesCli, FoldersDeeperThanIso9660HoldsAreRelocatedOrRefused) {
  std::string path = dir + "/deep", inside;
  for (int i = 1; i <= 200; ++i) inside += "/level" + std::to_string(i);
  std::filesystem::create_directories(path + inside);
  std::ofstream(path + inside + "/leaf.txt") << "at the bottom\n";

  const CRun rock = Orvane("mkiso -o '" + dir + "/rock.iso' '" + path + "'");
  ASSERT_EQ(0, rock.code) << rock.err;
  const std::string found =
      Tool({"xorriso", "-indev", dir + "/rock.iso", "-find", "/", "-name", "leaf.txt"});
  EXPECT_TRUE(Has(found, "'" + inside + "/leaf.txt'")) << found;
  EXPECT_TRUE(Has(Tool({"bsdtar", "tf", dir + "/rock.iso"}), inside.substr(1) + "/leaf.txt"));

  const CRun none = Orvane("mkiso --no-rock -o '" + dir + "/none.iso' '" + path + "'");
  EXPECT_EQ(1, none.code);
  EXPECT_TRUE(Has(none.err,
                  "cannot build the image: its folders go 200 levels below the root, and "
                  "without Rock Ridge ISO 9660 holds 7"))
      << none.err;
  EXPECT_FALSE(std::filesystem::exists(dir + "/none.iso"));
  // Seven levels below the root are what ISO 9660 holds: written as they are.
  std::filesystem::remove_all(path + "/level1/level2/level3/level4/level5/level6/level7/level8");
  std::ofstream(path + "/level1/level2/level3/level4/level5/level6/level7/last.txt") << "x\n";
  const CRun seven = Orvane("mkiso --no-rock -o '" + dir + "/seven.iso' '" + path + "'");
  ASSERT_EQ(0, seven.code) << seven.err;
  EXPECT_TRUE(Has(Tool({"isoinfo", "-f", "-i", dir + "/seven.iso"}),
                  "/LEVEL1/LEVEL2/LEVEL3/LEVEL4/LEVEL5/LEVEL6/LEVEL7/LAST.TXT;1"));
}

}  // namespace
