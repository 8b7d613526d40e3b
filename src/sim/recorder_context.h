#pragma once
// Internal to the emulated recorder: the per-command context its handlers share (sense
// setting, data transfer in both directions). Not part of the recorder's contract.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mmc/mmc_format.h"
#include "platform/endian.h"
#include "sim/emulated_recorder.h"

// Block addresses and sizes the command families share.
namespace sim_wire {
// A READ TOC / READ SUB-CHANNEL address: MSF when the CDB asked for it, else the LBA.
inline void StoreAddress(uint8_t* p, int64_t lba, bool asMsf) {
  if (asMsf)
    msf::Store(p, msf::FramesOfLba(lba));
  else
    StoreBE32(p, static_cast<uint32_t>(static_cast<int32_t>(lba)));
}

// The drive's write buffer.
inline constexpr uint32_t kBufferBytes = 512u << 10;

inline uint32_t RoundUp(uint32_t v, uint32_t unit) { return (v + unit - 1) / unit * unit; }

// Bytes per block for a track-at-once write by page 05h data block type.
inline int TaoBlockSize(uint8_t blockType) {
  switch (blockType) {
    case 0:
      return 2352;  // raw audio
    case 8:
      return 2048;  // mode 1
    case 9:
      return 2336;  // mode 2 formless
    case 10:
      return 2048;  // mode 2 form 1
    case 11:
      return 2056;  // mode 2 form 1 with sub-header
    case 12:
      return 2324;  // mode 2 form 2
    case 13:
      return 2332;  // mode 2 mixed with sub-header
    default:
      return -1;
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

  void Fail(sense_code::CSenseCode c) { Fail(c.key, c.asc, c.ascq); }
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
  // The block address and transfer length of READ/WRITE(10) and their 12-byte forms.
  int64_t Lba() const { return static_cast<int32_t>(LoadBE32(cdb + 2)); }
  uint32_t TransferBlocks() const {
    return cdb[0] == opcode::kRead12 || cdb[0] == opcode::kWrite12 ? LoadBE32(cdb + 6)
                                                                   : LoadBE16(cdb + 7);
  }
  // A WRITE that took `bytes` of the data sent (all of it, as a rule: residual 0).
  void Consumed(uint64_t bytes) {
    out.residual =
        cmd.dataLength - static_cast<uint32_t>(std::min<uint64_t>(bytes, cmd.dataLength));
  }
  // Data to the initiator: copies min(allocation, available, buffer) bytes.
  void Reply(const uint8_t* p, size_t n, size_t allocation) {
    size_t k = std::min({n, allocation, static_cast<size_t>(cmd.dataLength)});
    if (k && cmd.data) std::memcpy(cmd.data, p, k);
    out.residual = cmd.dataLength - static_cast<uint32_t>(k);
  }
  void Reply(const std::vector<uint8_t>& v, size_t allocation) {
    Reply(v.data(), v.size(), allocation);
  }
  // Data from the initiator: the parameter list, or null when the buffer is short / missing.
  const uint8_t* ParameterList(size_t n) {
    if (n == 0) return cmd.data;
    if (cmd.direction != eScsiDirection::kToDevice || !cmd.data || cmd.dataLength < n)
      return nullptr;
    out.residual = cmd.dataLength - static_cast<uint32_t>(n);
    return cmd.data;
  }
};
