#pragma once
// CDecodedAudioFile: any sound file libsndfile reads (FLAC, Ogg Vorbis/Opus, MP3, AIFF, WAV of
// any rate, depth and channel count), delivered as CD audio: 44100 Hz, 16-bit, stereo PCM.
// Mono is doubled onto both channels, more than two channels give their first two (front left
// and right), other rates are converted with libsoxr. At 44100 Hz the samples come through
// libsndfile's integer path untouched, so a 16-bit FLAC reads back bit for bit.
//
// The data is decoded as it is read, so a long file costs no memory; DataSize and Duration are
// known from the header before the first byte.
//
// Threading: one thread at a time; no locks.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "tracks/audio_file.h"

class CDecodedAudioFile : public CAudioFile {
 public:
  CDecodedAudioFile();
  ~CDecodedAudioFile() override;
  CDecodedAudioFile(const CDecodedAudioFile&) = delete;
  CDecodedAudioFile& operator=(const CDecodedAudioFile&) = delete;

  BOOL OpenFile(const std::string& path) override;
  BOOL CloseFile() override;
  uint32_t ReadData(void* buffer, uint32_t size) override;
  double Seek(double milliseconds) override;
  double Duration() const override;
  uint32_t DataSize() const override;
  const CWaveFormat& Format() const override { return m_format; }
  const std::string& Path() const override { return m_path; }
  bool IsOpen() const override;

  // Why the last OpenFile failed ("not a sound file libsndfile reads: ..."), empty after a
  // success.
  const std::string& Error() const { return m_error; }
  // The file's own tags, empty when it has none.
  const std::string& Title() const { return m_title; }
  const std::string& Artist() const { return m_artist; }
  // The kind of file as libsndfile names its major format ("FLAC", "MPEG", "OGG", "WAV", ...).
  const std::string& Container() const { return m_container; }
  // Rate and channels of the source before conversion.
  uint32_t SourceRate() const { return m_sourceRate; }
  uint32_t SourceChannels() const { return m_sourceChannels; }

 private:
  struct CState;
  bool Fail(const std::string& why);
  bool Rewind();
  // Decodes the next piece into m_out; false at the end or on an error.
  bool Refill();

  std::string m_path;
  std::string m_error;
  std::string m_title, m_artist, m_container;
  CWaveFormat m_format;
  uint32_t m_sourceRate = 0, m_sourceChannels = 0;
  uint64_t m_totalFrames = 0;  // output frames, fixed at open
  uint64_t m_bytesDone = 0;    // output bytes delivered in this pass
  std::vector<uint8_t> m_out;  // decoded stereo frames (16-bit little-endian)
  size_t m_outPos = 0;         // bytes of m_out already delivered
  std::unique_ptr<CState> m_state;
};
