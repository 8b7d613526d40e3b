// The two decoders of the write speeds a drive offers: GET PERFORMANCE write speed descriptors
// and the descriptors at the end of page 2Ah.
#include "drive/write_speeds.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/endian.h"

namespace {

// A GET PERFORMANCE reply whose data length claims `claimed` descriptors and carries `speeds`.
std::vector<uint8_t> Performance(const std::vector<uint32_t>& speeds, size_t claimed) {
  std::vector<uint8_t> r(8 + 16 * speeds.size(), 0);
  StoreBE32(r.data(), static_cast<uint32_t>(4 + 16 * claimed));
  for (size_t k = 0; k < speeds.size(); ++k) StoreBE32(r.data() + 8 + 16 * k + 12, speeds[k]);
  return r;
}

// Page 2Ah with `count` claimed descriptors and `speeds` in them; page length as given.
std::vector<uint8_t> Page(const std::vector<uint16_t>& speeds, size_t count, size_t pageLength) {
  std::vector<uint8_t> p(32 + 4 * speeds.size(), 0);
  p[0] = 0x2A;
  p[1] = static_cast<uint8_t>(pageLength);
  StoreBE16(p.data() + 30, static_cast<uint16_t>(count));
  for (size_t k = 0; k < speeds.size(); ++k) StoreBE16(p.data() + 32 + 4 * k + 2, speeds[k]);
  return p;
}

TEST(WriteSpeeds, PerformanceDescriptorsFastestFirstWithinWhatWasTransferred) {
  const std::vector<uint32_t> want = {7800, 4800, 1200};
  // Out of order, a repeat and a zero; all claimed and transferred.
  auto r = Performance({1200, 7800, 0, 4800, 7800}, 5);
  EXPECT_EQ(WriteSpeedsFromPerformance(r.data(), r.size()), want);
  // The drive has more than the host asked for: only those transferred are read.
  r = Performance({7800, 4800, 1200}, 12);
  EXPECT_EQ(WriteSpeedsFromPerformance(r.data(), r.size()), want);
  // It claims fewer than it sent: the rest is not its answer.
  r = Performance({7800, 4800, 1200}, 2);
  EXPECT_EQ(WriteSpeedsFromPerformance(r.data(), r.size()), (std::vector<uint32_t>{7800, 4800}));
  // A cut descriptor, a header alone, nothing.
  r = Performance({7800, 4800}, 2);
  EXPECT_EQ(WriteSpeedsFromPerformance(r.data(), r.size() - 1), (std::vector<uint32_t>{7800}));
  EXPECT_TRUE(WriteSpeedsFromPerformance(r.data(), 8).empty());
  EXPECT_TRUE(WriteSpeedsFromPerformance(r.data(), 7).empty());
  EXPECT_TRUE(WriteSpeedsFromPerformance(nullptr, 100).empty());
}

TEST(WriteSpeeds, CapabilitiesPageDescriptorsWithinThePageLength) {
  const std::vector<uint32_t> want = {22160, 11080, 1385};
  auto p = Page({1385, 22160, 11080}, 3, 30 + 12);
  EXPECT_EQ(WriteSpeedsFromCapabilitiesPage(p.data(), p.size()), want);
  // A count beyond the page, or a page length that ends before the descriptors it counts.
  p = Page({22160, 11080, 1385}, 40, 30 + 12);
  EXPECT_EQ(WriteSpeedsFromCapabilitiesPage(p.data(), p.size()), want);
  p = Page({22160, 11080, 1385}, 3, 30 + 8);
  EXPECT_EQ(WriteSpeedsFromCapabilitiesPage(p.data(), p.size()),
            (std::vector<uint32_t>{22160, 11080}));
  // An MMC-2 page of 26 bytes carries none.
  p = Page({}, 0, 24);
  EXPECT_TRUE(WriteSpeedsFromCapabilitiesPage(p.data(), 26).empty());
}

}  // namespace
