#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/control_test_util.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace {

const std::string kHeader =
    "*****************************************************\n"
    "Orvane Version = 1.002\n"
    "*****************************************************\n";

class SetLoggingTest : public ::testing::Test {
 protected:
  CTempDir m_temp{"orvane-log"};
  void SetUp() override {
    m_dir = m_temp.path();
    ASSERT_FALSE(m_dir.empty());
  }
  std::string m_dir;
};

TEST_F(SetLoggingTest, HeaderThenTruncationOnReopen) {
  auto c = MakeControl();
  const std::string path = m_dir + "/orvane.log";
  VARIANT_BOOL ok = 0;
  ASSERT_EQ(c->SetLogging(Utf8ToUtf16(path), VARIANT_TRUE, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_TRUE(c->IsLoggingOn());
  EXPECT_EQ(ReadAllText(path), kHeader);
  c->Log().WriteLine("first run");

  // Off only clears the flag: the file stays open and keeps its lines.
  ASSERT_EQ(c->SetLogging(Utf8ToUtf16(path), VARIANT_FALSE, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_FALSE(c->IsLoggingOn());
  EXPECT_TRUE(c->Log().IsOpen());
  EXPECT_EQ(ReadAllText(path), kHeader + "first run\n");

  // On again with the same path: the earlier log is gone, the header is written again.
  ASSERT_EQ(c->SetLogging(Utf8ToUtf16(path), VARIANT_TRUE, &ok), S_OK);
  EXPECT_EQ(ReadAllText(path), kHeader);

  // 1 is not -1: logging stays off and no file is touched.
  const std::string other = m_dir + "/other.log";
  ASSERT_EQ(c->SetLogging(Utf8ToUtf16(other), 1, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_FALSE(c->IsLoggingOn());
  EXPECT_FALSE(std::filesystem::exists(other));
}

TEST_F(SetLoggingTest, UnwritablePathAnswersFalseAndWritesNothing) {
  auto c = MakeControl();
  const std::string first = m_dir + "/first.log";
  VARIANT_BOOL ok = 0;
  ASSERT_EQ(c->SetLogging(Utf8ToUtf16(first), VARIANT_TRUE, &ok), S_OK);
  ASSERT_EQ(ok, VARIANT_TRUE);

  // A path below a plain file cannot be created, whoever runs the test.
  const std::string blocker = m_dir + "/plain";
  std::ofstream(blocker) << "x";
  for (const std::string& bad : {blocker + "/x.log", m_dir, std::string()}) {
    SCOPED_TRACE(bad);
    ok = 5;
    ASSERT_EQ(c->SetLogging(Utf8ToUtf16(bad), VARIANT_TRUE, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_TRUE(c->IsLoggingOn()) << "the flag stays on";
    EXPECT_FALSE(c->Log().IsOpen());
    c->Log().WriteLine("must go nowhere");
  }
  EXPECT_FALSE(std::filesystem::exists(blocker + "/x.log"));
  EXPECT_EQ(ReadAllText(blocker), "x");
  EXPECT_EQ(ReadAllText(first), kHeader) << "the earlier log was closed before the failed open";
  EXPECT_EQ(c->SetLogging(u"x", VARIANT_TRUE, nullptr), E_POINTER);
}

}  // namespace
