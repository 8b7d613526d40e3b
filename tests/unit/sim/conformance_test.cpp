// What real MMC drives report or refuse, and the emulated recorder must too: unit attentions per
// initiator, vital product data, the 12-byte read and write, the blanking types, and the write
// parameter and write address refusals of recorders.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/endian.h"
#include "support/sim_test_util.h"

namespace {

CSimReply SendAs(CEmulatedRecorder& r, uint64_t initiator, std::initializer_list<uint8_t> cdb,
                 uint32_t inLength = 0) {
  return SendCdb(r, std::vector<uint8_t>(cdb), inLength, initiator);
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

TEST(SimInquiry, VitalProductDataPages) {
  auto r = MakeRecorder("dvd-writer", "none");
  auto list = Send(*r, {0x12, 0x01, 0x00, 0, 255, 0}, 255);
  ASSERT_TRUE(list.Good()) << list.Sense();
  EXPECT_EQ(list.data, (std::vector<uint8_t>{0x05, 0x00, 0, 3, 0x00, 0x80, 0x83}));
  auto serial = Send(*r, {0x12, 0x01, 0x80, 0, 255, 0}, 255);
  ASSERT_TRUE(serial.Good()) << serial.Sense();
  ASSERT_GE(serial.data.size(), 5u);
  EXPECT_EQ(serial.data[1], 0x80);
  EXPECT_EQ(LoadBE16(serial.data.data() + 2), serial.data.size() - 4);
  const std::string number(serial.data.begin() + 4, serial.data.end());
  auto id = Send(*r, {0x12, 0x01, 0x83, 0, 255, 0}, 255);
  ASSERT_TRUE(id.Good()) << id.Sense();
  ASSERT_GE(id.data.size(), 8u);
  EXPECT_EQ(LoadBE16(id.data.data() + 2), id.data.size() - 4);
  // One designator: ASCII, of the logical unit, T10 vendor ID; vendor as INQUIRY has it, then
  // model and the serial number of page 80h.
  EXPECT_EQ(id.data[4], 0x02);
  EXPECT_EQ(id.data[5], 0x01);
  EXPECT_EQ(id.data[7], id.data.size() - 8);
  auto std = Send(*r, {0x12, 0, 0, 0, 36, 0}, 36);
  const std::string designator(id.data.begin() + 8, id.data.end());
  EXPECT_EQ(designator.substr(0, 24), std::string(std.data.begin() + 8, std.data.begin() + 32));
  EXPECT_EQ(designator.substr(24), number);
  // The same drive (state folder) keeps its number; the allocation length cuts the reply.
  EXPECT_EQ(Send(*r, {0x12, 0x01, 0x80, 0, 6, 0}, 255).data.size(), 6u);
  // Pages it does not have, a page without EVPD, and the obsolete CmdDt.
  for (auto cdb : {std::vector<uint8_t>{0x12, 0x01, 0xB0, 0, 255, 0},
                   {0x12, 0x00, 0x80, 0, 255, 0},
                   {0x12, 0x02, 0x00, 0, 255, 0}})
    EXPECT_EQ(SendCdb(*r, cdb, 255).Sense(), "5/24/00");
}

TEST(SimReadWrite12, TheTwelveByteFormsAreTheTenByteOnes) {
  auto r = MakeRecorder("dvd-writer", "dvd-ram");
  std::vector<uint8_t> blocks(3 * 2048);
  for (size_t k = 0; k < blocks.size(); ++k) blocks[k] = static_cast<uint8_t>(k / 2048 + 7);
  // WRITE(12) of 3 blocks at LBA 32: the transfer length is 4 bytes at 6..9.
  auto w = SendOut(*r, {0xAA, 0, 0, 0, 0, 32, 0, 0, 0, 3, 0, 0}, blocks);
  ASSERT_TRUE(w.Good()) << w.Sense();
  EXPECT_EQ(w.out.residual, 0u);
  auto rd = Send(*r, {0xA8, 0, 0, 0, 0, 32, 0, 0, 0, 3, 0, 0}, 3 * 2048);
  ASSERT_TRUE(rd.Good()) << rd.Sense();
  EXPECT_EQ(rd.data, blocks);
  auto rd10 = Send(*r, {0x28, 0, 0, 0, 0, 33, 0, 0, 1, 0}, 2048);
  ASSERT_TRUE(rd10.Good());
  EXPECT_EQ(rd10.data[0], 8);
  // A length that needs the upper bytes is taken as such: more than the buffer holds.
  EXPECT_EQ(Send(*r, {0xA8, 0, 0, 0, 0, 32, 0, 1, 0, 1, 0, 0}, 2048).Sense(), "5/24/00");
  EXPECT_EQ(Send(*r, {0xA8, 0, 0, 0, 0, 32, 0, 0}, 2048).Sense(), "5/20/00");  // CDB too short
}

}  // namespace

namespace {

// A CD-RW with a closed first session (track 1) and an incomplete second one: track 2 closed,
// track 3 with 100 blocks written (still incomplete). With `closeAll`, track 3 and session 2
// are closed too. Track 2 starts at 11702, track 3 at 12009.
std::unique_ptr<CEmulatedRecorder> TwoSessionCdRw(bool closeAll) {
  auto r = MakeRecorder("cd-writer", "cd-rw");
  EXPECT_TRUE(SetWriteParameters(*r, {}).Good());
  EXPECT_TRUE(WriteBlocks(*r, 0, 300).Good());
  EXPECT_TRUE(CloseTrack(*r, 1).Good());
  EXPECT_TRUE(CloseSession(*r).Good());
  EXPECT_TRUE(WriteBlocks(*r, 11702, 300).Good());
  EXPECT_TRUE(CloseTrack(*r, 2).Good());
  EXPECT_TRUE(WriteBlocks(*r, 12009, 320).Good());
  if (closeAll) {
    EXPECT_TRUE(CloseTrack(*r, 3).Good());
    EXPECT_TRUE(CloseSession(*r).Good());
  }
  return r;
}

CSimReply Blank(CEmulatedRecorder& r, uint8_t type, uint32_t field = 0) {
  return Send(r, {0xA1, type, uint8_t(field >> 24), uint8_t(field >> 16), uint8_t(field >> 8),
                  uint8_t(field), 0, 0, 0, 0, 0, 0});
}

uint32_t NextWritable(CEmulatedRecorder& r, uint32_t track) {
  auto t = TrackInfo(r, track);
  return t.Good() && (t.data[7] & 0x01) ? LoadBE32(t.data.data() + 12) : 0;
}

}  // namespace

TEST(SimBlank, PartialBlankingTypesOnCdRw) {
  struct Row {
    const char* what;
    bool closeAll;
    uint8_t type;
    uint32_t field;
    const char* sense;
    uint32_t sessions;    // afterwards (READ DISC INFORMATION)
    uint8_t lastSession;  // its state: 0 empty, 1 incomplete, 3 complete
    uint32_t track, nwa;  // the writable track and its next writable address
  } rows[] = {
      {"blank the last track", false, 2, 3, "ok", 2, 1, 3, 12009},
      {"blank a track before the last", false, 2, 2, "5/24/00", 2, 1, 3, 12329},
      {"blank the tail of the last track", false, 4, 12059, "ok", 2, 1, 3, 12059},
      {"blank a tail outside the last track", false, 4, 11712, "5/24/00", 2, 1, 3, 12329},
      {"unreserve without a reserved track", false, 3, 0, "5/2C/00", 2, 1, 3, 12329},
      {"unclose an incomplete session", false, 5, 0, "5/2C/00", 2, 1, 3, 12329},
      {"blank the incomplete session", false, 6, 0, "ok", 2, 0, 2, 11702},
      {"a type MMC does not have", false, 7, 0, "5/24/00", 2, 1, 3, 12329},
      {"unclose the last session", true, 5, 0, "ok", 2, 1, 4, 12009 + 322 + 5},
      {"blank the last complete session", true, 6, 0, "ok", 2, 0, 2, 11702},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto r = TwoSessionCdRw(row.closeAll);
    EXPECT_EQ(Blank(*r, row.type, row.field).Sense(), row.sense);
    auto d = DiscInfo(*r);
    ASSERT_TRUE(d.Good());
    EXPECT_EQ(d.data[4], row.sessions);
    EXPECT_EQ((d.data[2] >> 2) & 3, row.lastSession);
    EXPECT_EQ(NextWritable(*r, row.track), row.nwa);
  }
  // What was blanked reads no more; a track recorded again where it was reads back.
  auto r = TwoSessionCdRw(false);
  ASSERT_TRUE(Blank(*r, 4, 12059).Good());
  EXPECT_EQ(Send(*r, {0x28, 0, 0, 0, 0x2F, 0x1B, 0, 0, 1, 0}, 2048).Sense(), "5/21/00");
  EXPECT_TRUE(WriteBlocks(*r, 12059, 10, 2048, 9).Good());
  EXPECT_EQ(Send(*r, {0x28, 0, 0, 0, 0x2F, 0x1B, 0, 0, 1, 0}, 2048).data[0], uint8_t(12059 + 9));
}

TEST(SimBlank, ReservationsSessionsAndMediaThatRefuse) {
  // A reserved track is taken back by type 3 and the space is writable again.
  auto r = MakeRecorder("cd-writer", "cd-rw");
  ASSERT_TRUE(SetWriteParameters(*r, {}).Good());
  ASSERT_TRUE(Send(*r, {0x53, 0, 0, 0, 0, 0, 0, 0, 100, 0}).Good());
  EXPECT_EQ(NextWritable(*r, 2), 105u);
  ASSERT_TRUE(Blank(*r, 3).Good());
  EXPECT_EQ(NextWritable(*r, 1), 0u + 0);  // track 1 is the invisible one again, from 0
  EXPECT_TRUE(TrackInfo(*r, 1).data[6] & 0x40);
  EXPECT_FALSE(TrackInfo(*r, 2).Good());
  // Nothing recorded: neither a session to blank nor one to unclose.
  EXPECT_EQ(Blank(*r, 6).Sense(), "5/2C/00");
  EXPECT_EQ(Blank(*r, 5).Sense(), "5/2C/00");
  // The only session, complete: blanking it leaves a blank disc.
  ASSERT_TRUE(WriteBlocks(*r, 0, 300).Good());
  ASSERT_TRUE(CloseTrack(*r, 1).Good());
  ASSERT_TRUE(SetWriteParameters(*r, {.multiSession = 0}).Good());
  ASSERT_TRUE(CloseSession(*r).Good());
  ASSERT_TRUE(Blank(*r, 6).Good());
  EXPECT_EQ(DiscInfo(*r).data[2] & 0x03, 0);  // empty disc
  EXPECT_EQ(NextWritable(*r, 1), 0u);
  // A restricted-overwrite DVD-RW knows only full and minimal blanking; a DVD-RW written
  // incrementally knows the others, with tails on ECC block boundaries.
  auto ro = MakeRecorder("dvd-writer", "dvd-rw");
  std::vector<uint8_t> quick = {0, 0x82, 0, 8, 0, 0, 0, 0, 0x15 << 2, 0, 0, 16};
  ASSERT_TRUE(SendOut(*ro, {0x04, 0x11, 0, 0, 0, 0}, quick).Good());
  while (!Send(*ro, {0, 0, 0, 0, 0, 0}).Good()) {
  }
  EXPECT_EQ(Blank(*ro, 6).Sense(), "5/24/00");
  EXPECT_EQ(Blank(*ro, 1).Sense(), "ok");
  auto seq = MakeRecorder("dvd-writer", "dvd-rw");
  ASSERT_TRUE(SetWriteParameters(*seq, {.writeType = 0, .trackMode = 5}).Good());
  ASSERT_TRUE(WriteBlocks(*seq, 0, 64).Good());
  EXPECT_EQ(Blank(*seq, 4, 40).Sense(), "5/24/00");
  EXPECT_EQ(Blank(*seq, 4, 32).Sense(), "ok");
  EXPECT_EQ(NextWritable(*seq, 1), 32u);
}

TEST(SimWriteParameters, CombinationsADriveRefuses) {
  struct Row {
    const char* what;
    const char* medium;
    CWriteParams p;
    bool linkSizeValid;
    uint8_t linkSize;
    const char* sense;
  } rows[] = {
      {"data track at once", "cd-r", {}, false, 0, "ok"},
      {"audio track at once", "cd-r", {.trackMode = 0, .blockType = 0}, false, 0, "ok"},
      {"audio track mode with a mode 1 block type",
       "cd-r",
       {.trackMode = 0, .blockType = 8},
       false,
       0,
       "5/26/00"},
      {"data track mode with raw audio blocks",
       "cd-r",
       {.trackMode = 4, .blockType = 0},
       false,
       0,
       "5/26/00"},
      {"mode 2 form 1 in a CD-ROM XA session",
       "cd-r",
       {.blockType = 10, .sessionFormat = 0x20},
       false,
       0,
       "ok"},
      {"mode 2 form 1 in a CD-DA/CD-ROM session",
       "cd-r",
       {.blockType = 10, .sessionFormat = 0x00},
       false,
       0,
       "5/26/00"},
      {"mode 2 formless in a CD-ROM session", "cd-r", {.blockType = 9}, false, 0, "ok"},
      {"DVD-R incremental, link size 16",
       "dvd-r",
       {.writeType = 0, .trackMode = 5},
       true,
       16,
       "ok"},
      {"DVD-R incremental, link size 7",
       "dvd-r",
       {.writeType = 0, .trackMode = 5},
       true,
       7,
       "5/26/00"},
      {"DVD-R incremental, no link size",
       "dvd-r",
       {.writeType = 0, .trackMode = 5},
       false,
       0,
       "ok"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto r = MakeRecorder("dvd-writer", row.medium);
    auto cur = Send(*r, {0x5A, 0x08, 0x05, 0, 0, 0, 0, 0, 255, 0}, 255);
    ASSERT_TRUE(cur.Good());
    std::vector<uint8_t> list(cur.data.begin(), cur.data.end());
    list[0] = list[1] = 0;
    uint8_t* pg = list.data() + 8;
    pg[2] = static_cast<uint8_t>((row.linkSizeValid ? 0x20 : 0) | row.p.writeType);
    pg[3] = static_cast<uint8_t>((row.p.multiSession << 6) | row.p.trackMode);
    pg[4] = row.p.blockType;
    pg[5] = row.linkSize;
    pg[8] = row.p.sessionFormat;
    EXPECT_EQ(
        SendOut(*r, {0x55, 0x10, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(list.size()), 0}, list)
            .Sense(),
        row.sense);
  }
  // The link size a DVD-R takes is the one the incremental streaming feature names.
  auto r = MakeRecorder("dvd-writer", "dvd-r");
  auto f = Send(*r, {0x46, 0x02, 0x00, 0x21, 0, 0, 0, 0, 64, 0}, 64);
  ASSERT_TRUE(f.Good());
  ASSERT_GE(f.data.size(), 8u + 4 + 5);
  EXPECT_EQ(LoadBE16(f.data.data() + 8), 0x0021);
  EXPECT_EQ(f.data[8 + 4 + 3], 1);   // one link size
  EXPECT_EQ(f.data[8 + 4 + 4], 16);  // of 16 blocks
}

TEST(SimSpeeds, SetCdSpeedTakesASpeedTheDriveHas) {
  auto r = MakeRecorder("cd-writer", "cd-r");
  auto speeds = Send(*r, {0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0x03, 0}, 8 + 32 * 16);
  ASSERT_TRUE(speeds.Good()) << speeds.Sense();
  std::vector<uint16_t> listed;
  for (size_t off = 8; off + 16 <= speeds.data.size(); off += 16)
    listed.push_back(static_cast<uint16_t>(LoadBE32(speeds.data.data() + off + 12)));
  ASSERT_GE(listed.size(), 3u);
  const auto current = [&] {
    auto caps = Send(*r, {0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 255, 0}, 255);
    return LoadBE16(caps.data.data() + 8 + 20);
  };
  // Between two listed speeds: the slower; below the slowest: the slowest; FFFFh: the fastest.
  const uint16_t between = static_cast<uint16_t>(listed[1] + 1);
  ASSERT_TRUE(
      Send(*r, {0xBB, 0, 0xFF, 0xFF, uint8_t(between >> 8), uint8_t(between), 0, 0, 0, 0, 0, 0})
          .Good());
  EXPECT_EQ(current(), listed[1]);
  ASSERT_TRUE(Send(*r, {0xBB, 0, 0xFF, 0xFF, 0, 10, 0, 0, 0, 0, 0, 0}).Good());
  EXPECT_EQ(current(), listed.back());
  ASSERT_TRUE(Send(*r, {0xBB, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}).Good());
  EXPECT_EQ(current(), listed.front());
  EXPECT_NE(std::find(listed.begin(), listed.end(), 1411), listed.end());  // 8x as drives name it
}

TEST(SimTestWrite, TheTestBitIsIgnoredWhereTheMediumHasNoTestWriting) {
  struct Row {
    const char* medium;
    bool simulated;
  } rows[] = {{"cd-r", true}, {"dvd-r", true}, {"dvd+r", false}, {"dvd-ram", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.medium);
    auto r = MakeRecorder("dvd-writer", row.medium);
    const bool cd = std::string(row.medium) == "cd-r";
    ASSERT_TRUE(
        SetWriteParameters(
            *r, {.writeType = uint8_t(cd ? 1 : 0), .trackMode = uint8_t(cd ? 4 : 5), .test = true})
            .Good());
    auto w = WriteBlocks(*r, 0, 16, 2048, 1);
    ASSERT_TRUE(w.Good()) << w.Sense();
    EXPECT_EQ(w.out.residual, 0u);
    ASSERT_TRUE(Send(*r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
    auto rd = Send(*r, {0x28, 0, 0, 0, 0, 3, 0, 0, 1, 0}, 2048);
    if (row.simulated) {
      EXPECT_FALSE(rd.Good());
    } else {
      ASSERT_TRUE(rd.Good()) << rd.Sense();
      EXPECT_EQ(rd.data[0], 4);
    }
  }
}

TEST(SimPace, AFullBufferAnswersLongWriteInProgressUntilItDrains) {
  auto r = MakeRecorder("cd-writer", "cd-r");
  CSimTiming t = r->Timing();
  t.paceFactor = 1;  // 75 blocks a second
  r->SetTiming(t);
  ASSERT_TRUE(SetWriteParameters(*r, {}).Good());
  uint32_t lba = 0;
  std::string last;
  for (int k = 0; k < 20 && last != "2/04/08"; ++k) {
    last = WriteBlocks(*r, lba, 32).Sense();
    if (last == "ok") lba += 32;
  }
  ASSERT_EQ(last, "2/04/08");
  auto cap = Send(*r, {0x5C, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12);
  ASSERT_TRUE(cap.Good());
  EXPECT_LT(LoadBE32(cap.data.data() + 8), LoadBE32(cap.data.data() + 4) / 4);  // nearly full
  // Half a second later 37 blocks have gone to the disc: the write is taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(WriteBlocks(*r, lba, 32).Sense(), "ok");
}
