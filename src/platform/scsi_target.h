#pragma once
// The contract between the device namespace and a device that answers SCSI commands in-process
// (the emulated recorder). A real device is reached through SG_IO instead; both sit behind the
// same DeviceHandle, so nothing above the namespace can tell them apart.

#include <cstdint>

enum class eScsiDirection : uint8_t { kNone = 0, kFromDevice = 1, kToDevice = 2 };

struct CScsiCommand {
  const uint8_t* cdb = nullptr;
  uint8_t cdbLength = 0;
  uint8_t* data = nullptr;  // the caller's buffer; dataLength bytes
  uint32_t dataLength = 0;
  eScsiDirection direction = eScsiDirection::kNone;
  uint32_t timeoutSeconds = 30;
  // The host connection (I_T nexus) the command came on: unit attentions are kept per initiator.
  uint64_t initiator = 0;
};

struct CScsiOutcome {
  uint8_t status = 0;      // SCSI status: 0x00 GOOD, 0x02 CHECK CONDITION
  uint8_t sense[32] = {};  // fixed-format sense data when status is CHECK CONDITION
  uint8_t senseLength = 0;
  uint32_t residual = 0;  // bytes of dataLength not transferred
  int hostError = 0;      // an errno-style transport failure; 0 when the command was delivered
};

class IScsiTarget {
 public:
  virtual ~IScsiTarget() = default;
  // Runs one command to completion. Thread-safe: the engine calls from several threads.
  virtual CScsiOutcome Execute(const CScsiCommand& command) = 0;
  // A logical unit reset that reached the device through a SCSI target, as a host's error
  // handler sends one to a device that stopped answering: a device with state of its own returns
  // to its power-on state. The target reports the reset to every initiator itself (6/29/03), so
  // the device adds no unit attention of its own. A device with nothing to reset ignores it.
  virtual void ResetLogicalUnit() {}
};
