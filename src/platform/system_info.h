#pragma once
// Operating-system queries: version, the temporary folder and unique temporary files.

#include <cstdint>
#include <string>

// OS version as the engine asks for it. Linux reports class 6: an NT-class system with SCSI
// pass-through. Major, minor and build are the kernel's release numbers.
class CSystemInfo {
 public:
  CSystemInfo();
  int GetClass() const { return m_class; }
  uint32_t GetMajor() const { return m_major; }
  uint32_t GetMinor() const { return m_minor; }
  uint32_t GetBuild() const { return m_build; }
  const std::string& GetServiceText() const { return m_service; }  // the kernel's version string
  // "Linux %d.%d Build:%d"
  std::string GetDescription() const;
  // The system as uname names it: "Linux 6.1.0-18-amd64 x86_64" (kernel name, release, machine).
  const std::string& GetSystemName() const { return m_name; }

  static constexpr int kClassUnknown = 0;
  static constexpr int kClassNT = 6;

 private:
  int m_class = kClassUnknown;
  uint32_t m_major = 0, m_minor = 0, m_build = 0;
  std::string m_service;
  std::string m_name;
};

// The effective user and group of this process.
void GetProcessOwner(uint32_t* uid, uint32_t* gid);

// $TMPDIR or "/tmp/", always ending in '/'.
std::string GetTempFolder();

// Makes a new empty file "<folder>/<prefix><4 hex digits>.tmp" with O_EXCL, so an existing file
// is never reused or overwritten; a taken name tries the next number. Returns its path, or ""
// when the folder cannot take a new file.
std::string CreateUniqueTempFile(const std::string& folder, const std::string& prefix);

// Joins a folder and a name with exactly one '/' between them.
std::string JoinPath(const std::string& folder, const std::string& name);
