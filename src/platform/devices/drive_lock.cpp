#include "platform/devices/drive_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/devices/device_namespace.h"
#include "platform/unique_fd.h"

namespace {

// What this process holds, by key. Holders of one shared lock share one open lock file, so
// flock sees the process once and a shared holder leaving cannot drop another's lock.
struct CHeld {
  CUniqueFd lockFile;
  CUniqueFd device;  // the O_EXCL open of a device node, for an exclusive hold
  bool exclusive = false;
  int count = 0;
  pid_t owner = 0;  // a child made by fork inherits the table, not the holds
};

std::mutex g_mutex;
std::map<std::string, CHeld> g_held;  // GUARDED_BY(g_mutex)

std::string InUse(char letter, pid_t pid) {
  std::string text = std::string("drive ") + letter + ": is in use by orvane";
  if (pid > 0) text += ", pid " + std::to_string(pid);
  return text;
}

// A folder every user can create lock files in, for device nodes (shared by all users of the
// machine, as the drive is).
std::string DeviceLockFolder() {
  struct stat st {};
  if (::stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/run/lock", W_OK) == 0)
    return "/run/lock";
  return "/tmp";
}

std::string DeviceLockPath(const std::string& node) {
  std::string name;
  for (char c : node) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return DeviceLockFolder() + "/orvane-drive" + name + ".lock";
}

// The process that holds a conflicting lock on the file: every holder also keeps a record lock
// on its first byte, which the kernel reports with the owner's pid (flock locks carry none).
pid_t HolderOf(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  if (::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK) return fl.l_pid;
  return 0;
}

void MarkHolder(int fd, bool exclusive) {
  struct flock fl {};
  fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  (void)::fcntl(fd, F_SETLK, &fl);  // only names the holder; the flock is the lock
}

}  // namespace

std::unique_ptr<CDriveLock> CDriveLock::Acquire(char letter, eMode mode, std::string* error) {
  std::string scratch;
  if (error == nullptr) error = &scratch;
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  const bool exclusive = mode == eMode::kExclusive;

  const auto entry = CDeviceNamespace::Instance().Find(letter);
  std::string lockPath, node;
  if (entry && entry->kind == eDeviceKind::kDeviceNode) {
    node = entry->path;
    lockPath = DeviceLockPath(node);
  } else if (entry && entry->kind == eDeviceKind::kEmulated && !entry->stateDir.empty()) {
    lockPath = entry->stateDir + "/" + kStateLockName;
  }
  const std::string key = lockPath.empty() ? std::string("letter:") + letter : lockPath;

  std::lock_guard<std::mutex> guard(g_mutex);
  auto it = g_held.find(key);
  if (it != g_held.end() && it->second.owner != ::getpid()) {
    g_held.erase(it);
    it = g_held.end();
  }
  if (it != g_held.end()) {
    if (exclusive || it->second.exclusive) {
      *error = InUse(letter, ::getpid());
      return nullptr;
    }
    ++it->second.count;
    return std::unique_ptr<CDriveLock>(new CDriveLock(letter, mode, key));
  }

  CHeld held;
  held.exclusive = exclusive;
  held.count = 1;
  held.owner = ::getpid();
  if (!lockPath.empty()) {
    // An emulated drive nobody has used yet has no state folder; the recorder would make it.
    if (node.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(entry->stateDir, ec);
    }
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    // flock needs no write access: a lock file this user may only read still locks. A folder
    // that takes no lock file takes no recording either, and the drive says so when asked to.
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
      fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno != ENOENT && errno != EACCES && errno != EROFS && errno != EPERM) {
      *error = std::string("drive ") + letter + ": cannot open the lock " + lockPath + ": " +
               std::strerror(errno);
      return nullptr;
    }
    if (fd >= 0) held.lockFile.reset(fd);
    // Another user's lock file in the shared folder must still be usable by the next user.
    if (fd >= 0) (void)::fchmod(fd, 0666);
    if (fd >= 0 && ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
      *error = errno == EWOULDBLOCK ? InUse(letter, HolderOf(fd))
                                    : std::string("drive ") + letter + ": cannot lock " + lockPath +
                                          ": " + std::strerror(errno);
      return nullptr;
    }
    if (fd >= 0) MarkHolder(fd, exclusive);
  }
  if (exclusive && !node.empty()) {
    // Refused while the node is mounted or another burning program holds it exclusively. A
    // node this user cannot open at all is left to the recording, which reports that itself.
    const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_EXCL | O_CLOEXEC);
    if (fd < 0 && errno == EBUSY) {
      *error =
          std::string("drive ") + letter + ": is in use by another program (" + node + " is busy)";
      return nullptr;
    }
    if (fd >= 0) held.device.reset(fd);
  }
  g_held.emplace(key, std::move(held));
  return std::unique_ptr<CDriveLock>(new CDriveLock(letter, mode, key));
}

CDriveLock::~CDriveLock() {
  std::lock_guard<std::mutex> guard(g_mutex);
  auto it = g_held.find(m_key);
  if (it == g_held.end()) return;
  if (--it->second.count <= 0) g_held.erase(it);  // closing the files drops the locks
}
