#pragma once
// A test that needs an outside checker (a reader, converter or emulator from a Debian package)
// reports skipped where the checker is missing. Where scripts/install-deps ran, scripts/test
// sets ORVANE_REQUIRE_CHECKERS=1 and a missing checker fails the test instead, so a run that
// claims the checkers agree cannot pass with tests that never ran.
//
//   if (const std::string tool = orvane_test::MissingTool({"xorriso", "isoinfo"}); !tool.empty())
//     ORVANE_CHECKER_MISSING() << tool << " is not installed (scripts/install-deps installs it)";

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

namespace orvane_test {

// Whether `name` is a program on PATH.
inline bool HaveTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    if (::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// The first of the tools that is not on PATH, "" when all are.
inline std::string MissingTool(std::initializer_list<const char*> tools) {
  for (const char* tool : tools)
    if (!HaveTool(tool)) return tool;
  return "";
}

inline bool CheckersRequired() {
  const char* v = std::getenv("ORVANE_REQUIRE_CHECKERS");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

}  // namespace orvane_test

// Like GTEST_SKIP(), but a fatal failure when checkers are required.
#define ORVANE_CHECKER_MISSING()                                                          \
  return ::testing::internal::AssertHelper(                                               \
             ::orvane_test::CheckersRequired() ? ::testing::TestPartResult::kFatalFailure \
                                               : ::testing::TestPartResult::kSkip,        \
             __FILE__, __LINE__, "a checker is missing (ORVANE_REQUIRE_CHECKERS)") =      \
             ::testing::Message()
