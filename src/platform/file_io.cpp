/*
 * Wraps Linux file system calls in owning handles and functions that report a Status. Opening,
 * reading, writing, syncing and renaming of files go through the CFileEnv that Current returns, so
 * CScopedFileEnv can install one that injects failures; calls such as stat, mkdir and mmap go
 * straight to the kernel. Errno turns an errno value into a Status, so that value must be taken
 * before another call overwrites it. CAtomicFile builds on CFile: Begin opens a part file beside
 * the target, Write fills it, and Commit syncs, closes and renames it, while Abandon removes it.
 */
#include "platform/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <utility>

#include "platform/system_info.h"

namespace fs = std::filesystem;

namespace {

// Callers branch on the code: Resolve, for one, takes kNotFound as a target still to be created. A
// read-only file system counts as permission denied, and whatever is not listed here becomes
// kIoError.
Status Errno(const std::string& what, int err) {
  const StatusCode code = err == ENOENT ? StatusCode::kNotFound
                          : (err == EACCES || err == EPERM || err == EROFS)
                              ? StatusCode::kPermissionDenied
                              : StatusCode::kIoError;
  return Status(code, what + ": " + std::strerror(err));
}

FileKind KindOfMode(mode_t m) {
  if (S_ISREG(m)) return FileKind::kRegular;
  if (S_ISDIR(m)) return FileKind::kDirectory;
  if (S_ISLNK(m)) return FileKind::kSymlink;
  if (S_ISBLK(m)) return FileKind::kBlockDevice;
  if (S_ISCHR(m)) return FileKind::kCharDevice;
  if (S_ISFIFO(m)) return FileKind::kFifo;
  if (S_ISSOCK(m)) return FileKind::kSocket;
  return FileKind::kOther;
}

void FillStat(const struct stat& st, CFileStat* out) {
  out->kind = KindOfMode(st.st_mode);
  // Only a regular file has a size that counts its contents; for a symbolic link st_size is the
  // length of the target text, so other kinds report 0.
  out->size = out->kind == FileKind::kRegular ? static_cast<uint64_t>(st.st_size) : 0;
  out->modified = st.st_mtime;
  // The permission, set-id and sticky bits without the type. An ordinary 0644 file gets mode 0644
  // here and 0100644 in typeMode below.
  out->mode = static_cast<uint32_t>(st.st_mode & 07777);
  out->owner = st.st_uid;
  out->group = st.st_gid;
  out->device = st.st_dev;
  out->inode = st.st_ino;
  out->typeMode = static_cast<uint32_t>(st.st_mode);
  out->accessed = st.st_atime;
  out->changed = st.st_ctime;
}

int FlagsOf(OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead:
      // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, so that
      // ReadFileBounded can examine the descriptor and refuse it. Reads of regular files are not
      // affected.
      return O_RDONLY | O_NONBLOCK;
    case OpenMode::kReadWrite:
      return O_RDWR;
    case OpenMode::kWrite:
      return O_WRONLY;
    case OpenMode::kCreate:
      return O_RDWR | O_CREAT;
    case OpenMode::kCreateTruncate:
      return O_WRONLY | O_CREAT | O_TRUNC;
    case OpenMode::kCreateExclusive:
      // O_EXCL fails with EEXIST when the name is taken, even by a symbolic link that points
      // nowhere.
      return O_RDWR | O_CREAT | O_EXCL;
    case OpenMode::kAppend:
      return O_WRONLY | O_CREAT | O_APPEND;
    case OpenMode::kCreatePart:
      // O_NOFOLLOW makes a symbolic link at this name an error, and O_NONBLOCK makes a FIFO
      // without a reader fail at once. A FIFO that has a reader still opens, so Begin examines the
      // descriptor afterwards.
      return O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK;
  }
  return O_RDONLY;
}

Status Refuse(const std::string& path, FileKind kind, const char* what) {
  return Status(StatusCode::kInvalidArgument, path + " is " + FileKindName(kind) + what);
}

}  // namespace

const char* FileKindName(FileKind kind) {
  switch (kind) {
    case FileKind::kMissing:
      return "missing";
    case FileKind::kRegular:
      return "a file";
    case FileKind::kDirectory:
      return "a folder";
    case FileKind::kSymlink:
      return "a symbolic link";
    case FileKind::kBlockDevice:
      return "a block device";
    case FileKind::kCharDevice:
      return "a character device";
    case FileKind::kFifo:
      return "a FIFO";
    case FileKind::kSocket:
      return "a socket";
    case FileKind::kOther:
      break;
  }
  return "not a regular file";
}

// ---------------------------------------------------------------------------------------------
// Environments

std::atomic<CFileEnv*> CFileEnv::s_current{nullptr};

// A function-local static is built on first use, so file access from another source file's static
// initialiser already finds it ready.
CFileEnv& CFileEnv::Default() {
  static CFileEnv env;
  return env;
}

// A null pointer means that no replacement is installed. The acquire load lets a thread that sees
// a replacement also see what was written to it before it was installed.
CFileEnv& CFileEnv::Current() {
  CFileEnv* e = s_current.load(std::memory_order_acquire);
  return e ? *e : Default();
}

int CFileEnv::Open(const std::string& path, int flags, unsigned mode) {
  // O_CLOEXEC is added for every caller, so a program started by this process does not inherit the
  // descriptor.
  return ::open(path.c_str(), flags | O_CLOEXEC, mode);
}
int CFileEnv::OpenAt(int dirFd, const std::string& name, int flags, unsigned mode) {
  return ::openat(dirFd, name.c_str(), flags | O_CLOEXEC, mode);
}
ssize_t CFileEnv::Read(int fd, void* p, size_t n) { return ::read(fd, p, n); }
// Positioned calls leave the descriptor's own offset where it is, so they do not disturb a
// sequence of plain Read and Write calls on the same file.
ssize_t CFileEnv::ReadAt(int fd, void* p, size_t n, uint64_t offset) {
  return ::pread(fd, p, n, static_cast<off_t>(offset));
}
ssize_t CFileEnv::Write(int fd, const void* p, size_t n) { return ::write(fd, p, n); }
ssize_t CFileEnv::WriteAt(int fd, const void* p, size_t n, uint64_t offset) {
  return ::pwrite(fd, p, n, static_cast<off_t>(offset));
}
// fdatasync may leave out metadata that is not needed to read the data back, such as the
// modification time; fsync writes that too.
int CFileEnv::Sync(int fd, bool dataOnly) { return dataOnly ? ::fdatasync(fd) : ::fsync(fd); }
int CFileEnv::Truncate(int fd, uint64_t size) { return ::ftruncate(fd, static_cast<off_t>(size)); }
int CFileEnv::Rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str());
}
int CFileEnv::Unlink(const std::string& path) { return ::unlink(path.c_str()); }

// The previous environment is put back by the destructor, so nested scopes must end in the reverse
// order of their construction. The setting is process-wide: other threads use the replacement too,
// and it must outlive their calls.
CScopedFileEnv::CScopedFileEnv(CFileEnv* env) : m_previous(CFileEnv::s_current.exchange(env)) {}
CScopedFileEnv::~CScopedFileEnv() { CFileEnv::s_current.store(m_previous); }

// How many of n bytes may still be written. With a budget of 10 and 8 bytes written, a request for
// 4 is cut to 2, and the next one gets 0, which the write methods turn into the configured error.
size_t CFaultFileEnv::Allowed(size_t n) {
  if (!m_limited) return n;
  const uint64_t done = m_written.load();
  if (done >= m_budget) return 0;
  return static_cast<size_t>(std::min<uint64_t>(n, m_budget - done));
}

// The read failure is tied to the descriptor, since Read and ReadAt see a number and no path.
// Paths are compared as text, so the same file opened under another spelling stays readable.
int CFaultFileEnv::Open(const std::string& path, int flags, unsigned mode) {
  const int fd = CFileEnv::Open(path, flags, mode);
  if (fd >= 0) {
    std::lock_guard<std::mutex> lock(m_readLock);
    // A number the kernel hands out again names another file now.
    if (path == m_unreadablePath)
      m_unreadableFds.insert(fd);
    else
      m_unreadableFds.erase(fd);
  }
  return fd;
}

// Sets errno as a side effect when it answers true; the callers then return -1 at once, just as a
// failed system call would.
bool CFaultFileEnv::Unreadable(int fd) {
  std::lock_guard<std::mutex> lock(m_readLock);
  if (!m_unreadableFds.count(fd)) return false;
  errno = m_readError;
  return true;
}

ssize_t CFaultFileEnv::Read(int fd, void* p, size_t n) {
  return Unreadable(fd) ? -1 : CFileEnv::Read(fd, p, n);
}

ssize_t CFaultFileEnv::ReadAt(int fd, void* p, size_t n, uint64_t offset) {
  return Unreadable(fd) ? -1 : CFileEnv::ReadAt(fd, p, n, offset);
}

ssize_t CFaultFileEnv::Write(int fd, const void* p, size_t n) {
  const size_t allowed = Allowed(n);
  // A zero-length write is passed on: Allowed answers 0 for it even while budget is left, and that
  // must not look like an exhausted budget.
  if (n > 0 && allowed == 0) {
    errno = m_error;
    return -1;
  }
  const ssize_t w = CFileEnv::Write(fd, p, allowed);
  // Only bytes the kernel really took are charged, so a short or failed write does not use up the
  // budget. Write and WriteAt draw on the same counter.
  if (w > 0) m_written += static_cast<uint64_t>(w);
  return w;
}

ssize_t CFaultFileEnv::WriteAt(int fd, const void* p, size_t n, uint64_t offset) {
  const size_t allowed = Allowed(n);
  if (n > 0 && allowed == 0) {
    errno = m_error;
    return -1;
  }
  const ssize_t w = CFileEnv::WriteAt(fd, p, allowed, offset);
  if (w > 0) m_written += static_cast<uint64_t>(w);
  return w;
}

int CFaultFileEnv::Sync(int fd, bool dataOnly) {
  if (m_syncError) {
    errno = m_syncError;
    return -1;
  }
  return CFileEnv::Sync(fd, dataOnly);
}

int CFaultFileEnv::Rename(const std::string& from, const std::string& to) {
  if (m_renameError) {
    errno = m_renameError;
    return -1;
  }
  return CFileEnv::Rename(from, to);
}

// ---------------------------------------------------------------------------------------------
// Open files

Status CFile::Open(const std::string& path, OpenMode mode, CFile* out) {
  // The process umask is applied to 0666 when a file is created. On failure *out keeps the file
  // and path it had.
  const int fd = CFileEnv::Current().Open(path, FlagsOf(mode), 0666);
  if (fd < 0) return Errno(path, errno);
  out->m_fd.reset(fd);
  out->m_path = path;
  return Status::Ok();
}

Status CFile::OpenAt(const CDirHandle& dir, const std::string& name, OpenMode mode, CFile* out) {
  // The name is looked up from the open folder, so the right file is reached even if the folder
  // has been renamed since; the joined path serves for messages only.
  const int fd = CFileEnv::Current().OpenAt(dir.Descriptor(), name, FlagsOf(mode), 0666);
  if (fd < 0) return Errno(dir.PathOf(name), errno);
  out->m_fd.reset(fd);
  out->m_path = dir.PathOf(name);
  return Status::Ok();
}

Status CFile::OpenStandardError(CFile* out) {
  // A duplicate is taken so that closing this CFile leaves descriptor 2 open for the rest of the
  // process.
  const int fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Errno("standard error", errno);
  out->m_fd.reset(fd);
  out->m_path = "standard error";
  return Status::Ok();
}

Status CFile::OpenAnonymous(const std::string& label, CFile* out) {
  // The file lives in memory and has no name in any folder; it disappears with its last descriptor
  // or mapping. The label need not be unique.
  const int fd = ::memfd_create(label.c_str(), MFD_CLOEXEC);
  if (fd < 0) return Errno(label, errno);
  out->m_fd.reset(fd);
  out->m_path = label;
  return Status::Ok();
}

Status CFile::Fail(const char* what) const {
  // errno is copied first because building the message allocates memory, which may change it. Call
  // Fail directly after the failed system call for the same reason.
  const int err = errno;
  return Errno(std::string(what) + " " + m_path, err);
}

namespace {

// Reads until n bytes are in or the file ends, repeating interrupted calls. read(buffer, count,
// done) is one system call; false (errno set) on an error, *got counting what came in before it.
template <class ReadFn>
bool ReadFully(ReadFn read, void* p, size_t n, size_t* got) {
  // The running count also goes to the callback, so a positioned read can add it to its offset. If
  // 60 of 100 bytes arrive, the next call asks for 40 at offset + 60; an error there leaves *got
  // at 60.
  size_t done = 0;
  auto* b = static_cast<uint8_t*>(p);
  bool ok = true;
  while (done < n) {
    const ssize_t r = read(b + done, n - done, done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      ok = false;
      break;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  if (got) *got = done;
  return ok;
}

}  // namespace

// Ok with *got below n means that the file ended. A caller that passes null for got cannot tell a
// short read from a full one.
Status CFile::Read(void* p, size_t n, size_t* got) {
  const int fd = m_fd.get();
  const auto read = [fd](uint8_t* b, size_t want, size_t) {
    return CFileEnv::Current().Read(fd, b, want);
  };
  return ReadFully(read, p, n, got) ? Status::Ok() : Fail("cannot read");
}

// Returns whatever a single read delivers, which suits pipes and terminals where waiting for n
// bytes could block. With n above 0, Ok and *got == 0 mean the end of the input.
Status CFile::ReadSome(void* p, size_t n, size_t* got) {
  *got = 0;
  for (;;) {
    const ssize_t r = CFileEnv::Current().Read(m_fd.get(), p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Fail("cannot read");
    *got = static_cast<size_t>(r);
    return Status::Ok();
  }
}

Status CFile::ReadAt(uint64_t offset, void* p, size_t n, size_t* got) {
  const int fd = m_fd.get();
  const auto read = [fd, offset](uint8_t* b, size_t want, size_t done) {
    return CFileEnv::Current().ReadAt(fd, b, want, offset + done);
  };
  return ReadFully(read, p, n, got) ? Status::Ok() : Fail("cannot read");
}

namespace {

// Writes all n bytes, repeating interrupted calls. write(bytes, count, done) is one system call;
// false (errno set) on an error, and a write that takes nothing counts as a full disc.
template <class WriteFn>
bool WriteFully(WriteFn write, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  size_t done = 0;
  while (done < n) {
    const ssize_t w = write(b + done, n - done, done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    if (w == 0) {
      // Taking this as an error keeps the loop from spinning without progress. errno is set by
      // hand because a write that returns 0 does not set it, and Fail reads it next.
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

Status CFile::Write(const void* p, size_t n) {
  const int fd = m_fd.get();
  const auto write = [fd](const uint8_t* b, size_t want, size_t) {
    return CFileEnv::Current().Write(fd, b, want);
  };
  return WriteFully(write, p, n) ? Status::Ok() : Fail("cannot write");
}

Status CFile::WriteAt(uint64_t offset, const void* p, size_t n) {
  const int fd = m_fd.get();
  const auto write = [fd, offset](const uint8_t* b, size_t want, size_t done) {
    return CFileEnv::Current().WriteAt(fd, b, want, offset + done);
  };
  return WriteFully(write, p, n) ? Status::Ok() : Fail("cannot write");
}

Status CFile::Sync() {
  if (CFileEnv::Current().Sync(m_fd.get(), false) != 0) return Fail("cannot flush");
  return Status::Ok();
}

Status CFile::DataSync() {
  if (CFileEnv::Current().Sync(m_fd.get(), true) != 0) return Fail("cannot flush");
  return Status::Ok();
}

Status CFile::Truncate(uint64_t size) {
  if (CFileEnv::Current().Truncate(m_fd.get(), size) != 0) return Fail("cannot truncate");
  return Status::Ok();
}

Status CFile::Stat(CFileStat* out) const {
  struct stat st {};
  if (::fstat(m_fd.get(), &st) != 0) return Fail("cannot examine");
  FillStat(st, out);
  return Status::Ok();
}

// Copies inside the kernel from the current position of each file and advances both. The result
// may be below max, and the caller then carries on from the positions reached. With skipHoles both
// descriptors must be seekable for holes to be kept.
uint64_t CFile::CopyFrom(CFile& source, uint64_t max, bool* unsupported, bool skipHoles) {
  *unsupported = false;
  const int in = source.m_fd.get(), out = m_fd.get();
  uint64_t copied = 0;
  while (copied < max) {
    uint64_t run = max - copied;
    if (skipHoles) {
      // A hole here: move both positions past it (the output reads as zeros there). Then copy
      // only up to the next hole.
      const off_t at = ::lseek(in, 0, SEEK_CUR);
      // Say data starts at 4096 and the position is 0: hole is 4096 and is skipped. A source that
      // cannot be sought gives at = -1 and hole = 0, which leads to a plain copy. Skipping moves
      // the output position but does not by itself lengthen the output.
      const off_t data = at < 0 ? -1 : ::lseek(in, at, SEEK_DATA);
      // No data after `at` (ENXIO): the rest of the file is a hole.
      const uint64_t hole = at < 0 ? 0 : data < 0 ? max - copied : static_cast<uint64_t>(data - at);
      if (hole > 0) {
        const uint64_t skip = std::min<uint64_t>(hole, max - copied);
        if (::lseek(in, at + static_cast<off_t>(skip), SEEK_SET) < 0 ||
            ::lseek(out, static_cast<off_t>(skip), SEEK_CUR) < 0) {
          ::lseek(in, at, SEEK_SET);
          break;
        }
        copied += skip;
        continue;
      }
      // Limits the run to the data before the next hole, since a longer copy could fill the hole
      // with real zeros. With data from 4096 to 8192 the run is 4096.
      const off_t end = at < 0 ? -1 : ::lseek(in, at, SEEK_HOLE);
      // SEEK_HOLE moved the input position, and copy_file_range reads from that position, so it
      // has to go back first.
      if (at >= 0) ::lseek(in, at, SEEK_SET);
      if (end > at) run = std::min<uint64_t>(run, static_cast<uint64_t>(end - at));
    }
    // At most 1 GiB per call; the loop asks again for the rest.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(run, 1u << 30));
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
    if (n > 0) {
      copied += static_cast<uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // These errors say that the kernel or this pair of files cannot do such a copy. They are
    // reported only while the count is 0; later the caller just sees a short count.
    if (n < 0 && copied == 0 &&
        (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
      *unsupported = true;
    break;  // end of file, or an error that the caller's own reads and writes meet again
  }
  return copied;
}

void CFile::AdviseSequential() { (void)::posix_fadvise(m_fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL); }

// Waits until the lock is free, repeating the call when a signal interrupts it. flock locks belong
// to the open file, so a second open of the same path conflicts even within this process.
Status CFile::Lock(bool exclusive) {
  while (::flock(m_fd.get(), exclusive ? LOCK_EX : LOCK_SH) != 0) {
    if (errno != EINTR) return Fail("cannot lock");
  }
  return Status::Ok();
}

// A lock held elsewhere is not an error: the answer is then Ok with *acquired false, so callers
// must look at both.
Status CFile::TryLock(bool exclusive, bool* acquired) {
  *acquired = false;
  while (::flock(m_fd.get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Status::Ok();
    if (errno != EINTR) return Fail("cannot lock");
  }
  *acquired = true;
  return Status::Ok();
}

void CFile::Unlock() { (void)::flock(m_fd.get(), LOCK_UN); }

// The descriptor is given up before close is called, because Linux frees the number even when
// close reports an error and a second close could hit another file. A failure reads as a write
// error, since some file systems report delayed write errors only here.
Status CFile::Close() {
  if (!m_fd) return Status::Ok();
  const int fd = m_fd.release();
  if (::close(fd) != 0 && errno != EINTR) return Fail("cannot write");
  return Status::Ok();
}

Status CBufferedWriter::Open(const std::string& path, OpenMode mode) {
  (void)Close();
  // Clears the error kept from an earlier file, which would otherwise make Append refuse
  // everything. Whoever needs the earlier file's result calls Close before reopening.
  m_status = Status::Ok();
  m_used = 0;
  if (!m_buffer) m_buffer.reset(new (std::nothrow) uint8_t[m_capacity]);
  if (!m_buffer) return m_status = Status(StatusCode::kFailed, "no memory for writing " + path);
  m_status = CFile::Open(path, mode, &m_file);
  return m_status;
}

// Collects small pieces until the buffer is full. The first error stays in m_status and stops all
// later writing, so a caller may append many times and check only the result of Close.
Status CBufferedWriter::Append(const void* p, size_t n) {
  if (!m_status.ok() || !m_file) return m_status;
  const auto* b = static_cast<const uint8_t*>(p);
  while (n > 0) {
    // Large input skips the buffer, but only when that is empty, or bytes would land out of order.
    // With capacity 8 and 3 bytes held, appending 20 copies 5, flushes, then writes the other 15
    // directly.
    if (m_used == 0 && n >= m_capacity) return m_status = m_file.Write(b, n);
    const size_t take = std::min(n, m_capacity - m_used);
    std::memcpy(m_buffer.get() + m_used, b, take);
    m_used += take;
    b += take;
    n -= take;
    if (m_used == m_capacity && !Flush().ok()) return m_status;
  }
  return m_status;
}

Status CBufferedWriter::Flush() {
  if (!m_status.ok() || !m_file || m_used == 0) return m_status;
  m_status = m_file.Write(m_buffer.get(), m_used);
  // The buffer is emptied even after a failure; the kept status prevents a later flush from
  // writing past the gap.
  m_used = 0;
  return m_status;
}

Status CBufferedWriter::Close() {
  if (!m_file) return m_status;
  (void)Flush();
  Status c = m_file.Close();
  // An error from flushing came first and explains more, so the result of closing counts only when
  // nothing failed before. A second Close returns the same status again.
  if (m_status.ok()) m_status = c;
  return m_status;
}

// The source is left null and empty, so its destructor does not unmap the region that now belongs
// here.
CMappedRegion::CMappedRegion(CMappedRegion&& o) noexcept
    : m_data(std::exchange(o.m_data, nullptr)), m_size(std::exchange(o.m_size, 0)) {}

CMappedRegion& CMappedRegion::operator=(CMappedRegion&& o) noexcept {
  if (this != &o) {
    Unmap();
    m_data = std::exchange(o.m_data, nullptr);
    m_size = std::exchange(o.m_size, 0);
  }
  return *this;
}

void CMappedRegion::Unmap() {
  if (m_data) ::munmap(m_data, m_size);
  m_data = nullptr;
  m_size = 0;
}

// Maps from offset 0, shared, so writes to the memory reach the file. The file must be open for
// reading and writing and size must not be 0, or mmap fails. The mapping stays valid after the
// file is closed.
Status CMappedRegion::Map(const CFile& file, size_t size, CMappedRegion* out) {
  out->Unmap();
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file.Descriptor(), 0);
  if (p == MAP_FAILED) return Errno("cannot map " + file.Path(), errno);
  out->m_data = static_cast<uint8_t*>(p);
  out->m_size = size;
  return Status::Ok();
}

// Reads a regular file whole or fails; *out stays empty on failure. The size from Stat only sets
// the first buffer size, because a file under /proc reports 0 and a growing file reports too
// little.
Status ReadFileBounded(const std::string& path, size_t maxBytes, std::string* out) {
  out->clear();
  CFile f;
  Status s = CFile::Open(path, OpenMode::kRead, &f);
  if (!s.ok()) return s;
  CFileStat st;
  s = f.Stat(&st);
  if (!s.ok()) return s;
  if (st.kind != FileKind::kRegular) return Refuse(path, st.kind, ", not a file");
  if (st.size > maxBytes)
    return Status(StatusCode::kFailed,
                  path + " is too large (over " + std::to_string(maxBytes) + " bytes)");
  // Reads until the end of the file whatever its size said, one byte past the bound at most.
  std::string data(std::min<uint64_t>(st.size, maxBytes) + 1, '\0');
  size_t have = 0;
  for (;;) {
    if (have == data.size()) {
      if (have > maxBytes) break;
      // For a file that reports size 0 the buffer starts at 1 byte, then grows to 1 * 2 + 4096 =
      // 4098, and never beyond maxBytes + 1. That one extra byte is how an oversized file shows
      // itself.
      data.resize(std::min<size_t>(maxBytes + 1, data.size() * 2 + 4096));
    }
    const size_t want = data.size() - have;
    size_t got = 0;
    s = f.Read(data.data() + have, want, &got);
    if (!s.ok()) return s;
    have += got;
    if (got < want) break;  // the end of the file
  }
  if (have > maxBytes)
    return Status(StatusCode::kFailed,
                  path + " is too large (over " + std::to_string(maxBytes) + " bytes)");
  data.resize(have);
  *out = std::move(data);
  return Status::Ok();
}

// Meant for small files: one over 65536 bytes gives an empty string, however short its first line
// is, and so does any error.
std::string ReadFirstLine(const std::string& path) {
  std::string text;
  if (!ReadFileBounded(path, 1u << 16, &text).ok()) return "";
  return text.substr(0, text.find('\n'));
}

// Sends the value in a single write, since a kernel attribute takes each write as a complete value
// and the rest of a split one would be read as a new value. A short write is therefore an error,
// EIO, and is not continued.
Status WriteAttribute(const std::string& path, const std::string& value) {
  CFile f;
  Status s = CFile::Open(path, OpenMode::kWrite, &f);
  if (!s.ok()) return Status(s.code(), "cannot open " + s.message());
  ssize_t n;
  do {
    n = CFileEnv::Current().Write(f.Descriptor(), value.data(), value.size());
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(value.size()))
    return Errno("cannot write \"" + value + "\" to " + path, n < 0 ? errno : EIO);
  return Status::Ok();
}

// ---------------------------------------------------------------------------------------------
// Atomic replacement

CAtomicFile::~CAtomicFile() { Abandon(); }

// Follows symbolic links by hand to the real target, then decides whether to write a part file or
// straight into a device. Because m_finalPath is the end of the chain, the later rename replaces
// the file and leaves the links standing.
Status CAtomicFile::Resolve(const std::string& target, const CReplaceOptions& options) {
  Abandon();
  m_options = options;
  m_inPlace = false;
  std::string path = target;
  CFileStat st;
  for (int hops = 0;; ++hops) {
    // Examines the link itself, not what it points to. A path that does not exist is fine here:
    // StatPath has reset st, so no kind from the previous hop is left in it.
    Status s = StatPath(path, &st, false);
    if (!s.ok() && s.code() != StatusCode::kNotFound) return s;
    if (st.kind != FileKind::kSymlink) break;
    // Ends a loop of links; up to 40 are followed.
    if (hops == 40)
      return Status(StatusCode::kInvalidArgument, target + ": too many levels of symbolic links");
    std::string link;
    s = ReadLink(path, &link);
    if (!s.ok()) return s;
    if (link.empty() || link[0] != '/') {
      const size_t slash = path.rfind('/');
      // A relative link counts from the folder that holds it: "../c.iso" found at "/a/b/link"
      // becomes "/a/b/../c.iso".
      link = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + link;
    }
    path = link;
  }
  m_finalPath = path;
  switch (st.kind) {
    case FileKind::kMissing:
    case FileKind::kRegular:
      // The part lies in the target's own folder because rename cannot cross file systems.
      m_writePath = path + options.partSuffix;
      break;
    case FileKind::kBlockDevice:
      if (!options.allowBlockDevice)
        return Refuse(path, st.kind, "; it is written into only with --force");
      // A device node cannot be replaced by a rename, so it is written directly. Abandon then
      // removes nothing, and bytes already written to it stay.
      m_writePath = path;
      m_inPlace = true;
      break;
    default:
      return Refuse(path, st.kind, "; only a regular file is replaced");
  }
  return Status::Ok();
}

// For callers that create the part at m_writePath by other means. Commit then finds no open file,
// skips syncing and closing, and goes on to the checks and the rename.
Status CAtomicFile::Prepare(const std::string& target, const CReplaceOptions& options) {
  Status s = Resolve(target, options);
  if (s.ok()) m_pending = true;
  return s;
}

Status CAtomicFile::Begin(const std::string& target, const CReplaceOptions& options) {
  Status s = Prepare(target, options);
  if (!s.ok()) return s;
  if (m_inPlace) {
    s = CFile::Open(m_writePath, OpenMode::kWrite, &m_file);
  } else {
    // Never through a link or into a FIFO someone left at the part's name.
    s = CFile::Open(m_writePath, OpenMode::kCreatePart, &m_file);
    if (!s.ok()) {
      m_pending = false;  // what is there is not ours to remove
      return s;
    }
    CFileStat st;
    s = m_file.Stat(&st);
    if (s.ok() && st.kind != FileKind::kRegular) {
      m_pending = false;
      m_file = CFile();
      return Refuse(m_writePath, st.kind, "; not written");
    }
  }
  // Reached with an error when a device does not open or the new part cannot be examined; Abandon
  // removes the part but never a device.
  if (!s.ok()) Abandon();
  return s;
}

Status CAtomicFile::Write(const void* p, size_t n) {
  if (!m_file) return Status(StatusCode::kFailed, "no file open to write");
  Status s = m_file.Write(p, n);
  // A failed write drops the part at once, so a later Commit reports that nothing is pending and
  // the target keeps its old contents.
  if (!s.ok()) Abandon();
  return s;
}

Status CAtomicFile::Commit() {
  if (!m_pending) return Status(StatusCode::kFailed, "nothing to commit");
  Status s;
  if (m_file) {
    // The data goes to the disc before the rename; in the other order a crash could leave the
    // final name on an incomplete file. Close runs even after a failed sync, and the first error
    // is the one reported.
    if (m_options.sync) s = m_file.Sync();
    Status c = m_file.Close();
    if (s.ok()) s = c;
  }
  if (s.ok() && !m_inPlace) {
    // The target may have changed since Begin: still only a file or nothing is replaced.
    const FileKind now = KindOf(m_finalPath, false);
    if (now != FileKind::kMissing && now != FileKind::kRegular)
      s = Refuse(m_finalPath, now, "; only a regular file is replaced");
    else if (KindOf(m_writePath, false) != FileKind::kRegular)
      s = Status(StatusCode::kIoError, m_writePath + " is gone or not a file");
  }
  if (s.ok() && !m_inPlace) {
    // With this option the replacement is not atomic: between the two calls the target does not
    // exist.
    if (m_options.removeOldFirst) (void)CFileEnv::Current().Unlink(m_finalPath);
    if (CFileEnv::Current().Rename(m_writePath, m_finalPath) != 0)
      s = Errno("cannot rename " + m_writePath + " to " + m_finalPath, errno);
    else if (m_options.sync) {
      // Syncing the folder makes the rename itself durable. "a.iso" gives ".", "/a.iso" gives "/"
      // and "/x/a.iso" gives "/x". The result is ignored because the new file is already in place.
      const size_t slash = m_finalPath.rfind('/');
      (void)SyncDirectory(slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : m_finalPath.substr(0, slash));
    }
  }
  if (!s.ok()) {
    Abandon();
    return s;
  }
  // From here on Abandon, and with it the destructor, has nothing to remove.
  m_pending = false;
  return s;
}

// May be called at any time and more than once. Only a pending part file is deleted, so a
// committed target and a device written in place are left alone.
void CAtomicFile::Abandon() {
  m_file = CFile();
  if (m_pending && !m_inPlace && !m_writePath.empty())
    (void)CFileEnv::Current().Unlink(m_writePath);
  m_pending = false;
}

Status WriteFileAtomic(const std::string& target, const std::string& bytes,
                       const CReplaceOptions& options) {
  CAtomicFile f;
  Status s = f.Begin(target, options);
  if (s.ok()) s = f.Write(bytes);
  if (s.ok()) s = f.Commit();
  return s;
}

// ---------------------------------------------------------------------------------------------
// Temporary files

CTempFile& CTempFile::operator=(CTempFile&& o) noexcept {
  if (this != &o) {
    // The file owned so far is deleted before the other path is taken over, and clearing the
    // source's path leaves a single owner to delete that one.
    Remove();
    m_path = std::move(o.m_path);
    o.m_path.clear();
  }
  return *this;
}

bool CTempFile::Create(const std::string& folder, const std::string& prefix) {
  Remove();
  m_path = CreateUniqueTempFile(folder, prefix);
  return !m_path.empty();
}

void CTempFile::Remove() {
  if (!m_path.empty()) (void)CFileEnv::Current().Unlink(m_path);
  m_path.clear();
}

// ---------------------------------------------------------------------------------------------
// Paths

Status StatPath(const std::string& path, CFileStat* out, bool followLinks) {
  *out = CFileStat{};
  struct stat st {};
  const int r = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (r != 0) return Errno(path, errno);
  FillStat(st, out);
  return Status::Ok();
}

// The status is ignored on purpose: after a failure st holds its default kind, so a path that may
// not be examined looks the same as one that is missing.
FileKind KindOf(const std::string& path, bool followLinks) {
  CFileStat st;
  (void)StatPath(path, &st, followLinks);
  return st.kind;
}

// access checks with the real user and group, which differ from the effective ones in a set-id
// program. The answer can be outdated by the time the file is opened.
bool CanWrite(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }
bool CanRead(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

namespace {
// With no flag set the result is 0, which equals F_OK, so access then tests only whether the path
// exists.
int AccessBits(unsigned access) {
  return ((access & kAccessRead) ? R_OK : 0) | ((access & kAccessWrite) ? W_OK : 0) |
         ((access & kAccessSearch) ? X_OK : 0);
}
}  // namespace

std::string AccessProblem(const std::string& path, unsigned access) {
  if (::access(path.c_str(), AccessBits(access)) == 0) return "";
  return std::strerror(errno);
}

bool IsPermissionProblem(const std::string& path, unsigned access) {
  // Other failures, such as a missing file, answer false, so false does not mean that access would
  // succeed.
  return ::access(path.c_str(), AccessBits(access)) != 0 && (errno == EACCES || errno == EPERM);
}

// A file that is already gone counts as removed, so the call can be repeated.
Status RemoveFile(const std::string& path) {
  if (CFileEnv::Current().Unlink(path) != 0 && errno != ENOENT)
    return Errno("cannot remove " + path, errno);
  return Status::Ok();
}

Status RemoveDirectory(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) return Errno("cannot remove " + path, errno);
  return Status::Ok();
}

// A missing path is no error, and a symbolic link is removed without touching its target. After a
// failure part of the tree may be gone already.
Status RemoveTree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return Status(StatusCode::kIoError, "cannot remove " + path + ": " + ec.message());
  return Status::Ok();
}

Status RenamePath(const std::string& from, const std::string& to) {
  if (CFileEnv::Current().Rename(from, to) != 0)
    return Errno("cannot rename " + from + " to " + to, errno);
  return Status::Ok();
}

// An existing folder counts as success; *made tells the two cases apart, so a caller can later
// remove only what it created.
Status MakeDirectory(const std::string& path, unsigned mode, bool* made) {
  if (made) *made = false;
  if (::mkdir(path.c_str(), mode) == 0) {
    if (made) *made = true;
    return Status::Ok();
  }
  // Saved because KindOf makes system calls of its own that may overwrite errno.
  const int err = errno;
  if (err == EEXIST && KindOf(path) == FileKind::kDirectory) return Status::Ok();
  return Errno("cannot create the folder " + path, err);
}

Status MakeUniqueDirectory(const std::string& pathPrefix, std::string* out) {
  std::string name = pathPrefix + "XXXXXX";
  // mkdtemp replaces the six X characters inside the string and creates the folder with mode 0700,
  // so name holds the real path afterwards.
  if (!::mkdtemp(name.data())) return Errno("cannot create a folder " + name, errno);
  *out = name;
  return Status::Ok();
}

// Creates each missing level from the top: "/srv/x/y" tries "/srv", "/srv/x" and "/srv/x/y".
// privateMode affects only folders created here; existing ones keep their permissions.
Status MakeDirectories(const std::string& path, bool privateMode) {
  if (path.empty()) return Status::Ok();
  if (KindOf(path) == FileKind::kDirectory) return Status::Ok();
  const unsigned mode = privateMode ? 0700 : 0777;
  std::string part;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 steps over a leading slash. After the last one pos is npos, and
    // substr then yields the whole path.
    pos = path.find('/', pos + 1);
    part = path.substr(0, pos);
    if (part.empty() || part == "/") continue;
    Status s = MakeDirectory(part, mode, nullptr);
    // A failure on an upper level is passed over, since that folder may exist where this user
    // cannot create one. If it really is missing, the last level fails too and its error is
    // returned.
    if (!s.ok() && pos == std::string::npos) return s;
  }
  if (KindOf(path) != FileKind::kDirectory)
    return Errno("cannot create the folder " + path, ENOTDIR);
  return Status::Ok();
}

// A folder has to be synced separately for new or renamed entries to survive a crash; syncing the
// file does not cover its name.
Status SyncDirectory(const std::string& path) {
  CUniqueFd d(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!d) return Errno(path, errno);
  if (CFileEnv::Current().Sync(d.get(), false) != 0) return Errno("cannot flush " + path, errno);
  return Status::Ok();
}

Status MakeSymlink(const std::string& target, const std::string& linkPath) {
  if (::symlink(target.c_str(), linkPath.c_str()) != 0)
    return Errno("cannot link " + linkPath + " to " + target, errno);
  return Status::Ok();
}

Status ChangeOwner(const std::string& path, uint32_t owner, uint32_t group) {
  // lchown changes a symbolic link itself and not the file it points to.
  if (::lchown(path.c_str(), owner, group) != 0)
    return Errno("cannot change the owner of " + path, errno);
  return Status::Ok();
}

Status FileSystemType(const std::string& path, long* out) {
  struct statfs s {};
  if (::statfs(path.c_str(), &s) != 0) return Errno(path, errno);
  *out = static_cast<long>(s.f_type);
  return Status::Ok();
}

Status MountPseudoFileSystem(const std::string& type, const std::string& target) {
  if (::mount(type.c_str(), target.c_str(), type.c_str(), 0, nullptr) != 0)
    return Errno("cannot mount " + type + " on " + target, errno);
  return Status::Ok();
}

// Works on the text alone: "/a/../b" becomes "/b" even when "/a" is a link to somewhere else. A
// trailing slash is dropped except for the root, and the path need not exist.
std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) return path;
  std::string s = p.lexically_normal().string();
  if (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Resolves every link and needs the whole path to exist; any failure gives an empty string.
std::string CanonicalPath(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// Resolves links in the leading part that exists and tidies the rest as text, so it also works for
// a file still to be created.
std::string WeaklyCanonicalPath(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return AbsolutePath(path);
  std::string s = p.string();
  if (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

Status ReadLink(const std::string& path, std::string* out) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  if (n < 0) return Errno(path, errno);
  // readlink does not end the text with a zero byte, so its length comes from the return value.
  out->assign(buffer, static_cast<size_t>(n));
  return Status::Ok();
}

// Compares whole components after resolving links, so "/a/bc" is not inside "/a/b". The folder
// itself is not inside itself: after the loop at least one component of path must remain.
bool IsInsideFolder(const std::string& path, const std::string& root) {
  const fs::path p(WeaklyCanonicalPath(path)), r(WeaklyCanonicalPath(root));
  auto pi = p.begin();
  for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi)
    if (pi == p.end() || *pi != *ri) return false;
  return pi != p.end();
}

Status ListDirectory(const std::string& path, std::vector<CDirEntry>* out) {
  out->clear();
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(path.empty() ? "." : path.c_str()), ::closedir);
  if (!d) return Errno(path, errno);
  for (;;) {
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    struct dirent* e = ::readdir(d.get());
    if (!e) {
      if (errno) return Errno("cannot list " + path, errno);
      break;
    }
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    CDirEntry entry{name, FileKind::kOther};
    switch (e->d_type) {
      case DT_REG:
        entry.kind = FileKind::kRegular;
        break;
      case DT_DIR:
        entry.kind = FileKind::kDirectory;
        break;
      case DT_LNK:
        entry.kind = FileKind::kSymlink;
        break;
      case DT_BLK:
        entry.kind = FileKind::kBlockDevice;
        break;
      case DT_CHR:
        entry.kind = FileKind::kCharDevice;
        break;
      case DT_FIFO:
        entry.kind = FileKind::kFifo;
        break;
      case DT_SOCK:
        entry.kind = FileKind::kSocket;
        break;
      default:
        // Some file systems do not report a type in the entry, so it is looked up here, without
        // following links.
        entry.kind = KindOf((path.empty() ? std::string(".") : path) + "/" + name, false);
    }
    out->push_back(std::move(entry));
  }
  return Status::Ok();
}

// Judges by owner, group and mode alone, without a system call per file; access control lists are
// not considered. User and groups are read once, so later changes of identity go unnoticed.
bool ModeAllowsRead(const CFileStat& st) {
  static const uid_t euid = ::geteuid();
  if (euid == 0) return true;
  // Only one class of bits counts, as in the kernel: the owner of a file with mode 0044 may not
  // read it, though everyone else may.
  if (st.owner == euid) return (st.mode & 0400) != 0;
  static const std::vector<gid_t> groups = [] {
    // One slot more than needed keeps data() valid when there are no supplementary groups.
    std::vector<gid_t> g(static_cast<size_t>(std::max(0, ::getgroups(0, nullptr))) + 1);
    const int n = ::getgroups(static_cast<int>(g.size() - 1), g.data());
    g.resize(n < 0 ? 0 : static_cast<size_t>(n));
    // getgroups need not list the effective group, so it is added.
    g.push_back(::getegid());
    return g;
  }();
  if (std::find(groups.begin(), groups.end(), st.group) != groups.end())
    return (st.mode & 0040) != 0;
  return (st.mode & 0004) != 0;
}

namespace {
FileKind KindOfDirentType(unsigned char type) {
  switch (type) {
    case DT_REG:
      return FileKind::kRegular;
    case DT_DIR:
      return FileKind::kDirectory;
    case DT_LNK:
      return FileKind::kSymlink;
    case DT_BLK:
      return FileKind::kBlockDevice;
    case DT_CHR:
      return FileKind::kCharDevice;
    case DT_FIFO:
      return FileKind::kFifo;
    case DT_SOCK:
      return FileKind::kSocket;
    default:
      return FileKind::kMissing;  // not told: the caller looks
  }
}
}  // namespace

// Opens a folder even when its path is longer than a single system call accepts. The path is kept
// as given, so an empty one stays empty and PathOf then returns bare names.
Status CDirHandle::Open(const std::string& path, CDirHandle* out) {
  out->Close();
  const std::string p = path.empty() ? std::string(".") : path;
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  if (p.size() < PATH_MAX) {
    const int fd = ::open(p.c_str(), kFlags);
    if (fd < 0) return Errno(p, errno);
    out->m_fd.reset(fd);
  } else {
    // Piece by piece, each piece a run of whole components shorter than the system's limit.
    CUniqueFd at(p[0] == '/' ? ::open("/", kFlags) : ::open(".", kFlags));
    if (!at) return Errno(p, errno);
    size_t i = 0;
    while (i < p.size()) {
      while (i < p.size() && p[i] == '/') ++i;
      if (i == p.size()) break;
      // Finds the last component boundary within PATH_MAX - 1 characters. Each piece is opened
      // relative to the folder before it, and replacing that handle keeps one descriptor open
      // between the steps.
      size_t end = i;
      for (size_t j = i; j <= p.size() && j - i < PATH_MAX - 1; ++j)
        if (j == p.size() || p[j] == '/') end = j;
      if (end == i) return Errno(p, ENAMETOOLONG);  // one component longer than the limit
      const int fd = ::openat(at.get(), p.substr(i, end - i).c_str(), kFlags);
      if (fd < 0) return Errno(p, errno);
      at.reset(fd);
      i = end;
    }
    out->m_fd = std::move(at);
  }
  out->m_path = path;
  return Status::Ok();
}

// Splits path into folder and name and keeps the last folder open, so a run of files from one
// folder resolves it once. *folder points into this object and is valid only until the next Enter.
Status CFolderOpener::Enter(const std::string& path, const CDirHandle** folder, std::string* name) {
  const size_t slash = path.rfind('/');
  const std::string_view dir = slash == std::string::npos ? std::string_view()
                               : slash == 0               ? std::string_view("/")
                                                          : std::string_view(path).substr(0, slash);
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A path ending in a slash names a folder, not a file.
  if (name->empty()) return Errno(path, EISDIR);
  // The comparison is by text. A folder renamed or replaced meanwhile under the same path is not
  // noticed while its handle is reused.
  if (!m_folder.IsOpen() || m_folder.Path() != dir) {
    m_folder.Close();
    if (Status s = CDirHandle::Open(std::string(dir), &m_folder); !s.ok()) return s;
  }
  *folder = &m_folder;
  return Status::Ok();
}

Status CFolderOpener::Open(const std::string& path, OpenMode mode, CFile* out) {
  const CDirHandle* folder = nullptr;
  std::string name;
  if (Status s = Enter(path, &folder, &name); !s.ok()) return s;
  return CFile::OpenAt(*folder, name, mode, out);
}

std::string CDirHandle::PathOf(const std::string& name) const {
  return m_path.empty() || m_path == "." ? name : JoinPath(m_path, name);
}

Status CDirHandle::OpenChild(const std::string& name, CDirHandle* out) const {
  const int fd = ::openat(m_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Errno(PathOf(name), errno);
  CDirHandle child;
  child.m_fd.reset(fd);
  // The result is built in child first, so a failure leaves *out alone, and *out may be this same
  // handle.
  child.m_path = PathOf(name);
  *out = std::move(child);
  return Status::Ok();
}

// Rewinds the descriptor, so it can be called again on the same handle, but two threads must not
// list one handle at once: they would share the read position.
Status CDirHandle::List(std::vector<CDirEntry>* out) const {
  out->clear();
  // Reads the entries straight from the kernel: a DIR stream would need a descriptor of its own.
  if (::lseek(m_fd.get(), 0, SEEK_SET) < 0) return Errno("cannot list " + m_path, errno);
  alignas(8) char buffer[32768];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, m_fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Errno("cannot list " + m_path, errno);
    if (n == 0) break;
    for (long at = 0; at < n;) {
      // Mirrors the record that getdents64 writes; name is a zero-terminated string running on
      // past the struct. Field order and sizes must not change.
      struct Entry {
        uint64_t ino;
        int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
      };
      const auto* e = reinterpret_cast<const Entry*>(buffer + at);
      // Advances before the continue statements below; otherwise a skipped entry would be read
      // forever.
      at += e->reclen;
      const std::string_view name(e->name);
      if (name == "." || name == "..") continue;
      CDirEntry entry{std::string(name), KindOfDirentType(e->type)};
      if (entry.kind == FileKind::kMissing) {
        CFileStat st;
        if (!Stat(entry.name, &st, false).ok()) continue;  // vanished meanwhile
        entry.kind = st.kind;
      }
      out->push_back(std::move(entry));
    }
  }
  return Status::Ok();
}

Status CDirHandle::Stat(const std::string& name, CFileStat* out, bool followLinks) const {
  *out = CFileStat{};
  struct stat st {};
  if (::fstatat(m_fd.get(), name.c_str(), &st, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
    return Errno(PathOf(name), errno);
  FillStat(st, out);
  return Status::Ok();
}

Status CDirHandle::StatSelf(CFileStat* out) const {
  *out = CFileStat{};
  struct stat st {};
  if (::fstat(m_fd.get(), &st) != 0) return Errno(m_path, errno);
  FillStat(st, out);
  return Status::Ok();
}

Status CDirHandle::ReadLink(const std::string& name, std::string* out) const {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlinkat(m_fd.get(), name.c_str(), buffer, sizeof buffer);
  if (n < 0) return Errno(PathOf(name), errno);
  out->assign(buffer, static_cast<size_t>(n));
  return Status::Ok();
}

namespace {
// Visits each entry before its contents, with paths relative to root. *stop carries a refusal from
// visit up through all levels, while the status stays Ok.
Status WalkFrom(const std::string& root, const std::string& relative, bool* stop,
                const std::function<bool(const std::string&, const CFileStat&)>& visit) {
  std::vector<CDirEntry> entries;
  const std::string dir = relative.empty() ? root : root + "/" + relative;
  // The listing is complete and its descriptor closed before the walk goes deeper, so a deep tree
  // does not use up descriptors.
  Status s = ListDirectory(dir, &entries);
  if (!s.ok()) return s;
  for (const CDirEntry& e : entries) {
    const std::string rel = relative.empty() ? e.name : relative + "/" + e.name;
    CFileStat st;
    if (!StatPath(root + "/" + rel, &st, false).ok()) continue;  // vanished meanwhile
    if (!visit(rel, st)) {
      *stop = true;
      return Status::Ok();
    }
    // The kind comes from the link itself, so a link to a folder is visited but not entered, and
    // links cannot cause an endless walk.
    if (st.kind == FileKind::kDirectory) {
      s = WalkFrom(root, rel, stop, visit);
      if (!s.ok()) return s;
      if (*stop) return s;
    }
  }
  return Status::Ok();
}
}  // namespace

Status WalkDirectory(const std::string& root,
                     const std::function<bool(const std::string&, const CFileStat&)>& visit) {
  bool stop = false;
  return WalkFrom(root, "", &stop, visit);
}

// ---------------------------------------------------------------------------------------------
// Removal on interrupt

namespace {
// A plain array, because a signal handler may neither allocate memory nor rely on a std::string
// that is being changed.
char g_interruptPath[PATH_MAX];
int g_interruptExit = 130;
extern "C" void RemoveAndExit(int) {
  // Only async-signal-safe calls are made here: unlink and _exit, which runs no destructors and
  // flushes no streams.
  if (g_interruptPath[0]) ::unlink(g_interruptPath);
  ::_exit(g_interruptExit);
}
}  // namespace

// Use one object at a time, since the path and exit code are process-wide. An empty or overlong
// path installs nothing, and the signals keep their previous handling.
CRemoveOnInterrupt::CRemoveOnInterrupt(const std::string& path, int exitCode) {
  if (path.empty() || path.size() >= sizeof g_interruptPath) return;
  // Path and exit code are set before the handlers are installed, so a signal arriving right after
  // finds both complete.
  std::memcpy(g_interruptPath, path.c_str(), path.size() + 1);
  g_interruptExit = exitCode;
  m_old = new struct sigaction[2]{};
  struct sigaction sa {};
  sa.sa_handler = RemoveAndExit;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, &m_old[0]);
  ::sigaction(SIGTERM, &sa, &m_old[1]);
  m_installed = true;
}

CRemoveOnInterrupt::~CRemoveOnInterrupt() {
  if (!m_installed) return;
  ::sigaction(SIGINT, &m_old[0], nullptr);
  ::sigaction(SIGTERM, &m_old[1], nullptr);
  // Cleared only after the old handlers are back. The file itself stays: leaving the scope
  // normally does not remove it.
  g_interruptPath[0] = '\0';
  delete[] m_old;
}

// ---------------------------------------------------------------------------------------------
// Quiet standard error

CQuietStandardError::CQuietStandardError() {
  // Text written before this point still goes to the real standard error. The redirection works on
  // descriptor 2, so it silences every thread and also programs started meanwhile.
  std::fflush(stderr);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  // A number of 3 or above keeps the copy from taking the place of a closed standard stream. If
  // copying fails, m_saved is -1 and standard error stays as it was.
  m_saved = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (m_saved >= 0 && ::dup2(null, 2) < 0) {
    ::close(m_saved);
    m_saved = -1;
  }
  ::close(null);
}

CQuietStandardError::~CQuietStandardError() {
  // Text still buffered goes to /dev/null before the real descriptor returns; flushed later, it
  // would appear after all.
  std::fflush(stderr);
  if (m_saved < 0) return;
  ::dup2(m_saved, 2);
  ::close(m_saved);
}
