#include "platform/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>

namespace {

// The fields a system time shares with the C library's broken-down time.
testing::AssertionResult SameFields(const CSystemTime& st, const std::tm& tmv) {
  const int want[] = {static_cast<uint16_t>(tmv.tm_year + 1900),
                      tmv.tm_mon + 1,
                      tmv.tm_mday,
                      tmv.tm_wday,
                      tmv.tm_hour,
                      tmv.tm_min,
                      tmv.tm_sec};
  const int got[] = {st.year, st.month, st.day, st.dayOfWeek, st.hour, st.minute, st.second};
  static const char* const names[] = {"year", "month",  "day",   "day of week",
                                      "hour", "minute", "second"};
  for (size_t k = 0; k < std::size(want); ++k)
    if (want[k] != got[k])
      return testing::AssertionFailure()
             << names[k] << " " << got[k] << ", the library says " << want[k];
  return testing::AssertionSuccess();
}

// Local time from the quick path agrees with the C library's at every quarter hour and on
// both sides of each offset change, in zones with summer time, half- and quarter-hour offsets
// and a half-hour summer shift; dates far from today take the library's way.
TEST(LocalTime, AgreesWithTheLibraryAcrossOffsetChanges) {
  const std::string saved = std::getenv("TZ") ? std::getenv("TZ") : "";
  const bool hadTz = std::getenv("TZ") != nullptr;
  for (const char* zone :
       {"UTC", "Europe/Berlin", "America/St_Johns", "Asia/Kathmandu", "Australia/Lord_Howe"}) {
    if (std::string(zone) != "UTC" &&
        !std::filesystem::exists(std::string("/usr/share/zoneinfo/") + zone))
      continue;
    SCOPED_TRACE(zone);
    ::setenv("TZ", zone, 1);
    ::tzset();
    // A fresh thread starts with nothing remembered of another zone.
    std::thread([] {
      const std::time_t starts[] = {-2208988800, -1000000007, 0, 1700000000, 32503680000};
      for (std::time_t start : starts) {
        for (std::time_t t = start; t < start + 366 * 86400; t += 887) {
          std::tm tmv{};
          ASSERT_TRUE(localtime_r(&t, &tmv));
          ASSERT_TRUE(SameFields(ToLocalSystemTime(t), tmv)) << t;
          ASSERT_EQ(GmtOffsetMinutes(t), tmv.tm_gmtoff / 60) << t;
        }
      }
    }).join();
  }
  if (hadTz)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

// UTC fields by arithmetic agree with gmtime_r from 1900 to beyond 3000, and far dates take the
// library's way.
TEST(LocalTime, UtcAgreesWithTheLibrary) {
  const std::time_t starts[] = {-2208988800, -1000000007, 0,
                                1700000000,  32503680000, std::time_t{1} << 40};
  for (std::time_t start : starts) {
    for (std::time_t t = start; t < start + 366 * 86400; t += 3607) {
      std::tm tmv{};
      ASSERT_TRUE(gmtime_r(&t, &tmv));
      ASSERT_TRUE(SameFields(ToUtcSystemTime(t), tmv)) << t;
    }
  }
}

}  // namespace
