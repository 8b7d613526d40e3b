#pragma once
// A CD-ROM data block as the disc holds it (2352 bytes): sync, header, user data, EDC and the
// P and Q parity of the layered error correction, made from the 2048 user bytes the emulated
// medium keeps. Mode 1, or mode 2 form 1 (CD-ROM XA) with a data sub-header.

#include <cstdint>

inline constexpr uint32_t kRawSectorSize = 2352;
inline constexpr uint32_t kUserDataSize = 2048;

// lba is the block's address on the disc (its header carries lba + 150 as minutes, seconds,
// frames in BCD). out receives 2352 bytes.
void EncodeMode1Sector(int64_t lba, const uint8_t* user, uint8_t* out);
void EncodeMode2Form1Sector(int64_t lba, const uint8_t* user, uint8_t* out);
