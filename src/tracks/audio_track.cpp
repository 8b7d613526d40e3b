#include "tracks/audio_track.h"

#include <algorithm>
#include <cmath>
#include <limits>

double BlocksToMilliseconds(uint32_t blocks) { return blocks * kMillisecondsPerBlock; }

uint32_t MillisecondsToBlocks(double milliseconds) {
  if (!(milliseconds > 0)) return 0;
  const double blocks = std::ceil(milliseconds / kMillisecondsPerBlock);
  constexpr double kMax = std::numeric_limits<uint32_t>::max();
  return blocks >= kMax ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(blocks);
}

uint64_t MillisecondsToBytes(double milliseconds) {
  if (!(milliseconds > 0)) return 0;
  const double bytes = std::trunc(milliseconds / 1000.0 * kCdAudioBytesPerSecond);
  constexpr double kMax = static_cast<double>(std::numeric_limits<uint32_t>::max());
  const uint64_t n = bytes >= kMax ? std::numeric_limits<uint32_t>::max() : static_cast<uint64_t>(bytes);
  return (n & 1) ? n + 1 : n;
}

CAudioSegment::~CAudioSegment() { ReleaseFile(); }

void CAudioSegment::ReleaseFile() {
  if (m_file) m_file->CloseFile();
  m_owned.reset();
  m_file = nullptr;
  m_filePath.clear();
}

uint32_t CAudioSegment::SetStart(uint32_t block) {
  m_start = CMSF(block);
  m_end = CMSF(block + m_length);
  return m_end.Frames();
}

void CAudioSegment::SetSilence(uint32_t length) {
  ReleaseFile();
  m_kind = Kind::kSilence;
  m_length = length;
}

void CAudioSegment::SetSource(CAudioFile* file, bool owned) {
  if (file != m_file) {
    ReleaseFile();
    m_file = file;
    if (owned) m_owned.reset(file);
  } else if (owned && !m_owned) {
    m_owned.reset(file);
  }
  m_filePath = file ? file->Path() : std::string();
  m_kind = Kind::kFile;
  m_blockSize = kAudioBlockSize;
  RefreshLength();
}

uint32_t CAudioSegment::RefreshLength() {
  if (m_kind == Kind::kFile) m_length = m_file ? MillisecondsToBlocks(m_file->Duration()) : 0;
  return m_length;
}

int CAudioSegment::Open() {
  m_delivered = 0;
  m_expected = static_cast<uint64_t>(m_length) * m_blockSize;
  if (m_kind == Kind::kFile && m_file) {
    if (!m_file->IsOpen() && !m_filePath.empty()) m_file->OpenFile(m_filePath);
    m_file->Seek(0);
  }
  return 1;
}

uint32_t CAudioSegment::Read(uint8_t* buffer, uint32_t size, int32_t* /*flag*/) {
  const uint64_t remaining = m_expected - std::min(m_delivered, m_expected);
  const uint32_t fill = static_cast<uint32_t>(std::min<uint64_t>(size, remaining));
  uint32_t n = 0;
  if (m_kind == Kind::kFile && m_file && remaining > 0) {
    n = m_file->ReadData(buffer, fill);
    // A file that ends early or fails is completed with the zeros the caller cleared.
    if (n == 0) n = fill;
  } else {
    n = fill;
  }
  m_delivered += n;
  return n;
}

int CAudioSegment::Close() { return 1; }

double CAudioSegment::Seek(double milliseconds) {
  return (m_kind == Kind::kFile && m_file) ? m_file->Seek(milliseconds) : 0.0;
}
