/*
 * Builds the path and text of one per-user record file, then writes or removes that file. The
 * location is worked out afresh from the environment on each call and is not cached, so
 * registering and unregistering reach the same record only while XDG_DATA_HOME and HOME lead to
 * the same folder. An empty path means no usable folder and is passed up through the helpers.
 */
#include "control/registration.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "control/iorvane2.h"
#include "platform/file_io.h"
#include "platform/system_info.h"

std::string RegistrationFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string base;
  // An empty or relative value is ignored rather than resolved against the working directory; HOME
  // must be absolute too.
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

// The first section ties the CLSID to the module, and the two ProgID sections lead back to that
// CLSID, so all three must carry the same one.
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
  // Folders we create are the user's alone (0700).
  if (folder.empty() || !MakeDirectories(folder, true).ok()) return SELFREG_E_CLASS;
  CReplaceOptions replace;
  // The process id gives each registering process its own temporary file.
  replace.partSuffix = ".tmp." + std::to_string(::getpid());
  return WriteFileAtomic(Orvane2RecordPath(), Orvane2RecordText(modulePath), replace).ok()
             ? S_OK
             : SELFREG_E_CLASS;
}

HRESULT UnregisterOrvane2() {
  const std::string path = Orvane2RecordPath();
  if (path.empty()) return S_OK;
  if (!RemoveFile(path).ok()) return SELFREG_E_CLASS;
  // Leave no empty folders of ours behind either.
  const std::string folder = RegistrationFolder();
  // Cutting at the last slash turns orvax2/classes into orvax2. The parent is tried only once the
  // inner folder is gone, and neither result changes the answer.
  if (RemoveDirectory(folder).ok())
    (void)RemoveDirectory(std::string(folder, 0, folder.rfind('/')));
  return S_OK;
}
