#pragma once
// CAudioFile: the sound-file interface behind the middle segment of an audio track, and the
// wave format record its readers fill. Readers deliver the audio data bytes exactly as stored.
//
// Threading: one thread at a time (the host's when a track is inserted, the engine's reader
// thread during a recording or caching pass); no locks.

#include <cstdint>
#include <string>

#include "tracks/track_source.h"

// The first 18 bytes of a RIFF "fmt " chunk, all little-endian:
//   0 format tag (16)   2 channels (16)          4 samples per second (32)
//   8 bytes/second (32) 12 block alignment (16)  14 bits per sample (16)  16 extra size (16)
struct CWaveFormat {
  static constexpr uint32_t kSize = 18;
  static constexpr uint32_t kBaseSize = 16;  // a plain PCM chunk stops before the extra size
  static constexpr uint16_t kTagPcm = 1;
  // WAVE_FORMAT_EXTENSIBLE: the extra bytes (22) hold valid bits (16, at 18), the channel mask
  // (32, at 20) and the sub-format GUID (16 bytes, at 24), whose first two bytes are the tag.
  static constexpr uint16_t kTagExtensible = 0xFFFE;
  static constexpr uint32_t kExtensibleSize = 40;

  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t samplesPerSec = 0;
  uint32_t avgBytesPerSec = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  uint16_t extraSize = 0;

  // Decodes `count` bytes (kBaseSize..kExtensibleSize) of a format chunk; bytes past `count` stay
  // zero. An extensible record whose sub-format is PCM (the PCM GUID, all of its valid bits in
  // use) is taken as the plain PCM record it describes; any other keeps its extensible tag.
  static CWaveFormat FromBytes(const uint8_t* bytes, uint32_t count);

  // Bytes of one sample frame (bits / 8 × channels); 0 for a record that makes no sense.
  uint32_t FrameBytes() const { return static_cast<uint32_t>(bitsPerSample / 8) * channels; }
};

// Why a format cannot be recorded as CD-DA (PCM, 2 channels, 44100 Hz, 176400 bytes/s,
// alignment 4, 16 bits), or nullptr when it can. The texts name the first field that differs.
const char* CdAudioFormatRefusal(const CWaveFormat& format);

// A CTrackSource too: its stream forms read the audio data from the start of the file.
class CAudioFile : public CTrackSource {
 public:
  ~CAudioFile() override = default;

  // OpenFile(path), then Seek(0).
  BOOL Open(const std::string& path) override;
  // ReadData(buffer, size); the flag is left alone.
  uint32_t Read(uint8_t* buffer, uint32_t size, int32_t* flag) override;
  // CloseFile().
  BOOL Close() override;

  // Opens and parses the file; 1 on success. A reader that is already open answers 1 and
  // stays as it is.
  virtual BOOL OpenFile(const std::string& path) = 0;
  // Closes the file and forgets it; 1 when a file was open and closed.
  virtual BOOL CloseFile() = 0;
  // The next bytes of audio data, at most `size`; 0 at the end of the data, on a read error or
  // when not open. Never delivers a byte from outside the audio data.
  virtual uint32_t ReadData(void* buffer, uint32_t size) = 0;
  // Moves to `milliseconds` into the audio data (clamped to its extent) and returns the
  // position reached in milliseconds; 0 when not open.
  virtual double Seek(double milliseconds) = 0;
  // Length of the audio data in milliseconds.
  virtual double Duration() const = 0;
  // Size of the audio data in bytes.
  virtual uint32_t DataSize() const = 0;
  virtual const CWaveFormat& Format() const = 0;
  // The path given to the last OpenFile of a closed reader (kept when that open failed);
  // empty once closed.
  virtual const std::string& Path() const = 0;
  virtual bool IsOpen() const = 0;
};
