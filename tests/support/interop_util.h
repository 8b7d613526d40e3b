#pragma once
// Helpers of the interop tests: external programs under a time-out, scratch folders, files.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/checkers.h"
#include "support/file_text.h"
#include "support/run_process.h"
#include "support/seeded_bytes.h"
#include "support/temp_dir.h"

namespace interop {

using ::ReadAllText;

namespace fs = std::filesystem;

// Runs a shell command under a time-out; returns its exit code and its output (both streams).
inline int RunCommand(const std::string& cmd, std::string* out = nullptr, int seconds = 60) {
  orvane_test::CRunOptions o;
  o.mergeErr = true;
  const orvane_test::CRun r =
      orvane_test::RunShell("timeout " + std::to_string(seconds) + " " + cmd, o);
  if (out) *out = r.out;
  return r.code;
}

inline std::string Quote(const std::string& s) { return orvane_test::ShellQuote(s); }

using orvane_test::HaveTool;

inline void Write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string Bytes(size_t n, unsigned seed) { return orvane_test::SeededBytes(n, seed); }

}  // namespace interop
