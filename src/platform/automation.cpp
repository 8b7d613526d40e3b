#include "platform/automation.h"

#include <cmath>

namespace {

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Counts from 0000-03-01 in 400-year eras of 146097 days, so a leap day falls at the end of its
// year. For z = 0 the shift to 719468 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, hence
// 1970-01-01.
void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  // Rounds the era down for a negative count, where plain division would round towards zero: -1
  // gives era -1 and doe 146096, not a negative doe.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

constexpr int64_t kDaysTo1899_12_30 = -25569;  // 1899-12-30 relative to 1970-01-01

}  // namespace

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // March is month 0 here, so January is 10 and its first day gives (153 * 10 + 2) / 5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool SystemTimeToDate(const CSystemTime& st, DATE* out) {
  if (st.year < 100 || st.year > 9999 || st.month < 1 || st.month > 12 || st.day < 1 ||
      st.day > DaysInMonth(st.year, st.month) || st.hour > 23 || st.minute > 59 || st.second > 59)
    return false;
  const int64_t days = DaysFromCivil(st.year, st.month, st.day) - kDaysTo1899_12_30;
  const double frac =
      (st.hour * 3600.0 + st.minute * 60.0 + st.second + st.milliseconds / 1000.0) / 86400.0;
  // Before day 0 the time of day still counts forward: -1.25 is 1899-12-29 06:00.
  *out = days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
  return true;
}

bool DateToSystemTime(DATE date, CSystemTime* out) {
  // The bounds are the day numbers of 0100-01-01 and 10000-01-01.
  if (!std::isfinite(date) || date < -657434.0 || date >= 2958466.0) return false;
  // Truncating towards zero leaves a time of day that counts forward on both sides of day 0: -2.75
  // splits into day -2 and 0.75, which is 1899-12-28 18:00.
  double whole = std::trunc(date);
  double frac = std::fabs(date - whole);
  int64_t ms = std::llround(frac * 86400000.0);
  if (ms >= 86400000) {
    // Rounded up to midnight: the next calendar day, whichever side of day 0 (day -1 is
    // 1899-12-29, so its next day is 0 even though the date itself is negative).
    ms -= 86400000;
    whole += 1;
  }
  int64_t y;
  unsigned m, d;
  const int64_t days = static_cast<int64_t>(whole) + kDaysTo1899_12_30;
  CivilFromDays(days, &y, &m, &d);
  out->year = static_cast<uint16_t>(y);
  out->month = static_cast<uint16_t>(m);
  out->day = static_cast<uint16_t>(d);
  // The remainder can be as low as -6; adding 11 keeps the sum positive and maps day 0 to 4.
  out->dayOfWeek = static_cast<uint16_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  out->hour = static_cast<uint16_t>(ms / 3600000);
  out->minute = static_cast<uint16_t>(ms / 60000 % 60);
  out->second = static_cast<uint16_t>(ms / 1000 % 60);
  out->milliseconds = static_cast<uint16_t>(ms % 1000);
  return true;
}

DATE TimeToLocalDate(std::time_t t) {
  std::tm tmv{};
  if (!localtime_r(&t, &tmv)) return 0;
  CSystemTime st;
  st.year = static_cast<uint16_t>(tmv.tm_year + 1900);
  st.month = static_cast<uint16_t>(tmv.tm_mon + 1);
  st.day = static_cast<uint16_t>(tmv.tm_mday);
  st.hour = static_cast<uint16_t>(tmv.tm_hour);
  st.minute = static_cast<uint16_t>(tmv.tm_min);
  // A leap second arrives as 60, which SystemTimeToDate would refuse.
  st.second = static_cast<uint16_t>(tmv.tm_sec > 59 ? 59 : tmv.tm_sec);
  DATE d = 0;
  return SystemTimeToDate(st, &d) ? d : 0;
}

uint16_t Variant::vt() const {
  // The case numbers are positions in Storage, so reordering its alternatives or inserting one
  // changes the reported types unless this switch follows.
  switch (m_value.index()) {
    case 0:
      return VT_EMPTY;
    case 1:
      return VT_I2;
    case 2:
      return VT_I4;
    case 3:
      return VT_R8;
    case 4:
      return VT_DATE;
    case 5:
      return VT_BSTR;
    case 6:
      return VT_BOOL;
    case 7:
      return VT_UI1;
    case 8:
      return VT_UI4;
    case 9:
      return VT_BOOL | VT_BYREF;
  }
  return VT_EMPTY;
}

bool Variant::ToI4(int32_t* out) const {
  if (auto p = std::get_if<int32_t>(&m_value)) {
    *out = *p;
    return true;
  }
  if (auto p = std::get_if<int16_t>(&m_value)) {
    *out = *p;
    return true;
  }
  if (auto p = std::get_if<uint8_t>(&m_value)) {
    *out = *p;
    return true;
  }
  // Keeps the bit pattern: 0xFFFFFFFF becomes -1.
  if (auto p = std::get_if<uint32_t>(&m_value)) {
    *out = static_cast<int32_t>(*p);
    return true;
  }
  if (auto p = std::get_if<Bool>(&m_value)) {
    *out = p->value;
    return true;
  }
  if (auto p = std::get_if<double>(&m_value)) {
    // Checked before the cast, which is undefined for values outside int32_t. In the default
    // rounding mode ties go to even: 2.5 gives 2, 3.5 gives 4.
    if (!std::isfinite(*p) || *p < -2147483648.0 || *p > 2147483647.0) return false;
    *out = static_cast<int32_t>(std::nearbyint(*p));
    return true;
  }
  return false;
}

bool Variant::ToBool(VARIANT_BOOL* out) const {
  if (auto p = std::get_if<Bool>(&m_value)) {
    *out = p->value;
    return true;
  }
  if (auto p = std::get_if<BoolRef>(&m_value)) {
    // Reads the caller's variable at the time of the call, so it must still exist then.
    if (!p->ptr) return false;
    *out = *p->ptr;
    return true;
  }
  int32_t v;
  if (!ToI4(&v)) return false;
  // Numbers keep their value so that the "only -1 is true" rule applies to them unchanged.
  *out = static_cast<VARIANT_BOOL>(v);
  return true;
}

bool Variant::ToStr(BSTR* out) const {
  if (auto p = std::get_if<BSTR>(&m_value)) {
    *out = *p;
    return true;
  }
  if (empty()) {
    out->clear();
    return true;
  }
  return false;
}

bool Variant::ToDouble(double* out) const {
  if (auto p = std::get_if<double>(&m_value)) {
    *out = *p;
    return true;
  }
  if (auto p = std::get_if<Date>(&m_value)) {
    *out = p->value;
    return true;
  }
  int32_t v;
  if (!ToI4(&v)) return false;
  *out = v;
  return true;
}
