// Data blocks as the disc holds them: the sync and header, and an EDC and P/Q parity that the
// checks a drive's decoder makes accept (the CRC residue, and zero syndromes of every RSPC
// codeword computed by polynomial evaluation, not by the encoder's tables).

#include "sim/raw_sector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

uint8_t Times2(uint8_t v) { return static_cast<uint8_t>((v << 1) ^ ((v & 0x80) ? 0x1D : 0)); }

// c0 * a^(n-1) + ... + c(n-1) in GF(2^8).
uint8_t Evaluate(const std::vector<uint8_t>& c) {
  uint8_t s = 0;
  for (uint8_t v : c) s = static_cast<uint8_t>(Times2(s) ^ v);
  return s;
}

uint8_t Sum(const std::vector<uint8_t>& c) {
  uint8_t s = 0;
  for (uint8_t v : c) s ^= v;
  return s;
}

uint32_t EdcResidue(const uint8_t* p, size_t n) {
  uint32_t crc = 0;
  for (size_t k = 0; k < n; ++k) {
    crc ^= p[k];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xD8018001u : crc >> 1;
  }
  return crc;
}

// Every P column (26 bytes, stride 86) and Q diagonal (43 bytes stepping 88 through the 2236
// bytes from the header, then its two parity bytes) of the block from byte 12.
void ExpectParityHolds(const uint8_t* sector) {
  const uint8_t* m = sector + 12;
  for (int col = 0; col < 86; ++col) {
    std::vector<uint8_t> c;
    for (int k = 0; k < 26; ++k) c.push_back(m[col + 86 * k]);
    ASSERT_EQ(Sum(c), 0) << "P " << col;
    ASSERT_EQ(Evaluate(c), 0) << "P " << col;
  }
  for (int d = 0; d < 52; ++d) {
    std::vector<uint8_t> c;
    for (int k = 0; k < 43; ++k) c.push_back(m[((d >> 1) * 86 + (d & 1) + 88 * k) % 2236]);
    c.push_back(m[2236 + d]);
    c.push_back(m[2236 + 52 + d]);
    ASSERT_EQ(Sum(c), 0) << "Q " << d;
    ASSERT_EQ(Evaluate(c), 0) << "Q " << d;
  }
}

TEST(RawSector, Mode1AndMode2Form1BlocksCarryValidEdcAndParity) {
  std::vector<uint8_t> user(kUserDataSize);
  for (size_t k = 0; k < user.size(); ++k) user[k] = static_cast<uint8_t>(k * 31 + 7);
  const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  uint8_t s[kRawSectorSize];

  EncodeMode1Sector(11914, user.data(), s);  // 02:40:64 + 2 s
  EXPECT_EQ(std::memcmp(s, sync, 12), 0);
  EXPECT_EQ(s[12], 0x02);
  EXPECT_EQ(s[13], 0x40);
  EXPECT_EQ(s[14], 0x64);
  EXPECT_EQ(s[15], 1);
  EXPECT_EQ(std::memcmp(s + 16, user.data(), kUserDataSize), 0);
  EXPECT_EQ(EdcResidue(s, 2068), 0u);
  for (int k = 2068; k < 2076; ++k) EXPECT_EQ(s[k], 0) << k;
  ExpectParityHolds(s);
  // A changed user byte breaks both.
  uint8_t bad[kRawSectorSize];
  std::memcpy(bad, s, sizeof bad);
  bad[100] ^= 1;
  EXPECT_NE(EdcResidue(bad, 2068), 0u);
  EXPECT_FALSE(::testing::Test::HasFailure());

  EncodeMode2Form1Sector(0, user.data(), s);
  EXPECT_EQ(s[12], 0x00);
  EXPECT_EQ(s[13], 0x02);
  EXPECT_EQ(s[15], 2);
  EXPECT_EQ(s[18], 0x08);
  EXPECT_EQ(s[22], 0x08);
  EXPECT_EQ(std::memcmp(s + 24, user.data(), kUserDataSize), 0);
  EXPECT_EQ(EdcResidue(s + 16, 2060), 0u);
  // The parity of a mode 2 block is over a zero header.
  std::memset(s + 12, 0, 4);
  ExpectParityHolds(s);
}

}  // namespace
