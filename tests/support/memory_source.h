#pragma once
// An in-memory track stream for the recording tests: delivers a byte pattern in pieces of
// chosen sizes, and can refuse to open, report a read failure at an offset, or hold the reader
// at an offset until the test releases it.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tracks/track_source.h"

class CMemorySource : public CTrackSource {
 public:
  explicit CMemorySource(uint64_t size, std::vector<uint32_t> pieces = {})
      : m_size(size), m_pieces(std::move(pieces)) {}

  static uint8_t ByteAt(uint64_t offset) {
    return static_cast<uint8_t>((offset * 2654435761u) >> 13);
  }
  // Fills a buffer with the pattern expected from offset on.
  static std::vector<uint8_t> Expected(uint64_t offset, uint64_t n) {
    std::vector<uint8_t> v(n);
    for (uint64_t i = 0; i < n; ++i) v[i] = ByteAt(offset + i);
    return v;
  }

  BOOL Open(const std::string&) override {
    if (m_openDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(m_openDelayMs));
    // A track that lays itself out when opened learns its length here.
    if (m_lengthOnOpen) m_lengthOnOpen();
    ++m_opens;
    if (m_failOpen) return FALSE;
    m_offset = 0;
    return TRUE;
  }
  uint32_t Read(uint8_t* buffer, uint32_t size, int32_t* flag) override {
    bool gateOpen = false;
    {
      std::unique_lock lock(m_gateMutex);
      m_gateCv.wait(lock, [&] { return m_offset < m_gateAt || m_gateOpen; });
      gateOpen = m_gateOpen;
    }
    if (m_offset >= m_failAt) {
      *flag = 1;
      return m_failCount;
    }
    uint64_t n = std::min<uint64_t>(size, m_size - m_offset);
    if (!m_pieces.empty()) n = std::min<uint64_t>(n, m_pieces[m_reads % m_pieces.size()]);
    if (!gateOpen) n = std::min<uint64_t>(n, m_gateAt - m_offset);
    ++m_reads;
    for (uint64_t i = 0; i < n; ++i) buffer[i] = ByteAt(m_offset + i);
    m_offset += n;
    m_delivered = m_offset;
    return static_cast<uint32_t>(n);
  }
  BOOL Close() override {
    ++m_closes;
    return TRUE;
  }

  // Reads stop at offset until OpenGate.
  void SetGate(uint64_t offset) { m_gateAt = offset; }
  void OpenGate() {
    {
      std::lock_guard lock(m_gateMutex);
      m_gateOpen = true;
    }
    m_gateCv.notify_all();
  }
  // From offset on, Read sets the failure flag and returns count.
  void SetFailAt(uint64_t offset, uint32_t count = 0) {
    m_failAt = offset;
    m_failCount = count;
  }
  void SetFailOpen() { m_failOpen = true; }
  void SetOpenDelay(int ms) { m_openDelayMs = ms; }
  void SetOnOpen(std::function<void()> f) { m_lengthOnOpen = std::move(f); }

  int Opens() const { return m_opens; }
  int Closes() const { return m_closes; }
  uint64_t Delivered() const { return m_delivered; }

 private:
  const uint64_t m_size;
  const std::vector<uint32_t> m_pieces;
  uint64_t m_offset = 0;
  uint64_t m_reads = 0;
  uint64_t m_failAt = std::numeric_limits<uint64_t>::max();
  uint32_t m_failCount = 0;
  bool m_failOpen = false;
  int m_openDelayMs = 0;
  std::function<void()> m_lengthOnOpen;
  uint64_t m_gateAt = std::numeric_limits<uint64_t>::max();
  bool m_gateOpen = false;
  std::mutex m_gateMutex;
  std::condition_variable m_gateCv;
  std::atomic<int> m_opens{0};
  std::atomic<int> m_closes{0};
  std::atomic<uint64_t> m_delivered{0};
};
