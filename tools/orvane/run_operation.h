#pragma once
// Running one threaded operation of the control (WriteDisc, WriteISOImage, EraseDisc,
// CloseLastSession) to its end: its events are pumped on this thread and shown by a
// CProgressPrinter until the final one, and the way it ended becomes the exit code.
//
// A stop request (Ctrl-C, SIGTERM, SIGHUP) while it runs asks the control to cancel and waits for
// the final event, so that a drive is never left mid-track with its tray locked; a second one
// ends the process at once. The exit code of a stopped operation is 128 + the first signal
// (130 for Ctrl-C).

#include <cstdint>
#include <functional>
#include <string>

#include "host.h"

struct COperation {
  std::string what;          // the command, as error lines name it: "burn", "erase"
  std::string startRefused;  // why the control may have refused to start it, for the error line
  bool cancellable = true;   // a close or an erase runs in the drive to its end: no cancel then
  bool verify = false;       // the recording verifies its files: the outcome decides the code
  // A source that could not be read whole (zeros stand in for it) is said, not a failure.
  bool ignoreReadErrors = false;
  int32_t tracks = 1;          // for "track n/m"
  uint32_t blockBytes = 2048;  // 2352 for audio, for the MiB figures
};

// Starts the operation with `start` (false: the control did not start it) on the opened drive
// and runs it to its end; the exit code.
int RunOperation(CHost& host, const COperation& op, const std::function<bool(IOrvane2&)>& start);
