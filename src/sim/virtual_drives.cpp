/*
 * Keeps the list of virtual drives in drives.json and changes the discs in their state folders.
 * Registry methods that take a letter normalise it first; then CRegistryLock is taken on the root
 * and Load reads the list, which a change edits and hands to Store to be written back whole. Load
 * and Store take no lock themselves, so the public method must hold it around both. The free
 * functions at the end know nothing of the registry or its lock and work from a description, a
 * profile or a state folder alone; Create calls InsertVirtualMedium while it still holds the lock.
 */
#include "sim/virtual_drives.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/file_io.h"
#include "platform/system_info.h"
#include "sim/drive_profile.h"
#include "sim/emulated_recorder.h"

namespace {

// Folds to upper case, so 'd' and 'D' name the same drive. *out is written only on success.
bool NormaliseLetter(char in, char* out, std::string* error) {
  // toupper is undefined for negative values other than EOF, which a plain char above 127 may be,
  // hence the cast.
  char c = static_cast<char>(std::toupper(static_cast<unsigned char>(in)));
  if (c < 'A' || c > 'Z') {
    if (error) *error = std::string("a drive letter is A to Z, not '") + in + "'";
    return false;
  }
  *out = c;
  return true;
}

// Serialises registry changes between processes: a change reads, edits and replaces the registry
// (and loads a new drive's first disc) under an exclusive lock on Root()/drives.lock; readers
// take it shared, so they never see a drive whose disc is not in yet. The registry file itself
// is replaced by rename, so it cannot carry the lock. Without it two `orvane virtual new` at
// once could each store their own list and lose the other's drive.
class CRegistryLock {
 public:
  // An exclusive lock makes the root and the lock file when needed; a shared one only opens what
  // is there, so listing drives creates nothing. With no lock file to open, as before the first
  // drive exists, a reader goes on unlocked.
  CRegistryLock(const std::string& root, bool exclusive) {
    const std::string file = JoinPath(root, "drives.lock");
    bool open = false;
    if (exclusive)
      open = MakeDirectories(root).ok() && CFile::Open(file, OpenMode::kCreate, &m_file).ok();
    if (!open)
      open = CFile::Open(file, OpenMode::kRead, &m_file).ok();  // a registry we may only read
    if (open) (void)m_file.Lock(exclusive);
  }
  CRegistryLock(const CRegistryLock&) = delete;
  CRegistryLock& operator=(const CRegistryLock&) = delete;

 private:
  CFile m_file;
};

// A registry lists at most 26 drives; anything much larger is not one.
constexpr size_t kMaxRegistryBytes = 1u << 20;

// Returns null or a pointer into the given vector, good only until that vector changes.
const CVirtualDrive* FindIn(const std::vector<CVirtualDrive>& drives, char letter) {
  for (const auto& d : drives)
    if (d.letter == letter) return &d;
  return nullptr;
}

}  // namespace

std::string CVirtualDriveRegistry::DefaultRoot() {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  if (xdg && xdg[0] == '/') return JoinPath(xdg, "orvane");
  const char* home = std::getenv("HOME");
  // With HOME unset or empty the root becomes /tmp/.local/state/orvane.
  return JoinPath(home && *home ? home : "/tmp", ".local/state/orvane");
}

CVirtualDriveRegistry::CVirtualDriveRegistry(std::string root) : m_root(std::move(root)) {}

// A missing file is an empty list and a success, but an unreadable or malformed one fails, which
// stops Create and Remove before Store could overwrite it. A single bad entry is skipped instead,
// and the next change then drops it from the file, since Store writes only what it is given.
bool CVirtualDriveRegistry::Load(std::vector<CVirtualDrive>* out, std::string* error) const {
  out->clear();
  const std::string file = JoinPath(m_root, "drives.json");
  std::string text;
  if (const Status s = ReadFileBounded(file, kMaxRegistryBytes, &text); !s.ok()) {
    if (s.code() == StatusCode::kNotFound) return true;  // no registry yet: no drives
    if (error) *error = "cannot read the drive registry: " + s.message();
    return false;
  }
  // The last argument turns parse exceptions off; bad JSON comes back as a discarded value and is
  // caught by the next test.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("drives") || !j["drives"].is_array()) {
    if (error) *error = file + ": not a drive registry";
    return false;
  }
  for (const auto& d : j["drives"]) {
    if (!d.is_object() || !d.contains("letter") || !d.contains("profile") || !d.contains("state"))
      continue;
    std::string l = d["letter"].is_string() ? d["letter"].get<std::string>() : "";
    CVirtualDrive v;
    if (l.size() != 1 || !NormaliseLetter(l[0], &v.letter, nullptr)) continue;
    if (!d["profile"].is_string() || !d["state"].is_string()) continue;
    v.profile = d["profile"].get<std::string>();
    v.stateDir = d["state"].get<std::string>();
    // Registries written before the flag existed: orvane made only the folders in its own root.
    if (d.contains("created") && d["created"].is_boolean())
      v.createdFolder = d["created"].get<bool>();
    else
      v.createdFolder = IsInsideFolder(v.stateDir, m_root);
    out->push_back(v);
  }
  // Create appends the new drive at the end, so the order by letter is made here on reading, not
  // kept in the file.
  std::sort(out->begin(), out->end(),
            [](const CVirtualDrive& a, const CVirtualDrive& b) { return a.letter < b.letter; });
  return true;
}

bool CVirtualDriveRegistry::Store(const std::vector<CVirtualDrive>& drives,
                                  std::string* error) const {
  nlohmann::json j;
  // Set even when there are no drives, because Load refuses a registry whose "drives" is not an
  // array.
  j["drives"] = nlohmann::json::array();
  for (const auto& d : drives)
    j["drives"].push_back({{"letter", std::string(1, d.letter)},
                           {"profile", d.profile},
                           {"state", d.stateDir},
                           {"created", d.createdFolder}});
  const std::string text = j.dump(1) + "\n";
  CReplaceOptions replace;
  // Process 4321 gets the suffix ".tmp.4321", so two processes do not share a temporary name even
  // if one got here without the lock.
  replace.partSuffix = ".tmp." + std::to_string(::getpid());
  Status s = MakeDirectories(m_root);
  if (s.ok()) s = WriteFileAtomic(JoinPath(m_root, "drives.json"), text, replace);
  if (!s.ok()) {
    if (error) *error = "cannot write the drive registry: " + s.message();
    return false;
  }
  return true;
}

// Letter and profile are checked before anything touches the disk. If Store or the insert fails,
// the folder is removed again when it was missing at the start; a failed insert also puts the old
// list back.
bool CVirtualDriveRegistry::Create(char letter, const std::string& profile,
                                   const std::string& stateDir, std::string* error,
                                   const std::string& medium) {
  char l;
  if (!NormaliseLetter(letter, &l, error)) return false;
  CDriveProfile p;
  if (!FindDriveProfile(profile, &p)) {
    if (error) *error = "unknown profile \"" + profile + "\"";
    return false;
  }
  // Held through the insert and its roll-back, so a reader that waits for the lock does not see a
  // drive that is about to be withdrawn.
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
  // A given path is made absolute because a later run may start in another directory. Without one,
  // letter E gets drive-E under the root.
  v.stateDir =
      stateDir.empty() ? JoinPath(m_root, std::string("drive-") + l) : AbsolutePath(stateDir);
  // Has to be asked before MakeDirectories, after which the folder exists either way. The
  // roll-back here and Remove depend on the answer.
  const bool existed = KindOf(v.stateDir, false) != FileKind::kMissing;
  v.createdFolder = !existed;
  if (const Status s = MakeDirectories(v.stateDir); !s.ok()) {
    if (error) *error = "cannot create the state folder: " + s.message();
    return false;
  }
  // The new entry goes into a copy, so that drives stays the list to go back to.
  std::vector<CVirtualDrive> with = drives;
  with.push_back(v);
  // Registered before the disc goes in, so that a registry we cannot write never costs the disc
  // a folder of the user's already held.
  if (!Store(with, error)) {
    if (!existed) (void)RemoveTree(v.stateDir);
    return false;
  }
  std::string why;
  if (!medium.empty() && !InsertVirtualMedium(profile, v.stateDir, medium, &why)) {
    if (error) *error = "cannot insert " + medium + ": " + why;
    // *error already tells why the insert failed; the roll-back gets its own string so that it
    // cannot overwrite that reason.
    std::string ignored;
    (void)Store(drives, &ignored);
    if (!existed) (void)RemoveTree(v.stateDir);
    return false;
  }
  return true;
}

bool CVirtualDriveRegistry::List(std::vector<CVirtualDrive>* out, std::string* error) const {
  CRegistryLock lock(m_root, false);
  return Load(out, error);
}

// The lock ends with List, so *out is a snapshot: another process may remove the drive right
// afterwards.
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

// Unregisters first and deletes afterwards, so a registry that cannot be written costs no data.
// Once the list is stored the result is true, even if some files could not be deleted.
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
  // found points into drives, which the next statement edits, so the entry is copied out first.
  const CVirtualDrive v = *found;
  std::erase_if(drives, [&](const CVirtualDrive& d) { return d.letter == l; });
  if (!Store(drives, error)) return false;
  // Both conditions are needed: a folder in the root that existed before the drive, or one orvane
  // made elsewhere, takes the gentler path below.
  if (v.createdFolder && IsInsideFolder(v.stateDir, m_root)) {
    (void)RemoveTree(v.stateDir);
    return true;
  }
  // Elsewhere only what orvane put there goes: the disc, and the folder when orvane made it and
  // nothing else is left in it. A fault script is the user's.
  (void)CSimMedium::RemoveSaved(v.stateDir, nullptr);
  if (v.createdFolder) (void)RemoveDirectory(v.stateDir);
  return true;
}

// *profile and *stateDir are written only after every check has passed.
bool ParseSimDriveDescription(const std::string& description, std::string* profile,
                              std::string* stateDir, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = "bad emulated drive \"" + description + "\": " + why;
    return false;
  };
  if (description.rfind("sim:", 0) != 0) return fail("expected sim:PROFILE@STATE_DIR");
  // The first '@' after the prefix splits the text, so the folder may hold more of them:
  // "sim:x@/a@b" gives "x" and "/a@b".
  size_t at = description.find('@', 4);
  if (at == std::string::npos) return fail("no @STATE_DIR");
  std::string p = description.substr(4, at - 4), dir = description.substr(at + 1);
  CDriveProfile found;
  if (!FindDriveProfile(p, &found)) return fail("unknown profile \"" + p + "\"");
  if (dir.empty() || dir[0] != '/') return fail("the state folder must be an absolute path");
  *profile = p;
  *stateDir = dir;
  return true;
}

bool InsertVirtualMedium(const std::string& profile, const std::string& stateDir,
                         const std::string& medium, std::string* error) {
  if (stateDir.empty()) {
    if (error) *error = "a virtual drive needs a state folder";
    return false;
  }
  // Create takes an empty name to mean that the disc stays, and tests for it before calling; here
  // it is an error.
  if (medium.empty()) {
    if (error) *error = "no medium named (\"none\" takes the disc out)";
    return false;
  }
  auto r = CEmulatedRecorder::Open(profile, stateDir, error);
  if (!r) return false;
  // A failed load returns before Save, so this function does not save a half-done change.
  if (!r->LoadMedium(medium, error)) return false;
  return r->Save(error);
}

bool ExportVirtualMedium(const std::string& profile, const std::string& stateDir,
                         const std::string& out, int session, std::string* error, bool force) {
  auto r = CEmulatedRecorder::Open(profile, stateDir, error);
  if (!r) return false;
  return r->Export(out, session, error, force);
}

bool DescribeVirtualMedium(const std::string& stateDir, CSimMediumInfo* out, std::string* error) {
  // LoadSaved returns null both for an empty tray and for a failure, and only this text tells them
  // apart. It is a local string so that the test works when the caller passes no error.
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
