// Stream persistence of Orvane2's properties.
//
// Layout, little-endian: a 32-bit version word, then per persisted property in dispatch-table
// order its 16-bit variant type and its value: VT_BOOL 16 bits, VT_I4 32 bits, VT_BSTR a 32-bit
// byte length followed by that many bytes of UTF-16LE. Values are read through the property
// gets and written back through the puts.

#include "control/orvane2.h"
#include "control/orvane2_dispatch.h"
#include "platform/endian.h"

namespace {

constexpr uint32_t kPersistVersion = 0x00010002;
inline constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);

bool WriteU16(ByteStream& s, uint16_t v) {
  uint8_t b[2];
  StoreLE16(b, v);
  return s.Write(b, 2);
}
bool WriteU32(ByteStream& s, uint32_t v) {
  uint8_t b[4];
  StoreLE32(b, v);
  return s.Write(b, 4);
}
bool ReadU16(ByteStream& s, uint16_t* v) {
  uint8_t b[2];
  if (!s.Read(b, 2)) return false;
  *v = LoadLE16(b);
  return true;
}
bool ReadU32(ByteStream& s, uint32_t* v) {
  uint8_t b[4];
  if (!s.Read(b, 4)) return false;
  *v = LoadLE32(b);
  return true;
}

bool WriteValue(ByteStream& s, const Variant& v) {
  if (!WriteU16(s, v.vt())) return false;
  if (auto b = std::get_if<Variant::Bool>(&v.storage()))
    return WriteU16(s, static_cast<uint16_t>(b->value));
  if (auto i = std::get_if<int32_t>(&v.storage())) return WriteU32(s, static_cast<uint32_t>(*i));
  if (auto str = std::get_if<BSTR>(&v.storage())) {
    if (str->size() > 0x7FFFFFFFu / 2) return false;
    std::vector<uint8_t> bytes(str->size() * 2);
    for (size_t k = 0; k < str->size(); ++k) StoreLE16(&bytes[k * 2], (*str)[k]);
    return WriteU32(s, static_cast<uint32_t>(bytes.size())) &&
           (bytes.empty() || s.Write(bytes.data(), bytes.size()));
  }
  return false;
}

// Reads one value of the expected type. Every length is checked against the bytes left before
// anything is allocated.
HRESULT ReadValue(ByteStream& s, uint16_t expectedVt, Variant* out) {
  uint16_t vt;
  if (!ReadU16(s, &vt)) return STG_E_READFAULT;
  if (vt != VT_BOOL && vt != VT_I4 && vt != VT_BSTR) return DISP_E_BADVARTYPE;
  if (vt != expectedVt) return DISP_E_TYPEMISMATCH;
  switch (vt) {
    case VT_BOOL: {
      uint16_t b;
      if (!ReadU16(s, &b)) return STG_E_READFAULT;
      *out = Variant::FromBool(static_cast<VARIANT_BOOL>(b));
      return S_OK;
    }
    case VT_I4: {
      uint32_t v;
      if (!ReadU32(s, &v)) return STG_E_READFAULT;
      *out = Variant::I4(static_cast<int32_t>(v));
      return S_OK;
    }
    default: {
      uint32_t len;
      if (!ReadU32(s, &len)) return STG_E_READFAULT;
      if (len % 2 != 0) return STG_E_INVALIDHEADER;
      if (len > s.Remaining()) return STG_E_READFAULT;
      std::vector<uint8_t> bytes(len);
      if (len && !s.Read(bytes.data(), len)) return STG_E_READFAULT;
      BSTR str(len / 2, u'\0');
      for (size_t k = 0; k < str.size(); ++k)
        str[k] = static_cast<char16_t>(LoadLE16(&bytes[k * 2]));
      *out = Variant::Str(std::move(str));
      return S_OK;
    }
  }
}

}  // namespace

HRESULT Orvane2::IsDirty() { return m_bRequiresSave ? S_OK : S_FALSE; }

HRESULT Orvane2::Save(ByteStream& stream, BOOL clearDirty) {
  if (!WriteU32(stream, kPersistVersion)) return STG_E_WRITEFAULT;
  for (const CDispatchEntry& e : Orvane2DispatchTable()) {
    if (!e.persisted) continue;
    Variant v;
    const HRESULT hr = e.get(*this, &v);
    if (hr != S_OK) return hr;
    if (!WriteValue(stream, v)) return STG_E_WRITEFAULT;
  }
  if (clearDirty) m_bRequiresSave = false;
  return S_OK;
}

HRESULT Orvane2::Load(ByteStream& stream) {
  // Decode every value first: a stream that is cut short, has a wrong version or a value of a
  // foreign type changes nothing. The puts below cannot fail once their value has the type the
  // row expects, so the settings are then all replaced.
  uint32_t version;
  if (!ReadU32(stream, &version)) return STG_E_READFAULT;
  if (version != kPersistVersion) return STG_E_OLDFORMAT;
  std::vector<std::pair<const CDispatchEntry*, Variant>> values;
  for (const CDispatchEntry& e : Orvane2DispatchTable()) {
    if (!e.persisted) continue;
    Variant v;
    const HRESULT hr = ReadValue(stream, e.vt, &v);
    if (hr != S_OK) return hr;
    values.emplace_back(&e, std::move(v));
  }
  for (auto& [e, v] : values) {
    const HRESULT hr = e->put(*this, v);
    if (hr != S_OK) return hr;
  }
  // The puts marked the control dirty; what was just loaded is what the document holds, so
  // (as a property-map load does) the control starts clean.
  m_bRequiresSave = false;
  return S_OK;
}
