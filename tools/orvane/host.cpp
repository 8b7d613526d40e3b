#include "host.h"

#include <cstdio>
#include <iostream>

#include "control/class_factory.h"
#include "platform/text.h"
#include "virtual_setup.h"

CHost::~CHost() {
  if (m_control) m_control->Release();
}

bool CHost::Start() {
  if (m_control) return true;
  // The namespace must hold every drive before the control first looks for drives.
  if (!m_drivesSetUp) {
    CVirtualSetup setup;
    std::string why;
    if (!SetupVirtualDrives(m_allowDefaultDrive, &setup, &why)) {
      Error(why);
      return false;
    }
    // Shown even with -q: it is said once, when the drive is made, and tells where the disc lives.
    for (const auto& line : setup.notices) Error(line);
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
  std::cout << line << '\n';
}

void CHost::Error(const std::string& what) { std::cerr << "orvane: " << what << std::endl; }
