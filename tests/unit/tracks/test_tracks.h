#pragma once
// Small tracks and helpers shared by the track tests.

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/system_info.h"
#include "support/temp_dir.h"
#include "tracks/track.h"

// A track of `blocks` blocks of `blockSize` whose byte i is (seed + i) & 0xFF, delivered in pieces
// of at most `piece` bytes.
class CPatternTrack : public CTrack {
 public:
  CPatternTrack(uint32_t blocks, uint32_t blockSize, uint8_t seed, uint32_t piece = 1u << 30)
      : m_seed(seed), m_piece(piece) {
    SetBlockSize(blockSize);
    SetLength(blocks);
  }
  BOOL Open(const std::string&) override {
    ++opens;
    m_pos = 0;
    m_dBytesDelivered = 0;
    m_dBytesExpected = static_cast<double>(LengthBlocks()) * BlockSize();
    return m_openResult;
  }
  uint32_t Read(uint8_t* buffer, uint32_t size, int32_t*) override {
    const uint64_t total = static_cast<uint64_t>(LengthBlocks()) * BlockSize();
    uint64_t n = std::min<uint64_t>({size, total - m_pos, m_piece});
    for (uint64_t i = 0; i < n; ++i) buffer[i] = static_cast<uint8_t>(m_seed + m_pos + i);
    m_pos += n;
    m_dBytesDelivered += static_cast<double>(n);
    return static_cast<uint32_t>(n);
  }
  BOOL Close() override {
    ++closes;
    return TRUE;
  }
  void FailOpen() { m_openResult = FALSE; }
  int opens = 0;
  int closes = 0;

 private:
  uint8_t m_seed;
  uint32_t m_piece;
  uint64_t m_pos = 0;
  BOOL m_openResult = TRUE;
};

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i);
  return v;
}

// Reads a whole stream in pieces of `piece` bytes, clearing the buffer before every call.
inline std::vector<uint8_t> ReadAll(CTrackSource& s, uint32_t piece,
                                    std::vector<uint32_t>* counts = nullptr) {
  std::vector<uint8_t> out, buf(piece);
  for (;;) {
    std::fill(buf.begin(), buf.end(), 0);
    int32_t flag = 0;
    const uint32_t n = s.Read(buf.data(), piece, &flag);
    if (n == 0) break;
    if (counts) counts->push_back(n);
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  return out;
}

// Limits the size of files this process may write, so that writes past it fail with EFBIG as on
// a full disk; restores the old limit when it goes.
class CFileSizeLimit {
 public:
  explicit CFileSizeLimit(rlim_t bytes) {
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &m_old);
    struct rlimit r = m_old;
    r.rlim_cur = bytes;
    m_ok = ::setrlimit(RLIMIT_FSIZE, &r) == 0;
  }
  ~CFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_old);
    std::signal(SIGXFSZ, m_oldHandler);
  }
  bool ok() const { return m_ok; }

 private:
  struct rlimit m_old {};
  void (*m_oldHandler)(int) = nullptr;
  bool m_ok = false;
};
