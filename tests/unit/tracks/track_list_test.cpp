/*
 * Tests CTrackList both as an ordered collection and as one continuous stream. Positions count
 * from 1, and a change of order renumbers the tracks and lays their start blocks end to end from
 * 0. As a stream, the list opens, reads and closes its tracks in that order, or in read-from-file
 * mode delivers a single file in their place. A few checks of the CTrack base class follow at the
 * end.
 */
#include "tracks/track_list.h"

#include <gtest/gtest.h>

#include "test_tracks.h"

namespace {

// Collects start blocks in list order, so that one comparison covers the whole layout.
std::vector<int> Starts(const CTrackList& l) {
  std::vector<int> v;
  for (CTrack* t : l.Tracks()) v.push_back(static_cast<int>(t->Start().Frames()));
  return v;
}
std::vector<int> Numbers(const CTrackList& l) {
  std::vector<int> v;
  for (CTrack* t : l.Tracks()) v.push_back(t->TrackNumber());
  return v;
}

TEST(TrackList, EmptyListOpensNothingAndHasNoBlocks) {
  CTrackList list;
  EXPECT_EQ(list.Open(""), FALSE);
  EXPECT_EQ(list.TotalBlocks(), 0u);
  EXPECT_EQ(list.Count(), 0);
  // Position 1 is already out of range here and gives a null pointer.
  EXPECT_EQ(list.Get(1), nullptr);
  EXPECT_EQ(list.Insert(nullptr, 1), FALSE);
}

TEST(TrackList, InsertPositionsRenumberAndKeepStartsContiguous) {
  CTrackList list;
  // The test never deletes these heap tracks; this call hands them to the list.
  list.SetOwnsTracks(TRUE);
  auto* a = new CPatternTrack(900, 2352, 0);
  auto* b = new CPatternTrack(100, 2352, 0);
  auto* c = new CPatternTrack(50, 2352, 0);
  auto* d = new CPatternTrack(7, 2352, 0);
  ASSERT_EQ(list.Insert(a, 0), TRUE);  // 0 appends
  ASSERT_EQ(list.Insert(b, 2), TRUE);  // count + 1 appends
  EXPECT_EQ(Starts(list), (std::vector<int>{0, 900}));
  ASSERT_EQ(list.Insert(c, 1), TRUE);  // 1 goes first
  EXPECT_EQ(list.Get(1), c);
  // c covers blocks 0 to 49, a 50 to 949, and b begins at 950.
  EXPECT_EQ(Starts(list), (std::vector<int>{0, 50, 950}));
  ASSERT_EQ(list.Insert(d, -3), TRUE);  // negative appends
  EXPECT_EQ(Numbers(list), (std::vector<int>{1, 2, 3, 4}));
  // End is exclusive: a starts at 50 and has 900 blocks, so it equals the start of b.
  EXPECT_EQ(a->End().Frames(), 950u);
  EXPECT_EQ(list.TotalBlocks(), 1057u);
  EXPECT_DOUBLE_EQ(list.TotalBytes(), 1057.0 * 2352);
}

TEST(TrackList, RemoveAndMoveRefuseOutOfRangeAndRenumber) {
  CTrackList list;  // does not own: tracks on the stack
  CPatternTrack a(10, 2048, 0), b(20, 2048, 0), c(30, 2048, 0);
  list.Insert(&a, 0);
  list.Insert(&b, 0);
  list.Insert(&c, 0);
  // Insert takes 0 and negative positions as "append", but Remove and Move refuse them; 4 is one
  // past the last track.
  for (int16_t bad : {0, 4, -1}) {
    EXPECT_EQ(list.Remove(bad), FALSE) << bad;
    EXPECT_EQ(list.Move(bad, 1), FALSE) << bad;
    EXPECT_EQ(list.Move(1, bad), FALSE) << bad;
  }
  EXPECT_EQ(list.Count(), 3);
  // The order becomes c, a, b with lengths 30, 10 and 20, hence the starts 0, 30 and 40.
  ASSERT_EQ(list.Move(3, 1), TRUE);
  EXPECT_EQ(list.Get(1), &c);
  EXPECT_EQ(Starts(list), (std::vector<int>{0, 30, 40}));
  // This takes out a, and b moves from block 40 to 30 to close the gap.
  ASSERT_EQ(list.Remove(2), TRUE);
  EXPECT_EQ(list.Get(2), &b);
  EXPECT_EQ(Numbers(list), (std::vector<int>{1, 2}));
  EXPECT_EQ(Starts(list), (std::vector<int>{0, 30}));
}

TEST(TrackList, StreamsTracksInOrderAcrossShortPiecesAndEmptyTracks) {
  CTrackList list;
  // a gives four pieces of 1000 bytes and one of 96. The empty track then reads 0 bytes, which
  // must lead on to b instead of ending the list.
  CPatternTrack a(2, 2048, 1, 1000), empty(0, 2048, 9), b(1, 2048, 50, 777);
  list.Insert(&a, 0);
  list.Insert(&empty, 0);
  list.Insert(&b, 0);
  ASSERT_EQ(list.Open(""), TRUE);
  EXPECT_DOUBLE_EQ(list.BytesExpected(), 3 * 2048.0);
  std::vector<uint8_t> got = ReadAll(list, 4096);
  std::vector<uint8_t> want = Pattern(4096, 1);
  std::vector<uint8_t> tail = Pattern(2048, 50);
  want.insert(want.end(), tail.begin(), tail.end());
  EXPECT_EQ(got, want);
  EXPECT_DOUBLE_EQ(list.BytesDelivered(), 3 * 2048.0);
  list.Close();
  // Tracks stay open while the stream moves past them; closing the list closes each of them.
  EXPECT_EQ(a.closes, 1);
  EXPECT_EQ(empty.closes, 1);
  EXPECT_EQ(b.closes, 1);
}

TEST(TrackList, FirstTrackFailingToOpenFailsTheList) {
  CTrackList list;
  CPatternTrack a(1, 2048, 0);
  a.FailOpen();
  list.Insert(&a, 0);
  EXPECT_EQ(list.Open(""), FALSE);
  uint8_t buf[16];
  // After a failed Open the list delivers nothing, even though the track itself has a block to
  // give.
  EXPECT_EQ(list.Read(buf, sizeof buf, nullptr), 0u);
}

// The file stands for the tracks: it streams as it is, a last partial block completed with
// zeros to the first track's block size, in pieces of any size.
TEST(TrackList, ReadFromFileModeStreamsTheFileInWholeBlocks) {
  struct Case {
    size_t fileBytes;
    uint32_t blockSize;
    uint32_t piece;
    size_t streamed;
  };
  // Sizes round up to whole blocks: 10000 bytes need five blocks of 2048, or 10240 bytes, but five
  // of 2352, or 11760. Exact multiples such as 4704 = 2 * 2352 get no padding.
  const Case cases[] = {
      {10000, 2048, 4096, 10240}, {10240, 2048, 4096, 10240}, {2049, 2048, 100, 4096},
      {1, 2048, 4096, 2048},      {10000, 2352, 4096, 11760}, {4704, 2352, 1000, 4704},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fileBytes) + " bytes in blocks of " +
                 std::to_string(c.blockSize));
    CTempDir dir;
    const auto bytes = Pattern(c.fileBytes, 3);
    WriteFile(dir.File("cache.bin"), bytes);
    CTrackList list;
    // This track only supplies the block size; its length of one block does not limit the stream,
    // and it is never opened.
    CPatternTrack a(1, c.blockSize, 0);
    list.Insert(&a, 0);
    list.SetReadFromFile(TRUE);
    list.SetFilePath(dir.File("cache.bin"));
    ASSERT_EQ(list.Open(""), TRUE);
    auto expected = bytes;
    expected.resize(c.streamed, 0);
    EXPECT_EQ(ReadAll(list, c.piece), expected);
    EXPECT_EQ(list.Close(), TRUE);
    EXPECT_EQ(a.opens, 0);
  }
  CTrackList list;
  list.SetReadFromFile(TRUE);
  list.SetFilePath("/nonexistent/missing.bin");
  EXPECT_EQ(list.Open(""), FALSE);
}

TEST(Track, SetStartAndNotifySink) {
  CPatternTrack t(384, 2048, 0);
  // SetStart returns the block after the track, 1000 + 384, which can serve as the start of the
  // next one.
  EXPECT_EQ(t.SetStart(1000), 1384u);
  EXPECT_EQ(t.Start().Frames(), 1000u);
  EXPECT_EQ(t.Length().Frames(), 384u);
  EXPECT_EQ(t.SetNotifySink(nullptr), FALSE);
}

TEST(Track, FileSizeBlocksRoundsUpAndFailsForMissing) {
  CTempDir dir;
  WriteFile(dir.File("f"), Pattern(2049, 0));
  CPatternTrack t(0, 2048, 0);
  // 2049 bytes overrun one block of 2048 by a single byte and so need two, but fit in one of 2352.
  EXPECT_EQ(t.FileSizeBlocks(dir.File("f"), 2048), 2u);
  EXPECT_EQ(t.FileSizeBlocks(dir.File("f"), 2352), 1u);
  EXPECT_EQ(t.FileSizeBlocks(dir.File("nope"), 2048), 0u);
  // A directory is answered with 0, just like a missing file.
  EXPECT_EQ(t.FileSizeBlocks(dir.path(), 2048), 0u);
}

}  // namespace
