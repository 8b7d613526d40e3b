/*
 * Copies pattern tracks to a file through CTrackList::SetCacheFile, then compares the file with
 * the track bytes and the listener's records with the expected sequence. Code 0 opens a sequence,
 * 1 follows a copied piece, 3 reports a failed write and 2 comes last, after success and failure
 * alike. The file is created before the tracks are opened, which decides what a failure leaves
 * behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_tracks.h"
#include "tracks/track_list.h"

namespace {

// Keeps a copy of each record in order of arrival, so a test can examine the sequence after
// SetCacheFile has returned.
class CRecordingListener : public CCachingListener {
 public:
  void Notify(const CCachingRecord& r) override { records.push_back(r); }
  std::vector<CCachingRecord> records;
  std::vector<uint32_t> Codes() const {
    std::vector<uint32_t> v;
    for (auto& r : records) v.push_back(r.code);
    return v;
  }
};

TEST(Cache, CopiesShortPiecesAsReturnedAndEndsAt100) {
  CTempDir dir;
  CTrackList list;
  CPatternTrack a(1, 2352, 0, 1000), b(2, 2352, 7);  // a: pieces of 1000 bytes
  list.Insert(&a, 0);
  list.Insert(&b, 0);
  CRecordingListener listener;
  ASSERT_EQ(list.SetCacheFile(dir.File("c"), "", &listener), TRUE);
  std::vector<uint8_t> want = Pattern(2352, 0);
  auto tail = Pattern(2 * 2352, 7);
  want.insert(want.end(), tail.begin(), tail.end());
  EXPECT_EQ(ReadFile(dir.File("c")), want);
  // 1000, 1000, 352, then 4704 bytes in pieces of 8192 at most: one record per piece.
  const std::vector<uint32_t> codes = listener.Codes();
  EXPECT_EQ(codes, (std::vector<uint32_t>{0, 1, 1, 1, 1, 2}));
  // Guards the indexes 1 and size() - 2 used below.
  ASSERT_GE(listener.records.size(), 2u);
  // The total is 3 * 2352 = 7056 bytes, so the first piece gives 14.17, cut to 14.
  EXPECT_EQ(listener.records[1].percent, static_cast<uint16_t>(1000.0 / 7056 * 100));
  EXPECT_EQ(listener.records[listener.records.size() - 2].percent, 100);
  EXPECT_EQ(listener.records.back().percent, 100);
}

TEST(Cache, FailedOpenLeavesEmptyFileAndAnswersFalse) {
  CTempDir dir;
  CTrackList list;  // empty: Open fails
  CRecordingListener listener;
  EXPECT_EQ(list.SetCacheFile(dir.File("c"), "", &listener), FALSE);
  EXPECT_EQ(listener.Codes(), (std::vector<uint32_t>{0, 2}));
  struct stat st {};
  // A successful stat proves that the file was created although the list could not be opened.
  ASSERT_EQ(::stat(dir.File("c").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

TEST(Cache, UncreatableFileAnswersFalseWithoutRecords) {
  CTempDir dir;
  CTrackList list;
  CPatternTrack a(1, 2048, 0);
  list.Insert(&a, 0);
  CRecordingListener listener;
  EXPECT_EQ(list.SetCacheFile(dir.File("no/such/folder/c"), "", &listener), FALSE);
  EXPECT_TRUE(listener.records.empty());
  // The track stays unopened, because creating the file fails first.
  EXPECT_EQ(a.opens, 0);
}

TEST(Cache, FailedWriteIsReportedAndAnswersFalse) {
  CTempDir dir;
  CTrackList list;
  CPatternTrack a(4096, 2048, 0);  // 8 MiB: more than the output buffer holds
  list.Insert(&a, 0);
  CRecordingListener listener;
  {
    // The inner scope lifts the limit again before the checks and the second copy.
    CFileSizeLimit limit(3u << 20);
    ASSERT_TRUE(limit.ok());
    EXPECT_EQ(list.SetCacheFile(dir.File("c"), "", &listener), FALSE);
  }
  const auto codes = listener.Codes();
  ASSERT_GE(codes.size(), 3u);
  EXPECT_EQ(codes[codes.size() - 2], 3u);
  EXPECT_EQ(codes.back(), 2u);
  // A failed copy still has to close the track it opened.
  EXPECT_EQ(a.closes, 1);
  // The same copy fails as well when only the last buffered bytes do not fit.
  CPatternTrack small(10, 2048, 0);
  CTrackList one;
  one.Insert(&small, 0);
  listener.records.clear();
  {
    // The track has 20480 bytes, about twice this limit.
    CFileSizeLimit limit(10000);
    EXPECT_EQ(one.SetCacheFile(dir.File("d"), "", &listener), FALSE);
  }
  EXPECT_EQ(listener.Codes().back(), 2u);
}

TEST(Cache, WithoutListenerReportsNothingButCopies) {
  CTempDir dir;
  CTrackList list;
  CPatternTrack a(3, 2048, 9);
  list.Insert(&a, 0);
  ASSERT_EQ(list.SetCacheFile(dir.File("c"), "", nullptr), TRUE);
  EXPECT_EQ(ReadFile(dir.File("c")), Pattern(3 * 2048, 9));
}

}  // namespace
