#pragma once
// Helpers of the documentation tests: shell runs, quoting, words, and one completion request
// against a generated bash completion script.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/checkers.h"
#include "support/run_process.h"

namespace docs_test {

using orvane_test::CRun;
using orvane_test::Slurp;

// Runs a shell command line; stdout captured apart from stderr (the caller adds 2>&1 to see it).
inline CRun Shell(const std::string& cmd) { return orvane_test::RunShell(cmd); }

inline std::string Quote(const std::string& s) { return orvane_test::ShellQuote(s); }

using orvane_test::HaveTool;

inline std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// What _orvane offers for the words typed so far (the last one being completed).
inline std::vector<std::string> Complete(const std::string& script,
                                         const std::vector<std::string>& words) {
  std::string array = "COMP_WORDS=(orvane";
  for (const std::string& w : words) array += " " + Quote(w);
  array += "); COMP_CWORD=" + std::to_string(words.size()) + "; ";
  const CRun r = Shell("bash -c " + Quote("source " + Quote(script) + "; " + array +
                                          "_orvane; printf '%s\\n' \"${COMPREPLY[@]}\""));
  EXPECT_EQ(r.code, 0);
  std::vector<std::string> out = Words(r.out);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace docs_test
