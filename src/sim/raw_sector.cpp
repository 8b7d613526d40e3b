#include "sim/raw_sector.h"

#include <array>
#include <cstring>

namespace {

struct CTables {
  std::array<uint8_t, 256> times2{};   // x * alpha in GF(2^8), polynomial x^8+x^4+x^3+x^2+1
  std::array<uint8_t, 256> divide3{};  // y / (alpha + 1)
  std::array<uint32_t, 256> edc{};     // EDC (CRC-32, x^32+x^31+x^16+x^15+x^4+x^3+x+1, reflected)
  CTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t t = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
      times2[i] = static_cast<uint8_t>(t);
      divide3[i ^ t] = static_cast<uint8_t>(i);
      uint32_t e = i;
      for (int k = 0; k < 8; ++k) e = (e >> 1) ^ ((e & 1) ? 0xD8018001u : 0);
      edc[i] = e;
    }
  }
};

const CTables& Tables() {
  static const CTables t;
  return t;
}

uint32_t Edc(const uint8_t* p, size_t n) {
  uint32_t e = 0;
  for (size_t k = 0; k < n; ++k) e = (e >> 8) ^ Tables().edc[(e ^ p[k]) & 0xFF];
  return e;
}

// One RSPC layer: `major` codewords of `minor` bytes from the 16-bit-word matrix that starts at
// src (the header), the two parity bytes of codeword m stored at dest[m] and dest[m + major].
void Parity(const uint8_t* src, uint32_t major, uint32_t minor, uint32_t majorStep,
            uint32_t minorStep, uint8_t* dest) {
  const CTables& t = Tables();
  const uint32_t size = major * minor;
  for (uint32_t m = 0; m < major; ++m) {
    uint32_t index = (m >> 1) * majorStep + (m & 1);
    uint8_t a = 0, b = 0;
    for (uint32_t k = 0; k < minor; ++k) {
      const uint8_t v = src[index];
      index += minorStep;
      if (index >= size) index -= size;
      a ^= v;
      b ^= v;
      a = t.times2[a];
    }
    a = t.divide3[t.times2[a] ^ b];
    dest[m] = a;
    dest[m + major] = static_cast<uint8_t>(a ^ b);
  }
}

uint8_t Bcd(int64_t v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }

void SyncAndHeader(int64_t lba, uint8_t mode, uint8_t* out) {
  std::memset(out, 0, kRawSectorSize);
  std::memset(out + 1, 0xFF, 10);
  const int64_t a = lba + 150;
  out[12] = Bcd(a / 4500);
  out[13] = Bcd((a / 75) % 60);
  out[14] = Bcd(a % 75);
  out[15] = mode;
}

// P over bytes 12-2075 (86 columns of 24), then Q over 12-2247 (52 diagonals of 43).
void ErrorCorrection(uint8_t* sector) {
  Parity(sector + 12, 86, 24, 2, 86, sector + 2076);
  Parity(sector + 12, 52, 43, 86, 88, sector + 2248);
}

}  // namespace

void EncodeMode1Sector(int64_t lba, const uint8_t* user, uint8_t* out) {
  SyncAndHeader(lba, 1, out);
  std::memcpy(out + 16, user, kUserDataSize);
  const uint32_t edc = Edc(out, 2064);
  for (int k = 0; k < 4; ++k) out[2064 + k] = static_cast<uint8_t>(edc >> (8 * k));
  ErrorCorrection(out);
}

void EncodeMode2Form1Sector(int64_t lba, const uint8_t* user, uint8_t* out) {
  SyncAndHeader(lba, 2, out);
  // Sub-header, twice: file 0, channel 0, submode data, coding 0.
  out[18] = out[22] = 0x08;
  std::memcpy(out + 24, user, kUserDataSize);
  const uint32_t edc = Edc(out + 16, 2056);
  for (int k = 0; k < 4; ++k) out[2072 + k] = static_cast<uint8_t>(edc >> (8 * k));
  // The header is left out of the parity of a mode 2 block: computed as zeros, then restored.
  uint8_t header[4];
  std::memcpy(header, out + 12, 4);
  std::memset(out + 12, 0, 4);
  ErrorCorrection(out);
  std::memcpy(out + 12, header, 4);
}
