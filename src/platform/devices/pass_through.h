#pragma once
// The 80-byte direct pass-through request that the pass-through transport hands to
// DeviceIoControl: a 44-byte header, 4 filler bytes and a 32-byte sense area, used as both input
// and output. All fields are little-endian and reached through these offsets.

#include <cstdint>

inline constexpr uint32_t kIoctlScsiPassThroughDirect = 0x4D014;
inline constexpr uint32_t kIoctlDismountVolume = 0x90020;

inline constexpr uint32_t kPassThroughRequestSize = 80;
inline constexpr uint16_t kPassThroughHeaderLength = 44;
inline constexpr uint8_t kPassThroughSenseLength = 32;

namespace ptd {
inline constexpr uint32_t kLength = 0;      // 2 bytes: 44
inline constexpr uint32_t kScsiStatus = 2;  // 1 byte, returned
inline constexpr uint32_t kPathId = 3;
inline constexpr uint32_t kTargetId = 4;
inline constexpr uint32_t kLun = 5;
inline constexpr uint32_t kCdbLength = 6;
inline constexpr uint32_t kSenseInfoLength = 7;  // 32
inline constexpr uint32_t kDataIn = 8;           // 1: from the device or no data; 0: to the device
inline constexpr uint32_t kTransferLength = 12;  // 4 bytes; on return the bytes actually moved
inline constexpr uint32_t kTimeOut = 16;         // 4 bytes, seconds
// 4 bytes. An address does not fit 32 bits here, so the field only says whether a data buffer
// accompanies the request (1) or not (0); the buffer itself is the data argument of
// DeviceIoControl.
inline constexpr uint32_t kDataBuffer = 20;
inline constexpr uint32_t kSenseInfoOffset = 24;  // 4 bytes: 48
inline constexpr uint32_t kCdb = 28;              // 16 bytes
inline constexpr uint32_t kSense = 48;            // 32 bytes, returned
}  // namespace ptd
