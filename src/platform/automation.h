#pragma once
// Automation types at the control's interface: result codes, the two boolean forms, OLE dates,
// strings and the Variant used by dispatch and persistence.

#include <cstdint>
#include <ctime>
#include <string>
#include <variant>

using HRESULT = int32_t;
using BOOL = int32_t;          // engine boolean: 1 or 0
using VARIANT_BOOL = int16_t;  // automation boolean: -1 or 0
using DATE = double;           // OLE automation date: days since 1899-12-30, time as fraction
using BSTR = std::u16string;
using DISPID = int32_t;

#ifndef TRUE
inline constexpr BOOL TRUE = 1;
#endif
#ifndef FALSE
inline constexpr BOOL FALSE = 0;
#endif

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
inline constexpr HRESULT STG_E_READFAULT = static_cast<HRESULT>(0x8003001Eu);
inline constexpr HRESULT STG_E_INVALIDHEADER = static_cast<HRESULT>(0x800300FBu);
inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// An incoming automation boolean is true only when it is exactly -1; 1 counts as false.
constexpr bool IsVariantTrue(VARIANT_BOOL v) { return v == VARIANT_TRUE; }
constexpr VARIANT_BOOL ToVariantBool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }
// Engine booleans are 1/0; the interface stores incoming booleans that way.
constexpr BOOL FromVariantBool(VARIANT_BOOL v) { return IsVariantTrue(v) ? TRUE : FALSE; }

// HRESULT_FROM_WIN32 for an OS error number: facility 7 with the number in the low 16 bits.
constexpr HRESULT HResultFromOsError(int err) {
  return err <= 0 ? static_cast<HRESULT>(err)
                  : static_cast<HRESULT>((static_cast<uint32_t>(err) & 0xFFFFu) | 0x80070000u);
}

// Broken-down time in the SYSTEMTIME shape (month 1-12, day of week 0 = Sunday).
struct CSystemTime {
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t dayOfWeek = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};

// SystemTimeToVariantTime: false for a date outside years 100..9999 or a bad month/day.
bool SystemTimeToDate(const CSystemTime& st, DATE* out);
// Days from 1970-01-01 to the given civil date (proleptic Gregorian; month and day from 1).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);
// VariantTimeToSystemTime, rounded to the nearest millisecond.
bool DateToSystemTime(DATE date, CSystemTime* out);
// A time_t shown in local time as an automation date.
DATE TimeToLocalDate(std::time_t t);

// Variant types used by dispatch and by the persistence stream (VARTYPE numbers).
enum VarType : uint16_t {
  VT_EMPTY = 0,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R8 = 5,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_BOOL = 11,
  VT_UI1 = 17,
  VT_UI4 = 19,
  VT_BYREF = 0x4000,
};

// A Variant of the types the interface uses. By-reference booleans point at the caller's value.
class Variant {
 public:
  struct Bool {
    VARIANT_BOOL value;
  };
  struct Date {
    DATE value;
  };
  struct BoolRef {
    VARIANT_BOOL* ptr;
  };
  using Storage = std::variant<std::monostate, int16_t, int32_t, double, Date, BSTR, Bool, uint8_t,
                               uint32_t, BoolRef>;

  Variant() = default;
  static Variant I2(int16_t v) { return Variant(Storage(v)); }
  static Variant I4(int32_t v) { return Variant(Storage(v)); }
  static Variant R8(double v) { return Variant(Storage(v)); }
  static Variant FromDate(DATE v) { return Variant(Storage(Date{v})); }
  static Variant Str(BSTR v) { return Variant(Storage(std::move(v))); }
  static Variant FromBool(VARIANT_BOOL v) { return Variant(Storage(Bool{v})); }
  static Variant UI1(uint8_t v) { return Variant(Storage(v)); }
  static Variant UI4(uint32_t v) { return Variant(Storage(v)); }
  static Variant BoolByRef(VARIANT_BOOL* p) { return Variant(Storage(BoolRef{p})); }

  uint16_t vt() const;
  bool empty() const { return std::holds_alternative<std::monostate>(m_value); }
  const Storage& storage() const { return m_value; }

  // Coercions as the dispatch layer applies them to arguments; false when not convertible.
  bool ToI4(int32_t* out) const;
  bool ToBool(VARIANT_BOOL* out) const;
  bool ToStr(BSTR* out) const;
  bool ToDouble(double* out) const;

  bool operator==(const Variant& other) const = default;

 private:
  explicit Variant(Storage s) : m_value(std::move(s)) {}
  Storage m_value;
};

inline bool operator==(const Variant::Bool& a, const Variant::Bool& b) {
  return a.value == b.value;
}
inline bool operator==(const Variant::Date& a, const Variant::Date& b) {
  return a.value == b.value;
}
inline bool operator==(const Variant::BoolRef& a, const Variant::BoolRef& b) {
  return a.ptr == b.ptr;
}
