/*
 * Decodes big-endian fields from the raw replies held in the records and formats the ATIP as text,
 * without sending commands or changing a record.
 */
#include "drive/disc_info.h"

#include "mmc/mmc_format.h"
#include "platform/endian.h"

namespace {
constexpr uint32_t kTocHeader = 4;
constexpr uint32_t kTocDescriptor = 8;
}  // namespace

uint32_t CTocRecord::GetTrackStart(uint32_t k) const {
  if (k < 1) return 0;
  const uint32_t offset = kTocHeader + (k - 1) * kTocDescriptor;
  // 804 bytes hold 100 descriptors: k = 100 ends exactly at 804, k = 101 returns 0.
  if (offset + kTocDescriptor > kTocLength) return 0;
  return LoadBE32(data + offset + 4);
}

// An out-of-range track also gives 0, so 0 alone does not prove a data track.
BOOL CTocRecord::IsAudioTrack(uint32_t k) const {
  if (k < 1 || k > GetLastTrack()) return 0;
  const uint32_t offset = kTocHeader + (k - 1) * kTocDescriptor;
  if (offset + kTocDescriptor > kTocLength) return 0;
  return (data[offset + 1] & 0x04) == 0 ? 1 : 0;  // control bit 2: data track
}

uint32_t CTrackInfoRecord::GetNextWritableAddress() const { return LoadBE32(data + 12); }
uint32_t CTrackInfoRecord::GetFreeBlocks() const { return LoadBE32(data + 16); }

std::string FormatATIP(const CAtipRecord& atip) {
  const uint8_t* a = atip.data;
  return msf::Text(msf::Frames(a[8], a[9], a[10])) + "-" +
         msf::Text(msf::Frames(a[12], a[13], a[14]));
}
