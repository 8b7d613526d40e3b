/*
 * Formats GUIDs as text and keeps a byte stream in a vector, where writes append and reads advance
 * a separate position.
 */
#include "control/com.h"

#include <cstdio>
#include <cstring>

std::string GuidToString(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1,
                g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                g.data4[5], g.data4[6], g.data4[7]);
  return buf;
}

bool CMemoryStream::Write(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  m_bytes.insert(m_bytes.end(), p, p + n);
  return true;
}

bool CMemoryStream::Read(void* data, size_t n) {
  // Comparing with the remainder avoids the overflow that m_readPos + n could have.
  if (n > m_bytes.size() - m_readPos) return false;
  if (n) std::memcpy(data, m_bytes.data() + m_readPos, n);
  m_readPos += n;
  return true;
}
