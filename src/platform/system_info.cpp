/*
 * Reads the host's identity from uname and the process's effective ids, and finds and creates
 * temporary files. CSystemInfo fills itself once in its constructor, and its getters only hand
 * that snapshot out. CreateUniqueTempFile builds each candidate path with JoinPath.
 */
#include "platform/system_info.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>

CSystemInfo::CSystemInfo() {
  struct utsname u {};
  if (::uname(&u) != 0) return;
  m_class = kClassNT;
  unsigned a = 0, b = 0, c = 0;
  // The scan stops at the first mismatch: "6.1.0-18-amd64" gives 6, 1 and 0, and numbers that were
  // not reached stay 0.
  std::sscanf(u.release, "%u.%u.%u", &a, &b, &c);
  m_major = a;
  m_minor = b;
  m_build = c;
  m_service = u.version;
  m_name = std::string(u.sysname) + " " + u.release + " " + u.machine;
}

std::string CSystemInfo::GetDescription() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "Linux %d.%d Build:%d", static_cast<int>(m_major),
                static_cast<int>(m_minor), static_cast<int>(m_build));
  return buf;
}

std::string GetTempFolder() {
  const char* t = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, which also keeps back() below off an empty string.
  std::string folder = (t && *t) ? t : "/tmp/";
  if (folder.back() != '/') folder.push_back('/');
  return folder;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string CreateUniqueTempFile(const std::string& folder, const std::string& prefix) {
  // The random start makes processes unlikely to walk the same names, and the atomic step gives
  // threads different numbers.
  static std::atomic<unsigned> counter{static_cast<unsigned>(std::random_device{}())};
  for (int attempt = 0; attempt < 0x10000; ++attempt) {
    char name[16];
    std::snprintf(name, sizeof name, "%04X.tmp", (counter++) & 0xFFFFu);
    const std::string path = JoinPath(folder, prefix + name);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // Only a taken name is worth another try; another error ends the search at once.
    if (errno != EEXIST) return "";
  }
  return "";
}

void GetProcessOwner(uint32_t* uid, uint32_t* gid) {
  *uid = static_cast<uint32_t>(::geteuid());
  *gid = static_cast<uint32_t>(::getegid());
}
