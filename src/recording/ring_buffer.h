#pragma once
// CRingBuffer: the read buffer of one recording. A reader thread fills a fixed byte ring from a
// track stream in chunk-sized pieces; the write thread drains it in write-command sized pieces.
//
// Threading: Get is called by one consumer thread (the writer), Put only by the reader thread the
// ring starts itself. Every counter, position and flag is guarded by m_mutex, which is held only
// for bookkeeping and copying, never across a source Read or while waiting. Each side has a
// closed state: the reader sets "finished" when it ends (source exhausted, failed or stopped), the
// consumer sets "stop" through Abort; either wakes the other side's wait.
// Lifetime: the source is borrowed and must outlive the reader thread (until Abort or the
// destructor returns).

#include <cstdint>
#include <thread>
#include <vector>

#include "platform/automation.h"
#include "platform/mutex.h"

class CTrackSource;

class CRingBuffer {
 public:
  static constexpr uint64_t kDefaultCapacity = 4194304;  // 4 MiB
  static constexpr uint64_t kDefaultChunkSize = 8192;
  static constexpr uint32_t kDefaultPrimePercent = 80;
  // Free bytes (at most a quarter of the ring) before a reader waiting for room is woken.
  static constexpr uint64_t kRefillStretch = 262144;

  CRingBuffer() = default;
  // Stops and joins the reader when it was started; a ring whose reader never ran is not waited
  // for.
  ~CRingBuffer();
  CRingBuffer(const CRingBuffer&) = delete;
  CRingBuffer& operator=(const CRingBuffer&) = delete;

  // Stores the source (0 when absent), sizes, and threshold = capacity * percent / 100 truncated;
  // resets and allocates the ring and the chunk buffer (zero-filled). 0 when a size is unusable
  // (capacity 0, chunk 0 or larger than the ring) or an allocation fails.
  BOOL Init(CTrackSource* source, uint64_t capacity, uint64_t chunkSize, uint32_t percent);
  // Counters, positions and flags to zero; space set, data, finished and stop cleared. Must not
  // be called while the reader runs.
  void Reset();
  // Reset, then starts the reader thread. 0 when Init did not succeed or the thread could not
  // start.
  BOOL Start();

  // Consumer: waits until the ring is primed and n bytes are there, or the reader has finished
  // (then whatever is left, possibly less than n, and 0 once drained). Copies out and returns the
  // count.
  uint64_t Get(uint8_t* buffer, uint64_t n);
  // Reader: waits for room for n bytes, then copies them in. False (nothing copied) when a stop
  // was requested meanwhile. n must not exceed the capacity.
  bool Put(const uint8_t* buffer, uint64_t n);
  // Waits until the reader has tried to open the source (or has ended). A track may lay itself
  // out when it is opened, so its length is read only after this.
  void WaitUntilOpened();
  // Asks the reader to stop, releases it if it waits for space and waits until it has closed the
  // source and ended. Safe to call more than once and when the reader never ran.
  void Abort();
  // The failure flag: the source could not be opened, or its Read reported a failure.
  BOOL Failed() const;

  // Observers, each taken under the lock.
  uint64_t Capacity() const;
  uint64_t ChunkSize() const;
  uint64_t Threshold() const;
  uint64_t Produced() const;
  uint64_t Consumed() const;
  uint64_t ReadPosition() const;
  uint64_t WritePosition() const;
  bool Primed() const;
  bool SpaceEventSet() const;
  bool DataEventSet() const;
  bool FinishedEventSet() const;
  bool StopEventSet() const;

 private:
  void ReaderLoop();
  // The first two recompute and store the space and data events.
  bool UpdateSpace(uint64_t n) REQUIRES(m_mutex);
  bool UpdateData(uint64_t n) REQUIRES(m_mutex);
  void CopyIn(const uint8_t* buffer, uint64_t n) REQUIRES(m_mutex);
  void CopyOut(uint8_t* buffer, uint64_t n) REQUIRES(m_mutex);

  mutable CMutex m_mutex;
  CCondVar m_spaceCv;  // reader waits here
  CCondVar m_dataCv;   // consumer and Abort wait here

  CTrackSource* m_source GUARDED_BY(m_mutex) = nullptr;
  uint64_t m_capacity GUARDED_BY(m_mutex) = 0;
  uint64_t m_chunkSize GUARDED_BY(m_mutex) = 0;
  uint64_t m_threshold GUARDED_BY(m_mutex) = 0;
  uint64_t m_consumed GUARDED_BY(m_mutex) = 0;
  uint64_t m_produced GUARDED_BY(m_mutex) = 0;
  uint64_t m_readPos GUARDED_BY(m_mutex) = 0;
  uint64_t m_writePos GUARDED_BY(m_mutex) = 0;
  bool m_primed GUARDED_BY(m_mutex) = false;
  BOOL m_failed GUARDED_BY(m_mutex) = FALSE;
  bool m_initialised GUARDED_BY(m_mutex) = false;
  bool m_readerRunning GUARDED_BY(m_mutex) = false;  // from Start until the reader ends
  bool m_openDone GUARDED_BY(m_mutex) = false;       // the reader's Open has returned
  // The four events, as states under the one lock; the condition variables carry the wake-ups.
  bool m_spaceEvent GUARDED_BY(m_mutex) = false;
  bool m_dataEvent GUARDED_BY(m_mutex) = false;
  bool m_finishedEvent GUARDED_BY(m_mutex) = true;
  bool m_stopEvent GUARDED_BY(m_mutex) = false;
  // Bytes the reader is blocked on; nonzero only while Put waits for space. A consumer may then
  // take less than it asked for, because the ring cannot get any fuller.
  uint64_t m_putWaiting GUARDED_BY(m_mutex) = 0;
  // Bytes the consumer is blocked on; the reader wakes it only once they are there.
  uint64_t m_getWaiting GUARDED_BY(m_mutex) = 0;

  std::vector<uint8_t> m_ring GUARDED_BY(m_mutex);
  std::vector<uint8_t> m_chunk;  // reader thread only while it runs

  std::thread m_reader;  // started by Start, joined by Abort; consumer thread only
};
