#pragma once
// Virtual drives for users: emulated recorders with a letter, a profile and a state folder,
// kept in a registry file ("drives.json") under $XDG_STATE_HOME/orvane (fallback
// ~/.local/state/orvane). The `orvane virtual new|list|insert|export|remove` subcommands are
// thin wrappers around these functions. Insert and export also work on a state folder that no
// registry names (drives given by ORVANE_DRIVES as L=sim:PROFILE@STATE_DIR).
//
// Changes from several processes at once are serialised by a lock file beside the registry; the
// registry file itself is replaced atomically, so it is never left half-written.

#include <string>
#include <vector>

#include "sim/sim_medium.h"

struct CVirtualDrive {
  char letter = 0;
  std::string profile;
  std::string stateDir;
  // orvane made the state folder (so `virtual remove` may take it away); a folder the user
  // named that existed before keeps everything but orvane's own files.
  bool createdFolder = false;
};

class CVirtualDriveRegistry {
 public:
  // $XDG_STATE_HOME/orvane, or ~/.local/state/orvane when XDG_STATE_HOME is unset or relative.
  static std::string DefaultRoot();
  explicit CVirtualDriveRegistry(std::string root = DefaultRoot());

  const std::string& Root() const { return m_root; }
  // Adds drive `letter` (A..Z, case-insensitive). stateDir "" = Root()/drive-L. Fails if the
  // letter is taken or the profile unknown. A medium (as for InsertVirtualMedium) is loaded
  // before any other process sees the drive; if that fails, the drive is not added and a folder
  // made for it is removed ("" leaves the folder's disc as it is).
  bool Create(char letter, const std::string& profile, const std::string& stateDir,
              std::string* error, const std::string& medium = "");
  bool List(std::vector<CVirtualDrive>* out, std::string* error) const;
  bool Find(char letter, CVirtualDrive* out, std::string* error) const;
  // Deletes the drive and its medium. A state folder under Root() is removed whole; a folder
  // elsewhere (the user's own) loses only the medium files this system wrote there.
  bool Remove(char letter, std::string* error);

 private:
  bool Load(std::vector<CVirtualDrive>* out, std::string* error) const;
  bool Store(const std::vector<CVirtualDrive>& drives, std::string* error) const;
  std::string m_root;
};

// Splits an ORVANE_DRIVES target "sim:PROFILE@STATE_DIR" (the part after "L="). The profile
// must be known and the state folder absolute, so that a drive list cannot point a recorder at
// a folder relative to wherever the program happens to run.
bool ParseSimDriveDescription(const std::string& description, std::string* profile,
                              std::string* stateDir, std::string* error);

// Loads a medium ("cd-r", ..., "FILE.iso", "audio-cd:A.wav,B.wav") into the drive of stateDir.
bool InsertVirtualMedium(const std::string& profile, const std::string& stateDir,
                         const std::string& medium, std::string* error);
// Exports session `session` (0 = last) of the medium in stateDir; see CEmulatedRecorder::Export.
bool ExportVirtualMedium(const std::string& profile, const std::string& stateDir,
                         const std::string& out, int session, std::string* error,
                         bool force = false);
// The medium saved in stateDir (type kNone when the tray is empty).
bool DescribeVirtualMedium(const std::string& stateDir, CSimMediumInfo* out, std::string* error);
