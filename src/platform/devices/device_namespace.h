#pragma once
// The device namespace: which drive letters exist and what stands behind each one. Letters come
// from ORVANE_DRIVES ("E=/dev/sr0;V=sim:dvd-writer@/path/to/state"); when that variable is not set,
// the optical devices /sys/class/block/srN get letters from D on, in number order. On top of that
// list, a process can map letters itself: to an in-process IScsiTarget (tests, hosts) or to a
// device text (the virtual drives the command-line host keeps). Such mappings win over the list.
//
// Threading: every member is safe to call from any thread. A target handed out stays alive as
// long as its holder keeps the shared_ptr, even when the letter is unmapped meanwhile.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "platform/scsi_target.h"
#include "platform/status.h"

enum class eDeviceKind { kDeviceNode, kEmulated, kInProcess };

struct CDeviceEntry {
  char letter = ' ';
  eDeviceKind kind = eDeviceKind::kDeviceNode;
  std::string path;      // device node (kDeviceNode)
  std::string profile;   // emulator profile (kEmulated)
  std::string stateDir;  // emulator state folder; "" keeps the medium in memory (kEmulated)
  std::shared_ptr<IScsiTarget> target;  // kInProcess, or an emulator once opened

  // "/dev/sr0", "sim:PROFILE@DIR" or "in-process": how the entry was given.
  std::string Describe() const;
};

class CDeviceNamespace {
 public:
  static CDeviceNamespace& Instance();

  // Parses "L=DEVICE;L=DEVICE". A DEVICE is an absolute device path or "sim:PROFILE@STATE_DIR"
  // ("sim:PROFILE" keeps the medium in memory). Letters are A-Z in either case. Bad items are
  // skipped with a message in errors; a letter given twice keeps its first mapping.
  static std::vector<CDeviceEntry> ParseDriveList(const std::string& text,
                                                  std::vector<std::string>* errors);
  // srN entries of sysClassBlock whose SCSI type is 5 (or unknown), sorted by N, lettered from D
  // on; the node is devDir/srN.
  static std::vector<CDeviceEntry> ScanOpticalDevices(const std::string& sysClassBlock,
                                                      const std::string& devDir);
  // One DEVICE of ParseDriveList.
  static std::optional<CDeviceEntry> ParseDevice(char letter, const std::string& text,
                                                 std::string* error);

  // Re-reads ORVANE_DRIVES (or scans sysfs); in-process mappings stay.
  void Reload();
  // Maps letter to target in this process, replacing any earlier in-process mapping.
  Status MapTarget(char letter, std::shared_ptr<IScsiTarget> target);
  // Maps letter to a DEVICE text in this process (e.g. the virtual drives a host keeps).
  Status MapDevice(char letter, const std::string& text);
  // Maps letter to an emulated recorder of profile over stateDir ("" keeps it in memory).
  Status MapEmulated(char letter, const std::string& profile, const std::string& stateDir);
  // Removes the in-process mapping of letter; the list's entry (if any) shows again.
  void Unmap(char letter);
  void UnmapAll();

  std::optional<CDeviceEntry> Find(char letter);
  std::vector<CDeviceEntry> List();       // in letter order
  std::vector<std::string> ListErrors();  // problems found reading ORVANE_DRIVES

  // The IScsiTarget behind an emulated or in-process letter, opening an emulator on first use
  // (one instance per letter, shared by every handle). Null for device nodes and on failure.
  std::shared_ptr<IScsiTarget> TargetFor(char letter, std::string* error);

 private:
  CDeviceNamespace();
  void LoadLocked() REQUIRES(m_mutex);
  CDeviceEntry* FindLocked(char letter) REQUIRES(m_mutex);

  CMutex m_mutex;
  std::vector<CDeviceEntry> m_listed GUARDED_BY(m_mutex);  // from the environment or sysfs
  std::vector<CDeviceEntry> m_mapped GUARDED_BY(m_mutex);  // in-process mappings
  std::vector<std::string> m_errors GUARDED_BY(m_mutex);
};

// The upper-case letter of "\\.\L:" (either case of L), or nothing for any other text.
std::optional<char> ParseDevicePath(const std::string& path);
// "\\.\L:"
std::string DevicePathFor(char letter);

inline constexpr uint32_t kDriveTypeNoRootDir = 1;
inline constexpr uint32_t kDriveTypeCdRom = 5;
// 5 for a root "L:\" (or "L:") whose letter the namespace maps, 1 for anything else.
uint32_t GetDriveType(const std::string& rootPath);

// Opens the emulated recorder of profile over stateDir for a "sim:" letter; null with a reason.
using EmulatorOpener = std::shared_ptr<IScsiTarget> (*)(const std::string& profile,
                                                        const std::string& stateDir,
                                                        std::string* error);
// The emulator (src/sim) registers its opener when a program links it; the namespace itself
// knows nothing of it. Until one is registered, "sim:" letters fail to open with a reason.
void RegisterEmulatorOpener(EmulatorOpener opener);
