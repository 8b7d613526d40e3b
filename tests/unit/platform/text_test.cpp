#include "platform/text.h"

#include <gtest/gtest.h>

TEST(Text, Utf16RoundTripAndLoneSurrogates) {
  const std::u16string s = u"Gr\u00FC\u00DFe \U0001F600";
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(s)), s);
  const std::u16string lone = {u'a', static_cast<char16_t>(0xD800), u'b',
                               static_cast<char16_t>(0xDC01)};
  EXPECT_EQ(Utf16ToUtf8(lone), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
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
      {{lo, u'x'}, "\xEF\xBF\xBD" "x"},           // low half first
      {{u'x', hi}, "x\xEF\xBF\xBD"},              // high half at the end
      {{lo, hi}, "\xEF\xBF\xBD\xEF\xBF\xBD"},     // pair in the wrong order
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
      {"\xC3", u"\uFFFD"},                   // truncated
      {"\x80" "a", u"\uFFFD" "a"},           // stray continuation byte
      {"\xC0\xAF", u"\uFFFD"},               // overlong '/'
      {"\xED\xA0\x80", u"\uFFFD"},           // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD"},       // beyond U+10FFFF
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const auto& tc : cases) EXPECT_EQ(Utf8ToUtf16(tc.in), tc.out) << tc.in.size();
}

TEST(Text, PrefixCutsAtEveryLength) {
  const std::string s = "\xF0\x9F\x98\x80" "a\xE2\x82\xAC";  // 😀 a €
  const size_t expected[] = {0, 0, 0, 0, 4, 5, 5, 5, 8, 8};
  for (size_t n = 0; n < std::size(expected); ++n) {
    EXPECT_EQ(Utf8Prefix(s, n).size(), expected[n]) << n;
  }
  EXPECT_EQ(Utf8Prefix("", 5), "");
}

TEST(Text, UpperCaseOfNonAsciiLetters) {
  EXPECT_EQ(Utf8ToUpper("abc-\xC3\xA9\xC3\xBF-\xD0\xB6"), "ABC-\xC3\x89\xC5\xB8-\xD0\x96");
  EXPECT_EQ(Utf8ToUpper("\xFF" "a"), "\xFF" "A") << "malformed bytes are kept";
}
