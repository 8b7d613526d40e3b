#pragma once
// CRC-16 with the CCITT polynomial 0x1021, most significant bit first, initial value 0: the
// check of the Q sub-channel (over its 10 data bytes) and of every CD-TEXT pack (over its first
// 16 bytes). The disc stores it inverted; which form a byte layout carries is its caller's rule.

#include <cstddef>
#include <cstdint>

constexpr uint16_t Crc16Ccitt(const uint8_t* p, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc = static_cast<uint16_t>(crc ^ (p[i] << 8));
    for (int b = 0; b < 8; ++b)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}
