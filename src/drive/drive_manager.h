#pragma once
// DriveManager: finds the optical drives once (InitDrives), owns the transport and one drive
// object per drive found, and answers the drive index the host uses. Writes the bus header of
// the log.
//
// Threading: host thread only; the list is written during InitDrives alone. The log is borrowed
// and must outlive the manager. Transports are made by an injected maker so that the device
// layer's pass-through and ASPI transports plug in without this folder choosing.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/interface_layer.h"
#include "drive/cd_drive.h"
#include "drive/drive_factory.h"
#include "platform/system_info.h"

class CLog;

enum class eTransportKind { kPassThrough, kASPI };

// Builds a transport of the kind asked for; null when that kind does not exist here.
using TransportMaker = std::function<std::unique_ptr<CInterfaceLayer>(eTransportKind)>;
// Whether the OS reports "<letter>:\" as a CD-ROM drive (drive type 5).
using CdRomLetterTest = std::function<bool(char letter)>;

inline constexpr const char* kLibraryBuild = "2.002";

// The build text of the drive layer, repeated in the log header.
const char* GetLibraryBuild();

class DriveManager {
 public:
  DriveManager();
  virtual ~DriveManager();
  DriveManager(const DriveManager&) = delete;
  DriveManager& operator=(const DriveManager&) = delete;

  // Wiring, set before InitDrives: how transports, writer objects and CD-ROM letters are found.
  void SetTransportMaker(TransportMaker maker) { m_transportMaker = std::move(maker); }
  void SetDriveCreator(DriveObjectCreator creator) { m_driveCreator = std::move(creator); }
  void SetCdRomLetterTest(CdRomLetterTest test) { m_isCdRom = std::move(test); }
  // Replaces the system information (tests of the class rules); the system is then named
  // "Linux major.minor.build".
  void SetSystemClass(int osClass, uint32_t major, uint32_t minor, uint32_t build);

  BOOL InitDrives(BOOL loggingOn, CLog* log, BOOL useASPIOnNT);
  int32_t GetDriveCount() const { return static_cast<int32_t>(m_drives.size()); }
  // The index is the low 16 bits taken as a signed number.
  CCDDrive* GetDrive(int32_t index) const;
  const char* GetBuild() const { return kLibraryBuild; }
  BOOL IsInitialized() const { return m_initialized; }
  // A writer: drives initialised, a drive at index, and one of the seven write capabilities.
  BOOL IsDriveWriter(int32_t index) const;
  CInterfaceLayer* GetTransport() const { return m_transport.get(); }

 private:
  BOOL InitializeBus();
  void ScanByLetter();
  void ScanByAddress();
  void Log(const std::string& line) const;
  void AddDrive(const CCDDrive& probe);

  std::vector<std::unique_ptr<CCDDrive>> m_drives;
  CLog* m_log = nullptr;  // borrowed
  std::unique_ptr<CInterfaceLayer> m_transport;
  CSystemInfo m_systemInfo;
  BOOL m_loggingOn = 0;
  BOOL m_initialized = 0;
  BOOL m_useASPIOnNT = 0;

  int m_osClass = 0;
  uint32_t m_major = 0, m_minor = 0, m_build = 0;
  std::string m_systemName;
  TransportMaker m_transportMaker;
  DriveObjectCreator m_driveCreator;
  CdRomLetterTest m_isCdRom;
};
