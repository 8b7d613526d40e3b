#include "platform/text.h"

#include <gtest/gtest.h>

TEST(Text, Utf16RoundTripAndLoneSurrogates) {
  const std::u16string s = u"Gr\u00FC\u00DFe \U0001F600";
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(s)), s);
  const std::u16string lone = {u'a', static_cast<char16_t>(0xD800), u'b',
                               static_cast<char16_t>(0xDC01)};
  EXPECT_EQ(Utf16ToUtf8(lone),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST(Text, PrefixNeverSplitsASequence) {
  const std::string s = "ab\xC3\xA9\xE2\x82\xAC";  // a b é €
  EXPECT_EQ(Utf8Prefix(s, 3), "ab");
  EXPECT_EQ(Utf8Prefix(s, 4), "ab\xC3\xA9");
  EXPECT_EQ(Utf8Prefix(s, 6), "ab\xC3\xA9");
  EXPECT_EQ(Utf8Prefix(s, 7), s);
}

TEST(Text, LoneSurrogatesInEveryPosition) {
  const char16_t hi = 0xD83D, lo = 0xDE00;
  const struct {
    std::u16string in;
    std::string out;
  } cases[] = {
      {{lo, u'x'},
       "\xEF\xBF\xBD"
       "x"},                                   // low half first
      {{u'x', hi}, "x\xEF\xBF\xBD"},           // high half at the end
      {{lo, hi}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // pair in the wrong order
      {{hi, hi, lo}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {{hi, lo}, "\xF0\x9F\x98\x80"},
      {{}, ""},
  };
  for (const auto& tc : cases) EXPECT_EQ(Utf16ToUtf8(tc.in), tc.out);
}

TEST(Text, MalformedUtf8BecomesReplacementCharacters) {
  const struct {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"\xC3", u"\uFFFD"},  // truncated
      {"\x80"
       "a",
       u"\uFFFD"
       "a"},                            // stray continuation byte
      {"\xC0\xAF", u"\uFFFD"},          // overlong '/'
      {"\xED\xA0\x80", u"\uFFFD"},      // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD"},  // beyond U+10FFFF
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const auto& tc : cases) EXPECT_EQ(Utf8ToUtf16(tc.in), tc.out) << tc.in.size();
}

TEST(Text, PrefixCutsAtEveryLength) {
  const std::string s =
      "\xF0\x9F\x98\x80"
      "a\xE2\x82\xAC";  // 😀 a €
  const size_t expected[] = {0, 0, 0, 0, 4, 5, 5, 5, 8, 8};
  for (size_t n = 0; n < std::size(expected); ++n) {
    EXPECT_EQ(Utf8Prefix(s, n).size(), expected[n]) << n;
  }
  EXPECT_EQ(Utf8Prefix("", 5), "");
}

TEST(Text, UpperCaseOfNonAsciiLetters) {
  EXPECT_EQ(Utf8ToUpper("abc-\xC3\xA9\xC3\xBF-\xD0\xB6"), "ABC-\xC3\x89\xC5\xB8-\xD0\x96");
  EXPECT_EQ(Utf8ToUpper("\xFF"
                        "a"),
            "\xFF"
            "A")
      << "malformed bytes are kept";
}

// A Linux name is bytes: one that is not UTF-8 is shown with each stray byte as %XX (and its own
// '%' as %25, so that the escape reads back); a UTF-8 name is never changed.
TEST(Text, NamesThatAreNotUtf8AreEscapedVisibly) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"caf\xE9.txt", "caf%E9.txt"},
      {"100%\xFF", "100%25%FF"},
      {"100%.txt", "100%.txt"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"\xC0\xAF", "%C0%AF"},            // an overlong '/'
      {"\xED\xA0\x80", "%ED%A0%80"},     // an encoded surrogate
      {"a\xE2\x82", "a%E2%82"},          // cut short
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},  // U+FFFD itself is UTF-8
      {"", ""},
  };
  for (const auto& tc : cases) {
    const std::string escaped = EscapeNonUtf8(tc.in);
    EXPECT_EQ(escaped, tc.out) << tc.in;
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(escaped)), escaped) << "the escape is UTF-8: " << tc.in;
  }
}

// Source paths travel through the interface's UTF-16 byte for byte; text stays as it was.
TEST(Text, PathsCrossUtf16ByteForByte) {
  const std::string paths[] = {"/tmp/caf\xE9/\xFF\xFE.txt", "/a/\xC3\xA9\xF0\x9F\x98\x80",
                               "\xC0\xAF\xED\xA0\x80", "x\xE2\x82", ""};
  for (const std::string& p : paths) EXPECT_EQ(Utf16ToPath(PathToUtf16(p)), p) << p;
  EXPECT_EQ(PathToUtf16("\xFF"
                        "a"),
            (std::u16string{0xDCFF, u'a'}));
  // A UTF-16 pair whose low half lies in DC80..DCFF is a character, not an escaped byte.
  EXPECT_EQ(Utf16ToPath(u"\U00010080"), "\xF0\x90\x82\x80");
  EXPECT_EQ(Utf16ToPath(std::u16string{0xDC41}), "\xEF\xBF\xBD") << "below DC80 no byte is escaped";
}
