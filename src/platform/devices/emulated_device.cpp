// "sim:PROFILE@STATE_DIR" drives: the emulated recorder of src/sim behind the same handle as a
// real device.

#include "platform/devices/device_namespace.h"
#include "sim/emulated_recorder.h"

std::shared_ptr<IScsiTarget> OpenEmulatedTarget(const std::string& profile,
                                                const std::string& stateDir, std::string* error) {
  std::unique_ptr<CEmulatedRecorder> recorder = CEmulatedRecorder::Open(profile, stateDir, error);
  return std::shared_ptr<IScsiTarget>(std::move(recorder));
}
