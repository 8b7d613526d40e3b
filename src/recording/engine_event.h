#pragma once
// The records a writer hands to the control while it works on a worker thread: the engine event
// record (progress and outcome codes), the write error types, and the abstract poster the writers
// notify through. The control implements the poster over its EventWindow.
//
// Ownership: the writer fills one record and reuses it at once; the poster copies it, and the
// handler that consumes the copy deletes it through the virtual destructor.

#include <cstdint>
#include <string>

#include "platform/automation.h"
#include "platform/event_window.h"
#include "tracks/track_source.h"

class CCDWriter;

// What went wrong in a recording, as the host sees it in WriteError.
enum eWriteErrorType : int32_t {
  errReadBufferInitFailed = 0,
  errWriteBufferInitFailed = 1,
  errFileError = 2,  // never produced
  errDriveError = 3,
  errNoTracksQueued = 4,
  errInvalidFormat = 5,
  errNoError = 6,
  errBufferReadError = 7,
  errInvalidWriteMode = 8,
  errCDTextEncodeError = 9,
  errSubChannelInitError = 10,
  errInvalidTrackType = 11,
  errVolumeOWUpdate = 12,
};

// Notification codes of the engine event record (kEngineEventMessage).
enum class eEngineEvent : int32_t {
  kClosingDisc = 0,
  kClosingSession = 1,
  kClosingTrack = 2,
  kTrackWriteStatus = 3,
  kWriteCancelled = 4,
  kWriteComplete = 5,
  kWriteError = 6,
  kEraseStart = 7,
  kSpare = 8,  // no event
  kEraseComplete = 9,
  kLeadIn = 10,   // no event
  kLeadOut = 11,  // no event
  kPreparingToWrite = 12,
  kCaching = 16,            // sent before the list is cached; no event
  kReset = 17,              // the value after a reset; no event
  kOperationProgress = 18,  // an erase or close the drive works on: percent in `percent`
};

// The engine event record. Besides the progress fields it carries, for code 6, a copy of the
// writer's error values taken when the record was posted: the handler then never reads the
// writer's error record while the writer's thread may still change it.
class CEngineEvent : public CWindowMessage {
 public:
  ~CEngineEvent() override = default;

  void Reset() { *this = CEngineEvent(); }

  eEngineEvent code = eEngineEvent::kReset;
  int16_t trackNumber = 0;
  uint16_t trackCount = 0;
  uint32_t blocksWritten = 0;
  uint32_t blocksToWrite = 0;
  CCDWriter* sender = nullptr;  // set by PostEventWithSender; borrowed
  uint16_t spare = 0;
  int32_t percent = -1;  // code 18: 0 to 100, or -1 when the drive does not say

  // Filled for code 6 only (hasError); empty otherwise.
  bool hasError = false;
  eWriteErrorType errorType = errNoError;
  int32_t driveError = 0;  // the drive's eCDError
  std::string errorText;
  std::string senseText;
};

// The engine event poster. PostEvent copies the record and queues it for the host's thread
// without waiting; SendCaching copies the caching record and waits until the host's thread has
// handled it. Both may be called from any worker thread.
class CEngineEventPoster {
 public:
  virtual ~CEngineEventPoster() = default;
  virtual void SetWindow(EventWindow* window) = 0;
  virtual EventWindow* GetWindow() const = 0;
  virtual BOOL PostEvent(const CEngineEvent& record) = 0;
  virtual BOOL SendCaching(const CCachingRecord& record) = 0;

  BOOL PostEventWithSender(CEngineEvent& record, CCDWriter* writer) {
    record.sender = writer;
    return PostEvent(record);
  }
};
