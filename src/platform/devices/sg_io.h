#pragma once
// A real SCSI device reached with the SG_IO ioctl on its device node. CSgIoHeader mirrors the
// fields of the kernel's sg_io_hdr that the transport sets and reads, so request building and
// result mapping can be checked with a fake ioctl; only sg_io.cpp sees the kernel structure.
//
// Threading: Execute may be called from several threads; the kernel serialises per request.

#include <cstdint>
#include <functional>

#include "platform/scsi_target.h"
#include "platform/unique_fd.h"

struct CSgIoHeader {
  // set by the caller
  eScsiDirection direction = eScsiDirection::kNone;
  uint8_t cdbLength = 0;
  const uint8_t* cdb = nullptr;
  uint8_t maxSenseLength = 0;
  uint8_t* sense = nullptr;
  uint32_t dataLength = 0;
  uint8_t* data = nullptr;
  uint32_t timeoutMs = 0;
  // returned by the kernel
  uint8_t status = 0;  // SCSI status byte
  uint8_t senseWritten = 0;
  uint16_t hostStatus = 0;    // adapter-level outcome (0: delivered)
  uint16_t driverStatus = 0;  // low nibble: driver-level outcome; 8 only says sense is present
  int32_t residual = 0;
  uint32_t durationMs = 0;
  uint32_t info = 0;
};

// Issues one SG_IO on fd; answers 0 or an errno value.
using SgIoFunction = std::function<int(int fd, CSgIoHeader& header)>;
// The real ioctl.
int SystemSgIo(int fd, CSgIoHeader& header);

// The header for command; sense must hold 32 bytes. Time-outs beyond what the kernel field holds
// are clamped.
CSgIoHeader BuildSgIoHeader(const CScsiCommand& command, uint8_t* sense);
// The outcome of a completed SG_IO (ioctlError 0) or of an ioctl that failed (its errno).
// A command lost between host and device (time-out, reset, no connection) is a transport
// failure, reported as hostError; a CHECK CONDITION is a device answer with its sense.
CScsiOutcome MapSgIoResult(const CSgIoHeader& header, int ioctlError);

class CSgIoTarget : public IScsiTarget {
 public:
  // Takes ownership of fd, an open device node.
  explicit CSgIoTarget(CUniqueFd fd, SgIoFunction sgIo = SystemSgIo);
  CScsiOutcome Execute(const CScsiCommand& command) override;

 private:
  CUniqueFd m_fd;
  SgIoFunction m_sgIo;
};
