// The man page and the bash completion of orvane, held against what --help shows. The tests walk
// the subcommand tree through --help itself, so every subcommand added later is checked too.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "docs_test_util.h"
#include "support/checkers.h"
#include "support/temp_dir.h"

namespace {

using namespace docs_test;

namespace fs = std::filesystem;

CRun Orvane(const std::string& args) {
  return Shell(Quote(ORVANE_CLI_PATH) + " " + args + " 2>/dev/null");
}

// What one `orvane PATH --help` lists.
struct CHelp {
  std::vector<std::string> subcommands;
  std::vector<std::string> options;      // every name: -d, --drive, ...
  std::vector<std::string> valued;       // names of options shown with a value placeholder
  std::vector<std::string> positionals;  // L, SOURCE, ...
  std::string text;                      // the help as printed
};

// CLI11's help: a header line "Name:" opens a section, each entry is a line indented by exactly
// two spaces whose first 30 columns hold the names (and the value placeholder), a blank line
// closes the section. Continuation lines are indented further. "Common options" are the main
// program's, which a subcommand takes too.
CHelp ParseHelp(const std::string& text) {
  CHelp h;
  h.text = text;
  std::string section;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) {
      section.clear();
    } else if (line[0] != ' ' && line.back() == ':') {
      section = line.substr(0, line.size() - 1);
    } else if (!section.empty() && line.size() > 2 && line.compare(0, 2, "  ") == 0 &&
               line[2] != ' ') {
      // The first word is whole even when the names outgrow the column (the description then
      // starts on the next line); a second word within the column is the value placeholder.
      const std::string first = Words(line)[0];
      const std::vector<std::string> field = Words(line.substr(0, 30));
      if (section == "Subcommands") {
        h.subcommands.push_back(first);
      } else if (section == "Positionals") {
        h.positionals.push_back(first.substr(0, first.find("...")));
      } else if (section != "Common options") {
        std::istringstream names(first);
        for (std::string n; std::getline(names, n, ',');)
          if (n.size() > 1 && n[0] == '-') {
            h.options.push_back(n);
            if (field.size() > 1 && field[1] != "REQUIRED") h.valued.push_back(n);
          }
      }
    }
  }
  return h;
}

// Every subcommand path ("" for orvane itself, "virtual new", ...) with its help, found by
// following the Subcommands section of each help down the tree.
std::map<std::string, CHelp> WalkHelp() {
  std::map<std::string, CHelp> tree;
  std::vector<std::string> todo = {""};
  while (!todo.empty()) {
    const std::string path = todo.back();
    todo.pop_back();
    const CRun r = Orvane(path + (path.empty() ? "" : " ") + "--help");
    EXPECT_EQ(r.code, 0) << "orvane " << path << " --help";
    const CHelp h = ParseHelp(r.out);
    EXPECT_FALSE(h.options.empty()) << "no options parsed from orvane " << path << " --help:\n"
                                    << r.out;
    for (const std::string& sub : h.subcommands)
      todo.push_back(path.empty() ? sub : path + " " + sub);
    tree[path] = h;
  }
  return tree;
}

// The man page as sections of tag lines (the line after each .TP), with the roff escapes this
// page uses turned back into the text a reader sees.
struct CManPage {
  std::map<std::string, std::vector<std::string>> tags;  // ".SH X" or ".SS X" title -> tags
  std::vector<std::string> shTitles;
  std::vector<std::string> ssTitles;
};

std::string Unroff(std::string s) {
  const std::pair<const char*, const char*> escapes[] = {
      {"\\-", "-"}, {"\\fB", ""}, {"\\fI", ""},    {"\\fR", ""},
      {"\\fP", ""}, {"\\&", ""},  {"\\(dq", "\""}, {"\\e", "\\"}};
  for (const auto& [from, to] : escapes)
    for (size_t p; (p = s.find(from)) != std::string::npos;) s.replace(p, std::strlen(from), to);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

CManPage ParseMan(const std::string& roff) {
  CManPage m;
  std::string title;
  bool tagNext = false;
  std::istringstream in(roff);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(".SH ", 0) == 0 || line.rfind(".SS ", 0) == 0) {
      title = Unroff(line.substr(4));
      (line[2] == 'H' ? m.shTitles : m.ssTitles).push_back(title);
      m.tags[title];
    } else if (line == ".TP") {
      tagNext = true;
    } else if (tagNext) {
      m.tags[title].push_back(Unroff(line));
      tagNext = false;
    }
  }
  return m;
}

// The names a tag line gives: "-d, --drive L" -> {-d, --drive, L}; "SOURCE..." -> {SOURCE}.
std::set<std::string> TagNames(const std::vector<std::string>& tags) {
  std::set<std::string> names;
  for (const std::string& tag : tags)
    for (std::string w : Words(tag)) {
      if (!w.empty() && w.back() == ',') w.pop_back();
      if (w.size() > 3 && w.compare(w.size() - 3, 3, "...") == 0) w.resize(w.size() - 3);
      names.insert(w);
    }
  return names;
}

bool IsHelpName(const std::string& n) { return n == "-h" || n == "--help"; }

class Docs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_tree = WalkHelp();
    const CRun man = Orvane("--man");
    ASSERT_EQ(man.code, 0);
    s_roff = man.out;
  }
  static std::map<std::string, CHelp> s_tree;
  static std::string s_roff;
};
std::map<std::string, CHelp> Docs::s_tree;
std::string Docs::s_roff;

TEST_F(Docs, ManPageHasASectionForEverySubcommandNamingEachOfItsOptions) {
  ASSERT_GT(s_tree.size(), 1u) << "orvane --help lists no subcommands";
  const CManPage man = ParseMan(s_roff);
  for (const auto& [path, help] : s_tree) {
    if (path.empty()) continue;
    SCOPED_TRACE("orvane " + path);
    const std::string title = "orvane " + path;
    if (!man.tags.count(title)) {
      ADD_FAILURE() << "no .SS section \"" << title << "\"";
      continue;
    }
    const std::set<std::string> names = TagNames(man.tags.at(title));
    for (const std::string& o : help.options)
      EXPECT_TRUE(IsHelpName(o) || names.count(o)) << o << " is not described";
    for (const std::string& p : help.positionals) EXPECT_TRUE(names.count(p)) << p;
  }
  // The other way round: the page documents no command --help does not show (a hidden one).
  for (const std::string& title : man.ssTitles)
    EXPECT_TRUE(s_tree.count(title.substr(std::string("orvane ").size()))) << title;
}

TEST_F(Docs, ManPageDescribesTheCommonOptionsAndItsStandardSections) {
  const CManPage man = ParseMan(s_roff);
  ASSERT_TRUE(man.tags.count("OPTIONS"));
  const std::set<std::string> names = TagNames(man.tags.at("OPTIONS"));
  for (const std::string& o : s_tree.at("").options) EXPECT_TRUE(names.count(o)) << o;
  for (const char* o : {"-h", "--help"}) EXPECT_TRUE(names.count(o)) << o;

  const std::vector<std::string> order = {"NAME",        "SYNOPSIS", "DESCRIPTION",
                                          "COMMANDS",    "OPTIONS",  "ENVIRONMENT",
                                          "EXIT STATUS", "FILES",    "EXAMPLES"};
  EXPECT_EQ(man.shTitles, order);
  EXPECT_EQ(TagNames(man.tags.at("ENVIRONMENT")),
            (std::set<std::string>{"ORVANE_DRIVES", "ORVANE_SCSI_TRACE", "ORVANE_SIM_PACE",
                                   "XDG_STATE_HOME"}));
  EXPECT_EQ(TagNames(man.tags.at("EXIT STATUS")),
            (std::set<std::string>{"0", "1", "2", "3", "130", "129", "143"}));
}

TEST_F(Docs, HelpAndManPageSpeakPlainlyWithoutTheArgumentLibrarysNotation) {
  // What CLI11 prints of its own: markers, validator texts after the placeholder, group
  // banners, and a positional's name repeated as its type.
  const std::vector<std::string> leftovers = {
      "REQUIRED", "Needs:", "Excludes:", "[Option Group", "[At least", "[At most", "(Env:", ":{",
      ":INT",     ":UINT",  ":FLOAT",    ":TEXT",         ":NUMBER",   " in [",    "......"};
  const std::string rootFooter = "First steps:";
  ASSERT_NE(s_tree.at("").text.find(rootFooter), std::string::npos);
  for (const auto& [path, help] : s_tree) {
    SCOPED_TRACE("orvane " + path + " --help");
    for (const std::string& l : leftovers) EXPECT_EQ(help.text.find(l), std::string::npos) << l;
    for (const std::string& p : help.positionals)
      EXPECT_EQ(help.text.find("  " + p + " " + p), std::string::npos) << p << " named twice";
    if (path.empty()) continue;
    // The main program's footer is its own; a subcommand shows the common options as options.
    EXPECT_EQ(help.text.find(rootFooter), std::string::npos);
    EXPECT_NE(help.text.find("\nCommon options:\n"), std::string::npos);
  }
  const std::string page = Unroff(s_roff);
  for (const std::string& l : leftovers) EXPECT_EQ(page.find(l), std::string::npos) << "man: " << l;
  // Once, in OPTIONS: not again in every command's section.
  EXPECT_EQ(page.find("Common options"), std::string::npos);
}

TEST_F(Docs, TheGeneratorSwitchesStayOutOfHelp) {
  const CRun help = Orvane("--help");
  for (const char* hidden : {"--man", "--completion"})
    EXPECT_EQ(help.out.find(hidden), std::string::npos) << hidden;
  EXPECT_EQ(Orvane("--completion zsh").code, 2);
}

TEST_F(Docs, ManPageRendersWithoutWarningsAndShowsEveryName) {
  if (!HaveTool("groff")) ORVANE_CHECKER_MISSING() << "groff is not installed (package groff-base)";
  const CTempDir temp("orvane-man");
  ASSERT_FALSE(temp.path().empty());
  const std::string page = temp.File("orvane.1");
  std::ofstream(page) << s_roff;

  const CRun warnings = Shell("groff -man -Tutf8 -ww -z " + Quote(page) + " 2>&1");
  EXPECT_EQ(warnings.code, 0);
  EXPECT_EQ(warnings.out, "") << "groff warnings";
  if (HaveTool("man")) {
    const CRun man = Shell("MANWIDTH=80 man --warnings -l " + Quote(page) + " 2>&1 >/dev/null");
    EXPECT_EQ(man.code, 0);
    EXPECT_EQ(man.out, "") << "man -l warnings";
  }

  // Plain ASCII, no overstriking: what a reader sees, where a misplaced escape or a line read
  // as a request would lose text.
  const CRun text = Shell("groff -man -Tascii -P-cbou " + Quote(page) + " 2>/dev/null");
  ASSERT_EQ(text.code, 0);
  for (const auto& [path, help] : s_tree) {
    if (!path.empty()) {
      EXPECT_NE(text.out.find("orvane " + path + "\n"), std::string::npos) << path;
    }
    for (const std::string& o : help.options)
      EXPECT_NE(text.out.find(o), std::string::npos) << path << ": " << o;
  }
}

TEST_F(Docs, TheBuildGeneratedThePageAndTheCompletionFromThisBinary) {
  EXPECT_EQ(Slurp(ORVANE_BUILT_MAN_PAGE), s_roff);
  EXPECT_EQ(Slurp(ORVANE_BUILT_COMPLETION), Orvane("--completion bash").out);
}

TEST_F(Docs, InstallPlacesTheBinaryThePageAndTheCompletion) {
  const CTempDir temp("orvane-install");
  ASSERT_FALSE(temp.path().empty());
  // DESTDIR keeps every file, even one installed to an absolute path, inside the scratch folder.
  const fs::path root = temp.Dir();
  const fs::path build = fs::path(ORVANE_CLI_PATH).parent_path().parent_path().parent_path();
  const CRun install = Shell("DESTDIR=" + Quote(root.string()) + " " + Quote(ORVANE_CMAKE_COMMAND) +
                             " --install " + Quote(build.string()) + " --prefix /usr 2>&1");
  EXPECT_EQ(install.code, 0) << install.out;
  EXPECT_TRUE(fs::is_regular_file(root / "usr/bin/orvane"));
  EXPECT_EQ(Slurp((root / "usr/share/man/man1/orvane.1").string()), s_roff);
  EXPECT_EQ(Slurp((root / "usr/share/bash-completion/completions/orvane").string()),
            Orvane("--completion bash").out);
}

TEST_F(Docs, CompletionParsesAndOffersEverySubcommandAndOption) {
  if (!HaveTool("bash")) ORVANE_CHECKER_MISSING() << "bash is not installed";
  const CTempDir temp("orvane-completion");
  ASSERT_FALSE(temp.path().empty());
  const std::string script = temp.File("orvane.bash");
  std::ofstream(script) << Orvane("--completion bash").out;
  EXPECT_EQ(Shell("bash -n " + Quote(script) + " 2>&1").out, "");
  EXPECT_EQ(Shell("bash -n " + Quote(script)).code, 0);

  for (const auto& [path, help] : s_tree) {
    SCOPED_TRACE("orvane " + path);
    std::vector<std::string> typed = Words(path);
    typed.push_back("");
    std::vector<std::string> subs = help.subcommands;
    std::sort(subs.begin(), subs.end());
    EXPECT_EQ(Complete(script, typed), subs);

    typed.back() = "-";
    const std::vector<std::string> offered = Complete(script, typed);
    std::vector<std::string> expected = help.options;
    if (!path.empty())  // the common options are accepted after the subcommand too
      for (const std::string& o : s_tree.at("").options)
        if (!IsHelpName(o)) expected.push_back(o);
    for (const std::string& o : expected)
      EXPECT_TRUE(std::binary_search(offered.begin(), offered.end(), o)) << o;
  }

  // After an option that takes a value nothing is offered, so bash completes a file name; the
  // value is not taken for a subcommand either.
  ASSERT_FALSE(s_tree.at("").valued.empty());
  const std::string valued = s_tree.at("").valued.front();
  EXPECT_EQ(Complete(script, {valued, ""}), std::vector<std::string>{});
  const std::string sub = s_tree.at("").subcommands.front();
  std::vector<std::string> rootSubs = s_tree.at("").subcommands;
  std::sort(rootSubs.begin(), rootSubs.end());
  EXPECT_EQ(Complete(script, {valued, sub, ""}), rootSubs)
      << sub << " after " << valued << " is its value";
}

}  // namespace
