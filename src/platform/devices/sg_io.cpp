// The one place that speaks the kernel's SG_IO interface. Duties: fill sg_io_hdr from a command
// (direction, CDB, data, sense buffer, time-out in ms), issue the ioctl on the device node, and
// map back status, sense, residual and the host/driver outcome. Nothing here knows whether the
// device is a drive on SATA, USB or a virtual HBA.

#include "platform/devices/sg_io.h"

#include <scsi/sg.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// Host (adapter) outcomes the kernel reports in host_status.
constexpr uint16_t kHostOk = 0x00;
constexpr uint16_t kHostNoConnect = 0x01;
constexpr uint16_t kHostBusBusy = 0x02;
constexpr uint16_t kHostTimeOut = 0x03;
constexpr uint16_t kHostBadTarget = 0x04;
constexpr uint16_t kHostReset = 0x08;
// Driver outcomes in the low nibble of driver_status; 0x08 (sense present) is not a failure.
constexpr uint16_t kDriverTimeOut = 0x06;
constexpr uint16_t kDriverSense = 0x08;

constexpr uint8_t kSenseBufferLength = 32;

int HostErrno(uint16_t host) {
  switch (host) {
    case kHostNoConnect:
    case kHostBadTarget:
      return ENODEV;
    case kHostBusBusy:
      return EBUSY;
    case kHostTimeOut:
      return ETIMEDOUT;
    case kHostReset:
      return EIO;
    default:
      return EIO;
  }
}

}  // namespace

CSgIoHeader BuildSgIoHeader(const CScsiCommand& command, uint8_t* sense) {
  CSgIoHeader h;
  h.direction = command.dataLength == 0 || command.data == nullptr ? eScsiDirection::kNone
                                                                   : command.direction;
  if (h.direction == eScsiDirection::kNone) {
    h.dataLength = 0;
    h.data = nullptr;
  } else {
    h.dataLength = command.dataLength;
    h.data = command.data;
  }
  h.cdbLength = command.cdbLength;
  h.cdb = command.cdb;
  h.maxSenseLength = kSenseBufferLength;
  h.sense = sense;
  const uint64_t ms = static_cast<uint64_t>(command.timeoutSeconds) * 1000u;
  h.timeoutMs = static_cast<uint32_t>(std::min<uint64_t>(ms, UINT_MAX));
  return h;
}

CScsiOutcome MapSgIoResult(const CSgIoHeader& h, int ioctlError) {
  CScsiOutcome out;
  if (ioctlError != 0) {
    out.hostError = ioctlError;
    return out;
  }
  if (h.hostStatus != kHostOk) {
    out.hostError = HostErrno(h.hostStatus);
    return out;
  }
  const uint16_t driver = h.driverStatus & 0x0F;
  if (driver == kDriverTimeOut) {
    out.hostError = ETIMEDOUT;
    return out;
  }
  // Any other driver failure without a SCSI status to explain it is a lost command.
  if (driver != 0 && driver != kDriverSense && h.status == 0) {
    out.hostError = EIO;
    return out;
  }
  out.status = h.status;
  out.senseLength = std::min<uint8_t>(h.senseWritten, sizeof(out.sense));
  if (h.sense != nullptr && out.senseLength > 0) std::memcpy(out.sense, h.sense, out.senseLength);
  const int32_t resid = std::clamp<int32_t>(
      h.residual, 0, static_cast<int32_t>(std::min<uint32_t>(h.dataLength, INT32_MAX)));
  out.residual = static_cast<uint32_t>(resid);
  return out;
}

int SystemSgIo(int fd, CSgIoHeader& h) {
  sg_io_hdr_t k;
  std::memset(&k, 0, sizeof(k));
  k.interface_id = 'S';
  switch (h.direction) {
    case eScsiDirection::kNone:
      k.dxfer_direction = SG_DXFER_NONE;
      break;
    case eScsiDirection::kFromDevice:
      k.dxfer_direction = SG_DXFER_FROM_DEV;
      break;
    case eScsiDirection::kToDevice:
      k.dxfer_direction = SG_DXFER_TO_DEV;
      break;
  }
  k.cmd_len = h.cdbLength;
  k.cmdp = const_cast<unsigned char*>(h.cdb);
  k.mx_sb_len = h.maxSenseLength;
  k.sbp = h.sense;
  k.dxfer_len = h.dataLength;
  k.dxferp = h.data;
  k.timeout = h.timeoutMs;
  if (::ioctl(fd, SG_IO, &k) < 0) return errno;
  h.status = k.status;
  h.senseWritten = k.sb_len_wr;
  h.hostStatus = k.host_status;
  h.driverStatus = k.driver_status;
  h.residual = k.resid;
  h.durationMs = k.duration;
  h.info = k.info;
  return 0;
}

CSgIoTarget::CSgIoTarget(CUniqueFd fd, SgIoFunction sgIo)
    : m_fd(std::move(fd)), m_sgIo(std::move(sgIo)) {}

CScsiOutcome CSgIoTarget::Execute(const CScsiCommand& command) {
  if (command.cdbLength == 0 || command.cdbLength > 16 || command.cdb == nullptr) {
    CScsiOutcome out;
    out.hostError = EINVAL;
    return out;
  }
  uint8_t sense[kSenseBufferLength] = {};
  CSgIoHeader h = BuildSgIoHeader(command, sense);
  const int err = m_sgIo(m_fd.get(), h);
  return MapSgIoResult(h, err);
}
