// The rows of IOrvane2's dispatch table. Properties first, dispids 2 to 22 in the order they
// are persisted; methods after them. Append new rows at the end; never renumber a row.
#include "control/orvane2_dispatch.h"


namespace {

// Argument conversions shared by the rows. False when the Variant does not convert.
bool ArgStr(const Variant& v, BSTR* out) { return v.ToStr(out); }
bool ArgBool(const Variant& v, VARIANT_BOOL* out) { return v.ToBool(out); }
bool ArgI4(const Variant& v, int32_t* out) { return v.ToI4(out); }

template <HRESULT (IOrvane2::*Get)(BSTR*)>
HRESULT GetStr(IOrvane2& self, Variant* result) {
  BSTR s;
  const HRESULT hr = (self.*Get)(&s);
  *result = Variant::Str(std::move(s));
  return hr;
}
template <HRESULT (IOrvane2::*Put)(BSTR_IN)>
HRESULT PutStr(IOrvane2& self, const Variant& value) {
  BSTR s;
  if (!ArgStr(value, &s)) return DISP_E_TYPEMISMATCH;
  return (self.*Put)(s);
}
template <HRESULT (IOrvane2::*Get)(VARIANT_BOOL*)>
HRESULT GetBool(IOrvane2& self, Variant* result) {
  VARIANT_BOOL b = VARIANT_FALSE;
  const HRESULT hr = (self.*Get)(&b);
  *result = Variant::FromBool(b);
  return hr;
}
template <HRESULT (IOrvane2::*Put)(VARIANT_BOOL)>
HRESULT PutBool(IOrvane2& self, const Variant& value) {
  VARIANT_BOOL b;
  if (!ArgBool(value, &b)) return DISP_E_TYPEMISMATCH;
  return (self.*Put)(b);
}
template <typename T, HRESULT (IOrvane2::*Get)(T*)>
HRESULT GetLong(IOrvane2& self, Variant* result) {
  T v{};
  const HRESULT hr = (self.*Get)(&v);
  *result = Variant::I4(static_cast<int32_t>(v));
  return hr;
}
template <typename T, HRESULT (IOrvane2::*Put)(T)>
HRESULT PutLong(IOrvane2& self, const Variant& value) {
  int32_t v;
  if (!ArgI4(value, &v)) return DISP_E_TYPEMISMATCH;
  return (self.*Put)(static_cast<T>(v));
}
template <HRESULT (IOrvane2::*Get)(BSTR*)>
HRESULT CallGetStr(IOrvane2& self, const std::vector<Variant>&, Variant* result) {
  return GetStr<Get>(self, result);
}

HRESULT CallSetCacheFilePath(IOrvane2& self, const std::vector<Variant>& args, Variant* result) {
  BSTR folder;
  if (!ArgStr(args[0], &folder)) return DISP_E_TYPEMISMATCH;
  VARIANT_BOOL ok = VARIANT_FALSE;
  const HRESULT hr = self.SetCacheFilePath(folder, &ok);
  *result = Variant::FromBool(ok);
  return hr;
}

HRESULT CallSetLogging(IOrvane2& self, const std::vector<Variant>& args, Variant* result) {
  BSTR file;
  VARIANT_BOOL enable;
  if (!ArgStr(args[0], &file) || !ArgBool(args[1], &enable)) return DISP_E_TYPEMISMATCH;
  VARIANT_BOOL ok = VARIANT_FALSE;
  const HRESULT hr = self.SetLogging(file, enable, &ok);
  *result = Variant::FromBool(ok);
  return hr;
}

// ---- Audio ----
HRESULT CallClearAudioTracks(IOrvane2& self, const std::vector<Variant>&, Variant*) {
  return self.ClearAudioTracks();
}

HRESULT CallEnumerateAudioTracks(IOrvane2& self, const std::vector<Variant>&, Variant*) {
  return self.EnumerateAudioTracks();
}

template <HRESULT (IOrvane2::*Get)(int32_t*)>
HRESULT CallGetLong(IOrvane2& self, const std::vector<Variant>&, Variant* result) {
  int32_t v = 0;
  const HRESULT hr = (self.*Get)(&v);
  *result = Variant::I4(v);
  return hr;
}

HRESULT CallRemoveAudioTrack(IOrvane2& self, const std::vector<Variant>& args, Variant* result) {
  int32_t number;
  if (!ArgI4(args[0], &number)) return DISP_E_TYPEMISMATCH;
  VARIANT_BOOL ok = VARIANT_FALSE;
  const HRESULT hr = self.RemoveAudioTrack(number, &ok);
  *result = Variant::FromBool(ok);
  return hr;
}

HRESULT CallInsertAudioTrack(IOrvane2& self, const std::vector<Variant>& args, Variant* result) {
  BSTR file;
  int32_t track;
  if (!ArgStr(args[0], &file) || !ArgI4(args[1], &track)) return DISP_E_TYPEMISMATCH;
  VARIANT_BOOL ok = VARIANT_FALSE;
  const HRESULT hr = self.InsertAudioTrack(file, track, &ok);
  *result = Variant::FromBool(ok);
  return hr;
}

HRESULT CallSetExtAudioDecoder(IOrvane2& self, const std::vector<Variant>& args, Variant* result) {
  BSTR path;
  if (!ArgStr(args[0], &path)) return DISP_E_TYPEMISMATCH;
  VARIANT_BOOL ok = VARIANT_FALSE;
  const HRESULT hr = self.SetExtAudioDecoder(path, &ok);
  *result = Variant::FromBool(ok);
  return hr;
}

#define STR_PROP(id, Name) \
  {id, #Name, eDispatchKind::kProperty, VT_BSTR, true, &GetStr<&IOrvane2::get_##Name>, \
   &PutStr<&IOrvane2::put_##Name>, nullptr, 0}
#define BOOL_PROP(id, Name) \
  {id, #Name, eDispatchKind::kProperty, VT_BOOL, true, &GetBool<&IOrvane2::get_##Name>, \
   &PutBool<&IOrvane2::put_##Name>, nullptr, 0}
#define LONG_PROP(id, Name, T) \
  {id, #Name, eDispatchKind::kProperty, VT_I4, true, &GetLong<T, &IOrvane2::get_##Name>, \
   &PutLong<T, &IOrvane2::put_##Name>, nullptr, 0}
#define METHOD(id, Name, fn, n) {id, #Name, eDispatchKind::kMethod, VT_EMPTY, false, nullptr, nullptr, fn, n}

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

    // Audio.
    METHOD(90, ClearAudioTracks, &CallClearAudioTracks, 0),
    METHOD(91, GetAudioTrackCount, &CallGetLong<&IOrvane2::GetAudioTrackCount>, 0),
    METHOD(92, GetAudioVolumeSizeBlocks, &CallGetLong<&IOrvane2::GetAudioVolumeSizeBlocks>, 0),
    METHOD(93, RemoveAudioTrack, &CallRemoveAudioTrack, 1),
    METHOD(94, InsertAudioTrack, &CallInsertAudioTrack, 2),
    METHOD(95, EnumerateAudioTracks, &CallEnumerateAudioTracks, 0),
    METHOD(96, SetExtAudioDecoder, &CallSetExtAudioDecoder, 1),
};

#undef STR_PROP
#undef BOOL_PROP
#undef LONG_PROP
#undef METHOD

}  // namespace

std::span<const CDispatchEntry> Orvane2DispatchTable() { return kTable; }

const CDispatchEntry* FindDispatchEntry(DISPID dispid) {
  for (const CDispatchEntry& e : kTable)
    if (e.dispid == dispid) return &e;
  return nullptr;
}
