#pragma once
// The COM-like boundary of the library: identifiers, IUnknown, IDispatch, the class factory,
// stream persistence and connection points. Reference counting exists only at this boundary;
// inside the library objects are owned by containment and unique_ptr.
//
// Threading: these interfaces are apartment-threaded: call them on the thread that created the
// object. AddRef/Release alone may be called from any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation.h"

struct GUID {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
  bool operator==(const GUID& o) const = default;
};
using IID = GUID;
using CLSID = GUID;
using LCID = uint32_t;

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in upper case, as the registry writes it.
std::string GuidToString(const GUID& g);

inline constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_IPersistStream = {
    0x00000109, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_IConnectionPoint = {
    0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr GUID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

inline constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200u);
inline constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u);
inline constexpr HRESULT STG_E_WRITEFAULT = static_cast<HRESULT>(0x8003001Du);
inline constexpr HRESULT STG_E_OLDFORMAT = static_cast<HRESULT>(0x80030104u);

// Invoke flags, as IDispatch::Invoke takes them.
inline constexpr uint16_t DISPATCH_METHOD = 0x1;
inline constexpr uint16_t DISPATCH_PROPERTYGET = 0x2;
inline constexpr uint16_t DISPATCH_PROPERTYPUT = 0x4;
inline constexpr DISPID DISPID_UNKNOWN = -1;

class IUnknown {
 public:
  virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

// Late-bound calls. Arguments are given in their natural order (first argument first); a
// property put takes the new value as its only argument; the out argument of an entry comes
// back as the result.
class IDispatch : public IUnknown {
 public:
  // Case-insensitive (ASCII) lookup of one name; DISP_E_UNKNOWNNAME and DISPID_UNKNOWN when
  // there is no such member.
  virtual HRESULT GetIDsOfNames(std::u16string_view name, DISPID* dispid) = 0;
  virtual HRESULT Invoke(DISPID dispid, uint16_t flags, const std::vector<Variant>& args,
                         Variant* result) = 0;
};

class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;
};

// A sequential byte stream the persistence code writes into and reads from.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Writes all n bytes; false when the stream cannot take them.
  virtual bool Write(const void* data, size_t n) = 0;
  // Reads exactly n bytes; false (and nothing consumed) when fewer remain.
  virtual bool Read(void* data, size_t n) = 0;
  // Bytes left to read, so that length fields can be checked before anything is allocated.
  virtual uint64_t Remaining() const = 0;
};

// ByteStream over a byte vector.
class CMemoryStream final : public ByteStream {
 public:
  CMemoryStream() = default;
  explicit CMemoryStream(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
  bool Write(const void* data, size_t n) override;
  bool Read(void* data, size_t n) override;
  uint64_t Remaining() const override { return m_bytes.size() - m_readPos; }
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }
  void Rewind() { m_readPos = 0; }

 private:
  std::vector<uint8_t> m_bytes;
  size_t m_readPos = 0;
};

// Stream persistence of an object's properties. Reached through QueryInterface with
// IID_IPersistStream; its lifetime is the object's.
class IPersistStream {
 public:
  // S_OK when the object changed since it was last saved with clearDirty, S_FALSE otherwise.
  virtual HRESULT IsDirty() = 0;
  // All or nothing: a refused stream changes nothing; a loaded one leaves the object clean.
  virtual HRESULT Load(ByteStream& stream) = 0;
  virtual HRESULT Save(ByteStream& stream, BOOL clearDirty) = 0;

 protected:
  virtual ~IPersistStream() = default;
};

class _IOrvane2Events;

// The connection point of the outgoing event interface. Reached through QueryInterface with
// IID_IConnectionPoint. A sink is borrowed: it must stay alive until it is unadvised or the
// object is destroyed.
class IConnectionPoint {
 public:
  // Connects a sink; cookies are never 0 and never reused by one object.
  virtual HRESULT Advise(_IOrvane2Events* sink, uint32_t* cookie) = 0;
  virtual HRESULT Unadvise(uint32_t cookie) = 0;

 protected:
  virtual ~IConnectionPoint() = default;
};
