#include "sim/attach/kernel_attach.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

fs::path LockPath(const std::string& stateDir) { return fs::path(stateDir) / "attached.lock"; }
fs::path RecordPath(const std::string& stateDir) { return fs::path(stateDir) / "attached.json"; }

bool ReadRecord(const std::string& stateDir, CAttachRecord* out) {
  std::ifstream f(RecordPath(stateDir));
  if (!f) return false;
  const auto j = nlohmann::json::parse(f, nullptr, false);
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

std::string DevicesText(const CAttachRecord& r) {
  std::string t = r.sr.empty() ? r.sg : r.sr + " and " + r.sg;
  return t.empty() ? "a kernel device" : t;
}

// An open descriptor of the lock file; held locked = a server lives.
CUniqueFd OpenLock(const std::string& stateDir, bool create) {
  return CUniqueFd(
      ::open(LockPath(stateDir).c_str(), (create ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC, 0644));
}

bool Locked(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    ::flock(fd, LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

}  // namespace

std::unique_ptr<CKernelAttachment> CKernelAttachment::Start(std::shared_ptr<IScsiTarget> target,
                                                            char letter, std::string* error) {
  if (!CheckLoopbackSupport(error)) return nullptr;
  auto a = std::unique_ptr<CKernelAttachment>(new CKernelAttachment());
  a->m_target = std::move(target);
  const std::string device = std::string("orvane_") + letter;
  a->m_lun = CLoopbackLun::CreateBackstore(
      device, std::string(1, letter) + "." + std::to_string(::getpid()),
      kAttachCommandTimeoutSeconds, error);
  if (!a->m_lun) return nullptr;
  a->m_ring = CTcmuDevice::Open(a->m_lun->Uio(), error);
  if (!a->m_ring) return nullptr;
  a->m_stopFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!a->m_stopFd) {
    if (error) *error = std::string("eventfd: ") + std::strerror(errno);
    return nullptr;
  }
  a->m_thread = std::thread([p = a.get()] { p->Serve(); });
  if (!a->m_lun->Export(error) ||
      !a->m_lun->FindDevices(10000, &a->m_record.sr, &a->m_record.sg, error))
    return nullptr;  // the destructor takes down what was made
  a->m_record.pid = ::getpid();
  a->m_record.names = a->m_lun->Names();
  return a;
}

void CKernelAttachment::Serve() {
  while (true) {
    pollfd stop = {m_stopFd.get(), POLLIN, 0};
    if (::poll(&stop, 1, 0) > 0) return;
    if (!m_ring->ServeOnce(*m_target, 1000, m_stopFd.get())) {
      m_failed = true;
      return;
    }
  }
}

void CKernelAttachment::Stop() {
  if (m_stopped) return;
  m_stopped = true;
  if (m_lun) m_lun->Unexport();
  if (m_thread.joinable()) {
    const uint64_t one = 1;
    if (::write(m_stopFd.get(), &one, sizeof one) < 0) {
      // An eventfd write fails only on overflow; the thread has been told already.
    }
    m_thread.join();
  }
  m_ring.reset();
  if (m_lun) m_lun->RemoveBackstore();
}

CKernelAttachment::~CKernelAttachment() { Stop(); }

std::unique_ptr<CAttachLock> CAttachLock::TryAcquire(const std::string& stateDir,
                                                     std::string* error) {
  auto l = std::unique_ptr<CAttachLock>(new CAttachLock());
  l->m_fd = OpenLock(stateDir, true);
  if (!l->m_fd) {
    if (error) *error = "cannot open " + LockPath(stateDir).string() + ": " + std::strerror(errno);
    return nullptr;
  }
  if (::flock(l->m_fd.get(), LOCK_EX | LOCK_NB) != 0) {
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
  std::error_code ec;
  fs::remove(RecordPath(stateDir), ec);
  return l;
}

CAttachLock::~CAttachLock() {
  if (m_stateDir.empty()) return;
  std::error_code ec;
  fs::remove(RecordPath(m_stateDir), ec);
}

bool CAttachLock::WriteRecord(const CAttachRecord& r, std::string* error) {
  const nlohmann::json j = {{"pid", r.pid},       {"hba", r.names.hba}, {"device", r.names.device},
                            {"wwn", r.names.wwn}, {"sr", r.sr},         {"sg", r.sg}};
  const fs::path tmp = RecordPath(m_stateDir).string() + ".tmp";
  {
    std::ofstream f(tmp);
    f << j.dump() << '\n';
    if (!f.flush()) {
      if (error) *error = "cannot write " + tmp.string();
      return false;
    }
  }
  std::error_code ec;
  fs::rename(tmp, RecordPath(m_stateDir), ec);
  if (ec) {
    if (error) *error = "cannot write " + RecordPath(m_stateDir).string() + ": " + ec.message();
    return false;
  }
  return true;
}

bool IsDriveAttached(const std::string& stateDir, CAttachRecord* record) {
  CUniqueFd fd = OpenLock(stateDir, false);
  if (!fd || !Locked(fd.get())) return false;
  if (record && !ReadRecord(stateDir, record)) *record = CAttachRecord{};
  return true;
}

bool DetachDrive(const std::string& stateDir, int waitSeconds, eDetachOutcome* outcome,
                 std::string* error) {
  CAttachRecord r;
  const bool haveRecord = ReadRecord(stateDir, &r);
  CUniqueFd fd = OpenLock(stateDir, false);
  if (!fd || !Locked(fd.get())) {
    if (!haveRecord) {
      *outcome = eDetachOutcome::kNotAttached;
      return true;
    }
    CLoopbackLun::RemoveStale(r.names);
    std::error_code ec;
    fs::remove(RecordPath(stateDir), ec);
    *outcome = eDetachOutcome::kRemovedStale;
    return true;
  }
  if (!haveRecord || r.pid <= 0) {
    if (error) *error = "its server names no process in " + RecordPath(stateDir).string();
    return false;
  }
  if (::kill(r.pid, SIGTERM) != 0 && errno != ESRCH) {
    if (error)
      *error = "cannot signal its server, process " + std::to_string(r.pid) + ": " +
               std::strerror(errno);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
  while (Locked(fd.get())) {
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
