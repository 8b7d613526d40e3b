#pragma once
// An emulated drive served to the kernel as a SCSI CD/DVD recorder (`orvane virtual attach`):
// the loopback LUN of loopback_lun.h with a thread that answers its TCMU ring through the
// drive's IScsiTarget, and the record in the drive's state folder by which another process finds
// and ends the attachment.
//
// The serving process holds an exclusive lock on STATE/attached.lock for as long as it serves;
// STATE/attached.json names its pid, its configfs entries and its device nodes. A lock that
// nobody holds beside a record means the server died without taking its LUN down: DetachDrive
// then removes the entries itself. Commands the kernel sent to a dead server fail after the
// backstore's command time-out instead of hanging.

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/descriptor_wait.h"
#include "platform/file_io.h"
#include "platform/scsi_target.h"
#include "sim/attach/loopback_lun.h"
#include "sim/attach/tcmu_ring.h"

struct CAttachRecord {
  int pid = 0;
  CLoopbackNames names;
  std::string sr;  // "/dev/sr0", or "" when no sr driver took the device
  std::string sg;  // "/dev/sg1"
};

// How long the kernel waits for an answer before it fails a command of a silent server.
inline constexpr uint32_t kAttachCommandTimeoutSeconds = 30;

class CKernelAttachment {
 public:
  // Checks the kernel's support, makes the backstore, serves its ring on a thread of its own
  // and exports the LUN. `target` must stay usable until the attachment is stopped.
  static std::unique_ptr<CKernelAttachment> Start(std::shared_ptr<IScsiTarget> target, char letter,
                                                  std::string* error);
  ~CKernelAttachment();  // Stop()
  CKernelAttachment(const CKernelAttachment&) = delete;
  CKernelAttachment& operator=(const CKernelAttachment&) = delete;

  const CAttachRecord& Record() const { return m_record; }
  // False once the ring failed (the kernel took the backstore away).
  bool Serving() const { return !m_failed.load(); }
  // Removes the LUN while still answering commands, then stops the thread and removes the
  // backstore. Idempotent.
  void Stop();

 private:
  CKernelAttachment() = default;
  void Serve();

  std::shared_ptr<IScsiTarget> m_target;
  std::unique_ptr<CLoopbackLun> m_lun;
  std::unique_ptr<CTcmuDevice> m_ring;
  CWakeSignal m_stop;  // set once Stop wants the thread to end
  std::thread m_thread;
  std::atomic<bool> m_failed{false};
  CAttachRecord m_record;
  bool m_stopped = false;
};

// The lock a serving process holds on its drive's state folder.
class CAttachLock {
 public:
  // Takes the lock without waiting; false (*error naming the holder's devices) when another
  // process serves the drive.
  static std::unique_ptr<CAttachLock> TryAcquire(const std::string& stateDir, std::string* error);
  ~CAttachLock();  // lets go and removes the record
  // Stores the record beside the lock (replaced atomically).
  bool WriteRecord(const CAttachRecord& record, std::string* error);

 private:
  CAttachLock() = default;
  std::string m_stateDir;
  CFile m_lock;
};

// True when a living process serves the drive of stateDir (its record in *record when given).
bool IsDriveAttached(const std::string& stateDir, CAttachRecord* record);

enum class eDetachOutcome { kNotAttached, kStopped, kRemovedStale };
// Ends the attachment of the drive of stateDir: signals its server (SIGTERM) and waits up to
// waitSeconds for it to take the LUN down, or takes down what a dead server left. False with a
// reason when the server does not end in time.
bool DetachDrive(const std::string& stateDir, int waitSeconds, eDetachOutcome* outcome,
                 std::string* error);
