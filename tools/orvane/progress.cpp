/*
 * Turns the events of the control into output: JSON objects, a terminal line redrawn in place, or
 * plain lines thinned out to the larger steps. Event handlers hand an object to Json and a text to
 * Phase or Update, and these decide from m_json, m_quiet and m_tty what reaches stdout. m_lineOpen
 * remembers that the cursor stands behind an unfinished terminal line, which EndLine has to close
 * before other text follows. Final events set m_end, which the caller polls through Ended; after
 * that ErrorLine and the stored counts and lists tell how the operation went.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "messages.h"
#include "platform/text.h"
#include "terminal.h"

namespace {

// eWriteErrorType, by value.
constexpr const char* kWriteErrorTypes[] = {
    "errReadBufferInitFailed",
    "errWriteBufferInitFailed",
    "errFileError",
    "errDriveError",
    "errNoTracksQueued",
    "errInvalidFormat",
    "errNoError",
    "errBufferReadError",
    "errInvalidWriteMode",
    "errCDTextEncodeError",
    "errSubChannelInitError",
    "errInvalidTrackType",
    "errVolumeOWUpdate",
};

// eCDError, by value from 1000.
constexpr const char* kDriveErrors[] = {
    "cdNoAdditionalErrorData",
    "cdIOTerminated",
    "cdLogicalUnitNotReady",
    "cdLogicalUnitCommFailed",
    "cdDeviceTrackingError",
    "cdWriteGenericError",
    "cdWriteRecoveryNeeded",
    "cdWriteRecoveryFailed",
    "cdWriteLossOfStreaming",
    "cdReadUnrecovered",
    "cdReadRetriesExhausted",
    "cdReadErrorTooLong",
    "cdReadLECUncorrectable",
    "cdReadCIRCUnrecovered",
    "cdReadUPCEANFailed",
    "cdReadISRCFailed",
    "cdReadLossOfStreaming",
    "cdPositioningError",
    "cdParameterListLengthError",
    "cdSynchronousTransferError",
    "cdInvalidCommandCode",
    "cdLBAOutOfRange",
    "cdInvalidCDBField",
    "cdInvalidParamterListField",
    "cdParameterNotSupported",
    "cdParamterValueInvalid",
    "cdBusOrDeviceReset",
    "cdParametersChanged",
    "cdIncompatibleMedium",
    "cdReadUnknownMediumFormat",
    "cdReadIncompatibleMediumFormat",
    "cdWriteUnknownMediumFormat",
    "cdIncompatibleWriteFormat",
    "cdMediaNotPresent",
    "cdLogicalUnitFailure",
    "cdLogicalUnitTimedOut",
    "cdEraseFailed",
    "cdUnableToRecoverTOC",
    "cdEndOfUserAreaOnTrack",
    "cdPacketDoesNotFit",
    "cdIllegalTrackMode",
    "cdInvalidPacketSize",
    "cdSessionFixationError",
    "cdSessionFixationErrorLeadIn",
    "cdSessionFixationErrorLeadOut",
    "cdSessionFixationIncompleteTrack",
    "cdEmptyPartialReservedTrack",
    "cdPowerCalibrationFull",
    "cdPowerCalibrationAreaError",
    "cdPMAUpdateFailure",
    "cdPMAFull",
    "cdUnknownError",
    "cdNoError",
    "cdNoSeekComplete",
    "cdNTIOError",
    "cdFormatInProgress",
};
// Names are found by position, so one left out would shift those after it. The assertion ties the
// length to the last code of the enum; it cannot notice two names that changed places.
static_assert(sizeof kDriveErrors / sizeof kDriveErrors[0] == cdFormatInProgress - 1000 + 1);

// Indexed by the status from 0. kFvsMatched and kFvsComparing below are positions in this table
// and have to move with it.
constexpr const char* kVerifyStatuses[] = {
    "fvsReadingSourceError", "fvsReadingDiscError",   "fvsNoMatch", "fvsMatched",
    "fvsComparing",          "fvsIncorrectByteCount",
};

// Takes N from the array itself, so the bounds follow the table. The index is 64 bits wide so that
// DriveErrorName can subtract 1000 from any 32-bit code without overflow: 1005 becomes 5 and reads
// "cdWriteGenericError", 0 becomes -1000 and reads "unknown".
template <size_t N>
const char* NameOf(const char* const (&names)[N], int64_t index) {
  return index >= 0 && index < static_cast<int64_t>(N) ? names[index] : "unknown";
}

// Rounds to the nearest second and lets the minutes run past 59: 59.6 gives "01:00" and 3725 gives
// "62:05". The upper limit keeps the cast to int in range and the text no longer than "5999:59",
// which fits the buffer.
std::string MinSec(double seconds) {
  if (seconds < 0 || seconds > 359999) return "--:--";
  const int s = static_cast<int>(seconds + 0.5);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", s / 60, s % 60);
  return buf;
}

// The control names image items with '\' between the names; paths on this system use '/'.
std::string ImagePath(const BSTR& dest) {
  std::string path = Utf16ToUtf8(dest);
  // Replacing single bytes works in UTF-8 because the bytes of a multi-byte character are all 0x80
  // or above, so none of them can look like '\'.
  for (char& ch : path)
    if (ch == '\\') ch = '/';
  return path;
}

constexpr double kMiB = 1048576.0;

constexpr int32_t kFvsComparing = 4;
constexpr int32_t kFvsMatched = 3;

}  // namespace

const char* WriteErrorTypeName(int32_t type) { return NameOf(kWriteErrorTypes, type); }
const char* DriveErrorName(int32_t error) { return NameOf(kDriveErrors, int64_t{error} - 1000); }
const char* VerifyStatusName(int32_t status) { return NameOf(kVerifyStatuses, status); }

// With --json m_tty is off even on a terminal, so no cursor control gets between the objects. A
// speed of 0 becomes 75 because TrackWriteStatus divides by it.
CProgressPrinter::CProgressPrinter(const COptions& options, uint32_t blocksPerSecondAt1x)
    : m_json(options.json),
      m_quiet(options.quiet),
      m_tty(!options.json && ::isatty(STDOUT_FILENO) == 1),
      m_blocksAt1x(blocksPerSecondAt1x == 0 ? 75 : blocksPerSecondAt1x) {}

void CProgressPrinter::Json(const std::string& object) const {
  // std::endl flushes after each object, so a program reading from a pipe gets the event when it
  // happens and not when a buffer fills.
  if (m_json && !m_quiet) std::cout << object << std::endl;
}

// The flag is set only in the terminal branches of Phase and Update, so on other output this
// prints nothing, and a second call adds no empty line.
void CProgressPrinter::EndLine() {
  if (m_lineOpen) {
    std::printf("\n");
    std::fflush(stdout);
  }
  m_lineOpen = false;
}

void CProgressPrinter::Note(const std::string& line) {
  if (m_quiet || m_json) return;
  EndLine();
  std::printf("%s\n", EscapeControls(line).c_str());
  std::fflush(stdout);
}

void CProgressPrinter::Phase(const std::string& text) {
  if (m_quiet || m_json) return;
  if (m_tty) {
    // The previous line is finished and stays on the screen. The new one is left without a newline
    // so that the next Update can overwrite it.
    EndLine();
    // An update may redraw this line: it must not wrap either.
    std::printf("%s", FitToColumns(EscapeControls(text), TerminalColumns(STDOUT_FILENO)).c_str());
    m_lineOpen = true;
  } else {
    std::printf("%s\n", EscapeControls(text).c_str());
  }
  std::fflush(stdout);
}

void CProgressPrinter::Update(const std::string& text, bool plainToo) {
  if (m_quiet || m_json) return;
  if (m_tty) {
    // Asked each time: the user may resize the window while the recording runs.
    const std::string line = FitToColumns(EscapeControls(text), TerminalColumns(STDOUT_FILENO));
    // \r goes back to the first column and \033[K clears the rest, so a shorter text leaves no
    // tail of a longer one. Only one row is cleared, hence the cut to the terminal's width.
    std::printf("\r\033[K%s", line.c_str());
    m_lineOpen = true;
  } else if (plainToo) {
    std::printf("%s\n", EscapeControls(text).c_str());
  }
  std::fflush(stdout);
}

void CProgressPrinter::PreparingToWrite() {
  Json(R"({"event":"PreparingToWrite"})");
  Phase("preparing to write");
}

// JSON gets each report, even a repeated percent; the filter after it concerns the text alone. In
// plain output 25 after 24 is printed, since 25 / 25 differs from 24 / 25, while 26 after 25 is
// not.
void CProgressPrinter::CachingStatus(int16_t percent) {
  Json(nlohmann::ordered_json{{"event", "CachingStatus"}, {"percent", percent}}.dump());
  if (percent == m_lastPercent) return;
  // Plain output: the start, every quarter and the end.
  const bool plain = m_lastPercent < 0 || percent / 25 != m_lastPercent / 25;
  m_lastPercent = percent;
  Update("caching " + std::to_string(percent) + "%", plain);
}

// Derives speed and remaining time from the average since the track's first report. With 1500 of
// 15000 blocks written 10 seconds after a start at block 0, the rate is 150 blocks per second:
// 2.0x where 1x is 75, 10%, and 13500 / 150 = 90 seconds left, shown as "01:30".
void CProgressPrinter::TrackWriteStatus(int32_t track, int32_t written, int32_t total) {
  Json(nlohmann::ordered_json{
      {"event", "TrackWriteStatus"}, {"track", track}, {"written", written}, {"total", total}}
           .dump());
  const auto now = Clock::now();
  // A new track or a return to block 0 restarts the measurement. Blocks already written at that
  // first report are the baseline, so they do not inflate the speed.
  if (track != m_track || written == 0) {
    if (m_lineOpen) EndLine();
    m_track = track;
    m_trackStart = now;
    m_trackStartWritten = written;
    m_lastPlainTenth = -1;
  }
  // Stored before the early return because WriteError copies them for ErrorLine, which is needed
  // with -q and --json too.
  m_written = written;
  m_total = total;
  if (m_quiet || m_json) return;

  const double seconds = std::chrono::duration<double>(now - m_trackStart).count();
  // Over the first 0.2 seconds the quotient would jump about, so the rate stays 0. That selects
  // the short text below, which also keeps the ETA from dividing by zero.
  const double rate = seconds > 0.2 ? (written - m_trackStartWritten) / seconds : 0;
  // The product is formed in 64 bits: from 21474837 blocks on, written * 100 no longer fits 32. A
  // track with a total of 0 counts as finished.
  const int percent = total > 0 ? static_cast<int>(int64_t{written} * 100 / total) : 100;
  char buf[160];
  const double mb = written * static_cast<double>(m_blockBytes) / kMiB,
               totalMb = total * static_cast<double>(m_blockBytes) / kMiB;
  if (rate > 0) {
    std::snprintf(buf, sizeof buf, "track %d/%d  %d/%d blocks  %.1f/%.1f MiB  %3d%%  %.1fx  ETA %s",
                  track, m_trackCount, written, total, mb, totalMb, percent, rate / m_blocksAt1x,
                  MinSec((total - written) / rate).c_str());
  } else {
    std::snprintf(buf, sizeof buf, "track %d/%d  %d/%d blocks  %.1f/%.1f MiB  %3d%%", track,
                  m_trackCount, written, total, mb, totalMb, percent);
  }
  // Plain output gets one line when the tenth changes: 39% to 40% prints, 40% to 41% does not. The
  // reset to -1 above makes a track's first report print.
  const int tenth = percent / 10;
  Update(buf, tenth != m_lastPlainTenth);
  m_lastPlainTenth = tenth;
}

void CProgressPrinter::ClosingTrack(int32_t track) {
  Json(nlohmann::ordered_json{{"event", "ClosingTrack"}, {"track", track}}.dump());
  Phase("closing track " + std::to_string(track));
}

void CProgressPrinter::ClosingSession() {
  // Stays set for the rest of the printer's life, so a printer serves one operation. WriteError
  // copies it, and ErrorLine then says "while closing" instead of naming a block.
  m_closing = true;
  Json(R"({"event":"ClosingSession"})");
  Phase("closing the session");
  StartDriveOperation("closing the session");
}

void CProgressPrinter::ClosingDisc() {
  m_closing = true;
  Json(R"({"event":"ClosingDisc"})");
  Phase("closing the disc");
  StartDriveOperation("closing the disc");
}

// A non-empty m_opPhase is what lets OperationProgress and Tick draw. The -1 values mean nothing
// shown yet, so the first Tick draws at once, even within second 0.
void CProgressPrinter::StartDriveOperation(const std::string& phase) {
  m_opPhase = phase;
  m_opStart = Clock::now();
  m_opPercent = -1;
  m_opPlainQuarter = -1;
  m_opShownSecond = -1;
}

void CProgressPrinter::ShowDriveOperation(bool plainToo) {
  const double seconds = std::chrono::duration<double>(Clock::now() - m_opStart).count();
  // Cut to whole seconds just as Tick does it, so that a line drawn for a progress report is not
  // drawn again by Tick within the same second.
  m_opShownSecond = static_cast<int64_t>(seconds);
  std::string text = m_opPhase + "  " + MinSec(seconds);
  if (m_opPercent >= 0) text += "  " + std::to_string(m_opPercent) + "%";
  Update(text, plainToo);
}

// Reports outside an erase or close reach JSON only. A negative percent still redraws the elapsed
// time but shows no figure and prints no plain line. For reports of 10, 20 and 30, plain output
// shows 10 (quarter 0) and 30 (quarter 1).
void CProgressPrinter::OperationProgress(int32_t percent) {
  Json(nlohmann::ordered_json{{"event", "OperationProgress"}, {"percent", percent}}.dump());
  if (m_opPhase.empty()) return;
  m_opPercent = percent;
  // Plain output: the first report with a percent, then every quarter.
  const int quarter = percent < 0 ? -1 : percent / 25;
  const bool plain = quarter >= 0 && quarter != m_opPlainQuarter;
  if (plain) m_opPlainQuarter = quarter;
  ShowDriveOperation(plain);
}

// May be called far more often than once a second; the comparison limits redrawing to changes of
// the second.
void CProgressPrinter::Tick() {
  if (m_opPhase.empty() || !m_tty) return;
  const auto second =
      static_cast<int64_t>(std::chrono::duration<double>(Clock::now() - m_opStart).count());
  if (second != m_opShownSecond) ShowDriveOperation(false);
}

void CProgressPrinter::WriteComplete() {
  // Cleared first, so that a late progress report or Tick cannot draw the closing line over what
  // follows.
  m_opPhase.clear();
  Json(R"({"event":"WriteComplete"})");
  Phase("write complete");
  EndLine();
  // Set before a verification that runs inside this event starts reporting.
  m_end = eEnd::kComplete;
}

void CProgressPrinter::WriteCancelled() {
  m_opPhase.clear();
  Json(R"({"event":"WriteCancelled"})");
  Phase("cancelled");
  EndLine();
  m_end = eEnd::kCancelled;
}

// Copies track, block counts and closing state as they are at the failure, so ErrorLine describes
// that moment. Prints no text line of its own: the caller fetches ErrorLine once Ended is true.
void CProgressPrinter::WriteError(int32_t writeError, int32_t driveError, const BSTR& errorInfo,
                                  const BSTR& senseInfo) {
  m_writeError = writeError;
  m_driveError = driveError;
  m_errorInfo = Utf16ToUtf8(errorInfo);
  m_senseInfo = Utf16ToUtf8(senseInfo);
  m_errorTrack = m_track;
  m_errorWritten = m_written;
  m_errorTotal = m_total;
  m_errorWhileClosing = m_closing;
  m_opPhase.clear();
  Json(nlohmann::ordered_json{{"event", "WriteError"},
                              {"write_error", WriteErrorTypeName(writeError)},
                              {"drive_error", DriveErrorName(driveError)},
                              {"error_info", m_errorInfo},
                              {"sense_info", m_senseInfo}}
           .dump());
  EndLine();
  m_end = eEnd::kError;
}

void CProgressPrinter::EraseDiscStart() {
  Json(R"({"event":"EraseDiscStart"})");
  Phase("erasing");
  StartDriveOperation("erasing");
}

void CProgressPrinter::EraseDiscComplete() {
  Json(R"({"event":"EraseDiscComplete"})");
  const double seconds = std::chrono::duration<double>(Clock::now() - m_opStart).count();
  // Needs m_opPhase before it is cleared: without a preceding EraseDiscStart, m_opStart holds no
  // start of this erase and the duration is left out.
  Phase(m_opPhase.empty() ? std::string("erase complete")
                          : "erase complete after " + MinSec(seconds));
  m_opPhase.clear();
  EndLine();
  m_end = eEnd::kEraseComplete;
}

void CProgressPrinter::ReadingTrackFile(const BSTR& file, int32_t index, int32_t track) {
  Json(nlohmann::ordered_json{{"event", "ReadingTrackFile"},
                              {"file", Utf16ToUtf8(file)},
                              {"index", index},
                              {"track", track}}
           .dump());
}

void CProgressPrinter::ReadingTrackFileError(int32_t error, const BSTR& file, int32_t track) {
  static constexpr const char* kNames[] = {"tfeFileOpenError", "tfeFileCloseError",
                                           "tfeFileReadError", "tfeFileNoError"};
  const std::string name = Utf16ToUtf8(file);
  Json(nlohmann::ordered_json{{"event", "ReadingTrackFileError"},
                              {"error", NameOf(kNames, error)},
                              {"file", name},
                              {"track", track}}
           .dump());
  // The recording goes on with zeros in place of the file; the command fails at its end. The
  // user hears of it at once too, on a line of its own (the progress line is redrawn after it).
  m_unreadable += (m_unreadable.empty() ? "" : ", ") + name + " (" + NameOf(kNames, error) + ")";
  if (!m_json && !m_quiet) {
    EndLine();
    std::cerr << "orvane: warning: cannot read " << name << " (" << NameOf(kNames, error)
              << "); the disc holds zeros in its place" << std::endl;
  }
}

void CProgressPrinter::FileVerifyStart(int32_t files) {
  Json(nlohmann::ordered_json{{"event", "FileVerifyStart"}, {"files", files}}.dump());
  Phase("verifying " + std::to_string(files) + (files == 1 ? " file" : " files"));
}

// Collects failures for Mismatches and passes the user's stop on to the verification through
// `cancel`.
void CProgressPrinter::FileVerifyStatus(const BSTR& dest, const BSTR& source, int32_t compared,
                                        int32_t total, int32_t status, int32_t current,
                                        int32_t files, VARIANT_BOOL* cancel) {
  // An image file recorded as it is comes without an image path: its own path names it.
  const std::string file = ImagePath(dest);
  const std::string name = dest.empty() ? Utf16ToUtf8(source) : file;
  Json(nlohmann::ordered_json{{"event", "FileVerifyStatus"},
                              {"file", file},
                              {"source", Utf16ToUtf8(source)},
                              // 32-bit counts: from 2 GiB on they arrive as the same bits
                              {"compared", static_cast<uint32_t>(compared)},
                              {"total", static_cast<uint32_t>(total)},
                              {"status", VerifyStatusName(status)},
                              {"current", current},
                              {"files", files}}
           .dump());
  // Any status other than comparing or matched counts as a failure, including numbers the name
  // table does not know.
  if (status != kFvsComparing && status != kFvsMatched) {
    m_failedFiles.push_back({name, status});
  }
  if (status == kFvsComparing || m_tty)
    Update("verifying file " + std::to_string(current) + "/" + std::to_string(files) + " " + name,
           false);
  // `cancel` is written only to stop; otherwise the caller's value stays as it was.
  if (m_stopFlag != nullptr && *m_stopFlag != 0 && cancel != nullptr) *cancel = VARIANT_TRUE;
}

void CProgressPrinter::FileVerifyComplete(int32_t compared, int32_t matched) {
  // Tells a verification that ended with 0 files from one that never reported its end, which the
  // counts alone could not.
  m_verifyEnded = true;
  m_filesCompared = compared;
  m_filesMatched = matched;
  Json(nlohmann::ordered_json{
      {"event", "FileVerifyComplete"}, {"compared", compared}, {"matched", matched}}
           .dump());
  Phase("verified " + std::to_string(compared) + (compared == 1 ? " file: " : " files: ") +
        std::to_string(matched) + " matched");
  EndLine();
}

// Leads with the drive's error and its sense data when there is one, and puts the write error type
// in brackets at the end. Otherwise the type's own text leads, followed by the error information
// if not empty.
std::string CProgressPrinter::ErrorLine() const {
  // cdNoAdditionalErrorData is the drive saying nothing: the write error type tells the reason.
  const bool driveError =
      m_driveError != 0 && m_driveError != cdNoError && m_driveError != cdNoAdditionalErrorData;
  std::string line;
  if (driveError) {
    line = std::string(DriveErrorName(m_driveError)) + " (" + m_senseInfo + ")";
  } else {
    line = WriteErrorText(m_writeError);
    if (!m_errorInfo.empty()) line += ": " + m_errorInfo;
  }
  // Closing takes precedence over the block position. If all blocks were written, or the total is
  // unknown, no position is given.
  if (m_errorWhileClosing) {
    line += " while closing";
  } else if (m_errorTotal > 0 && m_errorWritten < m_errorTotal) {
    line += " while writing track " + std::to_string(m_errorTrack) + ", block " +
            std::to_string(m_errorWritten) + " of " + std::to_string(m_errorTotal);
  }
  if (driveError)
    line += " (" + std::string(WriteErrorTypeName(m_writeError)) + ": " + m_errorInfo + ")";
  return line;
}
