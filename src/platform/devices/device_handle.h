#pragma once
// Device handles: a drive opened by its path "\\.\L:" through the device namespace, and the
// device control that carries the 80-byte pass-through request to it. Behind a handle is either
// a real device node (SG_IO) or an in-process target (the emulator); callers cannot tell which.
//
// Handles are small integers (never 0) kept in a process-wide table, so a stale or doubled close
// is harmless. Every function is thread-safe; a command in flight keeps its device alive even if
// another thread closes the handle meanwhile. Errors are errno values.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/automation.h"
#include "platform/scsi_target.h"

inline constexpr uint32_t kGenericRead = 0x80000000u;
inline constexpr uint32_t kGenericWrite = 0x40000000u;
inline constexpr uint32_t kGenericReadWrite = kGenericRead | kGenericWrite;
inline constexpr uint32_t kFileShareRead = 1;
inline constexpr uint32_t kFileShareWrite = 2;

class DeviceHandle {
 public:
  // Opens the drive of "\\.\L:". A device node is opened O_RDWR|O_NONBLOCK when the access mode
  // asks for writing, falling back to O_RDONLY when that is refused, and O_RDONLY otherwise; it
  // must be a block or character device. Share modes have no counterpart on Linux and are
  // accepted as given. Null with *osError set on failure.
  static std::unique_ptr<DeviceHandle> Open(const std::string& path, uint32_t accessMode,
                                            uint32_t shareMode, int* osError);
  explicit DeviceHandle(char letter, std::shared_ptr<IScsiTarget> target)
      : m_letter(letter), m_target(std::move(target)) {}

  // kIoctlScsiPassThroughDirect: in and out are 80-byte requests (may be the same area), data the
  // transfer buffer the request announces. Answers 0, or the errno of a request that did not
  // reach the device; a device that answers CHECK CONDITION is a success of the control, with
  // the status and sense in out. kIoctlDismountVolume answers ENOTSUP.
  int DeviceIoControl(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out,
                      uint32_t outLength, void* data);

  char Letter() const { return m_letter; }

 private:
  char m_letter;
  std::shared_ptr<IScsiTarget> m_target;
};

// The handle table used by the pass-through transport.
intptr_t OpenDeviceHandle(const std::string& path, uint32_t accessMode, uint32_t shareMode,
                          int* osError);
void CloseDeviceHandle(intptr_t handle);
// FALSE with *osError set when the handle is unknown or the control failed.
BOOL DeviceIoControl(intptr_t handle, uint32_t code, const uint8_t* in, uint32_t inLength,
                     uint8_t* out, uint32_t outLength, void* data, int* osError);

// Counters for diagnostics and tests: handles open now, and opens since the process started.
size_t OpenDeviceHandleCount();
uint64_t DeviceOpensSoFar();
