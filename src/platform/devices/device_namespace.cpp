/*
 * Decides what stands behind each drive letter and hands out the target for letters served inside
 * the process. The constructor and Reload fill m_listed from ORVANE_DRIVES or a sysfs scan, while
 * the Map functions fill m_mapped; FindLocked searches m_mapped first, so a mapping hides a listed
 * entry. Text from the variable and from MapDevice goes through ParseDevice, which gives both the
 * same syntax. TargetFor opens an emulator through the registered opener and caches it in the
 * entry, so the cache goes when the entry is replaced. One mutex guards the lists and the cached
 * targets.
 */
#include "platform/devices/device_namespace.h"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>

namespace {

// Set once at start-up by the emulator's registration (a static initialiser), read by TargetFor.
std::atomic<EmulatorOpener> g_emulatorOpener{nullptr};

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// The cast to unsigned char is needed because toupper on a negative char is undefined. Letters in
// entries all pass through here or start at 'D', so they can be compared directly.
std::optional<char> NormaliseLetter(char c) {
  const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (u < 'A' || u > 'Z') return std::nullopt;
  return u;
}

// Accepts 1 to 64 characters; '/', '.' and '@' are among those refused, so a profile cannot look
// like a path.
bool ValidProfileName(const std::string& p) {
  if (p.empty() || p.size() > 64) return false;
  return std::all_of(p.begin(), p.end(), [](char c) {
    return std::islower(static_cast<unsigned char>(c)) ||
           std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

constexpr const char* kSimPrefix = "sim:";

}  // namespace

std::string CDeviceEntry::Describe() const {
  switch (kind) {
    case eDeviceKind::kDeviceNode:
      return path;
    case eDeviceKind::kEmulated:
      return std::string(kSimPrefix) + profile + (stateDir.empty() ? "" : "@" + stateDir);
    case eDeviceKind::kInProcess:
      return "in-process";
  }
  return "";
}

std::optional<CDeviceEntry> CDeviceNamespace::ParseDevice(char letter, const std::string& rawText,
                                                          std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<CDeviceEntry> {
    if (error) *error = why;
    return std::nullopt;
  };
  const auto l = NormaliseLetter(letter);
  if (!l) return fail(std::string("not a drive letter: '") + letter + "'");
  const std::string text = Trim(rawText);
  CDeviceEntry e;
  e.letter = *l;
  // rfind at position 0 tests the start of the text alone. The 4 below is the length of kSimPrefix
  // and must change with it.
  if (text.rfind(kSimPrefix, 0) == 0) {
    const std::string rest = text.substr(4);
    // The first '@' splits the text, so later ones stay in the folder: "dvd@/a@b" gives profile
    // "dvd" and folder "/a@b". Without an '@', at is npos and substr takes the whole rest; an '@'
    // with nothing after it counts as no folder.
    const size_t at = rest.find('@');
    e.kind = eDeviceKind::kEmulated;
    e.profile = rest.substr(0, at);
    if (at != std::string::npos) e.stateDir = rest.substr(at + 1);
    if (!ValidProfileName(e.profile)) return fail("bad emulator profile in '" + text + "'");
    if (!e.stateDir.empty() && e.stateDir[0] != '/')
      return fail("emulator state folder must be an absolute path: '" + text + "'");
    return e;
  }
  if (text.empty() || text[0] != '/')
    return fail("device must be an absolute path: '" + text + "'");
  e.kind = eDeviceKind::kDeviceNode;
  e.path = text;
  return e;
}

std::vector<CDeviceEntry> CDeviceNamespace::ParseDriveList(const std::string& text,
                                                           std::vector<std::string>* errors) {
  std::vector<CDeviceEntry> out;
  size_t pos = 0;
  // In "D=/dev/sr0;E=/dev/sr1" the first item ends at 10 and pos becomes 11; the second ends at
  // the size, 21, and pos 22 stops the loop. A trailing ';' gives one more, empty item, which is
  // skipped without an error.
  while (pos <= text.size()) {
    size_t end = text.find(';', pos);
    if (end == std::string::npos) end = text.size();
    const std::string item = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    std::string why;
    // The '=' must be the second character, which makes item[0] and substr(2) valid. "EE=/dev/sr0"
    // and "E =/dev/sr0" are refused, while a space after the '=' is trimmed by ParseDevice.
    if (eq != 1) {
      if (errors) errors->push_back("expected L=DEVICE, got '" + item + "'");
      continue;
    }
    auto e = ParseDevice(item[0], item.substr(2), &why);
    if (!e) {
      if (errors) errors->push_back(why);
      continue;
    }
    // Letters are upper-case by now, so "e=" after "E=" counts as a repeat.
    const bool taken = std::any_of(out.begin(), out.end(),
                                   [&](const CDeviceEntry& o) { return o.letter == e->letter; });
    if (taken) {
      if (errors)
        errors->push_back(std::string("letter ") + e->letter + " given twice; keeping the first");
      continue;
    }
    out.push_back(std::move(*e));
  }
  std::sort(out.begin(), out.end(),
            [](const CDeviceEntry& a, const CDeviceEntry& b) { return a.letter < b.letter; });
  return out;
}

std::vector<CDeviceEntry> CDeviceNamespace::ScanOpticalDevices(const std::string& sysClassBlock,
                                                               const std::string& devDir) {
  std::vector<std::pair<unsigned long, std::string>> found;
  if (DIR* d = ::opendir(sysClassBlock.c_str())) {
    while (dirent* ent = ::readdir(d)) {
      const std::string name = ent->d_name;
      if (name.size() < 3 || name.compare(0, 2, "sr") != 0) continue;
      if (!std::all_of(name.begin() + 2, name.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        continue;
      if (name.size() > 8) continue;  // sr + at most 6 digits
      // The SCSI peripheral type, when sysfs shows it, must be 5 (CD/DVD).
      std::ifstream type(sysClassBlock + "/" + name + "/device/type");
      int t = -1;
      if (type >> t && t != 5) continue;
      // The length limit above keeps the number small enough for stoul not to throw.
      found.emplace_back(std::stoul(name.substr(2)), name);
    }
    ::closedir(d);
  }
  // Pairs sort by number first, so sr2 comes before sr10, which a sort on names would reverse.
  std::sort(found.begin(), found.end());
  std::vector<CDeviceEntry> out;
  char letter = 'D';
  for (const auto& f : found) {
    // D to Z gives 23 letters; devices beyond that are left out.
    if (letter > 'Z') break;
    CDeviceEntry e;
    e.letter = letter++;
    e.kind = eDeviceKind::kDeviceNode;
    e.path = devDir + "/" + f.second;
    out.push_back(std::move(e));
  }
  return out;
}

CDeviceNamespace& CDeviceNamespace::Instance() {
  static CDeviceNamespace instance;
  return instance;
}

CDeviceNamespace::CDeviceNamespace() {
  CMutexLock lock(m_mutex);
  LoadLocked();
}

// Replacing m_listed also drops the emulator targets cached in its entries, so the next TargetFor
// on such a letter opens a new instance even while older handles still hold the former one.
void CDeviceNamespace::LoadLocked() {
  m_errors.clear();
  // A variable that is set, even to nothing, replaces the scan: ORVANE_DRIVES="" means no drive.
  if (const char* env = std::getenv("ORVANE_DRIVES"))
    m_listed = ParseDriveList(env, &m_errors);
  else
    m_listed = ScanOpticalDevices("/sys/class/block", "/dev");
}

void CDeviceNamespace::Reload() {
  CMutexLock lock(m_mutex);
  LoadLocked();
}

Status CDeviceNamespace::MapTarget(char letter, std::shared_ptr<IScsiTarget> target) {
  const auto l = NormaliseLetter(letter);
  if (!l) return Status(StatusCode::kInvalidArgument, "not a drive letter");
  if (!target) return Status(StatusCode::kInvalidArgument, "no target");
  CDeviceEntry e;
  e.letter = *l;
  e.kind = eDeviceKind::kInProcess;
  e.target = std::move(target);
  CMutexLock lock(m_mutex);
  // Erasing and appending under one lock keeps at most one mapping per letter, and no reader sees
  // the gap between the two.
  std::erase_if(m_mapped, [&](const CDeviceEntry& o) { return o.letter == *l; });
  m_mapped.push_back(std::move(e));
  return Status::Ok();
}

Status CDeviceNamespace::MapDevice(char letter, const std::string& text) {
  std::string why;
  auto e = ParseDevice(letter, text, &why);
  if (!e) return Status(StatusCode::kInvalidArgument, why);
  CMutexLock lock(m_mutex);
  std::erase_if(m_mapped, [&](const CDeviceEntry& o) { return o.letter == e->letter; });
  m_mapped.push_back(std::move(*e));
  return Status::Ok();
}

Status CDeviceNamespace::MapEmulated(char letter, const std::string& profile,
                                     const std::string& stateDir) {
  // Going through the text form gives profile and folder the checks of ParseDevice, so a relative
  // stateDir is refused.
  return MapDevice(letter,
                   std::string(kSimPrefix) + profile + (stateDir.empty() ? "" : "@" + stateDir));
}

void CDeviceNamespace::Unmap(char letter) {
  const auto l = NormaliseLetter(letter);
  if (!l) return;
  CMutexLock lock(m_mutex);
  std::erase_if(m_mapped, [&](const CDeviceEntry& o) { return o.letter == *l; });
}

void CDeviceNamespace::UnmapAll() {
  CMutexLock lock(m_mutex);
  m_mapped.clear();
}

// The pointer leads into one of the vectors and is good only while m_mutex is held and that vector
// is unchanged; Find and List therefore copy the entry out.
CDeviceEntry* CDeviceNamespace::FindLocked(char letter) {
  const auto l = NormaliseLetter(letter);
  if (!l) return nullptr;
  for (auto& e : m_mapped)
    if (e.letter == *l) return &e;
  for (auto& e : m_listed)
    if (e.letter == *l) return &e;
  return nullptr;
}

std::optional<CDeviceEntry> CDeviceNamespace::Find(char letter) {
  CMutexLock lock(m_mutex);
  if (CDeviceEntry* e = FindLocked(letter)) return *e;
  return std::nullopt;
}

std::vector<CDeviceEntry> CDeviceNamespace::List() {
  CMutexLock lock(m_mutex);
  std::vector<CDeviceEntry> out;
  for (char c = 'A'; c <= 'Z'; ++c)
    if (CDeviceEntry* e = FindLocked(c)) out.push_back(*e);
  return out;
}

std::vector<std::string> CDeviceNamespace::ListErrors() {
  CMutexLock lock(m_mutex);
  return m_errors;
}

std::shared_ptr<IScsiTarget> CDeviceNamespace::TargetFor(char letter, std::string* error) {
  CMutexLock lock(m_mutex);
  CDeviceEntry* e = FindLocked(letter);
  if (e == nullptr) {
    if (error) *error = "no such drive";
    return nullptr;
  }
  if (e->target) return e->target;
  if (e->kind != eDeviceKind::kEmulated) {
    if (error) *error = "not an emulated drive";
    return nullptr;
  }
  // Opened under the lock so that two first users of a letter share one emulator instance.
  const EmulatorOpener open = g_emulatorOpener.load();
  if (open == nullptr) {
    if (error) *error = "no emulator in this program";
    return nullptr;
  }
  // A failed open leaves target null, so the next call tries again. Other lookups wait while the
  // opener runs, as m_mutex stays held.
  e->target = open(e->profile, e->stateDir, error);
  return e->target;
}

// A later registration affects only emulators opened after it, since TargetFor returns a cached
// target first.
void RegisterEmulatorOpener(EmulatorOpener opener) { g_emulatorOpener.store(opener); }

std::optional<char> ParseDevicePath(const std::string& path) {
  // The prefix takes positions 0 to 3, the letter 4 and the colon 5, so the size test must come
  // before the indexing.
  if (path.size() != 6 || path.compare(0, 4, "\\\\.\\") != 0 || path[5] != ':') return std::nullopt;
  return NormaliseLetter(path[4]);
}

std::string DevicePathFor(char letter) { return std::string("\\\\.\\") + letter + ":"; }

// Only looks the letter up and opens nothing, so a listed drive whose node is missing still counts
// as a CD-ROM.
uint32_t GetDriveType(const std::string& rootPath) {
  const bool shaped = (rootPath.size() == 3 && rootPath[1] == ':' && rootPath[2] == '\\') ||
                      (rootPath.size() == 2 && rootPath[1] == ':');
  if (!shaped) return kDriveTypeNoRootDir;
  return CDeviceNamespace::Instance().Find(rootPath[0]) ? kDriveTypeCdRom : kDriveTypeNoRootDir;
}
