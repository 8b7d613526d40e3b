#pragma once
// CASPILayer: the transport over an ASPI-style layer, libwnaspi32.so, loaded with dlopen at run
// time. It is also the base of the pass-through transport, which inherits the mode-page helpers,
// the device-type query, the adapter count and the command-block clearing.
//
// Threading: the ASPI operations take no lock (the layer accepts concurrent requests); the lock
// held here is for the pass-through subclass. The log is borrowed for the transport's life.

#include <cstdint>
#include <string>

#include "device/interface_layer.h"
#include "platform/sync.h"

inline constexpr const char* kAspiLibraryName = "libwnaspi32.so";
inline constexpr uint8_t kDeviceTypeUnknown = 31;

class CASPILayer : public CInterfaceLayer {
 public:
  using SupportInfoFunction = uint32_t (*)();
  using SendCommandFunction = uint32_t (*)(void* srb);

  CASPILayer() = default;
  // Unloads the layer when it was loaded.
  ~CASPILayer() override;
  CASPILayer(const CASPILayer&) = delete;
  CASPILayer& operator=(const CASPILayer&) = delete;

  // Needs a log. Loads the layer and its two entry points; FALSE when the library or an entry
  // point is missing (the transport then stays unusable).
  BOOL Initialize(CLog* log) override;
  // Searches adapters x 16 targets x 16 LUNs for the device the layer reports with letter.
  BOOL GetDriveAddressByLetter(char letter, CDriveAddress& drive) override;
  // The letter the layer reports for the drive's address, or ' '; stored in the drive.
  char GetDriveLetterByAddress(CDriveAddress& drive) override;
  // Bus-device reset of the drive's address; TRUE only when the layer completed it.
  BOOL ResetDevice(CDriveAddress& drive, uint32_t timeoutSeconds) override;
  BOOL OpenDevice(CDriveAddress& drive) override;   // nothing to open: TRUE
  void CloseDevice(CDriveAddress& drive) override;  // nothing to close
  BOOL Dismount(CDriveAddress& drive) override;     // nothing to dismount: TRUE
  // The caller's buffer goes to the layer as it is. A request still pending when the time-out
  // ends stays owned by the layer, so the wait goes on until the layer completes it.
  BOOL Execute(const uint8_t* cdb, CDriveAddress& drive, uint8_t cdbLength, void* data,
               uint32_t dataLength, BOOL toDevice, uint8_t* sense,
               uint32_t timeoutSeconds) override;
  // 31 when the layer is not loaded or the query fails.
  uint8_t GetDeviceType(uint8_t hostAdapter, uint8_t target, uint8_t lun) override;
  // The number of host adapters reported at initialisation (0 when not loaded).
  uint8_t GetAdapterCount() override;

  bool IsLoaded() const { return m_loaded != 0; }

 protected:
  // Sends a block and, when it is pending, waits for it (first up to timeoutSeconds, then for as
  // long as the layer holds it). Answers the final status.
  uint8_t SendAndWait(uint8_t* block, uint32_t postOffset, uint32_t timeoutSeconds);
  void LogLine(const std::string& line);

  SupportInfoFunction m_supportInfo = nullptr;
  SendCommandFunction m_sendCommand = nullptr;
  BOOL m_loaded = 0;
  void* m_library = nullptr;
  uint8_t m_adapterCount = 0;
  CLog* m_log = nullptr;
  mutable CCriticalSection m_lock;  // used by CSPTILayer
};
