/*
 * Streams three segments, each silence or a sound file, as one run of audio bytes, and keeps the
 * track's length in step with them. A segment turns its length in blocks into a byte quota when
 * opened, and the track's Read moves to the next segment once the current one returns 0. Editing a
 * gap or the file recomputes the track's length and end. A pass must begin with Open, because
 * m_current is -1 until then and Read returns nothing.
 */
#include "tracks/audio_track.h"

#include <algorithm>
#include <cmath>
#include <limits>

double BlocksToMilliseconds(uint32_t blocks) { return blocks * kMillisecondsPerBlock; }

uint32_t MillisecondsToBlocks(double milliseconds) {
  if (!(milliseconds > 0)) return 0;
  // 1000 ms / 13.33334 is 74.99996, which rounds up to 75 blocks. The limit is tested before the
  // cast because converting an out-of-range double is undefined.
  const double blocks = std::ceil(milliseconds / kMillisecondsPerBlock);
  constexpr double kMax = std::numeric_limits<uint32_t>::max();
  return blocks >= kMax ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(blocks);
}

uint64_t MillisecondsToBytes(double milliseconds) {
  if (!(milliseconds > 0)) return 0;
  const double bytes = std::trunc(milliseconds / 1000.0 * kCdAudioBytesPerSecond);
  constexpr double kMax = static_cast<double>(std::numeric_limits<uint32_t>::max());
  const uint64_t n =
      bytes >= kMax ? std::numeric_limits<uint32_t>::max() : static_cast<uint64_t>(bytes);
  // 3 ms is 529.2 bytes, cut to 529 and raised to 530. The saturated value 2^32 − 1 is odd too and
  // becomes 2^32, which only a 64-bit result can hold.
  return (n & 1) ? n + 1 : n;
}

CAudioSegment::~CAudioSegment() { ReleaseFile(); }

void CAudioSegment::ReleaseFile() {
  // The file is closed while m_owned still keeps it alive; for an owned file m_file dangles after
  // the reset.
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
  // Passing the file already held must not release it, since an owned one would be deleted and
  // then used below; such a call can only add ownership.
  if (file != m_file) {
    ReleaseFile();
    m_file = file;
    if (owned) m_owned.reset(file);
  } else if (owned && !m_owned) {
    m_owned.reset(file);
  }
  m_filePath = file ? file->Path() : std::string();
  m_kind = Kind::kFile;
  m_blockSize = CTrack::kAudioBlockSize;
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
    // The path comes from m_filePath because a file forgets its own on closing. If reopening
    // fails, Read still fills the quota with zeros.
    if (!m_file->IsOpen() && !m_filePath.empty()) m_file->OpenFile(m_filePath);
    m_file->Seek(0);
  }
  return 1;
}

uint32_t CAudioSegment::Read(uint8_t* buffer, uint32_t size, int32_t* /*flag*/) {
  const uint64_t remaining = m_expected - std::min(m_delivered, m_expected);
  // A 600-frame file lasts 13.6 ms and so takes 2 blocks, 4704 bytes: 2400 come from the file and
  // 2304 are zeros. The caller must clear the buffer before each call, as nothing is written here
  // for silence.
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

CAudioTrack::CAudioTrack() {
  m_dwBlockSize = kAudioBlockSize;
  m_dwDataMode = 0;
  m_dwSectorType = 0;
}

CAudioTrack::~CAudioTrack() = default;

void CAudioTrack::UpdateLength() {
  uint32_t blocks = 0;
  for (const CAudioSegment& s : m_segments) blocks += s.Length();
  SetLength(blocks);
  m_End.SetFrames(m_Start.Frames() + blocks);
}

BOOL CAudioTrack::SetFile(std::unique_ptr<CAudioFile> file, uint32_t preGap, uint32_t postGap) {
  if (!file) {
    m_refusal = "no sound file";
    return FALSE;
  }
  if (!file->IsOpen()) {
    m_refusal = "not a readable RIFF WAVE file";
    return FALSE;
  }
  // The checks come before the first change to the segments, so a refusal leaves the old file and
  // gaps in place; the unique_ptr deletes the refused file.
  if (const char* why = CdAudioFormatRefusal(file->Format())) {
    m_refusal = why;
    return FALSE;
  }
  m_refusal = nullptr;
  m_fileName = file->Path();
  m_segments[0].SetSilence(preGap);
  m_segments[1].SetSource(file.release(), true);
  m_segments[2].SetSilence(postGap);
  m_nTrackNumber = 0;
  m_dwDataMode = 0;
  m_dwBlockSize = kAudioBlockSize;
  UpdateLength();
  return TRUE;
}

uint32_t CAudioTrack::PreGap() { return m_segments[0].Length(); }

void CAudioTrack::SetPreGap(uint32_t length) {
  m_segments[0].SetSilence(length);
  UpdateLength();
}

BOOL CAudioTrack::SetPreGapFile(std::unique_ptr<CAudioFile> file) {
  if (!file || !file->IsOpen() || m_fileName.empty() ||
      CdAudioFormatRefusal(file->Format()) != nullptr)
    return FALSE;
  m_segments[0].SetSource(file.release(), true);
  UpdateLength();
  return TRUE;
}

uint32_t CAudioTrack::PostGap() { return m_segments[2].Length(); }

void CAudioTrack::SetPostGap(uint32_t length) {
  m_segments[2].SetSilence(length);
  UpdateLength();
}

uint32_t CAudioTrack::AudioDataBytes() const {
  const CAudioFile* f = m_segments[1].File();
  return f ? f->DataSize() : 0;
}

uint32_t CAudioTrack::SetStart(uint32_t block) {
  m_Start.SetFrames(block);
  // Segment positions run from 0 whatever `block` is: gaps of 150 and 0 around 300 blocks give
  // starts at 0, 150 and 450, and with block 1000 the track ends at 1450.
  uint32_t running = 0;
  for (CAudioSegment& s : m_segments) {
    s.RefreshLength();
    running = s.SetStart(running);
  }
  m_End.SetFrames(block + running);
  SetLength(m_End.Frames() - m_Start.Frames());
  return m_End.Frames();
}

BOOL CAudioTrack::Open(const std::string& /*path*/) {
  m_current = 0;
  m_dBytesExpected = static_cast<double>(LengthBlocks()) * m_dwBlockSize;
  // Later segments are opened by Read when it reaches them.
  const int ok = m_segments[0].Open();
  if (ok) m_dBytesDelivered = 0;
  return ok;
}

uint32_t CAudioTrack::Read(uint8_t* buffer, uint32_t size, int32_t* flag) {
  // A zero-byte request must not be taken for the end of a segment.
  if (m_current < 0 || size == 0) return 0;
  uint32_t n = m_segments[m_current].Read(buffer, size, flag);
  // An empty segment (no pre-gap, an empty file) hands over to the next one, so that a
  // post-gap after it is still delivered.
  while (n == 0) {
    if (++m_current >= kSegments) {
      // -1 makes later calls return 0 until Open starts another pass.
      m_current = -1;
      break;
    }
    m_segments[m_current].Open();
    n = m_segments[m_current].Read(buffer, size, flag);
  }
  m_dBytesDelivered += n;
  return n;
}

BOOL CAudioTrack::Close() {
  if (m_current >= 0) m_segments[m_current].Close();
  m_current = -1;
  return TRUE;
}

BOOL CAudioTrack::CacheTo(const std::string& path) {
  return SetCacheFile(path, std::string(), nullptr);
}
