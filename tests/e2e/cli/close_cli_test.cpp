// `orvane close` and `orvane close --disc` on every sequentially recorded medium, after a
// recording that left its session open and after one that closed it, on an emulated DVD writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/cli_fixture.h"

namespace {

using orvane_test::CRun;

// Runs a table of burn-then-close cases and compares the exit code, the disc's state and the error
// text with what the row expects. For each row the test loads the medium, records a small folder
// with its session left open or closed, runs the close command and reads the state back through
// `orvane media`. The commands and the insert helper meet only in the state directory, so the
// drive text and the helper must name the same emulated recorder.
class CloseCli : public orvane_test::CCliTest {
 public:
  CloseCli() : CCliTest("close") {}
  std::string Drives() const override { return "V=sim:dvd-writer@" + state; }
  void SetUp() override {
    CCliTest::SetUp();
    std::filesystem::create_directories(dir + "/src");
    std::ofstream(dir + "/src/a.txt") << "a file\n";
  }
  void InsertInDvdWriter(const std::string& medium) {
    std::string error;
    ASSERT_TRUE(InsertVirtualMedium("dvd-writer", state, medium, &error)) << error;
  }
  // disc_status and session_status as `orvane media --json` reports them.
  std::string Status() {
    // A key absent from the JSON becomes "?", so it shows up as a plain mismatch such as
    // "?/ssEmpty" in the caller's comparison.
    const CRun r = Orvane("media --json");
    EXPECT_EQ(0, r.code) << r.err;
    const auto j = nlohmann::json::parse(r.out, nullptr, false);
    return j.value("disc_status", "?") + "/" + j.value("session_status", "?");
  }
};

TEST_F(CloseCli, CloseLeavesTheDiscAppendableAndCloseDiscFinalises) {
  // Closing a session but not the disc makes the next, still empty session the last one, hence
  // ssEmpty and not ssComplete.
  constexpr const char* kAppendable = "dsIncomplete/ssEmpty";
  constexpr const char* kFinalised = "dsComplete/ssComplete";
  struct Case {
    const char* medium;
    bool sessionLeftOpen;  // recorded with --no-close-session
    bool disc;             // close --disc
    int code;
    const char* after;  // disc and last session status afterwards
    const char* says;   // a part of the error line ("" when none)
  };
  const char* kNoOpenSession = "there is no open session to close ('orvane burn --close-disc'";
  const char* kNeedsRecording = "cannot be finalised without recording";
  // With the session already closed, a plain close has nothing to act on and must leave the state
  // as it was. DVD+R is the one medium here whose disc can still be finalised at that point, so
  // its plain close points to --disc and its last row expects 0.
  const Case cases[] = {
      {"cd-r", true, false, 0, kAppendable, ""},
      {"cd-r", true, true, 0, kFinalised, ""},
      {"cd-r", false, false, 1, kAppendable, kNoOpenSession},
      {"cd-r", false, true, 1, kAppendable, kNeedsRecording},
      {"cd-rw", true, false, 0, kAppendable, ""},
      {"cd-rw", true, true, 0, kFinalised, ""},
      {"cd-rw", false, false, 1, kAppendable, kNoOpenSession},
      {"cd-rw", false, true, 1, kAppendable, kNeedsRecording},
      {"dvd-r", true, false, 0, kAppendable, ""},
      {"dvd-r", true, true, 0, kFinalised, ""},
      {"dvd-r", false, false, 1, kAppendable, kNoOpenSession},
      {"dvd-r", false, true, 1, kAppendable, kNeedsRecording},
      {"dvd+r", true, false, 0, kAppendable, ""},
      {"dvd+r", true, true, 0, kFinalised, ""},
      {"dvd+r", false, false, 1, kAppendable, "('orvane close --disc' finalises the disc)"},
      {"dvd+r", false, true, 0, kFinalised, ""},
      // Restricted overwrite: every recording ends complete; there is nothing to finalise.
      {"dvd-rw", true, false, 0, kFinalised, ""},
      {"dvd-rw", true, true, 1, kFinalised, "restricted overwrite mode"},
      {"dvd-rw", false, false, 0, kFinalised, ""},
      {"dvd-rw", false, true, 1, kFinalised, "restricted overwrite mode"},
  };
  for (const Case& c : cases) {
    const std::string command = c.disc ? "close --disc" : "close";
    SCOPED_TRACE(std::string(c.medium) +
                 (c.sessionLeftOpen ? ", session left open, " : ", session closed, ") + command);
    InsertInDvdWriter(c.medium);
    const CRun burn =
        Orvane(std::string("burn -q ") + (c.sessionLeftOpen ? "--no-close-session " : "") + "'" +
               dir + "/src'");
    ASSERT_EQ(0, burn.code) << burn.err;
    // Proves that the burn really left a session open, otherwise the close would be tested from
    // the wrong state. DVD-RW is left out because its recordings end complete even with
    // --no-close-session.
    if (c.sessionLeftOpen && std::string(c.medium) != "dvd-rw") {
      ASSERT_EQ("dsIncomplete/ssIncomplete", Status());
    }
    const CRun r = Orvane("-q " + command);
    EXPECT_EQ(c.code, r.code) << r.err;
    EXPECT_EQ(c.after, Status());
    // An empty text has the terminating zero as its first character, so this is false for rows
    // that must print no error.
    if (*c.says) {
      EXPECT_NE(std::string::npos, r.err.find("orvane: close failed: the disc in drive V: is a "))
          << r.err;
      EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
      // The whole refusal has to fit on one line: exactly one newline, with no second message
      // after it.
      EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
    } else {
      EXPECT_EQ("", r.err);
    }
  }
}

}  // namespace
