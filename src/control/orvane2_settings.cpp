// Settings entries of Orvane2: the gets and puts of properties 2 to 22, the version texts, the
// cache folder and the log switch.
#include "control/orvane2.h"
#include "platform/file_system.h"
#include "platform/text.h"

namespace {
// 53 asterisks, the frame of the logging header.
constexpr const char* kLogStars = "*****************************************************";
}  // namespace

// The identifiers and the image flags below are read by the image's build on the recording's
// reader thread: while it runs they stay as they are (the settings the control only hands to
// the next recording are not read by it and change at any time).
HRESULT Orvane2::PutIdentifier(eVolumeIdentifier which, BSTR_IN value) {
  if (ImageInUse()) return S_OK;
  m_image.SetIdentifier(which, Utf16ToUtf8(value));
  SetDirty();
  return S_OK;
}

HRESULT Orvane2::GetIdentifier(eVolumeIdentifier which, BSTR* out) const {
  if (!out) return E_POINTER;
  *out = Utf8ToUtf16(m_image.GetIdentifier(which));
  return S_OK;
}

HRESULT Orvane2::PutFlag(BOOL* flag, VARIANT_BOOL value) {
  *flag = FromVariantBool(value);
  SetDirty();
  return S_OK;
}

HRESULT Orvane2::GetFlag(BOOL flag, VARIANT_BOOL* out) const {
  if (!out) return E_POINTER;
  *out = ToVariantBool(flag != FALSE);
  return S_OK;
}

#define ORVANE2_IDENTIFIER(Name, Which)                                                           \
  HRESULT Orvane2::get_##Name(BSTR* out) { return GetIdentifier(eVolumeIdentifier::Which, out); } \
  HRESULT Orvane2::put_##Name(BSTR_IN value) {                                                    \
    return PutIdentifier(eVolumeIdentifier::Which, value);                                        \
  }

ORVANE2_IDENTIFIER(VolumeIdentifier, kVolume)
ORVANE2_IDENTIFIER(VolumeSystemIdentifier, kSystem)
ORVANE2_IDENTIFIER(VolumeSetIdentifier, kVolumeSet)
ORVANE2_IDENTIFIER(VolumePublisherIdentifier, kPublisher)
ORVANE2_IDENTIFIER(VolumeDataPreparerIdentifier, kDataPreparer)
ORVANE2_IDENTIFIER(VolumeApplicationIdentifier, kApplication)
ORVANE2_IDENTIFIER(VolumeCopyrightFileIdentifier, kCopyrightFile)
ORVANE2_IDENTIFIER(VolumeAbstractFileIdentifier, kAbstractFile)
ORVANE2_IDENTIFIER(VolumeBiblioFileIdentifier, kBiblioFile)
#undef ORVANE2_IDENTIFIER

#define ORVANE2_FLAG(Name, Member)                                                \
  HRESULT Orvane2::get_##Name(VARIANT_BOOL* out) { return GetFlag(Member, out); } \
  HRESULT Orvane2::put_##Name(VARIANT_BOOL value) { return PutFlag(&Member, value); }

ORVANE2_FLAG(TestWrite, m_bTestWrite)
ORVANE2_FLAG(CacheImage, m_bCacheImage)
ORVANE2_FLAG(CloseDisc, m_bCloseDisc)
ORVANE2_FLAG(CloseSession, m_bCloseSession)
ORVANE2_FLAG(AutoVerify, m_bAutoVerify)
#undef ORVANE2_FLAG

// The DVD padding flag is handed to the image's track at once, so the next layout (a volume
// size, an image file, a recording) pads to the DVD minimum; the control's copy is what the
// host reads back.
HRESULT Orvane2::get_DVDHighCompatibilityMode(VARIANT_BOOL* out) {
  return GetFlag(m_bDVDHighCompatibilityMode, out);
}
HRESULT Orvane2::put_DVDHighCompatibilityMode(VARIANT_BOOL value) {
  if (ImageInUse()) return S_OK;
  m_image.SetDVDMinimumSize(FromVariantBool(value));
  return PutFlag(&m_bDVDHighCompatibilityMode, value);
}

// Kept in the image: a reset of the image (Clear, import) may change them, so the get asks it.
HRESULT Orvane2::get_UseFileDates(VARIANT_BOOL* out) {
  return GetFlag(m_image.GetUseFileDates(), out);
}
HRESULT Orvane2::put_UseFileDates(VARIANT_BOOL value) {
  if (ImageInUse()) return S_OK;
  m_image.SetUseFileDates(FromVariantBool(value));
  SetDirty();
  return S_OK;
}
HRESULT Orvane2::get_UseVersionDelimiters(VARIANT_BOOL* out) {
  return GetFlag(m_image.GetUseVersionDelimiters(), out);
}
HRESULT Orvane2::put_UseVersionDelimiters(VARIANT_BOOL value) {
  if (ImageInUse()) return S_OK;
  m_image.SetUseVersionDelimiters(FromVariantBool(value));
  SetDirty();
  return S_OK;
}

// WriteType is stored as given; a value other than 0, 1, 2 is refused by the recording entry.
HRESULT Orvane2::get_WriteType(eWriteType* out) {
  if (!out) return E_POINTER;
  *out = m_writeType;
  return S_OK;
}
HRESULT Orvane2::put_WriteType(eWriteType value) {
  m_writeType = value;
  SetDirty();
  return S_OK;
}

// Any non-zero VolumeType turns the Joliet hierarchy on.
HRESULT Orvane2::get_VolumeType(eVolumeType* out) {
  if (!out) return E_POINTER;
  *out = m_volumeType;
  return S_OK;
}
HRESULT Orvane2::put_VolumeType(eVolumeType value) {
  if (ImageInUse()) return S_OK;
  m_volumeType = value;
  m_image.SetJoliet(value != 0 ? TRUE : FALSE);
  SetDirty();
  return S_OK;
}

// Only level 1 gives level-1 names; every other value names by level 2.
HRESULT Orvane2::get_ISOComplianceLevel(eISOComplianceLevel* out) {
  if (!out) return E_POINTER;
  *out = m_complianceLevel;
  return S_OK;
}
HRESULT Orvane2::put_ISOComplianceLevel(eISOComplianceLevel value) {
  if (ImageInUse()) return S_OK;
  m_complianceLevel = value;
  m_image.SetLevel1(value == lvISO9660Level_1 ? TRUE : FALSE);
  m_image.SetMultiExtent(value == lvISO9660Level_3 ? TRUE : FALSE);
  SetDirty();
  return S_OK;
}

HRESULT Orvane2::get_FollowLinks(VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = ToVariantBool(m_image.GetFollowLinks() != FALSE);
  return S_OK;
}
HRESULT Orvane2::put_FollowLinks(VARIANT_BOOL value) {
  if (ImageInUse()) return S_OK;
  m_image.SetFollowLinks(FromVariantBool(value));
  return S_OK;
}

HRESULT Orvane2::get_RockRidge(eRockRidge* out) {
  if (!out) return E_POINTER;
  *out = static_cast<eRockRidge>(m_image.GetRockRidge());
  return S_OK;
}
HRESULT Orvane2::put_RockRidge(eRockRidge value) {
  if (ImageInUse()) return S_OK;
  m_image.SetRockRidge(value == rrNone       ? eRockRidgeMode::kOff
                       : value == rrRational ? eRockRidgeMode::kRational
                                             : eRockRidgeMode::kOn);
  return S_OK;
}

HRESULT Orvane2::get_BufferSizeBlocks(int32_t* out) {
  if (!out) return E_POINTER;
  *out = m_bufferSizeBlocks;
  return S_OK;
}
HRESULT Orvane2::put_BufferSizeBlocks(int32_t value) {
  m_bufferSizeBlocks = value;
  SetDirty();
  return S_OK;
}

HRESULT Orvane2::GetVersion(BSTR* out) {
  if (!out) return E_POINTER;
  *out = Utf8ToUtf16(kVersion);
  return S_OK;
}

HRESULT Orvane2::GetLibraryBuild(BSTR* out) {
  if (!out) return E_POINTER;
  *out = Utf8ToUtf16(kLibraryBuild);
  return S_OK;
}

HRESULT Orvane2::GetCacheFilePath(BSTR* out) {
  if (!out) return E_POINTER;
  *out = Utf8ToUtf16(m_cacheFolder);
  return S_OK;
}

HRESULT Orvane2::SetCacheFilePath(BSTR_IN folder, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  const std::string path = Utf16ToUtf8(folder);
  const auto attrs = GetFileAttributes(path);
  if (!attrs || !attrs->isDirectory) return S_OK;
  m_cacheFolder = path;  // as given: no separator is added
  *out = VARIANT_TRUE;
  return S_OK;
}

HRESULT Orvane2::SetLogging(BSTR_IN fileName, VARIANT_BOOL enable, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  m_bLoggingOn = FromVariantBool(enable);
  if (m_bLoggingOn) {
    // On failure the flag stays on; with no file open every later write is skipped.
    if (!m_log.Open(Utf16ToUtf8(fileName))) return S_OK;
    m_log.WriteLine(kLogStars);
    m_log.WriteLine(std::string("Orvane Version = ") + kVersion);
    m_log.WriteLine(kLogStars);
  }
  if (m_openDrive) m_openDrive->EnableLog(m_bLoggingOn);
  *out = VARIANT_TRUE;
  return S_OK;
}
