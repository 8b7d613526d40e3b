#pragma once
// Test helpers: WAV files made by sox at test time, RIFF files assembled chunk by chunk (for the
// broken layouts sox never writes) and a scratch folder per test program.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/endian.h"
#include "support/checkers.h"
#include "support/temp_dir.h"

namespace wavtest {

using Bytes = std::vector<uint8_t>;

inline const std::string& ScratchDir() {
  static const CTempDir dir("orvane-audio");
  return dir.path();
}

inline std::string ScratchPath(const std::string& name) { return ScratchDir() + "/" + name; }

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool HaveSox() { return orvane_test::HaveTool("sox"); }

// Runs sox with `args` (output path included by the caller); true when it exited 0.
inline bool Sox(const std::string& args) {
  const std::string cmd = "sox " + args + " >/dev/null 2>&1";
  const int rc = std::system(cmd.c_str());
  return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

// A deterministic test tone: `seconds` of a sine at 440 Hz with the given output options
// (rate, channels, bits, encoding), no dither, so every run makes the same samples. A length
// in samples ("44150s") counts at 44100 Hz.
inline std::string SoxTone(const std::string& name, const std::string& outputOptions,
                           const std::string& seconds) {
  const std::string path = ScratchPath(name);
  if (!std::filesystem::exists(path) &&
      !Sox("-D -r 44100 -n " + outputOptions + " " + path + " synth " + seconds + " sine 440"))
    return "";
  return path;
}

// The CD-format options: 44100 Hz, 2 channels, 16-bit signed PCM.
inline const char* kCdOptions = "-r 44100 -c 2 -b 16 -e signed-integer";

// The samples sox decodes from a 16-bit stereo file, as raw little-endian bytes: an independent
// reading of what our reader must deliver.
inline Bytes SoxRawSamples(const std::string& wavPath) {
  const std::string raw = wavPath + ".raw";
  if (!Sox("-D " + wavPath + " -t raw -e signed-integer -b 16 -L " + raw)) return {};
  return ReadFile(raw);
}

struct Chunk {
  Chunk(std::string i, Bytes d, std::optional<uint32_t> decl = std::nullopt)
      : id(std::move(i)), data(std::move(d)), declared(decl) {}
  std::string id;  // four characters
  Bytes data;
  std::optional<uint32_t> declared;  // size written in the header, when it must lie
};

inline void AppendLE32(Bytes& b, uint32_t v) {
  uint8_t tmp[4];
  StoreLE32(tmp, v);
  b.insert(b.end(), tmp, tmp + 4);
}

inline void AppendChunk(Bytes& out, const Chunk& c) {
  out.insert(out.end(), c.id.begin(), c.id.begin() + 4);
  AppendLE32(out, c.declared.value_or(static_cast<uint32_t>(c.data.size())));
  out.insert(out.end(), c.data.begin(), c.data.end());
  if (c.data.size() & 1) out.push_back(0);
}

// "RIFF" <size> <form> followed by the chunks, each padded to an even size.
inline Bytes Riff(const std::vector<Chunk>& chunks, const std::string& form = "WAVE",
                  std::optional<uint32_t> declared = std::nullopt) {
  Bytes body(form.begin(), form.begin() + 4);
  for (const Chunk& c : chunks) AppendChunk(body, c);
  Bytes out{'R', 'I', 'F', 'F'};
  AppendLE32(out, declared.value_or(static_cast<uint32_t>(body.size())));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A format chunk body: 16 bytes, or 18 with a zero extra size.
inline Bytes Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                 bool extra = false) {
  Bytes b(extra ? 18 : 16, 0);
  const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  StoreLE16(&b[0], tag);
  StoreLE16(&b[2], channels);
  StoreLE32(&b[4], rate);
  StoreLE32(&b[8], rate * align);
  StoreLE16(&b[12], align);
  StoreLE16(&b[14], bits);
  return b;
}

inline Bytes CdFmt(bool extra = false) { return Fmt(1, 2, 44100, 16, extra); }

// A WAVE_FORMAT_EXTENSIBLE chunk body (40 bytes) of 44.1 kHz 16-bit stereo whose sub-format GUID
// starts with `subTag` (1 PCM, 3 IEEE float), with `validBits` valid bits per sample.
inline Bytes ExtensibleCdFmt(uint16_t subTag, uint16_t validBits = 16) {
  Bytes b = Fmt(0xFFFE, 2, 44100, 16, true);
  b.resize(40, 0);
  StoreLE16(&b[16], 22);
  StoreLE16(&b[18], validBits);
  StoreLE32(&b[20], 3);  // front left, front right
  const uint8_t guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  StoreLE16(&b[24], subTag);
  std::copy(std::begin(guidTail), std::end(guidTail), b.begin() + 26);
  return b;
}

// `frames` stereo 16-bit frames whose bytes count up (0, 1, 2, ... mod 251), so any misplaced
// or foreign byte shows.
inline Bytes Ramp(uint32_t frames) {
  Bytes b(frames * 4);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i % 251);
  return b;
}

inline std::string MakeFile(const std::string& name, const Bytes& bytes) {
  const std::string path = ScratchPath(name);
  WriteFile(path, bytes);
  return path;
}

}  // namespace wavtest

#include "tracks/audio_file.h"

namespace wavtest {

// An in-memory CD-format audio file. `failAfter` makes ReadData fail (answer 0) once that many
// bytes were delivered, like a disk error in the middle of the data.
class CMemoryAudioFile : public CAudioFile {
 public:
  explicit CMemoryAudioFile(Bytes data, uint32_t failAfter = UINT32_MAX)
      : m_data(std::move(data)), m_failAfter(failAfter) {
    m_format = CWaveFormat{1, 2, 44100, 176400, 4, 16, 0};
  }
  BOOL OpenFile(const std::string& path) override {
    if (m_isOpen) return 1;
    ++opens;
    m_path = path;
    m_isOpen = true;
    m_pos = 0;
    return 1;
  }
  BOOL CloseFile() override {
    const bool was = m_isOpen;
    m_isOpen = false;
    m_path.clear();
    ++closes;
    return was ? 1 : 0;
  }
  uint32_t ReadData(void* buffer, uint32_t size) override {
    if (!m_isOpen || m_pos >= m_failAfter) return 0;
    const size_t n = std::min<size_t>({size, m_data.size() - m_pos, m_failAfter - m_pos});
    std::copy_n(m_data.begin() + static_cast<long>(m_pos), n, static_cast<uint8_t*>(buffer));
    m_pos += n;
    return static_cast<uint32_t>(n);
  }
  double Seek(double ms) override {
    if (!m_isOpen) return 0;
    m_pos = std::min<size_t>(static_cast<size_t>(ms / 1000 * 44100) * 4, m_data.size());
    return static_cast<double>(m_pos / 4) / 44100 * 1000;
  }
  ~CMemoryAudioFile() override {
    if (destroyed) ++*destroyed;
  }
  double Duration() const override {
    return durationMs >= 0 ? durationMs : static_cast<double>(m_data.size() / 4) / 44100 * 1000;
  }
  uint32_t DataSize() const override { return static_cast<uint32_t>(m_data.size()); }
  const CWaveFormat& Format() const override { return m_format; }
  const std::string& Path() const override { return m_path; }
  bool IsOpen() const override { return m_isOpen; }

  CWaveFormat m_format;
  int opens = 0, closes = 0;
  double durationMs = -1;    // when >= 0, the duration reported instead of the data's
  int* destroyed = nullptr;  // counts destructions

 private:
  Bytes m_data;
  uint32_t m_failAfter;
  std::string m_path;
  bool m_isOpen = false;
  size_t m_pos = 0;
};

}  // namespace wavtest
