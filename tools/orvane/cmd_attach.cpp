// orvane virtual attach L / orvane virtual detach L: a virtual drive served to the kernel as a
// SCSI CD/DVD recorder (/dev/srN, /dev/sgN) that any program on the machine can burn to. The
// serving process runs until `detach`, Ctrl-C, SIGTERM or SIGHUP, then removes the kernel's
// device and leaves the drive's disc saved in its state folder.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "attach_commands.h"
#include "control/virtual_drives.h"
#include "platform/file_io.h"
#include "virtual_setup.h"

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kDetachWaitSeconds = 30;

// Files the server (root) made or replaced in the state folder go back to the folder's owner,
// so that the user's own orvane keeps using the drive afterwards.
void GiveBackStateFiles(const std::string& stateDir) {
  CFileStat dir;
  if (!StatPath(stateDir, &dir).ok() || dir.owner == ::geteuid()) return;
  // A file that vanished meanwhile needs no owner.
  (void)WalkDirectory(stateDir, [&](const std::string& relative, const CFileStat&) {
    (void)ChangeOwner(stateDir + "/" + relative, dir.owner, dir.group);
    return true;
  });
}

// The emulated drive of `letter`, also when a listed drive hides its letter: the kernel device an
// attachment adds is itself such a drive.
bool FindDrive(const char* command, char letter, CEmulatedDriveRef* out) {
  std::string why;
  if (FindEmulatedDrive(letter, out, &why)) return true;
  std::vector<CEmulatedDriveRef> all;
  if (ListEmulatedDrives(&all, nullptr))
    for (const auto& d : all)
      if (d.letter == letter && d.fromRegistry) {
        *out = d;
        return true;
      }
  CHost::Error(std::string("virtual ") + command + ": " + why);
  return false;
}

void Report(CHost& host, const std::string& text, const nlohmann::json& doc) {
  if (host.Options().json)
    std::cout << doc.dump() << std::endl;
  else {
    host.Say(text);
    std::cout.flush();
  }
}

}  // namespace

int RunVirtualAttach(CHost& host, char letter) {
  CEmulatedDriveRef d;
  if (!FindDrive("attach", letter, &d)) return kExitFailed;
  std::string why;
  const std::string name = std::string("drive ") + letter;
  if (::geteuid() != 0) {
    CHost::Error("virtual attach: needs root: it sets up a SCSI target in the kernel's configfs");
    return kExitFailed;
  }
  auto lock = CAttachLock::TryAcquire(d.stateDir, &why);
  if (!lock) {
    CHost::Error("virtual attach: " + name + ": " + why);
    return kExitFailed;
  }
  // The drive's own lock, held as a recording holds it: while the kernel's programs record on
  // the disc, orvane itself neither records on nor reads this drive's state folder.
  auto driveLock = CDriveLock::Acquire(letter, CDriveLock::eMode::kExclusive, &why);
  if (!driveLock) {
    CHost::Error("virtual attach: " + why);
    return kExitFailed;
  }
  std::shared_ptr<CEmulatedRecorder> recorder =
      CEmulatedRecorder::Open(d.profile, d.stateDir, &why);
  if (!recorder) {
    CHost::Error("virtual attach: " + name + ": " + why);
    return kExitFailed;
  }
  // The stop signals wait for sigtimedwait below; the serving thread inherits the mask.
  sigset_t stops, previous;
  sigemptyset(&stops);
  for (int s : kStopSignals) sigaddset(&stops, s);
  ::pthread_sigmask(SIG_BLOCK, &stops, &previous);
  int status = kExitOk;
  {
    auto attachment = CKernelAttachment::Start(TraceCommands(recorder, letter), letter, &why);
    if (!attachment) {
      ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
      CHost::Error("virtual attach: " + why);
      return kExitFailed;
    }
    const CAttachRecord& r = attachment->Record();
    if (!lock->WriteRecord(r, &why))
      CHost::Error("warning: " + why + "; `virtual detach` will not find the server");
    Report(host,
           name + " attached as " +
               (r.sr.empty() ? r.sg + " (no sr driver: sr_mod is not loaded)"
                             : r.sr + " and " + r.sg) +
               "; orvane virtual detach " + letter + " (or Ctrl-C) ends it",
           {{"letter", std::string(1, letter)}, {"sr", r.sr}, {"sg", r.sg}, {"pid", r.pid}});
    // What the emulator refused and why (a block it would not record, ...) goes to standard
    // error as it happens: the programs on the kernel's side see only the sense code.
    size_t logShown = 0;
    while (attachment->Serving()) {
      const timespec wait = {0, 500 * 1000 * 1000};
      const bool stop = ::sigtimedwait(&stops, nullptr, &wait) > 0;
      const std::vector<std::string> log = recorder->MediumLog();
      if (log.size() < logShown) logShown = 0;  // a new disc starts its own log
      for (; logShown < log.size(); ++logShown)
        CHost::Error("virtual attach: " + name + ": " + log[logShown]);
      if (stop) break;
    }
    if (!attachment->Serving()) {
      CHost::Error("virtual attach: " + name + ": the kernel took the device away");
      status = kExitFailed;
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (!recorder->Save(&why)) {
    CHost::Error("virtual attach: " + name + ": cannot save the disc: " + why);
    status = kExitFailed;
  }
  recorder.reset();
  GiveBackStateFiles(d.stateDir);
  Report(host, name + " detached; its disc stays in " + d.stateDir,
         {{"letter", std::string(1, letter)}, {"detached", true}, {"state", d.stateDir}});
  return status;
}

int RunVirtualDetach(CHost& host, char letter) {
  CEmulatedDriveRef d;
  if (!FindDrive("detach", letter, &d)) return kExitFailed;
  std::string why;
  const std::string name = std::string("drive ") + letter;
  eDetachOutcome outcome;
  if (!DetachDrive(d.stateDir, kDetachWaitSeconds, &outcome, &why)) {
    CHost::Error("virtual detach: " + name + ": " + why);
    return kExitFailed;
  }
  if (outcome == eDetachOutcome::kNotAttached) {
    CHost::Error("virtual detach: " + name + " is not attached");
    return kExitFailed;
  }
  Report(host,
         name + " detached" +
             (outcome == eDetachOutcome::kRemovedStale
                  ? " (its server had ended; the kernel's target is removed)"
                  : ""),
         {{"letter", std::string(1, letter)}, {"detached", true}});
  return kExitOk;
}
