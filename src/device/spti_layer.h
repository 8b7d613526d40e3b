#pragma once
// CSPTILayer: the transport over the OS pass-through. A drive is addressed by its letter alone
// (adapter, target and LUN stay 0) and opened as "\\.\L:" through the device namespace; every
// command travels as an 80-byte pass-through request through one 64 KiB page-aligned transfer
// buffer. Before every open the access service is told the device path; its answer is ignored.
//
// Threading: one re-entrant lock serialises open, close, dismount, address and execute for every
// drive, so a long command (a cache flush of 1800 s) holds back all others until it ends. The log
// is borrowed for the transport's life.

#include <cstdint>

#include "device/aspi_layer.h"
#include "platform/system_info.h"

inline constexpr uint32_t kTransferBufferSize = 65536;
inline constexpr int kOsClassNT4 = 5;
inline constexpr int kOsClassNT5 = 6;

class CSPTILayer : public CASPILayer {
 public:
  // The OS class is the system's (CSystemInfo).
  CSPTILayer();
  // The OS class is osClass instead, e.g. to run as on an NT 4 system.
  explicit CSPTILayer(int osClass);
  ~CSPTILayer() override;

  // Class 5: read access, read sharing; class 6: read/write access, read/write sharing; any other
  // class, no log, or no buffer: FALSE.
  BOOL Initialize(CLog* log) override;
  BOOL GetDriveAddressByLetter(char letter, CDriveAddress& drive) override;
  char GetDriveLetterByAddress(CDriveAddress& drive) override;               // ' ', drive unchanged
  BOOL ResetDevice(CDriveAddress& drive, uint32_t timeoutSeconds) override;  // TRUE, no-op
  BOOL OpenDevice(CDriveAddress& drive) override;
  void CloseDevice(CDriveAddress& drive) override;
  BOOL Dismount(CDriveAddress& drive) override;
  // Under the lock, like every operation that reads the flag or the handle.
  void SetKeepOpen(CDriveAddress& drive, BOOL keepOpen) override;
  // A transfer longer than the buffer is refused (FALSE, OS-error sense with EINVAL). When the OS
  // call fails the sense is the 0xFF marker with its errno in bytes 12-13. A device that cannot be
  // opened gives FALSE and leaves the sense untouched.
  BOOL Execute(const uint8_t* cdb, CDriveAddress& drive, uint8_t cdbLength, void* data,
               uint32_t dataLength, BOOL toDevice, uint8_t* sense,
               uint32_t timeoutSeconds) override;

  uint32_t GetAccessMode() const { return m_accessMode; }
  uint32_t GetShareMode() const { return m_shareMode; }
  int GetOsClass() const { return m_osClass; }
  // The errno of the last failed open or control, for diagnostics.
  int GetLastOsError() const {
    CLockGuard lock(m_lock);
    return m_lastOsError;
  }

 private:
  CSystemInfo m_systemInfo;
  uint32_t m_accessMode = 0;
  uint32_t m_shareMode = 0;
  uint8_t* m_transferBuffer GUARDED_BY(m_lock) =
      nullptr;  // kTransferBufferSize bytes, page-aligned
  int m_osClass;
  int m_lastOsError GUARDED_BY(m_lock) = 0;
};
