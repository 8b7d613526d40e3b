#include "recording/ring_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "platform/sync.h"
#include "tracks/track_source.h"

CRingBuffer::~CRingBuffer() {
  if (m_reader.joinable()) Abort();
}

BOOL CRingBuffer::Init(CTrackSource* source, uint64_t capacity, uint64_t chunkSize,
                       uint32_t percent) {
  CMutexLock lock(m_mutex);
  m_initialised = false;
  if (source == nullptr) return FALSE;
  m_source = source;
  m_capacity = capacity;
  m_chunkSize = chunkSize;
  m_threshold = static_cast<uint64_t>(static_cast<double>(capacity) * (percent / 100.0));
  // A chunk larger than the ring could never be put, and the reader would wait for ever.
  if (capacity == 0 || chunkSize == 0 || chunkSize > capacity) return FALSE;
  m_consumed = m_produced = m_readPos = m_writePos = 0;
  m_primed = false;
  m_failed = FALSE;
  m_spaceEvent = true;
  m_dataEvent = m_finishedEvent = m_stopEvent = false;
  try {
    m_ring.assign(capacity, 0);
    m_chunk.assign(chunkSize, 0);
  } catch (const std::bad_alloc&) {
    m_ring.clear();
    m_chunk.clear();
    return FALSE;
  } catch (const std::length_error&) {
    m_ring.clear();
    m_chunk.clear();
    return FALSE;
  }
  m_initialised = true;
  return TRUE;
}

void CRingBuffer::Reset() {
  CMutexLock lock(m_mutex);
  m_openDone = false;
  m_consumed = m_produced = m_readPos = m_writePos = 0;
  m_primed = false;
  m_failed = FALSE;
  m_spaceEvent = true;
  m_dataEvent = m_finishedEvent = m_stopEvent = false;
}

BOOL CRingBuffer::Start() {
  {
    CMutexLock lock(m_mutex);
    if (!m_initialised) return FALSE;
  }
  if (m_reader.joinable()) Abort();
  Reset();
  {
    CMutexLock lock(m_mutex);
    m_readerRunning = true;
  }
  try {
    m_reader = std::thread([this] { ReaderLoop(); });
  } catch (const std::system_error&) {
    CMutexLock lock(m_mutex);
    m_readerRunning = false;
    m_finishedEvent = true;
    return FALSE;
  }
  return TRUE;
}

bool CRingBuffer::UpdateSpace(uint64_t n) {
  // Produced only grows within a run, so primed once stays primed (also after the reader ended).
  if (m_produced > m_threshold) m_primed = true;
  m_spaceEvent = m_produced + n - m_consumed <= m_capacity;
  return m_spaceEvent;
}

bool CRingBuffer::UpdateData(uint64_t n) {
  const uint64_t fill = m_produced - m_consumed;
  if (m_finishedEvent || !m_readerRunning || m_stopEvent) {
    // The reader is gone (or was never started, or is being stopped): the rest may be drained.
    m_dataEvent = true;
  } else if (m_putWaiting != 0 && fill > 0) {
    // The reader waits for room, so the ring cannot get fuller; waiting for n would never end.
    m_dataEvent = true;
  } else {
    m_dataEvent = m_primed && fill >= n;
  }
  return m_dataEvent;
}

void CRingBuffer::CopyIn(const uint8_t* buffer, uint64_t n) {
  const uint64_t toEnd = m_capacity - m_writePos;
  if (n >= toEnd) {
    std::memcpy(m_ring.data() + m_writePos, buffer, toEnd);
    std::memcpy(m_ring.data(), buffer + toEnd, n - toEnd);
    m_writePos = n - toEnd;
  } else {
    std::memcpy(m_ring.data() + m_writePos, buffer, n);
    m_writePos += n;
  }
}

void CRingBuffer::CopyOut(uint8_t* buffer, uint64_t n) {
  const uint64_t toEnd = m_capacity - m_readPos;
  if (n >= toEnd) {
    std::memcpy(buffer, m_ring.data() + m_readPos, toEnd);
    std::memcpy(buffer + toEnd, m_ring.data(), n - toEnd);
    m_readPos = n - toEnd;
  } else {
    std::memcpy(buffer, m_ring.data() + m_readPos, n);
    m_readPos += n;
  }
}

uint64_t CRingBuffer::Get(uint8_t* buffer, uint64_t n) {
  if (buffer == nullptr || n == 0) return 0;
  CMutexLock lock(m_mutex);
  if (!m_initialised) return 0;
  while (!UpdateData(n)) {
    m_getWaiting = n;
    m_dataCv.Wait(lock);
  }
  m_getWaiting = 0;
  const uint64_t count = std::min(n, m_produced - m_consumed);
  CopyOut(buffer, count);
  m_consumed += count;
  // A reader blocked on a full ring may go on once a whole chunk fits again; it is woken when a
  // stretch of many chunks is free, so that one hand-off refills many chunks rather than one.
  const bool fits = UpdateSpace(m_putWaiting != 0 ? m_putWaiting : m_chunkSize);
  if (fits && m_putWaiting != 0 &&
      m_capacity - (m_produced - m_consumed) >=
          std::max(m_putWaiting, std::min(m_capacity / 4, kRefillStretch)))
    m_spaceCv.NotifyOne();
  return count;
}

bool CRingBuffer::Put(const uint8_t* buffer, uint64_t n) {
  CMutexLock lock(m_mutex);
  if (n > m_capacity) return false;
  while (!m_stopEvent && !UpdateSpace(n)) {
    m_putWaiting = n;
    // A full ring is as primed as it can get.
    m_primed = true;
    if (m_getWaiting != 0 && UpdateData(m_getWaiting)) m_dataCv.NotifyOne();
    m_spaceCv.Wait(lock);
  }
  m_putWaiting = 0;
  // Once a stop is asked for, nothing more goes into a ring the consumer has given up on.
  if (m_stopEvent) return false;
  CopyIn(buffer, n);
  m_produced += n;
  if (m_produced > m_threshold) m_primed = true;
  if (m_getWaiting != 0 && UpdateData(m_getWaiting)) m_dataCv.NotifyOne();
  return true;
}

void CRingBuffer::WaitUntilOpened() {
  CMutexLock lock(m_mutex);
  while (!m_openDone && m_readerRunning) m_dataCv.Wait(lock);
}

void CRingBuffer::Abort() {
  {
    CMutexLock lock(m_mutex);
    m_stopEvent = true;
    m_spaceEvent = true;
  }
  m_spaceCv.NotifyAll();
  m_dataCv.NotifyAll();
  if (m_reader.joinable()) m_reader.join();
}

BOOL CRingBuffer::Failed() const {
  CMutexLock lock(m_mutex);
  return m_failed;
}

void CRingBuffer::ReaderLoop() {
  SetCurrentThreadPriority(eThreadPriority::kAboveNormal);
  CTrackSource* source = nullptr;
  uint64_t chunk = 0;
  {
    CMutexLock lock(m_mutex);
    m_finishedEvent = false;
    m_spaceEvent = true;
    m_dataEvent = false;
    m_primed = false;
    source = m_source;
    chunk = m_chunkSize;
  }
  auto stopRequested = [this] {
    CMutexLock lock(m_mutex);
    return m_stopEvent;
  };
  auto setFailed = [this](int32_t flag) {
    CMutexLock lock(m_mutex);
    m_failed = flag != 0 ? TRUE : FALSE;
    return m_failed != FALSE;
  };

  if (source != nullptr && !stopRequested()) {
    setFailed(0);
    const bool opened = source->Open(std::string()) != FALSE;
    {
      CMutexLock lock(m_mutex);
      m_openDone = true;
    }
    m_dataCv.NotifyAll();
    if (!opened) {
      setFailed(1);
    } else {
      // The source's flag is a local so that it is never written while Failed() reads m_failed.
      int32_t flag = 0;
      std::fill(m_chunk.begin(), m_chunk.end(), 0);
      uint32_t n = source->Read(m_chunk.data(), static_cast<uint32_t>(chunk), &flag);
      bool failed = setFailed(flag);
      while (n > 0 && !failed) {
        if (!Put(m_chunk.data(), n)) break;
        if (stopRequested()) break;
        std::fill(m_chunk.begin(), m_chunk.end(), 0);
        n = source->Read(m_chunk.data(), static_cast<uint32_t>(chunk), &flag);
        failed = setFailed(flag);
      }
      source->Close();
    }
  }

  {
    CMutexLock lock(m_mutex);
    m_finishedEvent = true;
    m_dataEvent = true;
    m_primed = true;
    m_readerRunning = false;
  }
  m_dataCv.NotifyAll();
}

uint64_t CRingBuffer::Capacity() const {
  CMutexLock l(m_mutex);
  return m_capacity;
}
uint64_t CRingBuffer::ChunkSize() const {
  CMutexLock l(m_mutex);
  return m_chunkSize;
}
uint64_t CRingBuffer::Threshold() const {
  CMutexLock l(m_mutex);
  return m_threshold;
}
uint64_t CRingBuffer::Produced() const {
  CMutexLock l(m_mutex);
  return m_produced;
}
uint64_t CRingBuffer::Consumed() const {
  CMutexLock l(m_mutex);
  return m_consumed;
}
uint64_t CRingBuffer::ReadPosition() const {
  CMutexLock l(m_mutex);
  return m_readPos;
}
uint64_t CRingBuffer::WritePosition() const {
  CMutexLock l(m_mutex);
  return m_writePos;
}
bool CRingBuffer::Primed() const {
  CMutexLock l(m_mutex);
  return m_primed;
}
bool CRingBuffer::SpaceEventSet() const {
  CMutexLock l(m_mutex);
  return m_spaceEvent;
}
bool CRingBuffer::DataEventSet() const {
  CMutexLock l(m_mutex);
  return m_dataEvent;
}
bool CRingBuffer::FinishedEventSet() const {
  CMutexLock l(m_mutex);
  return m_finishedEvent;
}
bool CRingBuffer::StopEventSet() const {
  CMutexLock l(m_mutex);
  return m_stopEvent;
}
