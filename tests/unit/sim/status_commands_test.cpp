// The status and performance commands the kernel and other makers' programs poll: GET EVENT
// STATUS NOTIFICATION (a medium change reported once), MECHANISM STATUS, READ BUFFER CAPACITY,
// GET PERFORMANCE (write speed descriptors) and SET STREAMING (speeds taken from the drive's list).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/endian.h"
#include "support/sim_test_util.h"

namespace {

// GESN, polled, for the classes in `classes`; returns the reply.
CSimReply Events(CEmulatedRecorder& r, uint8_t classes) {
  return Send(r, {0x4A, 0x01, 0, 0, classes, 0, 0, 0, 8, 0}, 8);
}

TEST(SimStatus, MediaEventsAreReportedOnceAndTheTrayStateAlways) {
  auto r = MakeRecorder("dvd-writer", "cd-r");
  auto e = Events(*r, 0x10);
  ASSERT_TRUE(e.Good()) << e.Sense();
  EXPECT_EQ(e.data[2], 0x04);         // media class, NEA clear
  EXPECT_EQ(e.data[3] & 0x10, 0x10);  // media events supported
  EXPECT_EQ(e.data[4], 0x00);         // no change
  EXPECT_EQ(e.data[5], 0x02);         // medium present, tray closed

  ASSERT_TRUE(Send(*r, {0x1B, 0, 0, 0, 2, 0}).Good());  // eject
  e = Events(*r, 0x10);
  EXPECT_EQ(e.data[4], 0x03);  // medium removal
  EXPECT_EQ(e.data[5], 0x01);  // tray open
  EXPECT_EQ(Events(*r, 0x10).data[4], 0x00);
  ASSERT_TRUE(Send(*r, {0x1B, 0, 0, 0, 3, 0}).Good());  // load
  e = Events(*r, 0x10);
  EXPECT_EQ(e.data[4], 0x02);  // new medium
  EXPECT_EQ(e.data[5], 0x02);
  // The unit attention of the load is still due: GESN does not clear it.
  EXPECT_EQ(Send(*r, {0, 0, 0, 0, 0, 0}).Sense(), "6/28/00");
  EXPECT_EQ(Send(*r, {0, 0, 0, 0, 0, 0}).Sense(), "ok");

  // Classes the drive does not have: NEA; asynchronous notification: refused.
  e = Events(*r, 0x08);  // external request
  EXPECT_EQ(e.data[2] & 0x80, 0x80);
  EXPECT_EQ(Send(*r, {0x4A, 0x00, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8).Sense(), "5/24/00");
  // Power management, the lowest class asked for: active.
  e = Events(*r, 0x04 | 0x40);
  EXPECT_EQ(e.data[2], 0x02);
  EXPECT_EQ(e.data[5], 0x01);
}

TEST(SimStatus, MechanismAndBufferAnswerWithoutAMediumOrWithOne) {
  auto r = MakeRecorder("dvd-writer", "none");
  auto m = Send(*r, {0xBD, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0}, 8);
  ASSERT_TRUE(m.Good()) << m.Sense();
  EXPECT_EQ(m.data[1] & 0x10, 0);  // tray closed
  auto b = Send(*r, {0x5C, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12);
  ASSERT_TRUE(b.Good()) << b.Sense();
  EXPECT_EQ(LoadBE16(b.data.data()), 10);
  EXPECT_GT(LoadBE32(b.data.data() + 4), 0u);
  EXPECT_EQ(LoadBE32(b.data.data() + 8), LoadBE32(b.data.data() + 4));  // empty buffer
  b = Send(*r, {0x5C, 1, 0, 0, 0, 0, 0, 0, 12, 0}, 12);
  EXPECT_EQ(b.data[7] & 1, 1);
  EXPECT_EQ(LoadBE32(b.data.data() + 8) * 2048,
            LoadBE32(Send(*r, {0x5C, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12).data.data() + 4));
  // A reader has no write buffer.
  auto reader = MakeRecorder("reader", "none");
  EXPECT_EQ(Send(*reader, {0x5C, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12).Sense(), "5/20/00");
}

TEST(SimStatus, WriteSpeedsAreListedAndStreamingPicksOneOfThem) {
  auto r = MakeRecorder("dvd-writer", "dvd+r");
  // The number of descriptors first, then all of them.
  auto one = Send(*r, {0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x03, 0}, 24);
  ASSERT_TRUE(one.Good()) << one.Sense();
  auto all = Send(*r, {0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0x03, 0}, 8 + 32 * 16);
  ASSERT_TRUE(all.Good());
  const uint32_t n = (LoadBE32(all.data.data()) - 4) / 16;
  ASSERT_GE(n, 2u);
  std::vector<uint32_t> speeds;
  for (uint32_t k = 0; k < n; ++k) speeds.push_back(LoadBE32(all.data.data() + 8 + 16 * k + 12));
  EXPECT_TRUE(std::is_sorted(speeds.rbegin(), speeds.rend())) << "fastest first";
  EXPECT_EQ(LoadBE32(one.data.data() + 8 + 12), speeds[0]);
  EXPECT_EQ(LoadBE32(all.data.data() + 8 + 4) + 1, r->DescribeMedium().capacity);  // end LBA

  // SET STREAMING of a write speed between two the drive has: the slower one is taken.
  const uint32_t between = (speeds[0] + speeds[1]) / 2;
  std::vector<uint8_t> desc(28, 0);
  StoreBE32(desc.data() + 8, r->DescribeMedium().capacity - 1);
  StoreBE32(desc.data() + 12, 10000);
  StoreBE32(desc.data() + 16, 1000);
  StoreBE32(desc.data() + 20, between);
  StoreBE32(desc.data() + 24, 1000);
  auto set = SendOut(*r, {0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0}, desc);
  ASSERT_TRUE(set.Good()) << set.Sense();
  auto perf = Send(*r, {0xAC, 0x04, 0, 0, 0, 0, 0, 0, 0, 1, 0x00, 0}, 24);
  ASSERT_TRUE(perf.Good()) << perf.Sense();
  EXPECT_EQ(perf.data[4] & 0x02, 0x02);
  EXPECT_EQ(LoadBE32(perf.data.data() + 8 + 4), speeds[1]);
  EXPECT_EQ(SendOut(*r, {0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0}, std::vector<uint8_t>(20)).Sense(),
            "5/1A/00");
  EXPECT_EQ(Send(*r, {0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x05, 0}, 24).Sense(), "5/24/00");
}

// The speeds a drive offers are those of the medium in the tray, the same in GET PERFORMANCE
// and in page 2Ah: a DVD writer records a CD at 52x at most, then in steps of the CD's 1x.
TEST(SimStatus, WriteSpeedsAreTheMediumsInBothPlaces) {
  const auto speedsOf = [](CEmulatedRecorder& r) {
    auto perf = Send(r, {0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 64, 0x03, 0}, 8 + 64 * 16);
    std::vector<uint32_t> fromPerformance;
    if (!perf.Good()) {
      ADD_FAILURE() << perf.Sense();
      return fromPerformance;
    }
    for (size_t at = 8; at + 16 <= 4 + LoadBE32(perf.data.data()); at += 16) {
      EXPECT_EQ(perf.data[at] & 0x02, 0x02) << "exact";
      fromPerformance.push_back(LoadBE32(perf.data.data() + at + 12));
    }
    auto sense = Send(r, {0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 255, 0}, 255);
    EXPECT_TRUE(sense.Good());
    const uint8_t* page = sense.data.data() + 8;
    std::vector<uint32_t> fromPage;
    // A page without the MMC-3 tail (a reader's) lists none.
    if (page[1] + 2 >= 32)
      for (size_t k = 0; k < LoadBE16(page + 30); ++k)
        fromPage.push_back(LoadBE16(page + 32 + 4 * k + 2));
    EXPECT_EQ(fromPerformance, fromPage);
    EXPECT_EQ(LoadBE16(page + 18), fromPage.empty() ? 0u : fromPage.front());
    return fromPerformance;
  };
  auto cd = MakeRecorder("dvd-writer", "cd-rw");
  const auto cdSpeeds = speedsOf(*cd);
  ASSERT_FALSE(cdSpeeds.empty());
  EXPECT_EQ(cdSpeeds.front(), 7800u);
  ASSERT_GE(cdSpeeds.size(), 2u);
  EXPECT_EQ(cdSpeeds[1], 7056u);  // 40x; 48x would be beyond 52x of the 150 kB/s scale
  EXPECT_EQ(cdSpeeds.back(), 176u);
  auto dvd = MakeRecorder("dvd-writer", "dvd-rw");
  const auto dvdSpeeds = speedsOf(*dvd);
  ASSERT_FALSE(dvdSpeeds.empty());
  EXPECT_EQ(dvdSpeeds.back(), 1385u);
  // A reader records nothing: it offers no speed.
  auto reader = MakeRecorder("reader", "cd-r");
  EXPECT_TRUE(speedsOf(*reader).empty());
}

}  // namespace

namespace {

TEST(SimStatus, ErrorRecoveryPageIsReportedAndTakenBackUnchanged) {
  auto r = MakeRecorder("dvd-writer", "dvd+r");
  auto page = Send(*r, {0x5A, 0x08, 0x01, 0, 0, 0, 0, 0, 255, 0}, 255);
  ASSERT_TRUE(page.Good()) << page.Sense();
  ASSERT_EQ(page.data.size(), 8u + 12u);
  EXPECT_EQ(page.data[8], 0x01);
  EXPECT_EQ(page.data[9], 0x0A);
  auto list = page.data;
  list[0] = list[1] = 0;
  EXPECT_TRUE(SendOut(*r, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 20, 0}, list).Good());
  list[8 + 3] = 0x07;  // a retry count of its own: not changeable
  EXPECT_EQ(SendOut(*r, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 20, 0}, list).Sense(), "5/26/00");
  auto all = Send(*r, {0x5A, 0x08, 0x3F, 0, 0, 0, 0, 0, 255, 0}, 255);
  EXPECT_EQ(all.data[8], 0x01) << "pages in ascending order";
}

}  // namespace

namespace {

TEST(SimStatus, DvdStructuresListedAreTheOnesAnswered) {
  for (const char* medium : {"dvd-r", "dvd+r"}) {
    auto r = MakeRecorder("dvd-writer", medium);
    auto list = Send(*r, {0xAD, 0, 0, 0, 0, 0, 0, 0xFF, 0, 255, 0, 0}, 255);
    ASSERT_TRUE(list.Good()) << medium << " " << list.Sense();
    const size_t n = (LoadBE16(list.data.data()) - 2) / 4;
    std::vector<uint8_t> codes;
    for (size_t k = 0; k < n; ++k) codes.push_back(list.data[4 + 4 * k]);
    const bool dvdMinus = std::string(medium) == "dvd-r";
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x0E), dvdMinus ? 1 : 0) << medium;
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x10), dvdMinus ? 1 : 0) << medium;
    for (uint8_t code : codes) {
      if (code == 0xFF) continue;
      auto s = Send(*r, {0xAD, 0, 0, 0, 0, 0, 0, code, 0x10, 0x04, 0, 0}, 0x1004);
      EXPECT_TRUE(s.Good()) << medium << " format " << int(code) << ": " << s.Sense();
    }
    // Pre-pit information exists on DVD-R/-RW only.
    EXPECT_EQ(Send(*r, {0xAD, 0, 0, 0, 0, 0, 0, 0x0E, 0, 44, 0, 0}, 44).Good(), dvdMinus) << medium;
  }
  auto cd = MakeRecorder("dvd-writer", "cd-r");
  EXPECT_EQ(Send(*cd, {0xAD, 0, 0, 0, 0, 0, 0, 0xFF, 0, 255, 0, 0}, 255).Sense(), "5/30/02");
}

}  // namespace
