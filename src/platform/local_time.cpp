#include "platform/local_time.h"

#include <sys/time.h>

CSystemTime ToLocalSystemTime(std::time_t t) {
  std::tm tmv{};
  localtime_r(&t, &tmv);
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

CSystemTime GetLocalTime() {
  struct timeval tv {};
  ::gettimeofday(&tv, nullptr);
  CSystemTime st = ToLocalSystemTime(tv.tv_sec);
  st.milliseconds = static_cast<uint16_t>(tv.tv_usec / 1000);
  return st;
}

int GmtOffsetMinutes(std::time_t t) {
  std::tm tmv{};
  localtime_r(&t, &tmv);
  return static_cast<int>(tmv.tm_gmtoff / 60);
}
