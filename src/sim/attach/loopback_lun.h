#pragma once
// A SCSI device the kernel sees, made in configfs from two of its target modules: a user
// backstore of target_core_user (core/user_N/NAME, whose commands reach this process through a
// uio ring, see tcmu_ring.h) exported as LUN 0 of a tcm_loop target, whose initiator side is a
// local SCSI host. The sr and sg drivers then bind to it as to any drive: /dev/srN and /dev/sgN.
//
// Order matters both ways. The kernel probes the LUN (INQUIRY, MODE SENSE, ...) inside the call
// that links it, so the ring must be served on another thread before Export; and it may send
// commands while the LUN goes away, so Unexport comes before the ring stops, and RemoveBackstore
// after.

#include <cstdint>
#include <memory>
#include <string>

// The configfs names of one attachment: all a later process needs to take it down.
struct CLoopbackNames {
  std::string hba;     // "user_3": the backstore's HBA folder under target/core
  std::string device;  // "orvane_D": the backstore under it
  std::string wwn;     // "naa.5001405...": the tcm_loop target
};

// The kernel facilities an attachment needs: configfs mounted (mounted here when it is not),
// target_core_mod, target_core_user and tcm_loop loaded (loaded with modprobe when they are
// not). False with a one-line reason naming what is missing.
bool CheckLoopbackSupport(std::string* error);

class CLoopbackLun {
 public:
  // Makes the backstore `device` in a new user_N folder, its config string "orvane/<tag>", and
  // finds the uio device the kernel made for it. cmdTimeoutSeconds bounds how long the kernel
  // waits for this process to answer a command before it fails it.
  static std::unique_ptr<CLoopbackLun> CreateBackstore(const std::string& device,
                                                       const std::string& tag,
                                                       uint32_t cmdTimeoutSeconds,
                                                       std::string* error);
  ~CLoopbackLun();  // Unexport and RemoveBackstore, as far as not done yet
  CLoopbackLun(const CLoopbackLun&) = delete;
  CLoopbackLun& operator=(const CLoopbackLun&) = delete;

  const std::string& Uio() const { return m_uio; }  // "uio0"
  const CLoopbackNames& Names() const { return m_names; }

  // Makes the tcm_loop target with its nexus and links the backstore as LUN 0; the kernel
  // probes the device before this returns.
  bool Export(std::string* error);
  // The device nodes the sr and sg drivers made for LUN 0, waiting up to timeoutMs for them.
  // *sr is "" when no sr driver took the device (sr_mod not loaded).
  bool FindDevices(int timeoutMs, std::string* sr, std::string* sg, std::string* error);
  void Unexport();
  void RemoveBackstore();

  // Takes down what `names` made, for an attachment whose process ended without doing so.
  static void RemoveStale(const CLoopbackNames& names);

 private:
  CLoopbackLun() = default;
  CLoopbackNames m_names;
  std::string m_uio;
  bool m_exported = false;
  bool m_backstore = false;
};
