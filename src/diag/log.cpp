#include "diag/log.h"

#include <cstdio>

CLog::~CLog() { Close(); }

BOOL CLog::Open(const std::string& path) {
  CMutexLock lock(m_mutex);
  (void)m_file.Close();
  m_path = path;
  if (path.empty()) return FALSE;
  return CFile::Open(path, OpenMode::kCreateTruncate, &m_file).ok() ? TRUE : FALSE;
}

// Each call is one write of whole lines, so the file is complete up to the last one (write
// errors are not checked: nothing fails because logging fails).
void CLog::WriteLine(const std::string& text) {
  CMutexLock lock(m_mutex);
  if (!m_file) return;
  (void)m_file.Write(text + "\n");
}

void CLog::WriteHex(const std::string& title, const uint8_t* bytes, uint32_t count) {
  CMutexLock lock(m_mutex);
  if (!m_file) return;
  std::string text = title + "\n";
  char hex[8];
  for (uint32_t i = 0; i < count; ++i) {
    std::snprintf(hex, sizeof hex, " 0x%x", bytes[i]);
    text += hex;
    if ((i + 1) % 9 == 0) text += '\n';
  }
  text += '\n';
  (void)m_file.Write(text);
}

void CLog::WriteLabelledNumber(const std::string& label, uint32_t value) {
  CMutexLock lock(m_mutex);
  if (!m_file) return;
  (void)m_file.Write(label + "  " + std::to_string(value) + "\n");
}

void CLog::Close() {
  CMutexLock lock(m_mutex);
  (void)m_file.Close();
}

bool CLog::IsOpen() const {
  CMutexLock lock(m_mutex);
  return m_file.IsOpen();
}

std::string CLog::Path() const {
  CMutexLock lock(m_mutex);
  return m_path;
}
