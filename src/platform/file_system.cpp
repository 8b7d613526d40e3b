/*
 * Reads file metadata through POSIX calls and lists folders by Windows-style masks. A search walks
 * one directory, filters each entry name through the mask matcher, then looks up attributes for
 * the names that pass. The path splitters accept both slash kinds and return views into the
 * caller's string, so that string must outlive the result.
 */
#include "platform/file_system.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system_info.h"

std::optional<CFileAttributes> GetFileAttributes(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  CFileAttributes a;
  a.isDirectory = S_ISDIR(st.st_mode);
  // Directories, devices and other non-regular files report size 0.
  a.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  a.modified = st.st_mtime;
  a.mode = st.st_mode;
  a.uid = st.st_uid;
  a.gid = st.st_gid;
  a.accessed = st.st_atime;
  a.changed = st.st_ctime;
  std::string_view base = BaseName(path);
  // BaseName drops trailing separators first, so "dir/.git/" still counts as hidden.
  a.isHidden = !base.empty() && base[0] == '.' && base != "." && base != "..";
  return a;
}

namespace {
char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool MatchFrom(std::string_view n, std::string_view m) {
  // Iterative wildcard match with one backtrack point: linear in practice.
  size_t ni = 0, mi = 0, starM = std::string_view::npos, starN = 0;
  while (ni < n.size()) {
    if (mi < m.size() && (m[mi] == '?' || Fold(m[mi]) == Fold(n[ni]))) {
      ++ni;
      ++mi;
    } else if (mi < m.size() && m[mi] == '*') {
      starM = mi++;
      starN = ni;
    } else if (starM != std::string_view::npos) {
      // On a mismatch the last '*' swallows one more character and matching resumes just after it.
      // With mask "*ab" and name "aab", 'b' fails at index 1, so the retry starts there and
      // succeeds.
      mi = starM + 1;
      ni = ++starN;
    } else {
      return false;
    }
  }
  while (mi < m.size() && m[mi] == '*') ++mi;
  // The name is used up, so only trailing stars may remain in the mask.
  return mi == m.size();
}
}  // namespace

bool MatchMask(std::string_view name, std::string_view mask) {
  if (mask.empty() || mask == "*" || mask == "*.*") return true;
  if (MatchFrom(name, mask)) return true;
  // A name without a dot also matches a mask ending in ".*" ("README" matches "READ*.*").
  if (name.find('.') == std::string_view::npos && mask.size() >= 2 &&
      mask.substr(mask.size() - 2) == ".*")
    return MatchFrom(name, mask.substr(0, mask.size() - 2));
  return false;
}

bool FindFiles(const std::string& folder, std::string_view mask, std::vector<CFindData>* out) {
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return false;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    if (!MatchMask(n, mask)) continue;
    auto attrs = GetFileAttributes(JoinPath(folder, std::string(n)));
    if (!attrs) continue;  // vanished or a dangling link
    // Results are appended; whatever out already held stays.
    out->push_back(CFindData{std::string(n), *attrs});
  }
  ::closedir(d);
  return true;
}

std::string_view BaseName(std::string_view path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  const size_t p = path.find_last_of("/\\");
  // "a/b/" gives "b", while "/" alone gives an empty view.
  return p == std::string_view::npos ? path : path.substr(p + 1);
}

std::string_view DirName(std::string_view path) {
  const size_t p = path.find_last_of("/\\");
  return p == std::string_view::npos ? std::string_view() : path.substr(0, p);
}
