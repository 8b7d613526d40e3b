#pragma once
// CHost: what every subcommand of `orvane` shares: the common options, the control (made
// through its class factory and used only through IOrvane2 and the interfaces it hands out),
// and output helpers that honour -q and --json.
//
// Lifetime: one CHost per process; the control lives from Start() to the end of main.

#include <functional>
#include <memory>
#include <string>

#include "control/iorvane2.h"
#include "control/virtual_drives.h"

// Exit codes of the command-line host.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitVerifyMismatch = 3;
inline constexpr int kExitCancelled = 130;

struct COptions {
  std::string drive;         // -d L
  std::string logFile;       // --log FILE
  bool json = false;         // --json
  bool quiet = false;        // -q
  std::string settingsFile;  // --settings FILE: properties saved by `orvane settings --save`
};

class CHost {
 public:
  CHost() = default;
  ~CHost();
  CHost(const CHost&) = delete;
  CHost& operator=(const CHost&) = delete;

  COptions& Options() { return m_options; }

  // Adds the user's virtual drives to the drive namespace (and, on a machine without any drive,
  // creates the default virtual drive V unless switched off below), makes the control and
  // applies --log. False (with a message on stderr) when any of it fails.
  bool Start();
  // For commands that must not create the default drive (they use no drive, or manage the
  // virtual drives themselves); call before Start().
  void SetDefaultDrive(bool allow) { m_allowDefaultDrive = allow; }
  IOrvane2& Control() { return *m_control; }
  // --settings FILE was given: the control holds that file's properties, which the command's
  // own options change only where they are given.
  bool SettingsLoaded() const { return !m_options.settingsFile.empty(); }

  // Calls the control's InitDrives once per process; false (with an error line) when the drives
  // cannot be found.
  bool InitDrives();
  // Opens the drive named by -d, or without -d the first writer; false with an error line for
  // an unknown letter, a drive that is not a writer, or no writer at all. Calls InitDrives.
  bool OpenDrive();
  // The index of the drive with letter (case-insensitive), -1 when there is none.
  int FindDrive(char letter);
  // The drive a command uses without -d: the one ORVANE_DRIVE names, else the first writer on a
  // device node (a real drive), else virtual drive V when it is there, else the first emulated
  // writer; -1 when there is none (or ORVANE_DRIVE names no drive, which *why then says).
  // Calls InitDrives.
  int DefaultDrive(std::string* why = nullptr);
  // The letter of the drive OpenDrive opened ("" before).
  const std::string& OpenedLetter() const { return m_openedLetter; }
  // Whether the opened drive is free for a recording, close or erase: false, with the line
  // "WHAT failed: drive K: is in use by orvane, pid N", while another process or control has it.
  bool DriveIsFree(const std::string& what) const;
  // The reason the opened drive is taken ("" when it is free), as DriveIsFree says it.
  std::string DriveTakenText() const;
  // Holds the opened drive shared for the rest of a query, so that no recording starts under
  // it; false with the error line while a recording has it.
  bool ShareDrive(const std::string& what);

  // The subcommand chosen on the command line sets the action main runs after parsing.
  void SetAction(std::function<int(CHost&)> action) { m_action = std::move(action); }
  bool HasAction() const { return static_cast<bool>(m_action); }
  int RunAction() { return m_action(*this); }

  // A line on stdout unless -q.
  void Say(const std::string& line) const;
  // "orvane: <what>" on stderr (errors are shown even with -q).
  static void Error(const std::string& what);

 private:
  COptions m_options;
  IOrvane2* m_control = nullptr;  // one reference, released in the destructor
  std::function<int(CHost&)> m_action;
  bool m_drivesInitialised = false;
  std::string m_openedLetter;
  std::unique_ptr<CDriveLock> m_queryLock;
  bool m_allowDefaultDrive = true;
  bool m_drivesSetUp = false;
};
