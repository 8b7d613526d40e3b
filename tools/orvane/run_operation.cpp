/*
 * Runs one drive operation from start to exit code and keeps it interruptible. RunOperation
 * connects a CProgressPrinter to the control's events, installs the stop handlers, starts the
 * operation and waits until the printer has seen a final event. The signal handler only counts
 * requests in g_stops; the wait loop turns the first into a cancel or a notice, and the printer
 * reads the same counter to stop a verification. The outcome then becomes an error line and a
 * code.
 */
#include "run_operation.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <iterator>

#include "progress.h"

namespace {

// The requests to stop that arrived while an operation runs, and the first one's signal.
volatile std::sig_atomic_t g_stops = 0;
volatile std::sig_atomic_t g_firstSignal = 0;

// Ctrl-C, a kill or a shutdown, and the terminal going away: each would otherwise end the
// process with the drive mid-track and its tray locked.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The signal is stored before the count rises, so whoever sees g_stops above 0 finds it set. The
// second request leaves through _exit, which may be called in a handler and runs no destructors; a
// second SIGINT (2) gives 130.
void OnStop(int signal) {
  if (g_stops == 0) g_firstSignal = signal;
  g_stops = g_stops + 1;
  if (g_stops >= 2) ::_exit(128 + signal);
}

// The stop signals handled by OnStop while the scope lives.
class CStopScope {
 public:
  // The counters are cleared before the handlers go in, so a stop from an earlier operation does
  // not count. The previous actions are saved for the destructor.
  CStopScope() {
    g_stops = 0;
    g_firstSignal = 0;
    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    for (int signal : kStopSignals) sigaddset(&sa.sa_mask, signal);  // one handler at a time
    for (size_t i = 0; i < std::size(kStopSignals); ++i)
      ::sigaction(kStopSignals[i], &sa, &m_previous[i]);
  }
  ~CStopScope() {
    for (size_t i = 0; i < std::size(kStopSignals); ++i)
      ::sigaction(kStopSignals[i], &m_previous[i], nullptr);
  }
  // A copy would restore the previous handlers a second time, possibly while the original scope
  // still needs its own.
  CStopScope(const CStopScope&) = delete;
  CStopScope& operator=(const CStopScope&) = delete;

 private:
  struct sigaction m_previous[std::size(kStopSignals)]{};
};

int StoppedCode() { return 128 + static_cast<int>(g_firstSignal); }

// "" for Ctrl-C, which the user pressed; " (SIGTERM)" for a signal sent from elsewhere.
std::string StoppedBy() {
  if (g_firstSignal == SIGINT) return "";
  return std::string(" (") + (g_firstSignal == SIGTERM ? "SIGTERM" : "SIGHUP") + ")";
}

// 1x is 150 KiB/s (75 blocks) on CD media and 1385 kB/s (676 blocks) on DVD media.
uint32_t BlocksPerSecondAt1x(IOrvane2& c) {
  eMediaType type = mtCD;
  c.GetMediaType(&type);
  // Relies on the order of eMediaType: whatever lies from mtDVDRom to mtDVDPR gets the DVD speed,
  // the rest the CD speed.
  return type >= mtDVDRom && type <= mtDVDPR ? 676 : 75;
}

}  // namespace

int RunOperation(CHost& host, const COperation& op, const std::function<bool(IOrvane2&)>& start) {
  const std::string& what = op.what;
  IOrvane2& c = host.Control();
  IConnectionPoint* cp = nullptr;
  if (c.QueryInterface(IID_IConnectionPoint, reinterpret_cast<void**>(&cp)) != S_OK || !cp) {
    CHost::Error(what + " failed: the control offers no events");
    return kExitFailed;
  }
  CProgressPrinter progress(host.Options(), BlocksPerSecondAt1x(c));
  progress.SetTrackCount(op.tracks);
  progress.SetBlockBytes(op.blockBytes);
  uint32_t cookie = 0;
  // Connected before `start`, so that the first events are not missed.
  cp->Advise(&progress, &cookie);
  CStopScope stops;
  progress.SetStopFlag(&g_stops);

  int code = kExitOk;
  if (!start(c)) {
    const std::string taken = host.DriveTakenText();
    CHost::Error(what + " failed: " + (taken.empty() ? op.startRefused : taken));
    code = kExitFailed;
  } else {
    bool cancelSent = false;
    while (!progress.Ended()) {
      int32_t handled = 0;
      // The 100 ms limit lets the loop tick the clock and notice a signal even when no event
      // arrives.
      c.WaitEvents(100, &handled);
      progress.Tick();
      if (g_stops > 0 && !cancelSent) {
        cancelSent = true;
        const std::string again = g_firstSignal == SIGINT ? "Ctrl-C again to quit at once"
                                                          : "a second signal quits at once";
        if (op.cancellable) {
          progress.Note("cancelling" + StoppedBy() + " (" + again + ")");
          // Only asks for the end: the loop keeps waiting until a final event says how the
          // operation finished.
          c.CancelWrite();
        } else {
          progress.Note("the drive finishes the " + what + " first" + StoppedBy() + " (" + again +
                        ")");
        }
      }
    }
    progress.EndLine();
    switch (progress.End()) {
      case CProgressPrinter::eEnd::kCancelled:
        CHost::Error(what + " cancelled" + StoppedBy());
        // Without a signal the cancel did not come from this loop, so it gets the general code.
        code = g_stops > 0 ? StoppedCode() : kExitCancelled;
        break;
      case CProgressPrinter::eEnd::kError:
        CHost::Error(what + " failed: " + progress.ErrorLine());
        code = kExitFailed;
        break;
      default:
        // With --ignore-read-errors this is only a warning, and the verification result still
        // decides. Without it the operation fails here and the verification is not looked at.
        if (!progress.Unreadable().empty() && op.ignoreReadErrors) {
          CHost::Error(what + ": zeros stand in for " + progress.Unreadable() +
                       ", which could not be read (--ignore-read-errors)");
        } else if (!progress.Unreadable().empty()) {
          CHost::Error(what + " failed: the disc was recorded, but zeros stand in for " +
                       progress.Unreadable() + ", which could not be read");
          code = kExitFailed;
          break;
        }
        if (!op.verify) break;
        if (!progress.Verified()) {
          CHost::Error(what + ": the verification did not run");
          code = kExitFailed;
        } else if (progress.FilesMatched() != progress.FilesCompared()) {
          CHost::Error(what + ": " + progress.Mismatches());
          code = kExitVerifyMismatch;
        }
        // Checked last, so a stop overrides the code of a mismatch; the mismatch line has been
        // printed by then.
        if (g_stops > 0) {
          CHost::Error(what + ": verification cancelled" + StoppedBy());
          code = StoppedCode();
        }
        break;
    }
  }
  // The printer lives on this stack frame, so the control has to let go of it before the return.
  cp->Unadvise(cookie);
  c.Release();  // the reference QueryInterface added
  return code;
}
