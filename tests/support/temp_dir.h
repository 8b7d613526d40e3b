#pragma once
// The tests' temporary folder: a fresh folder under the system's temporary folder, removed with
// everything in it (read-only folders a test left behind included) at the end of its scope.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class CTempDir {
 public:
  // The folder is named <prefix>-XXXXXX; path() is empty when it could not be made.
  explicit CTempDir(const std::string& prefix = "orvane-test") {
    std::error_code ec;
    std::string pattern =
        (std::filesystem::temp_directory_path(ec) / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
  }
  ~CTempDir() {
    if (m_path.empty()) return;
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(m_path, ec);
  }
  CTempDir(const CTempDir&) = delete;
  CTempDir& operator=(const CTempDir&) = delete;

  const std::string& path() const { return m_path; }
  std::filesystem::path Dir() const { return m_path; }
  std::string File(const std::string& rel) const { return m_path + "/" + rel; }
  // Creates rel (and its folders) with the given bytes; returns its full path.
  std::string Make(const std::string& rel, const std::string& bytes) const {
    const std::string full = File(rel);
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream(full, std::ios::binary | std::ios::trunc) << bytes;
    return full;
  }

 private:
  std::string m_path;
};
