#pragma once
// Minimal RIFF WAVE reader for the pressed audio CD template: 44.1 kHz, 16-bit, stereo PCM only,
// because that is what a CD carries. Not thread-safe.

#include <cstdint>
#include <fstream>
#include <string>

class CWaveReader {
 public:
  // Opens and checks the header; false with a reason otherwise.
  bool Open(const std::string& path, std::string* error);
  // Up to n bytes of PCM; 0 at the end.
  size_t Read(uint8_t* out, size_t n);
  bool Ok() const { return m_ok; }
  uint64_t DataBytes() const { return m_dataBytes; }

 private:
  std::ifstream m_in;
  uint64_t m_dataBytes = 0;
  uint64_t m_left = 0;
  bool m_ok = true;
};
