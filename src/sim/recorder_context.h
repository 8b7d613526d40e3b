#pragma once
// Internal to the emulated recorder: the per-command context its handlers share (sense
// setting, data transfer in both directions). Not part of the recorder's contract.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/endian.h"
#include "sim/emulated_recorder.h"

// Sense codes the recorder answers (key, ASC, ASCQ).
namespace sim_sense {
struct CCode {
  uint8_t key, asc, ascq;
};
constexpr CCode kInvalidOpcode{0x05, 0x20, 0x00};
constexpr CCode kInvalidField{0x05, 0x24, 0x00};
constexpr CCode kInvalidParameterList{0x05, 0x26, 0x00};
constexpr CCode kParameterLengthError{0x05, 0x1A, 0x00};
constexpr CCode kLbaOutOfRange{0x05, 0x21, 0x00};
constexpr CCode kInvalidAddressForWrite{0x05, 0x21, 0x02};
constexpr CCode kSavingNotSupported{0x05, 0x39, 0x00};
constexpr CCode kIllegalModeForTrack{0x05, 0x64, 0x00};
constexpr CCode kInvalidPacketSize{0x05, 0x64, 0x01};
constexpr CCode kCommandSequenceError{0x05, 0x2C, 0x00};
constexpr CCode kCannotWriteMedium{0x05, 0x30, 0x05};   // incompatible format (pressed/closed)
constexpr CCode kIncompatibleMedium{0x05, 0x30, 0x00};
constexpr CCode kIncompatibleMediumNotReady{0x02, 0x30, 0x00};
constexpr CCode kCannotReadMediumFormat{0x05, 0x30, 0x02};
constexpr CCode kSessionFixationIncompleteTrack{0x05, 0x72, 0x03};
constexpr CCode kEmptyReservedTrack{0x05, 0x72, 0x04};
constexpr CCode kOperationInProgress{0x02, 0x04, 0x07};
constexpr CCode kLongWriteInProgress{0x02, 0x04, 0x08};
constexpr CCode kRemovalPrevented{0x05, 0x53, 0x02};
constexpr CCode kNoMedium{0x02, 0x3A, 0x00};
constexpr CCode kNoMediumTrayOpen{0x02, 0x3A, 0x02};
constexpr CCode kBecomingReady{0x02, 0x04, 0x01};
constexpr CCode kNotReadyInitRequired{0x02, 0x04, 0x02};
constexpr CCode kUnrecoveredRead{0x03, 0x11, 0x00};
constexpr CCode kWriteError{0x03, 0x0C, 0x00};
constexpr CCode kEndOfUserArea{0x05, 0x63, 0x00};
constexpr CCode kAudioPlayNotAllowed{0x05, 0x64, 0x00};
constexpr CCode kCueSheetInvalid{0x05, 0x26, 0x00};
}  // namespace sim_sense

// Block addresses and sizes the command families share.
namespace sim_wire {
// Absolute CD time of a block: LBA 0 is 00:02:00; lead-in blocks (negative LBAs below -150)
// count down from 100:00:00 (LBA -450150 is 00:00:00 of the lead-in area).
inline uint32_t FramesOfLba(int64_t lba) {
  return static_cast<uint32_t>(lba >= -150 ? lba + 150 : lba + 450150);
}

inline void StoreMsf(uint8_t* p, uint32_t frames) {  // 4 bytes: 0, M, S, F
  p[0] = 0;
  p[1] = static_cast<uint8_t>(frames / 4500);
  p[2] = static_cast<uint8_t>((frames / 75) % 60);
  p[3] = static_cast<uint8_t>(frames % 75);
}

inline void StoreAddress(uint8_t* p, int64_t lba, bool msf) {
  if (msf) StoreMsf(p, FramesOfLba(lba));
  else StoreBE32(p, static_cast<uint32_t>(static_cast<int32_t>(lba)));
}

inline uint32_t RoundUp(uint32_t v, uint32_t unit) { return (v + unit - 1) / unit * unit; }

// Bytes per block for a track-at-once write by page 05h data block type.
inline int TaoBlockSize(uint8_t blockType) {
  switch (blockType) {
    case 0: return 2352;   // raw audio
    case 8: return 2048;   // mode 1
    case 9: return 2336;   // mode 2 formless
    case 10: return 2048;  // mode 2 form 1
    case 11: return 2056;  // mode 2 form 1 with sub-header
    case 12: return 2324;  // mode 2 form 2
    case 13: return 2332;  // mode 2 mixed with sub-header
    default: return -1;
  }
}

}  // namespace sim_wire

struct CEmulatedRecorder::CCommandContext {
  const CScsiCommand& cmd;
  const uint8_t* cdb;
  CScsiOutcome out;
  bool failed = false;

  explicit CCommandContext(const CScsiCommand& c) : cmd(c), cdb(c.cdb) {
    out.residual = c.dataLength;
  }

  void Fail(sim_sense::CCode c) { Fail(c.key, c.asc, c.ascq); }
  void Fail(uint8_t key, uint8_t asc, uint8_t ascq) {
    failed = true;
    out.status = 0x02;
    std::memset(out.sense, 0, sizeof out.sense);
    out.sense[0] = 0x70;
    out.sense[2] = key;
    out.sense[7] = 10;
    out.sense[12] = asc;
    out.sense[13] = ascq;
    out.senseLength = 18;
    out.residual = cmd.dataLength;
  }
  // Data to the initiator: copies min(allocation, available, buffer) bytes.
  void Reply(const uint8_t* p, size_t n, size_t allocation) {
    size_t k = std::min({n, allocation, static_cast<size_t>(cmd.dataLength)});
    if (k && cmd.data) std::memcpy(cmd.data, p, k);
    out.residual = cmd.dataLength - static_cast<uint32_t>(k);
  }
  void Reply(const std::vector<uint8_t>& v, size_t allocation) { Reply(v.data(), v.size(), allocation); }
  // Data from the initiator: the parameter list, or null when the buffer is short / missing.
  const uint8_t* ParameterList(size_t n) {
    if (n == 0) return cmd.data;
    if (cmd.direction != eScsiDirection::kToDevice || !cmd.data || cmd.dataLength < n) return nullptr;
    out.residual = cmd.dataLength - static_cast<uint32_t>(n);
    return cmd.data;
  }
};
