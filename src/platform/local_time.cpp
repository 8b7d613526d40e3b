#include "platform/local_time.h"

#include <sys/time.h>

#include <climits>
#include <cstdint>

namespace {

CSystemTime FromTm(const std::tm& tmv) {
  CSystemTime st;
  st.year = static_cast<uint16_t>(tmv.tm_year + 1900);
  st.month = static_cast<uint16_t>(tmv.tm_mon + 1);
  st.dayOfWeek = static_cast<uint16_t>(tmv.tm_wday);
  st.day = static_cast<uint16_t>(tmv.tm_mday);
  st.hour = static_cast<uint16_t>(tmv.tm_hour);
  st.minute = static_cast<uint16_t>(tmv.tm_min);
  st.second = static_cast<uint16_t>(tmv.tm_sec > 59 ? 59 : tmv.tm_sec);
  return st;
}

CSystemTime Slow(std::time_t t) {
  std::tm tmv{};
  localtime_r(&t, &tmv);
  return FromTm(tmv);
}

long OffsetAt(std::time_t t) {
  std::tm tmv{};
  localtime_r(&t, &tmv);
  return tmv.tm_gmtoff;
}

// Offsets change at most on quarter hours: within one quarter whose two ends agree the offset
// is known, and local time is plain arithmetic. localtime_r takes a process-wide lock and
// examines the zone each time, which a tree of many files pays for at every record.
constexpr int64_t kQuarter = 900;
constexpr int64_t kFar = int64_t{1} << 38;  // beyond some thousands of years: the library's way

struct CQuarter {
  int64_t quarter = INT64_MIN;
  long offset = 0;
  bool steady = false;
};

bool CachedOffset(std::time_t t, long* offset) {
  thread_local CQuarter cache[64];
  const int64_t q = (static_cast<int64_t>(t) >= 0 ? t : t - (kQuarter - 1)) / kQuarter;
  CQuarter& c = cache[static_cast<uint64_t>(q) % 64];
  if (c.quarter != q) {
    const long a = OffsetAt(static_cast<std::time_t>(q * kQuarter));
    const long b = OffsetAt(static_cast<std::time_t>(q * kQuarter + kQuarter - 1));
    c = CQuarter{q, a, a == b};
  }
  *offset = c.offset;
  return c.steady;
}

}  // namespace

namespace {

// The fields of a moment `local` seconds after 1970-01-01 00:00 of some clock (proleptic
// Gregorian, eras of 400 years).
CSystemTime FromSeconds(int64_t local) {
  const int64_t days = (local >= 0 ? local : local - 86399) / 86400;
  const int64_t secs = local - days * 86400;
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  CSystemTime st;
  st.year = static_cast<uint16_t>(year);
  st.month = static_cast<uint16_t>(month);
  st.dayOfWeek = static_cast<uint16_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  st.day = static_cast<uint16_t>(day);
  st.hour = static_cast<uint16_t>(secs / 3600);
  st.minute = static_cast<uint16_t>(secs / 60 % 60);
  st.second = static_cast<uint16_t>(secs % 60);
  return st;
}

}  // namespace

CSystemTime ToLocalSystemTime(std::time_t t) {
  long offset = 0;
  const int64_t v = static_cast<int64_t>(t);
  if (v > kFar || v < -kFar || !CachedOffset(t, &offset)) return Slow(t);
  return FromSeconds(v + offset);
}

CSystemTime ToUtcSystemTime(std::time_t t) {
  const int64_t v = static_cast<int64_t>(t);
  if (v <= kFar && v >= -kFar) return FromSeconds(v);
  std::tm tmv{};
  gmtime_r(&t, &tmv);
  return FromTm(tmv);
}

CSystemTime GetLocalTime() {
  struct timeval tv {};
  ::gettimeofday(&tv, nullptr);
  CSystemTime st = ToLocalSystemTime(tv.tv_sec);
  st.milliseconds = static_cast<uint16_t>(tv.tv_usec / 1000);
  return st;
}

int GmtOffsetMinutes(std::time_t t) {
  long offset = 0;
  const int64_t v = static_cast<int64_t>(t);
  if (v > kFar || v < -kFar || !CachedOffset(t, &offset)) offset = OffsetAt(t);
  return static_cast<int>(offset / 60);
}
