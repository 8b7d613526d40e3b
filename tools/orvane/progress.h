#pragma once
// CProgressPrinter: the recording events of the control shown as the command line shows them:
// one updating line per phase on a terminal (preparing, caching %, track n/m with blocks, MiB,
// %, ×-speed and ETA, closing, verifying file i/n), plain lines otherwise, nothing with -q, and
// one JSON object per event with --json. It also keeps what the command needs at the end: which
// final event came, the write error, and the verification counts.
//
// Used on the host's thread only, as a sink of the control (Advise it before starting).

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "control/orvane2_events.h"
#include "host.h"
#include "messages.h"

// Names of the numbers the events carry, for JSON and error lines.
const char* WriteErrorTypeName(int32_t type);
const char* DriveErrorName(int32_t error);
const char* VerifyStatusName(int32_t status);

class CProgressPrinter : public _IOrvane2Events {
 public:
  enum class eEnd { kNone, kComplete, kCancelled, kError, kEraseComplete };

  // blocksPerSecondAt1x: 75 for CD media, 676 for DVD (1x = 150 KiB/s or 1385 kB/s).
  CProgressPrinter(const COptions& options, uint32_t blocksPerSecondAt1x);

  // Tracks of the recording ("track n/m"); 1 unless told otherwise.
  void SetTrackCount(int32_t count) { m_trackCount = count; }
  // Bytes per block for the MiB figures: 2048 for data (the default), 2352 for audio.
  void SetBlockBytes(uint32_t bytes) { m_blockBytes = bytes; }
  // A flag the user sets to stop (Ctrl-C, from a signal handler): a verification running inside
  // WriteComplete reads it at every status and is cancelled when it is non-zero.
  void SetStopFlag(const volatile std::sig_atomic_t* flag) { m_stopFlag = flag; }
  // Ends an open terminal line.
  void EndLine();
  void Note(const std::string& line);

  eEnd End() const { return m_end; }
  // True once a final event (and whatever ran inside it, such as the verification) was handled.
  bool Ended() const { return m_end != eEnd::kNone; }
  bool Verified() const { return m_verifyEnded; }
  int32_t FilesCompared() const { return m_filesCompared; }
  int32_t FilesMatched() const { return m_filesMatched; }
  // The one-line reason of a WriteError: "cdWriteGenericError (SENSE KEY: 3 ASC: C ASCQ: 0)
  // while writing track 1, block 4212 of 10240 (errDriveError: Error occurred ...)".
  std::string ErrorLine() const;
  // The files that did not verify, as one line.
  std::string Mismatches() const { return VerifyMismatchText(m_failedFiles, m_filesCompared); }
  // Source files the recording could not read (zeros went to the disc in their place), with
  // the reason, in order; empty when every one was read.
  const std::string& Unreadable() const { return m_unreadable; }

  void PreparingToWrite() override;
  void CachingStatus(int16_t percent) override;
  void TrackWriteStatus(int32_t track, int32_t written, int32_t total) override;
  void ClosingTrack(int32_t track) override;
  void ClosingSession() override;
  void ClosingDisc() override;
  void WriteComplete() override;
  void WriteCancelled() override;
  void WriteError(int32_t writeError, int32_t driveError, const BSTR& errorInfo,
                  const BSTR& senseInfo) override;
  void EraseDiscStart() override;
  void EraseDiscComplete() override;
  void ReadingTrackFile(const BSTR& file, int32_t index, int32_t track) override;
  void ReadingTrackFileError(int32_t error, const BSTR& file, int32_t track) override;
  void FileVerifyStart(int32_t files) override;
  void FileVerifyStatus(const BSTR& dest, const BSTR& source, int32_t compared, int32_t total,
                        int32_t status, int32_t current, int32_t files,
                        VARIANT_BOOL* cancel) override;
  void FileVerifyComplete(int32_t compared, int32_t matched) override;
  void OperationProgress(int32_t percent) override;
  // Called between events while an operation runs: on a terminal the line of an erase or a
  // close counts its elapsed time even while the drive reports nothing.
  void Tick();

 private:
  using Clock = std::chrono::steady_clock;
  void Json(const std::string& object) const;
  // A phase line: replaces the terminal line, or prints a plain line.
  void Phase(const std::string& text);
  // The updating line; on a plain output only when `plainToo`.
  void Update(const std::string& text, bool plainToo);

  bool m_json, m_quiet, m_tty;
  uint32_t m_blocksAt1x;
  int32_t m_trackCount = 1;
  uint32_t m_blockBytes = 2048;
  bool m_lineOpen = false;
  const volatile std::sig_atomic_t* m_stopFlag = nullptr;
  eEnd m_end = eEnd::kNone;

  // Progress of the current track.
  int32_t m_track = 0, m_written = 0, m_total = 0;
  int m_lastPlainTenth = -1;
  Clock::time_point m_trackStart{};
  int32_t m_trackStartWritten = 0;
  int16_t m_lastPercent = -1;
  bool m_closing = false;

  // An erase or close the drive works on: its line, start, and the last progress reported.
  void StartDriveOperation(const std::string& phase);
  void ShowDriveOperation(bool plainToo);
  std::string m_opPhase;  // empty while none runs
  Clock::time_point m_opStart{};
  int32_t m_opPercent = -1;
  int m_opPlainQuarter = -1;
  int64_t m_opShownSecond = -1;

  // The error of a WriteError.
  int32_t m_writeError = -1, m_driveError = 0;
  std::string m_errorInfo, m_senseInfo;
  int32_t m_errorTrack = 0, m_errorWritten = 0, m_errorTotal = 0;
  bool m_errorWhileClosing = false;

  bool m_verifyEnded = false;
  int32_t m_filesCompared = 0, m_filesMatched = 0;
  std::vector<CFailedFile> m_failedFiles;
  std::string m_unreadable;
};
