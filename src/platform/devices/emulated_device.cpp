// "sim:PROFILE@STATE_DIR" drives: the emulated recorder of src/sim behind the same handle as a
// real device.

#include "platform/devices/emulated_device.h"

#include "platform/devices/device_namespace.h"

// A null recorder from Open becomes an empty shared_ptr, so the caller tests one pointer for
// failure.
std::shared_ptr<IScsiTarget> OpenEmulatedTarget(const std::string& profile,
                                                const std::string& stateDir, std::string* error) {
  std::unique_ptr<CEmulatedRecorder> recorder = CEmulatedRecorder::Open(profile, stateDir, error);
  return std::shared_ptr<IScsiTarget>(std::move(recorder));
}

std::shared_ptr<CEmulatedRecorder> EmulatedRecorderFor(char letter, std::string* error) {
  auto target = CDeviceNamespace::Instance().TargetFor(letter, error);
  if (!target) return nullptr;
  // The cast shares ownership with the namespace's target, so the recorder lives at least as long
  // as the returned pointer; a target of another class gives null.
  auto recorder = std::dynamic_pointer_cast<CEmulatedRecorder>(target);
  if (!recorder && error) *error = "not an emulated recorder";
  return recorder;
}
