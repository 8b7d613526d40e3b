// The writer base's track-at-once flow driven through a writer whose medium operations are kept
// in memory: event order, blocks per command, addresses, error records, cancel, caching and
// cleanup on every path.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "recording/cd_writer.h"
#include "support/memory_track.h"
#include "support/test_poster.h"
#include "tracks/track_list.h"

namespace {

using E = eEngineEvent;

// Stands in for the drive. The worker thread calls the overrides, which log each write command and
// count the finishing calls. A test sets the public knobs before starting a recording and reads
// the results after JoinWorker, because these plain fields have no lock.
class CFakeWriter : public CCDWriter {
 public:
  struct Write {
    int32_t lba;
    uint32_t blocks;
    bool dataMatches;
  };

  // The worker calls the overrides and touches the members below, so it must end while this part
  // of the object still exists. Stopping it in the base destructor would be too late.
  ~CFakeWriter() override { StopWorker(); }

  BOOL SetBufferProtection(BOOL) override { return FALSE; }
  BOOL SetWriteSpeed(int32_t) override { return TRUE; }
  BOOL SetCloseDisc(BOOL on) override {
    m_closeDisc = on;
    return TRUE;
  }
  BOOL SetCloseSession(BOOL on) override {
    m_closeSession = on;
    return TRUE;
  }
  BOOL SetWriteMode(BOOL, BOOL, uint8_t, uint8_t, uint8_t, uint8_t, uint16_t) override {
    return TRUE;
  }
  // Restarting the offset here makes WriteBlocks compare each track's data from that track's byte
  // 0. Without it, the second track would be checked against bytes that follow the end of the
  // first.
  BOOL SetTrackWriteMode(CTrack* track) override {
    m_trackOffset = 0;
    m_blockSize = track->BlockSize();
    return TRUE;
  }
  BOOL SendCueSheet(const uint8_t*, uint32_t) override { return FALSE; }
  BOOL EraseDiscSync(BOOL, uint32_t) override { return FALSE; }
  BOOL FormatDisc(const uint8_t*, uint32_t, uint8_t, uint32_t) override { return FALSE; }
  // Reports the error before returning FALSE. The "close refused" case relies on that record for
  // the text in the last event.
  BOOL CloseSessionSync(BOOL, uint32_t) override {
    if (!closeSucceeds) ReportError(errDriveError, "Error occurred closing track/session.", false);
    return closeSucceeds;
  }
  BOOL CloseTrackSync(uint16_t, uint32_t) override { return FALSE; }
  BOOL CloseTrackSessionSync(uint8_t, uint16_t, uint32_t) override { return FALSE; }
  BOOL PerformOPC(uint32_t) override { return TRUE; }
  BOOL WriteBlankBlocks(uint32_t, int32_t&) override { return FALSE; }
  BOOL ReadFormatCapacities(uint8_t*) override { return FALSE; }
  BOOL ReserveTrack(uint32_t) override { return FALSE; }
  // Copies the test's command size into the base member the write loop uses. The empty list is
  // refused here, on the worker, so StartWrite still returns TRUE and the failure arrives as an
  // event.
  BOOL PrepareWrite() override {
    m_blocksPerWrite = blocksPerWrite;
    if (m_trackList->Count() == 0) {
      ReportError(errNoTracksQueued, "No tracks to write.", false);
      return FALSE;
    }
    return TRUE;
  }
  BOOL InitDAO(int32_t& lba) override {
    lba = m_nwa;
    return TRUE;
  }
  BOOL InitTAO(int32_t& lba) override {
    lba = m_nwa;
    return TRUE;
  }
  BOOL FinishDAO() override { return TRUE; }
  BOOL FinishTAO(int32_t) override {
    ++finishTao;
    return TRUE;
  }
  BOOL FinishWrite() override {
    ++finishWrite;
    return TRUE;
  }
  // Both knobs are compared with writes.size(), but at different moments. failAtWrite is checked
  // before the command is logged, so 2 lets two commands through and fails the third.
  // cancelAtWrite is checked after logging, so 5 cancels during the fifth.
  BOOL WriteBlocks(uint8_t* buffer, uint32_t& bytes, int32_t& lba, uint32_t& blocks) override {
    if (static_cast<int>(writes.size()) == failAtWrite) {
      // Fixed-format sense data: the key is in byte 2, ASC in byte 12 and ASCQ in byte 13. Key 3,
      // ASC 0x0C and ASCQ 0 become the text "SENSE KEY: 3 ASC: C ASCQ: 0" expected below.
      uint8_t sense[16] = {0x70, 0, 3};
      sense[12] = 0x0C;
      DecodeSense(sense);
      return FALSE;
    }
    const auto expected = CMemorySource::Expected(m_trackOffset, bytes);
    writes.push_back({lba, blocks, std::memcmp(buffer, expected.data(), bytes) == 0});
    // The command still succeeds after the cancel, so the flow has to notice the flag itself
    // instead of getting a failed write.
    if (static_cast<int>(writes.size()) == cancelAtWrite) Cancel();
    m_trackOffset += bytes;
    // The address is passed by reference and advanced here, so consecutive commands join up
    // without the caller adding the blocks.
    lba += static_cast<int32_t>(blocks);
    // Overwritten by every command, so only the value left by a track's last one matters: 100
    // blocks from 1000 end at 1100 and leave 1107.
    m_nwa = lba + 7;  // a track-at-once run-out gap before the next track
    return TRUE;
  }
  BOOL WriteLeadIn(int32_t&) override {
    ++leadIns;
    return TRUE;
  }
  BOOL WriteLeadOut(int32_t&) override {
    ++leadOuts;
    return TRUE;
  }
  BOOL ComputeLeadInOut() override { return TRUE; }
  uint32_t GetNextWritableAddress() override { return static_cast<uint32_t>(m_nwa); }
  uint32_t GetFreeBlocks() override { return 0; }
  BOOL SyncCache(uint32_t) override { return TRUE; }

  uint32_t blocksPerWrite = 27;
  // A count of logged commands is never negative, so -1 switches this knob and the next one off.
  int failAtWrite = -1;
  int cancelAtWrite = -1;
  std::vector<Write> writes;
  int finishTao = 0, finishWrite = 0, leadIns = 0, leadOuts = 0;
  BOOL closeSucceeds = TRUE;

 private:
  // Starts away from 0, so a flow that assumed address 0 instead of asking for one would fail the
  // address checks. It is not reset between recordings on the same writer.
  int32_t m_nwa = 1000;
  uint64_t m_trackOffset = 0;
  uint32_t m_blockSize = 0;
};

class WriteFlowTest : public ::testing::Test {
 protected:
  // The fixture owns the tracks and the list gets raw pointers. Holding them by unique_ptr keeps
  // those pointers valid when the vector grows. The tests count on the first track added being
  // track 1.
  void AddTrack(uint32_t blocks) {
    tracks.push_back(std::make_unique<CMemoryTrack>(blocks));
    list.Insert(tracks.back().get(), 0);
  }
  // Records track at once (mode 0) and waits for the worker, so the caller can then read the
  // writer's fields without a race.
  void Run() {
    ASSERT_EQ(TRUE, writer.StartWrite(0, &list, &poster, ePriorityClass::kNormal));
    writer.JoinWorker();
  }
  // TrackWriteStatus events of one track, as blocks written.
  std::vector<uint32_t> StatusOf(int16_t track) const {
    std::vector<uint32_t> v;
    for (const auto& p : poster.Events())
      if (p.event.code == E::kTrackWriteStatus && p.event.trackNumber == track)
        v.push_back(p.event.blocksWritten);
    return v;
  }

  CFakeWriter writer;
  CTestPoster poster;
  CTrackList list;
  std::vector<std::unique_ptr<CMemoryTrack>> tracks;
};

TEST_F(WriteFlowTest, ThreeTracksInOrderWithConsecutiveAddresses) {
  AddTrack(100);
  AddTrack(16);
  AddTrack(55);
  Run();
  // The folded list shows a run of equal codes once: track 1 posts five status events but appears
  // here as a single kTrackWriteStatus.
  EXPECT_EQ((std::vector<E>{E::kPreparingToWrite, E::kTrackWriteStatus, E::kClosingTrack,
                            E::kTrackWriteStatus, E::kClosingTrack, E::kTrackWriteStatus,
                            E::kClosingTrack, E::kWriteComplete}),
            poster.FoldedCodes());
  // The first status, 0, comes before any command. Then 100 blocks at 27 per command go out as 27,
  // 27, 27 and 19.
  EXPECT_EQ((std::vector<uint32_t>{0, 27, 54, 81, 100}), StatusOf(1));
  EXPECT_EQ((std::vector<uint32_t>{0, 16}), StatusOf(2));
  EXPECT_EQ((std::vector<uint32_t>{0, 27, 54, 55}), StatusOf(3));
  const auto events = poster.Events();
  EXPECT_EQ(3, events.front().event.trackCount);
  // Every event must come from the worker, never from the thread that called StartWrite.
  for (const auto& p : events) EXPECT_NE(std::this_thread::get_id(), p.thread);

  // Track 1 from the first writable address; each later track at the address the drive gives.
  ASSERT_EQ(4u + 1u + 3u, writer.writes.size());
  int32_t expected = 1000;
  for (size_t i = 0; i < writer.writes.size(); ++i) {
    SCOPED_TRACE(i);
    // Commands 4 and 5 are the first ones of tracks 2 and 3. Track 2 starts at 1000 + 100 + 7 =
    // 1107 and track 3 at 1107 + 16 + 7 = 1130.
    if (i == 4 || i == 5) expected += 7;
    EXPECT_EQ(expected, writer.writes[i].lba);
    EXPECT_LE(writer.writes[i].blocks, 27u);
    EXPECT_TRUE(writer.writes[i].dataMatches);
    expected += static_cast<int32_t>(writer.writes[i].blocks);
  }
  EXPECT_EQ(1000u, tracks[0]->InitialLBA());
  // FinishTAO runs once for the whole recording, not once per track.
  EXPECT_EQ(1, writer.finishTao);
  EXPECT_EQ(1, writer.finishWrite);
  EXPECT_FALSE(writer.HasReadBuffer());
  EXPECT_EQ(0u, writer.WriteBufferSize());
  EXPECT_EQ(errNoError, writer.GetWriteError().type);
}

TEST_F(WriteFlowTest, TrackLengthIsTakenAfterTheListWasOpened) {
  // Like the image, this track learns its length only when it is opened (on the reader thread).
  AddTrack(50);
  tracks[0]->SetLength(0);
  // The delay widens the gap between starting and opening, so a flow that read the length too
  // early would see 0 instead of 50.
  tracks[0]->stream.SetOpenDelay(20);
  tracks[0]->stream.SetOnOpen([t = tracks[0].get()] { t->SetLength(50); });
  Run();
  EXPECT_EQ((std::vector<uint32_t>{0, 27, 50}), StatusOf(1));
  EXPECT_EQ(E::kWriteComplete, poster.Codes().back());
}

TEST_F(WriteFlowTest, OneCommandForATrackOfExactlyOneCommand) {
  writer.blocksPerWrite = 16;
  AddTrack(16);
  Run();
  // A track that fills its command exactly must not be followed by an empty second one.
  EXPECT_EQ(1u, writer.writes.size());
  EXPECT_EQ((std::vector<uint32_t>{0, 16}), StatusOf(1));
}

TEST_F(WriteFlowTest, EmptyListEndsWithNoTracksQueued) {
  Run();
  // The preparing event goes out before the list is found empty, and FinishWrite still runs after
  // the refusal.
  EXPECT_EQ((std::vector<E>{E::kPreparingToWrite, E::kWriteError}), poster.Codes());
  const CEngineEvent last = poster.Events().back().event;
  EXPECT_TRUE(last.hasError);
  EXPECT_EQ(errNoTracksQueued, last.errorType);
  EXPECT_EQ("No tracks to write.", last.errorText);
  EXPECT_EQ(1, writer.finishWrite);
}

TEST_F(WriteFlowTest, FailuresEndWithTheirErrorRecordAndCleanUp) {
  struct Case {
    const char* name;
    int failAtWrite;
    uint64_t readFailAt;
    eWriteErrorType type;
    const char* text;
    int32_t driveError;
    const char* senseText;
  } cases[] = {
      {"drive error in the middle", 2, UINT64_MAX, errDriveError,
       "Error occurred writing data to disc.", cdWriteGenericError, "SENSE KEY: 3 ASC: C ASCQ: 0"},
      {"source reports a read failure", -1, 30 * 2048, errBufferReadError,
       "Error occurred in read buffer operation.", cdNoAdditionalErrorData,
       "SENSE KEY: 0 ASC: 0 ASCQ: 0"},
  };
  // Each case gets its own writer, poster, list and track, so the counters and the close count
  // start from zero.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CFakeWriter w;
    CTestPoster p;
    CTrackList l;
    CMemoryTrack t(200);
    // UINT64_MAX lies far beyond a 200-block track, so in the first case only the drive fails.
    t.stream.SetFailAt(c.readFailAt, 8192);
    l.Insert(&t, 0);
    w.failAtWrite = c.failAtWrite;
    ASSERT_EQ(TRUE, w.StartWrite(0, &l, &p, ePriorityClass::kNormal));
    w.JoinWorker();
    const auto codes = p.Codes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(E::kWriteError, codes.back());
    EXPECT_EQ(0, std::count(codes.begin(), codes.end(), E::kClosingTrack));
    const CEngineEvent last = p.Events().back().event;
    EXPECT_EQ(c.type, last.errorType);
    EXPECT_EQ(c.text, last.errorText);
    EXPECT_EQ(c.driveError, last.driveError);
    EXPECT_EQ(c.senseText, last.senseText);
    EXPECT_EQ(c.type, w.GetWriteError().type);
    EXPECT_EQ(1, w.finishWrite);
    // After a failure the general cleanup in FinishWrite runs, but the track-at-once finish does
    // not.
    EXPECT_EQ(0, w.finishTao);
    EXPECT_FALSE(w.HasReadBuffer());
    EXPECT_EQ(1, t.stream.Closes());  // the reader was stopped and closed the list
  }
}

TEST_F(WriteFlowTest, AStreamEndingBeforeTheTrackLengthIsAnError) {
  // 120 blocks of data behind a track that promises 150: the disc would miss 30 blocks.
  AddTrack(120);
  tracks[0]->SetLength(150);
  Run();
  const auto codes = poster.Codes();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(E::kWriteError, codes.back());
  EXPECT_EQ(0, std::count(codes.begin(), codes.end(), E::kClosingTrack));
  EXPECT_EQ(errBufferReadError, writer.GetWriteError().type);
  // The data that did arrive is still written: four full commands make 108 and the last 12 blocks
  // make 120. The error follows only then.
  EXPECT_EQ((std::vector<uint32_t>{0, 27, 54, 81, 108, 120}), StatusOf(1));
  EXPECT_EQ(0, writer.finishTao);
}

TEST_F(WriteFlowTest, CancelInTheSecondTrackEndsCancelledWithoutError) {
  AddTrack(60);
  AddTrack(200);
  AddTrack(60);
  // Track 1 has 60 blocks and takes three commands (27, 27 and 6), so the fifth command overall is
  // the second of track 2.
  writer.cancelAtWrite = 3 + 2;  // the second command of track 2
  Run();
  const auto codes = poster.FoldedCodes();
  EXPECT_EQ((std::vector<E>{E::kPreparingToWrite, E::kTrackWriteStatus, E::kClosingTrack,
                            E::kTrackWriteStatus, E::kWriteCancelled}),
            codes);
  EXPECT_EQ((std::vector<uint32_t>{0, 27}), StatusOf(2));  // nothing after the cancelled command
  EXPECT_TRUE(StatusOf(3).empty());
  EXPECT_EQ(0, writer.finishTao);
  EXPECT_EQ(1, writer.finishWrite);
  EXPECT_EQ(1, tracks[1]->stream.Closes());

  // The next recording starts with the flag cleared again.
  poster.Clear();
  // Must be switched off as well as clearing the log, or the restarted count would reach 5 and
  // cancel again.
  writer.cancelAtWrite = -1;
  writer.writes.clear();
  Run();
  EXPECT_EQ(E::kWriteComplete, poster.Codes().back());
}

TEST_F(WriteFlowTest, CancelRightAfterTheStartIsNotLost) {
  AddTrack(100);
  tracks[0]->stream.SetGate(0);  // nothing reaches the ring until the cancel was made
  writer.Cancel();               // a cancel of an earlier recording is forgotten by the start
  ASSERT_EQ(TRUE, writer.StartWrite(0, &list, &poster, ePriorityClass::kNormal));
  // The old flag must be cleared before StartWrite returns. If the worker cleared it later, it
  // could wipe out the cancel made on the next line.
  EXPECT_FALSE(writer.IsCancelled());
  writer.Cancel();
  tracks[0]->stream.OpenGate();
  writer.JoinWorker();
  EXPECT_EQ(E::kWriteCancelled, poster.Codes().back());
  // One command is tolerated, because data may reach the writer before the flow looks at the flag.
  EXPECT_LE(writer.writes.size(), 1u);
}

TEST_F(WriteFlowTest, CachedListIsRecordedFromTheCacheFileWhichIsRemovedAfterwards) {
  AddTrack(40);
  AddTrack(3);
  // The process id keeps test processes running at the same time from sharing a cache file.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("orvane-cache-" + std::to_string(::getpid())))
          .string();
  list.SetCacheBeforeWrite(TRUE);
  list.SetFilePath(path);
  Run();
  const auto codes = poster.FoldedCodes();
  ASSERT_GE(codes.size(), 3u);
  EXPECT_EQ(E::kPreparingToWrite, codes[0]);
  EXPECT_EQ(E::kCaching, codes[1]);
  EXPECT_EQ(E::kWriteComplete, codes.back());
  const auto caching = poster.Caching();
  ASSERT_GE(caching.size(), 3u);
  EXPECT_EQ(kCachingStarted, caching.front().code);
  EXPECT_EQ(kCachingEnded, caching.back().code);
  EXPECT_EQ(100, caching.back().percent);
  for (const auto& w : writer.writes) EXPECT_TRUE(w.dataMatches);
  // 40 blocks take two commands (27 and 13) and 3 blocks take one. Tracks do not share a command
  // even though they come from one file.
  EXPECT_EQ(2u + 1u, writer.writes.size());
  EXPECT_FALSE(std::filesystem::exists(path));
  // The list still says it reads from the file after the file itself has been removed.
  EXPECT_EQ(TRUE, list.ReadFromFile());
}

TEST_F(WriteFlowTest, CacheFileThatCannotBeMadeEndsWithAFileError) {
  AddTrack(10);
  list.SetCacheBeforeWrite(TRUE);
  list.SetFilePath("/nonexistent-orvane-folder/cache.tmp");
  Run();
  const auto codes = poster.Codes();
  EXPECT_EQ(E::kWriteError, codes.back());
  // Caching fails before any track begins, so there is no status event and no write command, yet
  // FinishWrite runs.
  EXPECT_EQ(0, std::count(codes.begin(), codes.end(), E::kTrackWriteStatus));
  EXPECT_EQ(errFileError, poster.Events().back().event.errorType);
  EXPECT_EQ("Error occurred caching the track list.", poster.Events().back().event.errorText);
  EXPECT_TRUE(writer.writes.empty());
  EXPECT_EQ(1, writer.finishWrite);
}

TEST_F(WriteFlowTest, DiscAtOnceSendsNoClosingTrackAndOneClosingDisc) {
  AddTrack(30);
  AddTrack(30);
  AddTrack(30);
  // Mode 1 selects disc at once. With no closing event between tracks, the status events of all
  // three fold into one entry.
  ASSERT_EQ(TRUE, writer.StartWrite(1, &list, &poster, ePriorityClass::kNormal));
  writer.JoinWorker();
  EXPECT_EQ((std::vector<E>{E::kPreparingToWrite, E::kTrackWriteStatus, E::kClosingDisc,
                            E::kWriteComplete}),
            poster.FoldedCodes());
  EXPECT_EQ(1, writer.leadIns);
  EXPECT_EQ(1, writer.leadOuts);
  EXPECT_EQ(0, writer.finishTao);
  // The tracks follow each other without gaps in one pass.
  int32_t next = 1000;
  // The fake moves its next writable address 7 blocks on after each command here too, so this
  // holds only if the flow carries the running address across tracks instead of asking again.
  for (const auto& w : writer.writes) {
    EXPECT_EQ(next, w.lba);
    next += static_cast<int32_t>(w.blocks);
  }
  EXPECT_EQ(1000 + 90, next);
}

TEST_F(WriteFlowTest, CloseAndEraseThreadsAnnounceThemselvesFirst) {
  struct Case {
    const char* name;
    bool erase;
    BOOL closeDisc;
    BOOL closeSucceeds;
    std::vector<E> codes;
  } cases[] = {
      {"close session", false, FALSE, TRUE, {E::kClosingSession, E::kWriteComplete}},
      {"close disc", false, TRUE, TRUE, {E::kClosingDisc, E::kWriteComplete}},
      // A failed close must reach the host as well.
      {"close refused", false, FALSE, FALSE, {E::kClosingSession, E::kWriteError}},
      // The erase operation reports its own end; this one reports nothing.
      {"erase", true, FALSE, TRUE, {E::kEraseStart}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CFakeWriter w;
    CTestPoster p;
    w.closeSucceeds = c.closeSucceeds;
    // A missing poster is refused up front, and the refusal must leave the writer free for the
    // real start that follows.
    EXPECT_EQ(FALSE, c.erase ? w.StartErase(nullptr, TRUE, 1800)
                             : w.StartCloseSession(nullptr, c.closeDisc, 1800));
    ASSERT_EQ(TRUE,
              c.erase ? w.StartErase(&p, TRUE, 1800) : w.StartCloseSession(&p, c.closeDisc, 1800));
    w.JoinWorker();
    // The fake's EraseDiscSync returns FALSE without reporting anything, so the erase case also
    // shows that the return value alone posts no event.
    EXPECT_EQ(c.codes, p.Codes());
    if (!c.closeSucceeds) {
      EXPECT_EQ("Error occurred closing track/session.", p.Events().back().event.errorText);
    }
  }
}

TEST_F(WriteFlowTest, StartRefusesMissingArgumentsAndASecondRecording) {
  EXPECT_EQ(FALSE, writer.StartWrite(0, nullptr, &poster, ePriorityClass::kNormal));
  EXPECT_EQ(FALSE, writer.StartWrite(0, &list, nullptr, ePriorityClass::kNormal));
  AddTrack(30);
  tracks[0]->stream.SetGate(4096);  // holds the recording until the gate opens
  ASSERT_EQ(TRUE, writer.StartWrite(0, &list, &poster, ePriorityClass::kNormal));
  // The closed gate keeps the recording from finishing, so the busy checks do not depend on
  // timing.
  EXPECT_TRUE(writer.IsBusy());
  EXPECT_EQ(FALSE, writer.StartWrite(0, &list, &poster, ePriorityClass::kNormal));
  EXPECT_EQ(FALSE, writer.StartCloseSession(&poster, FALSE, 1800));
  tracks[0]->stream.OpenGate();
  writer.JoinWorker();
  EXPECT_FALSE(writer.IsBusy());
  const auto codes = poster.Codes();
  EXPECT_EQ(E::kWriteComplete, codes.back());
  // A single preparing event shows that the refused second start posted nothing, and the first
  // recording still ran to completion.
  EXPECT_EQ(1, std::count(codes.begin(), codes.end(), E::kPreparingToWrite));
}

}  // namespace
