#pragma once
// The drives every `orvane` command sees: the device namespace (ORVANE_DRIVES, or the optical
// devices the kernel shows) plus the virtual drives of the user's registry
// ($XDG_STATE_HOME/orvane, fallback ~/.local/state/orvane). On a machine with no drive at all the
// host makes one: virtual drive V, profile dvd-writer, with a blank cd-r, so that a first
// `orvane burn` works and `orvane virtual export V disc.iso` hands the disc back.
//
// "No drive at all" means: ORVANE_DRIVES is not set, the kernel shows no optical device and the
// registry is empty. An ORVANE_DRIVES that is set, even to nothing, is the user's own choice of
// drives and never gets a default beside it.
//
// The command-line host is the only place that knows about the registry; the control finds the
// drives through the namespace like any other host's drives.

#include <string>
#include <vector>

inline constexpr char kDefaultVirtualLetter = 'V';
inline constexpr const char* kDefaultVirtualProfile = "dvd-writer";
inline constexpr const char* kDefaultVirtualMedium = "cd-r";

struct CVirtualSetup {
  bool mapped = false;               // the registry's drives are in the namespace
  bool createdDefault = false;       // this run made drive V
  std::vector<std::string> notices;  // lines for standard error (without the "orvane: " prefix)
};

// Adds the registry's virtual drives to the namespace (a letter the namespace already lists
// keeps its listed device, with a notice) and, when allowDefault and no drive exists at all,
// creates drive V. A registry that cannot be read is left out with a notice (and no V is made
// over it). False with *error when V cannot be made; the registry is left as it was.
bool SetupVirtualDrives(bool allowDefault, CVirtualSetup* out, std::string* error);

// Where an emulated drive keeps its medium, found by letter among the registry's drives and the
// emulated drives of ORVANE_DRIVES.
struct CEmulatedDriveRef {
  char letter = 0;
  std::string profile;
  std::string stateDir;
  bool fromRegistry = false;  // false: ORVANE_DRIVES names it
  std::string hiddenBy;       // registry drive whose letter ORVANE_DRIVES or a real drive takes
};

// "" when no listed drive (ORVANE_DRIVES, or an optical drive of the machine) has `letter`;
// otherwise what has it, e.g. "E=/dev/sr0 of ORVANE_DRIVES".
std::string ListedLetterOwner(char letter);

// Every emulated drive with a state folder, in letter order (registry drives hidden by a listed
// letter included, with hiddenBy set).
bool ListEmulatedDrives(std::vector<CEmulatedDriveRef>* out, std::string* error);
// The drive that `letter` names for insert/export: false with a reason for an unknown letter,
// a real device, or an emulated drive that keeps its medium in memory only.
bool FindEmulatedDrive(char letter, CEmulatedDriveRef* out, std::string* error);
