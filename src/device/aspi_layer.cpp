/*
 * Sends SCSI commands and address queries to a library loaded at run time, as zeroed request
 * blocks filled in at fixed byte offsets. Initialize must succeed first: it finds the entry points
 * and sets m_loaded, which the request methods test before sending. Queries call the layer
 * directly and read the status as soon as it returns, while Execute and ResetDevice go through
 * SendAndWait because they may complete later.
 */
#include "device/aspi_layer.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "device/aspi_srb.h"
#include "diag/log.h"
#include "platform/endian.h"

CASPILayer::~CASPILayer() {
  if (m_library != nullptr) ::dlclose(m_library);
}

BOOL CASPILayer::Initialize(CLog* log) {
  if (log == nullptr) return FALSE;
  // RTLD_NOW makes unresolved symbols fail here rather than in the middle of a command.
  m_library = ::dlopen(kAspiLibraryName, RTLD_NOW | RTLD_LOCAL);
  // Set before the library check, so a transport whose load failed can still log its lookups.
  m_log = log;
  if (m_library == nullptr) return FALSE;
  // The library stays loaded until the transport is destroyed, even when an entry is missing.
  m_supportInfo = reinterpret_cast<SupportInfoFunction>(::dlsym(m_library, "GetASPI32SupportInfo"));
  m_sendCommand = reinterpret_cast<SendCommandFunction>(::dlsym(m_library, "SendASPI32Command"));
  if (m_supportInfo == nullptr || m_sendCommand == nullptr) return FALSE;
  // The adapter count is the low byte of the answer: 0x0103 gives 3.
  m_adapterCount = static_cast<uint8_t>(m_supportInfo() & 0xFF);
  m_loaded = 1;
  m_log->WriteLine("ASPI Successfully Loaded.");
  m_log->WriteLine(CLog::kSeparator);
  return TRUE;
}

namespace {

void SetEvent(void* context) { static_cast<CEvent*>(context)->Set(); }

std::string Format(const char* fmt, int a, int b, int c) {
  char line[128];
  std::snprintf(line, sizeof(line), fmt, a, b, c);
  return line;
}

}  // namespace

void CASPILayer::LogLine(const std::string& line) {
  if (m_log != nullptr) m_log->WriteLine(line);
}

// Turns a request that may complete later into a blocking call. The event lives in this frame and
// the block in the caller's, so returning before the layer has finished would let it write to dead
// stack memory.
uint8_t CASPILayer::SendAndWait(uint8_t* block, uint32_t postOffset, uint32_t timeoutSeconds) {
  CEvent done;
  StoreSrb64(block + postOffset, reinterpret_cast<uintptr_t>(&SetEvent));
  // The context sits 8 bytes after the function pointer in both layouts (8 and 16 for a reset, 24
  // and 32 for a command), so one offset serves both.
  StoreSrb64(block + postOffset + 8, reinterpret_cast<uintptr_t>(&done));
  // Or-ed in to keep the direction bit Execute has set: 0x08 becomes 0x48.
  block[srb::kFlags] |= kSrbFlagEventNotify;
  if (m_sendCommand(block) == kSrbPending) {
    // Widened before multiplying, since 32 bits would overflow from 4,294,968 seconds on. Running
    // out of time does not fail the request; it only leads to the unlimited wait.
    if (!done.Wait(std::chrono::milliseconds(static_cast<uint64_t>(timeoutSeconds) * 1000)))
      done.Wait();  // the layer still owns the block and the event: never release them early
  }
  return block[srb::kStatus];
}

BOOL CASPILayer::GetDriveAddressByLetter(char letter, CDriveAddress& drive) {
  drive.driveLetter = letter;
  // Cleared first, so a failed search leaves address 0/0/0 with the requested letter, and only the
  // return value shows the failure.
  drive.hostAdapter = drive.target = drive.lun = 0;
  drive.deviceHandle = 0;
  // The drive's vendor and model are not known yet when a drive is set up by letter.
  LogLine(std::string("Setting SCSI Paramters ") + letter + ":  ");
  if (m_loaded && m_sendCommand != nullptr) {
    for (int ha = 0; ha < m_adapterCount; ++ha)
      for (int target = 0; target < 16; ++target)
        for (int lun = 0; lun < 16; ++lun) {
          // A fresh block for each address keeps the previous probe's status and drive index from
          // being taken for this one's.
          uint8_t block[srb::kDiskInfoSize] = {};
          block[srb::kCommand] = kSrbGetDiskInfo;
          block[srb::kHostAdapter] = static_cast<uint8_t>(ha);
          block[srb::kTarget] = static_cast<uint8_t>(target);
          block[srb::kLun] = static_cast<uint8_t>(lun);
          m_sendCommand(block);
          // Index 3 matches 'D', so the letter is expected in upper case. The first match in
          // adapter, target, LUN order wins.
          if (block[srb::kStatus] != kSrbComplete || 'A' + block[srb::kInt13DriveInfo] != letter)
            continue;
          drive.hostAdapter = static_cast<uint8_t>(ha);
          drive.target = static_cast<uint8_t>(target);
          drive.lun = static_cast<uint8_t>(lun);
          LogLine(Format("Found SCSI Paramters - HA:%d Target:%d LUN:%d", ha, target, lun));
          LogLine(CLog::kSeparator);
          return TRUE;
        }
  }
  LogLine("SCSI Paramters Not Found.");
  LogLine(CLog::kSeparator);
  return FALSE;
}

char CASPILayer::GetDriveLetterByAddress(CDriveAddress& drive) {
  char letter = ' ';
  if (m_loaded && m_sendCommand != nullptr) {
    uint8_t block[srb::kDiskInfoSize] = {};
    block[srb::kCommand] = kSrbGetDiskInfo;
    block[srb::kHostAdapter] = drive.hostAdapter;
    block[srb::kTarget] = drive.target;
    block[srb::kLun] = drive.lun;
    m_sendCommand(block);
    // Indexes 0 to 25 give 'A' to 'Z'; a higher one counts as no letter.
    if (block[srb::kStatus] == kSrbComplete && block[srb::kInt13DriveInfo] < 26)
      letter = static_cast<char>('A' + block[srb::kInt13DriveInfo]);
  }
  if (letter != ' ') {
    char line[128];
    std::snprintf(line, sizeof(line), "Found Drive Letter %c: - HA:%d Target:%d LUN:%d", letter,
                  drive.hostAdapter, drive.target, drive.lun);
    LogLine(line);
  } else {
    LogLine(Format("Drive Letter not found - HA:%d Target:%d LUN:%d", drive.hostAdapter,
                   drive.target, drive.lun));
  }
  LogLine(CLog::kSeparator);
  // Stored on failure as well, so a letter the drive held before is replaced by ' '.
  drive.driveLetter = letter;
  return letter;
}

BOOL CASPILayer::ResetDevice(CDriveAddress& drive, uint32_t timeoutSeconds) {
  if (!m_loaded || m_sendCommand == nullptr) return FALSE;
  uint8_t block[srb::kResetSize] = {};
  block[srb::kCommand] = kSrbResetDevice;
  block[srb::kHostAdapter] = drive.hostAdapter;
  block[srb::kTarget] = drive.target;
  block[srb::kLun] = drive.lun;
  return SendAndWait(block, srb::kResetPost, timeoutSeconds) == kSrbComplete ? TRUE : FALSE;
}

BOOL CASPILayer::OpenDevice(CDriveAddress&) { return TRUE; }
void CASPILayer::CloseDevice(CDriveAddress&) {}
BOOL CASPILayer::Dismount(CDriveAddress&) { return TRUE; }

BOOL CASPILayer::Execute(const uint8_t* cdb, CDriveAddress& drive, uint8_t cdbLength, void* data,
                         uint32_t dataLength, BOOL toDevice, uint8_t* sense,
                         uint32_t timeoutSeconds) {
  // The block has 16 bytes for the command, at 48 to 63; a longer one would run into the sense
  // area at 64.
  if (!m_loaded || m_sendCommand == nullptr || cdb == nullptr || cdbLength == 0 || cdbLength > 16)
    return FALSE;
  uint8_t block[srb::kExecuteSize] = {};
  block[srb::kCommand] = kSrbExecuteScsi;
  block[srb::kHostAdapter] = drive.hostAdapter;
  block[srb::kFlags] = toDevice ? kSrbFlagDirectionOut : kSrbFlagDirectionIn;
  block[srb::kTarget] = drive.target;
  block[srb::kLun] = drive.lun;
  StoreLE32(block + srb::kDataLength, dataLength);
  block[srb::kSenseLength] = 16;
  block[srb::kCdbLength] = cdbLength;
  StoreSrb64(block + srb::kDataPointer, reinterpret_cast<uintptr_t>(data));
  StoreLE32(block + srb::kTimeOut, timeoutSeconds);
  std::memcpy(block + srb::kCdb, cdb, cdbLength);
  const uint8_t status = SendAndWait(block, srb::kPost, timeoutSeconds);
  // Copied whatever the status, so the caller can see why a command failed. The buffer must hold
  // 16 bytes, which stay zero if the layer wrote no sense.
  if (sense != nullptr) std::memcpy(sense, block + srb::kSense, 16);
  return status == kSrbComplete ? TRUE : FALSE;
}

uint8_t CASPILayer::GetDeviceType(uint8_t hostAdapter, uint8_t target, uint8_t lun) {
  // The pass-through subclass is loaded without a layer behind it, and answers 31 too.
  if (!m_loaded || m_sendCommand == nullptr) return kDeviceTypeUnknown;
  uint8_t block[srb::kDeviceTypeSize] = {};
  block[srb::kCommand] = kSrbGetDeviceType;
  block[srb::kHostAdapter] = hostAdapter;
  block[srb::kTarget] = target;
  block[srb::kLun] = lun;
  m_sendCommand(block);
  return block[srb::kStatus] == kSrbComplete ? block[srb::kDeviceType] : kDeviceTypeUnknown;
}

uint8_t CASPILayer::GetAdapterCount() { return m_loaded ? m_adapterCount : 0; }
