#include "device/interface_layer.h"

#include <cstring>

// The mode-page helpers are shared by both transports; they are written in the transport's
// device-access issue. Until then they refuse, so nothing can pretend a page was read or set.
BOOL CInterfaceLayer::ModeSense(CDriveAddress&, uint8_t, uint8_t*, uint8_t, uint8_t*, uint8_t*,
                                uint8_t) {
  return FALSE;
}
BOOL CInterfaceLayer::ModeSelectPage(CDriveAddress&, const uint8_t*, uint8_t, uint8_t*) {
  return FALSE;
}
BOOL CInterfaceLayer::ModeSelectBlockDescriptor(CDriveAddress&, const uint8_t*, uint8_t, uint8_t*) {
  return FALSE;
}
void CInterfaceLayer::ClearCommandBlock(uint8_t* cdb16) { std::memset(cdb16, 0, 16); }
