#pragma once
// CCDWriter: the recording half of a drive object. It owns the two recording flows (track at
// once, disc at once), the per-track block loop, the read and write buffers, the worker threads,
// the cancel flag, the engine event record and the error record behind WriteError. What depends
// on the medium is left to CCDWriterMMC and CDVDWriter through the virtual operations below.
//
// Threading: the flows, the close and the erase run on a worker thread the writer starts; one
// such thread at a time (a second start answers 0 while one runs). Cancel may be called from any
// thread and touches only the cancel flag under m_writerLock. The destructor cancels and joins a
// running worker. The track list and the sink are borrowed for the duration of a flow.
// Notifications: the worker fills m_event and hands it to the sink, which posts a copy; for a
// WriteError the copy carries the error values as they were when it was posted.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drive/cd_drive.h"
#include "platform/sync.h"
#include "recording/cue_sheet.h"
#include "recording/engine_event.h"
#include "recording/ring_buffer.h"
#include "tracks/track.h"
#include "tracks/track_list.h"

// The writer's error record: what WriteError reports, with the drive's sense record and the
// event record as they were when the failing step reported.
struct CWriteErrorRecord {
  std::string text = "No Error Reported.";
  eWriteErrorType type = errNoError;
  CSenseRecord sense;
  CEngineEvent event;
};

class CCDWriter : public CCDDrive, public CCachingListener {
 public:
  static constexpr uint32_t kDefaultBlocksPerWrite = 16;
  static constexpr uint32_t kLargestBlockSize = 2352;
  static constexpr uint64_t kReadBufferCapacity = 4194304;
  static constexpr uint64_t kReadBufferChunk = 8192;
  static constexpr uint32_t kReadBufferPrimePercent = 80;

  CCDWriter() = default;
  // The state copy the drive factory makes of the probed drive.
  explicit CCDWriter(const CCDDrive& probed) : CCDDrive(probed) {}
  ~CCDWriter() override;

  // Caching listener: forwards the caching record to the sink (waits for the host's thread).
  void Notify(const CCachingRecord& record) override;

  // 23, 24: what the medium holds is the CD or DVD writer's business.
  uint32_t GetFreeBlocks() override = 0;
  uint32_t GetNextWritableAddress() override = 0;

  // 58..103, continuing CCDDrive's list (104 and 105 belong to the cue sheet builder).
  virtual BOOL SetBufferProtection(BOOL on) = 0;
  virtual BOOL GetBufferProtection() const { return m_bufferProtection; }
  virtual BOOL SetWriteSpeed(int32_t speed) = 0;
  virtual int32_t GetCurrentWriteSpeed() const;
  virtual void SetTestWrite(BOOL on) { m_testWrite = on ? TRUE : FALSE; }
  virtual BOOL GetTestWrite() const { return m_testWrite; }
  virtual BOOL SetCloseDisc(BOOL on) = 0;
  virtual BOOL GetCloseDisc() const { return m_closeDisc; }
  virtual BOOL SetCloseSession(BOOL on) = 0;
  virtual BOOL GetCloseSession() const { return m_closeSession; }
  virtual void SetForceRaw(BOOL on) { m_forceRaw = on ? TRUE : FALSE; }
  virtual BOOL GetForceRaw() const { return m_forceRaw; }
  virtual BOOL SetWriteMode(BOOL closeDisc, BOOL test, uint8_t writeType, uint8_t trackMode,
                            uint8_t dataBlockType, uint8_t sessionFormat, uint16_t pause) = 0;
  virtual BOOL SetTrackWriteMode(CTrack* track) = 0;
  virtual BOOL SendCueSheet(const uint8_t* cueSheet, uint32_t entries) = 0;
  virtual BOOL EraseDiscSync(BOOL quick, uint32_t limit) = 0;
  virtual BOOL StartErase(CEngineEventPoster* sink, BOOL quick, uint32_t limit);
  virtual BOOL FormatDisc(const uint8_t* parameters, uint32_t length, uint8_t formatCode,
                          uint32_t timeout) = 0;
  virtual BOOL StartSpareThread();
  virtual BOOL StartCloseSession(CEngineEventPoster* sink, BOOL closeDisc, uint32_t limit);
  virtual BOOL CloseSessionSync(BOOL closeDisc, uint32_t limit) = 0;
  // Before the close thread's CloseSessionSync: tells the drive whether the close ends the
  // disc where the medium decides that by the write parameters page (CD, DVD-R/-RW), since a
  // drive keeps whatever page the last recording, or its power-on default, left. 0 with the
  // error record set when the drive refuses the page.
  virtual BOOL PrepareCloseSession(BOOL /*closeDisc*/) { return TRUE; }
  virtual BOOL CloseTrackSync(uint16_t track, uint32_t limit) = 0;
  virtual BOOL CloseTrackSessionSync(uint8_t function, uint16_t number, uint32_t limit) = 0;
  virtual BOOL PerformOPC(uint32_t timeout) = 0;
  virtual BOOL WriteBlankBlocks(uint32_t count, int32_t& lba) = 0;
  virtual BOOL ReadFormatCapacities(uint8_t* buffer76) = 0;
  virtual BOOL ReserveTrack(uint32_t size) = 0;
  virtual BOOL PrepareWrite() = 0;
  virtual BOOL InitDAO(int32_t& lba) = 0;
  virtual BOOL InitTAO(int32_t& lba) = 0;
  virtual BOOL FinishDAO() = 0;
  virtual BOOL FinishTAO(int32_t lba) = 0;
  virtual BOOL FinishWrite() = 0;
  virtual BOOL WriteTAO();
  virtual BOOL WriteDAO();
  virtual BOOL InitTrackBuffer(CTrackList* list);
  virtual void FreeReadBuffer();
  virtual BOOL InitTrackBuffer(uint32_t blockSize);
  virtual void FreeWriteBuffer();
  virtual void Cancel();
  virtual BOOL StartWrite(int32_t mode, CTrackList* list, CEngineEventPoster* sink,
                          ePriorityClass priorityClass);
  // Writes the track's blocks from the read buffer, then zero blocks (silence for audio) up to
  // MinimumTrackBlocks when the track is shorter.
  virtual BOOL WriteTrack(CTrack* track, int32_t& lba);
  // The fewest blocks the medium takes as a track in the flow that runs; 0: no minimum.
  virtual uint32_t MinimumTrackBlocks() const { return 0; }
  virtual BOOL WriteBlocks(uint8_t* buffer, uint32_t& byteCount, int32_t& lba,
                           uint32_t& blockCount) = 0;
  virtual BOOL WriteLeadIn(int32_t& lba) = 0;
  virtual BOOL WriteLeadOut(int32_t& lba) = 0;
  virtual BOOL ComputeLeadInOut() = 0;
  // The generated data form of a track's sector type, for its pre-gap and the lead-in/out.
  virtual uint8_t PreGapDataForm(uint32_t sectorType);
  // Fills destination from the track list (CD-TEXT and lead-in start from m_cueOptions) and
  // returns it; null, with errInvalidWriteMode and the reason, for a list no cue sheet holds.
  virtual CueSheet* BuildCueSheet(CueSheet* destination);

  // Not virtual.
  const CWriteErrorRecord& GetWriteError() const { return m_error; }
  bool IsCancelled() const;
  // True while a worker thread of this writer runs.
  bool IsBusy() const { return m_busy.load(); }
  // Waits for the last worker thread to end (tests and the control's shutdown).
  void JoinWorker();
  void SetBufferSizeBlocks(uint32_t blocks) { m_bufferSizeBlocks = blocks; }
  uint32_t GetBufferSizeBlocks() const { return m_bufferSizeBlocks; }
  uint32_t GetBlocksPerWrite() const { return m_blocksPerWrite; }
  size_t WriteBufferSize() const { return m_writeBuffer ? m_writeBuffer->size() : 0; }
  bool HasReadBuffer() const { return m_readBuffer != nullptr; }

 protected:
  // Reporting an error: type and text, the drive's sense record (or a cleared one) and the event
  // record are copied into the error record.
  void ReportError(eWriteErrorType type, const char* text, bool copySense);
  // SYNCHRONIZE CACHE at the end of a track or recording. FALSE, with the error reported, only
  // when the drive answers with a medium or hardware error (sense key 3 or 4): the cached blocks
  // did not reach the disc. Drives that do not know the command are not refused for it.
  BOOL FlushCache(uint32_t timeoutSeconds);
  // Fills the code and hands the event record to the sink.
  void SendEvent(eEngineEvent code);
  // Posts the progress of the erase or close the drive works on (0 to 100, -1 unknown) in a
  // record of its own, so the flow's event record is left as it is.
  void SendProgress(int32_t percent);
  void LogText(const std::string& text);
  void LogFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Runs body on a new worker thread; 0 when one still runs or the thread cannot start.
  // beforeRun runs on the caller's thread once the thread exists and before body starts, so
  // what it posts reaches the host first.
  BOOL StartWorker(std::function<void()> body, std::function<void()> beforeRun);
  // Cancels and joins a running worker. Every class that overrides operations the worker calls
  // runs this first in its destructor, while its part of the object still exists.
  void StopWorker();
  void ClearCancel();
  BOOL CacheList();
  // Hands the track list to the reader thread, starts it and waits until it has opened the
  // list; false when either fails (a reader that does not start is reported).
  bool StartReadBuffer();
  void LogWriteErrorLines(bool withTrackLine, const char* flowName);
  BOOL FinishFlow(bool succeeded, const char* flowName, bool withTrackLine);

  // Fields (defaults as they stand).
  uint32_t m_blocksPerWrite = kDefaultBlocksPerWrite;
  uint32_t m_bufferSizeBlocks = 2048;
  uint32_t m_rawBlockLength = 2352;
  CTrackList* m_trackList = nullptr;     // borrowed during a flow
  CEngineEventPoster* m_sink = nullptr;  // borrowed during a flow
  std::unique_ptr<CRingBuffer> m_readBuffer;
  std::unique_ptr<std::vector<uint8_t>> m_writeBuffer;
  std::vector<uint8_t> m_blankBuffer;
  int32_t m_writeMode = 0;  // 0 track at once, 1 disc at once
  BOOL m_bufferProtection = FALSE;
  BOOL m_cancel GUARDED_BY(m_writerLock) = FALSE;
  BOOL m_testWrite = FALSE;
  BOOL m_closeDisc = TRUE;
  BOOL m_closeSession = FALSE;
  BOOL m_rawMode = FALSE;
  BOOL m_forceRaw = FALSE;
  CCueSheetOptions m_cueOptions;  // what BuildCueSheet records beside the list
  CEngineEvent m_event;
  CWriteErrorRecord m_error;
  mutable CCriticalSection m_writerLock;

 private:
  std::thread m_thread;
  std::atomic<bool> m_busy{false};
};
