#pragma once
// External programs run by the tests that check media and files with independent tools: argv
// as given (argv[0] found on PATH, no shell), both output streams collected.

#include <string>
#include <vector>

#include "support/checkers.h"
#include "support/run_process.h"

namespace orvane_test {

// Runs argv in folder cwd ("" = ours); stdout and stderr go to *output. The exit code, 128 for a
// program that did not exit normally, -1 when it cannot be started (127 when it is not found).
inline int RunTool(const std::vector<std::string>& argv, std::string* output,
                   const std::string& cwd = "") {
  CRunOptions o;
  o.cwd = cwd;
  o.mergeErr = true;
  const CRun r = Run(argv, o);
  *output = r.out;
  return r.signal != 0 ? 128 : r.code;
}

}  // namespace orvane_test
