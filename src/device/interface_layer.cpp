#include "device/interface_layer.h"

#include <algorithm>
#include <cstring>

#include "mmc/mmc_format.h"
#include "platform/endian.h"

namespace {

constexpr uint8_t kDisableBlockDescriptors = 0x08;  // MODE SENSE byte 1, DBD
constexpr uint8_t kPageFormat = 0x10;               // MODE SELECT byte 1, PF

constexpr uint32_t kHeader10 = 8;  // mode parameter header of the 10-byte commands
constexpr uint32_t kHeader6 = 4;   // mode parameter header of the 6-byte commands

constexpr int kEinval = 22;  // the OS error number for a parameter list too long to frame

void CopySense(uint8_t* to, const uint8_t* from) {
  if (to != nullptr) std::memcpy(to, from, kModeSenseCopy);
}

// A page or descriptor that does not fit the 255-byte work buffer behind its header cannot be
// framed; it is refused before anything is sent, with sense the drive layer reads as an OS error.
BOOL RefuseOversize(uint8_t* sense) {
  uint8_t local[16];
  SetOsErrorSense(local, kEinval);
  CopySense(sense, local);
  return FALSE;
}

// Puts body behind the mode parameter header of the drive's form (10-byte or 6-byte commands)
// in work and sets the MODE SELECT opcode and parameter list length in cdb; false when the body
// does not fit the work buffer.
bool FrameModeSelect(const CDriveAddress& drive, const uint8_t* body, uint8_t bodyLength,
                     uint8_t* cdb, uint8_t* work, uint32_t* listLength) {
  const bool longForm = drive.longModeCommands == 1;
  const uint32_t header = longForm ? kHeader10 : kHeader6;
  if (bodyLength + header > kModePageBufferSize) return false;
  if (bodyLength > 0 && body != nullptr) std::memcpy(work + header, body, bodyLength);
  *listLength = bodyLength + header;
  if (longForm) {
    cdb[0] = opcode::kModeSelect10;
    StoreBE16(cdb + 7, static_cast<uint16_t>(*listLength));
  } else {
    cdb[0] = opcode::kModeSelect6;
    cdb[4] = static_cast<uint8_t>(*listLength);
  }
  return true;
}

}  // namespace

void SetOsErrorSense(uint8_t* sense16, int osError) {
  std::memset(sense16, 0, 16);
  sense16[2] = kSenseOsErrorMarker;
  sense16[12] = static_cast<uint8_t>((osError >> 8) & 0xFF);
  sense16[13] = static_cast<uint8_t>(osError & 0xFF);
}

BOOL CInterfaceLayer::ModeSense(CDriveAddress& drive, uint8_t pageCode, uint8_t* buffer,
                                uint8_t bufferLength, uint8_t* outPageLength, uint8_t* sense,
                                uint8_t pageControl) {
  uint8_t cdb[16];
  ClearCommandBlock(cdb);
  uint8_t localSense[16] = {};
  if (buffer != nullptr) std::memset(buffer, 0, bufferLength);
  uint8_t work[kModePageBufferSize] = {};

  const bool longForm = drive.longModeCommands == 1;
  cdb[1] = kDisableBlockDescriptors;
  cdb[2] = static_cast<uint8_t>(((pageControl & 0x03) << 6) | (pageCode & 0x3F));
  if (longForm) {
    cdb[0] = opcode::kModeSense10;
    StoreBE16(cdb + 7, kModePageBufferSize);
  } else {
    cdb[0] = opcode::kModeSense6;
    cdb[4] = kModePageBufferSize;
  }
  const BOOL ok = Execute(cdb, drive, longForm ? 10 : 6, work, kModePageBufferSize, FALSE,
                          localSense, kModeCommandTimeout);
  if (!ok) {
    CopySense(sense, localSense);
    return FALSE;
  }

  // The mode data length excludes itself: 2 bytes in the 10-byte header, 1 in the 6-byte one, so
  // the page is that length less the other 6 or 3 header bytes. A header shorter than itself
  // reports an empty page rather than a wrapped-around length.
  const uint32_t header = longForm ? kHeader10 : kHeader6;
  const uint32_t dataLength = longForm ? work[1] : work[0];
  const uint32_t rest = header - (longForm ? 2 : 1);
  if (outPageLength != nullptr)
    *outPageLength = static_cast<uint8_t>(dataLength > rest ? dataLength - rest : 0);
  // Never read past the work buffer, whatever the caller's buffer length.
  if (buffer != nullptr)
    std::memcpy(buffer, work + header,
                std::min<uint32_t>(bufferLength, kModePageBufferSize - header));
  CopySense(sense, localSense);
  return TRUE;
}

BOOL CInterfaceLayer::ModeSelectPage(CDriveAddress& drive, const uint8_t* page, uint8_t pageLength,
                                     uint8_t* sense) {
  uint8_t cdb[16];
  ClearCommandBlock(cdb);
  uint8_t localSense[16] = {};
  uint8_t work[kModePageBufferSize] = {};
  uint32_t listLength = 0;
  if (!FrameModeSelect(drive, page, pageLength, cdb, work, &listLength))
    return RefuseOversize(sense);
  cdb[1] = kPageFormat;
  const BOOL ok = Execute(cdb, drive, opcode::CdbLength(cdb[0]), work, listLength, TRUE, localSense,
                          kModeCommandTimeout);
  CopySense(sense, localSense);
  return ok;
}

BOOL CInterfaceLayer::ModeSelectBlockDescriptor(CDriveAddress& drive, const uint8_t* descriptor,
                                                uint8_t descriptorLength, uint8_t* sense) {
  uint8_t cdb[16];
  ClearCommandBlock(cdb);
  uint8_t localSense[16] = {};
  uint8_t work[kModePageBufferSize] = {};
  uint32_t listLength = 0;
  if (!FrameModeSelect(drive, descriptor, descriptorLength, cdb, work, &listLength))
    return RefuseOversize(sense);
  if (cdb[0] == opcode::kModeSelect10) {
    StoreBE16(work + 6, descriptorLength);  // block descriptor length
    const BOOL ok =
        Execute(cdb, drive, 10, work, listLength, TRUE, localSense, kModeCommandTimeout);
    if (!ok) CopySense(sense, localSense);
    return ok;
  }
  work[3] = descriptorLength;  // block descriptor length
  // The 6-byte path hands no sense back, in either outcome; callers that need the reason of a
  // failed block-length change use the 10-byte form.
  return Execute(cdb, drive, 6, work, listLength, TRUE, localSense, kModeCommandTimeout);
}

void CInterfaceLayer::ClearCommandBlock(uint8_t* cdb16) { std::memset(cdb16, 0, 16); }

void CInterfaceLayer::SetKeepOpen(CDriveAddress& drive, BOOL keepOpen) {
  drive.keepOpen = keepOpen ? 1 : 0;
  if (keepOpen) {
    OpenDevice(drive);
  } else {
    CloseDevice(drive);
  }
}
