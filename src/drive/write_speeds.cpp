// GetWriteSpeeds and the decoders of write_speeds.h.
#include "drive/write_speeds.h"

#include <algorithm>
#include <functional>

#include "drive/cd_drive.h"
#include "mmc/mmc_format.h"
#include "platform/endian.h"

namespace {

// Descriptors asked of GET PERFORMANCE; drives list a dozen or so per medium.
constexpr uint16_t kMaxPerformanceDescriptors = 64;

std::vector<uint32_t> FastestFirst(std::vector<uint32_t> speeds) {
  speeds.erase(std::remove(speeds.begin(), speeds.end(), 0u), speeds.end());
  std::sort(speeds.begin(), speeds.end(), std::greater<>());
  speeds.erase(std::unique(speeds.begin(), speeds.end()), speeds.end());
  return speeds;
}

}  // namespace

std::vector<uint32_t> WriteSpeedsFromPerformance(const uint8_t* reply, size_t length) {
  if (reply == nullptr || length < 8) return {};
  // The data length counts every descriptor the drive has, not only those transferred.
  const size_t available = std::min<size_t>(LoadBE32(reply), length - 4);
  std::vector<uint32_t> speeds;
  for (size_t at = 8; available >= 4 && at + 16 <= available + 4; at += 16)
    speeds.push_back(LoadBE32(reply + at + 12));
  return FastestFirst(std::move(speeds));
}

std::vector<uint32_t> WriteSpeedsFromCapabilitiesPage(const uint8_t* page, size_t length) {
  if (page == nullptr || length < 32) return {};
  const size_t inPage = std::min<size_t>(length, size_t{page[1]} + 2);
  const size_t count = LoadBE16(page + 30);
  std::vector<uint32_t> speeds;
  for (size_t k = 0; k < count && 32 + 4 * k + 4 <= inPage; ++k)
    speeds.push_back(LoadBE16(page + 32 + 4 * k + 2));
  return FastestFirst(std::move(speeds));
}

std::vector<uint32_t> CCDDrive::GetWriteSpeeds() {
  uint8_t cdb[16] = {opcode::kGetPerformance};
  StoreBE16(cdb + 8, kMaxPerformanceDescriptors);
  cdb[10] = 0x03;  // write speed descriptors
  std::vector<uint8_t> reply(8 + 16u * kMaxPerformanceDescriptors, 0);
  uint8_t sense[kSenseLength] = {};
  if (Issue("GetPerformance", cdb, 12, reply.data(), static_cast<uint32_t>(reply.size()), FALSE,
            kDefaultTimeout, eLog::kFailureOnly, nullptr, true, sense)) {
    std::vector<uint32_t> speeds = WriteSpeedsFromPerformance(reply.data(), reply.size());
    if (!speeds.empty()) return speeds;
  } else if ((sense[2] & 0x0F) != 0x05) {
    return {};  // no medium, not ready: nothing to list, and page 2Ah would not say more
  }
  // A drive that does not know the command (or has no descriptors) may list its speeds in page
  // 2Ah; one that has none there either offers at least the fastest of bytes 18..19.
  uint8_t page[kModePageBufferSize] = {};
  uint8_t pageLength = 0;
  if (!SenseModePage("GetWriteSpeeds", mode_page::kCapabilities, page, sizeof page - 8, &pageLength,
                     0))
    return {};
  std::vector<uint32_t> speeds = WriteSpeedsFromCapabilitiesPage(page, pageLength);
  if (speeds.empty() && LoadBE16(page + 18) != 0) speeds.push_back(LoadBE16(page + 18));
  return speeds;
}
