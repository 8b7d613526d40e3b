#include "control/registration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "control/iorvane2.h"
#include "platform/system_info.h"

namespace {

bool MakeFolders(const std::string& path) {
  // mkdir -p: every missing component, mode 0700 for what we create.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos == path.size() || path[pos] == '/') {
      const std::string part = path.substr(0, pos);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string RegistrationFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return "";
    base = JoinPath(home, ".local/share");
  }
  return JoinPath(base, "orvax2/classes");
}

std::string Orvane2RecordPath() {
  const std::string folder = RegistrationFolder();
  if (folder.empty()) return "";
  return JoinPath(folder, GuidToString(CLSID_Orvane2) + ".reg");
}

std::string Orvane2RecordText(const std::string& modulePath) {
  const std::string clsid = GuidToString(CLSID_Orvane2);
  std::string t;
  t += "[CLSID\\" + clsid + "]\n";
  t += std::string("@=") + kOrvane2Description + "\n";
  t += std::string("ProgID=") + kOrvane2ProgId + "\n";
  t += std::string("VersionIndependentProgID=") + kOrvane2VersionIndependentProgId + "\n";
  t += "InprocServer32=" + modulePath + "\n";
  t += "ThreadingModel=Apartment\n";
  t += "Programmable=\n";
  t += "Control=\n";
  t += "Insertable=\n";
  t += "ToolboxBitmap32=" + modulePath + ", 102\n";
  t += "MiscStatus=0\n";
  t += "MiscStatus\\1=" + std::to_string(kOrvane2MiscStatus) + "\n";
  t += "TypeLib=" + GuidToString(LIBID_ORVAX2Lib) + "\n";
  t += "Version=1.0\n";
  t += "\n";
  t += std::string("[") + kOrvane2ProgId + "]\n";
  t += std::string("@=") + kOrvane2Description + "\n";
  t += "CLSID=" + clsid + "\n";
  t += "\n";
  t += std::string("[") + kOrvane2VersionIndependentProgId + "]\n";
  t += std::string("@=") + kOrvane2Description + "\n";
  t += "CLSID=" + clsid + "\n";
  t += std::string("CurVer=") + kOrvane2ProgId + "\n";
  return t;
}

HRESULT RegisterOrvane2(const std::string& modulePath) {
  const std::string folder = RegistrationFolder();
  if (folder.empty() || !MakeFolders(folder)) return SELFREG_E_CLASS;
  const std::string path = Orvane2RecordPath();
  const std::string tmp = CreateUniqueTempFile(folder, "reg");
  if (tmp.empty()) return SELFREG_E_CLASS;
  const std::string text = Orvane2RecordText(modulePath);
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (f) ok = (std::fclose(f) == 0) && ok;
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return SELFREG_E_CLASS;
  }
  return S_OK;
}

HRESULT UnregisterOrvane2() {
  const std::string path = Orvane2RecordPath();
  if (path.empty()) return S_OK;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return SELFREG_E_CLASS;
  // Leave no empty folders of ours behind either.
  const std::string folder = RegistrationFolder();
  if (::rmdir(folder.c_str()) == 0) ::rmdir(std::string(folder, 0, folder.rfind('/')).c_str());
  return S_OK;
}
