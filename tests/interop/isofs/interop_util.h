#pragma once
// Helpers of the interop tests: external programs under a time-out, scratch folders, files.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/seeded_bytes.h"

namespace interop {

namespace fs = std::filesystem;

// Runs a shell command under a time-out; returns its exit code and its output (both streams).
inline int RunCommand(const std::string& cmd, std::string* out = nullptr, int seconds = 60) {
  const std::string full = "timeout " + std::to_string(seconds) + " " + cmd + " 2>&1";
  FILE* p = ::popen(full.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  const int status = ::pclose(p);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline bool HaveTool(const std::string& name) {
  return RunCommand("sh -c " + Quote("command -v " + name + " >/dev/null")) == 0;
}

inline std::string ReadAllText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void Write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string Bytes(size_t n, unsigned seed) { return orvane_test::SeededBytes(n, seed); }

class CScratch {
 public:
  CScratch() {
    char tmpl[] = "/tmp/orvane-interop-XXXXXX";
    m_path = ::mkdtemp(tmpl) ? tmpl : "";
  }
  ~CScratch() {
    if (!m_path.empty()) RunCommand("chmod -R u+w " + Quote(m_path) + " && rm -rf " + Quote(m_path));
  }
  fs::path path() const { return m_path; }

 private:
  std::string m_path;
};


}  // namespace interop
