/*
 * Pins the conversions between plain C++ values and the Automation types: booleans, error codes,
 * dates and variants. Most tests run a table or a row of literal values through the functions, in
 * both directions where there are two, with the limits and the values just past them. The expected
 * numbers are written out rather than computed, so an error shared by both directions still shows.
 */
#include "platform/automation.h"

#include <gtest/gtest.h>

namespace {

// Values such as 1, 7 and -2 are true to a C++ condition but not here, so a VARIANT_BOOL must not
// be tested directly.
TEST(Automation, OnlyMinusOneIsTrue) {
  const struct {
    VARIANT_BOOL in;
    bool isTrue;
    BOOL stored;
  } cases[] = {{-1, true, 1},  {0, false, 0},     {1, false, 0},     {7, false, 0},
               {-2, false, 0}, {32767, false, 0}, {-32768, false, 0}};
  for (const auto& tc : cases) {
    EXPECT_EQ(IsVariantTrue(tc.in), tc.isTrue) << tc.in;
    EXPECT_EQ(FromVariantBool(tc.in), tc.stored) << tc.in;
  }
  EXPECT_EQ(ToVariantBool(true), -1);
  EXPECT_EQ(ToVariantBool(false), 0);
}

TEST(Automation, OsErrorsBecomeWin32FacilityResults) {
  EXPECT_EQ(HResultFromOsError(0), S_OK);
  // 24 is 0x18, placed in the low half of 0x80070000.
  EXPECT_EQ(static_cast<uint32_t>(HResultFromOsError(24)), 0x80070018u);
  // Only the low 16 bits of the code fit: 0x12345 keeps 0x2345.
  EXPECT_EQ(static_cast<uint32_t>(HResultFromOsError(0x12345)), 0x80072345u);
  // A negative value is passed through unchanged, as it already has the form of a failure result.
  EXPECT_EQ(HResultFromOsError(-5), -5);
}

// Does not check its arguments, so the tests can also build impossible dates; the day of the week
// is not set here.
CSystemTime Civil(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  CSystemTime t;
  t.year = static_cast<uint16_t>(y);
  t.month = static_cast<uint16_t>(mo);
  t.day = static_cast<uint16_t>(d);
  t.hour = static_cast<uint16_t>(h);
  t.minute = static_cast<uint16_t>(mi);
  t.second = static_cast<uint16_t>(s);
  t.milliseconds = static_cast<uint16_t>(ms);
  return t;
}

// Day 0 is 1899-12-30; before it the time of day still counts forward from the day's start.
TEST(Automation, DateConversionsBothWays) {
  // -1.25 means day -1, which is 1899-12-29, plus a quarter of a day forward: 06:00. Days of the
  // week count from Sunday as 0. The last two rows are the first and last days accepted.
  const struct {
    CSystemTime civil;
    DATE date;
    uint16_t dayOfWeek;
  } cases[] = {
      {Civil(1899, 12, 30), 0.0, 6},      {Civil(1899, 12, 30, 12), 0.5, 6},
      {Civil(1899, 12, 29, 6), -1.25, 5}, {Civil(1900, 1, 1), 2.0, 1},
      {Civil(1900, 3, 1), 61.0, 4},       {Civil(2000, 2, 29, 18), 36585.75, 2},
      {Civil(2000, 1, 1), 36526.0, 6},    {Civil(1970, 1, 1), 25569.0, 4},
      {Civil(100, 1, 1), -657434.0, 5},   {Civil(9999, 12, 31), 2958465.0, 5},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.date);
    // A value no case expects, so a conversion that succeeds without writing its result is
    // noticed.
    DATE d = 1e9;
    ASSERT_TRUE(SystemTimeToDate(tc.civil, &d));
    EXPECT_DOUBLE_EQ(d, tc.date);
    CSystemTime back;
    ASSERT_TRUE(DateToSystemTime(tc.date, &back));
    EXPECT_EQ(back.year, tc.civil.year);
    EXPECT_EQ(back.month, tc.civil.month);
    EXPECT_EQ(back.day, tc.civil.day);
    EXPECT_EQ(back.hour, tc.civil.hour);
    EXPECT_EQ(back.minute, 0);
    EXPECT_EQ(back.dayOfWeek, tc.dayOfWeek);
  }
}

TEST(Automation, DateEdgeCases) {
  DATE d;
  // 1900 was not a leap year, years run from 100 to 9999, and hour 24 is not read as the next
  // midnight.
  for (const CSystemTime& bad :
       {Civil(1900, 2, 29), Civil(2001, 13, 1), Civil(2001, 4, 31), Civil(99, 12, 31),
        Civil(10000, 1, 1), Civil(2001, 1, 0), Civil(2001, 1, 1, 24)}) {
    EXPECT_FALSE(SystemTimeToDate(bad, &d)) << bad.year << "-" << bad.month << "-" << bad.day;
  }
  CSystemTime t;
  // One day past each end of the range. NaN needs its own check because it compares false with
  // both limits.
  EXPECT_FALSE(DateToSystemTime(2958466.0, &t));
  EXPECT_FALSE(DateToSystemTime(-657435.0, &t));
  EXPECT_FALSE(DateToSystemTime(std::numeric_limits<double>::quiet_NaN(), &t));

  // Milliseconds round to the nearest; a time that rounds up to midnight is the next day.
  ASSERT_TRUE(SystemTimeToDate(Civil(2024, 5, 6, 7, 8, 9, 250), &d));
  ASSERT_TRUE(DateToSystemTime(d, &t));
  EXPECT_EQ(t.second, 9);
  EXPECT_EQ(t.milliseconds, 250);
  // Day 45000 is 2023-03-15. The time is 0.2 ms short of midnight, so it rounds to 00:00 on the
  // 16th.
  ASSERT_TRUE(DateToSystemTime(45000.0 + (86400000.0 - 0.2) / 86400000.0, &t));
  EXPECT_EQ(t.day, 16);
  EXPECT_EQ(t.month, 3);
  EXPECT_EQ(t.hour, 0);
  // Day -1 is 1899-12-29; its last instant rounds up to 1899-12-30, day 0.
  ASSERT_TRUE(DateToSystemTime(-1.0 - (86400000.0 - 0.2) / 86400000.0, &t));
  EXPECT_EQ(t.year, 1899);
  EXPECT_EQ(t.month, 12);
  EXPECT_EQ(t.day, 30);
  EXPECT_EQ(t.hour, 0);
}

TEST(Automation, VariantCoercions) {
  int32_t i = 0;
  EXPECT_TRUE(Variant::I2(-3).ToI4(&i));
  EXPECT_EQ(i, -3);
  EXPECT_TRUE(Variant::R8(2.5).ToI4(&i));
  EXPECT_EQ(i, 2);  // round half to even, as VariantChangeType does
  // 3e9 is above the int32_t maximum of 2147483647, so it is refused rather than wrapped.
  EXPECT_FALSE(Variant::R8(3e9).ToI4(&i));
  EXPECT_FALSE(Variant::Str(u"1").ToI4(&i));
  VARIANT_BOOL b = 0;
  EXPECT_TRUE(Variant::I4(1).ToBool(&b));
  EXPECT_EQ(b, 1) << "a number keeps its value, so the -1 rule still applies to it";
  // Starts non-empty, so the check shows that an empty variant really overwrites it.
  BSTR s = u"x";
  EXPECT_TRUE(Variant().ToStr(&s));
  EXPECT_EQ(s, u"");
  EXPECT_FALSE(Variant::I4(0).ToStr(&s));
  VARIANT_BOOL target = 0;
  EXPECT_EQ(Variant::BoolByRef(&target).vt(), VT_BOOL | VT_BYREF);
}

}  // namespace
