#pragma once
// The MMC wire vocabulary, named once for the drive layer, the writers, the emulated recorder
// and the tests: operation codes, mode page codes, the sense triples (key, ASC, ASCQ) they
// name, and CD time arithmetic. Header only; needs nothing but the standard library.
//
// CD time: 75 frames (blocks) a second, so M:S:F is M*4500 + S*75 + F frames. LBA 0 is
// 00:02:00 (frame 150); lead-in blocks, LBAs below -150, count down from 100:00:00, so LBA
// -450150 is 00:00:00 of the lead-in area.

#include <cstdint>
#include <cstdio>
#include <string>

namespace opcode {
inline constexpr uint8_t kTestUnitReady = 0x00;
inline constexpr uint8_t kRezeroUnit = 0x01;
inline constexpr uint8_t kRequestSense = 0x03;
inline constexpr uint8_t kFormatUnit = 0x04;
inline constexpr uint8_t kInquiry = 0x12;
inline constexpr uint8_t kModeSelect6 = 0x15;
inline constexpr uint8_t kModeSense6 = 0x1A;
inline constexpr uint8_t kStartStopUnit = 0x1B;
inline constexpr uint8_t kPreventAllow = 0x1E;
inline constexpr uint8_t kReadFormatCapacities = 0x23;
inline constexpr uint8_t kReadCapacity = 0x25;
inline constexpr uint8_t kRead10 = 0x28;
inline constexpr uint8_t kWrite10 = 0x2A;
inline constexpr uint8_t kWriteAndVerify10 = 0x2E;
inline constexpr uint8_t kSynchronizeCache = 0x35;
inline constexpr uint8_t kReadSubChannel = 0x42;
inline constexpr uint8_t kReadToc = 0x43;
inline constexpr uint8_t kPlayAudio10 = 0x45;
inline constexpr uint8_t kGetConfiguration = 0x46;
inline constexpr uint8_t kGetEventStatus = 0x4A;
inline constexpr uint8_t kPauseResume = 0x4B;
inline constexpr uint8_t kReadDiscInformation = 0x51;
inline constexpr uint8_t kReadTrackInformation = 0x52;
inline constexpr uint8_t kReserveTrack = 0x53;
inline constexpr uint8_t kSendOpcInformation = 0x54;
inline constexpr uint8_t kModeSelect10 = 0x55;
inline constexpr uint8_t kModeSense10 = 0x5A;
inline constexpr uint8_t kCloseTrackSession = 0x5B;
inline constexpr uint8_t kReadBufferCapacity = 0x5C;
inline constexpr uint8_t kSendCueSheet = 0x5D;
inline constexpr uint8_t kBlank = 0xA1;
inline constexpr uint8_t kPlayAudio12 = 0xA5;
inline constexpr uint8_t kRead12 = 0xA8;
inline constexpr uint8_t kWrite12 = 0xAA;
inline constexpr uint8_t kGetPerformance = 0xAC;
inline constexpr uint8_t kReadDvdStructure = 0xAD;
inline constexpr uint8_t kSetStreaming = 0xB6;
inline constexpr uint8_t kSetCdSpeed = 0xBB;
inline constexpr uint8_t kMechanismStatus = 0xBD;
inline constexpr uint8_t kReadCd = 0xBE;

// The length of a CDB by its opcode group: 0 -> 6, 1 and 2 -> 10, 5 -> 12, the rest 16.
constexpr uint8_t CdbLength(uint8_t op) {
  switch (op >> 5) {
    case 0:
      return 6;
    case 1:
    case 2:
      return 10;
    case 5:
      return 12;
    default:
      return 16;
  }
}
}  // namespace opcode

namespace mode_page {
inline constexpr uint8_t kWriteParameters = 0x05;
inline constexpr uint8_t kCapabilities = 0x2A;
inline constexpr uint8_t kUnderrunProtection = 0x30;
inline constexpr uint8_t kAllPages = 0x3F;
}  // namespace mode_page

// Sense triples. The namespace is not called "sense" because sense buffers are.
namespace sense_code {
struct CSenseCode {
  uint8_t key, asc, ascq;
};
inline constexpr CSenseCode kInvalidOpcode{0x05, 0x20, 0x00};
inline constexpr CSenseCode kInvalidField{0x05, 0x24, 0x00};
inline constexpr CSenseCode kInvalidParameterList{0x05, 0x26, 0x00};
inline constexpr CSenseCode kParameterLengthError{0x05, 0x1A, 0x00};
inline constexpr CSenseCode kLbaOutOfRange{0x05, 0x21, 0x00};
inline constexpr CSenseCode kInvalidAddressForWrite{0x05, 0x21, 0x02};
inline constexpr CSenseCode kSavingNotSupported{0x05, 0x39, 0x00};
inline constexpr CSenseCode kIllegalModeForTrack{0x05, 0x64, 0x00};
inline constexpr CSenseCode kInvalidPacketSize{0x05, 0x64, 0x01};
inline constexpr CSenseCode kCommandSequenceError{0x05, 0x2C, 0x00};
inline constexpr CSenseCode kCannotWriteMedium{0x05, 0x30,
                                               0x05};  // incompatible format (pressed/closed)
inline constexpr CSenseCode kIncompatibleMedium{0x05, 0x30, 0x00};
inline constexpr CSenseCode kIncompatibleMediumNotReady{0x02, 0x30, 0x00};
inline constexpr CSenseCode kCannotReadMediumFormat{0x05, 0x30, 0x02};
inline constexpr CSenseCode kSessionFixationIncompleteTrack{0x05, 0x72, 0x03};
inline constexpr CSenseCode kEmptyReservedTrack{0x05, 0x72, 0x04};
inline constexpr CSenseCode kOperationInProgress{0x02, 0x04, 0x07};
inline constexpr CSenseCode kLongWriteInProgress{0x02, 0x04, 0x08};
inline constexpr CSenseCode kRemovalPrevented{0x05, 0x53, 0x02};
inline constexpr CSenseCode kNoMedium{0x02, 0x3A, 0x00};
inline constexpr CSenseCode kNoMediumTrayOpen{0x02, 0x3A, 0x02};
inline constexpr CSenseCode kBecomingReady{0x02, 0x04, 0x01};
inline constexpr CSenseCode kNotReadyInitRequired{0x02, 0x04, 0x02};
inline constexpr CSenseCode kUnrecoveredRead{0x03, 0x11, 0x00};
inline constexpr CSenseCode kWriteError{0x03, 0x0C, 0x00};
inline constexpr CSenseCode kLossOfStreaming{0x03, 0x0C, 0x09};
inline constexpr CSenseCode kEndOfUserArea{0x05, 0x63, 0x00};
inline constexpr CSenseCode kAudioPlayNotAllowed{0x05, 0x64, 0x00};
inline constexpr CSenseCode kCueSheetInvalid{0x05, 0x26, 0x00};

// ASC values that classify a not-ready state whatever the ASCQ.
inline constexpr uint8_t kAscNotReady = 0x04;  // becoming ready, in progress, ...
inline constexpr uint8_t kAscNoMedium = 0x3A;
inline constexpr uint8_t kKeyNotReady = 0x02;
}  // namespace sense_code

namespace msf {
inline constexpr uint32_t kFramesPerSecond = 75;
inline constexpr uint32_t kFramesPerMinute = 60 * kFramesPerSecond;
inline constexpr int64_t kLbaZeroFrames = 150;        // LBA 0 is 00:02:00
inline constexpr int64_t kLeadInWrapFrames = 450000;  // 100:00:00
// The shortest track a CD may hold: 4 s, 300 blocks.
inline constexpr uint32_t kMinTrackFrames = 4 * kFramesPerSecond;

constexpr uint32_t Frames(uint32_t minutes, uint32_t seconds, uint32_t frames) {
  return minutes * kFramesPerMinute + seconds * kFramesPerSecond + frames;
}

// Absolute CD time of a block in frames, lead-in blocks included.
constexpr uint32_t FramesOfLba(int64_t lba) {
  return static_cast<uint32_t>(lba >= -kLbaZeroFrames ? lba + kLbaZeroFrames
                                                      : lba + kLbaZeroFrames + kLeadInWrapFrames);
}

constexpr uint8_t Minutes(uint32_t frames) {
  return static_cast<uint8_t>(frames / kFramesPerMinute);
}
constexpr uint8_t Seconds(uint32_t frames) {
  return static_cast<uint8_t>((frames / kFramesPerSecond) % 60);
}
constexpr uint8_t Frame(uint32_t frames) { return static_cast<uint8_t>(frames % kFramesPerSecond); }

// The 4-byte MSF address of READ TOC, READ SUB-CHANNEL and the ATIP: 0, M, S, F.
inline void Store(uint8_t* p, uint32_t frames) {
  p[0] = 0;
  p[1] = Minutes(frames);
  p[2] = Seconds(frames);
  p[3] = Frame(frames);
}

// "MM:SS:FF". Minutes past 99 print in full.
inline std::string Text(uint32_t frames) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", frames / kFramesPerMinute,
                (frames / kFramesPerSecond) % 60, frames % kFramesPerSecond);
  return buf;
}
}  // namespace msf
