// What real MMC drives report or refuse, and the emulated recorder must too: unit attentions per
// initiator, vital product data, the 12-byte read and write, the blanking types, and the write
// parameter and write address refusals of recorders.

#include <gtest/gtest.h>

#include <cstring>

#include "platform/endian.h"
#include "sim_test_util.h"

namespace {

CSimReply SendAs(CEmulatedRecorder& r, uint64_t initiator, std::initializer_list<uint8_t> cdb,
                 uint32_t inLength = 0) {
  std::vector<uint8_t> c(cdb);
  CSimReply rep;
  rep.data.assign(inLength, 0);
  CScsiCommand cmd;
  cmd.cdb = c.data();
  cmd.cdbLength = static_cast<uint8_t>(c.size());
  cmd.data = inLength ? rep.data.data() : nullptr;
  cmd.dataLength = inLength;
  cmd.direction = inLength ? eScsiDirection::kFromDevice : eScsiDirection::kNone;
  cmd.initiator = initiator;
  rep.out = r.Execute(cmd);
  rep.data.resize(inLength - rep.out.residual);
  return rep;
}

const std::initializer_list<uint8_t> kTur = {0x00, 0, 0, 0, 0, 0};

TEST(SimAttention, PowerOnAndMediumChangeAreReportedOncePerInitiator) {
  std::string error;
  auto r = CEmulatedRecorder::Open("dvd-writer", "", &error);
  ASSERT_TRUE(r) << error;
  ASSERT_TRUE(r->LoadMedium("cd-r", &error)) << error;  // in the tray at power on: no change
  // INQUIRY, GET CONFIGURATION and GET EVENT STATUS pass a pending attention and leave it.
  EXPECT_TRUE(SendAs(*r, 1, {0x12, 0, 0, 0, 36, 0}, 36).Good());
  EXPECT_TRUE(SendAs(*r, 1, {0x46, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 8).Good());
  EXPECT_TRUE(SendAs(*r, 1, {0x4A, 1, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8).Good());
  // The first other command reports it and is not run; the next runs.
  auto stopped = SendAs(*r, 1, {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, 34);
  EXPECT_EQ(stopped.Sense(), "6/29/00");
  EXPECT_TRUE(stopped.data.empty());
  EXPECT_TRUE(SendAs(*r, 1, {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, 34).Good());
  // Another initiator has its own; REQUEST SENSE reports it as its sense data and clears it.
  auto rs = SendAs(*r, 2, {0x03, 0, 0, 0, 18, 0}, 18);
  ASSERT_TRUE(rs.Good());
  EXPECT_EQ(rs.data[2], 0x06);
  EXPECT_EQ(rs.data[12], 0x29);
  EXPECT_EQ(SendAs(*r, 2, kTur).Sense(), "ok");

  // A medium change: 6/28/00 once for each initiator, whichever command comes first.
  ASSERT_TRUE(r->LoadMedium("cd-rw", &error)) << error;
  EXPECT_EQ(SendAs(*r, 1, kTur).Sense(), "6/28/00");
  EXPECT_EQ(SendAs(*r, 1, kTur).Sense(), "ok");
  EXPECT_EQ(SendAs(*r, 2, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8).Sense(), "6/28/00");
  EXPECT_EQ(SendAs(*r, 2, kTur).Sense(), "ok");
  // The tray opened and closed on the disc is a change too.
  EXPECT_TRUE(SendAs(*r, 1, {0x1B, 0, 0, 0, 0x02, 0}).Good());
  EXPECT_TRUE(SendAs(*r, 1, {0x1B, 0, 0, 0, 0x03, 0}).Good());
  EXPECT_EQ(SendAs(*r, 2, kTur).Sense(), "6/28/00");
  EXPECT_EQ(SendAs(*r, 1, kTur).Sense(), "6/28/00");

  // A reset: every initiator meets 6/29/00 again, and the write parameters are the defaults.
  TakePowerOnAttention(*r);  // initiator 0, the helpers' own
  ASSERT_TRUE(SetWriteParameters(*r, {.writeType = 2, .trackMode = 0, .blockType = 0}).Good());
  r->Reset();
  for (uint64_t initiator : {0, 1, 2, 3}) EXPECT_EQ(SendAs(*r, initiator, kTur).Sense(), "6/29/00");
  auto page = Send(*r, {0x5A, 0x08, 0x05, 0, 0, 0, 0, 0, 255, 0}, 255);
  ASSERT_TRUE(page.Good()) << page.Sense();
  EXPECT_EQ(page.data[8 + 2] & 0x0F, 1);  // track at once
}

}  // namespace
