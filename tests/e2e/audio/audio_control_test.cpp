// An audio CD through the control, as a host records one: InsertAudioTrack for each WAV file,
// WriteType 0, WriteDisc, events pumped on the host's thread. The files come from sox; the disc
// is checked through the emulated recorder's table of contents and its exported tracks.

#include "support/checkers.h"
#include "support/control_test_fixture.h"
#include "support/wav_fixtures.h"

namespace {

using wavtest::Bytes;

constexpr uint32_t kBlock = 2352;

class AudioThroughControl : public ControlFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    if (!wavtest::HaveSox())
      ORVANE_CHECKER_MISSING() << "sox is not installed (scripts/install-deps installs it)";
    ControlFixture::SetUp();
  }
  bool Insert(const std::string& path) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(S_OK, control->InsertAudioTrack(Utf8ToUtf16(path), 0, &ok));
    return IsVariantTrue(ok);
  }
};

// WriteType 0 records the audio list even though the image holds a file; a file the control
// refused (22050 Hz) is a track of 0 blocks and leaves nothing on the disc. With CacheImage the
// list goes through the cache file first, which is gone afterwards.
TEST_P(AudioThroughControl, WriteDiscWithWriteTypeZeroRecordsTheAudioList) {
  const bool cache = GetParam();
  Open("cd-r");
  const std::string a = wavtest::SoxTone("ca.wav", wavtest::kCdOptions, "44100s");
  const std::string b = wavtest::SoxTone("cb.wav", wavtest::kCdOptions, "30000s");
  const std::string r22 = wavtest::SoxTone("c22.wav", "-r 22050 -c 2 -b 16 -e signed-integer", "1");
  ASSERT_FALSE(a.empty() || b.empty() || r22.empty());
  ASSERT_TRUE(Insert(a));
  ASSERT_TRUE(Insert(r22));
  ASSERT_TRUE(Insert(b));
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(S_OK,
            control->InsertISOItem(u"\\data.bin", Utf8ToUtf16(MakeFile("data.bin", 5000, 1)), &ok));
  ASSERT_TRUE(IsVariantTrue(ok));

  ASSERT_EQ(S_OK, control->put_WriteType(wtpCDDA));
  ASSERT_EQ(S_OK, control->put_CloseDisc(VARIANT_TRUE));
  ASSERT_EQ(S_OK, control->put_CacheImage(cache ? VARIANT_TRUE : VARIANT_FALSE));
  ASSERT_TRUE(IsVariantTrue(Call(&IOrvane2::WriteDisc)));
  ASSERT_TRUE(RunToEnd());
  ASSERT_TRUE(log.Of(evWriteError).empty()) << log.Of(evWriteError)[0]->s[0];

  EXPECT_EQ((std::vector<std::string>{"PreparingToWrite", "TrackWriteStatus", "ClosingTrack",
                                      "TrackWriteStatus", "ClosingTrack", "TrackWriteStatus",
                                      "ClosingTrack", "ClosingDisc", "WriteComplete"}),
            log.EngineSequence());
  std::vector<int32_t> closed;
  for (const auto* e : log.Of(evClosingTrack)) closed.push_back(e->n[0]);
  EXPECT_EQ(closed, (std::vector<int32_t>{1, 2, 3}));
  for (const auto& e : log.events) EXPECT_EQ(e.thread, std::this_thread::get_id());
  const auto caching = log.Of(evCachingStatus);
  if (cache) {
    ASSERT_FALSE(caching.empty());
    EXPECT_EQ(caching.back()->n[0], 100);
  } else {
    EXPECT_TRUE(caching.empty());
  }
  EXPECT_TRUE(CacheFolderEntries().empty());
  // The refused track announces 0 blocks and writes none.
  std::vector<int32_t> refusedTotals;
  for (const auto* e : log.Of(evTrackWriteStatus)) {
    if (e->n[0] == 2) refusedTotals.push_back(e->n[2]);
  }
  EXPECT_EQ(refusedTotals, (std::vector<int32_t>{0}));

  // Two audio tracks on the disc, holding the two usable files behind their pre-gaps.
  const CSimMediumInfo m = recorder->DescribeMedium();
  EXPECT_TRUE(m.finalized);
  std::vector<const CSimTrack*> tracks;
  for (const auto& s : m.sessions)
    for (const auto& t : s.tracks)
      if (t.written > 0) tracks.push_back(&t);
  ASSERT_EQ(tracks.size(), 2u);
  const uint32_t lengths[] = {150 + 75, 150 + 52};  // 30000 frames end inside block 52
  std::string error;
  ASSERT_TRUE(recorder->Export(dir + "/disc.cue", 0, &error)) << error;
  const Bytes bin = wavtest::ReadFile(dir + "/disc.bin");
  size_t at = 0;
  const std::string files[] = {a, b};
  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k + 1);
    EXPECT_EQ(tracks[k]->mode, eSimTrackMode::kAudio);
    ASSERT_GE(tracks[k]->written, lengths[k]);
    Bytes want(150 * kBlock, 0);
    const Bytes samples = wavtest::SoxRawSamples(files[k]);
    want.insert(want.end(), samples.begin(), samples.end());
    want.resize(static_cast<size_t>(lengths[k]) * kBlock, 0);
    ASSERT_GE(bin.size(), at + want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), bin.begin() + static_cast<long>(at)));
    at += static_cast<size_t>(tracks[k]->written) * kBlock;
  }
}

// While a recording streams the audio list, the list is not changed under it: inserts and
// removals answer false and a clear does nothing; once the recording has ended they work again.
TEST_F(AudioThroughControl, TheListIsLeftAloneWhileItIsRecorded) {
  Open("cd-r");
  CSimTiming timing = recorder->Timing();
  timing.paceFactor = 4;  // 300 blocks at 300 a second: the recording outlasts the calls below
  recorder->SetTiming(timing);
  // The 225-block track goes out padded to 300 blocks, more than the paced drive's buffer
  // holds: its LONG WRITE IN PROGRESS is waited out as the writer does on a real drive.
  control->OpenWriter()->SetPauseFunction(
      [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
  const std::string a = wavtest::SoxTone("ca.wav", wavtest::kCdOptions, "44100s");
  ASSERT_FALSE(a.empty());
  ASSERT_TRUE(Insert(a));
  ASSERT_EQ(S_OK, control->put_WriteType(wtpCDDA));
  ASSERT_TRUE(IsVariantTrue(Call(&IOrvane2::WriteDisc)));

  EXPECT_FALSE(Insert(a));
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(S_OK, control->RemoveAudioTrack(1, &ok));
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(S_OK, control->ClearAudioTracks());
  int32_t count = 0, blocks = 0;
  EXPECT_EQ(S_OK, control->GetAudioTrackCount(&count));
  EXPECT_EQ(count, 1);
  EXPECT_EQ(S_OK, control->GetAudioVolumeSizeBlocks(&blocks));
  EXPECT_EQ(blocks, 150 + 225);

  ASSERT_TRUE(RunToEnd());
  ASSERT_TRUE(log.Of(evWriteError).empty()) << log.Of(evWriteError)[0]->s[0];
  EXPECT_TRUE(Insert(a));
  EXPECT_EQ(S_OK, control->GetAudioTrackCount(&count));
  EXPECT_EQ(count, 2);
}

INSTANTIATE_TEST_SUITE_P(CacheImage, AudioThroughControl, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Cached" : "Direct"; });

}  // namespace
