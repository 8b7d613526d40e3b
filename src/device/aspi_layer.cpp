#include "device/aspi_layer.h"

#include <dlfcn.h>

#include "diag/log.h"

CASPILayer::~CASPILayer() {
  if (m_library != nullptr) ::dlclose(m_library);
}

BOOL CASPILayer::Initialize(CLog* log) {
  if (log == nullptr) return FALSE;
  m_library = ::dlopen(kAspiLibraryName, RTLD_NOW | RTLD_LOCAL);
  m_log = log;
  if (m_library == nullptr) return FALSE;
  // The library stays loaded until the transport is destroyed, even when an entry is missing.
  m_supportInfo = reinterpret_cast<SupportInfoFunction>(::dlsym(m_library, "GetASPI32SupportInfo"));
  m_sendCommand = reinterpret_cast<SendCommandFunction>(::dlsym(m_library, "SendASPI32Command"));
  if (m_supportInfo == nullptr || m_sendCommand == nullptr) return FALSE;
  m_adapterCount = static_cast<uint8_t>(m_supportInfo() & 0xFF);
  m_loaded = 1;
  m_log->WriteLine("ASPI Successfully Loaded.");
  m_log->WriteLine(CLog::kSeparator);
  return TRUE;
}

BOOL CASPILayer::GetDriveAddressByLetter(char letter, CDriveAddress& drive) {
  drive.driveLetter = letter;
  drive.hostAdapter = drive.target = drive.lun = 0;
  drive.deviceHandle = 0;
  return FALSE;
}

char CASPILayer::GetDriveLetterByAddress(CDriveAddress& drive) {
  drive.driveLetter = ' ';
  return ' ';
}

BOOL CASPILayer::ResetDevice(CDriveAddress&, uint32_t) { return FALSE; }
BOOL CASPILayer::OpenDevice(CDriveAddress&) { return TRUE; }
void CASPILayer::CloseDevice(CDriveAddress&) {}
BOOL CASPILayer::Dismount(CDriveAddress&) { return TRUE; }

BOOL CASPILayer::Execute(const uint8_t*, CDriveAddress&, uint8_t, void*, uint32_t, BOOL,
                         uint8_t*, uint32_t) {
  // No SRB layout is carried by this build, so even a loaded layer gets no command.
  return FALSE;
}

uint8_t CASPILayer::GetDeviceType(uint8_t, uint8_t, uint8_t) { return kDeviceTypeUnknown; }

uint8_t CASPILayer::GetAdapterCount() { return m_loaded ? m_adapterCount : 0; }
