/*
 * Converts integers to and from fixed byte orders by shifting single bytes, so the result depends
 * neither on the host's byte order nor on the alignment of p. No helper checks bounds: the caller
 * provides as many bytes as the name's bit count, twice that for the StoreBoth forms.
 */
#pragma once
// Byte-order load/store helpers and BCD conversion for on-disc and on-wire layouts.

#include <cstdint>

inline uint16_t LoadBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t LoadBE24(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}
inline uint32_t LoadBE32(const uint8_t* p) {
  // The cast precedes the shift because a byte promotes to signed int, where 0x80 << 24 does not
  // fit.
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline uint16_t LoadLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LoadLE32(const uint8_t* p) {
  return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline void StoreBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
// Bits 24 to 31 are dropped: 0x01234567 is stored as 23 45 67.
inline void StoreBE24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 16);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v);
}
inline void StoreBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline void StoreLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
// ISO9660 "both-byte-order" fields: little-endian copy first, then big-endian.
inline void StoreBoth16(uint8_t* p, uint16_t v) {
  StoreLE16(p, v);
  StoreBE16(p + 2, v);
}
// Fills 8 bytes: 0x12345678 becomes 78 56 34 12 12 34 56 78.
inline void StoreBoth32(uint8_t* p, uint32_t v) {
  StoreLE32(p, v);
  StoreBE32(p + 4, v);
}

// Binary 0..99 to packed BCD and back (values above 99 are not representable).
constexpr uint8_t ToBCD(uint8_t v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }
// 0x42 gives 4 * 10 + 2 = 42.
constexpr uint8_t FromBCD(uint8_t b) { return static_cast<uint8_t>((b >> 4) * 10 + (b & 0x0F)); }
