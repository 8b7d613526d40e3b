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

namespace {

// Names from a disc reach the terminal only as text: no control sequence, no line of their own.
TEST(Terminal, ControlCharactersAreEscaped) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"line\nforged", "line\\x0Aforged"},
      {"\x1b[2Jclear", "\\x1B[2Jclear"},
      {"tab\there", "tab\\x09here"},
      {"del\x7f", "del\\x7F"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},  // UTF-8 passes
      {"c1 \xc2\x9b"
       "31m",
       "c1 \\xC2\\x9B31m"},                // U+009B, the 8-bit CSI
      {"bad \xff\xfe", "bad \\xFF\\xFE"},  // not UTF-8
      {"cut \xe2\x82", "cut \\xE2\\x82"},  // a sequence cut short
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, EscapeControls(c.in)) << c.in;
}

}  // namespace
