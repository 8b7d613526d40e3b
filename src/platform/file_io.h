#pragma once
// The one door to the file system for every folder above platform: open files whose reads and
// writes go through a CFileEnv, a bounded whole-file reader, atomic replacement of a file
// (OUT.part renamed over OUT), a temporary file that deletes itself, directory listing and walk,
// and the few path operations (stat, remove, rename, mkdir) the engine needs.
//
// Every operation answers a Status whose message names the path and the system's reason. No
// function here throws. A test may install a CFaultFileEnv (CScopedFileEnv) so that writes fail
// after N bytes as a full disk would, without a full disk.

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/status.h"
#include "platform/unique_fd.h"

enum class FileKind {
  kMissing,
  kRegular,
  kDirectory,
  kSymlink,
  kBlockDevice,
  kCharDevice,
  kFifo,
  kSocket,
  kOther
};

// "a folder", "a FIFO", "a block device" ...: for messages ("OUT is a FIFO").
const char* FileKindName(FileKind kind);

struct CFileStat {
  FileKind kind = FileKind::kMissing;
  uint64_t size = 0;  // bytes of a regular file, 0 for other kinds
  std::time_t modified = 0;
  uint32_t mode = 0;  // permission bits
  uint32_t owner = 0, group = 0;
  uint64_t device = 0, inode = 0;
  uint32_t typeMode = 0;  // st_mode, type bits included
  std::time_t accessed = 0, changed = 0;
};

// Whether the permission bits of st let this process read the file (as owner, group member or
// other; root reads everything). No system call: an ACL may still say otherwise.
bool ModeAllowsRead(const CFileStat& st);

// The system calls under every file operation, in POSIX form (-1 and errno on failure). The
// default one calls the kernel; a test replaces it with one that fails on purpose.
class CFileEnv {
 public:
  virtual ~CFileEnv() = default;
  virtual int Open(const std::string& path, int flags, unsigned mode);
  virtual int OpenAt(int dirFd, const std::string& name, int flags, unsigned mode);
  virtual ssize_t Read(int fd, void* p, size_t n);
  virtual ssize_t ReadAt(int fd, void* p, size_t n, uint64_t offset);
  virtual ssize_t Write(int fd, const void* p, size_t n);
  virtual ssize_t WriteAt(int fd, const void* p, size_t n, uint64_t offset);
  virtual int Sync(int fd, bool dataOnly);
  virtual int Truncate(int fd, uint64_t size);
  virtual int Rename(const std::string& from, const std::string& to);
  virtual int Unlink(const std::string& path);

  // The environment operations go through now: the default one unless a CScopedFileEnv is alive.
  static CFileEnv& Current();
  static CFileEnv& Default();

 private:
  friend class CScopedFileEnv;
  static std::atomic<CFileEnv*> s_current;
};

// Makes `env` the current environment for its lifetime (tests only; not for threads that may
// outlive it).
class CScopedFileEnv {
 public:
  explicit CScopedFileEnv(CFileEnv* env);
  ~CScopedFileEnv();
  CScopedFileEnv(const CScopedFileEnv&) = delete;
  CScopedFileEnv& operator=(const CScopedFileEnv&) = delete;

 private:
  CFileEnv* m_previous;
};

// Fails writes the way a filling disk does: once `budget` bytes have been written through it, the
// write that crosses the line is cut short at the line, and every later write answers `error`
// (ENOSPC unless told otherwise; EFBIG for a file-size limit). Syncs and renames may be told to
// fail as well. Counts across every file. Reads of one file may fail as a bad sector does (EIO)
// while it opens as usual.
class CFaultFileEnv : public CFileEnv {
 public:
  void FailReadsOf(const std::string& path, int error = 5 /* EIO */) {
    std::lock_guard<std::mutex> lock(m_readLock);
    m_unreadablePath = path;
    m_readError = error;
  }
  int Open(const std::string& path, int flags, unsigned mode) override;
  ssize_t Read(int fd, void* p, size_t n) override;
  ssize_t ReadAt(int fd, void* p, size_t n, uint64_t offset) override;
  void FailWritesAfter(uint64_t budget, int error = 28 /* ENOSPC */) {
    m_budget = budget;
    m_error = error;
    m_limited = true;
  }
  void FailSyncs(int error) { m_syncError = error; }
  void FailRenames(int error) { m_renameError = error; }
  uint64_t BytesWritten() const { return m_written; }

  ssize_t Write(int fd, const void* p, size_t n) override;
  ssize_t WriteAt(int fd, const void* p, size_t n, uint64_t offset) override;
  int Sync(int fd, bool dataOnly) override;
  int Rename(const std::string& from, const std::string& to) override;

 private:
  size_t Allowed(size_t n);
  bool Unreadable(int fd);
  std::mutex m_readLock;
  std::string m_unreadablePath;
  std::set<int> m_unreadableFds;  // opened for m_unreadablePath and not reused since
  int m_readError = 0;
  std::atomic<uint64_t> m_written{0};
  uint64_t m_budget = 0;
  int m_error = 0, m_syncError = 0, m_renameError = 0;
  bool m_limited = false;
};

enum class OpenMode {
  kRead,             // existing file, read only; never blocks on a FIFO
  kReadWrite,        // existing file
  kWrite,            // existing file, write only, not truncated (a device written in place)
  kCreate,           // read-write; made when missing, kept when present
  kCreateTruncate,   // write only; made when missing, emptied when present
  kCreateExclusive,  // read-write; must not exist yet
  kAppend,           // write only at the end; made when missing
  kCreatePart,       // write only, made or emptied; not through a link, never blocks on a FIFO
};

class CDirHandle;

// An open file. Reads and writes retry interrupted calls and loop until done, so a short count
// means the end of the file (reads) and never happens for writes (an error instead).
class CFile {
 public:
  CFile() = default;
  CFile(CFile&&) noexcept = default;
  CFile& operator=(CFile&&) noexcept = default;

  static Status Open(const std::string& path, OpenMode mode, CFile* out);
  // Opens `name` inside the open folder `dir` (its Path() and name make the file's path).
  static Status OpenAt(const CDirHandle& dir, const std::string& name, OpenMode mode, CFile* out);
  // The process's standard error, as a file of its own (a duplicate descriptor).
  static Status OpenStandardError(CFile* out);
  // A file without a name (memfd), gone when closed.
  static Status OpenAnonymous(const std::string& label, CFile* out);

  Status Read(void* p, size_t n, size_t* got);
  Status ReadAt(uint64_t offset, void* p, size_t n, size_t* got);
  // One read of up to n bytes (what one system call gives); 0 in *got at the end of the file.
  Status ReadSome(void* p, size_t n, size_t* got);
  Status Write(const void* p, size_t n);
  Status Write(const std::string& text) { return Write(text.data(), text.size()); }
  Status WriteAt(uint64_t offset, const void* p, size_t n);
  Status Sync();      // data and metadata
  Status DataSync();  // data only
  Status Truncate(uint64_t size);
  Status Stat(CFileStat* out) const;
  // Lets the kernel copy up to max bytes from source's position to this file's (both advance).
  // Answers the bytes copied; stops at the source's end or the first error, and sets
  // *unsupported when the kernel cannot copy between these two files at all. With skipHoles
  // (this a regular file whose bytes beyond its end read as zeros) the holes of a sparse source
  // are passed over by moving this file's position instead of being written.
  uint64_t CopyFrom(CFile& source, uint64_t max, bool* unsupported, bool skipHoles = false);
  // Tells the kernel the file is read from start to end.
  void AdviseSequential();
  // Waits for an advisory lock on the whole file (flock): shared or exclusive.
  Status Lock(bool exclusive);
  // Asks once for that lock without waiting; *acquired is false when another holder has it.
  Status TryLock(bool exclusive, bool* acquired);
  void Unlock();
  // Closes and reports what the close said (a delayed write error shows up here).
  Status Close();

  bool IsOpen() const { return m_fd.valid(); }
  explicit operator bool() const { return IsOpen(); }
  const std::string& Path() const { return m_path; }
  // For the device layer's ioctls; the file keeps owning it.
  int Descriptor() const { return m_fd.get(); }

 private:
  Status Fail(const char* what) const;
  CUniqueFd m_fd;
  std::string m_path;
};

// Collects small writes into large ones. A failed write is sticky: later appends do nothing and
// Close reports it.
class CBufferedWriter {
 public:
  explicit CBufferedWriter(size_t bufferSize = 1u << 20) : m_capacity(bufferSize) {}
  ~CBufferedWriter() { (void)Close(); }
  CBufferedWriter(const CBufferedWriter&) = delete;
  CBufferedWriter& operator=(const CBufferedWriter&) = delete;

  Status Open(const std::string& path, OpenMode mode = OpenMode::kCreateTruncate);
  Status Append(const void* p, size_t n);
  Status Flush();
  // Flushes and closes; the first failure since Open.
  Status Close();
  bool IsOpen() const { return m_file.IsOpen(); }
  bool Ok() const { return m_status.ok(); }

 private:
  CFile m_file;
  std::unique_ptr<uint8_t[]> m_buffer;
  size_t m_capacity, m_used = 0;
  Status m_status;
};

// A shared read-write mapping of the first bytes of an open file (a uio device's memory area),
// unmapped when the object dies; the file may be closed before that.
class CMappedRegion {
 public:
  CMappedRegion() = default;
  ~CMappedRegion() { Unmap(); }
  CMappedRegion(CMappedRegion&& o) noexcept;
  CMappedRegion& operator=(CMappedRegion&& o) noexcept;
  CMappedRegion(const CMappedRegion&) = delete;
  CMappedRegion& operator=(const CMappedRegion&) = delete;

  static Status Map(const CFile& file, size_t size, CMappedRegion* out);
  uint8_t* Data() const { return m_data; }
  size_t Size() const { return m_size; }
  explicit operator bool() const { return m_data != nullptr; }

 private:
  void Unmap();
  uint8_t* m_data = nullptr;
  size_t m_size = 0;
};

// Reads a whole regular file of at most maxBytes. A folder, FIFO, device or socket is refused
// without being read (a FIFO is not waited on), as is a file that holds more than maxBytes
// however its size is reported (/proc files say 0); every read error (EIO, EISDIR ...) is an
// error Status, never an exception.
Status ReadFileBounded(const std::string& path, size_t maxBytes, std::string* out);

// The first line of a small file (a kernel attribute under /sys), without its line end; "" when
// the file cannot be read.
std::string ReadFirstLine(const std::string& path);

// Writes value to an existing file in one write call, the way kernel attribute files (sysfs,
// configfs) take a value; a short write is an error.
Status WriteAttribute(const std::string& path, const std::string& value);

struct CReplaceOptions {
  // Write into a block device found at the target in place (the user said --force).
  bool allowBlockDevice = false;
  // Remove the old file before the rename: ext4 writes out the whole new file before a rename
  // that replaces another one returns, which costs more than building a large image did.
  bool removeOldFirst = false;
  // Flush the file and its folder before the rename, so a crash leaves the old or the new one.
  bool sync = true;
  // The part file's name is the target's plus this (a process id in it keeps two writers of one
  // target apart).
  std::string partSuffix = ".part";
};

// Replaces a file as a whole: the content goes to TARGET.part beside it, which is renamed over
// TARGET only when complete, so a failed write never leaves half a file. A new name or a regular
// file is replaced; a symlink is followed to the file it names (the link stays); a block device
// is written in place only with allowBlockDevice; a folder, FIFO, socket or character device is
// refused. The part file goes on every failure and when the object dies uncommitted.
class CAtomicFile {
 public:
  CAtomicFile() = default;
  ~CAtomicFile();
  CAtomicFile(const CAtomicFile&) = delete;
  CAtomicFile& operator=(const CAtomicFile&) = delete;

  // Checks the target and opens the part file (or the device).
  Status Begin(const std::string& target, const CReplaceOptions& options = {});
  // For writers that open the file by name themselves: checks the target like Begin and names
  // the file to write (the part file, or the device), leaving it unopened.
  Status Prepare(const std::string& target, const CReplaceOptions& options = {});
  Status Write(const void* p, size_t n);
  Status Write(const std::string& text) { return Write(text.data(), text.size()); }
  // Flushes and renames the part file over the target. After a failure nothing is left.
  Status Commit();
  // Removes the part file now.
  void Abandon();

  // The file being written: TARGET.part, or the device in place.
  const std::string& WritePath() const { return m_writePath; }
  // The file replaced: the target, or the file a symlink at the target names.
  const std::string& FinalPath() const { return m_finalPath; }
  bool InPlace() const { return m_inPlace; }

 private:
  Status Resolve(const std::string& target, const CReplaceOptions& options);
  CFile m_file;
  std::string m_writePath, m_finalPath;
  CReplaceOptions m_options;
  bool m_inPlace = false, m_pending = false;
};

// Writes `bytes` as the whole content of `target` through a CAtomicFile.
Status WriteFileAtomic(const std::string& target, const std::string& bytes,
                       const CReplaceOptions& options = {});

// A file made with a unique name in a folder ("<prefix>XXXX.tmp", created empty and exclusively)
// and removed when the object dies, unless Keep() was called.
class CTempFile {
 public:
  CTempFile() = default;
  ~CTempFile() { Remove(); }
  CTempFile(CTempFile&& o) noexcept : m_path(std::move(o.m_path)) { o.m_path.clear(); }
  CTempFile& operator=(CTempFile&& o) noexcept;
  CTempFile(const CTempFile&) = delete;
  CTempFile& operator=(const CTempFile&) = delete;

  // Makes the file; false (and an empty path) when the folder takes no new file.
  bool Create(const std::string& folder, const std::string& prefix);
  // Takes over an existing file to be removed later.
  void Adopt(std::string path) {
    Remove();
    m_path = std::move(path);
  }
  const std::string& Path() const { return m_path; }
  bool Empty() const { return m_path.empty(); }
  // Stops owning the file and answers its path.
  std::string Keep() {
    std::string p = std::move(m_path);
    m_path.clear();
    return p;
  }
  void Remove();

 private:
  std::string m_path;
};

// Path queries and changes.
Status StatPath(const std::string& path, CFileStat* out, bool followLinks = true);
// The kind of what is at path (kMissing when nothing is, or it cannot be reached).
FileKind KindOf(const std::string& path, bool followLinks = true);
bool CanWrite(const std::string& path);
bool CanRead(const std::string& path);
enum : unsigned { kAccessRead = 1, kAccessWrite = 2, kAccessSearch = 4 };
// The system's reason (its error text, "Permission denied") why this process may not use path
// as `access` (kAccess... bits) asks; "" when it may.
std::string AccessProblem(const std::string& path, unsigned access);
// Whether that reason is a lack of permission (rather than, say, a missing file).
bool IsPermissionProblem(const std::string& path, unsigned access);
// A missing file is not an error.
Status RemoveFile(const std::string& path);
// Removes an empty folder.
Status RemoveDirectory(const std::string& path);
// Removes a folder and all it holds, links not followed.
Status RemoveTree(const std::string& path);
Status RenamePath(const std::string& from, const std::string& to);
// Makes the folder and its missing parents (mode 0700 when `privateMode`, else 0755 less umask).
Status MakeDirectories(const std::string& path, bool privateMode = false);
// Makes a new private folder named pathPrefix and six random characters (mkdtemp).
Status MakeUniqueDirectory(const std::string& pathPrefix, std::string* out);
// Makes the folder itself; false in *made when it already was a folder.
Status MakeDirectory(const std::string& path, unsigned mode, bool* made);
Status SyncDirectory(const std::string& path);
// Makes a symbolic link at linkPath that names target.
Status MakeSymlink(const std::string& target, const std::string& linkPath);
// Gives path itself (a link is not followed) to another owner and group.
Status ChangeOwner(const std::string& path, uint32_t owner, uint32_t group);
// The type number of the file system path lies on (statfs's f_type, CONFIGFS_MAGIC ...).
Status FileSystemType(const std::string& path, long* out);
// Mounts a file system with no device under it (configfs, sysfs ...) on target.
Status MountPseudoFileSystem(const std::string& type, const std::string& target);
// The absolute, normal form of a path ("." and ".." resolved by text, links kept).
std::string AbsolutePath(const std::string& path);
// The path with every link resolved; "" when some part of it is missing.
std::string CanonicalPath(const std::string& path);
// Like CanonicalPath, but a missing tail is kept as text after the longest existing prefix.
std::string WeaklyCanonicalPath(const std::string& path);
// Reads a symlink's target text.
Status ReadLink(const std::string& path, std::string* out);
// True when `path` lies strictly inside `root` (both resolved as by WeaklyCanonicalPath).
bool IsInsideFolder(const std::string& path, const std::string& root);

struct CDirEntry {
  std::string name;
  FileKind kind = FileKind::kOther;  // of the entry itself (a link is kSymlink)
};

// The entries of a folder, "." and ".." left out, in the order the file system lists them.
Status ListDirectory(const std::string& path, std::vector<CDirEntry>* out);

// An open folder whose entries are reached by name relative to it: no path length limit applies
// below it, and examining an entry costs one system call.
class CDirHandle {
 public:
  CDirHandle() = default;
  CDirHandle(CDirHandle&&) noexcept = default;
  CDirHandle& operator=(CDirHandle&&) noexcept = default;

  // Opens a folder by a path of any length (one longer than the system takes at once is opened
  // piece by piece).
  static Status Open(const std::string& path, CDirHandle* out);
  // Opens the folder `name` inside this one; a link to a folder is followed.
  Status OpenChild(const std::string& name, CDirHandle* out) const;
  // The entries, "." and ".." left out, in the order the file system lists them; kinds as the
  // listing gives them (a link is kSymlink).
  Status List(std::vector<CDirEntry>* out) const;
  Status Stat(const std::string& name, CFileStat* out, bool followLinks) const;
  Status ReadLink(const std::string& name, std::string* out) const;
  // The folder's own stat.
  Status StatSelf(CFileStat* out) const;

  bool IsOpen() const { return m_fd.valid(); }
  int Descriptor() const { return m_fd.get(); }
  // The path it was opened by, the child names joined with "/".
  const std::string& Path() const { return m_path; }
  // Path() + "/" + name ("name" alone for the folder ".").
  std::string PathOf(const std::string& name) const;
  void Close() { m_fd.reset(), m_path.clear(); }

 private:
  CUniqueFd m_fd;
  std::string m_path;
};

// Opens files by their paths, however long, each by its name in its folder; the folder stays
// open from one file to the next, so files taken folder by folder open each folder once.
class CFolderOpener {
 public:
  // The open folder that holds path, and path's last component: an error when the folder
  // cannot be opened or path names no file ("", "dir/").
  Status Enter(const std::string& path, const CDirHandle** folder, std::string* name);
  Status Open(const std::string& path, OpenMode mode, CFile* out);
  void Close() { m_folder.Close(); }

 private:
  CDirHandle m_folder;
};

// Visits every entry below root, depth first, parents before children; `visit` gets the path
// relative to root and the entry's own stat (links not followed) and answers whether to go on.
// Links to folders are not entered.
Status WalkDirectory(
    const std::string& root,
    const std::function<bool(const std::string& relative, const CFileStat&)>& visit);

// While alive, SIGINT and SIGTERM remove `path` (a half-written file; nothing when empty) and end
// the process at once with `exitCode`. One at a time per process.
class CRemoveOnInterrupt {
 public:
  CRemoveOnInterrupt(const std::string& path, int exitCode);
  ~CRemoveOnInterrupt();
  CRemoveOnInterrupt(const CRemoveOnInterrupt&) = delete;
  CRemoveOnInterrupt& operator=(const CRemoveOnInterrupt&) = delete;

 private:
  bool m_installed = false;
  struct sigaction* m_old = nullptr;  // SIGINT's and SIGTERM's earlier handlers
};

// Sends this process's standard error to /dev/null while it lives, for a library call that
// prints its own diagnostics where the caller reports the failure in its own words. C's stderr
// is flushed on both ends so that nothing written before or after is lost or swallowed.
class CQuietStandardError {
 public:
  CQuietStandardError();
  ~CQuietStandardError();
  CQuietStandardError(const CQuietStandardError&) = delete;
  CQuietStandardError& operator=(const CQuietStandardError&) = delete;

 private:
  int m_saved = -1;  // the earlier standard error, -1 when it was not replaced
};
