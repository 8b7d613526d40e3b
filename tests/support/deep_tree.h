#pragma once
// A folder whose deepest paths are longer than the system takes at once (PATH_MAX): a chain of
// folders with 200-character names, made and filled by descriptor, and removed the same way at
// the end of its scope (a removal by path cannot reach its deep end).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace orvane_test {

class CDeepTree {
 public:
  static std::string Part() { return std::string(200, 'd'); }

  // Makes the folder root (which must not exist yet) and `levels` folders below it, one in the
  // other.
  CDeepTree(const std::string& root, int levels) {
    if (::mkdir(root.c_str(), 0755) != 0) return;
    m_fds.push_back(::open(root.c_str(), O_RDONLY | O_DIRECTORY));
    const std::string part = Part();
    for (int i = 0; i < levels && m_fds.back() >= 0; ++i) {
      if (::mkdirat(m_fds.back(), part.c_str(), 0755) != 0) break;
      m_fds.push_back(::openat(m_fds.back(), part.c_str(), O_RDONLY | O_DIRECTORY));
    }
    m_ok = static_cast<int>(m_fds.size()) == levels + 1 && m_fds.back() >= 0;
  }
  ~CDeepTree() {
    for (auto it = m_files.rbegin(); it != m_files.rend(); ++it)
      ::unlinkat(m_fds[it->first], it->second.c_str(), 0);
    const std::string part = Part();
    for (size_t i = m_fds.size(); i-- > 1;) {
      ::close(m_fds[i]);
      ::unlinkat(m_fds[i - 1], part.c_str(), AT_REMOVEDIR);
    }
    if (!m_fds.empty()) ::close(m_fds[0]);
  }
  CDeepTree(const CDeepTree&) = delete;
  CDeepTree& operator=(const CDeepTree&) = delete;

  bool Ok() const { return m_ok; }
  // Writes bytes into the file `name` of the folder `level` folders below the root.
  bool Put(int level, const std::string& name, const std::string& bytes) {
    const int fd = ::openat(m_fds.at(level), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    m_files.emplace_back(level, name);
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return ok;
  }

 private:
  std::vector<int> m_fds;  // the root, then each level
  std::vector<std::pair<int, std::string>> m_files;
  bool m_ok = false;
};

}  // namespace orvane_test
