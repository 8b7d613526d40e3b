/*
 * Merges two sources of drives: the listed ones, from ORVANE_DRIVES or a scan of the machine, and
 * the virtual ones of the user's registry. SetupVirtualDrives maps the registry's drives into the
 * process-wide namespace; the lookup functions map nothing and work out the listing anew on each
 * call, so they do not depend on setup having run. In all of them a listed letter takes precedence
 * over a registry drive of the same letter. A registry drive that cannot be mapped costs only a
 * notice, while failing to make the default drive fails the setup.
 */
#include "virtual_setup.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

#include "control/virtual_drives.h"

namespace {

// The drives the environment gives, without anything this process mapped: what the namespace
// loads at start.
std::vector<CDeviceEntry> ListedDrives(bool* fromEnvironment) {
  // A variable that is set but empty is not null, so it still counts as the environment's list and
  // the machine is not scanned.
  const char* env = std::getenv("ORVANE_DRIVES");
  if (fromEnvironment) *fromEnvironment = env != nullptr;
  if (env) return CDeviceNamespace::ParseDriveList(env, nullptr);
  return CDeviceNamespace::ScanOpticalDevices("/sys/class/block", "/dev");
}

std::optional<CDeviceEntry> ListedDrive(const std::vector<CDeviceEntry>& listed, char letter) {
  // The first entry with the letter is the one returned, should a list hold it twice.
  for (const auto& e : listed)
    if (e.letter == letter) return e;
  return std::nullopt;
}

std::string WhereListed(const CDeviceEntry& e, bool fromEnvironment) {
  return std::string(1, e.letter) + "=" + e.Describe() +
         (fromEnvironment ? " of ORVANE_DRIVES" : " (an optical drive of this machine)");
}

// Makes drive V with a blank disc. On failure nothing of it is left in the registry.
bool CreateDefaultDrive(CVirtualDriveRegistry& registry, CVirtualSetup* out, std::string* error) {
  std::string why;
  // The disc goes in before another process can see the drive.
  if (!registry.Create(kDefaultVirtualLetter, kDefaultVirtualProfile, "", &why,
                       kDefaultVirtualMedium)) {
    // Another orvane may have made it at the same moment: use what the registry holds now.
    std::vector<CVirtualDrive> now;
    // createdDefault stays false and no notice is added on this path; the caller reads the
    // registry again and so picks up the other process's drive.
    if (registry.List(&now, nullptr) && !now.empty()) return true;
    if (error) *error = "no drive found, and the virtual drive V cannot be made: " + why;
    return false;
  }
  CVirtualDrive v;
  // The drive is looked up again because the notice needs its state folder, which the registry
  // chose.
  if (!registry.Find(kDefaultVirtualLetter, &v, &why)) {
    if (error) *error = "no drive found, and the virtual drive V cannot be made: " + why;
    return false;
  }
  out->createdDefault = true;
  out->notices.push_back(std::string("no drive found; using virtual drive V (") +
                         kDefaultVirtualProfile + ") with a blank " + kDefaultVirtualMedium +
                         "; its disc lives in " + v.stateDir);
  return true;
}

}  // namespace

bool SetupVirtualDrives(bool allowDefault, CVirtualSetup* out, std::string* error) {
  *out = CVirtualSetup{};
  CVirtualDriveRegistry registry;
  std::vector<CVirtualDrive> drives;
  std::string why;
  if (!registry.List(&drives, &why)) {
    // The other drives still work; no default is made, as it would replace the damaged file.
    out->notices.push_back("virtual drives left out: " + why);
    // mapped stays false, which is how the caller can tell that setup succeeded without the
    // registry's drives.
    return true;
  }
  bool fromEnvironment = false;
  const std::vector<CDeviceEntry> listed = ListedDrives(&fromEnvironment);

  // An empty drives list here means a registry that was read and holds nothing, since an
  // unreadable one has already returned above.
  if (allowDefault && drives.empty() && listed.empty() && !fromEnvironment) {
    if (!CreateDefaultDrive(registry, out, error)) return false;
    // Read again so that the new drive goes through the same mapping loop as any other registry
    // drive.
    if (!registry.List(&drives, error)) return false;
  }

  CDeviceNamespace& ns = CDeviceNamespace::Instance();
  for (const auto& d : drives) {
    // Checked before mapping, so that a registry drive never competes with a listed device for its
    // letter.
    if (auto shown = ListedDrive(listed, d.letter)) {
      out->notices.push_back(std::string("virtual drive ") + d.letter + " is hidden by " +
                             WhereListed(*shown, fromEnvironment));
      continue;
    }
    Status s = ns.MapEmulated(d.letter, d.profile, d.stateDir);
    if (!s.ok())
      out->notices.push_back(std::string("virtual drive ") + d.letter +
                             " left out: " + s.message());
  }
  // Set even when some drives were hidden or refused; the notices tell which.
  out->mapped = true;
  return true;
}

std::string ListedLetterOwner(char letter) {
  // The cast to unsigned char matters: toupper is undefined for a negative char other than EOF.
  const char l = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  bool fromEnvironment = false;
  const std::vector<CDeviceEntry> listed = ListedDrives(&fromEnvironment);
  if (auto e = ListedDrive(listed, l)) return WhereListed(*e, fromEnvironment);
  return "";
}

bool ListEmulatedDrives(std::vector<CEmulatedDriveRef>* out, std::string* error) {
  out->clear();
  CVirtualDriveRegistry registry;
  std::vector<CVirtualDrive> drives;
  if (!registry.List(&drives, error)) return false;
  bool fromEnvironment = false;
  const std::vector<CDeviceEntry> listed = ListedDrives(&fromEnvironment);
  for (const auto& d : drives) {
    CEmulatedDriveRef r;
    r.letter = d.letter;
    r.profile = d.profile;
    r.stateDir = d.stateDir;
    r.fromRegistry = true;
    // A hidden drive stays in the result, because its state folder still exists even though its
    // letter leads elsewhere.
    if (auto shown = ListedDrive(listed, d.letter))
      r.hiddenBy = WhereListed(*shown, fromEnvironment);
    out->push_back(std::move(r));
  }
  for (const auto& e : listed) {
    // Real devices and emulated drives without a state folder have no folder to report, so they
    // are passed over.
    if (e.kind != eDeviceKind::kEmulated || e.stateDir.empty()) continue;
    CEmulatedDriveRef r;
    r.letter = e.letter;
    r.profile = e.profile;
    r.stateDir = e.stateDir;
    out->push_back(std::move(r));
  }
  // Stability decides ties: registry drives were added first, so a hidden registry drive E comes
  // before the listed E that hides it.
  std::stable_sort(
      out->begin(), out->end(),
      [](const CEmulatedDriveRef& a, const CEmulatedDriveRef& b) { return a.letter < b.letter; });
  return true;
}

bool FindEmulatedDrive(char letter, CEmulatedDriveRef* out, std::string* error) {
  const char l = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  // Tested after upper-casing, so 'v' is accepted as V while '1' is refused; the message quotes
  // the letter as it was given.
  if (l < 'A' || l > 'Z') {
    if (error) *error = std::string("a drive letter is A to Z, not '") + letter + "'";
    return false;
  }
  bool fromEnvironment = false;
  const std::vector<CDeviceEntry> listed = ListedDrives(&fromEnvironment);
  // A listed letter wins over the registry, as it does for every other command.
  if (auto e = ListedDrive(listed, l)) {
    // Each path inside this block returns, so a listed letter that cannot be used is an error and
    // does not fall back to a registry drive of the same letter.
    if (e->kind != eDeviceKind::kEmulated) {
      if (error)
        *error = std::string("drive ") + l + " is " + e->Describe() + ", not an emulated drive";
      return false;
    }
    if (e->stateDir.empty()) {
      if (error)
        *error = std::string("drive ") + l + " (" + e->Describe() +
                 ") keeps its disc in memory only; give it a state folder in ORVANE_DRIVES "
                 "(sim:PROFILE@DIR)";
      return false;
    }
    *out = CEmulatedDriveRef{l, e->profile, e->stateDir, false, ""};
    return true;
  }
  CVirtualDriveRegistry registry;
  CVirtualDrive d;
  std::string why;
  // A failed Find does not tell an unknown letter from a registry that cannot be read, so List is
  // tried to separate the two, and its own error is the one reported.
  if (!registry.Find(l, &d, &why)) {
    std::vector<CVirtualDrive> all;
    if (!registry.List(&all, error)) return false;  // an unreadable registry says so
    if (error) *error = std::string("no emulated drive ") + l + " (see `orvane virtual list`)";
    return false;
  }
  *out = CEmulatedDriveRef{l, d.profile, d.stateDir, true, ""};
  return true;
}
