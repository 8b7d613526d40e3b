// Drive and media entries of Orvane2: finding the drives, opening one, moving its tray and
// asking about the loaded medium. Each entry checks the control's state, calls one operation of
// the drive manager or of the open drive and converts the answer; the out argument holds the
// failure value until the call has succeeded.
#include <cstdint>

#include "control/orvane2.h"
#include "drive/disc_content.h"
#include "drive/disc_info.h"
#include "platform/endian.h"
#include "platform/text.h"
#include "recording/cd_writer.h"
#include "writers/dvd_writer.h"

namespace {
// The drive layer keeps counts as 16-bit values; the host sees them sign-extended.
int32_t SignExtend16(uint32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
}  // namespace

CCDWriter* Orvane2::OpenWriter() const {
  // Only drives that pass the writer test can be opened, and the factory builds those as writer
  // objects; a reader forced into a writer class never passes the test.
  return dynamic_cast<CCDWriter*>(m_openDrive);
}

HRESULT Orvane2::InitDrives(VARIANT_BOOL bUseNTASPI, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  if (m_bDrivesInitialised) {
    *out = VARIANT_TRUE;
    return S_OK;
  }
  m_driveManager.SetDriveCreator(CreateWriterObject);
  m_bDrivesInitialised =
      m_driveManager.InitDrives(m_bLoggingOn, &m_log, FromVariantBool(bUseNTASPI)) ? TRUE : FALSE;
  *out = ToVariantBool(m_bDrivesInitialised);
  return S_OK;
}

HRESULT Orvane2::GetDriveCount(int32_t* out) {
  if (!out) return E_POINTER;
  *out = SignExtend16(static_cast<uint32_t>(m_driveManager.GetDriveCount()));
  return S_OK;
}

HRESULT Orvane2::GetDriveLetter(int16_t index, BSTR* out) {
  if (!out) return E_POINTER;
  out->clear();
  if (const CCDDrive* d = m_driveManager.GetDrive(index))
    *out = Utf8ToUtf16(std::string(1, d->GetLetter()));
  return S_OK;
}

HRESULT Orvane2::GetDriveVendor(int16_t index, BSTR* out) {
  if (!out) return E_POINTER;
  out->clear();
  if (const CCDDrive* d = m_driveManager.GetDrive(index)) *out = Utf8ToUtf16(d->GetVendor());
  return S_OK;
}

HRESULT Orvane2::GetDriveModel(int16_t index, BSTR* out) {
  if (!out) return E_POINTER;
  out->clear();
  if (const CCDDrive* d = m_driveManager.GetDrive(index)) *out = Utf8ToUtf16(d->GetModel());
  return S_OK;
}

HRESULT Orvane2::IsDriveWriter(int16_t index, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  if (!m_bDrivesInitialised) return S_OK;
  *out = ToVariantBool(m_driveManager.IsDriveWriter(index) != 0);
  return S_OK;
}

HRESULT Orvane2::OpenDrive(int16_t index, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  if (!m_bDrivesInitialised || !m_driveManager.IsDriveWriter(index)) return S_OK;
  m_openDrive = m_driveManager.GetDrive(index);
  m_writeSpeeds.clear();  // they were another drive's
  m_openDrive->EnableLog(m_bLoggingOn);
  *out = VARIANT_TRUE;
  return S_OK;
}

HRESULT Orvane2::GetDriveCapabilityFlagByIndex(int16_t index, eCapabilities capability,
                                               VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  if (!m_bDrivesInitialised) return S_OK;
  if (const CCDDrive* d = m_driveManager.GetDrive(index))
    *out = ToVariantBool(d->GetCapabilityFlag(capability) != 0);
  return S_OK;
}

HRESULT Orvane2::GetDriveRevision(int16_t index, BSTR* out) {
  if (!out) return E_POINTER;
  out->clear();
  if (const CCDDrive* d = m_driveManager.GetDrive(index)) *out = Utf8ToUtf16(d->GetRevision());
  return S_OK;
}

HRESULT Orvane2::GetDriveClass(int16_t index, BSTR* out) {
  if (!out) return E_POINTER;
  out->clear();
  const CCDDrive* d = m_driveManager.GetDrive(index);
  if (d == nullptr) return S_OK;
  // Most derived first: a CDVDWriter is also a CCDWriterMMC.
  const char* name = dynamic_cast<const CDVDWriter*>(d)     ? "CDVDWriter"
                     : dynamic_cast<const CCDWriterMMC*>(d) ? "CCDWriterMMC"
                     : dynamic_cast<const CCDWriter*>(d)    ? "CCDWriter"
                                                            : "CCDDrive";
  *out = Utf8ToUtf16(name);
  return S_OK;
}

HRESULT Orvane2::GetDriveMaxReadSpeed(int16_t index, int32_t* out) {
  if (!out) return E_POINTER;
  *out = 0;
  if (const CCDDrive* d = m_driveManager.GetDrive(index))
    if (d->IsCapabilitiesValid()) *out = d->GetMaxReadSpeed();
  return S_OK;
}

HRESULT Orvane2::GetDriveMaxWriteSpeed(int16_t index, int32_t* out) {
  if (!out) return E_POINTER;
  *out = 0;
  // Bytes 18-19 of page 2Ah as read at the scan; GetMaxWriteSpeed reads the page afresh.
  if (const CCDDrive* d = m_driveManager.GetDrive(index))
    if (d->IsCapabilitiesValid()) *out = LoadBE16(d->GetCapabilitiesPage() + 18);
  return S_OK;
}

// ---- open-drive entries ----

HRESULT Orvane2::EjectLoad(VARIANT_BOOL bLoad, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  if (!m_openDrive) return S_OK;
  const BOOL ok = FromVariantBool(bLoad) ? m_openDrive->Load(1) : m_openDrive->Eject(1);
  *out = ToVariantBool(ok != 0);
  return S_OK;
}

HRESULT Orvane2::LockUnlock(VARIANT_BOOL bUnlock, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  if (!m_openDrive) return S_OK;
  const BOOL ok = FromVariantBool(bUnlock) ? m_openDrive->Unlock() : m_openDrive->Lock();
  *out = ToVariantBool(ok != 0);
  return S_OK;
}

HRESULT Orvane2::GetMediaType(eMediaType* out) {
  if (!out) return E_POINTER;
  *out = mtCD;
  if (!m_openDrive) return S_OK;
  CHoldDevice hold(*m_openDrive);
  m_openDrive->RefreshDiscInfo();
  *out = static_cast<eMediaType>(m_openDrive->DiscInfo().GetMediaType());
  return S_OK;
}

HRESULT Orvane2::GetDiscStatus(eDiscStatus* out) {
  if (!out) return E_POINTER;
  *out = dsUnknown;
  if (!m_openDrive) return S_OK;
  CHoldDevice hold(*m_openDrive);
  *out = m_openDrive->DiscInfo().GetDiscStatus();
  return S_OK;
}

HRESULT Orvane2::GetDiscType(eDiscType* out) {
  if (!out) return E_POINTER;
  *out = dtUnknown;
  if (!m_openDrive) return S_OK;
  CHoldDevice hold(*m_openDrive);
  *out = m_openDrive->DiscInfo().GetDiscType();
  return S_OK;
}

HRESULT Orvane2::GetSessionCount(int32_t* out) {
  if (!out) return E_POINTER;
  *out = 0;
  if (!m_openDrive) return S_OK;
  CHoldDevice hold(*m_openDrive);
  *out = SignExtend16(m_openDrive->DiscInfo().GetSessionCount());
  return S_OK;
}

HRESULT Orvane2::GetLastSessionStatus(eSessionStatus* out) {
  if (!out) return E_POINTER;
  *out = ssEmpty;
  if (!m_openDrive) return S_OK;
  CHoldDevice hold(*m_openDrive);
  *out = m_openDrive->DiscInfo().GetLastSessionStatus();
  return S_OK;
}

HRESULT Orvane2::IsMultiSessionAllowed(VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  if (!m_openDrive) return S_OK;
  CHoldDevice hold(*m_openDrive);
  *out = ToVariantBool(m_openDrive->DiscInfo().IsAppendable() != 0);
  return S_OK;
}

BOOL Orvane2::ProbeContent(DiscContentInfo* content) {
  if (!m_openDrive) return FALSE;
  CHoldDevice hold(*m_openDrive);
  // The answers are the probe's values whatever it returned: a probe that stops early (no data
  // track, a read failure) still reports the space it found.
  content->Probe(*m_openDrive);
  return TRUE;
}

HRESULT Orvane2::GetDiscFreeSpaceBlocks(int32_t* out) {
  if (!out) return E_POINTER;
  *out = 0;
  DiscContentInfo content;
  if (ProbeContent(&content)) *out = content.GetFreeBlocks();
  return S_OK;
}

HRESULT Orvane2::GetDiscTotalSpaceBlocks(int32_t* out) {
  if (!out) return E_POINTER;
  *out = 0;
  DiscContentInfo content;
  if (ProbeContent(&content)) *out = content.GetTotalBlocks();
  return S_OK;
}

HRESULT Orvane2::GetDiscUsedSpaceBlocks(int32_t* out) {
  if (!out) return E_POINTER;
  *out = 0;
  DiscContentInfo content;
  if (ProbeContent(&content)) *out = content.GetUsedBlocks();
  return S_OK;
}

HRESULT Orvane2::IsImportPermitted(VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  DiscContentInfo content;
  if (ProbeContent(&content)) *out = ToVariantBool(content.IsImportable() != 0);
  return S_OK;
}

HRESULT Orvane2::DoesFileSystemExist(int32_t fsType, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  DiscContentInfo content;
  if (ProbeContent(&content))
    *out = ToVariantBool(content.HasFileSystem(static_cast<uint32_t>(fsType)) != 0);
  return S_OK;
}

HRESULT Orvane2::GetATIPInfoString(BSTR* out) {
  if (!out) return E_POINTER;
  out->clear();
  if (!m_openDrive) return S_OK;
  // A medium without ATIP (pressed discs, DVDs) or a failed read answers "", not the zeroed
  // record's "00:00:00-00:00:00", which would pass for an ATIP that was read.
  if (!m_openDrive->ReadATIPInfo()) return S_OK;
  *out = Utf8ToUtf16(FormatATIP(m_openDrive->GetAtipRecord()));
  return S_OK;
}

HRESULT Orvane2::GetMaxWriteSpeed(int32_t* out) {
  if (!out) return E_POINTER;
  *out = 0;
  if (!m_openDrive) return S_OK;
  CHoldDevice hold(*m_openDrive);
  *out = m_openDrive->GetMaxWriteSpeed();
  return S_OK;
}

HRESULT Orvane2::GetCurrentProfile(int32_t* out) {
  if (!out) return E_POINTER;
  *out = 0;
  if (!m_openDrive) return S_OK;
  CHoldDevice hold(*m_openDrive);
  *out = m_openDrive->GetCurrentProfile();
  return S_OK;
}

HRESULT Orvane2::GetWriteSpeedCount(int32_t* out) {
  if (!out) return E_POINTER;
  *out = 0;
  m_writeSpeeds.clear();
  if (!m_openDrive) return S_OK;
  CHoldDevice hold(*m_openDrive);
  m_writeSpeeds = m_openDrive->GetWriteSpeeds();
  *out = static_cast<int32_t>(m_writeSpeeds.size());
  return S_OK;
}

HRESULT Orvane2::GetWriteSpeed(int32_t index, int32_t* out) {
  if (!out) return E_POINTER;
  *out = 0;
  if (index >= 1 && static_cast<size_t>(index) <= m_writeSpeeds.size())
    *out = static_cast<int32_t>(m_writeSpeeds[index - 1]);
  return S_OK;
}

HRESULT Orvane2::GetDriveCapabilityFlag(eCapabilities capability, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  if (!m_openDrive) return S_OK;
  *out = ToVariantBool(m_openDrive->GetCapabilityFlag(capability) != 0);
  return S_OK;
}
