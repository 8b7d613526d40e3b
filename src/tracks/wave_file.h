#pragma once
// CWaveFile: reads the audio data of a RIFF WAVE file with its own chunk walker. The file is
// untrusted: every chunk size is checked against its parent chunk and against the file, so a
// truncated or inconsistent file is refused or read only as far as it holds audio bytes.
//
// Threading: one thread at a time; no locks. Lifetime: the descriptor lives until CloseFile or
// destruction.

#include <cstdint>
#include <string>

#include "platform/file_io.h"
#include "tracks/audio_file.h"

class CWaveFile : public CAudioFile {
 public:
  CWaveFile() = default;
  ~CWaveFile() override = default;
  CWaveFile(const CWaveFile&) = delete;
  CWaveFile& operator=(const CWaveFile&) = delete;

  BOOL OpenFile(const std::string& path) override;
  BOOL CloseFile() override;
  uint32_t ReadData(void* buffer, uint32_t size) override;
  double Seek(double milliseconds) override;
  double Duration() const override { return m_duration; }
  uint32_t DataSize() const override { return m_dataSize; }
  const CWaveFormat& Format() const override { return m_format; }
  const std::string& Path() const override { return m_path; }
  bool IsOpen() const override { return m_open != 0; }

  // File offset of the first audio byte (valid while open).
  uint64_t DataOffset() const { return m_dataOffset; }
  // Sample frames passed so far and in all.
  uint32_t FramesDone() const { return m_framesDone; }
  uint32_t TotalFrames() const { return m_totalFrames; }

  // A chunk as the walker found it: four-character identifier, declared size, form type (RIFF
  // and LIST only) and the file offset of its data.
  struct CChunk {
    uint32_t id = 0;
    uint32_t size = 0;
    uint32_t formType = 0;
    uint64_t dataOffset = 0;
  };

 private:
  void Reset();
  bool Parse();
  bool ReadAt(uint64_t offset, void* buffer, uint32_t size, uint32_t* got) const;
  // Finds the first chunk `id` (and, when formType is non-zero, of that form type) that starts
  // at or after `from` and whose header lies before `end`.
  bool Descend(uint64_t from, uint64_t end, uint32_t id, uint32_t formType, CChunk* chunk) const;
  void UpdateFrames();

  std::string m_path;
  BOOL m_open = FALSE;
  mutable CFile m_file;  // positioned reads only, so const readers may share it
  uint64_t m_fileSize = 0;
  CChunk m_riff, m_fmt, m_data;
  CWaveFormat m_format;
  uint32_t m_dataSize = 0;
  uint64_t m_dataOffset = 0;
  uint32_t m_position = 0;
  uint32_t m_framesDone = 0;
  uint32_t m_totalFrames = 0;
  double m_duration = 0.0;
};
