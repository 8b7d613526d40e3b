#include "sim/virtual_drives.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "sim/drive_profile.h"
#include "sim/emulated_recorder.h"

namespace fs = std::filesystem;

namespace {

bool NormaliseLetter(char in, char* out, std::string* error) {
  char c = static_cast<char>(std::toupper(static_cast<unsigned char>(in)));
  if (c < 'A' || c > 'Z') {
    if (error) *error = std::string("a drive letter is A to Z, not '") + in + "'";
    return false;
  }
  *out = c;
  return true;
}

// True when `path` lies inside `root` (both made absolute and normal).
bool IsInside(const fs::path& path, const fs::path& root) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  fs::path r = fs::weakly_canonical(fs::absolute(root, ec), ec);
  auto pi = p.begin();
  for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi)
    if (pi == p.end() || *pi != *ri) return false;
  return pi != p.end();
}

// Serialises registry changes between processes: a change reads, edits and replaces the registry
// (and loads a new drive's first disc) under an exclusive lock on Root()/drives.lock; readers
// take it shared, so they never see a drive whose disc is not in yet. The registry file itself
// is replaced by rename, so it cannot carry the lock. Without it two `orvane virtual new` at
// once could each store their own list and lose the other's drive.
class CRegistryLock {
 public:
  CRegistryLock(const std::string& root, bool exclusive) {
    const fs::path file = fs::path(root) / "drives.lock";
    if (exclusive) {
      std::error_code ec;
      fs::create_directories(root, ec);
      m_fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    }
    if (m_fd < 0) m_fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);  // a registry we may only read
    if (m_fd >= 0) {
      while (::flock(m_fd, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
      }
    }
  }
  ~CRegistryLock() {
    if (m_fd >= 0) ::close(m_fd);
  }
  CRegistryLock(const CRegistryLock&) = delete;
  CRegistryLock& operator=(const CRegistryLock&) = delete;

 private:
  int m_fd = -1;
};

const CVirtualDrive* FindIn(const std::vector<CVirtualDrive>& drives, char letter) {
  for (const auto& d : drives)
    if (d.letter == letter) return &d;
  return nullptr;
}

}  // namespace

std::string CVirtualDriveRegistry::DefaultRoot() {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  if (xdg && xdg[0] == '/') return (fs::path(xdg) / "orvane").string();
  const char* home = std::getenv("HOME");
  return (fs::path(home && *home ? home : "/tmp") / ".local" / "state" / "orvane").string();
}

CVirtualDriveRegistry::CVirtualDriveRegistry(std::string root) : m_root(std::move(root)) {}

bool CVirtualDriveRegistry::Load(std::vector<CVirtualDrive>* out, std::string* error) const {
  out->clear();
  fs::path file = fs::path(m_root) / "drives.json";
  std::ifstream in(file);
  if (!in) return true;  // no registry yet: no drives
  nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("drives") || !j["drives"].is_array()) {
    if (error) *error = file.string() + ": not a drive registry";
    return false;
  }
  for (const auto& d : j["drives"]) {
    if (!d.is_object() || !d.contains("letter") || !d.contains("profile") || !d.contains("state")) continue;
    std::string l = d["letter"].is_string() ? d["letter"].get<std::string>() : "";
    CVirtualDrive v;
    if (l.size() != 1 || !NormaliseLetter(l[0], &v.letter, nullptr)) continue;
    if (!d["profile"].is_string() || !d["state"].is_string()) continue;
    v.profile = d["profile"].get<std::string>();
    v.stateDir = d["state"].get<std::string>();
    out->push_back(v);
  }
  std::sort(out->begin(), out->end(), [](const CVirtualDrive& a, const CVirtualDrive& b) { return a.letter < b.letter; });
  return true;
}

bool CVirtualDriveRegistry::Store(const std::vector<CVirtualDrive>& drives, std::string* error) const {
  std::error_code ec;
  fs::create_directories(m_root, ec);
  nlohmann::json j;
  j["drives"] = nlohmann::json::array();
  for (const auto& d : drives)
    j["drives"].push_back({{"letter", std::string(1, d.letter)}, {"profile", d.profile}, {"state", d.stateDir}});
  std::string text = j.dump(1) + "\n";
  fs::path file = fs::path(m_root) / "drives.json";
  fs::path tmp = fs::path(m_root) / ("drives.json.tmp." + std::to_string(::getpid()));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!ok || ::rename(tmp.c_str(), file.c_str()) != 0) {
    ::unlink(tmp.c_str());
    if (error) *error = "cannot write " + file.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool CVirtualDriveRegistry::Create(char letter, const std::string& profile, const std::string& stateDir,
                                   std::string* error, const std::string& medium) {
  char l;
  if (!NormaliseLetter(letter, &l, error)) return false;
  CDriveProfile p;
  if (!FindDriveProfile(profile, &p)) {
    if (error) *error = "unknown profile \"" + profile + "\"";
    return false;
  }
  CRegistryLock lock(m_root, true);
  std::vector<CVirtualDrive> drives;
  if (!Load(&drives, error)) return false;
  if (FindIn(drives, l)) {
    if (error) *error = std::string("virtual drive ") + l + " already exists";
    return false;
  }
  CVirtualDrive v;
  v.letter = l;
  v.profile = profile;
  std::error_code ec;
  fs::path dir = stateDir.empty() ? fs::path(m_root) / (std::string("drive-") + l)
                                  : fs::absolute(stateDir, ec).lexically_normal();
  if (dir.filename().empty() && dir.has_parent_path() && dir != dir.root_path()) dir = dir.parent_path();  // "dir/"
  v.stateDir = dir.string();
  const bool existed = fs::exists(dir, ec);
  fs::create_directories(v.stateDir, ec);
  if (!fs::is_directory(v.stateDir)) {
    if (error) *error = "cannot create the state folder " + v.stateDir + (ec ? ": " + ec.message() : "");
    return false;
  }
  std::vector<CVirtualDrive> with = drives;
  with.push_back(v);
  // Registered before the disc goes in, so that a registry we cannot write never costs the disc
  // a folder of the user's already held.
  if (!Store(with, error)) {
    if (!existed) fs::remove_all(dir, ec);
    return false;
  }
  std::string why;
  if (!medium.empty() && !InsertVirtualMedium(profile, v.stateDir, medium, &why)) {
    if (error) *error = "cannot insert " + medium + ": " + why;
    std::string ignored;
    Store(drives, &ignored);
    if (!existed) fs::remove_all(dir, ec);
    return false;
  }
  return true;
}

bool CVirtualDriveRegistry::List(std::vector<CVirtualDrive>* out, std::string* error) const {
  CRegistryLock lock(m_root, false);
  return Load(out, error);
}

bool CVirtualDriveRegistry::Find(char letter, CVirtualDrive* out, std::string* error) const {
  char l;
  if (!NormaliseLetter(letter, &l, error)) return false;
  std::vector<CVirtualDrive> drives;
  if (!List(&drives, error)) return false;
  if (const CVirtualDrive* d = FindIn(drives, l)) {
    *out = *d;
    return true;
  }
  if (error) *error = std::string("no virtual drive ") + l;
  return false;
}

bool CVirtualDriveRegistry::Remove(char letter, std::string* error) {
  char l;
  if (!NormaliseLetter(letter, &l, error)) return false;
  CRegistryLock lock(m_root, true);
  std::vector<CVirtualDrive> drives;
  if (!Load(&drives, error)) return false;
  const CVirtualDrive* found = FindIn(drives, l);
  if (!found) {
    if (error) *error = std::string("no virtual drive ") + l;
    return false;
  }
  const CVirtualDrive v = *found;
  std::erase_if(drives, [&](const CVirtualDrive& d) { return d.letter == l; });
  if (!Store(drives, error)) return false;
  std::error_code ec;
  if (IsInside(v.stateDir, m_root)) {
    fs::remove_all(v.stateDir, ec);
  } else {
    CSimMedium::RemoveSaved(v.stateDir, nullptr);
    fs::remove(fs::path(v.stateDir) / "faults", ec);
  }
  return true;
}

bool ParseSimDriveSpec(const std::string& spec, std::string* profile, std::string* stateDir, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = "bad emulated drive \"" + spec + "\": " + why;
    return false;
  };
  if (spec.rfind("sim:", 0) != 0) return fail("expected sim:PROFILE@STATE_DIR");
  size_t at = spec.find('@', 4);
  if (at == std::string::npos) return fail("no @STATE_DIR");
  std::string p = spec.substr(4, at - 4), dir = spec.substr(at + 1);
  CDriveProfile found;
  if (!FindDriveProfile(p, &found)) return fail("unknown profile \"" + p + "\"");
  if (dir.empty() || dir[0] != '/') return fail("the state folder must be an absolute path");
  *profile = p;
  *stateDir = dir;
  return true;
}

bool InsertVirtualMedium(const std::string& profile, const std::string& stateDir, const std::string& medium,
                         std::string* error) {
  if (stateDir.empty()) {
    if (error) *error = "a virtual drive needs a state folder";
    return false;
  }
  auto r = CEmulatedRecorder::Open(profile, stateDir, error);
  if (!r) return false;
  if (!r->LoadMedium(medium, error)) return false;
  return r->Save(error);
}

bool ExportVirtualMedium(const std::string& profile, const std::string& stateDir, const std::string& out,
                         int session, std::string* error, bool force) {
  auto r = CEmulatedRecorder::Open(profile, stateDir, error);
  if (!r) return false;
  return r->Export(out, session, error, force);
}

bool DescribeVirtualMedium(const std::string& stateDir, CSimMediumInfo* out, std::string* error) {
  std::string why;
  auto m = CSimMedium::LoadSaved(stateDir, &why);
  if (!m) {
    *out = CSimMediumInfo{};
    if (!why.empty()) {
      if (error) *error = why;
      return false;
    }
    return true;
  }
  *out = m->Info();
  return true;
}
