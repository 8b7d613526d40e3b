// libwnaspi32.so: an ASPI-style layer over the device namespace, loaded at run time by
// CASPILayer. It shows one host adapter (0) whose targets are the drives of the namespace in
// letter order (target n is the n-th drive, at most 16), LUN 0 only. Every request completes
// before SendASPI32Command returns; the post-processing function, when given, is called first.
// The layer carries its own copy of the namespace, read from ORVANE_DRIVES or the machine.

#include <cerrno>
#include <cstring>
#include <vector>

#include "device/aspi_srb.h"
#include "device/interface_layer.h"
#include "platform/devices/device_handle.h"
#include "platform/devices/device_namespace.h"
#include "platform/devices/pass_through.h"
#include "platform/endian.h"

namespace {

// Translates request blocks into SCSI pass-through calls and writes the outcome back into the same
// block. SendASPI32Command takes a fresh drive list, resolves the block's address to one entry and
// dispatches on the command byte. Executing a CDB and asking for the device type both go through
// RunCommand, which opens the drive anew for each command.
constexpr size_t kMaxTargets = 16;

std::vector<CDeviceEntry> Drives() {
  auto list = CDeviceNamespace::Instance().List();
  if (list.size() > kMaxTargets) list.resize(kMaxTargets);
  return list;
}

// The drive at the block's address, or status to answer.
const CDeviceEntry* Address(const uint8_t* b, const std::vector<CDeviceEntry>& drives,
                            uint8_t* status) {
  if (b[srb::kHostAdapter] != 0 || drives.empty()) {
    *status = kSrbInvalidAdapter;
    return nullptr;
  }
  if (b[srb::kTarget] >= drives.size() || b[srb::kLun] != 0) {
    *status = kSrbNoDevice;
    return nullptr;
  }
  return &drives[b[srb::kTarget]];
}

struct CCommandResult {
  int osError = 0;
  uint8_t scsiStatus = 0;
  uint8_t sense[16] = {};
};

// A nonzero osError means the open or the control call failed, and scsiStatus and sense are then
// still zero. cdbLength is not checked here; callers pass 1 to 16.
CCommandResult RunCommand(char letter, const uint8_t* cdb, uint8_t cdbLength, void* data,
                          uint32_t length, bool toDevice, uint32_t timeout) {
  CCommandResult r;
  auto handle = DeviceHandle::Open(DevicePathFor(letter), kGenericReadWrite,
                                   kFileShareRead | kFileShareWrite, &r.osError);
  if (!handle) return r;
  uint8_t req[kPassThroughRequestSize] = {};
  StoreLE16(req + ptd::kLength, kPassThroughHeaderLength);
  req[ptd::kCdbLength] = cdbLength;
  req[ptd::kSenseInfoLength] = kPassThroughSenseLength;
  req[ptd::kDataIn] = toDevice ? 0 : 1;
  StoreLE32(req + ptd::kTransferLength, length);
  StoreLE32(req + ptd::kTimeOut, timeout);
  // Only marks that there is data: the field is 32 bits wide, so the real pointer travels as
  // DeviceIoControl's last argument.
  StoreLE32(req + ptd::kDataBuffer, length > 0 ? 1 : 0);
  StoreLE32(req + ptd::kSenseInfoOffset, ptd::kSense);
  std::memcpy(req + ptd::kCdb, cdb, cdbLength);
  // req is both input and output, which is why status and sense are read from it afterwards.
  r.osError = handle->DeviceIoControl(kIoctlScsiPassThroughDirect, req, sizeof(req), req,
                                      sizeof(req), length > 0 ? data : nullptr);
  if (r.osError != 0) return r;
  r.scsiStatus = req[ptd::kScsiStatus];
  std::memcpy(r.sense, req + ptd::kSense, sizeof(r.sense));
  return r;
}

uint8_t ExecuteScsi(uint8_t* b, const CDeviceEntry& drive) {
  const uint8_t cdbLength = b[srb::kCdbLength];
  const uint32_t length = LoadLE32(b + srb::kDataLength);
  void* data = reinterpret_cast<void*>(static_cast<uintptr_t>(LoadSrb64(b + srb::kDataPointer)));
  // Without the direction-out flag a transfer counts as a read.
  const bool toDevice = (b[srb::kFlags] & kSrbFlagDirectionOut) != 0;
  // Returns before the sense and error fields are touched, so they keep the caller's bytes.
  if (cdbLength == 0 || cdbLength > 16 || (length > 0 && data == nullptr))
    return kSrbInvalidCommand;
  const CCommandResult r = RunCommand(drive.letter, b + srb::kCdb, cdbLength, data, length,
                                      toDevice, LoadLE32(b + srb::kTimeOut));
  std::memset(b + srb::kSense, 0, 16);
  StoreLE32(b + srb::kOsError, static_cast<uint32_t>(r.osError));
  // No SCSI status exists in this case, so kTargetStatus stays as it was.
  if (r.osError != 0) {
    b[srb::kHostStatus] = kSrbHostStatusLost;
    SetOsErrorSense(b + srb::kSense, r.osError);
    return kSrbError;
  }
  b[srb::kTargetStatus] = r.scsiStatus;
  std::memcpy(b + srb::kSense, r.sense, 16);
  // Status 2 (CHECK CONDITION), for example, gives kSrbError, with the details in the sense bytes
  // just copied.
  return r.scsiStatus == 0 ? kSrbComplete : kSrbError;
}

uint8_t GetDeviceType(uint8_t* b, const CDeviceEntry& drive) {
  const uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0};
  uint8_t data[36] = {};
  const CCommandResult r = RunCommand(drive.letter, inquiry, 6, data, sizeof(data), false, 30);
  if (r.osError != 0 || r.scsiStatus != 0) return kSrbNoDevice;
  // The low five bits of the first INQUIRY byte are the device type, 5 for a CD/DVD drive; the
  // upper three are a qualifier.
  b[srb::kDeviceType] = data[0] & 0x1F;
  return kSrbComplete;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) uint32_t GetASPI32SupportInfo() {
  const bool any = !Drives().empty();
  // The status goes in bits 8 to 15 and the adapter count, 0 or 1, in the low byte.
  return (static_cast<uint32_t>(any ? kSrbComplete : kSrbNoAdapters) << 8) | (any ? 1u : 0u);
}

__attribute__((visibility("default"))) uint32_t SendASPI32Command(void* block) {
  if (block == nullptr) return kSrbInvalidCommand;
  auto* b = static_cast<uint8_t*>(block);
  const auto drives = Drives();
  uint8_t status = kSrbInvalidCommand;
  SrbPostFunction post = nullptr;
  void* context = nullptr;
  // Only for these two commands is a callback read from the block, its context 8 bytes after the
  // function.
  if (b[srb::kCommand] == kSrbExecuteScsi || b[srb::kCommand] == kSrbResetDevice) {
    const uint32_t at = b[srb::kCommand] == kSrbExecuteScsi ? srb::kPost : srb::kResetPost;
    post = reinterpret_cast<SrbPostFunction>(static_cast<uintptr_t>(LoadSrb64(b + at)));
    context = reinterpret_cast<void*>(static_cast<uintptr_t>(LoadSrb64(b + at + 8)));
  }
  if (const CDeviceEntry* drive = Address(b, drives, &status)) {
    switch (b[srb::kCommand]) {
      case kSrbExecuteScsi:
        status = ExecuteScsi(b, *drive);
        break;
      case kSrbGetDeviceType:
        status = GetDeviceType(b, *drive);
        break;
      case kSrbGetDiskInfo:
        // Drive numbers count from A as 0, so D gives 3.
        b[srb::kInt13DriveInfo] = static_cast<uint8_t>(drive->letter - 'A');
        status = kSrbComplete;
        break;
      // A bus-device reset cannot be issued through the pass-through; say so.
      case kSrbResetDevice:
        status = kSrbInvalidCommand;
        break;
      default:
        status = kSrbInvalidCommand;
        break;
    }
  }
  // Stored before the callback runs, so it finds the finished status. The block is not touched
  // after the callback, and the return value comes from the local copy.
  b[srb::kStatus] = status;
  if (post != nullptr) post(context);
  return status;
}

}  // extern "C"
