#pragma once
// The drive address that heads every drive object, and CInterfaceLayer, the transport that
// carries one CDB to a drive. Two transports implement it: CASPILayer (an ASPI-style layer
// loaded at run time) and CSPTILayer (the OS pass-through), which derives from CASPILayer.
//
// Threading: one transport per control, shared by every drive object and called from the host
// thread and from the recording threads. CSPTILayer serialises its own operations.

#include <cstdint>

#include "platform/automation.h"

class CLog;

// The fields every drive object begins with; the transport reads and writes them directly.
struct CDriveAddress {
  char driveLetter = ' ';        // 'A'..'Z'; ' ' when not known
  uint8_t hostAdapter = 0;       // ASPI host adapter; 0 for pass-through
  uint8_t lun = 0;               // 0 for pass-through
  uint8_t target = 0;            // 0 for pass-through
  intptr_t deviceHandle = 0;     // pass-through only; 0 when closed
  BOOL keepOpen = 0;             // 1 while the drive holds the device open; see SetKeepOpen
  int32_t longModeCommands = 1;  // 1: MODE SENSE/SELECT(10); any other value: the 6-byte forms

  CDriveAddress() = default;
  CDriveAddress(const CDriveAddress&) = default;
  CDriveAddress& operator=(const CDriveAddress&) = default;
  virtual ~CDriveAddress() = default;
};

inline constexpr uint32_t kModePageBufferSize = 255;
inline constexpr uint32_t kModeCommandTimeout = 30;  // seconds
inline constexpr uint32_t kModeSenseCopy = 14;       // sense bytes the mode helpers return

// Sense byte 2 = 0xFF marks a failure of the OS call that carried the command rather than of the
// device; bytes 12 and 13 then hold the OS error number, high byte first.
inline constexpr uint8_t kSenseOsErrorMarker = 0xFF;
// Fills 16 sense bytes with that marker and osError.
void SetOsErrorSense(uint8_t* sense16, int osError);

class CInterfaceLayer {
 public:
  virtual ~CInterfaceLayer() = default;
  // `log` is borrowed for the transport's life (may be null).
  virtual BOOL Initialize(CLog* log) = 0;
  virtual BOOL GetDriveAddressByLetter(char letter, CDriveAddress& drive) = 0;
  virtual char GetDriveLetterByAddress(CDriveAddress& drive) = 0;
  // Mode sense through the work buffer; outPageLength = reported page length.
  virtual BOOL ModeSense(CDriveAddress& drive, uint8_t pageCode, uint8_t* buffer,
                         uint8_t bufferLength, uint8_t* outPageLength, uint8_t* sense,
                         uint8_t pageControl);
  // Mode select with page format.
  virtual BOOL ModeSelectPage(CDriveAddress& drive, const uint8_t* page, uint8_t pageLength,
                              uint8_t* sense);
  // Mode select of a block descriptor (page format clear).
  virtual BOOL ModeSelectBlockDescriptor(CDriveAddress& drive, const uint8_t* descriptor,
                                         uint8_t descriptorLength, uint8_t* sense);
  virtual BOOL ResetDevice(CDriveAddress& drive, uint32_t timeoutSeconds) = 0;
  virtual BOOL OpenDevice(CDriveAddress& drive) = 0;
  virtual void CloseDevice(CDriveAddress& drive) = 0;
  virtual BOOL Dismount(CDriveAddress& drive) = 0;
  // True only for GOOD status; whenever the command reached the lower layer, 16 sense bytes
  // are copied to sense (when given) for the drive to decode.
  virtual BOOL Execute(const uint8_t* cdb, CDriveAddress& drive, uint8_t cdbLength, void* data,
                       uint32_t dataLength, BOOL toDevice, uint8_t* sense,
                       uint32_t timeoutSeconds) = 0;
  // Peripheral device type; 31 when unknown.
  virtual uint8_t GetDeviceType(uint8_t hostAdapter, uint8_t target, uint8_t lun) = 0;
  virtual uint8_t GetAdapterCount() = 0;
  virtual void ClearCommandBlock(uint8_t* cdb16);
  // The keep-open flag and the device together: 1 sets the flag and opens the device, 0
  // clears it and closes the device. A transport that serialises its operations does both under
  // its lock, so a command sent meanwhile by another thread never finds the flag set without
  // the handle, nor a handle closed under it.
  virtual void SetKeepOpen(CDriveAddress& drive, BOOL keepOpen);
};
