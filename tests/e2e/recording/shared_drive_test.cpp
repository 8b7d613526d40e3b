// One drive object used by two threads at once: a track-at-once recording runs on the writer's
// worker thread while the host thread does what the media entries of the control do (hold the
// device; read the disc information; release it). The recording must end as it would alone,
// every media call must answer, and the host's release must never close the device the writer
// still holds. Two tests force the unlucky moments: a host read of the disc information in
// flight while the writer looks at the medium, and a host command failing between the writer's
// failed WRITE(10) and its error report. Under the thread sanitizer (tsan preset) the same runs
// check that the two threads share the drive's device state and records without a data race.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/spti_layer.h"
#include "diag/log.h"
#include "drive/drive_manager.h"
#include "mmc/mmc_format.h"
#include "platform/devices/device_handle.h"
#include "platform/devices/device_namespace.h"
#include "platform/sync.h"
#include "sim/emulated_recorder.h"
#include "support/memory_track.h"
#include "support/test_poster.h"
#include "tracks/track_list.h"
#include "writers/dvd_writer.h"

namespace {

using E = eEngineEvent;
constexpr uint32_t kTrackBlocks = 1200;
// Rounds of media calls while the track is written; the loop stops earlier when the writer has
// written its last block.
constexpr int kMaxRounds = 5000;
constexpr std::chrono::seconds kHandshakeLimit{120};

// Keeps the events like CTestPoster and runs hooks on the writer thread: at the first
// TrackWriteStatus (the writer holds the device and is about to send its first WRITE(10)), at the
// last one (every block written, nothing of the track's close sent yet) and at the event that
// ends the flow.
class CHookPoster : public CTestPoster {
 public:
  std::function<void()> atFirstWriteStatus;
  std::function<void()> atLastBlock;
  std::function<void()> atFlowEnd;

  BOOL PostEvent(const CEngineEvent& record) override {
    const BOOL result = CTestPoster::PostEvent(record);
    if (record.code == E::kTrackWriteStatus) {
      // Only the writer thread posts, so the flag needs no lock.
      if (!m_first) {
        m_first = true;
        if (atFirstWriteStatus) atFirstWriteStatus();
      }
      if (record.blocksToWrite > 0 && record.blocksWritten == record.blocksToWrite && atLastBlock)
        atLastBlock();
    }
    if ((record.code == E::kWriteComplete || record.code == E::kWriteError ||
         record.code == E::kWriteCancelled) &&
        atFlowEnd)
      atFlowEnd();
    return result;
  }

 private:
  bool m_first = false;
};

// The pass-through transport with one hook: while armed, the READ DISC INFORMATION the parking
// thread sends waits before it reaches the drive (its record already cleared by a drive that
// clears first) until any other thread sends a command, or the test lets it go.
class CParkingTransport : public CInterfaceLayer {
 public:
  explicit CParkingTransport(std::unique_ptr<CInterfaceLayer> inner) : m_inner(std::move(inner)) {}

  void Arm(std::thread::id parker) {
    std::lock_guard lock(m_mutex);
    m_parker = parker;
    m_armed = true;
  }
  CEvent parked, released;

  BOOL Initialize(CLog* log) override { return m_inner->Initialize(log); }
  BOOL GetDriveAddressByLetter(char letter, CDriveAddress& drive) override {
    return m_inner->GetDriveAddressByLetter(letter, drive);
  }
  char GetDriveLetterByAddress(CDriveAddress& drive) override {
    return m_inner->GetDriveLetterByAddress(drive);
  }
  BOOL ModeSense(CDriveAddress& drive, uint8_t page, uint8_t* buffer, uint8_t length,
                 uint8_t* outLength, uint8_t* sense, uint8_t control) override {
    LetGoFor(std::this_thread::get_id());
    return m_inner->ModeSense(drive, page, buffer, length, outLength, sense, control);
  }
  BOOL ModeSelectPage(CDriveAddress& drive, const uint8_t* page, uint8_t length,
                      uint8_t* sense) override {
    LetGoFor(std::this_thread::get_id());
    return m_inner->ModeSelectPage(drive, page, length, sense);
  }
  BOOL ModeSelectBlockDescriptor(CDriveAddress& drive, const uint8_t* descriptor, uint8_t length,
                                 uint8_t* sense) override {
    LetGoFor(std::this_thread::get_id());
    return m_inner->ModeSelectBlockDescriptor(drive, descriptor, length, sense);
  }
  BOOL ResetDevice(CDriveAddress& drive, uint32_t timeout) override {
    return m_inner->ResetDevice(drive, timeout);
  }
  BOOL OpenDevice(CDriveAddress& drive) override { return m_inner->OpenDevice(drive); }
  void CloseDevice(CDriveAddress& drive) override { m_inner->CloseDevice(drive); }
  BOOL Dismount(CDriveAddress& drive) override { return m_inner->Dismount(drive); }
  BOOL Execute(const uint8_t* cdb, CDriveAddress& drive, uint8_t cdbLength, void* data,
               uint32_t dataLength, BOOL toDevice, uint8_t* sense, uint32_t timeout) override {
    const std::thread::id self = std::this_thread::get_id();
    bool park = false;
    {
      std::lock_guard lock(m_mutex);
      park = m_armed && self == m_parker && cdb[0] == opcode::kReadDiscInformation;
      if (park) m_armed = false;
    }
    if (park) {
      parked.Set();
      released.Wait(kHandshakeLimit);
    } else {
      LetGoFor(self);
    }
    return m_inner->Execute(cdb, drive, cdbLength, data, dataLength, toDevice, sense, timeout);
  }
  uint8_t GetDeviceType(uint8_t adapter, uint8_t target, uint8_t lun) override {
    return m_inner->GetDeviceType(adapter, target, lun);
  }
  uint8_t GetAdapterCount() override { return m_inner->GetAdapterCount(); }
  void SetKeepOpen(CDriveAddress& drive, BOOL keepOpen) override {
    m_inner->SetKeepOpen(drive, keepOpen);
  }

 private:
  // A command of another thread while one is parked lets the parked one go on.
  void LetGoFor(std::thread::id self) {
    std::lock_guard lock(m_mutex);
    if (parked.IsSet() && self != m_parker) released.Set();
  }

  std::unique_ptr<CInterfaceLayer> m_inner;
  std::mutex m_mutex;
  std::thread::id m_parker;  // GUARDED_BY(m_mutex)
  bool m_armed = false;      // GUARDED_BY(m_mutex)
};

// The DVD writer with a hook between a failed WriteBlocks and the write loop's error report: the
// moment the sense of the failed WRITE(10) has been decoded and the error record not yet filled.
class CHookedDVDWriter : public CDVDWriter {
 public:
  std::function<void()> afterFailedWrite;
  BOOL WriteBlocks(uint8_t* buffer, uint32_t& bytes, int32_t& lba, uint32_t& blocks) override {
    const BOOL ok = CDVDWriter::WriteBlocks(buffer, bytes, lba, blocks);
    if (!ok && afterFailedWrite) afterFailedWrite();
    return ok;
  }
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

  // A writer of the profile with a blank CD-R, built as the control builds it (through the drive
  // manager and the factory), on the pass-through transport wrapped in the parking hook.
  CCDWriterMMC* Writer(const char* profile) {
    std::string error;
    recorder = CEmulatedRecorder::Open(profile, "", &error);
    EXPECT_TRUE(recorder) << error;
    if (!recorder) return nullptr;
    EXPECT_TRUE(recorder->LoadMedium("cd-r", &error)) << error;
    EXPECT_TRUE(CDeviceNamespace::Instance().MapTarget('E', recorder).ok());
    manager = std::make_unique<DriveManager>();
    manager->SetTransportMaker([this](eTransportKind kind) -> std::unique_ptr<CInterfaceLayer> {
      if (kind != eTransportKind::kPassThrough) return nullptr;
      auto t = std::make_unique<CParkingTransport>(std::make_unique<CSPTILayer>());
      transport = t.get();
      return t;
    });
    manager->SetDriveCreator([](eDriveClass c) -> std::unique_ptr<CCDDrive> {
      if (c == eDriveClass::kDVDWriter) return std::make_unique<CHookedDVDWriter>();
      return CreateWriterObject(c);
    });
    EXPECT_TRUE(manager->InitDrives(0, &log, 0));
    if (manager->GetDriveCount() != 1 || transport == nullptr) return nullptr;
    auto* writer = dynamic_cast<CCDWriterMMC*>(manager->GetDrive(0));
    if (writer == nullptr) return nullptr;
    writer->SetPauseFunction([](uint32_t) {});
    writer->SetCloseSession(FALSE);
    writer->SetCloseDisc(FALSE);
    recorder->ClearTrace();
    return writer;
  }

  // The recording ended as it does alone, every block where it belongs.
  void ExpectTrackIntact(CCDWriterMMC* writer) {
    int64_t next = 0;
    for (const auto& e : recorder->Trace()) {
      if (e.Opcode() != opcode::kWrite10) continue;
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
  }

  CLog log;
  std::shared_ptr<CEmulatedRecorder> recorder;
  std::unique_ptr<DriveManager> manager;
  CParkingTransport* transport = nullptr;  // owned by the manager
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
  r.mediaType = drive.DiscInfo().GetMediaType();
  return r;
}

// The texts of a WriteError, to say why a recording failed.
std::string ErrorTexts(const CTestPoster& poster) {
  std::string texts;
  for (const auto& p : poster.Events())
    if (p.event.hasError) texts += p.event.errorText + " / " + p.event.senseText + "\n";
  return texts;
}

const std::vector<E> kRecordedAlone{E::kPreparingToWrite, E::kTrackWriteStatus, E::kClosingTrack,
                                    E::kWriteComplete};

// A CD-R in a CD writer, and in a DVD writer, which tells a CD apart from a DVD by the disc
// information on every step of the flow (and whose READ DVD STRUCTURE a CD refuses, so the media
// call answers 0 there while still naming the medium).
struct CSharedCase {
  const char* profile;
  BOOL readAnswer;
};
const CSharedCase kSharedCases[] = {{"cd-writer", TRUE}, {"dvd-writer", FALSE}};

TEST_F(SharedDrive, MediaCallsDuringARecordingLeaveTheWritersHoldAndTheRecordingIntact) {
  for (const auto& c : kSharedCases) {
    SCOPED_TRACE(c.profile);
    TearDown();
    SetUp();
    CHookPoster events;  // this case's own hooks and events
    CCDWriterMMC* writer = Writer(c.profile);
    ASSERT_NE(nullptr, writer);
    const size_t handlesBefore = OpenDeviceHandleCount();

    // At the first TrackWriteStatus the writer thread waits until the host has done one whole
    // round, then looks at its own hold; after that both threads run freely, through the
    // WRITE(10) commands and the track's close, until the flow's last event.
    CEvent go, roundDone, looked, stop;
    intptr_t handleBefore = 0, handleAfter = 0;
    BOOL keepOpenBefore = 0, keepOpenAfter = 0;
    bool roundSeen = false;
    events.atFirstWriteStatus = [&] {
      handleBefore = writer->deviceHandle;
      keepOpenBefore = writer->keepOpen;
      go.Set();
      roundSeen = roundDone.Wait(kHandshakeLimit);
      handleAfter = writer->deviceHandle;
      keepOpenAfter = writer->keepOpen;
      looked.Set();
    };
    events.atFlowEnd = [&] {
      stop.Set();
      go.Set();  // a flow that fails before its first block must not keep the host waiting
    };

    CMemoryTrack track(kTrackBlocks);
    CTrackList list;
    list.Insert(&track, 0);
    ASSERT_EQ(TRUE, writer->StartWrite(0, &list, &events, ePriorityClass::kNormal));
    std::vector<CMediaRound> rounds;
    if (go.Wait(kHandshakeLimit) && !stop.IsSet()) {
      rounds.push_back(MediaRound(*writer));
      roundDone.Set();
      looked.Wait(kHandshakeLimit);
      for (int i = 0; i < kMaxRounds && !stop.IsSet(); ++i) rounds.push_back(MediaRound(*writer));
    }
    writer->JoinWorker();
    RecordProperty(std::string("media_rounds_") + c.profile, static_cast<int>(rounds.size()));
    ASSERT_TRUE(roundSeen) << "the recording never reached its first TrackWriteStatus";

    // The writer held the device before the host's round and still holds the same handle after.
    EXPECT_EQ(1, keepOpenBefore);
    EXPECT_NE(0, handleBefore);
    EXPECT_EQ(1, keepOpenAfter);
    EXPECT_EQ(handleBefore, handleAfter);

    // Every media call answered: a CD-R read as a CD medium.
    for (size_t i = 0; i < rounds.size(); ++i) {
      EXPECT_EQ(c.readAnswer, rounds[i].read) << "round " << i;
      EXPECT_EQ(mtCD, rounds[i].mediaType) << "round " << i;
    }
    EXPECT_EQ(kRecordedAlone, events.FoldedCodes()) << ErrorTexts(events);
    ExpectTrackIntact(writer);

    // Nobody holds the device any more and no handle was left open.
    EXPECT_EQ(0, writer->keepOpen);
    EXPECT_EQ(0, writer->deviceHandle);
    EXPECT_EQ(handlesBefore, OpenDeviceHandleCount());
  }
}

// The host's media call reads the disc information at the moment the DVD writer, its last block
// written, looks at the medium to choose the CD or the DVD close: the host's command is held back
// inside the transport, after the drive began to read the record and before the answer came.
// The writer must still see the CD it is writing and close it as a CD.
TEST_F(SharedDrive, AMediaCallReadingTheDiscInformationDoesNotChangeTheMediumTheWriterSees) {
  CCDWriterMMC* writer = Writer("dvd-writer");
  ASSERT_NE(nullptr, writer);
  const std::thread::id host = std::this_thread::get_id();
  CEvent go;
  bool parked = false;
  poster.atLastBlock = [&] {
    transport->Arm(host);
    go.Set();
    parked = transport->parked.Wait(kHandshakeLimit);
  };
  poster.atFlowEnd = [&] {
    go.Set();
    transport->released.Set();
  };

  CMemoryTrack track(kTrackBlocks);
  CTrackList list;
  list.Insert(&track, 0);
  ASSERT_EQ(TRUE, writer->StartWrite(0, &list, &poster, ePriorityClass::kNormal));
  CMediaRound round;
  const bool started = go.Wait(kHandshakeLimit);
  if (started) round = MediaRound(*writer);
  writer->JoinWorker();
  ASSERT_TRUE(started && parked) << "the host's READ DISC INFORMATION was never held back";

  EXPECT_EQ(kRecordedAlone, poster.FoldedCodes()) << ErrorTexts(poster);
  EXPECT_EQ(mtCD, round.mediaType);
  EXPECT_EQ(mtCD, writer->DiscInfo().GetMediaType());
  ExpectTrackIntact(writer);
}

// A WRITE(10) of the writer fails; before the write loop records the error, the host's media call
// fails too (a CD refuses the DVD writer's READ DVD STRUCTURE). The WriteError must carry the
// sense of the writer's own command, and the host still finds its own failure in the record.
TEST_F(SharedDrive, TheWriteErrorCarriesTheSenseOfTheWritersOwnCommand) {
  CCDWriterMMC* writer = Writer("dvd-writer");
  ASSERT_NE(nullptr, writer);
  auto* hooked = dynamic_cast<CHookedDVDWriter*>(writer);
  ASSERT_NE(nullptr, hooked);
  std::string error;
  ASSERT_TRUE(recorder->SetFaultScriptText("fail-write-at 600 3/0C/00", &error)) << error;

  CEvent go, roundDone;
  bool roundSeen = false;
  hooked->afterFailedWrite = [&] {
    go.Set();
    roundSeen = roundDone.Wait(kHandshakeLimit);
  };
  poster.atFlowEnd = [&] { go.Set(); };

  CMemoryTrack track(kTrackBlocks);
  CTrackList list;
  list.Insert(&track, 0);
  ASSERT_EQ(TRUE, writer->StartWrite(0, &list, &poster, ePriorityClass::kNormal));
  CMediaRound round;
  if (go.Wait(kHandshakeLimit)) round = MediaRound(*writer);
  roundDone.Set();
  writer->JoinWorker();
  ASSERT_TRUE(roundSeen) << "the write never failed";

  // The host's own call failed and left its own sense: ILLEGAL REQUEST, medium format.
  EXPECT_EQ(FALSE, round.read);
  const CSenseRecord host = *writer->GetSenseRecord();
  EXPECT_EQ(5, host.GetSenseKey());
  EXPECT_EQ(0x30, host.GetASC());

  // The writer's error names the refused WRITE(10): MEDIUM ERROR, write error.
  const auto events = poster.Events();
  ASSERT_FALSE(events.empty());
  const CEngineEvent& last = events.back().event;
  ASSERT_EQ(E::kWriteError, last.code);
  EXPECT_EQ(errDriveError, last.errorType);
  EXPECT_EQ(static_cast<int32_t>(cdWriteGenericError), last.driveError);
  EXPECT_EQ("SENSE KEY: 3 ASC: C ASCQ: 0", last.senseText);
}

}  // namespace
