#pragma once
// Fixture step of the drive and control tests, not under test itself: puts an image on the
// emulated recorder's medium as a track-at-once session, with the commands a writer sends.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "device/interface_layer.h"
#include "drive/cd_drive.h"
#include "platform/endian.h"

// Records the image as one track-at-once session that leaves the disc open for another, with the
// commands a writer sends (this layer has no write flow of its own): write parameters page (or,
// on a blank DVD+RW, FORMAT UNIT of type 26h), WRITE(10) at the next writable address (on CD
// followed by zero blocks up to the 300 of a 4-second track), SYNCHRONIZE CACHE, CLOSE TRACK,
// CLOSE SESSION.
inline bool RecordSession(CCDDrive& d, const std::string& iso) {
  std::ifstream in(iso, std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (image.empty() || image.size() % 2048) return false;
  CInterfaceLayer* t = d.GetTransport();
  uint8_t sense[16];
  d.RefreshDiscInfo();
  const int32_t media = d.GetDiscInfo()->GetMediaType();
  if (media == mtCD || media == mtCDRW) image.resize(std::max<size_t>(image.size(), 300 * 2048), 0);
  if (media == mtDVDPRW) {
    uint8_t format[12] = {0, 0x82, 0, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0x26 << 2};  // FOV, immediate
    uint8_t cdb[16] = {0x04, 0x11};
    if (!t->Execute(cdb, d, 6, format, sizeof format, TRUE, sense, 1800) || !d.WaitUntilReady())
      return false;
  } else {
    uint8_t page[56] = {};
    uint8_t len = 0;
    if (!d.GetWriteModePage(page, &len, 0)) return false;
    page[2] = (page[2] & 0xF0) | 0x01;  // track-at-once
    page[3] = 0xC0 | 0x04;              // multi-session: next session allowed; data track
    page[4] = 0x08;                     // mode 1
    if (!d.SetWriteModePage(page, len)) return false;
  }
  d.RefreshDiscInfo();
  const uint32_t nwa = d.GetNextWritableAddress();
  const uint32_t blocks = static_cast<uint32_t>(image.size() / 2048);
  for (uint32_t at = 0; at < blocks; at += 27) {
    const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(27, blocks - at));
    uint8_t cdb[16] = {0x2A};
    StoreBE32(cdb + 2, nwa + at);
    StoreBE16(cdb + 7, n);
    if (!t->Execute(cdb, d, 10, image.data() + at * 2048ull, n * 2048u, TRUE, sense, 200))
      return false;
  }
  if (!d.SyncCache(1800)) return false;
  uint8_t closeTrack[16] = {0x5B, 0, 1, 0, 0, 1};
  if (!t->Execute(closeTrack, d, 10, nullptr, 0, FALSE, sense, 1800) || !d.WaitUntilReady())
    return false;
  uint8_t closeSession[16] = {0x5B, 0, 2};
  return t->Execute(closeSession, d, 10, nullptr, 0, FALSE, sense, 1800) && d.WaitUntilReady();
}
