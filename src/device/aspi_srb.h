#pragma once
// The request blocks (SRBs) shared by CASPILayer and the ASPI-style layer libwnaspi32.so. Every
// block starts with the same 8-byte header; fields are little-endian at the offsets below, and
// pointers are stored as 64-bit values. All bytes not named are zero.
//
// A request answered at once carries its final status when SendASPI32Command returns. A request
// that returns kSrbPending completes later: the layer then sets the status and calls the
// post-processing function with its context, exactly once; the block must stay valid until then.

#include <cstdint>

inline constexpr uint8_t kSrbHaInquiry = 0;
inline constexpr uint8_t kSrbGetDeviceType = 1;
inline constexpr uint8_t kSrbExecuteScsi = 2;
inline constexpr uint8_t kSrbResetDevice = 4;
inline constexpr uint8_t kSrbGetDiskInfo = 6;

inline constexpr uint8_t kSrbPending = 0;
inline constexpr uint8_t kSrbComplete = 1;
inline constexpr uint8_t kSrbError = 4;
inline constexpr uint8_t kSrbInvalidCommand = 0x80;
inline constexpr uint8_t kSrbInvalidAdapter = 0x81;
inline constexpr uint8_t kSrbNoDevice = 0x82;
inline constexpr uint8_t kSrbNoAdapters = 0xE8;

inline constexpr uint8_t kSrbFlagDirectionIn = 0x08;
inline constexpr uint8_t kSrbFlagDirectionOut = 0x10;
inline constexpr uint8_t kSrbFlagEventNotify = 0x40;

using SrbPostFunction = void (*)(void* context);

namespace srb {
// header, every block
inline constexpr uint32_t kCommand = 0;
inline constexpr uint32_t kStatus = 1;
inline constexpr uint32_t kHostAdapter = 2;
inline constexpr uint32_t kFlags = 3;
inline constexpr uint32_t kTarget = 4;
inline constexpr uint32_t kLun = 5;
inline constexpr uint32_t kHeaderSize = 8;
// get device type (16 bytes)
inline constexpr uint32_t kDeviceType = 8;
inline constexpr uint32_t kDeviceTypeSize = 16;
// get disk information (16 bytes)
inline constexpr uint32_t kDriveFlags = 8;
inline constexpr uint32_t kInt13DriveInfo = 9;  // drive-letter index: letter = 'A' + value
inline constexpr uint32_t kDiskInfoSize = 16;
// reset device (24 bytes)
inline constexpr uint32_t kResetPost = 8;          // 8 bytes: SrbPostFunction
inline constexpr uint32_t kResetPostContext = 16;  // 8 bytes
inline constexpr uint32_t kResetSize = 24;
// execute SCSI command (96 bytes)
inline constexpr uint32_t kDataLength = 8;    // 4 bytes
inline constexpr uint32_t kSenseLength = 12;  // 1 byte: 16
inline constexpr uint32_t kCdbLength = 13;
inline constexpr uint32_t kHostStatus = 14;  // 0, or 0x11 when the command never reached the device
inline constexpr uint32_t kTargetStatus = 15;  // SCSI status
inline constexpr uint32_t kDataPointer = 16;   // 8 bytes
inline constexpr uint32_t kPost = 24;          // 8 bytes: SrbPostFunction or 0
inline constexpr uint32_t kPostContext = 32;   // 8 bytes
inline constexpr uint32_t kTimeOut = 40;       // 4 bytes, seconds
inline constexpr uint32_t kCdb = 48;           // 16 bytes
inline constexpr uint32_t kSense = 64;         // 16 bytes, returned
inline constexpr uint32_t kOsError = 80;       // 4 bytes: errno of a command lost below the device
inline constexpr uint32_t kExecuteSize = 96;
}  // namespace srb

inline constexpr uint8_t kSrbHostStatusLost = 0x11;

inline uint64_t LoadSrb64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
inline void StoreSrb64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
