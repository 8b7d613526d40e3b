#pragma once
// Minimal RIFF WAVE reader for the pressed audio CD template: 44.1 kHz, 16-bit, stereo PCM only,
// because that is what a CD carries. Not thread-safe.

#include <cstdint>
#include <string>

#include "platform/file_io.h"

class CWaveReader {
 public:
  // Opens a regular file and checks the header; false with a reason otherwise (a FIFO or device
  // is refused without waiting on it).
  bool Open(const std::string& path, std::string* error);
  // Up to n bytes of PCM; 0 at the end.
  size_t Read(uint8_t* out, size_t n);
  bool Ok() const { return m_ok; }
  // The PCM bytes the file holds: the data chunk's size, cut to what the file really contains.
  uint64_t DataBytes() const { return m_dataBytes; }

 private:
  CFile m_file;
  uint64_t m_offset = 0;  // of the next PCM byte
  uint64_t m_dataBytes = 0;
  uint64_t m_left = 0;
  bool m_ok = true;
};
