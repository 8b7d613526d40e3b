// CCDWriterMMC against a transport that plays a CD recorder: the write parameters page fields of
// each parameter set, the CDB of every command, the bounded WRITE(10) repeat, closing and
// erasing with their events and error records.

#include "writers/cd_writer_mmc.h"

#include <gtest/gtest.h>

#include "fake_mmc_transport.h"
#include "mmc/mmc_format.h"
#include "support/test_poster.h"
#include "tracks/track_list.h"

namespace {

using E = eEngineEvent;

// Carries a data mode and no data, since the writer calls tested with it look at the track's
// properties and not at its bytes.
class CTestTrack : public CTrack {
 public:
  explicit CTestTrack(uint32_t dataMode) { SetDataMode(dataMode); }
  BOOL Open(const std::string&) override { return TRUE; }
  uint32_t Read(uint8_t*, uint32_t, int32_t*) override { return 0; }
  BOOL Close() override { return TRUE; }
};

// Exposes the knobs a test sets on the writer: the probed feature flags, options and the sink.
class CTestWriter : public CCDWriterMMC {
 public:
  // The transport is set directly, without any device being opened. The empty pause function makes
  // waits that go through it take no time, so repeats and polling run at once.
  explicit CTestWriter(CInterfaceLayer* transport) {
    m_transport = transport;
    SetPauseFunction([](uint32_t) {});
  }
  void SetUnderrunProtection(bool on) { m_featureFlags.underrunProtection = on ? 1 : 0; }
  void SetSink(CEngineEventPoster* sink) { m_sink = sink; }
  void SetList(CTrackList* list) { m_trackList = list; }
};

// The writer holds the address of transport, so transport is declared first: it is built before
// the writer and destroyed after it.
class CdWriterMmcTest : public ::testing::Test {
 protected:
  CFakeMmcTransport transport;
  CTestWriter writer{&transport};
  CTestPoster poster;
};

// The fake's page starts as 0x22, 0x35 and 0xA1 in bytes 2 to 4. Byte 2 keeps 0x20 and gets write
// type 1, giving 0x21; 0x10 for a test write makes 0x31, and 0x40 for buffer protection makes
// 0x61. Byte 3 keeps 0x30 and adds 0xC0 while the disc stays open and 0x04 for a data track. Byte
// 4 keeps 0xA0 and adds 0, 8 or 0x0A for audio, mode 1 or XA.
TEST_F(CdWriterMmcTest, TrackWriteModesSetOnlyTheirFieldsOfPage05) {
  struct Case {
    const char* name;
    uint32_t dataMode;
    // protection is what the caller asks for and underrun what the drive can do; BUFE needs both.
    BOOL closeDisc, test, protection, underrun;
    uint8_t byte2, byte3, byte4, byte8;
  } cases[] = {
      // byte 2: LS_V kept, write type 1, test bit 4, BUFE bit 6 only with drive support.
      {"audio, session left open", 0, FALSE, FALSE, FALSE, false, 0x21, 0xF0, 0xA0, 0x00},
      {"mode 1, disc closed, test", 1, TRUE, TRUE, FALSE, false, 0x31, 0x34, 0xA8, 0x00},
      {"XA, burn-proof on a drive with it", 2, FALSE, FALSE, TRUE, true, 0x61, 0xF4, 0xAA, 0x20},
      {"burn-proof asked on a drive without it", 1, FALSE, FALSE, TRUE, false, 0x21, 0xF4, 0xA8, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new transport for each case restores the initial page, which the previous MODE SELECT
    // replaced.
    CFakeMmcTransport t;
    CTestWriter w(&t);
    // This has to come before SetBufferProtection, which refuses TRUE while the drive's feature
    // flag is clear.
    w.SetUnderrunProtection(c.underrun);
    w.SetBufferProtection(c.protection);
    w.SetCloseDisc(c.closeDisc);
    w.SetTestWrite(c.test);
    CTestTrack track(c.dataMode);
    ASSERT_EQ(TRUE, w.SetTrackWriteMode(&track));
    const auto page = t.LastSelectedPage();
    // Two header bytes and the page length of 50; the assertion also guards the indexes below.
    ASSERT_EQ(52u, page.size());
    EXPECT_EQ(c.byte2, page[2]);
    EXPECT_EQ(c.byte3, page[3]);
    EXPECT_EQ(c.byte4, page[4]);
    EXPECT_EQ(c.byte8, page[8]);
    EXPECT_EQ(0x11, page[7]);                                 // untouched
    // Byte 10 starts as 0xFF in the fake, so a zero here shows that the writer cleared it.
    EXPECT_EQ(0, page[10] | page[11] | page[12] | page[13]);  // packet size 0
    // Bytes 14 and 15 form one big-endian number, so the old 0x12 in byte 14 must go as well for
    // the value to be 150.
    EXPECT_EQ(0, page[14]);
    EXPECT_EQ(150, page[15]);  // audio pause length
  }
}

TEST_F(CdWriterMmcTest, WriteModeFailuresReportTheirErrors) {
  // Data mode 7 has no write mode, and the writer has to find that out before it sends a MODE
  // SELECT.
  CTestTrack bad(7);
  EXPECT_EQ(FALSE, writer.SetTrackWriteMode(&bad));
  EXPECT_EQ(errInvalidTrackType, writer.GetWriteError().type);
  EXPECT_EQ("Invalid track type for write mode", writer.GetWriteError().text);
  EXPECT_TRUE(transport.Sent(opcode::kModeSelect10).empty());

  // MODE SELECT is tried ten times before the drive layer gives up.
  transport.script[opcode::kModeSelect10] = std::deque<CSense3>(10, CSense3{5, 0x26, 0});
  CTestTrack data(1);
  EXPECT_EQ(FALSE, writer.SetTrackWriteMode(&data));
  EXPECT_EQ(errDriveError, writer.GetWriteError().type);
  EXPECT_EQ("Error setting track write mode", writer.GetWriteError().text);

  // The failure above used up its ten replies, so the script is filled again; with an empty queue
  // the fake would answer GOOD.
  transport.script[opcode::kModeSelect10] = std::deque<CSense3>(10, CSense3{5, 0x26, 0});
  // The start value 77 shows that InitTAO sets the address to 0 even when it fails.
  int32_t lba = 77;
  EXPECT_EQ(FALSE, writer.InitTAO(lba));
  EXPECT_EQ(0, lba);
  // The same refusal by the drive has type errDriveError from SetTrackWriteMode but
  // errInvalidWriteMode from InitTAO.
  EXPECT_EQ(errInvalidWriteMode, writer.GetWriteError().type);
  EXPECT_EQ("Error selecting TAO write mode.", writer.GetWriteError().text);
}

TEST_F(CdWriterMmcTest, CommandsCarryTheirCdbBytesAndTimeouts) {
  uint8_t params[12] = {0, 0x82, 0, 8};
  uint8_t capacities[76] = {};
  const uint8_t cue[24] = {};
  struct Case {
    const char* name;
    std::function<BOOL()> call;
    // Numbers in a CDB are big-endian: speed 1411 is 0x05, 0x83, and the RESERVE TRACK size
    // 0x01020304 fills bytes 5 to 8. Speed 0 asks for the maximum and is sent as 0xFFFF. Three cue
    // sheet entries of 8 bytes give the length 24.
    std::vector<uint8_t> cdb;
    uint32_t timeout;
    // Bytes sent to the drive; READ FORMAT CAPACITIES transfers its data the other way and
    // therefore counts as 0.
    uint32_t dataOut;
  } cases[] = {
      {"SET CD SPEED max",
       [&] { return writer.SetWriteSpeed(0); },
       {0xBB, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0},
       30,
       0},
      {"SET CD SPEED 1411",
       [&] { return writer.SetWriteSpeed(1411); },
       {0xBB, 0, 0x05, 0x83, 0x05, 0x83, 0, 0, 0, 0, 0, 0},
       30,
       0},
      {"SEND OPC",
       [&] { return writer.PerformOPC(400); },
       {0x54, 1, 0, 0, 0, 0, 0, 0, 0, 0},
       400,
       0},
      {"RESERVE TRACK",
       [&] { return writer.ReserveTrack(0x01020304); },
       {0x53, 0, 0, 0, 0, 1, 2, 3, 4, 0},
       30,
       0},
      {"FORMAT UNIT",
       [&] { return writer.FormatDisc(params, 12, 0x11, 1800); },
       {0x04, 0x11, 0, 0, 0, 0, 0, 0, 0, 0},
       1800,
       12},
      {"READ FORMAT CAPACITIES",
       [&] { return writer.ReadFormatCapacities(capacities); },
       {0x23, 0, 0, 0, 0, 0, 0, 0, 76, 0},
       30,
       0},
      {"SEND CUE SHEET",
       [&] { return writer.SendCueSheet(cue, 3); },
       {0x5D, 0, 0, 0, 0, 0, 0, 0, 24, 0},
       1000,
       24},
      {"CLOSE TRACK",
       [&] { return writer.CloseTrackSync(3, 1800); },
       {0x5B, 1, 1, 0, 0, 3, 0, 0, 0, 0},
       1800,
       0},
      {"CLOSE SESSION",
       [&] { return writer.CloseSessionSync(TRUE, 1800); },
       {0x5B, 1, 2, 0, 0, 0, 0, 0, 0, 0},
       1800,
       0},
      {"CLOSE any function",
       [&] { return writer.CloseTrackSessionSync(5, 0x0102, 600); },
       {0x5B, 1, 5, 0, 1, 2, 0, 0, 0, 0},
       600,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the search below could find a command of an earlier case: the three CLOSE
    // cases share opcode 0x5B.
    transport.commands.clear();
    EXPECT_EQ(TRUE, c.call());
    // The search goes by opcode and not by position, because a call may send others first, as
    // closing does when it checks that the drive is ready.
    const auto it = std::find_if(transport.commands.begin(), transport.commands.end(),
                                 [&](const CSentCommand& s) { return s.cdb[0] == c.cdb[0]; });
    // Stops before the iterator is dereferenced if the command was never sent.
    ASSERT_NE(transport.commands.end(), it);
    EXPECT_EQ(c.cdb, it->cdb);
    EXPECT_EQ(c.timeout, it->timeout);
    EXPECT_EQ(c.dataOut, it->toDevice ? it->dataLength : 0u);
  }
}

// {2, 4, 8} and {2, 4, 1} both end as cdLogicalUnitNotReady, yet only the first is repeated, so
// the decision to repeat cannot rest on the mapped error code alone.
TEST_F(CdWriterMmcTest, WriteDataRepeatsOnlyWhileTheDriveIsBusyAndOnlyBoundedly) {
  struct Case {
    const char* name;
    std::deque<CSense3> replies;
    int noSense;
    bool stuck;
    BOOL result;
    // Counts the first attempt too: two busy replies lead to three commands, and a drive that
    // stays busy gets the full limit of six.
    size_t commands;
    eCDError error;
  } cases[] = {
      {"long write in progress twice",
       {{2, 4, 8}, {2, 4, 8}},
       0,
       false,
       TRUE,
       3,
       cdNoAdditionalErrorData},
      {"no sense data once", {}, 1, false, TRUE, 2, cdNoAdditionalErrorData},
      {"write error is not repeated", {{3, 0x0C, 0}}, 0, false, FALSE, 1, cdWriteGenericError},
      {"becoming ready is not repeated", {{2, 4, 1}}, 0, false, FALSE, 1, cdLogicalUnitNotReady},
      {"a drive that stays busy", {}, 0, true, FALSE, 6, cdLogicalUnitNotReady},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CFakeMmcTransport t;
    CTestWriter w(&t);
    w.SetWriteRepeatLimit(6);
    t.script[opcode::kWrite10] = c.replies;
    if (c.noSense) t.noSense[opcode::kWrite10] = c.noSense;
    // The fake looks at this entry before its script and never uses it up, so the busy state has
    // no end.
    if (c.stuck) t.always[opcode::kWrite10] = {2, 4, 8};
    std::vector<uint8_t> data(27 * 2048, 0x5A);
    uint32_t bytes = static_cast<uint32_t>(data.size()), blocks = 27;
    int32_t lba = 1000;
    EXPECT_EQ(c.result, w.WriteData(data.data(), bytes, lba, blocks));
    const auto writes = t.Sent(opcode::kWrite10);
    ASSERT_EQ(c.commands, writes.size());
    for (const auto& s : writes) {
      // Address 1000 is 0x03E8 in bytes 2 to 5, and the 27 blocks stand in bytes 7 and 8. A repeat
      // must carry the same address and the same data.
      EXPECT_EQ((std::vector<uint8_t>{0x2A, 0, 0, 0, 0x03, 0xE8, 0, 0, 27, 0}), s.cdb);
      EXPECT_EQ(200u, s.timeout);
      EXPECT_EQ(data, s.sent);
    }
    // The address moves on by the 27 blocks only after success, so after a failure it still names
    // the block where the write began.
    EXPECT_EQ(c.result ? 1027 : 1000, lba);
    if (!c.result) {
      EXPECT_EQ(c.error, w.GetSenseRecord()->GetErrorCode());
    }
  }
}

TEST_F(CdWriterMmcTest, FinishTAOClosesAsTheOptionsAsk) {
  // In the first row both close options are on, but the test write overrides them: there is no
  // event and no close command.
  struct Case {
    const char* name;
    BOOL test, closeDisc, closeSession;
    std::vector<E> events;
    bool closes;
    uint8_t multiSession;
  } cases[] = {
      {"test write closes nothing", TRUE, TRUE, TRUE, {}, false, 0},
      {"neither option", FALSE, FALSE, FALSE, {}, false, 0},
      {"close session, disc stays appendable",
       FALSE,
       FALSE,
       TRUE,
       {E::kClosingSession},
       true,
       0xC0},
      {"close disc", FALSE, TRUE, FALSE, {E::kClosingDisc}, true, 0x00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CFakeMmcTransport t;
    CTestWriter w(&t);
    CTestPoster p;
    w.SetSink(&p);
    w.SetTestWrite(c.test);
    w.SetCloseDisc(c.closeDisc);
    w.SetCloseSession(c.closeSession);
    EXPECT_EQ(TRUE, w.FinishTAO(0));
    EXPECT_EQ(c.events, p.Codes());
    // The drive's cache is flushed in every case, even when nothing is closed afterwards.
    EXPECT_FALSE(t.Sent(opcode::kSynchronizeCache).empty());
    const auto closes = t.Sent(opcode::kCloseTrackSession);
    EXPECT_EQ(c.closes ? 1u : 0u, closes.size());
    if (c.closes) {
      // Closing the session and closing the disc both use function 2. What tells them apart is the
      // page selected beforehand: 0xC0 in byte 3 lets another session follow, 0x00 does not.
      EXPECT_EQ(2, closes[0].cdb[2]);
      EXPECT_EQ(c.multiSession, t.LastSelectedPage()[3] & 0xC0);
    }
  }
}

TEST_F(CdWriterMmcTest, CloseAndEraseFailuresNameTheirStep) {
  struct Case {
    const char* name;
    uint8_t opcode;
    std::deque<CSense3> replies;  // the last one is the failure
    // Takes the writer as a parameter, because each case runs on one of its own.
    std::function<BOOL(CTestWriter&)> call;
    const char* text;
  } cases[] = {
      {"close session refused",
       opcode::kCloseTrackSession,
       {{5, 0x24, 0}},
       [](CTestWriter& w) { return w.CloseSessionSync(FALSE, 1800); },
       "Error occurred closing track/session."},
      // The drive is ready before the close and then reports a fixation error while polled.
      {"close never completes",
       opcode::kTestUnitReady,
       {{0, 0, 0}, {3, 0x72, 0}},
       [](CTestWriter& w) { return w.CloseTrackSync(1, 1800); },
       "Error occurred completing closing Track."},
      {"blank refused",
       opcode::kBlank,
       {{5, 0x24, 0}},
       [](CTestWriter& w) { return w.EraseDiscSync(TRUE, 1800); },
       "Error erasing disc."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CFakeMmcTransport t;
    CTestWriter w(&t);
    CTestPoster p;
    w.SetSink(&p);
    t.script[c.opcode] = c.replies;
    const CSense3 failure = c.replies.back();
    EXPECT_EQ(FALSE, c.call(w));
    // The type is the same for the three failures, so the text has to tell which step failed.
    EXPECT_EQ(errDriveError, w.GetWriteError().type);
    EXPECT_EQ(c.text, w.GetWriteError().text);
    // The stored error must hold the sense of the failing reply, such as {3, 0x72, 0} from
    // polling, and not that of the GOOD reply before it.
    EXPECT_EQ(CSenseRecord::Map(failure.key, failure.asc, failure.ascq),
              w.GetWriteError().sense.GetErrorCode());
  }
}

TEST_F(CdWriterMmcTest, EraseBlanksQuickOrFullAndReportsItsEnd) {
  for (BOOL quick : {TRUE, FALSE}) {
    SCOPED_TRACE(quick ? "quick" : "full");
    CFakeMmcTransport t;
    CTestWriter w(&t);
    CTestPoster p;
    w.SetSink(&p);
    EXPECT_EQ(TRUE, w.EraseDiscSync(quick, 1800));
    const auto blanks = t.Sent(opcode::kBlank);
    ASSERT_EQ(1u, blanks.size());
    EXPECT_EQ(12u, blanks[0].cdb.size());
    // Bit 4 lets the drive answer at once and blank on its own; the low bits choose a minimal
    // blank (1) or the whole disc (0).
    EXPECT_EQ(quick ? 0x11 : 0x10, blanks[0].cdb[1]);
    EXPECT_EQ(1800u, blanks[0].timeout);
    EXPECT_EQ((std::vector<E>{E::kEraseComplete}), p.Codes());
  }
}

TEST_F(CdWriterMmcTest, PrepareWriteRefusesAnEmptyListAndSetsTheCdCommandSize) {
  CTrackList list;
  writer.SetList(&list);
  EXPECT_EQ(FALSE, writer.PrepareWrite());
  EXPECT_EQ(errNoTracksQueued, writer.GetWriteError().type);
  EXPECT_EQ("No tracks to write.", writer.GetWriteError().text);
  // The command size is 27 blocks although the preparation was refused. At 2352 bytes a block that
  // is 63504 bytes, and one more block would pass 64 KiB.
  EXPECT_EQ(27u, writer.GetBlocksPerWrite());

  CTestTrack track(1);
  list.Insert(&track, 0);
  writer.Cancel();  // a cancel made while the flow starts survives the preparation
  // PrepareWrite succeeds in spite of the cancel, so its result alone does not tell a caller to go
  // on.
  EXPECT_EQ(TRUE, writer.PrepareWrite());
  EXPECT_TRUE(writer.IsCancelled());
}

TEST_F(CdWriterMmcTest, BufferProtectionNeedsTheDrive) {
  EXPECT_EQ(FALSE, writer.SetBufferProtection(TRUE));
  // The refused request leaves the option off instead of storing it for later.
  EXPECT_EQ(FALSE, writer.GetBufferProtection());
  writer.SetUnderrunProtection(true);
  EXPECT_EQ(TRUE, writer.SetBufferProtection(TRUE));
  EXPECT_EQ(TRUE, writer.GetBufferProtection());
}

}  // namespace
