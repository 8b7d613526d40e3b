// Verification of a recorded image against its sources: the status reports of each file, the
// faults (changed, deleted, short or different sources, disc read errors) and cancelling.

#include "isofs/file_verify.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "import_test_util.h"

using namespace import_test;

namespace {

// Builds a disc image in memory from generated source files, runs CFileVerifier over it and
// compares the exact sequence of status reports with an expected one. The fixture builds the disc
// once per test; afterwards the tests alter only the source files, the reader's fault range or the
// sink, so each difference comes from a known place. StepsOf filters the recorded reports down to
// one destination, and Matching computes what an intact file of a given size must have reported.
struct CStep {
  uint64_t compared, size;
  eVerifyStatus status;
  bool operator==(const CStep&) const = default;
};

// Lets GoogleTest print readable steps when two sequences differ.
std::ostream& operator<<(std::ostream& os, const CStep& s) {
  return os << "(" << s.compared << ", " << s.size << ", status " << s.status << ")";
}

// The sizes cover no data, two chunks (65536 + 34464), a partial block, exactly one block, and 48
// full chunks plus 5 bytes. The tests rely on this order: b_100000.bin must be file 2 of 5.
const std::vector<std::pair<std::string, size_t>> kFiles = {
    {"\\a_empty.dat", 0},   {"\\b_100000.bin", 100000},           {"\\c_3000.txt", 3000},
    {"\\d_2048.bin", 2048}, {"\\e_big.bin", 3 * 1024 * 1024 + 5},
};

class VerifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Seeds count up in list order, so b_100000.bin gets 11. The fault cases use that seed to
    // write its original content again.
    uint32_t seed = 10;
    for (const auto& [dest, size] : kFiles) {
      const std::string path = scratch.Make(dest.substr(1), Pattern(size, seed++));
      ASSERT_TRUE(image.InsertItem(path, dest));
    }
    disc = BuildIso(image, scratch);
    // Attached after the build, so the sink holds nothing but reports of the verification.
    image.SetNotificationSink(&sink);
  }

  // Dropping the leading backslash gives the name under which SetUp created the file in the
  // scratch folder.
  std::string Source(const std::string& dest) const { return scratch.File(dest.substr(1)); }

  std::vector<CStep> StepsOf(const std::string& dest) const {
    std::vector<CStep> steps;
    for (const auto& s : sink.statuses)
      if (s.dest == dest) steps.push_back({s.compared, s.size, s.status});
    return steps;
  }

  // What a file that matches reports: one comparing step per 64 KiB chunk, then matched.
  static std::vector<CStep> Matching(uint32_t size) {
    std::vector<CStep> steps;
    // For 3000 bytes this yields one step at 0 before the match. For size 0 the loop does not run
    // and only the matched step remains.
    for (uint32_t c = 0; c < size; c += CFileVerifier::kChunkBytes)
      steps.push_back({c, size, fvsComparing});
    steps.push_back({size, size, fvsMatched});
    return steps;
  }

  CTempDir scratch;
  CISOImage image;
  CRecordingSink sink;
  std::vector<uint8_t> disc;
};

TEST_F(VerifyTest, AllFilesMatch) {
  CMemoryBlockReader reader(disc);
  CFileVerifier verifier;
  EXPECT_TRUE(verifier.Verify(&reader, &image));
  EXPECT_EQ(reader.lastPurpose, eReadPreparation::kVerify);
  EXPECT_EQ(reader.closes, 1);
  EXPECT_EQ(sink.starts, std::vector<uint32_t>{5});
  EXPECT_EQ(sink.completes, (std::vector<std::pair<uint32_t, uint32_t>>{{5, 5}}));
  for (const auto& [dest, size] : kFiles) {
    SCOPED_TRACE(dest);
    EXPECT_EQ(StepsOf(dest), Matching(static_cast<uint32_t>(size)));
  }
  // The two cases everyone asks about, spelled out.
  EXPECT_EQ(StepsOf("\\a_empty.dat"), (std::vector<CStep>{{0, 0, fvsMatched}}));
  EXPECT_EQ(StepsOf("\\b_100000.bin"), (std::vector<CStep>{{0, 100000, fvsComparing},
                                                           {65536, 100000, fvsComparing},
                                                           {100000, 100000, fvsMatched}}));
  // Every report carries its file's number in layout order and the count.
  uint32_t expected = 1;
  // The number goes up whenever the destination changes, which works because the reports of one
  // file follow each other without a gap.
  std::string last = sink.statuses.front().dest;
  for (const auto& s : sink.statuses) {
    if (s.dest != last) {
      ++expected;
      last = s.dest;
    }
    EXPECT_EQ(s.current, expected);
    EXPECT_EQ(s.count, 5u);
  }
}

TEST_F(VerifyTest, FaultsEndTheFileWithTheirStatus) {
  const std::string b = "\\b_100000.bin";
  struct {
    const char* name;
    std::function<void(CMemoryBlockReader&)> fault;
    std::vector<CStep> steps;
  } const cases[] = {
      {"source grew",
       [&](CMemoryBlockReader&) { WriteFileBytes(Source(b), Pattern(100001, 11)); },
       {{100000, 100001, fvsIncorrectByteCount}}},
      {"source shrank",
       [&](CMemoryBlockReader&) { WriteFileBytes(Source(b), Pattern(99999, 11)); },
       {{100000, 99999, fvsIncorrectByteCount}}},
      {"source deleted",
       [&](CMemoryBlockReader&) { ASSERT_EQ(::unlink(Source(b).c_str()), 0); },
       {{0, 0, fvsReadingSourceError}}},
      {"source differs in the second chunk",
       [&](CMemoryBlockReader&) {
         std::string bytes = Pattern(100000, 11);
         // Byte 70000 lies in the second chunk, which starts at 65536. The mismatch is therefore
         // reported with the chunk's start, not with the position of the differing byte.
         bytes[70000] ^= 1;
         WriteFileBytes(Source(b), bytes);
       },
       {{0, 100000, fvsComparing}, {65536, 100000, fvsNoMatch}}},
      {"disc read error in the second chunk",
       [&](CMemoryBlockReader& r) {
         // One chunk is 65536 / 2048 = 32 blocks, so this is the first block of the second chunk.
         const uint32_t lba = image.FindItem(b)->ExtentLBA() + 32;
         r.failFrom = lba;
         r.failTo = lba + 1;
       },
       {{0, 100000, fvsComparing}, {65536, 100000, fvsReadingDiscError}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case changed or deleted the source, so it is written afresh before each fault.
    WriteFileBytes(Source(b), Pattern(100000, 11));
    // Assigning to the same object clears the records while the image's pointer to the sink stays
    // valid.
    sink = CRecordingSink();
    CMemoryBlockReader reader(disc);
    c.fault(reader);
    CFileVerifier verifier;
    EXPECT_FALSE(verifier.Verify(&reader, &image));
    EXPECT_EQ(StepsOf(b), c.steps);
    // A failed file does not stop the run.
    EXPECT_EQ(StepsOf("\\e_big.bin").back().status, fvsMatched);
    // Five files were processed and four of them matched.
    EXPECT_EQ(sink.completes, (std::vector<std::pair<uint32_t, uint32_t>>{{5, 4}}));
    EXPECT_EQ(verifier.FilesMatched(), 4u);
  }
}

// A source that ends without an error before its recorded size: truncated while it is being
// compared, it must end with a source error instead of reading the disc for ever.
TEST_F(VerifyTest, SourceEndingEarlyIsASourceError) {
  const std::string e = "\\e_big.bin";
  // The truncation happens at the first comparing report, when the size check has already passed;
  // done earlier, it would end as an incorrect byte count.
  sink.onStatus = [&](const CRecordingSink::CStatus& s, int16_t*) {
    if (s.dest == e && s.compared == 0 && s.status == fvsComparing) {
      ASSERT_EQ(::truncate(Source(e).c_str(), 0), 0);
    }
  };
  CMemoryBlockReader reader(disc);
  CFileVerifier verifier;
  EXPECT_FALSE(verifier.Verify(&reader, &image));
  const std::vector<CStep> steps = StepsOf(e);
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(steps.back().status, fvsReadingSourceError);
  EXPECT_LT(steps.back().compared, steps.back().size);
  for (size_t i = 0; i + 1 < steps.size(); ++i) EXPECT_EQ(steps[i].status, fvsComparing);
  // A loop that went on reading the disc after the source had run dry would exceed this bound.
  EXPECT_LT(reader.reads, 100u);
  EXPECT_EQ(sink.completes, (std::vector<std::pair<uint32_t, uint32_t>>{{5, 4}}));
}

TEST_F(VerifyTest, CancelInFileTwoFinishesItAndStops) {
  // Both values must cancel, so a check for just 1 or just -1 would fail here.
  for (const int16_t flag : {int16_t(-1), int16_t(1)}) {
    SCOPED_TRACE(flag);
    sink = CRecordingSink();
    sink.onStatus = [&](const CRecordingSink::CStatus& s, int16_t* cancel) {
      // The flag is already set at the first report of file 2, yet that file must still be
      // compared to its end.
      if (s.current == 2) *cancel = flag;
    };
    CMemoryBlockReader reader(disc);
    CFileVerifier verifier;
    EXPECT_FALSE(verifier.Verify(&reader, &image));
    ASSERT_FALSE(sink.statuses.empty());
    EXPECT_EQ(sink.statuses.back().current, 2u);
    EXPECT_EQ(StepsOf("\\b_100000.bin"), Matching(100000));
    EXPECT_EQ(sink.completes, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 2}}));
  }
}

TEST_F(VerifyTest, WithoutASinkTheComparisonStillRuns) {
  image.SetNotificationSink(nullptr);
  CMemoryBlockReader reader(disc);
  CFileVerifier verifier;
  EXPECT_TRUE(verifier.Verify(&reader, &image));
  EXPECT_EQ(verifier.FilesMatched(), 5u);
  // Same size but another seed, so the content comparison has to find the fault. The verifier is
  // reused, and the count of 4 shows that it starts again from zero with each run.
  WriteFileBytes(Source("\\c_3000.txt"), Pattern(3000, 77));
  EXPECT_FALSE(verifier.Verify(&reader, &image));
  EXPECT_EQ(verifier.FilesMatched(), 4u);
  EXPECT_TRUE(sink.statuses.empty());
}

}  // namespace
