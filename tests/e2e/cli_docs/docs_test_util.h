#pragma once
// Helpers of the documentation tests: shell runs, quoting, words, and one completion request
// against a generated bash completion script.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace docs_test {

struct CRun {
  int exitCode = -1;
  std::string out;
};

// Runs a shell command line; stdout captured (the caller adds 2>&1 to see stderr).
inline CRun Shell(const std::string& cmd) {
  CRun r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  const int status = ::pclose(p);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool OnPath(const std::string& program) {
  return Shell("command -v " + program + " >/dev/null 2>&1").exitCode == 0;
}

inline std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// What _orvane offers for the words typed so far (the last one being completed).
inline std::vector<std::string> Complete(const std::string& script, const std::vector<std::string>& words) {
  std::string array = "COMP_WORDS=(orvane";
  for (const std::string& w : words) array += " " + Quote(w);
  array += "); COMP_CWORD=" + std::to_string(words.size()) + "; ";
  const CRun r = Shell("bash -c " + Quote("source " + Quote(script) + "; " + array +
                                          "_orvane; printf '%s\\n' \"${COMPREPLY[@]}\""));
  EXPECT_EQ(r.exitCode, 0);
  std::vector<std::string> out = Words(r.out);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace docs_test
