#include "sim/emulated_device.h"

#include <map>
#include <mutex>

#include "platform/devices/device_namespace.h"

namespace {

// The recorders this opener made, by the address the namespace hands out, so that a host can
// reach the recorder behind a letter without casting the namespace's target.
class COpenedRecorders {
 public:
  void Add(const std::shared_ptr<CEmulatedRecorder>& r) {
    std::lock_guard lock(m_mutex);
    for (auto it = m_byTarget.begin(); it != m_byTarget.end();)
      it = it->second.expired() ? m_byTarget.erase(it) : std::next(it);
    m_byTarget[static_cast<const IScsiTarget*>(r.get())] = r;
  }
  std::shared_ptr<CEmulatedRecorder> Find(const IScsiTarget* target) {
    std::lock_guard lock(m_mutex);
    auto it = m_byTarget.find(target);
    return it == m_byTarget.end() ? nullptr : it->second.lock();
  }

 private:
  std::mutex m_mutex;
  std::map<const IScsiTarget*, std::weak_ptr<CEmulatedRecorder>> m_byTarget;
};

COpenedRecorders& Opened() {
  static COpenedRecorders opened;
  return opened;
}

std::shared_ptr<IScsiTarget> OpenEmulatedTarget(const std::string& profile,
                                                const std::string& stateDir, std::string* error) {
  std::shared_ptr<CEmulatedRecorder> recorder = CEmulatedRecorder::Open(profile, stateDir, error);
  if (!recorder) return nullptr;
  Opened().Add(recorder);
  return recorder;
}

}  // namespace

// Referenced by the link line of every target that links orvane_sim (src/sim/CMakeLists.txt),
// so that the linker keeps this object and its registration runs before main.
extern "C" const bool orvane_sim_registered;
extern "C" const bool orvane_sim_registered = (RegisterEmulatorOpener(&OpenEmulatedTarget), true);

std::shared_ptr<CEmulatedRecorder> EmulatedRecorderFor(char letter, std::string* error) {
  auto target = CDeviceNamespace::Instance().TargetFor(letter, error);
  if (!target) return nullptr;
  auto recorder = Opened().Find(target.get());
  if (!recorder && error) *error = "not an emulated recorder";
  return recorder;
}
