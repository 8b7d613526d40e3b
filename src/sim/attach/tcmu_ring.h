#pragma once
// The userspace half of the kernel's TCMU backstore (target_core_user). The kernel puts each SCSI
// command sent to the backstore into a command ring in memory it shares through a uio device;
// this handler takes the entries off in order, runs each command through an IScsiTarget, and
// writes status, sense and the data-in length back into the same entry.
//
// The shared area (linux/target_core_user.h) starts with a mailbox naming the command ring
// (offset, size, head moved by the kernel, tail moved by us). Each ring entry is a PAD (skipped:
// the kernel never lets an entry wrap, it pads to the end instead), a CMD (the CDB and the data
// iovecs, all offsets into the shared area) or a TMR notice: a reset of the logical unit or the
// target resets the drive (IScsiTarget::ResetLogicalUnit), and an abort needs nothing, as commands
// here finish in order. An entry does not say which way its data moves; that follows from the
// opcode (DataDirectionOf).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_io.h"
#include "platform/scsi_target.h"

// The direction of a command's data by its opcode: MMC's data-out commands (WRITE, MODE SELECT,
// SEND CUE SHEET, FORMAT UNIT, ...) are kToDevice, every other command that moves data is
// kFromDevice.
eScsiDirection DataDirectionOf(uint8_t opcode);

// Runs every entry between the mailbox's tail and head of the shared area `area` (`size` bytes)
// through target (commands, and the resets of TMR notices) and moves the tail past them. An entry
// that points outside the area is answered with CHECK CONDITION (hardware error) instead of being
// trusted. Returns the number of commands answered.
size_t ServeRingEntries(uint8_t* area, size_t size, IScsiTarget& target);

class CTcmuDevice {
 public:
  // Opens /dev/<uio> ("uio0", ...) and maps its shared area (its size from sysfs).
  static std::unique_ptr<CTcmuDevice> Open(const std::string& uio, std::string* error);
  ~CTcmuDevice();
  CTcmuDevice(const CTcmuDevice&) = delete;
  CTcmuDevice& operator=(const CTcmuDevice&) = delete;

  // Waits up to timeoutMs for the kernel to post commands (or stopFd, when >= 0, to become
  // readable), serves what is in the ring and tells the kernel. False when the device is gone.
  bool ServeOnce(IScsiTarget& target, int timeoutMs, int stopFd);

 private:
  CTcmuDevice() = default;
  CFile m_file;         // the uio device
  CMappedRegion m_map;  // its shared area: the mailbox, the ring, the data
};
