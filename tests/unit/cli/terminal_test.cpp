// The progress line is cut to the terminal's width, never inside a UTF-8 character.
#include "terminal.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(CliTerminal, LinesAreCutToOneColumnLessThanTheTerminal) {
  const struct {
    const char* text;
    int columns;
    const char* fitted;
  } cases[] = {
      {"track 1/1  27/384 blocks", 80, "track 1/1  27/384 blocks"},
      {"abcdef", 7, "abcdef"},
      {"abcdef", 6, "abcde"},
      {"abcdef", 3, "ab"},
      {"abcdef", 0, "abcdef"},  // width unknown
      {"abcdef", 1, "abcdef"},
      {"verifying gr\xC3\xBC\xC3\x9F"
       "e.txt",
       14, "verifying gr\xC3\xBC"},  // "grüße": ü kept whole
      {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 3, "\xE2\x82\xAC\xE2\x82\xAC"},  // three euro signs
      {"", 10, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.fitted, FitToColumns(c.text, c.columns));
  }
}

TEST(CliTerminal, AFileIsNoTerminal) {
  char name[] = "/tmp/orvane-terminal-XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(0, TerminalColumns(fd));
  ::close(fd);
  ::unlink(name);
}

}  // namespace
