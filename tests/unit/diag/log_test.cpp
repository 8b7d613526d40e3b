/*
 * Checks CLog by the bytes it leaves on disk. The fixture gives each test a folder and a log path,
 * and Contents() reads the file back raw, so blanks and line breaks count. The tests go from the
 * exact output of the write calls, through a log with no open file, to two threads sharing one
 * log.
 */
#include "diag/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"

namespace {

class LogTest : public ::testing::Test {
 protected:
  CTempDir m_temp{"orvane-diag"};
  void SetUp() override {
    m_dir = m_temp.path();
    // A fatal failure here keeps the test body from running; with an empty folder the path would
    // be /test.log in the root.
    ASSERT_FALSE(m_dir.empty());
    m_path = m_dir + "/test.log";
  }
  std::string Contents() const {
    std::ifstream in(m_path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string m_dir, m_path;
};

// Every write is flushed, so the file is read while the log is still open.
TEST_F(LogTest, FormatsByteForByte) {
  const uint8_t sense16[16] = {0x70, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x0A,
                               0x00, 0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00};
  const uint8_t nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 0xFF};
  // In a hex block a line break follows the ninth value and another ends the block: 16 bytes print
  // as 9 and 7, while exactly 9 leave an empty line behind.
  const struct {
    const char* what;
    std::function<void(CLog&)> write;
    std::string bytes;
  } cases[] = {
      {"line", [](CLog& l) { l.WriteLine("CCDDrive::Eject - Success."); },
       "CCDDrive::Eject - Success.\n"},
      {"empty line", [](CLog& l) { l.WriteLine(""); }, "\n"},
      {"hex block of 16", [&](CLog& l) { l.WriteHex("Sense Data: ", sense16, 16); },
       "Sense Data: \n 0x70 0x0 0x5 0x0 0x0 0x0 0x0 0xa 0x0\n 0x0 0x0 0x0 0x24 0x0 0x0 0x0\n"},
      {"hex block of 9", [&](CLog& l) { l.WriteHex("T", nine, 9); },
       "T\n 0x1 0x2 0x3 0x4 0x5 0x6 0x7 0x8 0xff\n\n"},
      {"hex block of 0", [&](CLog& l) { l.WriteHex("T", nine, 0); }, "T\n\n"},
      {"labelled number", [](CLog& l) { l.WriteLabelledNumber("Thread #: ", 4242); },
       "Thread #:   4242\n"},
      {"labelled number, top of range", [](CLog& l) { l.WriteLabelledNumber("N", 4294967295u); },
       "N  4294967295\n"},
      {"separator", [](CLog& l) { l.WriteLine(CLog::kSeparator); }, std::string(55, '-') + "\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    CLog log;
    // The cases share one path, and Open truncates it, so Contents() holds the bytes of this case
    // alone.
    ASSERT_TRUE(log.Open(m_path));
    tc.write(log);
    EXPECT_EQ(Contents(), tc.bytes);
  }
}

TEST_F(LogTest, ClosedOrUnopenableLogWritesNothing) {
  CLog log;
  EXPECT_FALSE(log.IsOpen());
  log.WriteLine("nowhere");  // no file: skipped silently
  // A regular file where a folder is needed makes Open fail whatever rights the user has.
  const std::string blocker = m_dir + "/plain";
  std::ofstream(blocker) << "x";
  EXPECT_FALSE(log.Open(blocker + "/x.log"));
  EXPECT_FALSE(log.Open(""));
  EXPECT_EQ(log.Path(), "");
  log.WriteLine("nowhere");

  ASSERT_TRUE(log.Open(m_path));
  log.WriteLine("one");
  log.Close();
  log.WriteLine("after close");
  EXPECT_EQ(Contents(), "one\n");
  // Opening again truncates.
  ASSERT_TRUE(log.Open(m_path));
  EXPECT_EQ(log.Path(), m_path);
  EXPECT_EQ(Contents(), "");
}

// One lock per write: lines of two threads interleave but never mix within a line.
TEST_F(LogTest, ConcurrentWritersKeepWholeLines) {
  CLog log;
  ASSERT_TRUE(log.Open(m_path));
  auto writer = [&](char c) {
    const std::string line(200, c);
    for (int i = 0; i < 300; ++i) log.WriteLine(line);
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  std::istringstream in(Contents());
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    // Fatal, so that line[0] below is not read from an empty line.
    ASSERT_EQ(line.size(), 200u);
    EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos);
  }
  // Two writers of 300 lines each.
  EXPECT_EQ(count, 600);
}

}  // namespace
