// Conversions between milliseconds, blocks and bytes, and CAudioSegment over in-memory files.

#include <gtest/gtest.h>

#include <cmath>

#include "support/wav_fixtures.h"
#include "tracks/audio_track.h"

using namespace wavtest;

namespace {

// Reads a whole pass in pieces of `piece` bytes into buffers pre-filled with 0xAB, and returns
// the bytes with every byte the segment did not write mapped back to 0 (what a caller that
// clears its buffer sees). `untouched` counts the bytes left as they were.
Bytes Pass(CAudioSegment& s, uint32_t piece, size_t* untouched = nullptr) {
  EXPECT_EQ(s.Open(), 1);
  Bytes out;
  Bytes buf(piece);
  size_t left = 0;
  for (;;) {
    std::fill(buf.begin(), buf.end(), 0xAB);
    int32_t flag = 0;
    const uint32_t n = s.Read(buf.data(), piece, &flag);
    EXPECT_EQ(flag, 0);
    if (n == 0) break;
    for (uint32_t i = 0; i < n; ++i) {
      if (buf[i] == 0xAB) ++left;
      out.push_back(buf[i] == 0xAB ? 0 : buf[i]);
    }
  }
  EXPECT_EQ(s.Close(), 1);
  if (untouched) *untouched = left;
  return out;
}

// A ramp that never contains 0xAB, so untouched bytes can be told apart.
Bytes SafeRamp(uint32_t frames) {
  Bytes b(frames * 4);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(1 + i % 97);
  return b;
}

}  // namespace

TEST(AudioConversions, MillisecondsBlocksBytes) {
  struct ToBlocks {
    double ms;
    uint32_t blocks;
  };
  const ToBlocks toBlocks[] = {
      {0, 0},
      {-3, 0},
      {std::nan(""), 0},
      {0.001, 1},  // any fraction rounds up
      {13.33334, 1},
      {13.33335, 2},
      {2000, 150},
      {10000, 750},  // 441000 sample frames
      // 74 minutes: 195804000 frames are 333000 blocks exactly. With 13.33334 ms a block, a
      // last partial block of up to 97 frames is not counted; 98 frames are.
      {195804097 / 44.1, 333000},
      {195804098 / 44.1, 333001},
      {1e30, UINT32_MAX},
  };
  for (const auto& c : toBlocks) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(MillisecondsToBlocks(c.ms), c.blocks);
  }
  EXPECT_DOUBLE_EQ(BlocksToMilliseconds(0), 0.0);
  EXPECT_DOUBLE_EQ(BlocksToMilliseconds(750), 10000.005);
  EXPECT_DOUBLE_EQ(BlocksToMilliseconds(150), 2000.001);

  struct ToBytes {
    double ms;
    uint64_t bytes;
  };
  const ToBytes toBytes[] = {
      {0, 0}, {-1, 0}, {0.1, 18} /* 17.64 → 17, odd → 18 */, {1, 176}, {10000, 1764000},
  };
  for (const auto& c : toBytes) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(MillisecondsToBytes(c.ms), c.bytes);
  }
}

// Silence delivers length × 2352 bytes in whatever pieces are asked for and writes none of them.
TEST(AudioSegment, SilenceLeavesTheCallersZeros) {
  CAudioSegment s;
  s.SetSilence(3);
  EXPECT_EQ(s.GetKind(), CAudioSegment::Kind::kSilence);
  EXPECT_EQ(s.SetStart(10), 13u);
  EXPECT_EQ(s.Start().Frames(), 10u);
  EXPECT_EQ(s.End().Frames(), 13u);
  for (uint32_t piece : {1000u, 2352u, 8192u}) {
    size_t untouched = 0;
    EXPECT_EQ(Pass(s, piece, &untouched).size(), 3u * 2352);
    EXPECT_EQ(untouched, 3u * 2352);
  }
  s.SetSilence(0);
  EXPECT_TRUE(Pass(s, 100).empty());
}

// A file segment: the file's bytes, then zeros to a whole number of blocks; the file's tail
// beyond the segment length is cut; a failing file is completed with zeros.
TEST(AudioSegment, FileBytesPaddedOrCutToWholeBlocks) {
  struct Case {
    const char* name;
    uint32_t frames;
    uint32_t failAfter;
    double durationMs;  // < 0: from the data
    uint32_t blocks;
    uint32_t fileBytesDelivered;
  };
  const Case cases[] = {
      {"1000 frames: 2 blocks, 704 zeros", 1000, UINT32_MAX, -1, 2, 4000},
      {"exactly one block (588 frames)", 588, UINT32_MAX, -1, 1, 2352},
      {"read error after 1000 bytes", 1000, 1000, -1, 2, 1000},
      {"file longer than its duration says: cut at the length", 1200, UINT32_MAX, 13.0, 1, 2352},
      {"empty file", 0, UINT32_MAX, -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes data = SafeRamp(c.frames);
    auto* file = new CMemoryAudioFile(data, c.failAfter);
    file->durationMs = c.durationMs;
    file->OpenFile("mem.wav");
    CAudioSegment s;
    s.SetSource(file, true);
    EXPECT_EQ(s.GetKind(), CAudioSegment::Kind::kFile);
    EXPECT_EQ(s.Length(), c.blocks);
    for (uint32_t piece : {1u, 1000u, 2352u, 65536u}) {
      SCOPED_TRACE(piece);
      const Bytes got = Pass(s, piece);
      ASSERT_EQ(got.size(), size_t{c.blocks} * 2352);
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + c.fileBytesDelivered, data.begin()));
      EXPECT_TRUE(std::all_of(got.begin() + c.fileBytesDelivered, got.end(),
                              [](uint8_t b) { return b == 0; }));
      EXPECT_EQ(s.BytesDelivered(), s.BytesExpected());
    }
  }
}

// Every Open rewinds: a finished pass, a pass stopped in the middle and a file closed behind
// the segment's back are all followed by a pass with the same bytes.
TEST(AudioSegment, EveryPassDeliversTheSameAudio) {
  const Bytes data = SafeRamp(3000);
  CMemoryAudioFile file(data);
  file.OpenFile("a.wav");
  CAudioSegment s;
  s.SetSource(&file, false);
  const Bytes first = Pass(s, 2352 * 4);
  ASSERT_TRUE(std::equal(data.begin(), data.end(), first.begin()));

  EXPECT_TRUE(Pass(s, 2352) == first);

  ASSERT_EQ(s.Open(), 1);
  uint8_t buf[500] = {};
  EXPECT_EQ(s.Read(buf, sizeof buf, nullptr), 500u);
  EXPECT_EQ(s.Close(), 1);
  EXPECT_TRUE(file.IsOpen());
  EXPECT_TRUE(Pass(s, 7000) == first);

  file.CloseFile();
  EXPECT_TRUE(Pass(s, 7000) == first);
  EXPECT_EQ(file.opens, 2);
  EXPECT_EQ(file.Path(), "a.wav");
}

// Ownership: an owned file is closed and deleted when replaced or on destruction; a borrowed
// one is closed but left alive.
TEST(AudioSegment, OwnedFilesAreDeletedBorrowedOnesAreNot) {
  int destroyed = 0;
  CMemoryAudioFile borrowed(SafeRamp(10));
  borrowed.destroyed = &destroyed;
  {
    CAudioSegment s;
    auto* owned = new CMemoryAudioFile(SafeRamp(10));
    owned->destroyed = &destroyed;
    owned->OpenFile("o.wav");
    s.SetSource(owned, true);
    EXPECT_TRUE(s.OwnsFile());
    s.SetSource(owned, true);  // the same file again: kept, not freed
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(s.File(), owned);

    borrowed.OpenFile("b.wav");
    s.SetSource(&borrowed, false);
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(s.OwnsFile());

    auto* owned2 = new CMemoryAudioFile(SafeRamp(10));
    owned2->destroyed = &destroyed;
    s.SetSource(owned2, true);
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(borrowed.IsOpen());
    s.SetSilence(5);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(s.File(), nullptr);
    EXPECT_EQ(s.Length(), 5u);

    auto* owned3 = new CMemoryAudioFile(SafeRamp(10));
    owned3->destroyed = &destroyed;
    s.SetSource(owned3, true);
  }
  EXPECT_EQ(destroyed, 3);
}
