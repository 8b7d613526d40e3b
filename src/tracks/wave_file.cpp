#include "tracks/wave_file.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/endian.h"

namespace {

constexpr uint32_t FourCC(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24);
}

constexpr uint32_t kIdRiff = FourCC("RIFF");
constexpr uint32_t kIdFmt = FourCC("fmt ");
constexpr uint32_t kIdData = FourCC("data");
constexpr uint32_t kFormWave = FourCC("WAVE");

// Chunk header: identifier (4), little-endian size (4); RIFF and LIST then carry a form type (4)
// as the first bytes of their data. A chunk of odd size is followed by one pad byte.
constexpr uint32_t kHeaderSize = 8;
constexpr uint32_t kFormTypeSize = 4;

uint64_t PaddedEnd(const CWaveFile::CChunk& c) { return c.dataOffset + c.size + (c.size & 1u); }

}  // namespace

void CWaveFile::Reset() {
  m_dataSize = 0;
  m_dataOffset = 0;
  m_position = 0;
  m_framesDone = 0;
  m_totalFrames = 0;
  m_duration = 0.0;
  m_fileSize = 0;
  m_riff = m_fmt = m_data = CChunk{};
  m_format = CWaveFormat{};
  m_open = 0;
}

bool CWaveFile::ReadAt(uint64_t offset, void* buffer, uint32_t size, uint32_t* got) const {
  size_t done = 0;
  const bool ok = m_file.ReadAt(offset, buffer, size, &done).ok();
  *got = static_cast<uint32_t>(done);
  return ok;
}

bool CWaveFile::Descend(uint64_t from, uint64_t end, uint32_t id, uint32_t formType,
                        CChunk* chunk) const {
  uint64_t cursor = from;
  // Each step moves the cursor on by at least one header, so the walk ends.
  while (cursor + kHeaderSize <= end) {
    uint8_t header[kHeaderSize];
    uint32_t got = 0;
    if (!ReadAt(cursor, header, kHeaderSize, &got) || got != kHeaderSize) return false;
    CChunk c;
    c.id = LoadLE32(header);
    c.size = LoadLE32(header + 4);
    c.dataOffset = cursor + kHeaderSize;
    if (c.id == id) {
      if (formType == 0) {
        *chunk = c;
        return true;
      }
      uint8_t form[kFormTypeSize];
      if (c.size >= kFormTypeSize && ReadAt(c.dataOffset, form, kFormTypeSize, &got) &&
          got == kFormTypeSize) {
        c.formType = LoadLE32(form);
        if (c.formType == formType) {
          *chunk = c;
          return true;
        }
      }
    }
    cursor = PaddedEnd(c);
  }
  return false;
}

bool CWaveFile::Parse() {
  if (!Descend(0, m_fileSize, kIdRiff, kFormWave, &m_riff)) return false;
  // A RIFF size beyond the file (a writer that never patched its header) is read to the end
  // of the file; nothing outside the file is ever addressed.
  const uint64_t riffEnd = std::min<uint64_t>(m_riff.dataOffset + m_riff.size, m_fileSize);
  const uint64_t inside = m_riff.dataOffset + kFormTypeSize;

  if (!Descend(inside, riffEnd, kIdFmt, 0, &m_fmt)) return false;
  // A format record shorter than the 16 bytes every format carries would take its fields from
  // whatever follows the chunk.
  if (m_fmt.size < CWaveFormat::kBaseSize) return false;
  uint8_t raw[CWaveFormat::kExtensibleSize] = {};
  const uint32_t want = std::min<uint32_t>(m_fmt.size, CWaveFormat::kExtensibleSize);
  uint32_t got = 0;
  if (!ReadAt(m_fmt.dataOffset, raw, want, &got) || got < CWaveFormat::kBaseSize) return false;
  m_format = CWaveFormat::FromBytes(raw, got);

  // "data" only counts after "fmt ": a file that stores its samples first is refused.
  if (!Descend(PaddedEnd(m_fmt), riffEnd, kIdData, 0, &m_data)) return false;

  // A truncated file holds fewer audio bytes than its header claims; only those are read.
  const uint64_t present = m_fileSize - std::min(m_fileSize, m_data.dataOffset);
  m_dataSize = static_cast<uint32_t>(std::min<uint64_t>(m_data.size, present));
  m_dataOffset = m_data.dataOffset;
  m_position = 0;
  const uint32_t frameBytes = m_format.FrameBytes();
  m_totalFrames = frameBytes ? m_dataSize / frameBytes : 0;
  m_duration = m_format.samplesPerSec
                   ? static_cast<double>(m_totalFrames) / m_format.samplesPerSec * 1000.0
                   : 0.0;
  return true;
}

BOOL CWaveFile::OpenFile(const std::string& path) {
  if (m_open) return 1;
  Reset();
  m_path = path;
  // A FIFO does not block the open; anything but a regular file is refused.
  CFile f;
  CFileStat st;
  if (!CFile::Open(path, OpenMode::kRead, &f).ok() || !f.Stat(&st).ok() ||
      st.kind != FileKind::kRegular)
    return 0;
  m_file = std::move(f);
  m_fileSize = st.size;
  if (!Parse()) {
    m_file = CFile();
    Reset();
    return 0;
  }
  m_open = 1;
  return 1;
}

void CWaveFile::UpdateFrames() {
  const uint32_t frameBytes = m_format.FrameBytes();
  m_framesDone = frameBytes ? m_position / frameBytes : 0;
}

uint32_t CWaveFile::ReadData(void* buffer, uint32_t size) {
  if (!m_open || m_position >= m_dataSize) return 0;
  const uint32_t want = std::min(size, m_dataSize - m_position);
  uint32_t got = 0;
  if (!ReadAt(m_dataOffset + m_position, buffer, want, &got) && got == 0) return 0;
  m_position += got;
  UpdateFrames();
  return got;
}

double CWaveFile::Seek(double milliseconds) {
  if (!m_open) return 0.0;
  uint64_t offset = 0;
  const double frames = std::trunc(milliseconds / 1000.0 * m_format.samplesPerSec);
  // NaN and negative times rewind; times past the end stop at the end of the data.
  if (frames > 0) {
    offset = frames >= static_cast<double>(std::numeric_limits<uint32_t>::max())
                 ? m_dataSize
                 : static_cast<uint64_t>(frames) * m_format.FrameBytes();
  }
  m_position = static_cast<uint32_t>(std::min<uint64_t>(offset, m_dataSize));
  UpdateFrames();
  return m_format.samplesPerSec
             ? static_cast<double>(m_framesDone) / m_format.samplesPerSec * 1000.0
             : 0.0;
}

BOOL CWaveFile::CloseFile() {
  const bool wasOpen = m_file.IsOpen();
  m_file = CFile();
  Reset();
  m_path.clear();
  return wasOpen ? 1 : 0;
}
