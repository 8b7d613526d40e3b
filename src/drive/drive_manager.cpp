/*
 * Finds the drives once and keeps one object for each, in the order found, which is also their
 * index. InitDrives stores its arguments, then InitializeBus makes and starts one transport and
 * scans through it, by drive letter or by adapter and target address. Each hit is probed with a
 * temporary CCDDrive, which the factory turns into the object that is kept. The drives share the
 * one transport, so it is created before them and released after them.
 */
#include "drive/drive_manager.h"

#include <cstdio>

#include "device/aspi_layer.h"
#include "device/spti_layer.h"
#include "diag/log.h"
#include "platform/devices/device_namespace.h"

namespace {
// OS classes: 2/3 the 9x family, 5 NT up to 4, 6 NT 5 (and Linux); anything else is unknown.
bool IsKnownClass(int c) { return c == 2 || c == 3 || c == 5 || c == 6; }
bool IsNTClass(int c) { return c == 5 || c == 6; }
}  // namespace

const char* GetLibraryBuild() { return kLibraryBuild; }

// m_systemInfo is declared ahead of the fields filled from it, and members are initialised in
// order of declaration; moving it below them in the class would read it before it is built.
DriveManager::DriveManager()
    : m_osClass(m_systemInfo.GetClass()),
      m_major(m_systemInfo.GetMajor()),
      m_minor(m_systemInfo.GetMinor()),
      m_build(m_systemInfo.GetBuild()),
      m_systemName(m_systemInfo.GetSystemName()) {
  // The transports of the device layer and the OS's own CD-ROM letters; tests may replace both.
  m_transportMaker = [this](eTransportKind kind) -> std::unique_ptr<CInterfaceLayer> {
    // m_osClass is read when the maker runs, not when it is stored, so a class set by
    // SetSystemClass before InitDrives is the one used.
    if (kind == eTransportKind::kPassThrough) return std::make_unique<CSPTILayer>(m_osClass);
    return std::make_unique<CASPILayer>();
  };
  m_isCdRom = [](char letter) {
    char root[4] = {letter, ':', '\\', 0};
    return GetDriveType(root) == kDriveTypeCdRom;
  };
}

// The explicit order is needed: m_drives is declared before m_transport, so automatic destruction
// alone would release the transport first.
DriveManager::~DriveManager() {
  m_drives.clear();  // drives first: they borrow the transport
  m_transport.reset();
}

void DriveManager::SetSystemClass(int osClass, uint32_t major, uint32_t minor, uint32_t build) {
  m_osClass = osClass;
  m_major = major;
  m_minor = minor;
  m_build = build;
  m_systemName =
      "Linux " + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
}

void DriveManager::Log(const std::string& line) const {
  if (m_loggingOn && m_log != nullptr) m_log->WriteLine(line);
}

// The arguments are stored before InitializeBus because its logging and its choice of transport
// read them. After a success, later calls ignore their arguments; after a failure m_initialized
// stays 0, so the call can be repeated.
BOOL DriveManager::InitDrives(BOOL loggingOn, CLog* log, BOOL useASPIOnNT) {
  if (m_initialized) return 1;  // the list never changes once built
  m_loggingOn = loggingOn;
  m_log = log;
  m_useASPIOnNT = useASPIOnNT;
  if (!InitializeBus()) {
    Log("DriveManager - Initialize Bus Failed.");
    return 0;
  }
  m_initialized = 1;
  return 1;
}

BOOL DriveManager::InitializeBus() {
  // A failed earlier attempt may have left its transport; a new attempt starts clean.
  m_drives.clear();
  m_transport.reset();
  if (!IsKnownClass(m_osClass)) return 0;

  char buf[256];
  std::snprintf(buf, sizeof buf, "Varnholt Log Version - %s", kLibraryBuild);
  Log(buf);
  // The system this runs on, by the names uname gives it.
  std::snprintf(buf, sizeof buf, "Operating System - %s: Major: %d: Minor: %d Build: %d",
                m_systemName.empty() ? "unknown" : m_systemName.c_str(), static_cast<int>(m_major),
                static_cast<int>(m_minor), static_cast<int>(m_build));
  Log(buf);
  Log(m_useASPIOnNT ? "Using NT ASPI Layer." : "Using Default Interface Layer.");

  // The 9x classes take ASPI whatever the flag says. Class 6 with the flag at 0 scans by letter;
  // class 6 with 1, or class 2 with 0, scans by address.
  const bool passThrough = IsNTClass(m_osClass) && !m_useASPIOnNT;
  if (m_transportMaker)
    m_transport =
        m_transportMaker(passThrough ? eTransportKind::kPassThrough : eTransportKind::kASPI);
  if (!m_transport) return 0;
  if (!m_transport->Initialize(m_log)) {
    m_transport.reset();
    return 0;
  }
  if (passThrough) {
    ScanByLetter();
  } else {
    ScanByAddress();
  }
  // Finding no drive still counts as success.
  return 1;
}

// A null from the factory adds nothing, so the drives found later take the next free index without
// a gap.
void DriveManager::AddDrive(const CCDDrive& probe) {
  if (auto drive = CreateDriveObject(probe, m_driveCreator)) m_drives.push_back(std::move(drive));
}

void DriveManager::ScanByLetter() {
  char buf[128];
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (!m_isCdRom || !m_isCdRom(letter)) continue;
    // A fresh probe for each letter, so nothing carries over from the drive before.
    CCDDrive probe;
    std::snprintf(buf, sizeof buf, "CDController Drive Found - %c:", letter);
    Log(buf);
    probe.EnableLog(m_loggingOn);
    if (probe.Initialize(m_transport.get(), letter, m_log)) {
      std::snprintf(buf, sizeof buf, "CDController Drive Initialized - %c:", letter);
      Log(buf);
      Log(CLog::kSeparator);
      AddDrive(probe);
    } else {
      std::snprintf(buf, sizeof buf, "CDController Drive Init Failed - %c:", letter);
      Log(buf);
      Log(CLog::kSeparator);
    }
  }
}

void DriveManager::ScanByAddress() {
  char buf[128];
  const uint8_t adapters = m_transport->GetAdapterCount();
  for (uint8_t ha = 0; ha < adapters; ++ha) {
    for (uint8_t target = 0; target < 15; ++target) {
      const uint8_t lun = 0;
      const uint8_t type = m_transport->GetDeviceType(ha, target, lun);
      if (type != 4 && type != 5 && type != 7 && type != 8) continue;
      CCDDrive probe;
      std::snprintf(buf, sizeof buf, "CDController Drive Found - HA:%d TARGET %d LUN:%d:", ha,
                    target, lun);
      Log(buf);
      probe.EnableLog(m_loggingOn);
      if (probe.InitializeAt(m_transport.get(), ha, target, lun, m_log)) {
        // Set before AddDrive, because the kept object takes its state from the probe.
        probe.driveLetter =
            IsNTClass(m_osClass) ? ' ' : m_transport->GetDriveLetterByAddress(probe);
        std::snprintf(buf, sizeof buf,
                      "CDController Drive Initialized - - HA:%d TARGET %d LUN:%d:", ha, target,
                      lun);
        Log(buf);
        Log(CLog::kSeparator);
        AddDrive(probe);
      } else {
        std::snprintf(buf, sizeof buf,
                      "CDController Drive Init Failed - HA:%d TARGET %d LUN:%d:", ha, target, lun);
        Log(buf);
        Log(CLog::kSeparator);
      }
    }
  }
}

CCDDrive* DriveManager::GetDrive(int32_t index) const {
  // An index of 65536 has low bits 0 and gives the first drive; 65535 becomes -1 and is refused
  // below.
  const int16_t i = static_cast<int16_t>(static_cast<uint32_t>(index) & 0xFFFF);
  if (i < 0 || i >= GetDriveCount()) return nullptr;
  return m_drives[static_cast<size_t>(i)].get();
}

BOOL DriveManager::IsDriveWriter(int32_t index) const {
  if (!m_initialized) return 0;
  CCDDrive* drive = GetDrive(index);
  if (drive == nullptr) return 0;
  for (eCapabilities c :
       {WriteCDR, WriteCDRW, WriteDVDRam, WriteDVDR, WriteDVDRW, WriteDVDPR, WriteDVDPRW}) {
    if (drive->GetCapabilityFlag(c)) return 1;
  }
  return 0;
}
