// CWaveFile over sox-made files, hand-assembled layouts and a corpus of mutated files.

#include "tracks/wave_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <random>

#include "support/checkers.h"
#include "support/wav_fixtures.h"

using namespace wavtest;

namespace {

class ScratchCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!ScratchDir().empty()) std::filesystem::remove_all(ScratchDir());
  }
};
const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

// Reads everything ReadData delivers, in pieces of `piece` bytes.
Bytes ReadAll(CWaveFile& f, uint32_t piece = 5000) {
  Bytes out;
  Bytes buf(piece);
  for (;;) {
    uint32_t n = f.ReadData(buf.data(), piece);
    if (n == 0) break;
    EXPECT_LE(n, piece);
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  return out;
}

struct OpenCase {
  const char* name;
  std::function<std::string()> make;  // returns the path, "" when the fixture could not be made
  bool opens;
  uint16_t tag, channels;
  uint32_t rate;
  uint16_t bits;
  int64_t dataSize;  // -1: not checked
};

std::string Tone(const char* name, const std::string& opts) { return SoxTone(name, opts, "0.5"); }

// What OpenFile answers for each case and which format and size it reports.
void CheckOpenCases(const std::vector<OpenCase>& cases) {
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.make();
    ASSERT_FALSE(path.empty()) << "fixture not made";
    CWaveFile f;
    ASSERT_EQ(f.OpenFile(path), c.opens ? 1 : 0);
    EXPECT_EQ(f.IsOpen(), c.opens);
    if (!c.opens) {
      EXPECT_EQ(f.DataSize(), 0u);
      EXPECT_EQ(f.Format().formatTag, 0u);
      uint8_t b[16];
      EXPECT_EQ(f.ReadData(b, sizeof b), 0u);
      EXPECT_EQ(f.CloseFile(), 0);
      continue;
    }
    EXPECT_EQ(f.Format().formatTag, c.tag);
    EXPECT_EQ(f.Format().channels, c.channels);
    EXPECT_EQ(f.Format().samplesPerSec, c.rate);
    EXPECT_EQ(f.Format().bitsPerSample, c.bits);
    if (c.dataSize >= 0) {
      EXPECT_EQ(f.DataSize(), static_cast<uint32_t>(c.dataSize));
    }
    // Whatever the header claims, exactly the data bytes that are present come out.
    EXPECT_EQ(ReadAll(f).size(), f.DataSize());
    EXPECT_EQ(f.Path(), path);
    EXPECT_EQ(f.CloseFile(), 1);
  }
}

}  // namespace

// The formats sox writes are all parsed; which of them a CD track accepts is the track's
// business.
TEST(WaveFileOpen, SoxFormats) {
  if (!HaveSox())
    ORVANE_CHECKER_MISSING() << "sox is not installed (scripts/install-deps installs it)";
  CheckOpenCases({
      {"CD format (16-byte fmt)", [] { return Tone("cd.wav", kCdOptions); }, true, 1, 2, 44100, 16,
       88200},
      {"22050 Hz", [] { return Tone("r22.wav", "-r 22050 -c 2 -b 16 -e signed-integer"); }, true, 1,
       2, 22050, 16, 44100},
      {"mono", [] { return Tone("mono.wav", "-r 44100 -c 1 -b 16 -e signed-integer"); }, true, 1, 1,
       44100, 16, 44100},
      {"24-bit (extensible, PCM sub-format)",
       [] { return Tone("b24.wav", "-r 44100 -c 2 -b 24 -e signed-integer"); }, true, 1, 2, 44100,
       24, 132300},
      {"8-bit", [] { return Tone("b8.wav", "-r 44100 -c 2 -b 8 -e unsigned-integer"); }, true, 1, 2,
       44100, 8, 44100},
      {"float (18-byte fmt, fact)",
       [] { return Tone("f32.wav", "-r 44100 -c 2 -b 32 -e floating-point"); }, true, 3, 2, 44100,
       32, 176400},
      {"MS ADPCM", [] { return Tone("adpcm.wav", "-r 44100 -c 2 -e ms-adpcm"); }, true, 2, 2, 44100,
       4, -1},
      {"IMA ADPCM", [] { return Tone("ima.wav", "-r 44100 -c 2 -e ima-adpcm"); }, true, 0x11, 2,
       44100, 4, -1},
  });
}

// Layouts sox never writes, assembled chunk by chunk: odd sizes, lying sizes, wrong order.
TEST(WaveFileOpen, HandMadeAndBrokenLayouts) {
  const Bytes ramp = Ramp(1000);  // 4000 bytes
  CheckOpenCases({
      {"18-byte fmt",
       [&] {
         return MakeFile("f18.wav", Riff({{"fmt ", CdFmt(true)}, {"data", ramp}}));
       },
       true, 1, 2, 44100, 16, 4000},
      {"17-byte fmt, padded",
       [&] {
         Bytes f = CdFmt(true);
         f.resize(17);
         return MakeFile("f17.wav", Riff({{"fmt ", f}, {"data", ramp}}));
       },
       true, 1, 2, 44100, 16, 4000},
      {"extensible with the PCM sub-format",
       [&] {
         return MakeFile("extpcm.wav", Riff({{"fmt ", ExtensibleCdFmt(1)}, {"data", ramp}}));
       },
       true, 1, 2, 44100, 16, 4000},
      {"extensible with the float sub-format",
       [&] {
         return MakeFile("extflt.wav", Riff({{"fmt ", ExtensibleCdFmt(3)}, {"data", ramp}}));
       },
       true, 0xFFFE, 2, 44100, 16, 4000},
      {"extensible PCM with 12 of 16 bits valid",
       [&] {
         return MakeFile("ext12.wav", Riff({{"fmt ", ExtensibleCdFmt(1, 12)}, {"data", ramp}}));
       },
       true, 0xFFFE, 2, 44100, 16, 4000},
      {"odd chunks with pad bytes before fmt and data",
       [&] {
         return MakeFile("pad.wav", Riff({{"junk", Bytes(3, 0xEE)},
                                          {"fmt ", CdFmt()},
                                          {"LIST", Bytes(5, 'x')},
                                          {"data", ramp}}));
       },
       true, 1, 2, 44100, 16, 4000},
      {"data chunk truncated by the end of the file",
       [&] {
         Bytes b = Riff({{"fmt ", CdFmt()}, {"data", ramp}});
         b.resize(b.size() - 1001);
         return MakeFile("trunc.wav", b);
       },
       true, 1, 2, 44100, 16, 2999},
      {"data size 0xFFFFFFFF and RIFF size 0xFFFFFFFF (unpatched header)",
       [&] {
         return MakeFile("huge.wav", Riff({{"fmt ", CdFmt()}, {"data", ramp, 0xFFFFFFFFu}}, "WAVE",
                                          0xFFFFFFFFu));
       },
       true, 1, 2, 44100, 16, 4000},
      {"empty data chunk",
       [&] {
         return MakeFile("nodata.wav", Riff({{"fmt ", CdFmt()}, {"data", {}}}));
       },
       true, 1, 2, 44100, 16, 0},
      {"data before fmt",
       [&] {
         return MakeFile("order.wav", Riff({{"data", ramp}, {"fmt ", CdFmt()}}));
       },
       false, 0, 0, 0, 0, 0},
      {"no data chunk",
       [&] {
         return MakeFile("nod.wav", Riff({{"fmt ", CdFmt()}, {"LIST", Bytes(8, 0)}}));
       },
       false, 0, 0, 0, 0, 0},
      {"no fmt chunk",
       [&] {
         return MakeFile("nofmt.wav", Riff({{"data", ramp}}));
       },
       false, 0, 0, 0, 0, 0},
      {"fmt chunk of 14 bytes",
       [&] {
         Bytes f = CdFmt();
         f.resize(14);
         return MakeFile("f14.wav", Riff({{"fmt ", f}, {"data", ramp}}));
       },
       false, 0, 0, 0, 0, 0},
      {"fmt chunk cut by the end of the file",
       [&] {
         Bytes b = Riff({{"fmt ", CdFmt()}});
         b.resize(b.size() - 6);
         return MakeFile("fmtcut.wav", b);
       },
       false, 0, 0, 0, 0, 0},
      {"fmt size points past the data chunk",
       [&] {
         return MakeFile("fmtbig.wav", Riff({{"fmt ", CdFmt(), 0x7FFFFFF0u}, {"data", ramp}}));
       },
       false, 0, 0, 0, 0, 0},
      {"data chunk outside a RIFF size that ends before it",
       [&] {
         return MakeFile("riffshort.wav", Riff({{"fmt ", CdFmt()}, {"data", ramp}}, "WAVE", 28));
       },
       false, 0, 0, 0, 0, 0},
      {"RIFF of form AVI ",
       [&] {
         return MakeFile("avi.wav", Riff({{"fmt ", CdFmt()}, {"data", ramp}}, "AVI "));
       },
       false, 0, 0, 0, 0, 0},
      {"RIFX (big-endian RIFF)",
       [&] {
         Bytes b = Riff({{"fmt ", CdFmt()}, {"data", ramp}});
         b[3] = 'X';
         return MakeFile("rifx.wav", b);
       },
       false, 0, 0, 0, 0, 0},
      {"not a RIFF file",
       [] {
         const std::string t = "This is plainly a text file and not audio at all.\n";
         return MakeFile("text.wav", Bytes(t.begin(), t.end()));
       },
       false, 0, 0, 0, 0, 0},
      {"only the RIFF header",
       [] {
         return MakeFile("hdr.wav", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0});
       },
       false, 0, 0, 0, 0, 0},
      {"empty file", [] { return MakeFile("empty.wav", {}); }, false, 0, 0, 0, 0, 0},
      {"missing file", [] { return ScratchPath("does-not-exist.wav"); }, false, 0, 0, 0, 0, 0},
      {"a directory", [] { return ScratchDir(); }, false, 0, 0, 0, 0, 0},
      {"a FIFO with no writer (must not block)",
       [] {
         const std::string p = ScratchPath("fifo.wav");
         return ::mkfifo(p.c_str(), 0600) == 0 ? p : std::string();
       },
       false, 0, 0, 0, 0, 0},
  });
}

// A sox file read back equals the samples sox itself decodes; 441000 frames are 10 seconds.
TEST(WaveFileRead, TenSecondsMatchSoxSamples) {
  if (!HaveSox())
    ORVANE_CHECKER_MISSING() << "sox is not installed (scripts/install-deps installs it)";
  const std::string path = SoxTone("ten.wav", kCdOptions, "10");
  ASSERT_FALSE(path.empty());
  const Bytes expected = SoxRawSamples(path);
  ASSERT_EQ(expected.size(), 441000u * 4);

  CWaveFile f;
  ASSERT_EQ(f.OpenFile(path), 1);
  EXPECT_EQ(f.DataSize(), 1764000u);
  EXPECT_EQ(f.TotalFrames(), 441000u);
  EXPECT_DOUBLE_EQ(f.Duration(), 10000.0);
  EXPECT_EQ(f.DataOffset(), 44u);
  EXPECT_TRUE(ReadAll(f, 2352 * 27) == expected);
  EXPECT_EQ(f.FramesDone(), 441000u);
}

// Bytes after the data chunk (a LIST chunk here) never come out, whatever the read size.
TEST(WaveFileRead, StopsAtTheEndOfTheDataChunk) {
  const Bytes ramp = Ramp(777);  // 3108 bytes
  const std::string tail = "INFOICMT\x08\0\0\0trailing";
  const std::string path = MakeFile(
      "list.wav",
      Riff({{"fmt ", CdFmt()}, {"data", ramp}, {"LIST", Bytes(tail.begin(), tail.end())}}));
  for (uint32_t piece : {1u, 7u, 3108u, 3109u, 65536u}) {
    SCOPED_TRACE(piece);
    CWaveFile f;
    ASSERT_EQ(f.OpenFile(path), 1);
    EXPECT_TRUE(ReadAll(f, piece) == ramp);
    uint8_t b[8];
    EXPECT_EQ(f.ReadData(b, sizeof b), 0u);
  }
}

// Seek counts whole sample frames of the data, clamps to its extent and reports where it got.
TEST(WaveFileSeek, PositionsInMilliseconds) {
  const Bytes ramp = Ramp(44100);  // one second
  const std::string path = MakeFile("seek.wav", Riff({{"fmt ", CdFmt()}, {"data", ramp}}));
  struct Case {
    double ms;
    double reached;
    uint32_t byteOffset;
  };
  const Case cases[] = {
      {0, 0, 0},
      {500, 500, 88200},
      {0.02, 0, 0},              // under one frame: truncated
      {1.0, 44 / 44.1, 44 * 4},  // 44.1 frames: 44
      {-5, 0, 0},                // before the start: rewinds
      {1000, 1000, 176400},      // the end
      {2500, 1000, 176400},      // past the end: the end
      {1e300, 1000, 176400},     // absurd: the end
      {std::nan(""), 0, 0},
  };
  CWaveFile f;
  ASSERT_EQ(f.OpenFile(path), 1);
  EXPECT_DOUBLE_EQ(f.Duration(), 1000.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_NEAR(f.Seek(c.ms), c.reached, 1e-9);
    EXPECT_EQ(f.FramesDone(), c.byteOffset / 4);
    uint8_t b[4] = {};
    const uint32_t n = f.ReadData(b, 4);
    if (c.byteOffset == ramp.size()) {
      EXPECT_EQ(n, 0u);
    } else {
      ASSERT_EQ(n, 4u);
      EXPECT_TRUE(std::equal(b, b + 4, ramp.begin() + c.byteOffset));
    }
  }
}

// Open/close cycle: a second OpenFile is a no-op, CloseFile forgets everything, a closed reader
// delivers nothing and can be opened again.
TEST(WaveFileLifecycle, OpenCloseReopen) {
  const std::string a = MakeFile("a.wav", Riff({{"fmt ", CdFmt()}, {"data", Ramp(10)}}));
  const std::string b = MakeFile("b.wav", Riff({{"fmt ", CdFmt()}, {"data", Ramp(20)}}));
  CWaveFile f;
  uint8_t buf[64];
  EXPECT_EQ(f.ReadData(buf, sizeof buf), 0u);
  EXPECT_EQ(f.Seek(10), 0.0);
  EXPECT_EQ(f.CloseFile(), 0);

  ASSERT_EQ(f.OpenFile(a), 1);
  EXPECT_EQ(f.ReadData(buf, 8), 8u);
  EXPECT_EQ(f.OpenFile(b), 1);  // already open: stays on a, position kept
  EXPECT_EQ(f.Path(), a);
  EXPECT_EQ(f.DataSize(), 40u);
  EXPECT_EQ(f.ReadData(buf, sizeof buf), 32u);

  EXPECT_EQ(f.CloseFile(), 1);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_TRUE(f.Path().empty());
  EXPECT_EQ(f.DataSize(), 0u);
  EXPECT_EQ(f.Duration(), 0.0);
  EXPECT_EQ(f.ReadData(buf, sizeof buf), 0u);

  ASSERT_EQ(f.OpenFile(b), 1);
  EXPECT_EQ(f.ReadData(buf, sizeof buf), 64u);
  EXPECT_EQ(f.CloseFile(), 1);

  // The stream forms: Open is OpenFile then a rewind, Read is ReadData, Close is CloseFile.
  CTrackSource& stream = f;
  ASSERT_EQ(stream.Open(a), TRUE);
  int32_t flag = 0;
  EXPECT_EQ(stream.Read(buf, 30, &flag), 30u);
  ASSERT_EQ(stream.Open(b), TRUE);  // still a, rewound
  EXPECT_EQ(stream.Read(buf, sizeof buf, &flag), 40u);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(stream.Close(), TRUE);
  EXPECT_EQ(stream.Read(buf, sizeof buf, &flag), 0u);
  EXPECT_EQ(stream.Open(ScratchPath("missing.wav")), FALSE);
}

// A reader whose file shrinks under it delivers what is left and then nothing.
TEST(WaveFileRead, FileShrinksWhileOpen) {
  const Bytes ramp = Ramp(1000);
  const std::string path = MakeFile("shrink.wav", Riff({{"fmt ", CdFmt()}, {"data", ramp}}));
  CWaveFile f;
  ASSERT_EQ(f.OpenFile(path), 1);
  std::filesystem::resize_file(path, 44 + 100);
  const Bytes got = ReadAll(f);
  EXPECT_TRUE(got == Bytes(ramp.begin(), ramp.begin() + 100));
}

// Random damage to valid files: every mutant is refused or read within its bounds; run under
// ASan/UBSan this shows any out-of-bounds access or undefined arithmetic.
TEST(WaveFileRobustness, MutatedFilesNeverReadOutOfBounds) {
  const std::vector<Bytes> seeds = {
      Riff({{"fmt ", CdFmt()}, {"data", Ramp(64)}, {"LIST", Bytes(12, 'i')}}),
      Riff({{"LIST", Bytes(9, 'x')},
            {"fmt ", CdFmt(true)},
            {"fact", Bytes(4, 1)},
            {"data", Ramp(33)}}),
      Riff({{"fmt ", Fmt(1, 0, 0, 0)}, {"data", Bytes(17, 3)}}),
  };
  std::mt19937 rng(20261222);
  const std::string path = ScratchPath("mutant.wav");
  int opened = 0, refused = 0;
  for (int i = 0; i < 3000; ++i) {
    Bytes b = seeds[i % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 4) {
        case 0:  // one random byte anywhere, mostly in the headers
          b[rng() % std::min<size_t>(b.size(), (rng() & 1) ? 64 : b.size())] =
              static_cast<uint8_t>(rng());
          break;
        case 1: {  // an absurd or off-by-some size at a 4-byte boundary
          const size_t at = (rng() % (b.size() / 4 + 1)) * 4;
          static const uint32_t sizes[] = {0,  1,  3,          15,         16,
                                           17, 18, 0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFF8};
          if (at + 4 <= b.size()) StoreLE32(&b[at], sizes[rng() % std::size(sizes)]);
          break;
        }
        case 2:  // truncation
          b.resize(rng() % (b.size() + 1));
          break;
        default:  // garbage appended
          b.insert(b.end(), rng() % 40, static_cast<uint8_t>(rng()));
          break;
      }
      if (b.empty()) break;
    }
    WriteFile(path, b);
    CWaveFile f;
    if (!f.OpenFile(path)) {
      ++refused;
      EXPECT_EQ(f.DataSize(), 0u);
      continue;
    }
    ++opened;
    ASSERT_LE(f.DataOffset() + f.DataSize(), b.size()) << "mutant " << i;
    const Bytes got = ReadAll(f, 1 + rng() % 300);
    ASSERT_EQ(got.size(), f.DataSize()) << "mutant " << i;
    ASSERT_TRUE(std::equal(got.begin(), got.end(), b.begin() + static_cast<long>(f.DataOffset())))
        << "mutant " << i;
    f.Seek(static_cast<double>(rng() % 5000) - 100.0);
    uint8_t tail[16];
    f.ReadData(tail, sizeof tail);
    f.CloseFile();
  }
  // Both outcomes must occur, or the mutations were not exercising the parser.
  EXPECT_GT(opened, 100);
  EXPECT_GT(refused, 100);
}
