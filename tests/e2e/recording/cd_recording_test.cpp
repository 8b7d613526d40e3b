// Track-at-once recording on the emulated CD recorder, reached as a real drive is: the device
// namespace maps a letter to the recorder, CSPTILayer carries every CDB, the drive manager builds
// the CD writer. Checks the events, the command trace and the medium afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "mmc/mmc_format.h"
#include "support/emulated_writer.h"
#include "support/memory_track.h"
#include "support/sim_test_util.h"
#include "support/temp_dir.h"
#include "tracks/track_list.h"
#include "writers/dvd_writer.h"

namespace {

using E = eEngineEvent;

class CdRecording : public orvane_test::CEmulatedWriterTest {
 protected:
  // A CD writer (or a DVD writer, which records CDs too) on letter E with the medium loaded;
  // null (and a failure) when it cannot be made.
  CCDWriterMMC* Writer(const std::string& medium, const std::string& profile = "cd-writer") {
    return MakeWriter<CCDWriterMMC>(medium, profile);
  }

  // Records the list and waits for the flow to end.
  void Record(CCDWriterMMC* writer, CTrackList& list) {
    ASSERT_EQ(TRUE, writer->StartWrite(0, &list, &poster, ePriorityClass::kNormal));
    writer->JoinWorker();
  }
};

using orvane_test::Be32;

// Checks the WRITE(10) commands of one track of `blocks` 2048-byte blocks from `start`: at most
// 27 blocks each, consecutive, all answered GOOD; returns the trace index of the last one.
size_t CheckWrites(const std::vector<CSimTraceEntry>& trace, int64_t start, uint32_t blocks) {
  int64_t next = start;
  size_t last = 0;
  for (size_t i = 0; i < trace.size(); ++i) {
    const auto& e = trace[i];
    if (e.Opcode() != opcode::kWrite10) continue;
    EXPECT_EQ(next, Be32(e.cdb, 2));
    const uint32_t n = e.cdb[7] * 256u + e.cdb[8];
    EXPECT_LE(n, 27u);
    EXPECT_EQ(n * 2048u, e.dataLength);
    EXPECT_EQ(0, e.status);
    next += n;
    last = i;
  }
  EXPECT_EQ(start + blocks, next);
  return last;
}

// The write parameters pages (05h) the writer sent with MODE SELECT(10), in order, each from
// its page code byte on.
std::vector<std::vector<uint8_t>> WritePagesSent(const std::vector<CSimTraceEntry>& trace) {
  std::vector<std::vector<uint8_t>> pages;
  for (const auto& e : trace)
    if (e.Opcode() == 0x55 && e.status == 0 && e.parameters.size() > 8 + 8 &&
        (e.parameters[8] & 0x3F) == 5)
      pages.emplace_back(e.parameters.begin() + 8, e.parameters.end());
  return pages;
}

// The index of the first trace entry with the opcode, or the trace size.
size_t FirstOf(const std::vector<CSimTraceEntry>& trace, uint8_t opcode, size_t from = 0) {
  for (size_t i = from; i < trace.size(); ++i)
    if (trace[i].Opcode() == opcode) return i;
  return trace.size();
}

TEST_F(CdRecording, DataTrackOnBlankCdrFromTheNextWritableAddress) {
  CCDWriterMMC* writer = Writer("cd-r");
  ASSERT_NE(nullptr, writer);
  writer->SetCloseSession(FALSE);
  writer->SetCloseDisc(FALSE);
  CMemoryTrack track(300);
  CTrackList list;
  list.Insert(&track, 0);
  Record(writer, list);

  EXPECT_EQ((std::vector<E>{E::kPreparingToWrite, E::kTrackWriteStatus, E::kClosingTrack,
                            E::kWriteComplete}),
            poster.FoldedCodes());
  uint32_t previous = 0;
  bool first = true;
  for (const auto& p : poster.Events()) {
    if (p.event.code != E::kTrackWriteStatus) continue;
    EXPECT_EQ(300u, p.event.blocksToWrite);
    if (first) {
      EXPECT_EQ(0u, p.event.blocksWritten);
    } else {
      EXPECT_LE(p.event.blocksWritten - previous, 27u);
    }
    previous = p.event.blocksWritten;
    first = false;
  }
  EXPECT_EQ(300u, previous);
  EXPECT_EQ(0u, track.InitialLBA());  // the next writable address of a blank CD-R

  const auto trace = recorder->Trace();
  const size_t lastWrite = CheckWrites(trace, 0, 300);
  bool synced = false;
  for (size_t i = lastWrite; i < trace.size(); ++i)
    synced = synced || trace[i].Opcode() == opcode::kSynchronizeCache;
  EXPECT_TRUE(synced);
  EXPECT_TRUE(TraceOf(opcode::kCloseTrackSession).empty());

  // Read back through the drive what the track holds.
  std::vector<uint8_t> bytes(300 * 2048);
  for (uint32_t lba = 0; lba < 300; lba += 20)
    ASSERT_TRUE(writer->ReadData(lba, 20, bytes.data() + lba * 2048, 20 * 2048)) << lba;
  EXPECT_EQ(
      0, std::memcmp(bytes.data(), CMemorySource::Expected(0, bytes.size()).data(), bytes.size()));
}

// A track-at-once CD track shorter than 4 s ends with zero blocks up to 300, after its own
// blocks: the track reads back unchanged, the padding as zeros, the progress counts the 300
// blocks and the log says why. An audio track is padded alike (zero bytes are silence).
TEST_F(CdRecording, ShortTrackIsPaddedWithZeroBlocksToFourSeconds) {
  for (const uint32_t blockSize : {CTrack::kDataBlockSize, uint32_t{2352}}) {
    SCOPED_TRACE(blockSize);
    poster.Clear();
    CTempDir dir;
    ASSERT_TRUE(log.Open(dir.File("log.txt")));
    CCDWriterMMC* writer = Writer("cd-r");
    ASSERT_NE(nullptr, writer);
    writer->EnableLog(TRUE);
    writer->SetCloseSession(TRUE);
    writer->SetCloseDisc(FALSE);
    CMemoryTrack track(40, blockSize, blockSize == 2352 ? 0 : 1);
    CTrackList list;
    list.Insert(&track, 0);
    Record(writer, list);
    ASSERT_EQ(E::kWriteComplete, poster.Codes().back()) << writer->GetWriteError().text;
    log.Close();

    uint32_t last = 0;
    for (const auto& p : poster.Events()) {
      if (p.event.code != E::kTrackWriteStatus) continue;
      EXPECT_EQ(300u, p.event.blocksToWrite);
      last = p.event.blocksWritten;
    }
    EXPECT_EQ(300u, last);
    int64_t next = 0;
    for (const auto& e : TraceOf(opcode::kWrite10)) {
      ASSERT_EQ(next, Be32(e.cdb, 2));
      next += e.cdb[7] * 256u + e.cdb[8];
    }
    EXPECT_EQ(300, next);
    const CSimMediumInfo m = recorder->DescribeMedium();
    ASSERT_FALSE(m.sessions.empty());
    ASSERT_EQ(1u, m.sessions[0].tracks.size());
    EXPECT_EQ(300u + 2, m.sessions[0].tracks[0].written);  // and the run-out

    // READ CD of the 300 blocks: user data of a data track, the 2352 bytes of an audio one.
    const CSimReply read =
        Send(*recorder, {0xBE, 0, 0, 0, 0, 0, 0, 0x01, 0x2C, 0x10, 0, 0}, 300 * blockSize);
    ASSERT_TRUE(read.Good()) << read.Sense();
    const std::vector<uint8_t>& disc = read.data;
    ASSERT_EQ(300u * blockSize, disc.size());
    const std::vector<uint8_t> expected = CMemorySource::Expected(0, 40 * blockSize);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), disc.begin()));
    EXPECT_TRUE(std::all_of(disc.begin() + static_cast<std::ptrdiff_t>(expected.size()), disc.end(),
                            [](uint8_t b) { return b == 0; }));

    std::stringstream text;
    text << std::ifstream(dir.File("log.txt")).rdbuf();
    EXPECT_NE(std::string::npos,
              text.str().find("Track 1 is shorter than 4 seconds; padded to 300 blocks"));
    manager.reset();
    CDeviceNamespace::Instance().UnmapAll();
  }
}

// Stands between the writer and the recorder and loses one WRITE(10), the one whose blocks end
// at `end`: it answers GOOD, and the recorder never sees the blocks.
class CLosesAWriteTarget : public IScsiTarget {
 public:
  CLosesAWriteTarget(std::shared_ptr<CEmulatedRecorder> inner, int64_t end)
      : m_inner(std::move(inner)), m_end(end) {}
  CScsiOutcome Execute(const CScsiCommand& c) override {
    if (c.cdbLength >= 10 && c.cdb[0] == opcode::kWrite10) {
      const int64_t lba = static_cast<int32_t>(Be32({c.cdb, c.cdb + 10}, 2));
      if (lba + (c.cdb[7] * 256 + c.cdb[8]) == m_end) return {};
    }
    return m_inner->Execute(c);
  }

 private:
  std::shared_ptr<CEmulatedRecorder> m_inner;
  int64_t m_end;
};

// A session-at-once recording whose last blocks never reached the drive is not a finished disc:
// the flush at its end answers LOSS OF STREAMING, the flow ends in WriteError with that sense and
// the disc is still blank.
TEST_F(CdRecording, SessionAtOnceWrittenShortEndsInAnErrorAndNoDisc) {
  CCDWriterMMC* writer =
      MakeWriter<CCDWriterMMC>("cd-r", "cd-writer", [](std::shared_ptr<CEmulatedRecorder> r) {
        return std::make_shared<CLosesAWriteTarget>(std::move(r), 400);
      });
  ASSERT_NE(nullptr, writer);
  CMemoryTrack track(400);
  track.SetSectorType(2);  // mode 1 data
  CTrackList list;
  list.Insert(&track, 0);
  ASSERT_EQ(TRUE, writer->StartWrite(1, &list, &poster, ePriorityClass::kNormal));
  writer->JoinWorker();
  ASSERT_EQ(1u, TraceOf(opcode::kSendCueSheet).size());
  const auto codes = poster.Codes();
  EXPECT_EQ(0, std::count(codes.begin(), codes.end(), E::kWriteComplete));
  ASSERT_EQ(E::kWriteError, codes.back());
  const CEngineEvent last = poster.Events().back().event;
  EXPECT_EQ(errDriveError, last.errorType);
  EXPECT_EQ("SENSE KEY: 3 ASC: C ASCQ: 9", last.senseText);
  EXPECT_EQ(0, recorder->DescribeMedium().DiscStatus());
}

TEST_F(CdRecording, SessionClosedAfterTheTrackLeavesTheDiscAppendable) {
  CCDWriterMMC* writer = Writer("cd-r");
  ASSERT_NE(nullptr, writer);
  writer->SetCloseSession(TRUE);
  writer->SetCloseDisc(FALSE);
  CMemoryTrack track(100);
  CTrackList list;
  list.Insert(&track, 0);
  Record(writer, list);

  EXPECT_EQ((std::vector<E>{E::kPreparingToWrite, E::kTrackWriteStatus, E::kClosingTrack,
                            E::kClosingSession, E::kWriteComplete}),
            poster.FoldedCodes());
  const auto trace = recorder->Trace();
  // The 100-block track goes out padded to the 300 blocks of a 4-second track.
  const size_t lastWrite = CheckWrites(trace, 0, 300);
  size_t sync = 0, close = 0;
  for (size_t i = lastWrite; i < trace.size(); ++i) {
    if (trace[i].Opcode() == opcode::kSynchronizeCache && !sync) sync = i;
    if (trace[i].Opcode() == opcode::kCloseTrackSession) close = i;
  }
  EXPECT_GT(sync, lastWrite);
  ASSERT_GT(close, sync);
  EXPECT_EQ(2, trace[close].cdb[2]);
  // The first session is closed and an empty second one is open behind it.
  const CSimMediumInfo m = recorder->DescribeMedium();
  ASSERT_EQ(2u, m.sessions.size());
  EXPECT_TRUE(m.sessions[0].closed);
  EXPECT_FALSE(m.sessions[1].closed);
  EXPECT_FALSE(m.finalized);
  EXPECT_EQ(1, m.DiscStatus());
}

TEST_F(CdRecording, TestWriteRecordsAndClosesNothing) {
  CCDWriterMMC* writer = Writer("cd-r");
  ASSERT_NE(nullptr, writer);
  writer->SetTestWrite(TRUE);
  writer->SetCloseSession(TRUE);
  CMemoryTrack track(60);
  CTrackList list;
  list.Insert(&track, 0);
  Record(writer, list);
  EXPECT_EQ(E::kWriteComplete, poster.Codes().back());
  EXPECT_FALSE(TraceOf(opcode::kWrite10).empty());
  EXPECT_TRUE(TraceOf(opcode::kCloseTrackSession).empty());
  const CSimMediumInfo m = recorder->DescribeMedium();
  EXPECT_EQ(0, m.DiscStatus());
  EXPECT_EQ(0, m.RecordedEnd());
}

TEST_F(CdRecording, WriteFailureInTheMiddleEndsWithTheDriveError) {
  CCDWriterMMC* writer = Writer("cd-r");
  ASSERT_NE(nullptr, writer);
  std::string error;
  ASSERT_TRUE(recorder->SetFaultScriptText("fail-write-at 100 3/0C/00", &error)) << error;
  CMemoryTrack track(300);
  CTrackList list;
  list.Insert(&track, 0);
  Record(writer, list);
  const auto codes = poster.Codes();
  EXPECT_EQ(E::kWriteError, codes.back());
  EXPECT_EQ(0, std::count(codes.begin(), codes.end(), E::kClosingTrack));
  const CEngineEvent last = poster.Events().back().event;
  EXPECT_EQ(errDriveError, last.errorType);
  EXPECT_EQ("Error occurred writing data to disc.", last.errorText);
  EXPECT_EQ(cdWriteGenericError, last.driveError);
  EXPECT_EQ("SENSE KEY: 3 ASC: C ASCQ: 0", last.senseText);
  EXPECT_FALSE(writer->HasReadBuffer());
  EXPECT_EQ(1, track.stream.Closes());
  // The drive was released: the tray is unlocked again after the failure.
  const auto locks = TraceOf(0x1E);
  ASSERT_FALSE(locks.empty());
  EXPECT_EQ(0, locks.back().cdb[4]);
}

TEST_F(CdRecording, DriveThatStaysBusyEndsInAnErrorAfterABoundedRepeat) {
  CCDWriterMMC* writer = Writer("cd-r");
  ASSERT_NE(nullptr, writer);
  writer->SetWriteRepeatLimit(20);
  std::string error;
  ASSERT_TRUE(recorder->SetFaultScriptText("fail 2A 2+ 2/04/08", &error)) << error;
  CMemoryTrack track(100);
  CTrackList list;
  list.Insert(&track, 0);
  Record(writer, list);
  EXPECT_EQ(E::kWriteError, poster.Codes().back());
  EXPECT_EQ(1u + 20u, TraceOf(opcode::kWrite10).size());
  EXPECT_EQ(cdLogicalUnitNotReady, poster.Events().back().event.driveError);
}

TEST_F(CdRecording, CancelEndsWithWriteCancelledAndNoError) {
  CCDWriterMMC* writer = Writer("cd-r");
  ASSERT_NE(nullptr, writer);
  // The reader stalls past the priming threshold, so commands go out and then wait for data.
  CMemoryTrack track(3000);
  track.stream.SetGate(2500 * 2048);
  CTrackList list;
  list.Insert(&track, 0);
  ASSERT_EQ(TRUE, writer->StartWrite(0, &list, &poster, ePriorityClass::kNormal));
  // Hold the reader until some commands went out, then cancel and let it go on.
  for (int i = 0; i < 5000 && TraceOf(opcode::kWrite10).size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  writer->Cancel();
  track.stream.OpenGate();
  writer->JoinWorker();
  const auto codes = poster.Codes();
  EXPECT_EQ(E::kWriteCancelled, codes.back());
  EXPECT_EQ(0, std::count(codes.begin(), codes.end(), E::kWriteError));
  EXPECT_LT(TraceOf(opcode::kWrite10).size(), 3000u / 27);
  EXPECT_TRUE(TraceOf(opcode::kCloseTrackSession).empty());
}

TEST_F(CdRecording, EraseQuickAndFullLeaveABlankCdrw) {
  for (BOOL quick : {TRUE, FALSE}) {
    SCOPED_TRACE(quick ? "quick" : "full");
    poster.Clear();
    CCDWriterMMC* writer = Writer("cd-rw");
    ASSERT_NE(nullptr, writer);
    writer->SetCloseSession(FALSE);
    writer->SetCloseDisc(FALSE);
    CMemoryTrack track(50);
    CTrackList list;
    list.Insert(&track, 0);
    Record(writer, list);
    ASSERT_EQ(E::kWriteComplete, poster.Codes().back());
    ASSERT_GT(recorder->DescribeMedium().RecordedEnd(), 0);
    poster.Clear();
    ASSERT_EQ(TRUE, writer->StartErase(&poster, quick, 1800));
    writer->JoinWorker();
    EXPECT_EQ((std::vector<E>{E::kEraseStart, E::kEraseComplete}), poster.FlowCodes());
    // The drive's progress indication at each poll of the blank (the emulator's two).
    EXPECT_EQ((std::vector<int32_t>{0, 50}), poster.Progress());
    const auto blanks = TraceOf(opcode::kBlank);
    ASSERT_EQ(1u, blanks.size());
    EXPECT_EQ(quick ? 0x11 : 0x10, blanks[0].cdb[1]);
    EXPECT_EQ(0, recorder->DescribeMedium().DiscStatus());
    manager.reset();
    CDeviceNamespace::Instance().UnmapAll();
  }
}

TEST_F(CdRecording, CloseLastSessionOfAnAppendableDisc) {
  CCDWriterMMC* writer = Writer("cd-r");
  ASSERT_NE(nullptr, writer);
  writer->SetCloseSession(FALSE);
  writer->SetCloseDisc(FALSE);
  CMemoryTrack track(40);
  CTrackList list;
  list.Insert(&track, 0);
  Record(writer, list);
  ASSERT_EQ(E::kWriteComplete, poster.Codes().back());
  ASSERT_EQ(1u, recorder->DescribeMedium().sessions.size());
  EXPECT_FALSE(recorder->DescribeMedium().sessions[0].closed);

  poster.Clear();
  recorder->ClearTrace();
  ASSERT_EQ(TRUE, writer->StartCloseSession(&poster, FALSE, 1800));
  writer->JoinWorker();
  EXPECT_EQ((std::vector<E>{E::kClosingSession, E::kWriteComplete}), poster.FlowCodes());
  EXPECT_EQ((std::vector<int32_t>{0, 50}), poster.Progress());
  ASSERT_EQ(1u, TraceOf(opcode::kCloseTrackSession).size());
  EXPECT_TRUE(recorder->DescribeMedium().sessions[0].closed);
  EXPECT_FALSE(recorder->DescribeMedium().finalized);
}

TEST_F(CdRecording, CloseDiscLeavesTheDiscComplete) {
  CCDWriterMMC* writer = Writer("cd-r");
  ASSERT_NE(nullptr, writer);
  writer->SetCloseSession(FALSE);
  writer->SetCloseDisc(TRUE);
  CMemoryTrack track(80);
  CTrackList list;
  list.Insert(&track, 0);
  Record(writer, list);

  EXPECT_EQ((std::vector<E>{E::kPreparingToWrite, E::kTrackWriteStatus, E::kClosingTrack,
                            E::kClosingDisc, E::kWriteComplete}),
            poster.FoldedCodes());
  const auto trace = recorder->Trace();
  CheckWrites(trace, 0, 300);  // padded to 4 s
  const auto closes = TraceOf(opcode::kCloseTrackSession);
  ASSERT_EQ(1u, closes.size());
  EXPECT_EQ(2, closes[0].cdb[2]);
  // The page set just before the close asks for no next session (multi-session 00b).
  const auto pages = WritePagesSent(trace);
  ASSERT_FALSE(pages.empty());
  EXPECT_EQ(0, pages.back()[3] >> 6);
  const CSimMediumInfo m = recorder->DescribeMedium();
  EXPECT_TRUE(m.finalized);
  EXPECT_EQ(2, m.DiscStatus());
  EXPECT_EQ(0, writer->GetFreeBlocks());
}

TEST_F(CdRecording, XaTrackIsWrittenAsMode2Form1InAnXaSession) {
  CCDWriterMMC* writer = Writer("cd-r");
  ASSERT_NE(nullptr, writer);
  writer->SetCloseSession(TRUE);
  writer->SetCloseDisc(FALSE);
  CMemoryTrack track(60, CTrack::kDataBlockSize, 2);
  CTrackList list;
  list.Insert(&track, 0);
  Record(writer, list);
  ASSERT_EQ(E::kWriteComplete, poster.Codes().back());

  // The page in force for the track's WRITE commands is the last one sent before the first.
  const auto trace = recorder->Trace();
  const size_t firstWrite = FirstOf(trace, opcode::kWrite10);
  ASSERT_LT(firstWrite, trace.size());
  const auto pages =
      WritePagesSent({trace.begin(), trace.begin() + static_cast<std::ptrdiff_t>(firstWrite)});
  ASSERT_FALSE(pages.empty());
  const auto& page = pages.back();
  EXPECT_EQ(1, page[2] & 0x0F);   // track at once
  EXPECT_EQ(4, page[3] & 0x0F);   // data track
  EXPECT_EQ(10, page[4] & 0x0F);  // mode 2 form 1, 2048 bytes
  EXPECT_EQ(0x20, page[8]);       // CD-ROM XA session
  CheckWrites(trace, 0, 300);     // padded to 4 s
  const CSimMediumInfo m = recorder->DescribeMedium();
  ASSERT_FALSE(m.sessions.empty());
  ASSERT_FALSE(m.sessions[0].tracks.empty());
  EXPECT_TRUE(m.sessions[0].tracks[0].xa);
  EXPECT_TRUE(m.sessions[0].closed);
}

// Three tracks in one flow: the cache sync between them ends each track, so every track starts
// at the next writable address the drive reports after it (7 blocks behind the last block of
// the previous one: 2 run-out, 1 link, 4 run-in). Each is shorter than 4 s and goes out padded
// to 300 blocks. The DVD writer records a CD-R the same way.
TEST_F(CdRecording, TracksFollowEachOtherAtTheNextWritableAddress) {
  for (const char* profile : {"cd-writer", "dvd-writer"}) {
    SCOPED_TRACE(profile);
    poster.Clear();
    CCDWriterMMC* writer = Writer("cd-r", profile);
    ASSERT_NE(nullptr, writer);
    writer->SetCloseSession(TRUE);
    writer->SetCloseDisc(FALSE);
    CMemoryTrack a(40), b(30), c(20);
    CTrackList list;
    for (CTrack* t : {&a, &b, &c}) list.Insert(t, 0);
    Record(writer, list);
    ASSERT_EQ(E::kWriteComplete, poster.Codes().back()) << writer->GetWriteError().text;
    const auto codes = poster.Codes();
    EXPECT_EQ(3, std::count(codes.begin(), codes.end(), E::kClosingTrack));

    const int64_t starts[] = {0, 300 + 7, 300 + 7 + 300 + 7};
    const uint32_t lengths[] = {300, 300, 300};
    std::vector<std::pair<int64_t, uint32_t>> runs;  // consecutive WRITE ranges
    for (const auto& e : TraceOf(opcode::kWrite10)) {
      const int64_t lba = Be32(e.cdb, 2);
      const uint32_t n = e.cdb[7] * 256u + e.cdb[8];
      if (!runs.empty() && runs.back().first + runs.back().second == lba)
        runs.back().second += n;
      else
        runs.emplace_back(lba, n);
    }
    ASSERT_EQ(3u, runs.size());
    const CSimMediumInfo m = recorder->DescribeMedium();
    ASSERT_FALSE(m.sessions.empty());
    ASSERT_EQ(3u, m.sessions[0].tracks.size());
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(starts[k], runs[k].first);
      EXPECT_EQ(lengths[k], runs[k].second);
      EXPECT_EQ(starts[k], m.sessions[0].tracks[k].start);
      EXPECT_TRUE(m.sessions[0].tracks[k].closed);
    }
    EXPECT_TRUE(m.sessions[0].closed);
    manager.reset();
    CDeviceNamespace::Instance().UnmapAll();
  }
}

// A second recording on an appendable disc starts at the next writable address of the new
// session, behind the first session's lead-out and the second one's lead-in and pre-gap.
TEST_F(CdRecording, SecondSessionIsAppendedAtTheNewNextWritableAddress) {
  CCDWriterMMC* writer = Writer("cd-r");
  ASSERT_NE(nullptr, writer);
  writer->SetCloseSession(TRUE);
  writer->SetCloseDisc(FALSE);
  CMemoryTrack first(100);
  CTrackList list1;
  list1.Insert(&first, 0);
  Record(writer, list1);
  ASSERT_EQ(E::kWriteComplete, poster.Codes().back());

  const int64_t next = recorder->DescribeMedium().NextWritable();
  EXPECT_EQ(300 + 2 + 6750 + 4500 + 150, next);  // the 100-block track padded to 300
  EXPECT_EQ(static_cast<uint32_t>(next), writer->GetNextWritableAddress());

  poster.Clear();
  recorder->ClearTrace();
  CMemoryTrack second(50);
  CTrackList list2;
  list2.Insert(&second, 0);
  Record(writer, list2);
  ASSERT_EQ(E::kWriteComplete, poster.Codes().back());
  EXPECT_EQ(static_cast<uint32_t>(next), second.InitialLBA());
  CheckWrites(recorder->Trace(), next, 300);

  const CSimMediumInfo m = recorder->DescribeMedium();
  ASSERT_EQ(3u, m.sessions.size());  // two closed, an empty third one open
  EXPECT_TRUE(m.sessions[0].closed);
  EXPECT_TRUE(m.sessions[1].closed);
  ASSERT_FALSE(m.sessions[1].tracks.empty());
  EXPECT_EQ(next, m.sessions[1].tracks[0].start);
  EXPECT_EQ(2u, m.sessions[1].tracks[0].number);
  // Both sessions read back what their tracks held.
  std::vector<uint8_t> bytes(10 * 2048);
  ASSERT_TRUE(writer->ReadData(90, 10, bytes.data(), bytes.size()));
  EXPECT_EQ(CMemorySource::Expected(90 * 2048, bytes.size()), bytes);
  ASSERT_TRUE(writer->ReadData(static_cast<uint32_t>(next) + 40, 10, bytes.data(), bytes.size()));
  EXPECT_EQ(CMemorySource::Expected(40 * 2048, bytes.size()), bytes);
}

}  // namespace
