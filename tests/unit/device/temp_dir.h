#pragma once
// A fresh folder under the temporary folder, removed with its contents at the end of the scope.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/system_info.h"

class CTempDir {
 public:
  CTempDir() {
    std::string pattern = GetTempFolder() + "orvane-dev-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
  }
  ~CTempDir() {
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  }
  CTempDir(const CTempDir&) = delete;
  CTempDir& operator=(const CTempDir&) = delete;
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};
