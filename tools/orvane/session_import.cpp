/*
 * Imports the last session through the control and, only after a refusal, asks the medium which
 * cause the error line should give.
 */
#include "session_import.h"

bool DiscHasJoliet(CHost& host) {
  VARIANT_BOOL has = VARIANT_FALSE;
  host.Control().DoesFileSystemExist(fsJoliet, &has);
  return IsVariantTrue(has);
}

bool ImportDiscSession(CHost& host, bool joliet, const std::string& what) {
  IOrvane2& c = host.Control();
  VARIANT_BOOL ok = VARIANT_FALSE;
  c.ImportISOTrack(joliet ? VARIANT_TRUE : VARIANT_FALSE, &ok);
  if (IsVariantTrue(ok)) return true;
  VARIANT_BOOL importable = VARIANT_FALSE;
  c.IsImportPermitted(&importable);
  std::string why = "the last session could not be read";
  // The general reason stands unless a query gives a narrower one; the Joliet probe runs only when
  // a Joliet import failed on an importable disc.
  if (!IsVariantTrue(importable))
    why = "the disc holds no ISO 9660 or Joliet file system";
  else if (joliet && !DiscHasJoliet(host))
    why = "the last session has no Joliet tree";
  CHost::Error(what + " failed: drive " + host.OpenedLetter() + ": " + why);
  return false;
}
