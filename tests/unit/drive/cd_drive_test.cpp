/*
 * Runs CCDDrive against a scripted transport, so no hardware is needed. A typical test puts a
 * function in t.handler that answers sent commands with Good data or Check sense, calls the drive,
 * then examines the recorded commands, the results and the drive's sense record. The fixture first
 * initialises the drive with inquiry and capabilities replies. Order matters within a test: the
 * sense record and the cached page carry over from call to call, and several tests swap the
 * handler or clear t.commands between steps.
 */
#include "drive/cd_drive.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "diag/log.h"
#include "support/fake_transport.h"

namespace {

// Lays out a 36-byte INQUIRY reply. The strings are copied at fixed widths of 8, 16 and 4 bytes
// without a terminator, so callers must pad them with blanks to the full width; a shorter literal
// would be read past its end.
std::vector<uint8_t> Inquiry(const char* vendor8, const char* model16, const char* rev4) {
  std::vector<uint8_t> d(36, 0);
  d[0] = 5;
  std::memcpy(d.data() + 8, vendor8, 8);
  std::memcpy(d.data() + 16, model16, 16);
  std::memcpy(d.data() + 32, rev4, 4);
  return d;
}

// A MODE SENSE(10) reply carrying `page` after the 8-byte header.
std::vector<uint8_t> ModeReply10(const std::vector<uint8_t>& page) {
  std::vector<uint8_t> d(8 + page.size(), 0);
  // The length field leaves out its own two bytes: 8 + 26 - 2 = 32 for the capabilities page,
  // which is page.size() + 6. Just the low byte is set, so a page may have at most 249 bytes. The
  // block descriptor length in bytes 6..7 stays 0, which puts the page right behind the header.
  d[1] = static_cast<uint8_t>(page.size() + 6);
  std::copy(page.begin(), page.end(), d.begin() + 8);
  return d;
}
std::vector<uint8_t> ModeReply6(const std::vector<uint8_t>& page) {
  std::vector<uint8_t> d(4 + page.size(), 0);
  // The six-byte form has a one-byte length that leaves out itself: 4 + 26 - 1 = 29 for the
  // capabilities page.
  d[0] = static_cast<uint8_t>(page.size() + 3);
  std::copy(page.begin(), page.end(), d.begin() + 4);
  return d;
}

// Speeds and buffer size are big-endian pairs: 0x1B, 0x90 is 0x1B90 = 7056. Byte 5 stays 0, and
// SectorSizesAndRequestSense depends on that to see the audio size sent in a block descriptor.
std::vector<uint8_t> CapabilitiesPage() {
  std::vector<uint8_t> p(26, 0);
  p[0] = 0x2A;
  p[1] = 24;
  p[2] = 0x3B;
  p[3] = 0x37;                 // CD-R, CD-RW, test, DVD-R, DVD-RAM
  // The top three bits of 0x29 hold the loading mechanism (001), bit 3 is eject and bit 0 is lock.
  p[6] = 0x29;                 // lock, eject, tray (loading mechanism 1)
  p[8] = 0x1B, p[9] = 0x90;    // max read 7056
  p[12] = 0x08, p[13] = 0x00;  // buffer 2048 kB
  // Current read speed, 0x0B06 = 2822. It differs from the maximum, so a getter that reads the
  // wrong pair is caught.
  p[14] = 0x0B, p[15] = 0x06;
  p[18] = 0x1B, p[19] = 0x90;  // max write 7056
  p[20] = 0x06, p[21] = 0xE4;
  return p;
}

// The drive works through a pointer to t. Members are destroyed in reverse order, so t must stay
// declared before drive to outlive it.
class DriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pauses are recorded instead of slept, so the polling tests finish at once and can check the
    // interval asked for.
    drive.SetPauseFunction([this](uint32_t ms) { pauses.push_back(ms); });
    t.handler = [](const CSentCommand& c) -> CReply {
      if (c.cdb[0] == 0x12) return Good(Inquiry("VENDOR  ", "MODEL X         ", "1.0 "));
      // The mask drops the two page control bits and leaves the page code, so the reply is the
      // same whichever kind of values is asked for.
      if (c.cdb[0] == 0x5A && (c.cdb[2] & 0x3F) == 0x2A)
        return Good(ModeReply10(CapabilitiesPage()));
      return Good();
    };
    ASSERT_TRUE(drive.InitializeAt(&t, 1, 2, 0, nullptr));
    // Drops what InitializeAt sent, so that indexes and counts in a test start at its own first
    // command.
    t.commands.clear();
  }
  CFakeTransport t;
  CCDDrive drive;
  std::vector<uint32_t> pauses;
};

// One row pairs a drive call with the first command it must send. A dataLength of 0 also means
// that no buffer may be passed.
struct CatalogueCase {
  const char* name;
  std::function<void(CCDDrive&)> call;
  std::vector<uint8_t> cdb;  // expected, exactly cdbLength bytes
  uint32_t dataLength;
  uint32_t timeout;
};

// Pins how arguments are encoded. PlayRange takes an end, not a length: 0x100 to 0x300 sends start
// 0x100 and length 0x200. The second argument of ReadTrackInfo picks a track (1) or a session (0,
// sent as 2). Speed 0 is sent as 0xFFFF and 1764 as 0x06E4, each in both speed fields. The table
// of contents length 0x0324 is 804: a 4-byte header and 100 descriptors of 8 bytes.
TEST_F(DriveTest, CommandCatalogueBytesLengthsAndTimeouts) {
  uint8_t buf[4096];
  CTrackInfoRecord rec;
  const std::vector<CatalogueCase> cases = {
      {"IsReady", [](CCDDrive& d) { d.IsReady(); }, {0, 0, 0, 0, 0, 0}, 0, 30},
      {"ReZeroDrive", [](CCDDrive& d) { d.ReZeroDrive(); }, {1, 0, 0, 0, 0, 0}, 0, 30},
      {"RequestSense", [&](CCDDrive& d) { d.RequestSense(buf, 18); }, {3, 0, 0, 0, 18, 0}, 18, 30},
      {"GetInquiryData", [](CCDDrive& d) { d.GetInquiryData(); }, {0x12, 0, 0, 0, 36, 0}, 36, 30},
      {"Stop", [](CCDDrive& d) { d.Stop(); }, {0x1B, 1, 0, 0, 0, 0}, 0, 30},
      {"Eject(1)", [](CCDDrive& d) { d.Eject(1); }, {0x1B, 1, 0, 0, 2, 0}, 0, 30},
      {"Eject(0)", [](CCDDrive& d) { d.Eject(0); }, {0x1B, 0, 0, 0, 2, 0}, 0, 30},
      {"Load(1)", [](CCDDrive& d) { d.Load(1); }, {0x1B, 1, 0, 0, 3, 0}, 0, 30},
      {"Load(0)", [](CCDDrive& d) { d.Load(0); }, {0x1B, 0, 0, 0, 3, 0}, 0, 30},
      {"LoadStart", [](CCDDrive& d) { d.LoadStart(); }, {0x1B, 1, 0, 0, 1, 0}, 0, 30},
      {"Lock", [](CCDDrive& d) { d.Lock(); }, {0x1E, 0, 0, 0, 1, 0}, 0, 30},
      {"Unlock", [](CCDDrive& d) { d.Unlock(); }, {0x1E, 0, 0, 0, 0, 0}, 0, 30},
      {"ReadCapacity",
       [](CCDDrive& d) { d.ReadCapacity(); },
       {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       8,
       30},
      {"ReadData",
       [&](CCDDrive& d) { d.ReadData(0x12345678, 0x0102, buf, 2048); },
       {0x28, 0, 0x12, 0x34, 0x56, 0x78, 0, 0x01, 0x02, 0},
       2048,
       200},
      {"SyncCache",
       [](CCDDrive& d) { d.SyncCache(1800); },
       {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       0,
       1800},
      {"GetPlayStatus",
       [](CCDDrive& d) {
         int32_t a, b, c;
         d.GetPlayStatus(&a, &b, &c);
       },
       {0x42, 0, 0x40, 1, 0, 0, 0, 0, 16, 0},
       16,
       30},
      {"ReadTableOfContents",
       [](CCDDrive& d) { d.ReadTableOfContents(); },
       {0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0},
       804,
       30},
      {"ReadATIPInfo",
       [](CCDDrive& d) { d.ReadATIPInfo(); },
       {0x43, 2, 4, 0, 0, 0, 0, 0, 32, 0},
       32,
       30},
      {"Pause", [](CCDDrive& d) { d.Pause(); }, {0x4B, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 30},
      {"Resume", [](CCDDrive& d) { d.Resume(); }, {0x4B, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 0, 30},
      {"ReadDiscInfo",
       [](CCDDrive& d) { d.ReadDiscInfo(); },
       {0x51, 0, 0, 0, 0, 0, 0, 0, 134, 0},
       134,
       30},
      {"ReadTrackInfo track",
       [&](CCDDrive& d) { d.ReadTrackInfo(&rec, 1, 7); },
       {0x52, 1, 0, 0, 0, 7, 0, 0, 36, 0},
       36,
       30},
      {"ReadTrackInfo session",
       [&](CCDDrive& d) { d.ReadTrackInfo(&rec, 0, 0x0203); },
       {0x52, 2, 0, 0, 2, 3, 0, 0, 36, 0},
       36,
       30},
      {"PlayRange",
       [](CCDDrive& d) { d.PlayRange(0x100, 0x300); },
       {0xA5, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0},
       0,
       30},
      {"SetReadSpeed(0)",
       [](CCDDrive& d) { d.SetReadSpeed(0); },
       {0xBB, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0},
       0,
       30},
      {"SetReadSpeed(1764)",
       [](CCDDrive& d) { d.SetReadSpeed(1764); },
       {0xBB, 0, 0x06, 0xE4, 0x06, 0xE4, 0, 0, 0, 0, 0, 0},
       0,
       30},
      {"ReadCD",
       [&](CCDDrive& d) { d.ReadCD(0x00ABCDEF, 3, buf, 3 * 2048); },
       {0xBE, 0, 0x00, 0xAB, 0xCD, 0xEF, 0, 0, 3, 0x10, 0, 0},
       3 * 2048,
       30},
  };
  for (const CatalogueCase& c : cases) {
    t.commands.clear();
    c.call(drive);
    ASSERT_FALSE(t.commands.empty()) << c.name;
    // Just the first command is compared, because a call may send more: SyncCache goes on to poll
    // with TEST UNIT READY.
    const CSentCommand& sent = t.commands.front();
    // Comparing vectors checks the length too, so a 6-byte command padded to 10 bytes would fail.
    EXPECT_EQ(sent.cdb, c.cdb) << c.name;
    EXPECT_EQ(sent.dataLength, c.dataLength) << c.name;
    EXPECT_EQ(sent.hadBuffer, c.dataLength != 0) << c.name;
    EXPECT_EQ(sent.toDevice, 0) << c.name;
    EXPECT_EQ(sent.timeout, c.timeout) << c.name;
  }
}

// The getters answer from the replies that SetUp fed to InitializeAt. The blank inside "MODEL X"
// must survive while the padding behind it goes.
TEST_F(DriveTest, InquiryStringsLoseTrailingBlanksOnly) {
  EXPECT_EQ(drive.GetVendor(), "VENDOR");
  EXPECT_EQ(drive.GetModel(), "MODEL X");
  EXPECT_EQ(drive.GetRevision(), "1.0");
  EXPECT_EQ(drive.GetMaxReadSpeed(), 7056);
  EXPECT_EQ(drive.GetBufferSize(), 2048);
  EXPECT_EQ(drive.GetCurrentReadSpeed(), 0x0B06);
  EXPECT_TRUE(drive.IsCapabilitiesValid());
}

// Refusing the 10-byte opcode (sense 5/20) makes the drive retry with the 6-byte one and clear
// longModeCommands; later page reads and writes must then use the short form straight away. The
// speed of 7056 shows that the page is taken from behind a 4-byte header, not an 8-byte one.
TEST_F(DriveTest, SixByteFallbackSticksForEveryLaterPageCommand) {
  t.handler = [](const CSentCommand& c) -> CReply {
    if (c.cdb[0] == 0x5A || c.cdb[0] == 0x55) return Check(5, 0x20, 0);
    if (c.cdb[0] == 0x1A && (c.cdb[2] & 0x3F) == 0x2A) return Good(ModeReply6(CapabilitiesPage()));
    if (c.cdb[0] == 0x1A) return Good(ModeReply6(std::vector<uint8_t>(56, 0)));
    return Good();
  };
  ASSERT_TRUE(drive.GetDriveCapabilitiesPage(1));
  EXPECT_EQ(drive.longModeCommands, 0);
  EXPECT_EQ(drive.GetMaxReadSpeed(), 7056);
  uint8_t page[56];
  uint8_t len = 0;
  drive.GetWriteModePage(page, &len, 0);
  drive.SetWriteModePage(page, 10);
  drive.GetBufferUnderrunModePage(page, &len, 0);
  drive.SetReadSectorSize(2048);
  size_t tenByteAfterFallback = 0;
  bool seenFallback = false;
  // The 10-byte command that provokes the fallback is allowed, so counting starts at the first
  // MODE SENSE(6).
  for (const CSentCommand& c : t.commands) {
    if (c.cdb[0] == 0x1A) seenFallback = true;
    if (seenFallback && (c.cdb[0] == 0x5A || c.cdb[0] == 0x55)) ++tenByteAfterFallback;
  }
  EXPECT_TRUE(seenFallback);
  EXPECT_EQ(tenByteAfterFallback, 0u);
  EXPECT_GE(t.CountOpcode(0x15), 2u);  // MODE SELECT(6) for the page and the block descriptor
}

// SetUp left a valid page cached, so this shows that a failed read discards it instead of serving
// old values. With no page, speeds and buffer size read 0, the loading mechanism 3 and WriteCDR
// false, while TAOWriting still answers true.
TEST_F(DriveTest, BothModeFormsRefusedLeavesNothingCached) {
  t.handler = [](const CSentCommand& c) -> CReply {
    if (c.cdb[0] == 0x5A || c.cdb[0] == 0x1A) return Check(5, 0x24, 0);
    return Good();
  };
  EXPECT_FALSE(drive.GetDriveCapabilitiesPage(0));
  EXPECT_FALSE(drive.IsCapabilitiesValid());
  EXPECT_EQ(drive.GetMaxReadSpeed(), 0);
  EXPECT_EQ(drive.GetCurrentReadSpeed(), 0);
  EXPECT_EQ(drive.GetBufferSize(), 0);
  EXPECT_EQ(drive.GetLoadingMechanism(), 3);
  EXPECT_FALSE(drive.GetCapabilityFlag(WriteCDR));
  EXPECT_TRUE(drive.GetCapabilityFlag(TAOWriting));
  EXPECT_EQ(drive.GetSenseRecord()->GetErrorCode(), cdInvalidCDBField);
}

TEST_F(DriveTest, ModePageOperationsTryTenTimes) {
  // Only the 10-byte forms fail here. Sense 2/3A must not start the 6-byte fallback: those
  // commands would get Good and the calls would succeed.
  t.handler = [](const CSentCommand& c) -> CReply {
    if (c.cdb[0] == 0x5A || c.cdb[0] == 0x55) return Check(2, 0x3A, 0);
    return Good();
  };
  uint8_t page[56];
  uint8_t len;
  EXPECT_FALSE(drive.GetWriteModePage(page, &len, 0));
  EXPECT_EQ(t.commands.size(), 10u);
  t.commands.clear();
  EXPECT_FALSE(drive.SetBufferUnderrunModePage(page, 8));
  EXPECT_EQ(t.commands.size(), 10u);
  t.commands.clear();
  // The sector size gets two attempts, not ten. 2352 is 0x0930, which gives the bytes 0x09 and
  // 0x30 checked below.
  EXPECT_FALSE(drive.SetReadSectorSize(2352));
  ASSERT_EQ(t.commands.size(), 2u);
  // 8-byte descriptor behind an 8-byte header: block length in descriptor bytes 6..7.
  EXPECT_EQ(t.commands[0].sent.size(), 16u);
  EXPECT_EQ(t.commands[0].sent[7], 8);
  EXPECT_EQ(t.commands[0].sent[8 + 6], 0x09);
  EXPECT_EQ(t.commands[0].sent[8 + 7], 0x30);
  EXPECT_EQ(drive.GetSenseRecord()->GetErrorCode(), cdMediaNotPresent);
}

TEST_F(DriveTest, GetConfigurationReadsHeaderThenFeature) {
  t.handler = [](const CSentCommand& c) -> CReply {
    if (c.cdb[0] != 0x46) return Good();
    std::vector<uint8_t> d(c.dataLength, 0);
    // The reported length is D = 16, and 4 of those bytes still belong to the header. With room
    // for 9, the second request asks for min(12, 9) + 8 = 17 bytes.
    d[3] = 4 + 12;  // data length: header rest + 12-byte descriptor
    // The first request has room for the header alone. The test also keeps d.size() - 8 from
    // wrapping around.
    if (d.size() > 8) {
      const uint8_t desc[12] = {0x00, 0x2A, 0x01, 0x08, 0x01, 0, 0, 0, 0, 0, 0, 0x77};
      std::memcpy(d.data() + 8, desc, std::min<size_t>(12, d.size() - 8));
    }
    return Good(d);
  };
  uint8_t out[9] = {};
  // Works both ways: the room in out on entry, the descriptor bytes delivered on return, 0 on
  // failure. That is why it is set again before each call.
  uint32_t length = 9;
  ASSERT_TRUE(drive.GetConfiguration(0x002A, out, &length));
  EXPECT_EQ(length, 9u);
  ASSERT_EQ(t.commands.size(), 2u);
  EXPECT_EQ(t.commands[0].cdb, (std::vector<uint8_t>{0x46, 2, 0, 0x2A, 0, 0, 0, 0, 8, 0}));
  EXPECT_EQ(t.commands[1].cdb[8], 9 + 8);  // min(D-4, 9) + 8
  // The 8-byte header is stripped, so out begins with the descriptor: low byte of the feature code
  // at 1, first data byte at 4.
  EXPECT_EQ(out[1], 0x2A);
  EXPECT_EQ(out[4], 0x01);

  // A header whose data length is 7 or less: no second command.
  t.commands.clear();
  t.handler = [](const CSentCommand&) { return Good(std::vector<uint8_t>{0, 0, 0, 4}); };
  length = 9;
  EXPECT_FALSE(drive.GetConfiguration(0x002B, out, &length));
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(t.commands.size(), 1u);

  t.handler = [](const CSentCommand&) { return Check(5, 0x24, 0); };
  length = 9;
  EXPECT_FALSE(drive.GetConfiguration(0x002B, out, &length));
  EXPECT_EQ(length, 0u);

  // Asked for one feature, a drive (QEMU's CD-ROM) answers its profile list, feature 0000h,
  // whose current bit is set: the feature asked for is not there.
  t.handler = [](const CSentCommand& c) -> CReply {
    std::vector<uint8_t> d(c.dataLength, 0);
    d[3] = 0x24;
    if (d.size() > 8) {
      const uint8_t profiles[12] = {0x00, 0x00, 0x03, 0x08, 0x00, 0x10,
                                    0x00, 0,    0x00, 0x08, 0x01, 0};
      std::memcpy(d.data() + 8, profiles, std::min<size_t>(12, d.size() - 8));
    }
    return Good(d);
  };
  length = 9;
  EXPECT_FALSE(drive.GetConfiguration(0x002A, out, &length));
  EXPECT_EQ(length, 0u);
}

// The reply never changes in the first steps, so each loop has to end by its own limit.
// WaitUntilReady and WaitReady send one command per poll, which makes the number of recorded
// commands the number of polls.
TEST_F(DriveTest, BoundedPollingLoops) {
  t.handler = [](const CSentCommand&) { return Check(2, 0x04, 0x01); };  // becoming ready, forever
  EXPECT_FALSE(drive.WaitUntilReady());
  EXPECT_EQ(t.commands.size(), kWaitUntilReadyMaxPolls);
  EXPECT_EQ(pauses.front(), 250u);
  EXPECT_EQ(drive.GetSenseRecord()->GetErrorCode(), cdLogicalUnitNotReady);

  t.commands.clear();
  pauses.clear();
  EXPECT_FALSE(drive.WaitReady(7));
  // A limit of 7 gives 8 tests: the first one and 7 more.
  EXPECT_EQ(t.commands.size(), 8u);
  EXPECT_EQ(pauses.front(), 50u);

  // No medium (an open tray): one test, no waiting for a disc that is not there.
  t.handler = [](const CSentCommand&) { return Check(2, 0x3A, 0x02); };
  t.commands.clear();
  EXPECT_FALSE(drive.WaitReady(5000));
  EXPECT_EQ(t.commands.size(), 1u);
  t.handler = [](const CSentCommand&) { return Check(2, 0x04, 0x01); };

  t.commands.clear();
  EXPECT_FALSE(drive.WaitForDiscInfo());
  EXPECT_EQ(t.CountOpcode(0x51), 501u);  // 500 polls, then one ReadDiscInfo

  // Another sense ends WaitUntilReady at once.
  t.commands.clear();
  t.handler = [](const CSentCommand&) { return Check(2, 0x3A, 0); };
  EXPECT_FALSE(drive.WaitUntilReady());
  EXPECT_EQ(t.commands.size(), 1u);
  EXPECT_EQ(drive.GetSenseRecord()->GetErrorCode(), cdMediaNotPresent);

  // Ready after three becoming-ready answers.
  int n = 0;
  // The qualifier is 4 here and not 1, so the wait must go on for that one as well. The fourth
  // test gets Good.
  t.handler = [&](const CSentCommand&) { return ++n <= 3 ? Check(2, 4, 4) : Good(); };
  EXPECT_TRUE(drive.WaitUntilReady());
}

// While paused, the position of the first paused answer is kept: 1200 stays although the next
// reply says 1300, and playing again at 1400 lets go of it. Raw status 0x11 becomes 0, 0x12
// becomes 1, and 0x13 becomes 4 with track and position zeroed. Position 0xFFFFFFF0 is -16 when
// signed and is reported as 0.
TEST_F(DriveTest, PlayStatusKeepsFirstPausedPosition) {
  auto reply = [](uint8_t status, uint8_t track, uint32_t pos) {
    std::vector<uint8_t> d(16, 0);
    d[1] = status;
    d[6] = track;
    // Big-endian; storing into a byte keeps the low 8 bits, so 1200 (0x4B0) is written as 0, 0,
    // 0x04, 0xB0.
    d[8] = pos >> 24, d[9] = pos >> 16, d[10] = pos >> 8, d[11] = pos & 0xFF;
    return d;
  };
  std::vector<std::vector<uint8_t>> script = {reply(0x11, 2, 1000), reply(0x12, 2, 1200),
                                              reply(0x12, 2, 1300), reply(0x11, 2, 1400),
                                              reply(0x13, 2, 1500), reply(0x11, 1, 0xFFFFFFF0)};
  size_t i = 0;
  // Each command uses up one reply. Six calls match the six entries, so the handler must be
  // replaced before a seventh.
  t.handler = [&](const CSentCommand&) { return Good(script[i++]); };
  int32_t track, pos, status;
  const int32_t expected[][3] = {{2, 1000, 0}, {2, 1200, 1}, {2, 1200, 1},
                                 {2, 1400, 0}, {0, 0, 4},    {1, 0, 0}};
  for (const auto& e : expected) {
    drive.GetPlayStatus(&track, &pos, &status);
    EXPECT_EQ(track, e[0]);
    EXPECT_EQ(pos, e[1]);
    EXPECT_EQ(status, e[2]);
  }
  t.handler = [](const CSentCommand&) { return Check(2, 0x3A, 0); };
  drive.GetPlayStatus(&track, &pos, &status);
  EXPECT_EQ(status, 2);
}

// Descriptors take 8 bytes each behind a 4-byte header, with control at +1, track number at +2 and
// address at +4..7. The length of track 1 is the next start minus its own, 4096 - 0 = 0x1000, so
// byte 8 of the play command is 0x10.
TEST_F(DriveTest, PlayTrackUsesTocAsLastRead) {
  std::vector<uint8_t> toc(804, 0);
  toc[2] = 1, toc[3] = 2;
  toc[4 + 1] = 0x10, toc[4 + 2] = 1, toc[4 + 7] = 0;        // track 1 audio at 0
  toc[12 + 1] = 0x14, toc[12 + 2] = 2, toc[12 + 6] = 0x10;  // track 2 data at 4096
  toc[20 + 2] = 0xAA, toc[20 + 6] = 0x20;                   // lead-out at 8192
  t.handler = [&](const CSentCommand& c) { return c.cdb[0] == 0x43 ? Good(toc) : Good(); };
  ASSERT_TRUE(drive.ReadTableOfContents());
  // With the list cleared, reading the table again inside PlayTrack would show up as an extra
  // command.
  t.commands.clear();
  EXPECT_TRUE(drive.PlayTrack(1));
  ASSERT_EQ(t.commands.size(), 1u);
  EXPECT_EQ(t.commands[0].cdb[0], 0xA5);
  EXPECT_EQ(t.commands[0].cdb[8], 0x10);  // length 4096
  EXPECT_FALSE(drive.PlayTrack(2));       // data track
  EXPECT_FALSE(drive.PlayTrack(0));
  // Entry 3 is the lead-out, not a track. The unchanged count below shows that the refused calls
  // sent nothing.
  EXPECT_FALSE(drive.PlayTrack(3));
  EXPECT_EQ(t.commands.size(), 1u);
}

// Holds are counted: the device opens for the first holder and closes when the last lets go, so
// a holder that finishes early (the host's media call) cannot close the device under another
// (a recording). A release with no holder closes as it always did.
struct HoldCase {
  const char* name;
  std::vector<BOOL> calls;  // HoldDevice arguments, in order
  // State after the last call. It is a flag, not the number of holders: two holders still give 1.
  BOOL keepOpen;
  int opens;
  int closes;
};

TEST_F(DriveTest, HoldDeviceCountsHoldersAndTheLastReleaseCloses) {
  const std::vector<HoldCase> cases = {
      {"hold, release", {1, 0}, 0, 1, 1},
      {"second holder shares the open device", {1, 1}, 1, 1, 0},
      {"one of two releases", {1, 1, 0}, 1, 1, 0},
      {"both release", {1, 1, 0, 0}, 0, 1, 1},
      {"release without holder", {0}, 0, 0, 1},
      {"extra release after the last", {1, 0, 0}, 0, 1, 2},
      {"hold again after all released", {1, 0, 1}, 1, 2, 1},
  };
  for (const auto& c : cases) {
    // A new transport and drive for each row start the holder count and both tallies afresh. In
    // {1, 0, 1} the first hold opens, the release closes and the next hold opens again: 2 opens, 1
    // close, left open.
    CFakeTransport transport;
    CCDDrive d;
    ASSERT_TRUE(d.InitializeAt(&transport, 0, 0, 0, nullptr)) << c.name;
    for (BOOL call : c.calls) d.HoldDevice(call);
    EXPECT_EQ(c.keepOpen, d.keepOpen) << c.name;
    EXPECT_EQ(c.opens, transport.opens) << c.name;
    EXPECT_EQ(c.closes, transport.closes) << c.name;
  }
}

// CHoldDevice takes its hold when constructed and gives it back at the end of the scope, so the
// inner braces decide when the device closes.
TEST_F(DriveTest, HoldDeviceBracketsAndCopyCarriesState) {
  {
    CHoldDevice hold(drive);
    EXPECT_EQ(drive.keepOpen, 1);
    EXPECT_EQ(t.opens, 1);
  }
  EXPECT_EQ(drive.keepOpen, 0);
  EXPECT_EQ(t.closes, 1);
  t.handler = [](const CSentCommand&) { return Check(3, 0x11, 0); };
  // Fails with sense 3/11, which leaves a recognisable record for the copy to carry.
  drive.Eject(1);
  CCDDrive copy(drive);
  EXPECT_EQ(copy.GetVendor(), "VENDOR");
  EXPECT_EQ(copy.hostAdapter, 1);
  EXPECT_EQ(copy.target, 2);
  EXPECT_EQ(copy.GetTransport(), &t);
  EXPECT_EQ(copy.GetSenseRecord()->GetErrorCode(), cdReadUnrecovered);
  EXPECT_EQ(0, std::memcmp(copy.GetCapabilitiesPage(), drive.GetCapabilitiesPage(), 26));
  // ReadCD returns the error code itself, so a nonzero result means failure here, unlike the calls
  // that answer true on success.
  EXPECT_EQ(drive.ReadCD(0, 1, nullptr, 0), cdReadUnrecovered);
}

// One sense record runs through the whole test: 5/26 from the refused sector sizes must outlast
// both a failed REQUEST SENSE and a later success.
TEST_F(DriveTest, SectorSizesAndRequestSense) {
  // Page byte 5 bit 0 clear (no CD-DA command): the audio size goes through a block descriptor.
  t.handler = [](const CSentCommand&) { return Check(5, 0x26, 0); };
  EXPECT_TRUE(drive.SetAudioSectorSize());  // answers 1 even when the drive refuses
  ASSERT_EQ(t.commands.size(), 2u);         // standard and alternate attempt
  EXPECT_EQ(t.commands[0].cdb[0], 0x55);
  EXPECT_EQ(t.commands[0].cdb[1], 0x00);  // page format clear
  EXPECT_EQ(t.commands[0].sent[8 + 6], 0x09);
  EXPECT_EQ(t.commands[0].sent[8 + 7], 0x30);
  t.commands.clear();
  EXPECT_TRUE(drive.SetDataSectorSize());
  // 2048 is 0x0800, against 0x0930 for the audio size of 2352.
  EXPECT_EQ(t.commands[0].sent[8 + 6], 0x08);
  EXPECT_EQ(t.commands[0].sent[8 + 7], 0x00);
  EXPECT_EQ(drive.GetSenseRecord()->GetErrorCode(), cdInvalidParamterListField);

  // REQUEST SENSE failing does not overwrite the record with its own sense.
  uint8_t buf[18];
  t.handler = [](const CSentCommand&) { return Check(4, 0x08, 0); };
  EXPECT_FALSE(drive.RequestSense(buf, 18));
  EXPECT_EQ(drive.GetSenseRecord()->GetErrorCode(), cdInvalidParamterListField);
  // A successful command leaves the record as it was.
  t.handler = [](const CSentCommand&) { return Good(); };
  EXPECT_TRUE(drive.Lock());
  EXPECT_EQ(drive.GetSenseRecord()->GetErrorCode(), cdInvalidParamterListField);
}

TEST_F(DriveTest, SyncCacheWaitsForCompletion) {
  int polls = 0;
  t.handler = [&](const CSentCommand& c) {
    // The opcode is tested first, so polls counts TEST UNIT READY alone and not the cache command.
    // Answers 1 and 2 say busy and the third says ready, hence 3.
    if (c.cdb[0] == 0x00 && ++polls < 3) return Check(2, 0x04, 0x08);  // long write in progress
    return Good();
  };
  EXPECT_TRUE(drive.SyncCache(1800));
  EXPECT_EQ(polls, 3);
  t.handler = [&](const CSentCommand& c) {
    // The cache command itself is accepted; the write error arrives with the poll and must still
    // make SyncCache fail.
    return c.cdb[0] == 0x00 ? Check(3, 0x0C, 0x00) : Good();
  };
  EXPECT_FALSE(drive.SyncCache(1800));
  EXPECT_EQ(drive.GetSenseRecord()->GetErrorCode(), cdWriteGenericError);
}

// A failed call writes a block of seven lines: time, message with the drive's strings, thread,
// label, two lines of sense bytes and a separator.
TEST_F(DriveTest, LogEntryLinesOnFailure) {
  char path[] = "/tmp/orvane_drive_logXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // mkstemp is used just to reserve a unique name; CLog opens the path by itself.
  close(fd);
  CLog log;
  ASSERT_TRUE(log.Open(path));
  CCDDrive logged;
  logged.SetPauseFunction([](uint32_t) {});
  ASSERT_TRUE(logged.InitializeAt(&t, 0, 0, 0, &log));
  logged.EnableLog(1);
  // Set after InitializeAt, which still needs the inquiry reply from SetUp for the vendor, model
  // and revision in the message.
  t.handler = [](const CSentCommand&) { return Check(5, 0x24, 0); };
  logged.Eject(1);
  logged.IsReady();  // failure of IsReady is not logged
  log.Close();
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // Removed before the checks on the lines, so that a failing one leaves no file behind.
  std::remove(path);
  // A second block from IsReady would raise this count. It is fatal because the checks below index
  // the lines.
  ASSERT_EQ(lines.size(), 7u);
  // Time and thread number change from run to run, so just their labels are compared.
  EXPECT_EQ(lines[0].rfind("Time: ", 0), 0u);
  EXPECT_EQ(lines[1], "CCDDrive::Eject - Failed.  -  : VENDOR MODEL X - 1.0");
  EXPECT_EQ(lines[2].rfind("Thread #:   ", 0), 0u);
  EXPECT_EQ(lines[3], "Sense Data: ");
  EXPECT_EQ(lines[4], " 0x70 0x0 0x5 0x0 0x0 0x0 0x0 0xa 0x0");
  EXPECT_EQ(lines[5], " 0x0 0x0 0x0 0x24 0x0 0x0 0x0");
  EXPECT_EQ(lines[6], CLog::kSeparator);
}

}  // namespace
