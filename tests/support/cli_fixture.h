#pragma once
// The base of the command-line tests: a folder of its own under /tmp (removed afterwards), an
// emulated CD writer V whose disc lives in <folder>/drive, and `orvane` run against the drives
// of Drives() only, as a user runs it. Include where ORVANE_CLI_PATH names the built binary and
// orvane_sim is linked.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>

#include "sim/virtual_drives.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace orvane_test {

class CCliTest : public ::testing::Test {
 public:
  // `name` goes into the folder's name: /tmp/orvane-<name>-XXXXXX.
  explicit CCliTest(const std::string& name) : m_temp("orvane-" + name) {}

  void SetUp() override {
    dir = m_temp.path();
    ASSERT_FALSE(dir.empty());
    state = dir + "/drive";
    std::filesystem::create_directories(dir + "/xdg");
  }

  // Puts a medium (a blank template or FILE.iso) in drive V, as a later process finds it.
  void Insert(const std::string& medium) {
    std::string error;
    ASSERT_TRUE(InsertVirtualMedium("cd-writer", state, medium, &error)) << error;
  }
  CSimMediumInfo Medium() {
    CSimMediumInfo m;
    std::string error;
    EXPECT_TRUE(DescribeVirtualMedium(state, &m, &error)) << error;
    return m;
  }

  // The value of ORVANE_DRIVES: drive V only unless a test needs more.
  virtual std::string Drives() const { return "V=sim:cd-writer@" + state; }
  // The shell command line: the drives of Drives(), the user's virtual drives kept in the
  // folder, no faults and no pacing unless extraEnv ("NAME=value ...", shell-quoted) says so;
  // run behind `asUser` when that is set.
  std::string Command(const std::string& args, const std::string& extraEnv = "") const {
    return "exec " + asUser + " env ORVANE_DRIVES='" + Drives() + "' XDG_STATE_HOME='" + dir +
           "/xdg' ORVANE_SIM_FAULTS= ORVANE_SIM_PACE= " + extraEnv + " " + ORVANE_CLI_PATH + " " +
           args;
  }
  // stdout through a pipe (no terminal), stderr apart; `seen` as in CRunOptions.
  CRun Orvane(const std::string& args, const std::string& extraEnv = "",
              const std::function<bool(const std::string&, pid_t)>& seen = nullptr) const {
    CRunOptions o;
    o.seen = seen;
    return RunShell(Command(args, extraEnv), o);
  }

  std::string dir, state;
  std::string asUser;  // a command prefix that runs orvane as another user

 private:
  CTempDir m_temp;
};

}  // namespace orvane_test
