#include "recording/cd_writer.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <system_error>

#include "platform/file_io.h"

CCDWriter::~CCDWriter() { StopWorker(); }

void CCDWriter::StopWorker() {
  Cancel();
  JoinWorker();
}

void CCDWriter::JoinWorker() {
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

bool CCDWriter::IsCancelled() const {
  CLockGuard lock(m_writerLock);
  return m_cancel != FALSE;
}

void CCDWriter::Cancel() {
  CLockGuard lock(m_writerLock);
  m_cancel = TRUE;
}

void CCDWriter::ClearCancel() {
  CLockGuard lock(m_writerLock);
  m_cancel = FALSE;
}

int32_t CCDWriter::GetCurrentWriteSpeed() const { return GetCurrentWriteSpeedField(); }

void CCDWriter::LogText(const std::string& text) { LogEntry(text); }

void CCDWriter::LogFormat(const char* format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  LogText(buf);
}

void CCDWriter::ReportError(eWriteErrorType type, const char* text, bool copySense) {
  m_error.type = type;
  m_error.text = text;
  if (copySense) {
    m_error.sense = *GetSenseRecord();
  } else {
    m_error.sense.ClearSense();
  }
  m_error.event = m_event;
}

BOOL CCDWriter::FlushCache(uint32_t timeoutSeconds) {
  if (SyncCache(timeoutSeconds)) return TRUE;
  const uint8_t key = GetSenseRecord()->GetSenseKey();
  if (key != 3 && key != 4) return TRUE;
  ReportError(errDriveError, "Error occurred writing data to disc.", true);
  return FALSE;
}

void CCDWriter::SendEvent(eEngineEvent code) {
  m_event.code = code;
  if (m_sink == nullptr) return;
  if (code == eEngineEvent::kWriteError) {
    // The host reads these from the posted copy, not from m_error, which this thread may change.
    m_event.hasError = true;
    m_event.errorType = m_error.type;
    m_event.driveError = static_cast<int32_t>(m_error.sense.GetErrorCode());
    m_event.errorText = m_error.text;
    m_event.senseText = m_error.sense.GetSenseText();
  }
  m_sink->PostEventWithSender(m_event, this);
  m_event.hasError = false;
  m_event.errorText.clear();
  m_event.senseText.clear();
}

void CCDWriter::Notify(const CCachingRecord& record) {
  if (m_sink != nullptr) m_sink->SendCaching(record);
}

BOOL CCDWriter::StartWorker(std::function<void()> body, std::function<void()> beforeRun) {
  if (m_busy.exchange(true)) return FALSE;
  JoinWorker();  // a finished worker's thread object
  auto go = std::make_shared<CEvent>(true, false);
  try {
    m_thread = std::thread([this, body = std::move(body), go] {
      go->Wait();
      body();
      // The flow has copied what it reports; this thread's sense record ends with it.
      ForgetThreadSense();
      m_busy = false;
    });
  } catch (const std::system_error&) {
    m_busy = false;
    return FALSE;
  }
  // Whatever the starter posts reaches the host before anything the worker posts.
  if (beforeRun) beforeRun();
  go->Set();
  return TRUE;
}

BOOL CCDWriter::StartWrite(int32_t mode, CTrackList* list, CEngineEventPoster* sink,
                           ePriorityClass priorityClass) {
  if (list == nullptr || sink == nullptr) return FALSE;
  if (m_busy.load()) return FALSE;
  m_trackList = list;
  m_sink = sink;
  m_writeMode = mode;
  // Cleared here, on the caller's thread, so that a Cancel made as soon as this returns counts.
  ClearCancel();
  SetProcessPriorityClass(priorityClass);
  BOOL started = StartWorker(
      [this, mode] {
        if (mode == 0) {
          WriteTAO();
        } else if (mode == 1) {
          WriteDAO();
        }
        SetProcessPriorityClass(ePriorityClass::kNormal);
      },
      nullptr);
  if (!started) SetProcessPriorityClass(ePriorityClass::kNormal);
  return started;
}

void CCDWriter::SendProgress(int32_t percent) {
  if (m_sink == nullptr) return;
  CEngineEvent record;
  record.code = eEngineEvent::kOperationProgress;
  record.percent = percent;
  m_sink->PostEventWithSender(record, this);
}

BOOL CCDWriter::StartCloseSession(CEngineEventPoster* sink, BOOL closeDisc, uint32_t limit) {
  if (sink == nullptr) return FALSE;
  if (m_busy.load()) return FALSE;
  m_sink = sink;
  SetProcessPriorityClass(ePriorityClass::kHigh);
  BOOL started = StartWorker(
      [this, closeDisc, limit] {
        CReadinessProgressScope progress([this](int32_t percent) { SendProgress(percent); });
        if (PrepareCloseSession(closeDisc) && CloseSessionSync(closeDisc, limit)) {
          SendEvent(eEngineEvent::kWriteComplete);
        } else {
          // The close step left its reason in the error record; the host must hear of it.
          SendEvent(eEngineEvent::kWriteError);
        }
        SetProcessPriorityClass(ePriorityClass::kNormal);
      },
      [this, closeDisc] {
        m_event.Reset();
        SendEvent(closeDisc ? eEngineEvent::kClosingDisc : eEngineEvent::kClosingSession);
      });
  if (!started) SetProcessPriorityClass(ePriorityClass::kNormal);
  return started;
}

BOOL CCDWriter::StartErase(CEngineEventPoster* sink, BOOL quick, uint32_t limit) {
  if (sink == nullptr) return FALSE;
  if (m_busy.load()) return FALSE;
  m_sink = sink;
  return StartWorker(
      [this, quick, limit] {
        CReadinessProgressScope progress([this](int32_t percent) { SendProgress(percent); });
        EraseDiscSync(quick, limit);
        SetProcessPriorityClass(ePriorityClass::kNormal);
      },
      [this] {
        m_event.Reset();
        SendEvent(eEngineEvent::kEraseStart);
      });
}

BOOL CCDWriter::StartSpareThread() {
  return StartWorker([] {}, nullptr);
}

BOOL CCDWriter::InitTrackBuffer(CTrackList* list) {
  FreeReadBuffer();
  BOOL ok = FALSE;
  try {
    m_readBuffer = std::make_unique<CRingBuffer>();
    ok = m_readBuffer->Init(list, kReadBufferCapacity, kReadBufferChunk, kReadBufferPrimePercent);
  } catch (const std::bad_alloc&) {
    ok = FALSE;
  }
  if (!ok) {
    m_readBuffer.reset();
    LogText("InitTrackBuffer Failed...");
    ReportError(errReadBufferInitFailed, "Error occurred initializing read buffer.", true);
    return FALSE;
  }
  return TRUE;
}

void CCDWriter::FreeReadBuffer() { m_readBuffer.reset(); }

BOOL CCDWriter::InitTrackBuffer(uint32_t blockSize) {
  try {
    if (!m_writeBuffer) m_writeBuffer = std::make_unique<std::vector<uint8_t>>();
    const size_t size = static_cast<size_t>(blockSize) * m_blocksPerWrite;
    if (size == 0) throw std::bad_alloc();
    if (m_writeBuffer->size() != size) m_writeBuffer->assign(size, 0);
  } catch (const std::bad_alloc&) {
    LogText("InitTrackBuffer Failed...");
    ReportError(errWriteBufferInitFailed, "Error occurred initializing write buffer.", true);
    return FALSE;
  }
  return TRUE;
}

void CCDWriter::FreeWriteBuffer() { m_writeBuffer.reset(); }

BOOL CCDWriter::WriteTrack(CTrack* track, int32_t& lba) {
  if (track == nullptr) return FALSE;
  const uint32_t total = track->LengthBlocks();
  const uint32_t blockSize = track->BlockSize();
  // The blocks that reach the disc: the track's own, then zero blocks up to the medium's
  // minimum. They come after the track's stream, so a data track's volume keeps its size. A
  // track with no blocks at all records nothing, as before.
  const uint32_t length = total == 0 ? 0 : std::max(total, MinimumTrackBlocks());
  uint32_t streamed = 0;
  uint32_t written = 0;
  LogFormat("CCDWriter::WriteTrack - Track: %d  Blocks: %d:", track->TrackNumber(), total);
  if (length > total)
    LogFormat("Track %d is shorter than 4 seconds; padded to %u blocks", track->TrackNumber(),
              length);

  m_event.trackNumber = track->TrackNumber();
  m_event.blocksWritten = 0;
  m_event.blocksToWrite = length;
  SendEvent(eEngineEvent::kTrackWriteStatus);

  // A block size the write buffer cannot hold a command's worth of would overrun it.
  if (blockSize == 0 || !m_writeBuffer || !m_readBuffer ||
      static_cast<size_t>(blockSize) * m_blocksPerWrite > m_writeBuffer->size()) {
    ReportError(errWriteBufferInitFailed, "Error occurred initializing write buffer.", false);
    if (m_readBuffer) m_readBuffer->Abort();
    return FALSE;
  }
  uint8_t* buffer = m_writeBuffer->data();
  auto take = [&]() -> uint32_t {
    if (streamed < total) {
      const uint32_t n = std::min(total - streamed, m_blocksPerWrite);
      const uint64_t bytes = m_readBuffer->Get(buffer, static_cast<uint64_t>(n) * blockSize);
      const uint32_t got = static_cast<uint32_t>(bytes / blockSize);
      streamed += got;
      return got;
    }
    const uint32_t n = std::min(length - written, m_blocksPerWrite);
    std::fill_n(buffer, static_cast<size_t>(n) * blockSize, uint8_t{0});
    return n;
  };
  auto readFailed = [&] {
    if (!m_readBuffer->Failed()) return false;
    m_error.type = errBufferReadError;
    m_error.text = "Error occurred in read buffer operation.";
    m_error.sense.ClearSense();
    m_error.event = m_event;
    return true;
  };

  uint32_t blocks = take();
  if (readFailed()) return FALSE;
  while (blocks > 0) {
    uint32_t byteCount = blocks * blockSize;
    uint32_t blockCount = blocks;
    if (!WriteBlocks(buffer, byteCount, lba, blockCount)) {
      m_readBuffer->Abort();
      ReportError(errDriveError, "Error occurred writing data to disc.", true);
      return FALSE;
    }
    if (IsCancelled()) {
      m_readBuffer->Abort();
      return FALSE;
    }
    written += blocks;
    m_event.blocksWritten = written;
    m_event.blocksToWrite = length;
    SendEvent(eEngineEvent::kTrackWriteStatus);
    if (written == length) break;
    blocks = take();
    LogFormat("CCDWriter::WriteTrack - Track: %d  BlocksWritten: %d  Total Blocks: %d",
              track->TrackNumber(), written, length);
    if (readFailed()) return FALSE;
  }
  LogFormat("CCDWriter::WriteTrack - Completed Track: %d  BlocksWritten: %d  Total Blocks: %d",
            track->TrackNumber(), written, length);
  // A stream that ended before the track's length (a source file cut short while it was being
  // recorded) leaves the disc without data the track promised: that is not a finished track.
  if (written < length) {
    m_readBuffer->Abort();
    m_error.type = errBufferReadError;
    m_error.text = "Error occurred in read buffer operation.";
    m_error.sense.ClearSense();
    m_error.event = m_event;
    return FALSE;
  }
  return TRUE;
}

uint8_t CCDWriter::PreGapDataForm(uint32_t sectorType) { return GeneratedDataForm(sectorType); }

CueSheet* CCDWriter::BuildCueSheet(CueSheet* destination) {
  std::string why;
  bool marksLeftOut = false;
  if (m_trackList == nullptr ||
      !BuildCueSheetFromList(*m_trackList, m_cueOptions, destination, &why, &marksLeftOut)) {
    const std::string text = "Error building the cue sheet: " + why + ".";
    ReportError(errInvalidWriteMode, text.c_str(), false);
    return nullptr;
  }
  if (marksLeftOut)
    LogEntry(
        "CCDWriter::BuildCueSheet - Silent pre-gaps have no index 0: the cue sheet takes 125 "
        "entries at most.");
  return destination;
}

BOOL CCDWriter::CacheList() {
  SendEvent(eEngineEvent::kCaching);
  m_trackList->SetReadFromFile(FALSE);
  const BOOL cached = m_trackList->SetCacheFile(m_trackList->FilePath(), std::string(), this);
  m_trackList->SetReadFromFile(TRUE);
  // Without a record of its own the host would be told "No Error Reported." for a failed cache.
  if (!cached) ReportError(errFileError, "Error occurred caching the track list.", false);
  return cached;
}

void CCDWriter::LogWriteErrorLines(bool withTrackLine, const char* flowName) {
  if (withTrackLine) {
    LogFormat("CCDWriter::%s - Write Error: Track %d of %d Tracks", flowName, m_event.trackNumber,
              m_event.trackCount);
  }
  LogFormat("[Block = %d] [Total Blocks = %d]", m_event.blocksWritten, m_event.blocksToWrite);
  LogFormat("Error Msg: %s", m_error.text.c_str());
  LogFormat("Write Error#: %d\t\tDrive Error#: %d", static_cast<int>(m_error.type),
            static_cast<int>(m_error.sense.GetErrorCode()));
  LogFormat("SenseData = %s", m_error.sense.GetSenseText().c_str());
}

BOOL CCDWriter::FinishFlow(bool succeeded, const char* flowName, bool withTrackLine) {
  if (IsCancelled()) {
    SendEvent(eEngineEvent::kWriteCancelled);
    LogFormat("CCDWriter::%s - Writing Cancelled!", flowName);
    return TRUE;
  }
  if (succeeded) {
    SendEvent(eEngineEvent::kWriteComplete);
    LogFormat("CCDWriter::%s - Writing Complete!", flowName);
    return TRUE;
  }
  LogWriteErrorLines(withTrackLine, flowName);
  SendEvent(eEngineEvent::kWriteError);
  return FALSE;
}

bool CCDWriter::StartReadBuffer() {
  if (!InitTrackBuffer(m_trackList)) return false;
  if (!m_readBuffer->Start()) {
    ReportError(errReadBufferInitFailed, "Error occurred initializing read buffer.", false);
    return false;
  }
  // The image lays itself out (and so learns its length) when the reader opens the list.
  m_readBuffer->WaitUntilOpened();
  return true;
}

BOOL CCDWriter::WriteTAO() {
  const uint16_t count = static_cast<uint16_t>(m_trackList->Count());
  m_event.Reset();
  m_event.trackCount = count;
  SendEvent(eEngineEvent::kPreparingToWrite);
  m_rawMode = FALSE;
  LogFormat("CCDWriter::WriteTAO - Write Start: Track %d of %d Tracks", 0, count);

  const bool caching = m_trackList->CacheBeforeWrite() != FALSE;
  bool error = false;
  bool succeeded = false;
  int32_t lba = 0;
  if (!PrepareWrite() || !InitTrackBuffer(kLargestBlockSize) || !InitTAO(lba)) error = true;
  if (!error) {
    if (CTrack* first = m_trackList->Get(1)) first->SetInitialLBA(static_cast<uint32_t>(lba));
    if (caching && !CacheList()) error = true;
  }
  if (!error && !StartReadBuffer()) error = true;
  if (!error) {
    for (int16_t number = 1; number <= static_cast<int16_t>(count); ++number) {
      CTrack* track = m_trackList->Get(number);
      if (!SetTrackWriteMode(track)) {
        m_readBuffer->Abort();
        error = true;
        break;
      }
      if (!WriteTrack(track, lba)) {
        error = true;
        break;
      }
      SendEvent(eEngineEvent::kClosingTrack);
      if (number < static_cast<int16_t>(count)) {
        if (!FlushCache(kLongCommandTimeout)) {
          error = true;
          break;
        }
        // The next writable address is read from the last track of the last session as the
        // disc information names it; the sync has just ended this track and opened the next,
        // so the record read at the start of the flow is stale and would point at this one.
        ReadDiscInfo();
        lba = static_cast<int32_t>(GetNextWritableAddress());
      }
    }
    if (!error) {
      if (FinishTAO(lba)) {
        succeeded = true;
      } else {
        error = true;
      }
    }
  }

  FinishWrite();
  FreeReadBuffer();
  FreeWriteBuffer();
  if (caching) (void)RemoveFile(m_trackList->FilePath());
  return FinishFlow(succeeded && !error, "WriteTAO", true);
}

BOOL CCDWriter::WriteDAO() {
  const uint16_t count = static_cast<uint16_t>(m_trackList->Count());
  m_event.Reset();
  m_event.trackCount = count;
  SendEvent(eEngineEvent::kPreparingToWrite);
  m_rawMode = FALSE;
  LogFormat("CCDWriter::WriteDAO - Write Start:  %d Tracks", count);

  bool error = false;
  bool succeeded = false;
  int32_t lba = 0;
  if (!PrepareWrite() || !InitTrackBuffer(kLargestBlockSize)) error = true;
  if (!error) {
    bool ready = InitDAO(lba) != FALSE;
    // The image lays itself out from the first track's address, block 0 on a CD (the pre-gap
    // before it is negative) and the next writable address on a DVD, which only InitDAO
    // knows; so the list is cached after it.
    if (ready) {
      if (CTrack* first = m_trackList->Get(1))
        first->SetInitialLBA(static_cast<uint32_t>(std::max(lba, 0)));
      if (m_trackList->CacheBeforeWrite() && !CacheList()) ready = false;
    }
    if (ready) ready = StartReadBuffer();
    if (!ready) error = true;
  }
  if (!error && !WriteLeadIn(lba)) {
    m_readBuffer->Abort();
    error = true;
  }
  if (!error) {
    for (int16_t number = 1; number <= static_cast<int16_t>(count); ++number) {
      if (!WriteTrack(m_trackList->Get(number), lba)) {
        error = true;
        break;
      }
    }
  }
  if (!error) {
    // The session is closed where the medium needs it (a DVD's track and session); a flow that
    // left it open would report a finished disc that is not one.
    if (WriteLeadOut(lba)) {
      SendEvent(eEngineEvent::kClosingDisc);
      if (FinishDAO()) {
        succeeded = true;
      } else {
        error = true;
      }
    } else {
      error = true;
    }
  }

  FinishWrite();
  FreeReadBuffer();
  FreeWriteBuffer();
  if (m_trackList->DeleteAfterDAO()) (void)RemoveFile(m_trackList->FilePath());
  return FinishFlow(succeeded && !error, "WriteDAO", false);
}
