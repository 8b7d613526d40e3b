#include "host.h"

#include <grp.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "commands.h"
#include "control/class_factory.h"
#include "control/virtual_drives.h"
#include "messages.h"
#include "platform/file_io.h"
#include "platform/text.h"
#include "terminal.h"
#include "virtual_setup.h"

CHost::~CHost() {
  if (m_control) m_control->Release();
}

bool CHost::Start() {
  if (m_control) return true;
  // The namespace must hold every drive before the control first looks for drives.
  if (!m_drivesSetUp) {
    // A bad pace would leave out every virtual drive, each with the same line, and then advise
    // making one: the value is what is wrong.
    double pace = 0;
    if (const char* text = std::getenv("ORVANE_SIM_PACE");
        text && !CEmulatedRecorder::ParsePace(text, &pace)) {
      Error(std::string("ORVANE_SIM_PACE=") + text +
            " is not a pace: use off or a speed such as 4x or 16x");
      return false;
    }
    CVirtualSetup setup;
    std::string why;
    if (!SetupVirtualDrives(m_allowDefaultDrive, &setup, &why)) {
      Error(why);
      return false;
    }
    // Shown even with -q: it is said once, when the drive is made, and tells where the disc lives.
    for (const auto& line : setup.notices) Error(line);
    // A drive the user named but mistyped would otherwise be missing without a word.
    for (const auto& problem : CDeviceNamespace::Instance().ListErrors())
      Error("ORVANE_DRIVES: " + problem + "; that drive is left out");
    m_drivesSetUp = true;
  }
  void* p = nullptr;
  HRESULT hr = Orvane2GetClassObject(CLSID_Orvane2, IID_IClassFactory, &p);
  if (hr == S_OK) {
    auto* factory = static_cast<IClassFactory*>(p);
    void* obj = nullptr;
    hr = factory->CreateInstance(nullptr, IID_IOrvane2, &obj);
    factory->Release();
    if (hr == S_OK) m_control = static_cast<IOrvane2*>(obj);
  }
  if (!m_control) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    Error(std::string("cannot create the control (") + code + ")");
    return false;
  }
  if (!m_options.settingsFile.empty()) {
    std::string why;
    if (!LoadSettingsFile(*m_control, m_options.settingsFile, &why)) {
      Error("cannot use --settings " + m_options.settingsFile + ": " + why);
      return false;
    }
  }
  if (!m_options.logFile.empty()) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    m_control->SetLogging(Utf8ToUtf16(m_options.logFile), VARIANT_TRUE, &ok);
    if (!IsVariantTrue(ok)) {
      Error("cannot open the log file " + m_options.logFile);
      return false;
    }
  }
  return true;
}

void CHost::Say(const std::string& line) const {
  if (m_options.quiet) return;
  std::cout << EscapeControls(line) << '\n';
}

void CHost::Error(const std::string& what) {
  std::cerr << "orvane: " << EscapeControls(what) << std::endl;
}

namespace {

// A drive node the user may not open is missing from the scan without a word, and one that
// opens read-only fails only when a recording starts; both are said before the drives are used.
void ReportDeviceAccess() {
  for (const CDeviceEntry& e : CDeviceNamespace::Instance().List()) {
    if (e.kind != eDeviceKind::kDeviceNode) continue;
    if (!IsPermissionProblem(e.path, kAccessRead | kAccessWrite)) continue;
    const bool readable = CanRead(e.path);
    std::string group;
    CFileStat st;
    if (StatPath(e.path, &st).ok())
      if (const struct group* g = ::getgrgid(st.group)) group = g->gr_name;
    CHost::Error(DeviceAccessText(e.letter, e.path, readable, group));
  }
}

// Why an emulated drive of the namespace cannot be used (its state cannot be read, say); "" when
// it can, or when the letter is no emulated drive.
std::string UnusableReason(char letter) {
  const auto e = CDeviceNamespace::Instance().Find(letter);
  if (!e || e->kind != eDeviceKind::kEmulated) return "";
  std::string why;
  if (CDeviceNamespace::Instance().TargetFor(letter, &why)) return "";
  return why.empty() ? "it cannot be opened" : why;
}

// One broken drive is named, and the others are used as usual.
void ReportUnusableDrives(char skip) {
  for (const CDeviceEntry& e : CDeviceNamespace::Instance().List()) {
    if (e.letter == skip) continue;
    const std::string why = UnusableReason(e.letter);
    if (!why.empty()) CHost::Error(std::string("drive ") + e.letter + ": is left out: " + why);
  }
}

}  // namespace

bool CHost::InitDrives() {
  if (m_drivesInitialised) return true;
  ReportDeviceAccess();
  // The drive named with -d is reported by OpenDrive, with the reason.
  ReportUnusableDrives(
      m_options.drive.empty()
          ? '\0'
          : static_cast<char>(std::toupper(static_cast<unsigned char>(m_options.drive[0]))));
  VARIANT_BOOL ok = VARIANT_FALSE;
  m_control->InitDrives(VARIANT_FALSE, &ok);
  if (!IsVariantTrue(ok)) {
    Error(DriveProblemText(eDriveProblem::kInitFailed, ""));
    return false;
  }
  m_drivesInitialised = true;
  return true;
}

int CHost::FindDrive(char letter) {
  int32_t count = 0;
  m_control->GetDriveCount(&count);
  const char wanted = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  for (int32_t i = 0; i < count; ++i) {
    BSTR l;
    m_control->GetDriveLetter(static_cast<int16_t>(i), &l);
    if (l.size() == 1 && static_cast<char>(l[0]) == wanted) return i;
  }
  return -1;
}

int CHost::DefaultDrive(std::string* why) {
  if (!InitDrives()) return -1;
  if (const char* env = std::getenv("ORVANE_DRIVE"); env != nullptr && *env != '\0') {
    const std::string d = env;
    const bool letter = std::isalpha(static_cast<unsigned char>(d[0])) &&
                        (d.size() == 1 || (d.size() == 2 && d[1] == ':'));
    const int index = letter ? FindDrive(d[0]) : -1;
    if (index < 0 && why) *why = "ORVANE_DRIVE=" + d + " names no drive (see 'orvane drives')";
    return index;
  }
  auto writer = [this](int index) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    m_control->IsDriveWriter(static_cast<int16_t>(index), &ok);
    return IsVariantTrue(ok);
  };
  // The namespace says which letters are real drives and which the emulator serves.
  const std::vector<CDeviceEntry> entries = CDeviceNamespace::Instance().List();
  for (const bool real : {true, false}) {
    if (!real) {
      const int v = FindDrive(kDefaultVirtualLetter);
      if (v >= 0 && writer(v)) return v;
    }
    for (const CDeviceEntry& e : entries) {
      if ((e.kind == eDeviceKind::kDeviceNode) != real) continue;
      const int index = FindDrive(e.letter);
      if (index >= 0 && writer(index)) return index;
    }
  }
  // Drives the namespace does not list (found by address): the first writer in scan order.
  int32_t count = 0;
  m_control->GetDriveCount(&count);
  for (int32_t i = 0; i < count; ++i)
    if (writer(i)) return i;
  return -1;
}

bool CHost::OpenDrive() {
  if (!InitDrives()) return false;
  VARIANT_BOOL ok = VARIANT_FALSE;
  if (!m_options.drive.empty()) {
    const std::string& d = m_options.drive;
    // "E", "e" or "E:" name a letter.
    if (d.size() > 2 || (d.size() == 2 && d[1] != ':') ||
        !std::isalpha(static_cast<unsigned char>(d[0]))) {
      Error(DriveProblemText(eDriveProblem::kBadLetter, d));
      return false;
    }
    const int index = FindDrive(d[0]);
    const std::string name(1, static_cast<char>(std::toupper(static_cast<unsigned char>(d[0]))));
    if (index < 0) {
      const std::string why = UnusableReason(name[0]);
      if (!why.empty())
        Error("drive " + name + ": cannot be used: " + why);
      else
        Error(DriveProblemText(eDriveProblem::kNoSuchDrive, name));
      return false;
    }
    m_control->OpenDrive(static_cast<int16_t>(index), &ok);
    if (!IsVariantTrue(ok)) {
      Error(DriveProblemText(eDriveProblem::kNotWriter, name));
      return false;
    }
    m_openedLetter = name;
    return true;
  }
  std::string why;
  const int index = DefaultDrive(&why);
  if (index >= 0) {
    m_control->OpenDrive(static_cast<int16_t>(index), &ok);
    BSTR letter;
    m_control->GetDriveLetter(static_cast<int16_t>(index), &letter);
    if (IsVariantTrue(ok)) {
      m_openedLetter = Utf16ToUtf8(letter);
      return true;
    }
    Error(DriveProblemText(eDriveProblem::kNotWriter, Utf16ToUtf8(letter)));
    return false;
  }
  if (!why.empty()) {
    Error(why);
    return false;
  }
  int32_t count = 0;
  m_control->GetDriveCount(&count);
  Error(DriveProblemText(count == 0 ? eDriveProblem::kNoDrives : eDriveProblem::kNoWriter, ""));
  return false;
}

std::string CHost::DriveTakenText() const {
  if (m_openedLetter.empty()) return "";
  std::string why;
  return CDriveLock::Acquire(m_openedLetter[0], CDriveLock::eMode::kExclusive, &why) ? "" : why;
}

bool CHost::DriveIsFree(const std::string& what) const {
  const std::string why = DriveTakenText();
  if (why.empty()) return true;
  Error(what + " failed: " + why);
  return false;
}

bool CHost::ShareDrive(const std::string& what) {
  if (m_openedLetter.empty() || m_queryLock) return true;
  std::string why;
  m_queryLock = CDriveLock::Acquire(m_openedLetter[0], CDriveLock::eMode::kShared, &why);
  if (m_queryLock) return true;
  Error(what + " failed: " + why);
  return false;
}
