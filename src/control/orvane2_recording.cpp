// Recording entries of Orvane2 (WriteDisc, WriteISOImage, EraseDisc, CloseLastSession,
// CancelWrite, SetWriteSpeed, SetBufferProtection), the handling of the engine and caching
// messages on the host's thread, and the verification that follows a data recording.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "control/disc_import.h"
#include "control/orvane2.h"
#include "isofs/block_reader.h"
#include "isofs/file_verify.h"
#include "platform/file_io.h"
#include "platform/system_info.h"
#include "platform/text.h"
#include "tracks/file_source.h"

namespace {}  // namespace

// ---------------------------------------------------------------- state of the operations

CCDWriter* Orvane2::IdleOpenWriter() const {
  // A drive whose writer test passed on a feature flag alone may still be a plain CCDDrive:
  // OpenWriter answers null for it, and the entries answer false.
  CCDWriter* writer = OpenWriter();
  if (writer == nullptr) return nullptr;
  // A host that starts something from inside a verification event would have the drive
  // written while the verification reads it.
  if (m_bVerifying) return nullptr;
  // One threaded operation per drive: a second one would interleave its commands with the first.
  for (const CRunningOperation& op : m_running)
    if (op.writer == writer) return nullptr;
  if (writer->IsBusy()) return nullptr;
  return writer;
}

bool Orvane2::AnyRecordingRuns() const {
  for (const CRunningOperation& op : m_running)
    if (op.kind == eOperation::kWriteImage || op.kind == eOperation::kWriteAudio ||
        op.kind == eOperation::kWriteImageFile)
      return true;
  return false;
}

void Orvane2::HandWriterSettings(CCDWriter& writer) const {
  writer.SetTestWrite(m_bTestWrite);
  writer.SetCloseDisc(m_bCloseDisc);
  writer.SetCloseSession(m_bCloseSession);
  writer.SetBufferSizeBlocks(static_cast<uint32_t>(m_bufferSizeBlocks));
}

void Orvane2::HoldImageTrack(bool hold) {
  if (hold && m_dataTracks.Count() == 0) m_dataTracks.Insert(&m_image, 1);
  if (!hold && m_dataTracks.Count() != 0) m_dataTracks.Clear();
}

std::unique_ptr<CDriveLock> Orvane2::LockForOperation(CCDWriter& writer) {
  std::string why;
  auto lock = CDriveLock::Acquire(writer.GetLetter(), CDriveLock::eMode::kExclusive, &why);
  if (!lock && m_log.IsOpen()) m_log.WriteLine("Orvane2 - Drive refused: " + why);
  return lock;
}

BOOL Orvane2::StartOperation(CCDWriter& writer, eOperation kind, BOOL started,
                             std::unique_ptr<CDriveLock> lock) {
  if (started) m_running.push_back({&writer, kind, std::move(lock)});
  return started;
}

Orvane2::eOperation Orvane2::EndOperation(CCDWriter* writer) {
  eOperation kind = eOperation::kNone;
  std::unique_ptr<CDriveLock> lock;  // released once the worker has ended
  auto it = std::find_if(m_running.begin(), m_running.end(),
                         [writer](const CRunningOperation& op) { return op.writer == writer; });
  if (it != m_running.end()) {
    kind = it->kind;
    lock = std::move(it->lock);
    m_running.erase(it);
  }
  // The final event is the worker's last act; what is left of its thread only returns, so the
  // join is short and the drive is free for the next operation once this returns.
  if (writer != nullptr) writer->JoinWorker();
  lock.reset();
  if (!AnyRecordingRuns()) m_unusedCacheFile.Remove();
  return kind;
}

void Orvane2::StopRecordings() {
  if (m_eventWindow) m_eventWindow->Close();
  for (const CRunningOperation& op : m_running) {
    op.writer->Cancel();
    op.writer->JoinWorker();
  }
  m_running.clear();
  m_unusedCacheFile.Remove();
}

BOOL Orvane2::StartRecording(CCDWriter& writer, CTrackList* list) {
  if (m_writeMethod == wmTrackAtOnce && list == &m_audioTracks) {
    bool lead = list->HasCDText() || list->CatalogueNumberPresent();
    for (const CTrack* t : list->Tracks()) lead = lead || t->IsrcPresent();
    if (lead) {
      if (m_bLoggingOn && m_log.IsOpen())
        m_log.WriteLine(
            "Orvane2::WriteDisc - CD-TEXT, ISRCs and the catalogue number need disc at once.");
      return FALSE;
    }
  }
  writer.SetForceRaw(m_writeMethod == wmRaw ? TRUE : FALSE);
  const int32_t mode = m_writeMethod == wmTrackAtOnce ? 0 : 1;
  return writer.StartWrite(mode, list, &m_enginePoster, ePriorityClass::kNormal);
}

// ---------------------------------------------------------------- entries

HRESULT Orvane2::WriteDisc(VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  CCDWriter* writer = IdleOpenWriter();
  // The image and the track lists are streamed without a lock: never while a recording runs.
  if (writer == nullptr || AnyRecordingRuns()) return S_OK;
  auto lock = LockForOperation(*writer);
  if (!lock) return S_OK;

  // A new cache file per recording (created empty); it goes when this entry ends unless a
  // recording takes it over.
  CTempFile cache;
  (void)cache.Create(m_cacheFolder, "cdrx");
  m_cacheFileName = cache.Path();
  const uint32_t imageBlocks = m_image.VolumeSizeBlocks();
  m_imageVolumeBlocks = imageBlocks;
  HandWriterSettings(*writer);

  CTrackList* list = nullptr;
  eOperation kind = eOperation::kWriteImage;
  switch (m_writeType) {
    case wtpCDDA:
      list = &m_audioTracks;
      kind = eOperation::kWriteAudio;
      break;
    case wtpDataMode1:
      list = &m_dataTracks;
      m_image.SetXA(FALSE);
      break;
    case wtpDataMode2_XA:
      list = &m_dataTracks;
      m_image.SetXA(TRUE);
      break;
    default:
      return S_OK;
  }
  // An image without a file or a folder is no track: the data list is then empty, so the
  // recording ends in errNoTracksQueued instead of closing an empty track as a success.
  if (list == &m_dataTracks) HoldImageTrack(imageBlocks != 0);
  m_pCurrentTrackList = list;
  list->SetReadFromFile(m_bCacheImage);
  list->SetCacheBeforeWrite(m_bCacheImage);
  list->SetFilePath(m_cacheFileName);
  list->SetDeleteAfterDAO(m_bCacheImage);

  const BOOL started = StartRecording(*writer, list);
  if (started) {
    // With caching the recording removes its cache file itself; without, nothing writes into
    // it and it goes when the recording ends.
    if (m_bCacheImage)
      (void)cache.Keep();
    else
      m_unusedCacheFile = std::move(cache);
  }
  *out = ToVariantBool(StartOperation(*writer, kind, started, std::move(lock)) != FALSE);
  return S_OK;
}

HRESULT Orvane2::WriteISOImage(BSTR_IN fileName, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  CCDWriter* writer = IdleOpenWriter();
  if (writer == nullptr || AnyRecordingRuns()) return S_OK;
  auto lock = LockForOperation(*writer);
  if (!lock) return S_OK;
  HandWriterSettings(*writer);

  const std::string path = Utf16ToUtf8(fileName);
  m_pCurrentTrackList = &m_dataTracks;
  m_image.SetXA(m_writeType == wtpDataMode2_XA ? TRUE : FALSE);
  m_dataTracks.SetReadFromFile(TRUE);
  m_dataTracks.SetFilePath(path);
  m_dataTracks.SetCacheBeforeWrite(FALSE);
  m_dataTracks.SetDeleteAfterDAO(FALSE);
  // The file is the track: its length in blocks, 0 when it cannot be opened (the recording then
  // fails when the read buffer opens it). An empty file is no track, as an empty image is not.
  const uint32_t blocks = m_image.FileSizeBlocks(path, CISOImage::kBlockSize);
  // What GetISOVolumeSizeBlocks answers while the recording runs: the tree's size, not the file's.
  m_imageVolumeBlocks = m_image.VolumeSizeBlocks();
  m_image.SetLength(blocks);
  HoldImageTrack(blocks != 0 || !CanRead(path));

  const BOOL started = StartRecording(*writer, &m_dataTracks);
  *out = ToVariantBool(
      StartOperation(*writer, eOperation::kWriteImageFile, started, std::move(lock)) != FALSE);
  return S_OK;
}

HRESULT Orvane2::RunWriterOperation(eOperation kind, const std::function<BOOL(CCDWriter&)>& start,
                                    VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  CCDWriter* writer = IdleOpenWriter();
  if (writer == nullptr) return S_OK;
  auto lock = LockForOperation(*writer);
  if (!lock) return S_OK;
  const BOOL started = start(*writer);
  *out = ToVariantBool(StartOperation(*writer, kind, started, std::move(lock)) != FALSE);
  return S_OK;
}

HRESULT Orvane2::EraseDisc(VARIANT_BOOL bQuickErase, VARIANT_BOOL* out) {
  return RunWriterOperation(
      eOperation::kErase,
      [&](CCDWriter& writer) {
        return writer.StartErase(&m_enginePoster, FromVariantBool(bQuickErase),
                                 kLongCommandTimeout);
      },
      out);
}

HRESULT Orvane2::CloseLastSession(VARIANT_BOOL bCloseDisc, VARIANT_BOOL* out) {
  return RunWriterOperation(
      eOperation::kClose,
      [&](CCDWriter& writer) {
        return writer.StartCloseSession(&m_enginePoster, FromVariantBool(bCloseDisc),
                                        kLongCommandTimeout);
      },
      out);
}

HRESULT Orvane2::CancelWrite() {
  if (CCDWriter* writer = OpenWriter()) writer->Cancel();
  return S_OK;
}

HRESULT Orvane2::SetWriteSpeed(int32_t lWriteSpeed, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  // Not while an operation runs: a new speed would change the drive's settings under the recording.
  CCDWriter* writer = IdleOpenWriter();
  if (writer == nullptr) return S_OK;
  CHoldDevice hold(*writer);
  *out = ToVariantBool(writer->SetWriteSpeed(lWriteSpeed) != FALSE);
  return S_OK;
}

HRESULT Orvane2::SetBufferProtection(VARIANT_BOOL bUseBufferProtection, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  CCDWriter* writer = IdleOpenWriter();
  if (writer == nullptr) return S_OK;
  *out = ToVariantBool(writer->SetBufferProtection(FromVariantBool(bUseBufferProtection)) != FALSE);
  return S_OK;
}

// ---------------------------------------------------------------- messages

void Orvane2::OnEngineEvent(const CEngineEvent& record) {
  switch (record.code) {
    case eEngineEvent::kClosingDisc:
      m_events.FireClosingDisc();
      break;
    case eEngineEvent::kClosingSession:
      m_events.FireClosingSession();
      break;
    case eEngineEvent::kClosingTrack:
      m_events.FireClosingTrack(record.trackNumber);
      break;
    case eEngineEvent::kTrackWriteStatus:
      m_events.FireTrackWriteStatus(record.trackNumber, static_cast<int32_t>(record.blocksWritten),
                                    static_cast<int32_t>(record.blocksToWrite));
      break;
    case eEngineEvent::kWriteCancelled:
      EndOperation(record.sender);
      m_events.FireWriteCancelled();
      break;
    case eEngineEvent::kWriteComplete: {
      const eOperation kind = EndOperation(record.sender);
      m_events.FireWriteComplete();
      // A data recording (or a close) is read back and compared when AutoVerify asks for it.
      // An image file recorded as it is has no tree here to compare with (the image's extents
      // belong to another layout and would report differences that are not there, or miss
      // real ones): the recorded track is compared with the file instead.
      CCDWriter* drive = record.sender != nullptr ? record.sender : OpenWriter();
      if (m_bAutoVerify && m_writeType != wtpCDDA && kind != eOperation::kWriteAudio &&
          drive != nullptr) {
        m_bVerifying = true;
        if (kind == eOperation::kWriteImageFile) {
          VerifyImageFile(*drive, m_dataTracks.FilePath(), m_image.InitialLBA());
        } else {
          VerifyRecording(*drive);
        }
        m_bVerifying = false;
      }
      break;
    }
    case eEngineEvent::kWriteError: {
      EndOperation(record.sender);
      // The values were copied into the record when the writer posted it, so they are read here
      // without touching the writer's own error record, which its thread may still change.
      // A record without the copy (a poster of another kind) falls back to the writer's record.
      if (record.hasError || record.sender == nullptr) {
        m_events.FireWriteError(record.errorType, record.driveError, Utf8ToUtf16(record.errorText),
                                Utf8ToUtf16(record.senseText));
      } else {
        const CWriteErrorRecord& e = record.sender->GetWriteError();
        m_events.FireWriteError(e.type, static_cast<int32_t>(e.sense.GetErrorCode()),
                                Utf8ToUtf16(e.text), Utf8ToUtf16(e.sense.GetSenseText()));
      }
      break;
    }
    case eEngineEvent::kEraseStart:
      m_events.FireEraseDiscStart();
      break;
    case eEngineEvent::kEraseComplete:
      EndOperation(record.sender);
      m_events.FireEraseDiscComplete();
      break;
    case eEngineEvent::kPreparingToWrite:
      m_events.FirePreparingToWrite();
      break;
    case eEngineEvent::kOperationProgress:
      m_events.FireOperationProgress(record.percent);
      break;
    default:
      // 8, 10, 11, caching start 16 and reset 17: no event.
      break;
  }
}

void Orvane2::OnCachingStatus(const CCachingRecord& record) {
  if (record.code <= 3) m_events.FireCachingStatus(static_cast<int16_t>(record.percent));
}

void Orvane2::VerifyRecording(CCDWriter& writer) {
  CDriveBlockReader reader(writer);
  CFileVerifier verifier;
  verifier.Verify(&reader, &m_image);
}

void Orvane2::VerifyImageFile(CCDWriter& writer, const std::string& path, uint32_t startLBA) {
  CDriveBlockReader reader(writer);
  reader.Open(eReadPreparation::kVerify);
  m_events.FireFileVerifyStart(1);
  const BSTR source = Utf8ToUtf16(path);
  VARIANT_BOOL cancel = VARIANT_FALSE;
  // The event's byte counts are 32-bit: a DVD image beyond 2 GiB shows the largest count.
  auto report = [&](uint64_t compared, uint64_t total, eVerifyStatus status) {
    const auto clamp = [](uint64_t v) {
      return static_cast<int32_t>(std::min<uint64_t>(v, INT32_MAX));
    };
    m_events.FireFileVerifyStatus(BSTR(), source, clamp(compared), clamp(total), status, 1, 1,
                                  &cancel);
  };

  bool matched = false;
  CBufferedFileReader file;
  const uint64_t recorded = uint64_t{m_image.LengthBlocks()} * CISOImage::kBlockSize;
  if (!file.Open(path)) {
    report(0, 0, fvsReadingSourceError);
  } else if ((file.Size() + CISOImage::kBlockSize - 1) / CISOImage::kBlockSize *
                 CISOImage::kBlockSize !=
             recorded) {
    report(recorded, file.Size(), fvsIncorrectByteCount);
  } else {
    const uint64_t size = file.Size();
    std::vector<uint8_t> fromFile(CFileVerifier::kChunkBytes), fromDisc(CFileVerifier::kChunkBytes);
    uint64_t compared = 0;
    uint32_t lba = startLBA;
    eVerifyStatus status = fvsMatched;
    while (compared < size) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(fromFile.size(), size - compared));
      size_t got = 0;
      while (got < want) {
        const size_t k = file.Read(fromFile.data() + got, want - got);
        if (k == 0) break;
        got += k;
      }
      if (got == 0 || file.Failed()) {
        status = fvsReadingSourceError;
        break;
      }
      const uint32_t blocks =
          static_cast<uint32_t>((got + CISOImage::kBlockSize - 1) / CISOImage::kBlockSize);
      if (!reader.ReadBlocks(lba, blocks, fromDisc.data())) {
        status = fvsReadingDiscError;
        break;
      }
      if (std::memcmp(fromFile.data(), fromDisc.data(), got) != 0) {
        status = fvsNoMatch;
        break;
      }
      report(compared, size, fvsComparing);
      compared += got;
      lba += blocks;
      // One file of hundreds of megabytes: a cancel ends it at the next chunk, unmatched and
      // without a final status.
      if (cancel != VARIANT_FALSE) break;
    }
    if (cancel == VARIANT_FALSE || status != fvsMatched) {
      report(compared, size, status);
      matched = status == fvsMatched;
    }
  }
  reader.Close();
  m_events.FireFileVerifyComplete(1, matched ? 1 : 0);
}
