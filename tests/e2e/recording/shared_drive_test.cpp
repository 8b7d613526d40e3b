// One drive object used by two threads at once: a track-at-once recording runs on the writer's
// worker thread while the host thread does what the media entries of the control do (hold the
// device; read the disc information; release it). The recording must end as it would alone,
// every media call must answer, and the host's release must never close the device the writer
// still holds. Under the thread sanitizer (tsan preset) the same run checks that the two threads
// share the drive's open-device state without a data race.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../unit/recording/memory_track.h"
#include "../../unit/recording/test_poster.h"
#include "diag/log.h"
#include "drive/drive_manager.h"
#include "platform/devices/device_handle.h"
#include "platform/devices/device_namespace.h"
#include "platform/sync.h"
#include "sim/emulated_recorder.h"
#include "tracks/track_list.h"
#include "writers/dvd_writer.h"

namespace {

using E = eEngineEvent;

constexpr uint8_t kWrite10 = 0x2A;
constexpr uint32_t kTrackBlocks = 1200;
// Rounds of media calls while the track is written; the loop stops earlier when the writer has
// written its last block.
constexpr int kMaxRounds = 5000;
constexpr std::chrono::seconds kHandshakeLimit{120};

// Keeps the events like CTestPoster and runs hooks on the writer thread: at the first
// TrackWriteStatus (the writer holds the device and is about to send its first WRITE(10)) and at
// the last one (every block written, nothing of the track's close sent yet), or at a failure
// that ends the flow before it.
class CHookPoster : public CTestPoster {
 public:
  std::function<void()> atFirstWriteStatus;
  std::function<void()> atTrackEnd;

  BOOL PostEvent(const CEngineEvent& record) override {
    const BOOL result = CTestPoster::PostEvent(record);
    if (record.code == E::kTrackWriteStatus) {
      // Only the writer thread posts, so the flag needs no lock.
      if (!m_first) {
        m_first = true;
        if (atFirstWriteStatus) atFirstWriteStatus();
      }
      if (record.blocksToWrite > 0 && record.blocksWritten == record.blocksToWrite && atTrackEnd)
        atTrackEnd();
    }
    if ((record.code == E::kWriteError || record.code == E::kWriteCancelled) && atTrackEnd)
      atTrackEnd();
    return result;
  }

 private:
  bool m_first = false;
};

class SharedDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ORVANE_DRIVES", "", 1);
    CDeviceNamespace::Instance().Reload();
    CDeviceNamespace::Instance().UnmapAll();
  }
  void TearDown() override {
    manager.reset();
    CDeviceNamespace::Instance().UnmapAll();
  }

  CCDWriterMMC* Writer() {
    std::string error;
    recorder = CEmulatedRecorder::Open("cd-writer", "", &error);
    EXPECT_TRUE(recorder) << error;
    if (!recorder) return nullptr;
    EXPECT_TRUE(recorder->LoadMedium("cd-r", &error)) << error;
    EXPECT_TRUE(CDeviceNamespace::Instance().MapTarget('E', recorder).ok());
    manager = std::make_unique<DriveManager>();
    manager->SetDriveCreator(CreateWriterObject);
    EXPECT_TRUE(manager->InitDrives(0, &log, 0));
    if (manager->GetDriveCount() != 1) return nullptr;
    auto* writer = dynamic_cast<CCDWriterMMC*>(manager->GetDrive(0));
    if (writer != nullptr) writer->SetPauseFunction([](uint32_t) {});
    recorder->ClearTrace();
    return writer;
  }

  CLog log;
  std::shared_ptr<CEmulatedRecorder> recorder;
  std::unique_ptr<DriveManager> manager;
  CHookPoster poster;
};

// What GetMediaType does: hold; RefreshDiscInfo; the media type; release.
struct CMediaRound {
  BOOL read = FALSE;
  int32_t mediaType = 0;
};
CMediaRound MediaRound(CCDDrive& drive) {
  CHoldDevice hold(drive);
  CMediaRound r;
  r.read = drive.RefreshDiscInfo();
  r.mediaType = drive.GetDiscInfo()->GetMediaType();
  return r;
}

// The texts of a WriteError, to say why a recording failed.
std::string ErrorTexts(const CTestPoster& poster) {
  std::string texts;
  for (const auto& p : poster.Events())
    if (p.event.hasError) texts += p.event.errorText + " / " + p.event.senseText + "\n";
  return texts;
}

TEST_F(SharedDrive, MediaCallsDuringARecordingLeaveTheWritersHoldAndTheRecordingIntact) {
  CCDWriterMMC* writer = Writer();
  ASSERT_NE(nullptr, writer);
  writer->SetCloseSession(FALSE);
  writer->SetCloseDisc(FALSE);
  const size_t handlesBefore = OpenDeviceHandleCount();

  // At the first TrackWriteStatus the writer thread waits until the host has done one whole
  // round, then looks at its own hold; after that both threads run freely until the writer has
  // written the last block, where it waits for the host to stop (so the rounds overlap the
  // WRITE(10) commands only).
  CEvent go, roundDone, looked, stop, stopped;
  intptr_t handleBefore = 0, handleAfter = 0;
  BOOL keepOpenBefore = 0, keepOpenAfter = 0;
  bool roundSeen = false;
  poster.atFirstWriteStatus = [&] {
    handleBefore = writer->deviceHandle;
    keepOpenBefore = writer->keepOpen;
    go.Set();
    roundSeen = roundDone.Wait(kHandshakeLimit);
    handleAfter = writer->deviceHandle;
    keepOpenAfter = writer->keepOpen;
    looked.Set();
  };
  poster.atTrackEnd = [&] {
    stop.Set();
    go.Set();  // a flow that fails before its first block must not keep the host waiting
    stopped.Wait(kHandshakeLimit);
  };

  CMemoryTrack track(kTrackBlocks);
  CTrackList list;
  list.Insert(&track, 0);
  ASSERT_EQ(TRUE, writer->StartWrite(0, &list, &poster, ePriorityClass::kNormal));
  std::vector<CMediaRound> rounds;
  if (go.Wait(kHandshakeLimit) && !stop.IsSet()) {
    rounds.push_back(MediaRound(*writer));
    roundDone.Set();
    looked.Wait(kHandshakeLimit);
    for (int i = 0; i < kMaxRounds && !stop.IsSet(); ++i) rounds.push_back(MediaRound(*writer));
  }
  stopped.Set();
  writer->JoinWorker();
  RecordProperty("media_rounds", static_cast<int>(rounds.size()));
  ASSERT_TRUE(roundSeen) << "the recording never reached its first TrackWriteStatus";

  // The writer held the device before the host's round and still holds the same handle after it.
  EXPECT_EQ(1, keepOpenBefore);
  EXPECT_NE(0, handleBefore);
  EXPECT_EQ(1, keepOpenAfter);
  EXPECT_EQ(handleBefore, handleAfter);

  // Every media call answered: a CD-R read as a CD medium.
  for (size_t i = 0; i < rounds.size(); ++i) {
    EXPECT_EQ(TRUE, rounds[i].read) << "round " << i;
    EXPECT_EQ(mtCD, rounds[i].mediaType) << "round " << i;
  }

  // The recording ended as it does alone, every block where it belongs.
  EXPECT_EQ((std::vector<E>{E::kPreparingToWrite, E::kTrackWriteStatus, E::kClosingTrack,
                            E::kWriteComplete}),
            poster.FoldedCodes())
      << ErrorTexts(poster);
  int64_t next = 0;
  for (const auto& e : recorder->Trace()) {
    if (e.Opcode() != kWrite10) continue;
    EXPECT_EQ(0, e.status);
    EXPECT_EQ(next, (int64_t{e.cdb[2]} << 24) | (e.cdb[3] << 16) | (e.cdb[4] << 8) | e.cdb[5]);
    next += e.cdb[7] * 256 + e.cdb[8];
  }
  EXPECT_EQ(kTrackBlocks, next);
  std::vector<uint8_t> bytes(kTrackBlocks * 2048);
  for (uint32_t lba = 0; lba < kTrackBlocks; lba += 30)
    ASSERT_TRUE(writer->ReadData(lba, 30, bytes.data() + lba * 2048, 30 * 2048)) << lba;
  EXPECT_EQ(0, std::memcmp(bytes.data(), CMemorySource::Expected(0, bytes.size()).data(),
                           bytes.size()));

  // Nobody holds the device any more and no handle was left open.
  EXPECT_EQ(0, writer->keepOpen);
  EXPECT_EQ(0, writer->deviceHandle);
  EXPECT_EQ(handlesBefore, OpenDeviceHandleCount());
}

}  // namespace
