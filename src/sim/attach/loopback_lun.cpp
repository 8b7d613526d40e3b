/*
 * Makes and removes a loopback SCSI device through configfs, where creating a folder, writing an
 * attribute or making a link is a request to the kernel. CheckLoopbackSupport comes first, as the
 * rest relies on the mounted tree and the loaded modules. A CLoopbackLun then goes through
 * CreateBackstore, Export and FindDevices, and is taken down by Unexport and RemoveBackstore. It
 * notes names and flags as it goes, so that a failure halfway can be undone by the destructor.
 * RemoveStale runs the same removal helpers from names alone, for a process that did not make the
 * device.
 */
#include "sim/attach/loopback_lun.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "platform/file_io.h"

// POSIX leaves it to the program to declare this; modprobe is started with our environment.
extern char** environ;

namespace {

constexpr const char* kConfigfs = "/sys/kernel/config";
constexpr const char* kCore = "/sys/kernel/config/target/core";
constexpr const char* kLoopback = "/sys/kernel/config/target/loopback";
constexpr long kConfigfsMagic = 0x62656570;

bool Exists(const std::string& path) { return KindOf(path) != FileKind::kMissing; }

// The mount point can exist with nothing mounted on it, so the file system type is compared, not
// just the path.
bool IsConfigfs(const char* path) {
  long type = 0;
  return FileSystemType(path, &type).ok() && type == kConfigfsMagic;
}

// A configfs attribute takes its value in a single write.
bool SetAttribute(const std::string& path, const std::string& value, std::string* error) {
  const Status s = WriteAttribute(path, value);
  // A null error is passed for writes whose failure the caller accepts.
  if (!s.ok() && error) *error = s.message();
  return s.ok();
}

// *made (when asked) is false when the folder was there already.
bool MakeDir(const std::string& path, std::string* error, bool* made = nullptr) {
  const Status s = MakeDirectory(path, 0755, made);
  if (!s.ok() && error) *error = s.message();
  return s.ok();
}

// Runs the first modprobe found and waits for it. No result is returned: callers look again for
// what they wanted loaded.
void RunModprobe(const char* module) {
  for (const char* tool : {"/sbin/modprobe", "/usr/sbin/modprobe", "/bin/modprobe"}) {
    if (!Exists(tool)) continue;
    pid_t pid;
    const char* argv[] = {tool, "-q", module, nullptr};
    if (::posix_spawn(&pid, tool, nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
      int status;
      // A signal can interrupt the wait; without the retry the caller could check for the module
      // before modprobe is done, and the child would stay unreaped.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    return;
  }
}

bool ModuleLoaded(const char* module) { return Exists(std::string("/sys/module/") + module); }

// "naa.5001405" (the prefix Linux targets use) and 9 random hex digits.
std::string RandomNaa() {
  std::random_device rd;
  // Keeps 36 bits, which is 9 hex digits. With the 7 fixed digits that makes the 16 of a 64-bit
  // NAA name: 0x1a gives "naa.500140500000001a".
  const uint64_t v = (static_cast<uint64_t>(rd()) << 32 | rd()) & 0xFFFFFFFFFull;
  char buf[32];
  std::snprintf(buf, sizeof buf, "naa.5001405%09llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string TpgPath(const CLoopbackNames& n) {
  return std::string(kLoopback) + "/" + n.wwn + "/tpgt_1";
}
// For "user_3" and "orvane_D" this is /sys/kernel/config/target/core/user_3/orvane_D.
std::string BackstorePath(const CLoopbackNames& n) {
  return std::string(kCore) + "/" + n.hba + "/" + n.device;
}

// Results are ignored so that parts already gone, or not yet made when Export failed, do not stop
// the rest. The order runs from the inside out, because configfs refuses to remove a folder that
// still holds links or folders made in it.
void RemoveExport(const CLoopbackNames& n) {
  if (n.wwn.empty()) return;
  const std::string tpg = TpgPath(n);
  // The LUN first (the kernel removes the SCSI device), then the nexus, then the target.
  (void)RemoveFile(tpg + "/lun/lun_0/" + n.device);
  (void)RemoveDirectory(tpg + "/lun/lun_0");
  // Writing NULL drops the nexus; this is skipped when the attribute reads empty, as there is none
  // to drop.
  if (Exists(tpg + "/nexus") && !ReadFirstLine(tpg + "/nexus").empty())
    SetAttribute(tpg + "/nexus", "NULL", nullptr);
  (void)RemoveDirectory(tpg);
  (void)RemoveDirectory(std::string(kLoopback) + "/" + n.wwn);
}

// The device folder lies inside the HBA folder and has to go first. The export must be gone by
// then, since its link keeps the backstore in use.
void RemoveBackstoreOf(const CLoopbackNames& n) {
  if (n.hba.empty()) return;
  if (!n.device.empty()) (void)RemoveDirectory(BackstorePath(n));
  (void)RemoveDirectory(std::string(kCore) + "/" + n.hba);
}

}  // namespace

bool CheckLoopbackSupport(std::string* error) {
  if (!Exists(kConfigfs)) {
    if (!ModuleLoaded("configfs")) RunModprobe("configfs");
    if (!Exists(kConfigfs)) {
      if (error)
        *error = "configfs is missing: the kernel has no /sys/kernel/config (module configfs)";
      return false;
    }
  }
  if (!IsConfigfs(kConfigfs)) {
    if (const Status s = MountPseudoFileSystem("configfs", kConfigfs); !s.ok()) {
      if (error) *error = "configfs is not mounted on /sys/kernel/config: " + s.message();
      return false;
    }
  }
  // target_core_mod leads the list because the other two build on it.
  for (const char* module : {"target_core_mod", "target_core_user", "tcm_loop"}) {
    if (!ModuleLoaded(module)) RunModprobe(module);
    // Checked again because RunModprobe does not tell whether it succeeded.
    if (!ModuleLoaded(module)) {
      if (error)
        *error =
            std::string("kernel module ") + module + " is not loaded and modprobe cannot load it";
      return false;
    }
  }
  if (!Exists(kCore)) {
    if (error) *error = "configfs has no target/core folder although target_core_mod is loaded";
    return false;
  }
  return true;
}

std::unique_ptr<CLoopbackLun> CLoopbackLun::CreateBackstore(const std::string& device,
                                                            const std::string& tag,
                                                            uint32_t cmdTimeoutSeconds,
                                                            std::string* error) {
  auto lun = std::unique_ptr<CLoopbackLun>(new CLoopbackLun());
  // A user_N of our own: other backstores of that kind (tcmu-runner's) are left alone.
  for (int n = 0; n < 1000 && lun->m_names.hba.empty(); ++n) {
    const std::string path = std::string(kCore) + "/user_" + std::to_string(n);
    bool made = false;
    if (!MakeDir(path, error, &made)) return nullptr;
    // A folder that was there already belongs to someone else: with user_0 and user_1 taken, this
    // ends with user_2.
    if (made) lun->m_names.hba = "user_" + std::to_string(n);
  }
  if (lun->m_names.hba.empty()) {
    if (error) *error = "no free user_N folder in " + std::string(kCore);
    return nullptr;
  }
  lun->m_names.device = device;
  // Set before the device folder is made, so that a failure below still removes the user_N folder.
  lun->m_backstore = true;
  const std::string dir = BackstorePath(lun->m_names);
  const std::string config = "orvane/" + tag;
  if (!MakeDir(dir, error) || !SetAttribute(dir + "/control", "dev_config=" + config, error) ||
      !SetAttribute(dir + "/control", "dev_size=" + std::to_string(uint64_t(8) << 30), error) ||
      !SetAttribute(dir + "/control", "hw_block_size=2048", error))
    return nullptr;
  // Room for the largest transfers programs send (a few MiB); older kernels lack the knob.
  SetAttribute(dir + "/control", "max_data_area_mb=32", nullptr);
  // Enabling makes the kernel register the uio device, so size, block size and config string have
  // to be set by now. The size of 8 GiB is 4194304 blocks of 2048 bytes.
  if (!SetAttribute(dir + "/enable", "1", error)) return nullptr;
  // Has to come before Export: target_core_user refuses to change this time-out while the
  // backstore is exported.
  if (!SetAttribute(dir + "/attrib/cmd_time_out", std::to_string(cmdTimeoutSeconds), error))
    return nullptr;
  // Resets the kernel's error handler sends reach the ring as TMR notices, so that the drive is
  // reset with the logical unit (kernels before 5.9 lack the knob and keep them to themselves).
  SetAttribute(dir + "/attrib/tmr_notification", "1", nullptr);
  // The uio device is named "tcm-user/<hba id>/<device>/<config>".
  const std::string suffix = "/" + device + "/" + config;
  std::vector<CDirEntry> uios;
  (void)ListDirectory("/sys/class/uio", &uios);
  for (const CDirEntry& e : uios) {
    const std::string name = ReadFirstLine("/sys/class/uio/" + e.name + "/name");
    // The HBA id in the middle is not compared: "tcm-user/3/orvane_D/orvane/D.1234" matches by its
    // end "/orvane_D/orvane/D.1234". The length test keeps the subtraction in compare from
    // wrapping below zero.
    if (name.rfind("tcm-user/", 0) == 0 && name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      lun->m_uio = e.name;
      break;
    }
  }
  if (lun->m_uio.empty()) {
    if (error) *error = "the kernel made no uio device for " + dir;
    return nullptr;
  }
  // devtmpfs (or udev) makes the node shortly after the device.
  for (int i = 0; i < 100 && !Exists("/dev/" + lun->m_uio); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The wait above lasts about 2 s at most (100 times 20 ms) and its outcome is not checked, so
  // the node may still be absent here.
  return lun;
}

CLoopbackLun::~CLoopbackLun() {
  Unexport();
  RemoveBackstore();
}

bool CLoopbackLun::Export(std::string* error) {
  if (!MakeDir(kLoopback, error)) return false;
  for (int attempt = 0; attempt < 10 && !m_exported; ++attempt) {
    // A name that is already taken gives made == false, and another random one is tried, up to 10
    // in all.
    const std::string wwn = RandomNaa();
    bool made = false;
    if (const Status s = MakeDirectory(std::string(kLoopback) + "/" + wwn, 0755, &made); !s.ok()) {
      if (error)
        *error =
            std::string("cannot create a tcm_loop target in ") + kLoopback + ": " + s.message();
      return false;
    }
    if (made) {
      m_names.wwn = wwn;
      // Set as soon as the target folder exists, so that Unexport clears a target whose later
      // steps failed.
      m_exported = true;
    }
  }
  if (!m_exported) {
    if (error) *error = "cannot find a free tcm_loop target name";
    return false;
  }
  const std::string tpg = TpgPath(m_names);
  // The nexus before the LUN: without it the kernel's probe of the LUN finds no path.
  if (!MakeDir(tpg, error) || !SetAttribute(tpg + "/nexus", RandomNaa(), error) ||
      !MakeDir(tpg + "/lun/lun_0", error))
    return false;
  // The link carries the device's name, and RemoveExport deletes it by that same name.
  if (const Status s = MakeSymlink(BackstorePath(m_names), tpg + "/lun/lun_0/" + m_names.device);
      !s.ok()) {
    if (error) *error = "cannot link the backstore as LUN 0 of " + tpg + ": " + s.message();
    return false;
  }
  return true;
}

bool CLoopbackLun::FindDevices(int timeoutMs, std::string* sr, std::string* sg,
                               std::string* error) {
  // "address" is host:channel:target of the local SCSI host tcm_loop made.
  const std::string address = ReadFirstLine(TpgPath(m_names) + "/address");
  if (address.empty()) {
    if (error) *error = "tcm_loop gives no SCSI address for " + TpgPath(m_names);
    return false;
  }
  // LUN 0 completes the address: "7:0:1" becomes /sys/bus/scsi/devices/7:0:1:0.
  const std::string dev = "/sys/bus/scsi/devices/" + address + ":0";
  sr->clear();
  sg->clear();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    std::vector<CDirEntry> entries;
    (void)ListDirectory(dev + "/block", &entries);
    for (const CDirEntry& e : entries) *sr = "/dev/" + e.name;
    (void)ListDirectory(dev + "/scsi_generic", &entries);
    for (const CDirEntry& e : entries) *sg = "/dev/" + e.name;
    // The loop ends early once both nodes exist. Without an sr driver it runs for the full
    // timeoutMs and then goes on with sg alone.
    const bool nodes = !sg->empty() && Exists(*sg) && !sr->empty() && Exists(*sr);
    if (nodes || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The sr node is optional, so one that did not appear is blanked; a missing sg node is an error.
  if (!sr->empty() && !Exists(*sr)) sr->clear();
  if (sg->empty() || !Exists(*sg)) {
    if (error) *error = "the kernel made no SCSI device for " + address + ":0";
    return false;
  }
  return true;
}

// The flag makes a second call do nothing, so the destructor may follow an explicit call.
void CLoopbackLun::Unexport() {
  if (!m_exported) return;
  RemoveExport(m_names);
  m_exported = false;
}

void CLoopbackLun::RemoveBackstore() {
  if (!m_backstore) return;
  RemoveBackstoreOf(m_names);
  m_backstore = false;
}

// Needs no object or flags: the helpers skip an empty wwn or hba and pass over entries that are
// already gone.
void CLoopbackLun::RemoveStale(const CLoopbackNames& names) {
  RemoveExport(names);
  RemoveBackstoreOf(names);
}
