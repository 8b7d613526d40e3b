#pragma once
// A test that needs an outside checker (a reader, converter or emulator from a Debian package)
// reports skipped where the checker is missing. Where scripts/install-deps ran, scripts/test
// sets ORVANE_REQUIRE_CHECKERS=1 and a missing checker fails the test instead, so a run that
// claims the checkers agree cannot pass with tests that never ran.
//
//   if (!HaveTool("xorriso")) ORVANE_CHECKER_MISSING() << "xorriso is not installed";

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace orvane_test {

inline bool CheckersRequired() {
  const char* v = std::getenv("ORVANE_REQUIRE_CHECKERS");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

}  // namespace orvane_test

// Like GTEST_SKIP(), but a fatal failure when checkers are required.
#define ORVANE_CHECKER_MISSING()                                                              \
  return ::testing::internal::AssertHelper(::orvane_test::CheckersRequired()                  \
                                               ? ::testing::TestPartResult::kFatalFailure     \
                                               : ::testing::TestPartResult::kSkip,            \
                                           __FILE__, __LINE__,                                \
                                           "a checker is missing (ORVANE_REQUIRE_CHECKERS)") = \
      ::testing::Message()
