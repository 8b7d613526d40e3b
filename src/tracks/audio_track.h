#pragma once
// The audio track: a sound file framed by two stretches of silence, delivered as whole 2352-byte
// CD-DA blocks. CAudioSegment is one of its three segments; the free functions convert between
// milliseconds, blocks and bytes of CD audio (44100 Hz, 16 bits, 2 channels).
//
// Threading: none; the host thread edits a track, one reader thread streams it during a pass.
// Lifetime: a segment that owns its file deletes it when it is replaced or destroyed.

#include <cstdint>
#include <memory>
#include <string>

#include "tracks/audio_file.h"
#include "tracks/msf.h"
#include "tracks/track.h"

// Milliseconds per CD block: 13.33334, deliberately not 40/3, so that block counts agree with
// every other duration-to-block conversion of the engine. The quotient falls slightly short on
// long files: a last partial block of fewer than about blocks × 0.0003 sample frames is not
// counted, and the segment cuts those frames off (up to 97 at the end of 74 minutes).
inline constexpr double kMillisecondsPerBlock = 13.33334;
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
  uint32_t m_blockSize = CTrack::kAudioBlockSize;
  uint32_t m_length = 0;
  CMSF m_start, m_end;
  CAudioFile* m_file = nullptr;
  std::unique_ptr<CAudioFile> m_owned;  // set when m_file is owned
  std::string m_filePath;               // to reopen a file closed by someone else
  uint64_t m_delivered = 0;
  uint64_t m_expected = 0;
};

// An audio track: segment 0 is the pre-gap (silence), 1 the sound file, 2 the post-gap
// (silence). Until SetFile accepts a file every segment is empty, so a track whose file was
// refused has length 0 and delivers nothing. Streams length × 2352 bytes per pass; every Open
// starts a new pass from the first byte, so a list can be recorded any number of times.
class CAudioTrack : public CTrack {
 public:
  static constexpr int kSegments = 3;
  static constexpr uint32_t kDefaultPreGapBlocks = 150;  // 2 seconds

  CAudioTrack();
  ~CAudioTrack() override;

  // Starts a pass: segment 0 current, length × 2352 bytes expected. `path` is not used.
  BOOL Open(const std::string& path) override;
  // The segments' bytes in order; 0 once the last segment is done.
  uint32_t Read(uint8_t* buffer, uint32_t size, int32_t* flag) override;
  // Ends the pass (the sound file stays open for the next one). Returns 1.
  BOOL Close() override;
  // Lays the segments out from `block` after taking the file segment's length from its file
  // again; length = the sum of the segments; returns the end.
  uint32_t SetStart(uint32_t block) override;

  // Copies this one track into `path` (no progress listener).
  virtual BOOL CacheTo(const std::string& path);
  // Takes the sound file (owned from then on) between `preGap` and `postGap` blocks of silence.
  // Refused (0, the track unchanged, the file closed and deleted) when there is no file or it
  // is not CD-DA: PCM, 2 channels, 44100 Hz, 176400 bytes/s, alignment 4, 16 bits.
  virtual BOOL SetFile(std::unique_ptr<CAudioFile> file, uint32_t preGap, uint32_t postGap);
  virtual uint32_t PreGap();
  uint32_t PreGapBlocks() override { return PreGap(); }
  // Silence of `length` blocks before the sound file (any pre-gap sound goes).
  virtual void SetPreGap(uint32_t length);
  // Takes `file` (owned from then on) as the pre-gap: its sound plays before index 1 instead
  // of silence, for as many blocks as it lasts. Refused (0, the pre-gap unchanged) like a file
  // of SetFile, and for a track without a sound file.
  virtual BOOL SetPreGapFile(std::unique_ptr<CAudioFile> file);
  bool PreGapCarriesSound() const override {
    return m_segments[0].GetKind() == CAudioSegment::Kind::kFile;
  }
  virtual uint32_t PostGap();
  virtual void SetPostGap(uint32_t length);

  // The sound file's path, shown to the host; empty until a file is accepted.
  const std::string& FileName() const { return m_fileName; }
  // Why the last SetFile refused its file, or nullptr when it accepted it (or was not called).
  const char* RefusalReason() const { return m_refusal; }
  // Size in bytes of the sound file's audio data; 0 without a file.
  uint32_t AudioDataBytes() const;
  const CAudioSegment& Segment(int index) const { return m_segments[index]; }
  // Index of the segment being read (0 to 2), or -1 when none is.
  int CurrentSegment() const { return m_current; }

 private:
  void UpdateLength();

  CAudioSegment m_segments[kSegments];
  int m_current = -1;
  std::string m_fileName;
  const char* m_refusal = nullptr;
};
