// liborvax2.so: the in-process server's four exports.
#include <dlfcn.h>

#include <string>

#include "control/class_factory.h"
#include "control/registration.h"
#include "platform/file_io.h"

namespace {
// The path this module was loaded from, which the record names as the server.
std::string ModulePath() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&ModulePath), &info) == 0 || !info.dli_fname) return "";
  const std::string resolved = CanonicalPath(info.dli_fname);
  return resolved.empty() ? info.dli_fname : resolved;
}
}  // namespace

extern "C" {

__attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid,
                                                                 void** out) {
  return Orvane2GetClassObject(clsid, iid, out);
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return Orvane2CanUnloadNow(); }

__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  const std::string path = ModulePath();
  if (path.empty()) return SELFREG_E_CLASS;
  return RegisterOrvane2(path);
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() { return UnregisterOrvane2(); }

}  // extern "C"
