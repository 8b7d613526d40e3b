#include "sim/attach/loopback_lun.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr const char* kConfigfs = "/sys/kernel/config";
constexpr const char* kCore = "/sys/kernel/config/target/core";
constexpr const char* kLoopback = "/sys/kernel/config/target/loopback";
constexpr long kConfigfsMagic = 0x62656570;

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool IsConfigfs(const char* path) {
  struct statfs s;
  return ::statfs(path, &s) == 0 && s.f_type == kConfigfsMagic;
}

// Writes one value to a configfs attribute in a single write, as configfs takes it.
bool WriteAttribute(const std::string& path, const std::string& value, std::string* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  const ssize_t n = ::write(fd, value.data(), value.size());
  const int saved = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(value.size())) {
    if (error) *error = "cannot write \"" + value + "\" to " + path + ": " + std::strerror(saved);
    return false;
  }
  return true;
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream f(path);
  std::string line;
  std::getline(f, line);
  return line;
}

bool MakeDir(const std::string& path, std::string* error) {
  if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
  if (error) *error = "cannot create " + path + ": " + std::strerror(errno);
  return false;
}

void RunModprobe(const char* module) {
  for (const char* tool : {"/sbin/modprobe", "/usr/sbin/modprobe", "/bin/modprobe"}) {
    if (!Exists(tool)) continue;
    pid_t pid;
    const char* argv[] = {tool, "-q", module, nullptr};
    if (::posix_spawn(&pid, tool, nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
      int status;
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
  const uint64_t v = (static_cast<uint64_t>(rd()) << 32 | rd()) & 0xFFFFFFFFFull;
  char buf[32];
  std::snprintf(buf, sizeof buf, "naa.5001405%09llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string TpgPath(const CLoopbackNames& n) {
  return std::string(kLoopback) + "/" + n.wwn + "/tpgt_1";
}
std::string BackstorePath(const CLoopbackNames& n) {
  return std::string(kCore) + "/" + n.hba + "/" + n.device;
}

void RemoveExport(const CLoopbackNames& n) {
  if (n.wwn.empty()) return;
  const std::string tpg = TpgPath(n);
  // The LUN first (the kernel removes the SCSI device), then the nexus, then the target.
  ::unlink((tpg + "/lun/lun_0/" + n.device).c_str());
  ::rmdir((tpg + "/lun/lun_0").c_str());
  if (Exists(tpg + "/nexus") && !ReadFirstLine(tpg + "/nexus").empty())
    WriteAttribute(tpg + "/nexus", "NULL", nullptr);
  ::rmdir(tpg.c_str());
  ::rmdir((std::string(kLoopback) + "/" + n.wwn).c_str());
}

void RemoveBackstoreOf(const CLoopbackNames& n) {
  if (n.hba.empty()) return;
  if (!n.device.empty()) ::rmdir(BackstorePath(n).c_str());
  ::rmdir((std::string(kCore) + "/" + n.hba).c_str());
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
  if (!IsConfigfs(kConfigfs) && ::mount("configfs", kConfigfs, "configfs", 0, nullptr) != 0) {
    if (error)
      *error =
          std::string("configfs is not mounted on /sys/kernel/config and cannot be mounted: ") +
          std::strerror(errno);
    return false;
  }
  for (const char* module : {"target_core_mod", "target_core_user", "tcm_loop"}) {
    if (!ModuleLoaded(module)) RunModprobe(module);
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
    if (::mkdir(path.c_str(), 0755) == 0)
      lun->m_names.hba = "user_" + std::to_string(n);
    else if (errno != EEXIST) {
      if (error) *error = "cannot create " + path + ": " + std::strerror(errno);
      return nullptr;
    }
  }
  if (lun->m_names.hba.empty()) {
    if (error) *error = "no free user_N folder in " + std::string(kCore);
    return nullptr;
  }
  lun->m_names.device = device;
  lun->m_backstore = true;
  const std::string dir = BackstorePath(lun->m_names);
  const std::string config = "orvane/" + tag;
  if (!MakeDir(dir, error) || !WriteAttribute(dir + "/control", "dev_config=" + config, error) ||
      !WriteAttribute(dir + "/control", "dev_size=" + std::to_string(uint64_t(8) << 30), error) ||
      !WriteAttribute(dir + "/control", "hw_block_size=2048", error))
    return nullptr;
  // Room for the largest transfers programs send (a few MiB); older kernels lack the knob.
  WriteAttribute(dir + "/control", "max_data_area_mb=32", nullptr);
  if (!WriteAttribute(dir + "/enable", "1", error)) return nullptr;
  if (!WriteAttribute(dir + "/attrib/cmd_time_out", std::to_string(cmdTimeoutSeconds), error))
    return nullptr;
  // Resets the kernel's error handler sends reach the ring as TMR notices, so that the drive is
  // reset with the logical unit (kernels before 5.9 lack the knob and keep them to themselves).
  WriteAttribute(dir + "/attrib/tmr_notification", "1", nullptr);
  // The uio device is named "tcm-user/<hba id>/<device>/<config>".
  const std::string suffix = "/" + device + "/" + config;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/sys/class/uio", ec)) {
    const std::string name = ReadFirstLine((e.path() / "name").string());
    if (name.rfind("tcm-user/", 0) == 0 && name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      lun->m_uio = e.path().filename().string();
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
  return lun;
}

CLoopbackLun::~CLoopbackLun() {
  Unexport();
  RemoveBackstore();
}

bool CLoopbackLun::Export(std::string* error) {
  if (!MakeDir(kLoopback, error)) return false;
  for (int attempt = 0; attempt < 10 && !m_exported; ++attempt) {
    const std::string wwn = RandomNaa();
    if (::mkdir((std::string(kLoopback) + "/" + wwn).c_str(), 0755) == 0) {
      m_names.wwn = wwn;
      m_exported = true;
    } else if (errno != EEXIST) {
      if (error)
        *error = std::string("cannot create a tcm_loop target in ") + kLoopback + ": " +
                 std::strerror(errno);
      return false;
    }
  }
  if (!m_exported) {
    if (error) *error = "cannot find a free tcm_loop target name";
    return false;
  }
  const std::string tpg = TpgPath(m_names);
  // The nexus before the LUN: without it the kernel's probe of the LUN finds no path.
  if (!MakeDir(tpg, error) || !WriteAttribute(tpg + "/nexus", RandomNaa(), error) ||
      !MakeDir(tpg + "/lun/lun_0", error))
    return false;
  if (::symlink(BackstorePath(m_names).c_str(), (tpg + "/lun/lun_0/" + m_names.device).c_str()) !=
      0) {
    if (error)
      *error = "cannot link the backstore as LUN 0 of " + tpg + ": " + std::strerror(errno);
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
  const fs::path dev = fs::path("/sys/bus/scsi/devices") / (address + ":0");
  sr->clear();
  sg->clear();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dev / "block", ec))
      *sr = "/dev/" + e.path().filename().string();
    for (const auto& e : fs::directory_iterator(dev / "scsi_generic", ec))
      *sg = "/dev/" + e.path().filename().string();
    const bool nodes = !sg->empty() && Exists(*sg) && !sr->empty() && Exists(*sr);
    if (nodes || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!sr->empty() && !Exists(*sr)) sr->clear();
  if (sg->empty() || !Exists(*sg)) {
    if (error) *error = "the kernel made no SCSI device for " + address + ":0";
    return false;
  }
  return true;
}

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

void CLoopbackLun::RemoveStale(const CLoopbackNames& names) {
  RemoveExport(names);
  RemoveBackstoreOf(names);
}
