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
CSimReply SendCdb(CEmulatedRecorder& r, const std::vector<uint8_t>& cdb, uint32_t inLength);
CSimReply SendOut(CEmulatedRecorder& r, const std::vector<uint8_t>& cdb, const std::vector<uint8_t>& data);

std::unique_ptr<CEmulatedRecorder> MakeRecorder(const std::string& profile, const std::string& medium,
                                                const std::string& stateDir = "");
// A scratch folder under the build tree, emptied first.
std::string ScratchDir(const std::string& name);
