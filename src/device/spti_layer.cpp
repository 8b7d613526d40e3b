/*
 * Sends command blocks to a drive through the OS pass-through, one at a time under a single lock.
 * Initialize must succeed first: it picks the access and share modes, allocates the transfer
 * buffer and sets the loaded flag that opening and executing test. Execute moves data through that
 * shared buffer and, unless the drive keeps its device open, opens and closes the device around
 * the command. The methods call one another with the lock already held, so the lock has to stay
 * re-entrant.
 */
#include "device/spti_layer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/devices/access_client.h"
#include "platform/devices/device_handle.h"
#include "platform/devices/device_namespace.h"
#include "platform/devices/pass_through.h"
#include "platform/endian.h"

namespace {
constexpr size_t kPageSize = 4096;
constexpr uint32_t kShareRead = kFileShareRead;
constexpr uint32_t kShareReadWrite = kFileShareRead | kFileShareWrite;
}  // namespace

CSPTILayer::CSPTILayer() : m_osClass(m_systemInfo.GetClass()) {}
CSPTILayer::CSPTILayer(int osClass) : m_osClass(osClass) {}

CSPTILayer::~CSPTILayer() { std::free(m_transferBuffer); }

BOOL CSPTILayer::Initialize(CLog* log) {
  if (log == nullptr) return FALSE;
  CLockGuard lock(m_lock);
  m_log = log;
  if (m_osClass == kOsClassNT4) {
    m_accessMode = kGenericRead;
    m_shareMode = kShareRead;
  } else if (m_osClass == kOsClassNT5) {
    m_accessMode = kGenericReadWrite;
    m_shareMode = kShareReadWrite;
  } else {
    return FALSE;
  }
  if (m_transferBuffer == nullptr) {
    // aligned_alloc needs a size that is a multiple of the alignment: 65536 is 16 pages of 4096.
    // The destructor releases the buffer with std::free, which must stay paired with this call.
    m_transferBuffer = static_cast<uint8_t*>(std::aligned_alloc(kPageSize, kTransferBufferSize));
    if (m_transferBuffer == nullptr) return FALSE;
  }
  std::memset(m_transferBuffer, 0, kTransferBufferSize);
  m_loaded = 1;
  return TRUE;
}

BOOL CSPTILayer::GetDriveAddressByLetter(char letter, CDriveAddress& drive) {
  CLockGuard lock(m_lock);
  // No device is contacted here, so TRUE does not mean that the letter names a drive; a wrong
  // letter first shows when OpenDevice fails.
  drive.driveLetter = letter;
  drive.hostAdapter = drive.target = drive.lun = 0;
  drive.deviceHandle = 0;
  return TRUE;
}

char CSPTILayer::GetDriveLetterByAddress(CDriveAddress&) { return ' '; }

BOOL CSPTILayer::ResetDevice(CDriveAddress&, uint32_t) { return TRUE; }

BOOL CSPTILayer::OpenDevice(CDriveAddress& drive) {
  CLockGuard lock(m_lock);
  if (!m_loaded) return FALSE;
  // A handle still held from an earlier open would otherwise be lost for good.
  if (drive.deviceHandle != 0) {
    CloseDeviceHandle(drive.deviceHandle);
    drive.deviceHandle = 0;
  }
  const std::string path = DevicePathFor(drive.driveLetter);
  // The service only hears about the open; whatever it answers, or whether it runs at all, the
  // open goes ahead.
  (void)NotifyAccessService(path);
  int err = 0;
  drive.deviceHandle = OpenDeviceHandle(path, m_accessMode, m_shareMode, &err);
  if (drive.deviceHandle == 0) {
    m_lastOsError = err;
    return FALSE;
  }
  return TRUE;
}

void CSPTILayer::CloseDevice(CDriveAddress& drive) {
  CLockGuard lock(m_lock);
  if (drive.deviceHandle != 0) {
    CloseDeviceHandle(drive.deviceHandle);
    drive.deviceHandle = 0;
  }
}

void CSPTILayer::SetKeepOpen(CDriveAddress& drive, BOOL keepOpen) {
  CLockGuard lock(m_lock);
  CInterfaceLayer::SetKeepOpen(drive, keepOpen);
}

BOOL CSPTILayer::Dismount(CDriveAddress& drive) {
  CLockGuard lock(m_lock);
  // A drive that holds its device keeps it: the dismount goes through the held handle.
  const bool held = drive.deviceHandle != 0;
  // If this open fails, the handle stays 0, the control call below is skipped and the FALSE from
  // OpenDevice is the result.
  BOOL result = held ? TRUE : OpenDevice(drive);
  if (drive.deviceHandle != 0) {
    int err = 0;
    result = DeviceIoControl(drive.deviceHandle, kIoctlDismountVolume, nullptr, 0, nullptr, 0,
                             nullptr, &err);
    if (!result) m_lastOsError = err;
    if (!held) {
      CloseDeviceHandle(drive.deviceHandle);
      drive.deviceHandle = 0;
    }
  }
  return result;
}

BOOL CSPTILayer::Execute(const uint8_t* cdb, CDriveAddress& drive, uint8_t cdbLength, void* data,
                         uint32_t dataLength, BOOL toDevice, uint8_t* sense,
                         uint32_t timeoutSeconds) {
  CLockGuard lock(m_lock);
  if (!m_loaded) return FALSE;
  uint8_t request[kPassThroughRequestSize] = {};
  // Beyond the transfer buffer, or a CDB that does not fit the request, cannot be carried: refuse
  // rather than overrun, with sense the drive layer reads as an OS error.
  if (dataLength > kTransferBufferSize || cdbLength == 0 || cdbLength > 16 || cdb == nullptr ||
      (dataLength > 0 && data == nullptr)) {
    m_lastOsError = EINVAL;
    if (sense != nullptr) SetOsErrorSense(sense, EINVAL);
    return FALSE;
  }
  if (toDevice) {
    request[ptd::kDataIn] = 0;
    if (dataLength > 0) std::memcpy(m_transferBuffer, data, dataLength);
  } else {
    request[ptd::kDataIn] = 1;
    // A short transfer must not hand the caller bytes left over from an earlier command.
    if (dataLength > 0) std::memset(m_transferBuffer, 0, dataLength);
  }
  // With keepOpen clear, the handle lives for this one command. With it set, the handle opened by
  // SetKeepOpen is used as it stands and left open on every path out.
  const bool aroundCommand = drive.keepOpen == 0;
  if (aroundCommand && !OpenDevice(drive)) return FALSE;

  StoreLE16(request + ptd::kLength, kPassThroughHeaderLength);
  request[ptd::kCdbLength] = cdbLength;
  request[ptd::kSenseInfoLength] = kPassThroughSenseLength;
  StoreLE32(request + ptd::kTransferLength, dataLength);
  StoreLE32(request + ptd::kTimeOut, timeoutSeconds);
  // The request holds just 1 or 0 to tell whether there is data; the address of the buffer goes to
  // DeviceIoControl as a separate argument.
  StoreLE32(request + ptd::kDataBuffer, dataLength > 0 ? 1 : 0);
  StoreLE32(request + ptd::kSenseInfoOffset, ptd::kSense);
  std::memcpy(request + ptd::kCdb, cdb, cdbLength);

  int err = 0;
  const BOOL ok =
      DeviceIoControl(drive.deviceHandle, kIoctlScsiPassThroughDirect, request, sizeof(request),
                      request, sizeof(request), dataLength > 0 ? m_transferBuffer : nullptr, &err);
  if (!ok) {
    m_lastOsError = err;
    if (aroundCommand) CloseDevice(drive);
    uint8_t marker[16];
    // An errno of 5 gives sense byte 2 = FFh, byte 12 = 0 and byte 13 = 5, which the drive layer
    // can tell from sense sent by a device.
    SetOsErrorSense(marker, err);
    std::memcpy(request + ptd::kSense, marker, sizeof(marker));
    if (sense != nullptr) std::memcpy(sense, request + ptd::kSense, 16);
    return FALSE;
  }
  // The sense is handed over before the status is tested, because a command the device rejected is
  // where the caller needs it. The data is copied back only after GOOD status, so a failed read
  // leaves the caller's buffer as it was.
  if (sense != nullptr) std::memcpy(sense, request + ptd::kSense, 16);
  if (aroundCommand) CloseDevice(drive);
  if (request[ptd::kScsiStatus] != 0) return FALSE;
  if (!toDevice && dataLength > 0) std::memcpy(data, m_transferBuffer, dataLength);
  return TRUE;
}
