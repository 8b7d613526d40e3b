/*
 * Runs an emulated drive's attachment from both ends: the process that serves it, and another
 * process that asks about it or ends it. Start builds the backstore, its ring, the serving thread
 * and the export in that order, and Stop undoes them around the thread's end. The two ends meet in
 * the state folder, where the lock tells whether a server lives and the JSON record tells which
 * process it is and what it made. A server takes CAttachLock, which first clears a dead server's
 * leftovers; DetachDrive signals a live server and waits for the lock to come free, or does that
 * clearing itself.
 */
#include "sim/attach/kernel_attach.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

namespace {

constexpr size_t kRecordMaxBytes = 1u << 16;

std::string LockPath(const std::string& stateDir) { return stateDir + "/attached.lock"; }
std::string RecordPath(const std::string& stateDir) { return stateDir + "/attached.json"; }

// A missing key gives 0 or an empty string. *out may be partly filled when the result is false,
// because the names are judged after they are stored; callers must go by the result.
bool ReadRecord(const std::string& stateDir, CAttachRecord* out) {
  std::string text;
  if (!ReadFileBounded(RecordPath(stateDir), kRecordMaxBytes, &text).ok()) return false;
  // With exceptions off, text that is not JSON comes back as a discarded value instead of
  // throwing.
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  out->pid = j.value("pid", 0);
  out->names.hba = j.value("hba", "");
  out->names.device = j.value("device", "");
  out->names.wwn = j.value("wwn", "");
  out->sr = j.value("sr", "");
  out->sg = j.value("sg", "");
  // Names from a file end up in paths under configfs: only plain names are taken.
  for (const std::string* n : {&out->names.hba, &out->names.device, &out->names.wwn})
    if (n->find('/') != std::string::npos || *n == "." || *n == "..") return false;
  return true;
}

// With both nodes this gives "/dev/sr0 and /dev/sg1", without an sr node just "/dev/sg1".
std::string DevicesText(const CAttachRecord& r) {
  std::string t = r.sr.empty() ? r.sg : r.sr + " and " + r.sg;
  return t.empty() ? "a kernel device" : t;
}

// The lock file, open; held locked = a server lives.
Status OpenLock(const std::string& stateDir, bool create, CFile* out) {
  // The taker of the lock creates the file; those who just look open it for reading, and treat a
  // failed open as no server.
  return CFile::Open(LockPath(stateDir), create ? OpenMode::kCreate : OpenMode::kRead, out);
}

// Probes by trying to take the lock: getting it proves that nobody held it, so it is given back at
// once.
bool Locked(CFile& lock) {
  bool acquired = false;
  if (!lock.TryLock(true, &acquired).ok()) return false;
  if (acquired) lock.Unlock();
  return !acquired;
}

}  // namespace

std::unique_ptr<CKernelAttachment> CKernelAttachment::Start(std::shared_ptr<IScsiTarget> target,
                                                            char letter, std::string* error) {
  if (!CheckLoopbackSupport(error)) return nullptr;
  // From here on, an early return destroys this object, and its destructor undoes the steps done
  // so far.
  auto a = std::unique_ptr<CKernelAttachment>(new CKernelAttachment());
  a->m_target = std::move(target);
  // Letter D in process 1234 gives the backstore "orvane_D" and the tag "D.1234"; the pid sets its
  // uio device apart from one of another process.
  const std::string device = std::string("orvane_") + letter;
  a->m_lun = CLoopbackLun::CreateBackstore(
      device, std::string(1, letter) + "." + std::to_string(::getpid()),
      kAttachCommandTimeoutSeconds, error);
  if (!a->m_lun) return nullptr;
  a->m_ring = CTcmuDevice::Open(a->m_lun->Uio(), error);
  if (!a->m_ring) return nullptr;
  if (const Status s = a->m_stop.Open(); !s.ok()) {
    if (error) *error = s.message();
    return nullptr;
  }
  // The raw pointer stays good: the object is on the heap, so returning the unique_ptr does not
  // move it, and Stop joins the thread before the members go.
  a->m_thread = std::thread([p = a.get()] { p->Serve(); });
  if (!a->m_lun->Export(error) ||
      !a->m_lun->FindDevices(10000, &a->m_record.sr, &a->m_record.sg, error))
    return nullptr;  // the destructor takes down what was made
  a->m_record.pid = ::getpid();
  // Copied after Export, which is what chooses the wwn.
  a->m_record.names = a->m_lun->Names();
  return a;
}

void CKernelAttachment::Serve() {
  while (true) {
    if (m_stop.IsSet()) return;
    // A failed ring ends the thread but leaves the LUN in place; Serving() then reports false and
    // Stop still has to be called.
    if (!m_ring->ServeOnce(*m_target, 1000, m_stop.Descriptor())) {
      m_failed = true;
      return;
    }
  }
}

// Also copes with a half-built attachment: the LUN may be null and the thread may not have been
// started.
void CKernelAttachment::Stop() {
  if (m_stopped) return;
  m_stopped = true;
  if (m_lun) m_lun->Unexport();
  if (m_thread.joinable()) {
    m_stop.Set();
    m_thread.join();
  }
  // Released after the join, because Serve uses the ring until it returns.
  m_ring.reset();
  if (m_lun) m_lun->RemoveBackstore();
}

CKernelAttachment::~CKernelAttachment() { Stop(); }

std::unique_ptr<CAttachLock> CAttachLock::TryAcquire(const std::string& stateDir,
                                                     std::string* error) {
  auto l = std::unique_ptr<CAttachLock>(new CAttachLock());
  if (const Status s = OpenLock(stateDir, true, &l->m_lock); !s.ok()) {
    if (error) *error = "cannot open " + s.message();
    return nullptr;
  }
  bool acquired = false;
  if (!l->m_lock.TryLock(true, &acquired).ok() || !acquired) {
    CAttachRecord r;
    if (error)
      *error = ReadRecord(stateDir, &r) && r.pid ? "it is attached already as " + DevicesText(r) +
                                                       " (process " + std::to_string(r.pid) + ")"
                                                 : "it is attached already";
    return nullptr;
  }
  // Only the holder's destructor removes the record: a refused attempt leaves it alone.
  l->m_stateDir = stateDir;
  // A record left by a server that died: what it names is taken down before a new attachment.
  CAttachRecord stale;
  if (ReadRecord(stateDir, &stale)) CLoopbackLun::RemoveStale(stale.names);
  (void)RemoveFile(RecordPath(stateDir));
  return l;
}

// The record goes while the lock is still held, since members are destroyed after this body; a
// successor's record therefore cannot be hit.
CAttachLock::~CAttachLock() {
  if (m_stateDir.empty()) return;
  (void)RemoveFile(RecordPath(m_stateDir));
}

bool CAttachLock::WriteRecord(const CAttachRecord& r, std::string* error) {
  const nlohmann::json j = {{"pid", r.pid},       {"hba", r.names.hba}, {"device", r.names.device},
                            {"wwn", r.names.wwn}, {"sr", r.sr},         {"sg", r.sg}};
  CReplaceOptions options;
  options.partSuffix = ".tmp";
  // configfs entries live in kernel memory, so a machine crash that loses the record also loses
  // what it names.
  options.sync = false;
  if (const Status s = WriteFileAtomic(RecordPath(m_stateDir), j.dump() + "\n", options); !s.ok()) {
    if (error) *error = s.message();
    return false;
  }
  return true;
}

bool IsDriveAttached(const std::string& stateDir, CAttachRecord* record) {
  CFile lock;
  if (!OpenLock(stateDir, false, &lock).ok() || !Locked(lock)) return false;
  // The lock alone decides the answer. A server that has not written its record yet gives true
  // with an empty record, pid 0.
  if (record && !ReadRecord(stateDir, record)) *record = CAttachRecord{};
  return true;
}

bool DetachDrive(const std::string& stateDir, int waitSeconds, eDetachOutcome* outcome,
                 std::string* error) {
  CAttachRecord r;
  const bool haveRecord = ReadRecord(stateDir, &r);
  CFile lock;
  if (!OpenLock(stateDir, false, &lock).ok() || !Locked(lock)) {
    if (!haveRecord) {
      *outcome = eDetachOutcome::kNotAttached;
      return true;
    }
    CLoopbackLun::RemoveStale(r.names);
    (void)RemoveFile(RecordPath(stateDir));
    *outcome = eDetachOutcome::kRemovedStale;
    return true;
  }
  // kill() takes 0 or a negative pid as a process group or as all processes, so a positive one is
  // required.
  if (!haveRecord || r.pid <= 0) {
    if (error) *error = "its server names no process in " + RecordPath(stateDir);
    return false;
  }
  // ESRCH means the process has just gone; the loop below then sees the lock free.
  if (::kill(r.pid, SIGTERM) != 0 && errno != ESRCH) {
    if (error)
      *error = "cannot signal its server, process " + std::to_string(r.pid) + ": " +
               std::strerror(errno);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
  // The released lock, not the vanished pid, counts as the end. It is probed about every 50 ms,
  // and at least once even when waitSeconds is 0.
  while (Locked(lock)) {
    if (std::chrono::steady_clock::now() > deadline) {
      if (error)
        *error = "its server, process " + std::to_string(r.pid) + ", did not end within " +
                 std::to_string(waitSeconds) + " s";
      return false;
    }
    ::usleep(50 * 1000);
  }
  *outcome = eDetachOutcome::kStopped;
  return true;
}
