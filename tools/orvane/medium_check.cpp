#include "medium_check.h"

bool MediumAllows(CHost& host, eMediumUse use, const std::string& what) {
  IOrvane2& c = host.Control();
  CMediumState m;
  c.GetMediaType(&m.type);
  c.GetDiscStatus(&m.disc);
  c.GetLastSessionStatus(&m.lastSession);
  const std::string why = MediumRefusalText(use, m, host.OpenedLetter());
  if (why.empty()) return true;
  CHost::Error(what + " failed: " + why);
  return false;
}
