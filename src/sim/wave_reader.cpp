#include "sim/wave_reader.h"

#include <cstring>

#include "platform/endian.h"

bool CWaveReader::Open(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = path + ": " + why;
    m_ok = false;
    return false;
  };
  m_in.open(path, std::ios::binary);
  if (!m_in) return fail("cannot open");
  uint8_t riff[12];
  if (!m_in.read(reinterpret_cast<char*>(riff), 12) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0)
    return fail("not a RIFF WAVE file");
  bool haveFmt = false;
  for (;;) {
    uint8_t hdr[8];
    if (!m_in.read(reinterpret_cast<char*>(hdr), 8)) return fail("no data chunk");
    uint32_t size = LoadLE32(hdr + 4);
    if (std::memcmp(hdr, "fmt ", 4) == 0) {
      if (size < 16 || size > 4096) return fail("bad fmt chunk");
      uint8_t fmt[4096];
      if (!m_in.read(reinterpret_cast<char*>(fmt), size + (size & 1))) return fail("short fmt chunk");
      uint16_t format = LoadLE16(fmt);
      uint16_t channels = LoadLE16(fmt + 2);
      uint32_t rate = LoadLE32(fmt + 4);
      uint16_t bits = LoadLE16(fmt + 14);
      if ((format != 1 && format != 0xFFFE) || channels != 2 || rate != 44100 || bits != 16)
        return fail("not 44.1 kHz 16-bit stereo PCM");
      haveFmt = true;
    } else if (std::memcmp(hdr, "data", 4) == 0) {
      if (!haveFmt) return fail("data chunk before fmt chunk");
      m_dataBytes = m_left = size;
      return true;
    } else {
      m_in.seekg(size + (size & 1), std::ios::cur);
      if (!m_in) return fail("truncated chunk");
    }
  }
}

size_t CWaveReader::Read(uint8_t* out, size_t n) {
  if (!m_ok || m_left == 0) return 0;
  size_t want = n < m_left ? n : static_cast<size_t>(m_left);
  m_in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(want));
  size_t got = static_cast<size_t>(m_in.gcount());
  m_left -= got;
  if (got < want) {
    // A truncated data chunk: keep what is there, as players do.
    m_left = 0;
  }
  return got;
}
