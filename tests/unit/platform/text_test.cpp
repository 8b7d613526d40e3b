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
