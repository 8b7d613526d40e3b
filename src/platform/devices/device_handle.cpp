/*
 * Turns a drive path into a numbered handle and carries SCSI pass-through requests over it.
 * OpenDeviceHandle resolves the letter in the namespace, wraps either a freshly opened node or a
 * shared in-process target for tracing, and files the result in one process-wide table.
 * DeviceIoControl looks the handle up there, checks the request, runs it as a CScsiCommand and
 * writes status, sense and moved length back. The table lock covers lookups and edits only, so
 * opening a node and running a command happen outside it.
 */
#include "platform/devices/device_handle.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/devices/command_trace.h"
#include "platform/devices/device_namespace.h"
#include "platform/devices/pass_through.h"
#include "platform/devices/sg_io.h"
#include "platform/endian.h"
#include "platform/mutex.h"

namespace {

CUniqueFd OpenNode(const std::string& path, uint32_t accessMode, int* osError) {
  const int common = O_NONBLOCK | O_CLOEXEC;
  int fd = -1;
  if (accessMode & kGenericWrite) {
    fd = ::open(path.c_str(), O_RDWR | common);
    // Only refusals that a read-only open might avoid are retried; ENOENT, for example, goes
    // straight to the caller. If the retry fails too, osError gets the errno of the second open.
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
      fd = ::open(path.c_str(), O_RDONLY | common);
  } else {
    fd = ::open(path.c_str(), O_RDONLY | common);
  }
  if (fd < 0) {
    *osError = errno;
    return CUniqueFd();
  }
  // From here each early return closes the descriptor, so errno is saved before the return, as a
  // close could change it.
  CUniqueFd owned(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *osError = errno;
    return CUniqueFd();
  }
  // SG_IO belongs on device nodes; a regular file named in the drive list is a mistake.
  if (!S_ISBLK(st.st_mode) && !S_ISCHR(st.st_mode)) {
    *osError = ENODEV;
    return CUniqueFd();
  }
  return owned;
}

struct CHandleTable {
  CMutex mutex;
  std::map<intptr_t, std::shared_ptr<DeviceHandle>> handles GUARDED_BY(mutex);
  intptr_t next GUARDED_BY(mutex) = 1;
  uint64_t opens GUARDED_BY(mutex) = 0;
};

CHandleTable& Table() {
  static CHandleTable table;
  return table;
}

}  // namespace

std::unique_ptr<DeviceHandle> DeviceHandle::Open(const std::string& path, uint32_t accessMode,
                                                 uint32_t /*shareMode*/, int* osError) {
  int scratch = 0;
  if (osError == nullptr) osError = &scratch;
  const auto letter = ParseDevicePath(path);
  if (!letter) {
    *osError = ENOENT;
    return nullptr;
  }
  auto& ns = CDeviceNamespace::Instance();
  const auto entry = ns.Find(*letter);
  if (!entry) {
    *osError = ENOENT;
    return nullptr;
  }
  // Each open of a node gets its own descriptor and CSgIoTarget, whereas handles on an emulated or
  // mapped letter share the one target TargetFor returns.
  if (entry->kind == eDeviceKind::kDeviceNode) {
    CUniqueFd fd = OpenNode(entry->path, accessMode, osError);
    if (!fd) return nullptr;
    return std::make_unique<DeviceHandle>(
        *letter, TraceCommands(std::make_shared<CSgIoTarget>(std::move(fd)), *letter));
  }
  std::string why;
  // The letter may have been unmapped since Find, or its emulator may fail to open; both end as
  // ENODEV, and the text in why is dropped.
  auto target = ns.TargetFor(*letter, &why);
  if (!target) {
    *osError = ENODEV;
    return nullptr;
  }
  return std::make_unique<DeviceHandle>(*letter, TraceCommands(std::move(target), *letter));
}

int DeviceHandle::DeviceIoControl(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out,
                                  uint32_t outLength, void* data) {
  if (code == kIoctlDismountVolume) return ENOTSUP;
  if (code != kIoctlScsiPassThroughDirect) return EINVAL;
  if (in == nullptr || out == nullptr || inLength < kPassThroughRequestSize ||
      outLength < kPassThroughRequestSize)
    return EINVAL;
  // Work on a private copy, so in and out may overlap and out stays untouched on each error
  // return.
  uint8_t req[kPassThroughRequestSize];
  std::memcpy(req, in, sizeof(req));
  if (LoadLE16(req + ptd::kLength) != kPassThroughHeaderLength) return EINVAL;
  const uint8_t cdbLength = req[ptd::kCdbLength];
  if (cdbLength == 0 || cdbLength > 16) return EINVAL;
  const uint8_t senseLength = req[ptd::kSenseInfoLength];
  const uint32_t senseOffset = LoadLE32(req + ptd::kSenseInfoOffset);
  if (senseLength > 0 && (senseOffset < kPassThroughHeaderLength ||
                          senseOffset + senseLength > kPassThroughRequestSize))
    return EINVAL;
  const uint32_t length = LoadLE32(req + ptd::kTransferLength);
  // The buffer field only tells whether a buffer exists; the bytes move through data, so a nonzero
  // length needs both.
  const bool hasBuffer = LoadLE32(req + ptd::kDataBuffer) != 0;
  if (length > 0 && (!hasBuffer || data == nullptr)) return EINVAL;
  if (req[ptd::kDataIn] > 1) return EINVAL;

  CScsiCommand cmd;
  cmd.cdb = req + ptd::kCdb;
  cmd.cdbLength = cdbLength;
  cmd.dataLength = length;
  cmd.data = length > 0 ? static_cast<uint8_t*>(data) : nullptr;
  cmd.direction = length == 0              ? eScsiDirection::kNone
                  : req[ptd::kDataIn] == 1 ? eScsiDirection::kFromDevice
                                           : eScsiDirection::kToDevice;
  cmd.timeoutSeconds = LoadLE32(req + ptd::kTimeOut);
  const CScsiOutcome r = m_target->Execute(cmd);
  if (r.hostError != 0) return r.hostError;

  req[ptd::kScsiStatus] = r.status;
  // The length field now reports the bytes moved: 2048 requested with a residual of 48 gives 2000.
  // Clamping the residual to length keeps the unsigned subtraction from wrapping.
  StoreLE32(req + ptd::kTransferLength, length - std::min(r.residual, length));
  // Sense is cut to the room the caller offered and the rest of that room is zeroed: 24 bytes
  // offered and 18 returned leave 6 zero bytes and a length of 18.
  const uint8_t returned = std::min(senseLength, r.senseLength);
  if (senseLength > 0) {
    std::memset(req + senseOffset, 0, senseLength);
    std::memcpy(req + senseOffset, r.sense, returned);
  }
  req[ptd::kSenseInfoLength] = returned;
  std::memcpy(out, req, sizeof(req));
  return 0;
}

intptr_t OpenDeviceHandle(const std::string& path, uint32_t accessMode, uint32_t shareMode,
                          int* osError) {
  auto h = DeviceHandle::Open(path, accessMode, shareMode, osError);
  if (!h) return 0;
  auto& t = Table();
  CMutexLock lock(t.mutex);
  // Numbers only go up, so a closed handle's number is not given to a later drive.
  const intptr_t id = t.next++;
  t.handles.emplace(id, std::shared_ptr<DeviceHandle>(std::move(h)));
  ++t.opens;
  return id;
}

void CloseDeviceHandle(intptr_t handle) {
  // Declared before lock, hence destroyed after it: if this is the last reference, the device
  // closes with the mutex already free.
  std::shared_ptr<DeviceHandle> closing;  // released outside the lock
  auto& t = Table();
  CMutexLock lock(t.mutex);
  auto it = t.handles.find(handle);
  if (it == t.handles.end()) return;
  closing = std::move(it->second);
  t.handles.erase(it);
}

BOOL DeviceIoControl(intptr_t handle, uint32_t code, const uint8_t* in, uint32_t inLength,
                     uint8_t* out, uint32_t outLength, void* data, int* osError) {
  int scratch = 0;
  if (osError == nullptr) osError = &scratch;
  std::shared_ptr<DeviceHandle> h;
  {
    auto& t = Table();
    CMutexLock lock(t.mutex);
    auto it = t.handles.find(handle);
    if (it != t.handles.end()) h = it->second;
  }
  if (!h) {
    *osError = EBADF;
    return FALSE;
  }
  const int err = h->DeviceIoControl(code, in, inLength, out, outLength, data);
  *osError = err;
  return err == 0 ? TRUE : FALSE;
}

size_t OpenDeviceHandleCount() {
  auto& t = Table();
  CMutexLock lock(t.mutex);
  return t.handles.size();
}

uint64_t DeviceOpensSoFar() {
  auto& t = Table();
  CMutexLock lock(t.mutex);
  return t.opens;
}
