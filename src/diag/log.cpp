/*
 * Appends diagnostic text to one file under a mutex held for the whole of each operation. Writers
 * return quietly while no file is open, so callers need not test for one first.
 */
#include "diag/log.h"

CLog::~CLog() { Close(); }

BOOL CLog::Open(const std::string& path) {
  CMutexLock lock(m_mutex);
  if (m_file) {
    std::fclose(m_file);
    m_file = nullptr;
  }
  m_path = path;
  // An empty path still closes the previous file and is remembered, which makes it a way to stop
  // logging.
  if (path.empty()) return FALSE;
  m_file = std::fopen(path.c_str(), "w+");
  return m_file ? TRUE : FALSE;
}

void CLog::WriteLine(const std::string& text) {
  CMutexLock lock(m_mutex);
  if (!m_file) return;
  std::fprintf(m_file, "%s\n", text.c_str());
  std::fflush(m_file);
}

void CLog::WriteHex(const std::string& title, const uint8_t* bytes, uint32_t count) {
  CMutexLock lock(m_mutex);
  if (!m_file) return;
  std::fprintf(m_file, "%s\n", title.c_str());
  for (uint32_t i = 0; i < count; ++i) {
    std::fprintf(m_file, " 0x%x", bytes[i]);
    // Eighteen bytes break after the 9th and the 18th, so the final line end then leaves an empty
    // line.
    if ((i + 1) % 9 == 0) std::fputc('\n', m_file);
  }
  std::fputc('\n', m_file);
  std::fflush(m_file);
}

void CLog::WriteLabelledNumber(const std::string& label, uint32_t value) {
  CMutexLock lock(m_mutex);
  if (!m_file) return;
  std::fprintf(m_file, "%s  ", label.c_str());
  std::fprintf(m_file, "%u\n", value);
  std::fflush(m_file);
}

void CLog::Close() {
  CMutexLock lock(m_mutex);
  if (!m_file) return;
  std::fflush(m_file);
  std::fclose(m_file);
  m_file = nullptr;
}

bool CLog::IsOpen() const {
  CMutexLock lock(m_mutex);
  return m_file != nullptr;
}

std::string CLog::Path() const {
  CMutexLock lock(m_mutex);
  return m_path;
}
