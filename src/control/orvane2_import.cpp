// ImportISOTrack: the previous session of the open drive's disc taken into the image; the
// extent of an item, which a host listing the imported files shows.
#include "control/disc_import.h"
#include "control/orvane2.h"
#include "drive/cd_drive.h"
#include "isofs/iso_image.h"
#include "isofs/iso_item.h"
#include "platform/text.h"

HRESULT Orvane2::ImportISOTrack(VARIANT_BOOL bImportJoliet, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  if (m_openDrive == nullptr || ImageInUse()) return S_OK;
  // The import is many commands in a row; the device stays open for all of them.
  CHoldDevice hold(*m_openDrive);
  const BOOL ok =
      ImportLastSession(*m_openDrive, m_importer, m_image, FromVariantBool(bImportJoliet));
  *out = ToVariantBool(ok != FALSE);
  return S_OK;
}

HRESULT Orvane2::GetISOItemExtentLBA(BSTR_IN destPath, int32_t* out) {
  if (!out) return E_POINTER;
  *out = -1;
  const CISOItem* item = m_image.FindItem(Utf16ToUtf8(destPath));
  if (item != nullptr && !item->IsDirectory()) *out = static_cast<int32_t>(item->ExtentLBA());
  return S_OK;
}

HRESULT Orvane2::GetISOItemPosix(BSTR_IN destPath, int32_t* mode, int32_t* uid, int32_t* gid,
                                 BSTR* linkTarget, VARIANT_BOOL* out) {
  if (!mode || !uid || !gid || !linkTarget || !out) return E_POINTER;
  *mode = *uid = *gid = 0;
  linkTarget->clear();
  *out = VARIANT_FALSE;
  std::string path = Utf16ToUtf8(destPath);
  const CISOItem* item = m_image.FindItem(path);
  if (item == nullptr) item = m_image.FindDirectory(path);
  if (item == nullptr || !item->Posix().known) return S_OK;
  *mode = static_cast<int32_t>(item->Posix().mode);
  *uid = static_cast<int32_t>(item->Posix().uid);
  *gid = static_cast<int32_t>(item->Posix().gid);
  if (!item->IsDirectory())
    *linkTarget = Utf8ToUtf16(const_cast<CISOItem*>(item)->AsFile()->LinkTarget());
  *out = VARIANT_TRUE;
  return S_OK;
}

HRESULT Orvane2::GetISOItemSize(BSTR_IN destPath, double* out) {
  if (!out) return E_POINTER;
  *out = 0;
  const CISOItem* item = m_image.FindItem(Utf16ToUtf8(destPath));
  if (item != nullptr && !item->IsDirectory()) *out = static_cast<double>(item->FileSize());
  return S_OK;
}
