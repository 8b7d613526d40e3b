/*
 * Finds the PCM samples in a WAVE file and hands them out in order. Open walks the chunks as far
 * as the data chunk and sets the offset and remaining count that Read then uses up, so Open must
 * succeed first. Read returns 0 both at the end and on an error; Ok() tells which it was.
 */
#include "sim/wave_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/endian.h"

bool CWaveReader::Open(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = path + ": " + why;
    m_ok = false;
    return false;
  };
  m_ok = true;
  Status s = CFile::Open(path, OpenMode::kRead, &m_file);
  if (!s.ok()) {
    m_ok = false;
    if (error) *error = s.message();
    return false;
  }
  CFileStat st;
  s = m_file.Stat(&st);
  if (!s.ok()) return fail(s.message());
  if (st.kind != FileKind::kRegular)
    return fail(std::string("is ") + FileKindName(st.kind) + ", not a sound file");
  uint64_t at = 0;
  auto read = [&](uint8_t* p, size_t n) {
    size_t got = 0;
    if (!m_file.ReadAt(at, p, n, &got).ok() || got != n) return false;
    at += n;
    return true;
  };
  uint8_t riff[12];
  if (!read(riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
    return fail("not a RIFF WAVE file");
  bool haveFmt = false;
  for (;;) {
    uint8_t hdr[8];
    if (!read(hdr, 8)) return fail("no data chunk");
    uint32_t size = LoadLE32(hdr + 4);
    if (std::memcmp(hdr, "fmt ", 4) == 0) {
      if (size < 16 || size > 4096) return fail("bad fmt chunk");
      uint8_t fmt[4096 + 1];
      // Chunks are padded to an even length and the pad byte is not counted in size: a size of 17
      // takes 18 bytes.
      if (!read(fmt, size + (size & 1))) return fail("short fmt chunk");
      uint16_t format = LoadLE16(fmt);
      uint16_t channels = LoadLE16(fmt + 2);
      uint32_t rate = LoadLE32(fmt + 4);
      uint16_t bits = LoadLE16(fmt + 14);
      if ((format != 1 && format != 0xFFFE) || channels != 2 || rate != 44100 || bits != 16)
        return fail("not 44.1 kHz 16-bit stereo PCM");
      haveFmt = true;
    } else if (std::memcmp(hdr, "data", 4) == 0) {
      if (!haveFmt) return fail("data chunk before fmt chunk");
      // A truncated data chunk keeps what is there, as players do.
      const uint64_t held = st.size > at ? st.size - at : 0;
      // If the header claims 1000 bytes and the file holds 600 more, both counts become 600.
      m_dataBytes = m_left = std::min<uint64_t>(size, held);
      m_offset = at;
      return true;
    } else {
      at += size + (size & 1);
      // A chunk ending exactly at the end of the file passes here; the next header read then
      // reports that there is no data chunk.
      if (at > st.size) return fail("truncated chunk");
    }
  }
}

size_t CWaveReader::Read(uint8_t* out, size_t n) {
  if (!m_ok || m_left == 0) return 0;
  size_t want = n < m_left ? n : static_cast<size_t>(m_left);
  size_t got = 0;
  if (!m_file.ReadAt(m_offset, out, want, &got).ok()) {
    m_ok = false;
    return 0;
  }
  m_offset += got;
  m_left -= got;
  // Makes the end final: later calls return 0 without reading again.
  if (got < want) m_left = 0;  // the file shrank meanwhile
  return got;
}
