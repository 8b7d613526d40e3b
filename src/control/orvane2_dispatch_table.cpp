// The rows of IOrvane2's dispatch table. Properties first, dispids 2 to 22 in the order they
// are persisted; methods after them. Append new rows at the end; never renumber a row.
#include "control/orvane2_dispatch.h"

namespace {

// Argument conversions shared by the rows. False when the Variant does not convert.
bool ArgStr(const Variant& v, BSTR* out) { return v.ToStr(out); }
bool ArgBool(const Variant& v, VARIANT_BOOL* out) { return v.ToBool(out); }
bool ArgI4(const Variant& v, int32_t* out) { return v.ToI4(out); }

// The member pointer is a template argument, not a runtime one, so each property yields a plain
// function whose address fits the get field of CDispatchEntry. The other templates here fill put
// and call in the same way.
template <HRESULT (IOrvane2::*Get)(BSTR*)>
HRESULT GetStr(IOrvane2& self, Variant* result) {
  BSTR s;
  // The result is written even when hr is a failure, so the caller then finds whatever the local
  // holds. The wrappers below with a result keep the same order: call, store, return hr.
  const HRESULT hr = (self.*Get)(&s);
  *result = Variant::Str(std::move(s));
  return hr;
}
// A value that does not convert is answered with DISP_E_TYPEMISMATCH before the setter is called,
// so the old value stays.
template <HRESULT (IOrvane2::*Put)(BSTR_IN)>
HRESULT PutStr(IOrvane2& self, const Variant& value) {
  BSTR s;
  if (!ArgStr(value, &s)) return DISP_E_TYPEMISMATCH;
  return (self.*Put)(s);
}
template <HRESULT (IOrvane2::*Get)(VARIANT_BOOL*)>
HRESULT GetBool(IOrvane2& self, Variant* result) {
  // Starts as false so that a getter that returns without writing still yields a defined answer.
  VARIANT_BOOL b = VARIANT_FALSE;
  const HRESULT hr = (self.*Get)(&b);
  *result = Variant::FromBool(b);
  return hr;
}
template <HRESULT (IOrvane2::*Put)(VARIANT_BOOL)>
HRESULT PutBool(IOrvane2& self, const Variant& value) {
  // Has no starting value, so it may be read only after ArgBool has returned true.
  VARIANT_BOOL b;
  if (!ArgBool(value, &b)) return DISP_E_TYPEMISMATCH;
  return (self.*Put)(b);
}
// T may be an enumeration or int32_t; either way the host sees a 32-bit integer, as VT_I4 in the
// row says.
template <typename T, HRESULT (IOrvane2::*Get)(T*)>
HRESULT GetLong(IOrvane2& self, Variant* result) {
  T v{};
  const HRESULT hr = (self.*Get)(&v);
  *result = Variant::I4(static_cast<int32_t>(v));
  return hr;
}
// The number is cast to T without a range test, so a setter may receive a value that no enumerator
// has. put_WriteMethod, for one, ignores numbers it does not know.
template <typename T, HRESULT (IOrvane2::*Put)(T)>
HRESULT PutLong(IOrvane2& self, const Variant& value) {
  int32_t v;
  if (!ArgI4(value, &v)) return DISP_E_TYPEMISMATCH;
  return (self.*Put)(static_cast<T>(v));
}
// Adapts GetStr to the signature of the call field, for string getters that are listed as methods.
// The argument vector goes unused, since Invoke has already required it to be empty.
template <HRESULT (IOrvane2::*Get)(BSTR*)>
HRESULT CallGetStr(IOrvane2& self, const std::vector<Variant>&, Variant* result) {
  return GetStr<Get>(self, result);
}

// args[0] is read without a test of the size: Invoke first compares args.size() with the row's
// argCount, here 1. The same holds for the other wrappers that index args, so the count in a row
// must be the highest index used plus one.
HRESULT CallSetCacheFilePath(IOrvane2& self, const std::vector<Variant>& args, Variant* result) {
  BSTR folder;
  if (!ArgStr(args[0], &folder)) return DISP_E_TYPEMISMATCH;
  VARIANT_BOOL ok = VARIANT_FALSE;
  const HRESULT hr = self.SetCacheFilePath(folder, &ok);
  *result = Variant::FromBool(ok);
  return hr;
}

// Both arguments are converted before the entry is called, so a bad second one does not leave
// logging half set.
HRESULT CallSetLogging(IOrvane2& self, const std::vector<Variant>& args, Variant* result) {
  BSTR file;
  VARIANT_BOOL enable;
  if (!ArgStr(args[0], &file) || !ArgBool(args[1], &enable)) return DISP_E_TYPEMISMATCH;
  VARIANT_BOOL ok = VARIANT_FALSE;
  const HRESULT hr = self.SetLogging(file, enable, &ok);
  *result = Variant::FromBool(ok);
  return hr;
}

// ---- Drives ----
// Index arguments are taken as the signed 16-bit drive index; enumerations as their numbers.
template <typename T>
bool ArgNumber(const Variant& v, T* out) {
  int32_t n;
  // *out is left alone on failure. The cast below narrows silently: with int16_t, 65535 arrives as
  // -1 and 65536 as 0.
  if (!ArgI4(v, &n)) return false;
  *out = static_cast<T>(n);
  return true;
}
// Overload resolution picks the Variant type: this one for VARIANT_BOOL, the next for BSTR, and
// the template for the rest, such as int32_t and enumerations. Since int16_t is the same type as
// VARIANT_BOOL, an entry that returned a 16-bit number would come out as a boolean.
Variant ResultOf(VARIANT_BOOL v) { return Variant::FromBool(v); }
Variant ResultOf(const BSTR& v) { return Variant::Str(v); }
template <typename T>
Variant ResultOf(T v) {
  return Variant::I4(static_cast<int32_t>(v));
}

// An entry with no argument but its out argument.
template <typename R, HRESULT (IOrvane2::*Fn)(R*)>
HRESULT CallOut(IOrvane2& self, const std::vector<Variant>&, Variant* result) {
  // The braces matter: numbers and enumerations start at 0 and flags at VARIANT_FALSE, should the
  // entry not write.
  R r{};
  const HRESULT hr = (self.*Fn)(&r);
  *result = ResultOf(r);
  return hr;
}
// An entry with one argument, converted by Arg (VARIANT_BOOL and int16_t are one type, so the
// conversion is named rather than deduced).
template <typename A, bool (*Arg)(const Variant&, A*), typename R, HRESULT (IOrvane2::*Fn)(A, R*)>
HRESULT CallOut1(IOrvane2& self, const std::vector<Variant>& args, Variant* result) {
  A a{};
  if (!Arg(args[0], &a)) return DISP_E_TYPEMISMATCH;
  R r{};
  const HRESULT hr = (self.*Fn)(a, &r);
  *result = ResultOf(r);
  return hr;
}
// Each of these three macros stands for two template arguments of CallOut1, the parameter type and
// its converter, which keeps the rows short. They are undefined again after the table.
#define BOOL_IN VARIANT_BOOL, &ArgBool
#define INDEX_IN int16_t, &ArgNumber<int16_t>
#define LONG_IN int32_t, &ArgNumber<int32_t>
// Written out because CallOut1 converts a single argument. The index comes first, then the
// capability.
HRESULT CallGetDriveCapabilityFlagByIndex(IOrvane2& self, const std::vector<Variant>& args,
                                          Variant* result) {
  int16_t index;
  eCapabilities capability;
  if (!ArgNumber(args[0], &index) || !ArgNumber(args[1], &capability)) return DISP_E_TYPEMISMATCH;
  VARIANT_BOOL ok = VARIANT_FALSE;
  const HRESULT hr = self.GetDriveCapabilityFlagByIndex(index, capability, &ok);
  *result = Variant::FromBool(ok);
  return hr;
}

// ---- Recording ----
HRESULT CallWriteDisc(IOrvane2& self, const std::vector<Variant>&, Variant* result) {
  VARIANT_BOOL ok = VARIANT_FALSE;
  const HRESULT hr = self.WriteDisc(&ok);
  *result = Variant::FromBool(ok);
  return hr;
}

// The argument is converted first, so a type mismatch never starts a recording.
HRESULT CallWriteISOImage(IOrvane2& self, const std::vector<Variant>& args, Variant* result) {
  BSTR file;
  if (!ArgStr(args[0], &file)) return DISP_E_TYPEMISMATCH;
  VARIANT_BOOL ok = VARIANT_FALSE;
  const HRESULT hr = self.WriteISOImage(file, &ok);
  *result = Variant::FromBool(ok);
  return hr;
}

// Serves EraseDisc, CloseLastSession and SetBufferProtection, which share one shape: a flag in, a
// flag out.
template <HRESULT (IOrvane2::*Entry)(VARIANT_BOOL, VARIANT_BOOL*)>
HRESULT CallBoolToBool(IOrvane2& self, const std::vector<Variant>& args, Variant* result) {
  VARIANT_BOOL in;
  if (!ArgBool(args[0], &in)) return DISP_E_TYPEMISMATCH;
  VARIANT_BOOL ok = VARIANT_FALSE;
  const HRESULT hr = (self.*Entry)(in, &ok);
  *result = Variant::FromBool(ok);
  return hr;
}

// There is no out argument, so the result is not written and stays the empty Variant that Invoke
// put there. The same goes for the other wrappers whose last parameter is unnamed.
HRESULT CallCancelWrite(IOrvane2& self, const std::vector<Variant>&, Variant*) {
  return self.CancelWrite();
}

HRESULT CallSetWriteSpeed(IOrvane2& self, const std::vector<Variant>& args, Variant* result) {
  int32_t speed;
  if (!ArgI4(args[0], &speed)) return DISP_E_TYPEMISMATCH;
  VARIANT_BOOL ok = VARIANT_FALSE;
  const HRESULT hr = self.SetWriteSpeed(speed, &ok);
  *result = Variant::FromBool(ok);
  return hr;
}

// ---- Image ----
template <HRESULT (IOrvane2::*Get)(int32_t*)>
HRESULT CallGetLong(IOrvane2& self, const std::vector<Variant>&, Variant* result) {
  // Does for methods what GetLong does for properties, limited to int32_t; 0 is the answer if the
  // entry writes nothing.
  int32_t v = 0;
  const HRESULT hr = (self.*Get)(&v);
  *result = Variant::I4(v);
  return hr;
}
// For entries that take one string and answer with a flag: DoesISOItemExist, RemoveISOItem,
// CreateISOImageFile, SetExtAudioDecoder and SetCatalogNumber.
template <HRESULT (IOrvane2::*Fn)(BSTR_IN, VARIANT_BOOL*)>
HRESULT CallStrBool(IOrvane2& self, const std::vector<Variant>& args, Variant* result) {
  BSTR a;
  if (!ArgStr(args[0], &a)) return DISP_E_TYPEMISMATCH;
  VARIANT_BOOL ok = VARIANT_FALSE;
  const HRESULT hr = (self.*Fn)(a, &ok);
  *result = Variant::FromBool(ok);
  return hr;
}
// Both strings have the same type, so swapped arguments would still compile. args[0] goes to the
// first parameter and args[1] to the second: InsertISOItem, for example, takes the place in the
// image first and the source file second, as AddChecksumManifest shows.
template <HRESULT (IOrvane2::*Fn)(BSTR_IN, BSTR_IN, VARIANT_BOOL*)>
HRESULT CallStrStrBool(IOrvane2& self, const std::vector<Variant>& args, Variant* result) {
  BSTR a, b;
  if (!ArgStr(args[0], &a) || !ArgStr(args[1], &b)) return DISP_E_TYPEMISMATCH;
  VARIANT_BOOL ok = VARIANT_FALSE;
  const HRESULT hr = (self.*Fn)(a, b, &ok);
  *result = Variant::FromBool(ok);
  return hr;
}

HRESULT CallClearISOImage(IOrvane2& self, const std::vector<Variant>&, Variant*) {
  return self.ClearISOImage();
}

// The items themselves are not in the result: a late-bound caller gets only the HRESULT here.
HRESULT CallEnumerateISOItems(IOrvane2& self, const std::vector<Variant>& args, Variant*) {
  BSTR path;
  if (!ArgStr(args[0], &path)) return DISP_E_TYPEMISMATCH;
  return self.EnumerateISOItems(path);
}

// Takes the most arguments of the table, in the order enable, path, platform, emulation, sectors,
// segment; its row says 6. They are all converted before the entry runs, so one bad value changes
// no boot setting.
HRESULT CallSetBootOptions(IOrvane2& self, const std::vector<Variant>& args, Variant* result) {
  VARIANT_BOOL enable;
  BSTR path;
  int32_t platform, emulation, sectors, segment;
  // The || chain stops at the first argument that does not convert, so later locals may still be
  // unset; they are not read on that path.
  if (!ArgBool(args[0], &enable) || !ArgStr(args[1], &path) || !ArgI4(args[2], &platform) ||
      !ArgI4(args[3], &emulation) || !ArgI4(args[4], &sectors) || !ArgI4(args[5], &segment))
    return DISP_E_TYPEMISMATCH;
  VARIANT_BOOL ok = VARIANT_FALSE;
  const HRESULT hr =
      self.SetBootOptions(enable, path, static_cast<eBootablePlatform>(platform),
                          static_cast<eBootEmulation>(emulation), sectors, segment, &ok);
  *result = Variant::FromBool(ok);
  return hr;
}

// A dispatch call has one result: the bootable flag. The path, platform, emulation, sector
// count and load segment come through the typed entry.
HRESULT CallGetBootOptions(IOrvane2& self, const std::vector<Variant>&, Variant* result) {
  // The entry writes through six pointers, so the other five locals exist only to receive values
  // that are then dropped.
  VARIANT_BOOL enable = VARIANT_FALSE;
  BSTR path;
  eBootablePlatform platform{};
  eBootEmulation emulation{};
  int32_t sectors = 0, segment = 0;
  const HRESULT hr = self.GetBootOptions(&enable, &path, &platform, &emulation, &sectors, &segment);
  *result = Variant::FromBool(enable);
  return hr;
}

HRESULT CallConvertBlocksToBytes(IOrvane2& self, const std::vector<Variant>& args,
                                 Variant* result) {
  int32_t blocks, writeType;
  if (!ArgI4(args[0], &blocks) || !ArgI4(args[1], &writeType)) return DISP_E_TYPEMISMATCH;
  // A double, because byte counts outgrow int32_t: 1,048,576 blocks of 2048 bytes are
  // 2,147,483,648 bytes, one more than it can hold. Whole numbers stay exact in a double up to
  // 2^53.
  double bytes = 0;
  const HRESULT hr = self.ConvertBlocksToBytes(blocks, static_cast<eWriteType>(writeType), &bytes);
  *result = Variant::R8(bytes);
  return hr;
}

HRESULT CallConvertBlocksToMSFString(IOrvane2& self, const std::vector<Variant>& args,
                                     Variant* result) {
  int32_t blocks;
  if (!ArgI4(args[0], &blocks)) return DISP_E_TYPEMISMATCH;
  // If the entry writes nothing, the host gets an empty string. The text is moved into the
  // Variant, as the local is not read again.
  BSTR text;
  const HRESULT hr = self.ConvertBlocksToMSFString(blocks, &text);
  *result = Variant::Str(std::move(text));
  return hr;
}

// ---- Audio ----
HRESULT CallClearAudioTracks(IOrvane2& self, const std::vector<Variant>&, Variant*) {
  return self.ClearAudioTracks();
}

// As with the image items, the tracks are not handed back through the result.
HRESULT CallEnumerateAudioTracks(IOrvane2& self, const std::vector<Variant>&, Variant*) {
  return self.EnumerateAudioTracks();
}

// The track number passes as a full int32_t, not as the 16-bit index that the drive rows use.
HRESULT CallRemoveAudioTrack(IOrvane2& self, const std::vector<Variant>& args, Variant* result) {
  int32_t number;
  if (!ArgI4(args[0], &number)) return DISP_E_TYPEMISMATCH;
  VARIANT_BOOL ok = VARIANT_FALSE;
  const HRESULT hr = self.RemoveAudioTrack(number, &ok);
  *result = Variant::FromBool(ok);
  return hr;
}

// The file comes first and the track second, the reverse of CallTrackStrBool.
HRESULT CallInsertAudioTrack(IOrvane2& self, const std::vector<Variant>& args, Variant* result) {
  BSTR file;
  int32_t track;
  if (!ArgStr(args[0], &file) || !ArgI4(args[1], &track)) return DISP_E_TYPEMISMATCH;
  VARIANT_BOOL ok = VARIANT_FALSE;
  const HRESULT hr = self.InsertAudioTrack(file, track, &ok);
  *result = Variant::FromBool(ok);
  return hr;
}

// ---- Import ----
HRESULT CallGetISOItemExtentLBA(IOrvane2& self, const std::vector<Variant>& args, Variant* result) {
  BSTR path;
  if (!ArgStr(args[0], &path)) return DISP_E_TYPEMISMATCH;
  // The starting value is -1 and not 0, because 0 is itself a block address.
  int32_t lba = -1;
  const HRESULT hr = self.GetISOItemExtentLBA(path, &lba);
  *result = Variant::I4(lba);
  return hr;
}

// Only the flag reaches a late-bound caller. Mode, uid, gid and target are received in locals,
// since the entry needs somewhere to write them, and then dropped.
HRESULT CallGetISOItemPosix(IOrvane2& self, const std::vector<Variant>& args, Variant* result) {
  BSTR path;
  if (!ArgStr(args[0], &path)) return DISP_E_TYPEMISMATCH;
  int32_t mode = 0, uid = 0, gid = 0;
  BSTR target;
  VARIANT_BOOL ok = VARIANT_FALSE;
  const HRESULT hr = self.GetISOItemPosix(path, &mode, &uid, &gid, &target, &ok);
  *result = Variant::FromBool(ok);
  return hr;
}

// Likewise reduced to its flag: source, dest, reason, kind and why go no further than these
// locals.
HRESULT CallGetISOCloneLeftOut(IOrvane2& self, const std::vector<Variant>& args, Variant* result) {
  int32_t index;
  if (!ArgI4(args[0], &index)) return DISP_E_TYPEMISMATCH;
  BSTR source, dest, kind, why;
  int32_t reason = 0;
  VARIANT_BOOL ok = VARIANT_FALSE;
  const HRESULT hr = self.GetISOCloneLeftOut(index, &source, &dest, &reason, &kind, &why, &ok);
  *result = Variant::FromBool(ok);
  return hr;
}

// ---- Disc at once ----
HRESULT CallSetAudioTrackPreGap(IOrvane2& self, const std::vector<Variant>& args, Variant* result) {
  int32_t track, blocks;
  // Numbers the entry does not allow, say 4501 blocks, still convert; SetAudioTrackPreGap refuses
  // them by leaving ok false with S_OK, so a script must look at the result and not wait for an
  // error.
  if (!ArgI4(args[0], &track) || !ArgI4(args[1], &blocks)) return DISP_E_TYPEMISMATCH;
  VARIANT_BOOL ok = VARIANT_FALSE;
  const HRESULT hr = self.SetAudioTrackPreGap(track, blocks, &ok);
  *result = Variant::FromBool(ok);
  return hr;
}
HRESULT CallGetAudioTrackPreGap(IOrvane2& self, const std::vector<Variant>& args, Variant* result) {
  int32_t track;
  if (!ArgI4(args[0], &track)) return DISP_E_TYPEMISMATCH;
  // The same -1 that GetAudioTrackPreGap gives for a number without an audio track, so both cases
  // read alike to a script.
  int32_t blocks = -1;
  const HRESULT hr = self.GetAudioTrackPreGap(track, &blocks);
  *result = Variant::I4(blocks);
  return hr;
}
HRESULT CallSetCDText(IOrvane2& self, const std::vector<Variant>& args, Variant* result) {
  int32_t track, item;
  BSTR text;
  if (!ArgI4(args[0], &track) || !ArgI4(args[1], &item) || !ArgStr(args[2], &text))
    return DISP_E_TYPEMISMATCH;
  VARIANT_BOOL ok = VARIANT_FALSE;
  // The cast may produce an item outside the enumeration; SetCDText tests the range itself and
  // refuses it.
  const HRESULT hr = self.SetCDText(track, static_cast<eCDTextField>(item), text, &ok);
  *result = Variant::FromBool(ok);
  return hr;
}
HRESULT CallGetCDText(IOrvane2& self, const std::vector<Variant>& args, Variant* result) {
  int32_t track, item;
  if (!ArgI4(args[0], &track) || !ArgI4(args[1], &item)) return DISP_E_TYPEMISMATCH;
  BSTR text;
  // For an unknown track or item GetCDText clears the text and returns S_OK, so the result is an
  // empty string, not an error.
  const HRESULT hr = self.GetCDText(track, static_cast<eCDTextField>(item), &text);
  *result = Variant::Str(std::move(text));
  return hr;
}
// Serves SetAudioTrackISRC and SetAudioTrackPreGapFile. The text is passed on without a look at
// it, so an empty one reaches the entry, where SetAudioTrackISRC takes it as a request to clear
// the code.
template <HRESULT (IOrvane2::*kMethod)(int32_t, BSTR_IN, VARIANT_BOOL*)>
HRESULT CallTrackStrBool(IOrvane2& self, const std::vector<Variant>& args, Variant* result) {
  int32_t track;
  BSTR text;
  if (!ArgI4(args[0], &track) || !ArgStr(args[1], &text)) return DISP_E_TYPEMISMATCH;
  VARIANT_BOOL ok = VARIANT_FALSE;
  const HRESULT hr = (self.*kMethod)(track, text, &ok);
  *result = Variant::FromBool(ok);
  return hr;
}

HRESULT CallGetISOItemSize(IOrvane2& self, const std::vector<Variant>& args, Variant* result) {
  BSTR path;
  if (!ArgStr(args[0], &path)) return DISP_E_TYPEMISMATCH;
  // A double here too, so a file over 2,147,483,647 bytes, the end of int32_t, can be told in
  // full.
  double size = 0;
  const HRESULT hr = self.GetISOItemSize(path, &size);
  *result = Variant::R8(size);
  return hr;
}

// ---- Disc layout ----
HRESULT CallGetCDTextItem(IOrvane2& self, const std::vector<Variant>& args, Variant* result) {
  int32_t track, packType;
  // Unlike in CallGetCDText, the second number stays an int32_t and is not cast to an enumeration.
  if (!ArgI4(args[0], &track) || !ArgI4(args[1], &packType)) return DISP_E_TYPEMISMATCH;
  BSTR text;
  const HRESULT hr = self.GetCDTextItem(track, packType, &text);
  *result = Variant::Str(std::move(text));
  return hr;
}

// The answer is the count; the reason of a -1 is not reachable late-bound.
HRESULT CallCheckChecksums(IOrvane2& self, const std::vector<Variant>& args, Variant* result) {
  // An empty name asks for the disc in the open drive, but the argument must still be given:
  // Invoke wants exactly one.
  BSTR file;
  if (!ArgStr(args[0], &file)) return DISP_E_TYPEMISMATCH;
  BSTR why;
  int32_t n = -1;
  const HRESULT hr = self.CheckChecksums(file, &why, &n);
  *result = Variant::I4(n);
  return hr;
}

// The name is used in three places: as text for the name field, and pasted after get_ and put_ for
// the accessors. Renaming a property here therefore also changes what GetIDsOfNames finds. The
// true makes the row part of the saved data.
#define STR_PROP(id, Name)                                                              \
  {                                                                                     \
    id, #Name, eDispatchKind::kProperty, VT_BSTR, true, &GetStr<&IOrvane2::get_##Name>, \
        &PutStr<&IOrvane2::put_##Name>, nullptr, 0                                      \
  }
// The type in vt, the getter and the putter must agree, since vt tells readers of the table which
// kind of value the row holds: VT_BOOL goes with GetBool and PutBool.
#define BOOL_PROP(id, Name)                                                              \
  {                                                                                      \
    id, #Name, eDispatchKind::kProperty, VT_BOOL, true, &GetBool<&IOrvane2::get_##Name>, \
        &PutBool<&IOrvane2::put_##Name>, nullptr, 0                                      \
  }
// T has to be the exact parameter type of the accessors, or the member pointer does not fit the
// template.
#define LONG_PROP(id, Name, T)                                                            \
  {                                                                                       \
    id, #Name, eDispatchKind::kProperty, VT_I4, true, &GetLong<T, &IOrvane2::get_##Name>, \
        &PutLong<T, &IOrvane2::put_##Name>, nullptr, 0                                    \
  }
// Differs from LONG_PROP only in the false for persisted, which keeps the row out of the saved
// sequence while get and put work as usual.
#define LONG_PROP_UNSAVED(id, Name, T)                                                     \
  {                                                                                        \
    id, #Name, eDispatchKind::kProperty, VT_I4, false, &GetLong<T, &IOrvane2::get_##Name>, \
        &PutLong<T, &IOrvane2::put_##Name>, nullptr, 0                                     \
  }
// Nothing ties n to what fn reads. If n is too low, fn indexes past the end of args; if it is too
// high, Invoke refuses a proper call. A function name with commas in its angle brackets must be
// wrapped in parentheses, as the preprocessor would otherwise split it into several macro
// arguments.
#define METHOD(id, Name, fn, n) \
  { id, #Name, eDispatchKind::kMethod, VT_EMPTY, false, nullptr, nullptr, fn, n }

// Row position sets the order in which persisted properties are saved and loaded, so moving one of
// them changes that layout. Dispids need not ascend (100 to 106 stand before 60), because lookups
// walk the rows and do not index by number. A new row needs a dispid of its own and a name that
// differs by more than ASCII case, as both searches stop at the first match.
const CDispatchEntry kTable[] = {
    // Persisted properties, in this order.
    STR_PROP(2, VolumeIdentifier),
    STR_PROP(3, VolumeSystemIdentifier),
    STR_PROP(4, VolumeSetIdentifier),
    STR_PROP(5, VolumePublisherIdentifier),
    STR_PROP(6, VolumeDataPreparerIdentifier),
    STR_PROP(7, VolumeApplicationIdentifier),
    STR_PROP(8, VolumeCopyrightFileIdentifier),
    STR_PROP(9, VolumeAbstractFileIdentifier),
    STR_PROP(10, VolumeBiblioFileIdentifier),
    BOOL_PROP(11, TestWrite),
    BOOL_PROP(12, CacheImage),
    BOOL_PROP(13, CloseDisc),
    LONG_PROP(14, WriteType, eWriteType),
    BOOL_PROP(15, UseFileDates),
    LONG_PROP(16, VolumeType, eVolumeType),
    LONG_PROP(17, ISOComplianceLevel, eISOComplianceLevel),
    LONG_PROP(18, BufferSizeBlocks, int32_t),
    BOOL_PROP(19, CloseSession),
    BOOL_PROP(20, DVDHighCompatibilityMode),
    BOOL_PROP(21, AutoVerify),
    BOOL_PROP(22, UseVersionDelimiters),

    // Methods.
    METHOD(23, GetVersion, &CallGetStr<&IOrvane2::GetVersion>, 0),
    METHOD(24, GetLibraryBuild, &CallGetStr<&IOrvane2::GetLibraryBuild>, 0),
    METHOD(25, GetCacheFilePath, &CallGetStr<&IOrvane2::GetCacheFilePath>, 0),
    METHOD(26, SetCacheFilePath, &CallSetCacheFilePath, 1),
    METHOD(27, SetLogging, &CallSetLogging, 2),

    // Drives: enumeration and opening, then the open-drive entries.
    METHOD(30, InitDrives, (&CallOut1<BOOL_IN, VARIANT_BOOL, &IOrvane2::InitDrives>), 1),
    METHOD(31, GetDriveCount, (&CallOut<int32_t, &IOrvane2::GetDriveCount>), 0),
    METHOD(32, GetDriveLetter, (&CallOut1<INDEX_IN, BSTR, &IOrvane2::GetDriveLetter>), 1),
    METHOD(33, GetDriveVendor, (&CallOut1<INDEX_IN, BSTR, &IOrvane2::GetDriveVendor>), 1),
    METHOD(34, GetDriveModel, (&CallOut1<INDEX_IN, BSTR, &IOrvane2::GetDriveModel>), 1),
    METHOD(35, IsDriveWriter, (&CallOut1<INDEX_IN, VARIANT_BOOL, &IOrvane2::IsDriveWriter>), 1),
    METHOD(36, OpenDrive, (&CallOut1<INDEX_IN, VARIANT_BOOL, &IOrvane2::OpenDrive>), 1),
    METHOD(37, GetDriveCapabilityFlagByIndex, &CallGetDriveCapabilityFlagByIndex, 2),
    METHOD(38, EjectLoad, (&CallOut1<BOOL_IN, VARIANT_BOOL, &IOrvane2::EjectLoad>), 1),
    METHOD(39, LockUnlock, (&CallOut1<BOOL_IN, VARIANT_BOOL, &IOrvane2::LockUnlock>), 1),
    METHOD(40, GetMediaType, (&CallOut<eMediaType, &IOrvane2::GetMediaType>), 0),
    METHOD(41, GetDiscStatus, (&CallOut<eDiscStatus, &IOrvane2::GetDiscStatus>), 0),
    METHOD(42, GetDiscType, (&CallOut<eDiscType, &IOrvane2::GetDiscType>), 0),
    METHOD(43, GetSessionCount, (&CallOut<int32_t, &IOrvane2::GetSessionCount>), 0),
    METHOD(44, GetLastSessionStatus, (&CallOut<eSessionStatus, &IOrvane2::GetLastSessionStatus>),
           0),
    METHOD(45, IsMultiSessionAllowed, (&CallOut<VARIANT_BOOL, &IOrvane2::IsMultiSessionAllowed>),
           0),
    METHOD(46, GetDiscFreeSpaceBlocks, (&CallOut<int32_t, &IOrvane2::GetDiscFreeSpaceBlocks>), 0),
    METHOD(47, GetDiscTotalSpaceBlocks, (&CallOut<int32_t, &IOrvane2::GetDiscTotalSpaceBlocks>), 0),
    METHOD(48, GetDiscUsedSpaceBlocks, (&CallOut<int32_t, &IOrvane2::GetDiscUsedSpaceBlocks>), 0),
    METHOD(49, IsImportPermitted, (&CallOut<VARIANT_BOOL, &IOrvane2::IsImportPermitted>), 0),
    METHOD(50, DoesFileSystemExist,
           (&CallOut1<int32_t, &ArgNumber<int32_t>, VARIANT_BOOL, &IOrvane2::DoesFileSystemExist>),
           1),
    METHOD(51, GetATIPInfoString, (&CallOut<BSTR, &IOrvane2::GetATIPInfoString>), 0),
    METHOD(52, GetMaxWriteSpeed, (&CallOut<int32_t, &IOrvane2::GetMaxWriteSpeed>), 0),
    METHOD(53, GetDriveCapabilityFlag,
           (&CallOut1<eCapabilities, &ArgNumber<eCapabilities>, VARIANT_BOOL,
                      &IOrvane2::GetDriveCapabilityFlag>),
           1),
    // Drives: identity and speeds by index, for hosts that list the drives.
    METHOD(54, GetDriveRevision, (&CallOut1<INDEX_IN, BSTR, &IOrvane2::GetDriveRevision>), 1),
    METHOD(55, GetDriveClass, (&CallOut1<INDEX_IN, BSTR, &IOrvane2::GetDriveClass>), 1),
    METHOD(56, GetDriveMaxReadSpeed,
           (&CallOut1<INDEX_IN, int32_t, &IOrvane2::GetDriveMaxReadSpeed>), 1),
    METHOD(57, GetDriveMaxWriteSpeed,
           (&CallOut1<INDEX_IN, int32_t, &IOrvane2::GetDriveMaxWriteSpeed>), 1),
    METHOD(58, GetCurrentProfile, (&CallOut<int32_t, &IOrvane2::GetCurrentProfile>), 0),

    // Recording.
    METHOD(100, WriteDisc, &CallWriteDisc, 0),
    METHOD(101, WriteISOImage, &CallWriteISOImage, 1),
    METHOD(102, EraseDisc, &CallBoolToBool<&IOrvane2::EraseDisc>, 1),
    METHOD(103, CloseLastSession, &CallBoolToBool<&IOrvane2::CloseLastSession>, 1),
    METHOD(104, CancelWrite, &CallCancelWrite, 0),
    METHOD(105, SetWriteSpeed, &CallSetWriteSpeed, 1),
    METHOD(106, SetBufferProtection, &CallBoolToBool<&IOrvane2::SetBufferProtection>, 1),

    // Image.
    METHOD(60, ClearISOImage, &CallClearISOImage, 0),
    METHOD(61, GetISOVolumeSizeBlocks, &CallGetLong<&IOrvane2::GetISOVolumeSizeBlocks>, 0),
    METHOD(62, GetISOFileCount, &CallGetLong<&IOrvane2::GetISOFileCount>, 0),
    METHOD(63, GetISODirectoryCount, &CallGetLong<&IOrvane2::GetISODirectoryCount>, 0),
    METHOD(64, GetISODirectoryDepth, &CallGetLong<&IOrvane2::GetISODirectoryDepth>, 0),
    METHOD(65, DoesISOItemExist, &CallStrBool<&IOrvane2::DoesISOItemExist>, 1),
    METHOD(66, InsertISOItem, &CallStrStrBool<&IOrvane2::InsertISOItem>, 2),
    METHOD(67, CloneDirectoryToISO, &CallStrStrBool<&IOrvane2::CloneDirectoryToISO>, 2),
    METHOD(68, RemoveISOItem, &CallStrBool<&IOrvane2::RemoveISOItem>, 1),
    METHOD(69, RenameISOFile, &CallStrStrBool<&IOrvane2::RenameISOFile>, 2),
    METHOD(70, RenameISODirectory, &CallStrStrBool<&IOrvane2::RenameISODirectory>, 2),
    METHOD(71, EnumerateISOItems, &CallEnumerateISOItems, 1),
    METHOD(72, SetBootOptions, &CallSetBootOptions, 6),
    METHOD(73, GetBootOptions, &CallGetBootOptions, 0),
    METHOD(80, ConvertBlocksToBytes, &CallConvertBlocksToBytes, 2),
    METHOD(81, ConvertBlocksToMSFString, &CallConvertBlocksToMSFString, 1),
    METHOD(82, CreateISOImageFile, &CallStrBool<&IOrvane2::CreateISOImageFile>, 1),

    // Audio.
    METHOD(90, ClearAudioTracks, &CallClearAudioTracks, 0),
    METHOD(91, GetAudioTrackCount, &CallGetLong<&IOrvane2::GetAudioTrackCount>, 0),
    METHOD(92, GetAudioVolumeSizeBlocks, &CallGetLong<&IOrvane2::GetAudioVolumeSizeBlocks>, 0),
    METHOD(93, RemoveAudioTrack, &CallRemoveAudioTrack, 1),
    METHOD(94, InsertAudioTrack, &CallInsertAudioTrack, 2),
    METHOD(95, EnumerateAudioTracks, &CallEnumerateAudioTracks, 0),
    METHOD(96, SetExtAudioDecoder, &CallStrBool<&IOrvane2::SetExtAudioDecoder>, 1),
    // Import.
    METHOD(110, ImportISOTrack, (&CallOut1<BOOL_IN, VARIANT_BOOL, &IOrvane2::ImportISOTrack>), 1),
    METHOD(111, GetISOItemExtentLBA, &CallGetISOItemExtentLBA, 1),

    // Rock Ridge and large files: a property that is not persisted, so that saved documents
    // keep their layout.
    {120, "RockRidge", eDispatchKind::kProperty, VT_I4, false,
     &GetLong<eRockRidge, &IOrvane2::get_RockRidge>, &PutLong<eRockRidge, &IOrvane2::put_RockRidge>,
     nullptr, 0},
    METHOD(121, GetISOItemPosix, &CallGetISOItemPosix, 1),
    METHOD(122, GetISOItemSize, &CallGetISOItemSize, 1),
    // Disc at once: WriteMethod is not persisted either.
    LONG_PROP_UNSAVED(150, WriteMethod, eWriteMethod),
    METHOD(151, SetAudioTrackPreGap, &CallSetAudioTrackPreGap, 2),
    METHOD(152, GetAudioTrackPreGap, &CallGetAudioTrackPreGap, 1),
    METHOD(153, SetCDText, &CallSetCDText, 3),
    METHOD(154, GetCDText, &CallGetCDText, 2),
    METHOD(155, SetAudioTrackISRC, &CallTrackStrBool<&IOrvane2::SetAudioTrackISRC>, 2),
    METHOD(156, SetCatalogNumber, &CallStrBool<&IOrvane2::SetCatalogNumber>, 1),
    METHOD(157, SetAudioTrackPreGapFile, &CallTrackStrBool<&IOrvane2::SetAudioTrackPreGapFile>, 2),

    // Disc layout.
    METHOD(130, ReadDiscTOC, (&CallOut<VARIANT_BOOL, &IOrvane2::ReadDiscTOC>), 0),
    METHOD(131, GetTOCTrackCount, (&CallOut<int32_t, &IOrvane2::GetTOCTrackCount>), 0),
    METHOD(132, GetTOCTrackNumber, (&CallOut1<LONG_IN, int32_t, &IOrvane2::GetTOCTrackNumber>), 1),
    METHOD(133, IsTOCTrackAudio, (&CallOut1<LONG_IN, VARIANT_BOOL, &IOrvane2::IsTOCTrackAudio>), 1),
    METHOD(134, GetTOCTrackStart, (&CallOut1<LONG_IN, int32_t, &IOrvane2::GetTOCTrackStart>), 1),
    METHOD(135, GetTOCTrackLength, (&CallOut1<LONG_IN, int32_t, &IOrvane2::GetTOCTrackLength>), 1),
    METHOD(136, GetTOCTrackPreGap, (&CallOut1<LONG_IN, int32_t, &IOrvane2::GetTOCTrackPreGap>), 1),
    METHOD(137, GetTOCTrackSession, (&CallOut1<LONG_IN, int32_t, &IOrvane2::GetTOCTrackSession>),
           1),
    METHOD(138, GetTOCTrackISRC, (&CallOut1<LONG_IN, BSTR, &IOrvane2::GetTOCTrackISRC>), 1),
    METHOD(139, GetTOCLeadOut, (&CallOut<int32_t, &IOrvane2::GetTOCLeadOut>), 0),
    METHOD(140, GetDiscCatalogNumber, (&CallOut<BSTR, &IOrvane2::GetDiscCatalogNumber>), 0),
    METHOD(141, GetCDTextItem, &CallGetCDTextItem, 2),
    METHOD(142, GetCDTextPackCount, (&CallOut<int32_t, &IOrvane2::GetCDTextPackCount>), 0),

    // The tree walk: not persisted.
    {160, "FollowLinks", eDispatchKind::kProperty, VT_BOOL, false,
     &GetBool<&IOrvane2::get_FollowLinks>, &PutBool<&IOrvane2::put_FollowLinks>, nullptr, 0},
    METHOD(161, GetISOCloneLeftOut, &CallGetISOCloneLeftOut, 1),
    // Checksum manifest.
    METHOD(170, AddChecksumManifest, (&CallOut<VARIANT_BOOL, &IOrvane2::AddChecksumManifest>), 0),
    METHOD(171, CheckChecksums, &CallCheckChecksums, 1),
    // Write speeds of the loaded medium.
    METHOD(172, GetWriteSpeedCount, (&CallOut<int32_t, &IOrvane2::GetWriteSpeedCount>), 0),
    METHOD(173, GetWriteSpeed, (&CallOut1<LONG_IN, int32_t, &IOrvane2::GetWriteSpeed>), 1),
};

#undef STR_PROP
#undef BOOL_PROP
#undef LONG_PROP
#undef LONG_PROP_UNSAVED
#undef METHOD
#undef BOOL_IN
#undef INDEX_IN
#undef LONG_IN

}  // namespace

// The array has static storage, so the span and pointers to its rows stay valid for the whole run.
std::span<const CDispatchEntry> Orvane2DispatchTable() { return kTable; }

// Null means that no row has the number, which Invoke answers with DISP_E_MEMBERNOTFOUND.
const CDispatchEntry* FindDispatchEntry(DISPID dispid) {
  for (const CDispatchEntry& e : kTable)
    if (e.dispid == dispid) return &e;
  return nullptr;
}
