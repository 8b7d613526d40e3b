// CAudioTrack alone and inside a CTrackList: lengths and starts, the stream it delivers, the
// formats it refuses, and passes repeated after complete and stopped reads.

#include "tracks/audio_track.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/checkers.h"
#include "support/wav_fixtures.h"
#include "tracks/track_list.h"
#include "tracks/wave_file.h"

using namespace wavtest;

namespace {

constexpr uint32_t kBlock = 2352;

// Reads a whole stream the way the engine does: the buffer cleared before every read.
Bytes Stream(CTrackSource& s, uint32_t piece = 8192) {
  Bytes out;
  if (!s.Open(std::string())) return out;
  Bytes buf(piece);
  for (;;) {
    std::fill(buf.begin(), buf.end(), 0);
    int32_t flag = 0;
    const uint32_t n = s.Read(buf.data(), piece, &flag);
    EXPECT_EQ(flag, 0);
    if (n == 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  s.Close();
  return out;
}

// What a track made of `samples` must deliver: the pre-gap's zeros, the samples, zeros to the
// end of the last block, the post-gap's zeros.
Bytes Expected(const Bytes& samples, uint32_t preGap = 150, uint32_t postGap = 0) {
  Bytes b(size_t{preGap} * kBlock, 0);
  b.insert(b.end(), samples.begin(), samples.end());
  b.resize((b.size() + kBlock - 1) / kBlock * kBlock, 0);
  b.resize(b.size() + size_t{postGap} * kBlock, 0);
  return b;
}

std::unique_ptr<CAudioFile> OpenWave(const std::string& path) {
  auto f = std::make_unique<CWaveFile>();
  f->OpenFile(path);
  return f;
}

CAudioTrack* MemoryTrack(uint32_t frames, uint32_t preGap = 150, uint32_t postGap = 0,
                         uint8_t seed = 1) {
  Bytes data(size_t{frames} * 4);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(seed + i % 113);
  auto file = std::make_unique<CMemoryAudioFile>(std::move(data));
  file->OpenFile("memory-" + std::to_string(seed) + ".wav");
  auto* t = new CAudioTrack;
  EXPECT_EQ(t->SetFile(std::move(file), preGap, postGap), TRUE);
  return t;
}

}  // namespace

// 10 s of CD audio (441000 frames) is 150 + 750 = 900 blocks at block 0; the next track starts
// at 900; the list adds up and the host's volume size adds 150 a track on top.
TEST(AudioTrack, TenSecondsMake900BlocksAndTheNextTrackStartsThere) {
  if (!HaveSox())
    ORVANE_CHECKER_MISSING() << "sox is not installed (scripts/install-deps installs it)";
  const std::string ten = SoxTone("ten.wav", kCdOptions, "10");
  const std::string one = SoxTone("one.wav", kCdOptions, "1");
  ASSERT_FALSE(ten.empty());
  ASSERT_FALSE(one.empty());

  auto* first = new CAudioTrack;
  ASSERT_EQ(first->SetFile(OpenWave(ten), 150, 0), TRUE);
  EXPECT_EQ(first->FileName(), ten);
  EXPECT_EQ(first->LengthBlocks(), 900u);
  EXPECT_EQ(first->Segment(1).Length(), 750u);
  EXPECT_EQ(first->AudioDataBytes(), 1764000u);
  EXPECT_EQ(first->BlockSize(), 2352u);
  EXPECT_EQ(first->DataMode(), 0u);
  EXPECT_EQ(first->SectorType(), 0u);

  auto* second = new CAudioTrack;
  ASSERT_EQ(second->SetFile(OpenWave(one), 150, 0), TRUE);
  EXPECT_EQ(second->LengthBlocks(), 225u);

  CTrackList list;
  list.SetOwnsTracks(TRUE);
  ASSERT_EQ(list.Insert(first, 0), TRUE);
  ASSERT_EQ(list.Insert(second, 2), TRUE);
  EXPECT_EQ(first->TrackNumber(), 1);
  EXPECT_EQ(first->Start().Frames(), 0u);
  EXPECT_EQ(first->End().Frames(), 900u);
  EXPECT_EQ(first->Segment(1).Start().Frames(), 150u);
  EXPECT_EQ(second->TrackNumber(), 2);
  EXPECT_EQ(second->Start().Frames(), 900u);
  EXPECT_EQ(second->End().Frames(), 1125u);
  EXPECT_EQ(list.TotalBlocks(), 1125u);
  EXPECT_DOUBLE_EQ(list.TotalBytes(), 1125.0 * 2352);
  EXPECT_EQ(list.Count() * 150 + list.TotalBlocks(), 1425u);
}

// The stream of a track: 150 × 2352 zero bytes, the samples sox decodes, zeros to the block's
// end, and never a byte of the LIST chunk stored after the data.
TEST(AudioTrack, StreamIsPreGapSamplesThenZerosNeverTheTrailingChunk) {
  if (!HaveSox())
    ORVANE_CHECKER_MISSING() << "sox is not installed (scripts/install-deps installs it)";
  // 44150 frames: 75 whole blocks and 50 frames (200 bytes) in the 76th.
  const std::string plain = SoxTone("tail.wav", kCdOptions, "44150s");
  ASSERT_FALSE(plain.empty());
  const Bytes samples = SoxRawSamples(plain);
  ASSERT_EQ(samples.size(), 44150u * 4);

  Bytes file = ReadFile(plain);
  ASSERT_EQ(file.size(), 44u + samples.size());
  const std::string info = "INFOISFT\x0e\0\0\0not audio data";
  AppendChunk(file, Chunk("LIST", Bytes(info.begin(), info.end())));
  StoreLE32(&file[4], static_cast<uint32_t>(file.size() - 8));
  const std::string withList = MakeFile("tail-list.wav", file);

  auto* track = new CAudioTrack;
  ASSERT_EQ(track->SetFile(OpenWave(withList), 150, 0), TRUE);
  EXPECT_EQ(track->LengthBlocks(), 150u + 76);
  CTrackList list;
  list.SetOwnsTracks(TRUE);
  list.Insert(track, 0);

  const Bytes expected = Expected(samples);
  ASSERT_EQ(expected.size(), 226u * kBlock);
  for (uint32_t piece : {8192u, 2352u * 27, 1000u}) {
    SCOPED_TRACE(piece);
    const Bytes got = Stream(list, piece);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    const size_t lastBlock = 225 * kBlock;
    EXPECT_TRUE(
        std::equal(got.begin() + lastBlock, got.begin() + lastBlock + 200, samples.end() - 200));
    EXPECT_TRUE(
        std::all_of(got.begin() + lastBlock + 200, got.end(), [](uint8_t b) { return b == 0; }));
  }
}

// Only CD-DA is accepted: every other file leaves the track empty (length 0, no file name) and
// says why; the list streams past such a track to the next one.
TEST(AudioTrack, RefusesAnythingButCdAudio) {
  struct Case {
    const char* name;
    std::string options;  // sox output options; empty: a hand-made file below
    std::string reason;
  };
  const std::vector<Case> soxCases = {
      {"22050 Hz", "-r 22050 -c 2 -b 16 -e signed-integer", "not 44100 samples a second"},
      {"mono", "-r 44100 -c 1 -b 16 -e signed-integer", "not 2 channels"},
      {"24-bit", "-r 44100 -c 2 -b 24 -e signed-integer",
       "not 176400 bytes a second"},  // extensible PCM
      {"8-bit", "-r 44100 -c 2 -b 8 -e unsigned-integer", "not 176400 bytes a second"},
      {"float", "-r 44100 -c 2 -b 32 -e floating-point", "not PCM"},
      {"MS ADPCM", "-r 44100 -c 2 -e ms-adpcm", "not PCM"},
  };
  struct Made {
    const char* name;
    std::string path;
    std::string reason;
  };
  std::vector<Made> cases;
  if (HaveSox()) {
    for (size_t i = 0; i < soxCases.size(); ++i) {
      const Case& c = soxCases[i];
      const std::string p = SoxTone("refuse-" + std::to_string(i) + ".wav", c.options, "0.2");
      ASSERT_FALSE(p.empty()) << c.name;
      cases.push_back({c.name, p, c.reason});
    }
  }
  const Bytes ramp = Ramp(100);
  auto fmt = [](uint16_t ch, uint32_t rate, uint32_t bps, uint16_t align, uint16_t bits) {
    Bytes f = CdFmt();
    StoreLE16(&f[2], ch);
    StoreLE32(&f[4], rate);
    StoreLE32(&f[8], bps);
    StoreLE16(&f[12], align);
    StoreLE16(&f[14], bits);
    return f;
  };
  cases.push_back(
      {"bytes/s not 176400",
       MakeFile("bps.wav", Riff({{"fmt ", fmt(2, 44100, 176000, 4, 16)}, {"data", ramp}})),
       "not 176400 bytes a second"});
  cases.push_back(
      {"alignment not 4",
       MakeFile("align.wav", Riff({{"fmt ", fmt(2, 44100, 176400, 2, 16)}, {"data", ramp}})),
       "block alignment not 4"});
  cases.push_back(
      {"bits not 16",
       MakeFile("bits.wav", Riff({{"fmt ", fmt(2, 44100, 176400, 4, 12)}, {"data", ramp}})),
       "not 16 bits a sample"});
  cases.push_back({"data before fmt",
                   MakeFile("order.wav", Riff({{"data", ramp}, {"fmt ", CdFmt()}})),
                   "not a readable RIFF WAVE file"});
  cases.push_back(
      {"not RIFF", MakeFile("text.wav", Bytes(100, 'x')), "not a readable RIFF WAVE file"});
  cases.push_back({"empty file", MakeFile("empty.wav", {}), "not a readable RIFF WAVE file"});

  for (const Made& c : cases) {
    SCOPED_TRACE(c.name);
    auto* refused = new CAudioTrack;
    EXPECT_EQ(refused->SetFile(OpenWave(c.path), 150, 0), FALSE);
    ASSERT_NE(refused->RefusalReason(), nullptr);
    EXPECT_EQ(std::string(refused->RefusalReason()), c.reason);
    EXPECT_EQ(refused->LengthBlocks(), 0u);
    EXPECT_TRUE(refused->FileName().empty());
    EXPECT_EQ(refused->AudioDataBytes(), 0u);

    CTrackList list;
    list.SetOwnsTracks(TRUE);
    list.Insert(MemoryTrack(588, 1, 0, 1), 0);
    list.Insert(refused, 0);
    list.Insert(MemoryTrack(588, 1, 0, 7), 0);
    EXPECT_EQ(refused->LengthBlocks(), 0u);  // Renumber does not give it a pre-gap
    EXPECT_EQ(list.Get(3)->Start().Frames(), 2u);
    EXPECT_EQ(list.TotalBlocks(), 4u);
    EXPECT_EQ(Stream(list).size(), 4u * kBlock);
  }
  CAudioTrack none;
  EXPECT_EQ(none.SetFile(nullptr, 150, 0), FALSE);
  EXPECT_STREQ(none.RefusalReason(), "no sound file");

  // CD-DA is taken whatever the chunk layout around it; the length follows the audio bytes
  // that are present.
  const Bytes whole = Riff({{"fmt ", CdFmt()}, {"data", Ramp(1200)}});
  const Bytes cut(whole.begin(),
                  whole.begin() + static_cast<std::ptrdiff_t>(whole.size() - 600 * 4));
  const struct {
    const char* name;
    std::string path;
    uint32_t blocks;
  } accepted[] = {
      {"18-byte fmt", MakeFile("ok18.wav", Riff({{"fmt ", CdFmt(true)}, {"data", Ramp(589)}})),
       152},
      {"chunks before fmt and between fmt and data",
       MakeFile("okpad.wav", Riff({{"LIST", Bytes(7, 'l')},
                                   {"fmt ", CdFmt()},
                                   {"fact", Bytes(4, 0)},
                                   {"data", Ramp(588)}})),
       151},
      {"data chunk truncated to 600 frames", MakeFile("okcut.wav", cut), 152},
  };
  for (const auto& a : accepted) {
    SCOPED_TRACE(a.name);
    CAudioTrack t;
    ASSERT_EQ(t.SetFile(OpenWave(a.path), 150, 0), TRUE);
    EXPECT_EQ(t.RefusalReason(), nullptr);
    EXPECT_EQ(t.LengthBlocks(), a.blocks);
    EXPECT_EQ(Stream(t).size(), size_t{a.blocks} * kBlock);
  }

  // A refusal leaves an accepted file in place.
  std::unique_ptr<CAudioTrack> kept(MemoryTrack(588));
  EXPECT_EQ(kept->SetFile(OpenWave(cases.back().path), 150, 0), FALSE);
  EXPECT_EQ(kept->LengthBlocks(), 151u);
  EXPECT_EQ(Stream(*kept).size(), 151u * kBlock);
}

// Insert at 0 and at count + 1 append, at 1 goes first; starts follow each track's length;
// Remove and Move out of range change nothing.
TEST(AudioTrackList, InsertRemoveMoveRenumber) {
  CTrackList list;
  list.SetOwnsTracks(TRUE);
  CAudioTrack* a = MemoryTrack(588 * 10);       // 160 blocks
  CAudioTrack* b = MemoryTrack(588 * 20);       // 170
  CAudioTrack* c = MemoryTrack(588 * 5, 0, 3);  // 8
  CAudioTrack* d = MemoryTrack(1);              // 151
  ASSERT_EQ(list.Insert(a, 0), TRUE);
  ASSERT_EQ(list.Insert(b, 2), TRUE);  // count + 1
  ASSERT_EQ(list.Insert(c, 1), TRUE);  // first
  ASSERT_EQ(list.Insert(d, 99), TRUE);
  EXPECT_EQ(list.Insert(nullptr, 1), FALSE);

  auto check = [&](std::vector<CAudioTrack*> order, std::vector<uint32_t> starts) {
    ASSERT_EQ(list.Count(), static_cast<int16_t>(order.size()));
    for (size_t i = 0; i < order.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(list.Get(static_cast<int16_t>(i + 1)), order[i]);
      EXPECT_EQ(order[i]->TrackNumber(), static_cast<int16_t>(i + 1));
      EXPECT_EQ(order[i]->Start().Frames(), starts[i]);
    }
  };
  check({c, a, b, d}, {0, 8, 168, 338});
  EXPECT_EQ(list.TotalBlocks(), 489u);
  EXPECT_EQ(list.Count() * 150 + list.TotalBlocks(), 1089u);

  for (int16_t bad : {0, -1, 5}) EXPECT_EQ(list.Remove(bad), FALSE);
  EXPECT_EQ(list.Move(0, 1), FALSE);
  EXPECT_EQ(list.Move(1, 5), FALSE);
  check({c, a, b, d}, {0, 8, 168, 338});

  ASSERT_EQ(list.Remove(2), TRUE);
  check({c, b, d}, {0, 8, 178});
  ASSERT_EQ(list.Move(3, 1), TRUE);
  check({d, c, b}, {0, 151, 159});
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.TotalBlocks(), 0u);
  EXPECT_EQ(list.Open(std::string()), FALSE);
}

// A list is recordable more than once: two full reads give identical bytes, and a read stopped
// in the middle of a track is followed by a full read with all the audio, not silence.
TEST(AudioTrackList, RepeatedAndInterruptedPassesDeliverTheSameAudio) {
  if (!HaveSox())
    ORVANE_CHECKER_MISSING() << "sox is not installed (scripts/install-deps installs it)";
  const std::string one = SoxTone("one.wav", kCdOptions, "1");
  const std::string half = SoxTone("half.wav", kCdOptions, "0.5");
  ASSERT_FALSE(one.empty());
  ASSERT_FALSE(half.empty());
  CTrackList list;
  list.SetOwnsTracks(TRUE);
  for (const std::string& p : {one, half}) {
    auto* t = new CAudioTrack;
    ASSERT_EQ(t->SetFile(OpenWave(p), 150, 2), TRUE);
    list.Insert(t, 0);
  }
  Bytes expected = Expected(SoxRawSamples(one), 150, 2);
  const Bytes second = Expected(SoxRawSamples(half), 150, 2);
  expected.insert(expected.end(), second.begin(), second.end());

  const Bytes first = Stream(list);
  ASSERT_EQ(first.size(), size_t{list.TotalBlocks()} * kBlock);
  EXPECT_TRUE(first == expected);
  EXPECT_TRUE(Stream(list, 2352 * 27) == expected);

  // Stop inside the first track's audio, then inside the second's.
  for (size_t stopAt : {size_t{200} * kBlock, first.size() - 100 * kBlock}) {
    ASSERT_EQ(list.Open(std::string()), TRUE);
    Bytes buf(8192);
    for (size_t done = 0; done < stopAt;) {
      std::fill(buf.begin(), buf.end(), 0);
      const uint32_t n = list.Read(buf.data(), 8192, nullptr);
      ASSERT_GT(n, 0u);
      done += n;
    }
    list.Close();
    EXPECT_TRUE(Stream(list) == expected);
  }
}

// Segment layout inside a track: gaps can change, an empty file still lets the post-gap
// through, and SetStart takes the file's length again.
TEST(AudioTrack, GapsAndSegmentLayout) {
  std::unique_ptr<CAudioTrack> t(MemoryTrack(0, 0, 2));
  EXPECT_EQ(t->LengthBlocks(), 2u);
  EXPECT_EQ(Stream(*t).size(), 2u * kBlock);

  t.reset(MemoryTrack(588 * 3));
  EXPECT_EQ(t->PreGap(), 150u);
  EXPECT_EQ(t->PostGap(), 0u);
  t->SetPreGap(10);
  t->SetPostGap(4);
  EXPECT_EQ(t->LengthBlocks(), 17u);
  EXPECT_EQ(t->SetStart(1000), 1017u);
  EXPECT_EQ(t->Start().Frames(), 1000u);
  EXPECT_EQ(t->Segment(0).Start().Frames(), 0u);
  EXPECT_EQ(t->Segment(1).Start().Frames(), 10u);
  EXPECT_EQ(t->Segment(2).Start().Frames(), 13u);
  EXPECT_EQ(t->Segment(2).End().Frames(), 17u);
  const Bytes s = Stream(*t);
  ASSERT_EQ(s.size(), 17u * kBlock);
  EXPECT_EQ(t->BytesDelivered(), t->BytesExpected());
  EXPECT_EQ(t->CurrentSegment(), -1);
  EXPECT_TRUE(std::all_of(s.begin(), s.begin() + 10 * kBlock, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(s[10 * kBlock], 1);

  // A zero-byte read in the middle of a pass does not skip the rest of a segment.
  ASSERT_EQ(t->Open(std::string()), TRUE);
  uint8_t buf[kBlock] = {};
  EXPECT_EQ(t->Read(buf, 0, nullptr), 0u);
  EXPECT_EQ(t->CurrentSegment(), 0);
  size_t total = 0;
  for (uint32_t n; (n = t->Read(buf, kBlock, nullptr)) != 0;) total += n;
  EXPECT_EQ(total, 17u * kBlock);
  t->Close();
}

// Caching one track writes exactly its stream; doing it twice gives the same file.
TEST(AudioTrack, CacheToWritesTheStream) {
  std::unique_ptr<CAudioTrack> t(MemoryTrack(1000, 3, 1));
  const Bytes expected = Stream(*t);
  ASSERT_EQ(expected.size(), 6u * kBlock);
  const std::string path = ScratchPath("track.cache");
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(t->CacheTo(path), TRUE);
    EXPECT_TRUE(ReadFile(path) == expected);
  }
  EXPECT_EQ(t->CacheTo(ScratchPath("no-such-dir/x.cache")), FALSE);
}
