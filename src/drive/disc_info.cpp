#include "drive/disc_info.h"

#include <cstdio>

#include "platform/endian.h"

namespace {
constexpr uint32_t kTocHeader = 4;
constexpr uint32_t kTocDescriptor = 8;
}  // namespace

uint32_t CTocRecord::GetTrackStart(uint32_t k) const {
  if (k < 1) return 0;
  const uint32_t offset = kTocHeader + (k - 1) * kTocDescriptor;
  if (offset + kTocDescriptor > kTocLength) return 0;
  return LoadBE32(data + offset + 4);
}

BOOL CTocRecord::IsAudioTrack(uint32_t k) const {
  if (k < 1 || k > GetLastTrack()) return 0;
  const uint32_t offset = kTocHeader + (k - 1) * kTocDescriptor;
  if (offset + kTocDescriptor > kTocLength) return 0;
  return (data[offset + 1] & 0x04) == 0 ? 1 : 0;  // control bit 2: data track
}

uint32_t CTrackInfoRecord::GetNextWritableAddress() const { return LoadBE32(data + 12); }
uint32_t CTrackInfoRecord::GetFreeBlocks() const { return LoadBE32(data + 16); }

namespace {
std::string FormatFrames(uint32_t f) {
  const uint32_t minutes = (f / 75) / 60;
  const uint32_t seconds = (f / 75) % 60;
  const uint32_t frames = f - (minutes * 60 * 75 + seconds * 75);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", minutes, seconds, frames);
  return buf;
}
}  // namespace

std::string FormatATIP(const CAtipRecord& atip) {
  const uint8_t* a = atip.data;
  const uint32_t f1 = a[8] * 4500u + a[9] * 75u + a[10];
  const uint32_t f2 = a[12] * 4500u + a[13] * 75u + a[14];
  return FormatFrames(f1) + "-" + FormatFrames(f2);
}
