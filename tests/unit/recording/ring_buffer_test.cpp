/*
 * Tests a ring buffer whose own reader thread pulls bytes from a track source while the test
 * thread takes them out with Get. Init comes first, then Start, then Get until it returns 0; Abort
 * stops the reader early. Sources deliver a known pattern, so lost, repeated or reordered bytes
 * show up as a mismatch at a stated offset. Gates, delays and failures set on the source hold the
 * reader at chosen points, so that the waiting and wake-up paths can be tested on purpose.
 */
#include "recording/ring_buffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/memory_source.h"

namespace {

using namespace std::chrono_literals;

constexpr uint64_t kCdPiece = 27 * 2352;  // what the CD writer asks for per command

// Polls a condition for up to five seconds (the reader runs on its own pace, slower under TSan).
template <class F>
bool Eventually(F f) {
  for (int i = 0; i < 5000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // One last look after the final sleep, in case the condition came true during it.
  return f();
}

// Drains the ring in pieces of n bytes, checking every byte against the pattern.
uint64_t DrainAndCheck(CRingBuffer& ring, uint64_t n, std::chrono::microseconds pause = 0us) {
  std::vector<uint8_t> buf(n);
  uint64_t total = 0;
  for (;;) {
    const uint64_t got = ring.Get(buf.data(), n);
    if (got == 0) break;
    EXPECT_LE(got, n);
    const auto expected = CMemorySource::Expected(total, got);
    EXPECT_EQ(0, std::memcmp(buf.data(), expected.data(), got)) << "at offset " << total;
    total += got;
    // A pause makes the consumer the slower side, which pushes the reader into a full ring.
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }
  return total;
}

TEST(RingBufferTest, InitValidatesAndComputesThreshold) {
  CMemorySource src(10);
  struct Case {
    const char* name;
    CTrackSource* source;
    uint64_t capacity, chunk;
    uint32_t percent;
    BOOL result;
    // The percentage of the capacity, rounded down: 33% of 1001 is 330.33 and gives 330.
    uint64_t threshold;
  } cases[] = {
      {"writer defaults", &src, CRingBuffer::kDefaultCapacity, CRingBuffer::kDefaultChunkSize, 80,
       TRUE, 3355443},
      {"odd sizes truncate", &src, 1001, 10, 33, TRUE, 330},
      {"no source", nullptr, 4096, 512, 80, FALSE, 0},
      {"empty ring", &src, 0, 512, 80, FALSE, 0},
      {"chunk larger than ring", &src, 512, 1024, 80, FALSE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CRingBuffer ring;
    EXPECT_EQ(c.result, ring.Init(c.source, c.capacity, c.chunk, c.percent));
    if (c.result) {
      EXPECT_EQ(c.threshold, ring.Threshold());
      EXPECT_TRUE(ring.SpaceEventSet());
      EXPECT_FALSE(ring.DataEventSet());
      EXPECT_FALSE(ring.FinishedEventSet());
      EXPECT_FALSE(ring.StopEventSet());
    } else {
      // After a refused Init no reader may start.
      EXPECT_EQ(FALSE, ring.Start());
    }
  }  // destroying a ring whose reader never ran must not wait
}

TEST(RingBufferTest, ExactBytesThroughWithWrapAndShortPieces) {
  struct Case {
    const char* name;
    uint64_t size, capacity, chunk;
    std::vector<uint32_t> pieces;
    uint64_t get;
  } cases[] = {
      {"several rings' worth, CD pieces",
       3 * CRingBuffer::kDefaultCapacity + 12345,
       CRingBuffer::kDefaultCapacity,
       CRingBuffer::kDefaultChunkSize,
       {},
       kCdPiece},
      {"short reads of odd sizes",
       2 * CRingBuffer::kDefaultCapacity + 7,
       CRingBuffer::kDefaultCapacity,
       CRingBuffer::kDefaultChunkSize,
       {8192, 1, 4095, 333},
       kCdPiece},
      {"small ring, gets larger than the ring can prime", 100000, 4096, 512, {512, 100}, 4000},
      {"get larger than the whole ring", 50000, 4096, 512, {}, 10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CMemorySource src(c.size, c.pieces);
    CRingBuffer ring;
    ASSERT_EQ(TRUE, ring.Init(&src, c.capacity, c.chunk, 80));
    ASSERT_EQ(TRUE, ring.Start());
    EXPECT_EQ(c.size, DrainAndCheck(ring, c.get));
    EXPECT_EQ(FALSE, ring.Failed());
    // Both counters are stream totals and not ring positions, so they go beyond the capacity when
    // the data wraps.
    EXPECT_EQ(c.size, ring.Produced());
    EXPECT_EQ(c.size, ring.Consumed());
    ring.Abort();
    EXPECT_EQ(1, src.Opens());
    EXPECT_EQ(1, src.Closes());
  }
}

TEST(RingBufferTest, SlowConsumerGetsEveryByte) {
  // Sixteen times the ring's capacity passes through, in source pieces and Get sizes that do not
  // line up with the ring's 4096 bytes or its 512-byte chunk.
  CMemorySource src(64 * 1024, {700, 512, 3});
  CRingBuffer ring;
  ASSERT_EQ(TRUE, ring.Init(&src, 4096, 512, 80));
  ASSERT_EQ(TRUE, ring.Start());
  EXPECT_EQ(64u * 1024, DrainAndCheck(ring, 1500, 200us));
  EXPECT_EQ(64u * 1024, ring.Produced());
}

TEST(RingBufferTest, SmallListIsDeliveredOnlyAfterTheReaderFinished) {
  // Below the priming threshold nothing is handed out until the reader has ended.
  CMemorySource src(100000);
  CRingBuffer ring;
  ASSERT_EQ(TRUE,
            ring.Init(&src, CRingBuffer::kDefaultCapacity, CRingBuffer::kDefaultChunkSize, 80));
  ASSERT_EQ(TRUE, ring.Start());
  // Larger than the whole list, so one Get has to return everything and come back short. The
  // list's 100000 bytes lie far below the threshold of 3355443.
  std::vector<uint8_t> buf(200000);
  EXPECT_EQ(100000u, ring.Get(buf.data(), buf.size()));
  EXPECT_TRUE(ring.FinishedEventSet());
  EXPECT_TRUE(ring.Primed());
  EXPECT_EQ(0, std::memcmp(buf.data(), CMemorySource::Expected(0, 100000).data(), 100000));
  // Once the stream is used up, a further Get reports the end instead of waiting.
  EXPECT_EQ(0u, ring.Get(buf.data(), buf.size()));
}

TEST(RingBufferTest, PrimingHoldsTheFirstGetUntilThresholdIsPassed) {
  const uint64_t threshold = 3355443;
  CMemorySource src(8 * 1024 * 1024);
  src.SetGate(threshold - 10);  // the reader stalls just below the threshold
  CRingBuffer ring;
  ASSERT_EQ(TRUE,
            ring.Init(&src, CRingBuffer::kDefaultCapacity, CRingBuffer::kDefaultChunkSize, 80));
  ASSERT_EQ(TRUE, ring.Start());
  std::vector<uint8_t> buf(kCdPiece);
  auto first = std::async(std::launch::async, [&] { return ring.Get(buf.data(), kCdPiece); });
  // Wait for the stalled reader first. Otherwise the timeout below could merely mean that the
  // reader was slow, not that priming holds back ten bytes short of the threshold.
  ASSERT_TRUE(Eventually([&] { return ring.Produced() == threshold - 10; }));
  EXPECT_EQ(std::future_status::timeout, first.wait_for(50ms));
  EXPECT_FALSE(ring.Primed());
  // The gate must open before first.get(), which would otherwise wait for bytes that never come.
  src.OpenGate();
  EXPECT_EQ(kCdPiece, first.get());
  EXPECT_TRUE(ring.Primed());
  EXPECT_GT(ring.Produced(), threshold);
  EXPECT_EQ(0, std::memcmp(buf.data(), CMemorySource::Expected(0, kCdPiece).data(), kCdPiece));
  ring.Abort();
}

TEST(RingBufferTest, PutReachingTheEndWrapsTheWritePositionToZero) {
  CMemorySource src(64);
  CRingBuffer ring;
  // Four chunks of 16 fill the 64 bytes exactly, which brings the write position to the end and so
  // back to 0.
  ASSERT_EQ(TRUE, ring.Init(&src, 64, 16, 80));
  ASSERT_EQ(TRUE, ring.Start());
  std::vector<uint8_t> buf(100);
  EXPECT_EQ(50u, ring.Get(buf.data(), 50));  // a full ring is handed out without waiting for more
  EXPECT_EQ(0u, ring.WritePosition());
  // 14 bytes remain, from 50 to 63. Taking them brings the read position to the end as well, and
  // it too returns to 0.
  EXPECT_EQ(50u, ring.ReadPosition());
  EXPECT_EQ(14u, ring.Get(buf.data() + 50, 100));  // fewer than asked at the end
  EXPECT_EQ(0u, ring.ReadPosition());
  EXPECT_EQ(0u, ring.Get(buf.data(), 100));
  EXPECT_EQ(0, std::memcmp(buf.data(), CMemorySource::Expected(0, 64).data(), 64));
}

TEST(RingBufferTest, AbortReleasesAReaderBlockedOnAFullRing) {
  CMemorySource src(UINT64_MAX / 2);  // never ends on its own
  CRingBuffer ring;
  ASSERT_EQ(TRUE, ring.Init(&src, 65536, 8192, 80));
  ASSERT_EQ(TRUE, ring.Start());
  // Eight chunks of 8192 fill the ring. The space event is cleared at that point, which shows that
  // the reader is about to block and is not just still reading.
  ASSERT_TRUE(Eventually([&] { return !ring.SpaceEventSet(); }));  // the reader waits for room
  ASSERT_EQ(65536u, ring.Produced());
  ring.Abort();
  // These checks need no polling because Abort returns only after the reader has ended and closed
  // its source.
  EXPECT_TRUE(ring.FinishedEventSet());
  EXPECT_TRUE(ring.StopEventSet());
  EXPECT_EQ(1, src.Closes());
  EXPECT_EQ(65536u, ring.Produced());  // nothing was put after the stop
}

TEST(RingBufferTest, AbortFromAnotherThreadWakesAWaitingConsumer) {
  CMemorySource src(1 << 20);
  // The reader stalls after 1000 bytes, far below the threshold, so the consumer has nothing it
  // may take.
  src.SetGate(1000);
  CRingBuffer ring;
  ASSERT_EQ(TRUE,
            ring.Init(&src, CRingBuffer::kDefaultCapacity, CRingBuffer::kDefaultChunkSize, 80));
  ASSERT_EQ(TRUE, ring.Start());
  std::vector<uint8_t> buf(kCdPiece);
  auto get = std::async(std::launch::async, [&] { return ring.Get(buf.data(), kCdPiece); });
  EXPECT_EQ(std::future_status::timeout, get.wait_for(50ms));
  // Abort waits for the reader, and the reader is held at the gate, so a separate thread has to
  // open the gate while Abort is in progress.
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    src.OpenGate();  // the reader's next Put sees the stop
  });
  ring.Abort();
  stopper.join();
  // How much the consumer receives depends on when the stop reaches it, so only the upper bound is
  // certain.
  EXPECT_LE(get.get(), kCdPiece);
  EXPECT_EQ(1, src.Closes());
}

TEST(RingBufferTest, SourceFailuresEndTheStreamAndSetFailed) {
  struct Case {
    const char* name;
    bool failOpen;
    uint64_t failAt;
    uint64_t deliveredBeforeFailure;
    int closes;
  } cases[] = {
      {"open fails", true, 0, 0, 0},  // a source that did not open is not closed
      {"read flag at start", false, 0, 0, 1},
      {"read flag mid-stream", false, 5 * 8192, 5 * 8192, 1},
  };
  // All failures come before the threshold of 3355443 bytes, so a reader that ends by failing must
  // also release the consumer from priming. The bytes put before the failure, 5 * 8192 = 40960 in
  // the last case, are still delivered.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CMemorySource src(1 << 22);
    if (c.failOpen) src.SetFailOpen();
    if (!c.failOpen) src.SetFailAt(c.failAt, 8192);  // the failing read's bytes are not put
    CRingBuffer ring;
    ASSERT_EQ(TRUE,
              ring.Init(&src, CRingBuffer::kDefaultCapacity, CRingBuffer::kDefaultChunkSize, 80));
    ASSERT_EQ(TRUE, ring.Start());
    EXPECT_EQ(c.deliveredBeforeFailure, DrainAndCheck(ring, kCdPiece));
    // Get returns 0 both after a failure and at a normal end; this flag is what tells the two
    // apart.
    EXPECT_EQ(TRUE, ring.Failed());
    EXPECT_EQ(c.closes, src.Closes());
  }
}

TEST(RingBufferTest, ReaderFailureWakesAConsumerAlreadyWaiting) {
  CMemorySource src(1 << 22);
  // Gate and failure share one offset, so the reader cannot fail until the consumer has been seen
  // waiting.
  src.SetGate(4096);
  src.SetFailAt(4096);
  CRingBuffer ring;
  ASSERT_EQ(TRUE,
            ring.Init(&src, CRingBuffer::kDefaultCapacity, CRingBuffer::kDefaultChunkSize, 80));
  ASSERT_EQ(TRUE, ring.Start());
  std::vector<uint8_t> buf(kCdPiece);
  auto get = std::async(std::launch::async, [&] { return ring.Get(buf.data(), kCdPiece); });
  EXPECT_EQ(std::future_status::timeout, get.wait_for(50ms));
  src.OpenGate();
  EXPECT_EQ(4096u, get.get());  // what came before the failure, then the end
  EXPECT_EQ(0u, ring.Get(buf.data(), kCdPiece));
  EXPECT_EQ(TRUE, ring.Failed());
}

TEST(RingBufferTest, RestartReadsTheSourceAgainFromTheStart) {
  CMemorySource src(10000);
  CRingBuffer ring;
  ASSERT_EQ(TRUE, ring.Init(&src, 4096, 512, 80));
  ASSERT_EQ(TRUE, ring.Start());
  EXPECT_EQ(10000u, DrainAndCheck(ring, 3000));
  // No second Init is needed. DrainAndCheck compares from offset 0 again, so positions, totals and
  // the end-of-stream state must all have been reset.
  ASSERT_EQ(TRUE, ring.Start());
  EXPECT_EQ(10000u, DrainAndCheck(ring, 3000));
  EXPECT_EQ(2, src.Opens());
}

TEST(RingBufferTest, WaitUntilOpenedReturnsAfterTheSourceWasOpened) {
  CMemorySource src(1000);
  // The delay makes it likely that Opens() would still be 0 here if WaitUntilOpened did not wait.
  src.SetOpenDelay(30);
  CRingBuffer ring;
  ASSERT_EQ(TRUE, ring.Init(&src, 4096, 512, 80));
  ASSERT_EQ(TRUE, ring.Start());
  ring.WaitUntilOpened();
  EXPECT_EQ(1, src.Opens());
  CMemorySource failing(1000);
  failing.SetFailOpen();
  CRingBuffer other;
  ASSERT_EQ(TRUE, other.Init(&failing, 4096, 512, 80));
  ASSERT_EQ(TRUE, other.Start());
  other.WaitUntilOpened();  // returns for a failed open too
  EXPECT_EQ(1, failing.Opens());
}

// With no reader to wake it, a waiting Get would hang for good, so it has to return 0 both before
// Init and between Init and Start.
TEST(RingBufferTest, GetWithoutARunningReaderReturnsAtOnce) {
  CMemorySource src(10);
  CRingBuffer ring;
  std::vector<uint8_t> buf(16);
  EXPECT_EQ(0u, ring.Get(buf.data(), 16));  // not initialised
  ASSERT_EQ(TRUE, ring.Init(&src, 4096, 512, 80));
  EXPECT_EQ(0u, ring.Get(buf.data(), 16));  // initialised, never started
  ring.Abort();                             // no reader: returns at once
}

}  // namespace
