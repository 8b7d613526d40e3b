#pragma once
// Helpers for the emulated recorder tests: send one CDB and look at status and sense.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "sim/emulated_recorder.h"

struct CSimReply {
  CScsiOutcome out;
  std::vector<uint8_t> data;
  bool Good() const { return out.status == 0 && out.hostError == 0; }
  uint8_t Key() const { return out.sense[2] & 0x0F; }
  uint8_t Asc() const { return out.sense[12]; }
  uint8_t Ascq() const { return out.sense[13]; }
  // "k/asc/ascq" in hex, "ok" for GOOD, for readable failure messages.
  std::string Sense() const;
};

CSimReply Send(CEmulatedRecorder& r, std::initializer_list<uint8_t> cdb, uint32_t inLength = 0);
// The command as the host connection `initiator` sends it (unit attentions are kept per one).
CSimReply SendCdb(CEmulatedRecorder& r, const std::vector<uint8_t>& cdb, uint32_t inLength,
                  uint64_t initiator = 0);
CSimReply SendOut(CEmulatedRecorder& r, const std::vector<uint8_t>& cdb,
                  const std::vector<uint8_t>& data);

// A host's first command after power on meets 6/29/00. The host's start-up TEST UNIT READY that
// takes it, left out of the trace; MakeRecorder sends it, so each test starts where a host does.
void TakePowerOnAttention(CEmulatedRecorder& r);
std::unique_ptr<CEmulatedRecorder> MakeRecorder(const std::string& profile,
                                                const std::string& medium,
                                                const std::string& stateDir = "");
// A scratch folder under the build tree, emptied first.
std::string ScratchDir(const std::string& name);

// Page 05h fields for SetWriteParameters.
struct CWriteParams {
  uint8_t writeType = 1;
  uint8_t trackMode = 4;
  uint8_t blockType = 8;
  uint8_t multiSession = 3;  // 11b: keep the disc appendable
  bool test = false;
  uint8_t sessionFormat = 0;
};
// MODE SENSE(10) of page 05h, change the fields, MODE SELECT(10) it back; returns the select's
// reply.
CSimReply SetWriteParameters(CEmulatedRecorder& r, const CWriteParams& p);
// WRITE(10) of n blocks of `size` bytes, each block filled with the low byte of its LBA + fill.
CSimReply WriteBlocks(CEmulatedRecorder& r, int64_t lba, uint32_t n, uint32_t size = 2048,
                      uint8_t fill = 0);
CSimReply CloseTrack(CEmulatedRecorder& r, uint16_t track, bool immediate = false);
CSimReply CloseSession(CEmulatedRecorder& r, uint8_t function = 2, bool immediate = false);
// Records two closed track-at-once sessions on a blank CD-R: 300 blocks at 0 (pattern 1) and
// 320 blocks at the next session's first address (pattern 2); a CD track lasts 4 s at least.
void RecordTwoSessions(CEmulatedRecorder& r);
// READ DISC INFORMATION and READ TRACK INFORMATION (by track number, or session with bySession).
CSimReply DiscInfo(CEmulatedRecorder& r);
CSimReply TrackInfo(CEmulatedRecorder& r, uint32_t number, bool bySession = false);

// Writes a 44.1 kHz 16-bit stereo WAV whose sample bytes are (i * step) & 0xFF.
void WriteTestWave(const std::string& path, uint32_t bytes, uint8_t step);
