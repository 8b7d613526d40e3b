#pragma once
// The audio track: a sound file framed by two stretches of silence, delivered as whole 2352-byte
// CD-DA blocks. CAudioSegment is one of its three parts; the free functions convert between
// milliseconds, blocks and bytes of CD audio (44100 Hz, 16 bits, 2 channels).
//
// Threading: none; the host thread edits a track, one reader thread streams it during a pass.
// Lifetime: a segment that owns its file deletes it when it is replaced or destroyed.

#include <cstdint>
#include <memory>
#include <string>

#include "tracks/audio_file.h"
#include "tracks/msf.h"

// Milliseconds per CD block. Deliberately 13.33334 rather than 40/3: block counts derived from
// it are what the rest of the engine expects, at the price of dropping a last partial block of
// fewer than about blocks × 0.0003 sample frames on long files.
inline constexpr double kMillisecondsPerBlock = 13.33334;
inline constexpr uint32_t kAudioBlockSize = 2352;
inline constexpr uint32_t kCdAudioBytesPerSecond = 176400;

// blocks × 13.33334
double BlocksToMilliseconds(uint32_t blocks);
// ceiling(milliseconds / 13.33334); 0 for negative or NaN, saturating at 2^32 − 1.
uint32_t MillisecondsToBlocks(double milliseconds);
// truncate(milliseconds / 1000 × 176400), then one more when that is odd; 0 for negative or NaN.
uint64_t MillisecondsToBytes(double milliseconds);

class CAudioSegment {
 public:
  enum class Kind { kSilence = 1, kFile = 2 };

  CAudioSegment() = default;
  ~CAudioSegment();
  CAudioSegment(const CAudioSegment&) = delete;
  CAudioSegment& operator=(const CAudioSegment&) = delete;

  // start = block, end = start + length; returns end.
  uint32_t SetStart(uint32_t block);
  // Closes (and, when owned, deletes) any file; then silence of `length` blocks.
  void SetSilence(uint32_t length);
  // Closes (and, when owned, deletes) the previous file and takes `file`, borrowed unless
  // `owned`; a borrowed file must outlive the segment. Length = the file's duration in blocks.
  void SetSource(CAudioFile* file, bool owned);
  // Length = the file's duration in blocks again (a file segment only); returns the length.
  uint32_t RefreshLength();

  // Rewinds: nothing delivered yet, length × 2352 expected, the file at 0 ms. A file that was
  // closed behind the segment's back is opened again on the path it had. Returns 1.
  int Open();
  // Exactly length × 2352 bytes over a pass: the file's bytes, cut at the segment's length,
  // then zeros (left as the caller cleared them) when the file ends, fails or is silence.
  uint32_t Read(uint8_t* buffer, uint32_t size, int32_t* flag);
  // Ends a pass. The file stays open so that the next pass (after Open rewinds it) delivers the
  // same audio; it is closed when the segment lets go of it. Returns 1.
  int Close();
  // Moves a file segment's file; returns the position reached in milliseconds (0 for silence).
  double Seek(double milliseconds);

  Kind GetKind() const { return m_kind; }
  uint32_t BlockSize() const { return m_blockSize; }
  uint32_t Length() const { return m_length; }
  const CMSF& Start() const { return m_start; }
  const CMSF& End() const { return m_end; }
  CAudioFile* File() const { return m_file; }
  bool OwnsFile() const { return m_owned != nullptr; }
  uint64_t BytesDelivered() const { return m_delivered; }
  uint64_t BytesExpected() const { return m_expected; }

 private:
  void ReleaseFile();

  Kind m_kind = Kind::kSilence;
  uint32_t m_blockSize = kAudioBlockSize;
  uint32_t m_length = 0;
  CMSF m_start, m_end;
  CAudioFile* m_file = nullptr;
  std::unique_ptr<CAudioFile> m_owned;  // set when m_file is owned
  std::string m_filePath;               // to reopen a file closed by someone else
  uint64_t m_delivered = 0;
  uint64_t m_expected = 0;
};
