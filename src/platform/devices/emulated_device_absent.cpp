// Built while the emulated recorder is not part of the tree: "sim:" drives cannot be opened.

#include "platform/devices/device_namespace.h"

std::shared_ptr<IScsiTarget> OpenEmulatedTarget(const std::string& profile, const std::string&,
                                                std::string* error) {
  if (error) *error = "emulated recorder '" + profile + "' is not available in this build";
  return nullptr;
}
