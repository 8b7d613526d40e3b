// The generators run on a small command tree built here, with what the live tree may not have
// yet: nested subcommands, positionals, option groups, validators, defaults, hidden entries,
// and descriptions that roff would misread if they went in unescaped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "docs_test_util.h"
#include "manpage.h"
#include "support/checkers.h"
#include "support/temp_dir.h"

namespace {

using namespace docs_test;
namespace fs = std::filesystem;

struct CTree {
  CLI::App app{"test tree", "orvane"};
  std::string text;
  std::vector<std::string> many;
  int number = 4;
  bool flag = false;

  CTree() {
    app.fallthrough();
    app.add_option("-d,--drive", text, "Drive letter")->type_name("L");
    app.add_flag("--json", flag, "JSON");
    CLI::App* virt = app.add_subcommand("virtual", "Virtual drives");
    virt->require_subcommand(1);
    CLI::App* add = virt->add_subcommand("new", "Adds drive L");
    add->add_option("L", text, "Letter")->required();
    add->add_option("--profile", text, "One of reader, cd-writer \\ legacy")
        ->type_name("P")
        ->required();
    virt->add_subcommand("list", "Lists them");
    CLI::App* burn = app.add_subcommand("burn-image", "Writes at 4\u00d7 \u2026 then stops");
    burn->add_option("SOURCE", many, ".starts with a dot\n'starts with a quote")->required();
    burn->add_option("--speed", number, "Speed \"in\" KB/s")->capture_default_str();
    burn->add_option("--sectors", number, "Sectors")
        ->type_name("N")
        ->check(CLI::Range(1, 9))
        ->group("Image options")
        ->required();
    burn->add_option("--level", number, "Level")
        ->check(CLI::IsMember({1, 2}))
        ->group("Image options");
    burn->add_flag("--verify", flag, "Compares afterwards")->group("Image options");
    burn->add_flag("--secret-switch", flag, "not shown")->group("");
    app.add_subcommand("hidden-command", "not shown")->group("");
  }
};

std::string ManPage(const CLI::App& app) {
  std::ostringstream out;
  WriteManPage(out, app);
  return out.str();
}

class Generator : public ::testing::Test {
 protected:
  CTempDir m_temp{"orvane-gen"};
  void SetUp() override {
    m_dir = m_temp.path();
    ASSERT_FALSE(m_dir.empty());
  }
  std::string Save(const std::string& name, const std::string& text) {
    const std::string path = m_dir + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  std::string m_dir;
  CTree m_tree;
};

TEST_F(Generator, EveryTextSurvivesRoffAndHiddenEntriesStayOut) {
  if (!HaveTool("groff")) ORVANE_CHECKER_MISSING() << "groff is not installed (package groff-base)";
  const std::string roff = ManPage(m_tree.app);
  for (const unsigned char c : roff) ASSERT_LT(c, 0x80) << "raw non-ASCII byte in the roff source";
  const std::string page = Save("orvane.1", roff);
  EXPECT_EQ(Shell("groff -man -Tutf8 -ww -z " + Quote(page) + " 2>&1").out, "");

  const CRun r = Shell("LC_ALL=C.UTF-8 groff -man -Tutf8 -P-cbou " + Quote(page) + " 2>/dev/null");
  ASSERT_EQ(r.code, 0);
  // Rendered text squeezed to single spaces, as filling may widen a gap.
  std::string text;
  for (const std::string& w : Words(r.out)) text += w + " ";
  const char* shown[] = {
      "orvane virtual new --profile P L",  // usage: required option, then the positional
      "orvane burn-image [--speed INT] --sectors N [image options] SOURCE...",  // group as one
      "One of reader, cd-writer \\ legacy",   // a backslash, and hyphens left as typed
      "Writes at 4\u00d7 \u2026 then stops",  // beyond ASCII
      ".starts with a dot",                   // would be a request at a line start
      "'starts with a quote",
      "Speed \"in\" KB/s (default: 4)",
      "Image options --sectors N",
      "--level INT Level (one of 1, 2) --verify Compares afterwards",
      "L Letter (required)",
      "--sectors N Sectors (1 to 9) (required)",  // a validator's range in words
      "-d, --drive L Drive letter",
      "orvane virtual COMMAND",
  };
  for (const char* s : shown) EXPECT_NE(text.find(s), std::string::npos) << s << "\nin: " << text;
  for (const char* hidden : {"secret-switch", "hidden-command", "not shown"})
    EXPECT_EQ(roff.find(hidden), std::string::npos) << hidden;
}

TEST_F(Generator, ExamplesOnlyForCommandsAndOptionsThisBuildHas) {
  // The tree has none of the example commands but one: virtual new with --profile.
  const std::string roff = ManPage(m_tree.app);
  EXPECT_NE(roff.find("orvane virtual new W \\-\\-profile cd\\-writer"), std::string::npos);
  EXPECT_EQ(roff.find("orvane burn \\-\\-verify"), std::string::npos);
  EXPECT_EQ(roff.find("orvane settings"), std::string::npos);
  // burn-image without --verify: its example is dropped too.
  CLI::App bare{"bare", "orvane"};
  std::vector<std::string> files;
  bare.add_subcommand("burn-image", "x")->add_option("FILE", files, "image");
  EXPECT_EQ(ManPage(bare).find(".SH EXAMPLES"), std::string::npos);
}

TEST_F(Generator, CompletionFollowsNestedSubcommandsAndSkipsOptionValues) {
  if (!HaveTool("bash")) ORVANE_CHECKER_MISSING() << "bash is not installed";
  std::ostringstream script;
  WriteBashCompletion(script, m_tree.app);
  const std::string path = Save("orvane.bash", script.str());
  ASSERT_EQ(Shell("bash -n " + Quote(path) + " 2>&1").out, "");

  using V = std::vector<std::string>;
  const struct {
    V typed;
    V offered;
  } cases[] = {
      {{""}, {"burn-image", "virtual"}},
      {{"v"}, {"virtual"}},
      {{"virtual", ""}, {"list", "new"}},
      {{"-d", "virtual", ""}, {"burn-image", "virtual"}},  // virtual is the drive letter here
      {{"--json", "virtual", ""}, {"list", "new"}},        // a flag takes no value
      {{"virtual", "new", "--p"}, {"--profile"}},
      {{"virtual", "new", "--profile", ""}, {}},  // a value: bash completes file names
      {{"burn-image", "--"},
       {"--drive", "--help", "--json", "--level", "--sectors", "--speed", "--verify"}},
      {{"virtual", "new", "-"}, {"--drive", "--help", "--json", "--profile", "-d", "-h"}},
  };
  for (const auto& tc : cases) {
    std::string typed;
    for (const std::string& w : tc.typed) typed += "[" + w + "]";
    EXPECT_EQ(Complete(path, tc.typed), tc.offered) << typed;
  }
}

}  // namespace
