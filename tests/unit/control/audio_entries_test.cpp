// The audio entries of the control over its audio track list: positions of InsertAudioTrack,
// RemoveAudioTrack's range, the volume size, EnumerateAudioTracks' values, a refused file that
// is still inserted (0 blocks, named in the log), SetExtAudioDecoder, and the dispatch rows.
// CD-format WAV files come from sox; the broken ones are assembled by hand.

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "support/checkers.h"
#include "support/control_test_util.h"
#include "support/wav_fixtures.h"
#include "tracks/audio_track.h"

namespace {

using namespace wavtest;

struct CEnumSeen {
  std::string name;
  int32_t blocks, bytes, number, type;
  bool operator==(const CEnumSeen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const CEnumSeen& e) {
  return os << "{" << e.name << ", " << e.blocks << ", " << e.bytes << ", #" << e.number << ", "
            << e.type << "}";
}

class CEnumSink : public _IOrvane2Events {
 public:
  void EnumAudioTrack(const BSTR& name, int32_t blocks, int32_t bytes, int32_t number,
                      int32_t type) override {
    seen.push_back({Utf16ToUtf8(name), blocks, bytes, number, type});
    if (onEnum) onEnum();
  }
  std::vector<CEnumSeen> seen;
  std::function<void()> onEnum;
};

class AudioEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveSox())
      ORVANE_CHECKER_MISSING() << "sox is not installed (scripts/install-deps installs it)";
    // 1 s, 2 s and 3 s of CD audio: 75, 150 and 225 blocks behind the 150-block pre-gap.
    for (int s = 1; s <= 3; ++s) {
      m_wav[s] = SoxTone("s" + std::to_string(s) + ".wav", kCdOptions, std::to_string(s));
      ASSERT_FALSE(m_wav[s].empty()) << "sox could not make a " << s << " s file";
    }
    control = MakeControl();
    ASSERT_EQ(control->Advise(&sink, &m_cookie), S_OK);
  }

  bool Insert(const std::string& path, int32_t position) {
    VARIANT_BOOL ok = 0;
    EXPECT_EQ(control->InsertAudioTrack(Utf8ToUtf16(path), position, &ok), S_OK);
    return ok == VARIANT_TRUE;
  }
  int32_t Count() {
    int32_t n = -1;
    EXPECT_EQ(control->GetAudioTrackCount(&n), S_OK);
    return n;
  }
  int32_t VolumeBlocks() {
    int32_t n = -1;
    EXPECT_EQ(control->GetAudioVolumeSizeBlocks(&n), S_OK);
    return n;
  }
  std::vector<CEnumSeen> Enumerate() {
    sink.seen.clear();
    EXPECT_EQ(control->EnumerateAudioTracks(), S_OK);
    return sink.seen;
  }
  // File names in list order, as the host sees them.
  std::vector<std::string> Order() {
    std::vector<std::string> v;
    for (const auto& e : Enumerate()) v.push_back(e.name);
    return v;
  }

  std::string m_wav[4];
  std::unique_ptr<Orvane2> control;
  CEnumSink sink;
  uint32_t m_cookie = 0;
};

TEST_F(AudioEntries, InsertPositionsAppendOrGoBeforeAndRenumber) {
  const std::string& a = m_wav[1];
  const std::string& b = m_wav[2];
  const std::string& c = m_wav[3];
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int32_t>> inserts;
    std::vector<std::string> order;
  } cases[] = {
      {"0 appends", {{a, 0}, {b, 0}, {c, 0}}, {a, b, c}},
      {"count + 1 appends", {{a, 1}, {b, 2}, {c, 3}}, {a, b, c}},
      {"beyond count + 1 appends", {{a, 0}, {b, 7}}, {a, b}},
      {"negative appends", {{a, 0}, {b, -1}}, {a, b}},
      {"1 goes first", {{a, 0}, {b, 0}, {c, 1}}, {c, a, b}},
      {"2 goes between", {{a, 0}, {b, 0}, {c, 2}}, {a, c, b}},
      // The position is a signed 16-bit number: 65537 is 1, 65536 is 0.
      {"65537 is position 1", {{a, 0}, {b, 65537}}, {b, a}},
      {"65536 is position 0", {{a, 0}, {b, 65536}}, {a, b}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(control->ClearAudioTracks(), S_OK);
    for (const auto& [file, at] : k.inserts) EXPECT_TRUE(Insert(file, at));
    EXPECT_EQ(Order(), k.order);
    // Numbers 1, 2, 3 and starts contiguous from block 0 after every change.
    uint32_t start = 0;
    int16_t number = 1;
    for (CTrack* t : control->AudioTracks().Tracks()) {
      EXPECT_EQ(t->TrackNumber(), number++);
      EXPECT_EQ(t->Start().Frames(), start);
      start += t->LengthBlocks();
    }
  }
}

// 10 s of CD audio: a 900-block track (pre-gap included) at block 0, 1764000 bytes of audio;
// the track behind it starts at 900.
TEST_F(AudioEntries, EnumerationGivesNameLengthWithPreGapBytesNumberAndWave) {
  const std::string ten = SoxTone("ten.wav", kCdOptions, "10");
  ASSERT_FALSE(ten.empty());
  EXPECT_TRUE(Insert(ten, 0));
  EXPECT_TRUE(Insert(m_wav[1], 0));
  EXPECT_EQ(Enumerate(), (std::vector<CEnumSeen>{{ten, 900, 1764000, 1, aftWave},
                                                 {m_wav[1], 225, 176400, 2, aftWave}}));
  EXPECT_EQ(control->AudioTracks().Get(2)->Start().Frames(), 900u);
}

// A host that empties the list from inside the event still hears every track once.
TEST_F(AudioEntries, EnumerationSurvivesASinkThatClearsTheList) {
  for (int s = 1; s <= 3; ++s) ASSERT_TRUE(Insert(m_wav[s], 0));
  sink.onEnum = [this] { control->ClearAudioTracks(); };
  const auto seen = Enumerate();
  sink.onEnum = nullptr;
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2], (CEnumSeen{m_wav[3], 375, 529200, 3, aftWave}));
  EXPECT_EQ(Count(), 0);
}

TEST_F(AudioEntries, RemoveOutOfRangeAnswersFalseAndChangesNothing) {
  for (int s = 1; s <= 3; ++s) ASSERT_TRUE(Insert(m_wav[s], 0));
  for (int32_t position : {0, -1, 4, 65537, INT32_MIN}) {
    SCOPED_TRACE(position);
    VARIANT_BOOL ok = 1;
    EXPECT_EQ(control->RemoveAudioTrack(position, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(Order(), (std::vector<std::string>{m_wav[1], m_wav[2], m_wav[3]}));
  }
  VARIANT_BOOL ok = 0;
  EXPECT_EQ(control->RemoveAudioTrack(2, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  const auto seen = Enumerate();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], (CEnumSeen{m_wav[3], 375, 529200, 2, aftWave}));
  EXPECT_EQ(control->AudioTracks().Get(2)->Start().Frames(), 225u);
  EXPECT_EQ(Count(), 2);
}

// The track lengths hold their pre-gaps already; the volume size adds 150 a track on top.
TEST_F(AudioEntries, VolumeSizeIsCountTimes150PlusTheTrackLengths) {
  EXPECT_EQ(VolumeBlocks(), 0);
  ASSERT_TRUE(Insert(m_wav[1], 0));
  EXPECT_EQ(VolumeBlocks(), 150 + 225);
  ASSERT_TRUE(Insert(m_wav[2], 0));
  ASSERT_TRUE(Insert(m_wav[3], 0));
  EXPECT_EQ(Count(), 3);
  EXPECT_EQ(VolumeBlocks(), 3 * 150 + 225 + 300 + 375);
  ASSERT_EQ(control->ClearAudioTracks(), S_OK);
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(VolumeBlocks(), 0);
  EXPECT_TRUE(Enumerate().empty());
}

class AudioRefusals : public AudioEntries {
 protected:
  void SetUp() override {
    AudioEntries::SetUp();
    if (IsSkipped()) return;
    m_log = ScratchPath("refusals.log");
    VARIANT_BOOL ok = 0;
    ASSERT_EQ(control->SetLogging(Utf8ToUtf16(m_log), VARIANT_TRUE, &ok), S_OK);
    ASSERT_EQ(ok, VARIANT_TRUE);
  }
  std::string LogText() {
    std::ifstream in(m_log);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string m_log;
};

// A file the track cannot use still goes in (the answer is the insertion's), records as 0
// blocks, and the log names it with the reason.
TEST_F(AudioRefusals, RefusedFileIsInsertedWithZeroBlocksAndLogged) {
  const std::string r22 = SoxTone("r22.wav", "-r 22050 -c 2 -b 16 -e signed-integer", "1");
  const std::string mono = SoxTone("mono.wav", "-r 44100 -c 1 -b 16 -e signed-integer", "1");
  ASSERT_FALSE(r22.empty());
  ASSERT_FALSE(mono.empty());
  struct Case {
    const char* name;
    std::string path;
    const char* reason;
  } cases[] = {
      {"22050 Hz", r22, "not 44100 samples a second"},
      {"mono", mono, "not 2 channels"},
      {"not a RIFF file", MakeFile("text.wav", Bytes(64, 'x')), "not a readable RIFF WAVE file"},
      {"missing file", ScratchPath("no-such.wav"), "not a readable RIFF WAVE file"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(control->ClearAudioTracks(), S_OK);
    ASSERT_TRUE(Insert(m_wav[1], 0));
    EXPECT_TRUE(Insert(k.path, 1));
    EXPECT_EQ(Count(), 2);
    const auto seen = Enumerate();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (CEnumSeen{"", 0, 0, 1, aftWave}));
    EXPECT_EQ(seen[1], (CEnumSeen{m_wav[1], 225, 176400, 2, aftWave}));
    // The empty track takes no room on the disc: the next one starts at block 0.
    EXPECT_EQ(control->AudioTracks().Get(2)->Start().Frames(), 0u);
    EXPECT_EQ(VolumeBlocks(), 2 * 150 + 225);
    const std::string log = LogText();
    EXPECT_NE(
        log.find("Orvane2::InsertAudioTrack - File refused: \"" + k.path + "\" (" + k.reason + ")"),
        std::string::npos)
        << log;
  }
}

TEST_F(AudioRefusals, NothingIsLoggedWhenLoggingIsOffOrTheFileIsUsable) {
  const std::string r22 = SoxTone("r22.wav", "-r 22050 -c 2 -b 16 -e signed-integer", "1");
  ASSERT_TRUE(Insert(m_wav[1], 0));
  VARIANT_BOOL ok = 0;
  ASSERT_EQ(control->SetLogging(Utf8ToUtf16(m_log), VARIANT_FALSE, &ok), S_OK);
  ASSERT_TRUE(Insert(r22, 0));
  EXPECT_EQ(LogText().find("InsertAudioTrack"), std::string::npos) << LogText();
}

TEST_F(AudioEntries, ExternalDecoderIsNeverTaken) {
  ASSERT_TRUE(Insert(m_wav[1], 0));
  for (const char16_t* path : {u"", u"/usr/bin/lame", u"decoder.so"}) {
    VARIANT_BOOL ok = 1;
    EXPECT_EQ(control->SetExtAudioDecoder(path, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
  }
  EXPECT_EQ(Count(), 1);
}

// The rows 90 to 96 by name, called late-bound as a script host would.
TEST_F(AudioEntries, DispatchRowsReachTheEntries) {
  const std::pair<const char16_t*, DISPID> rows[] = {
      {u"ClearAudioTracks", 90},   {u"GetAudioTrackCount", 91}, {u"getaudiovolumesizeblocks", 92},
      {u"RemoveAudioTrack", 93},   {u"INSERTAUDIOTRACK", 94},   {u"EnumerateAudioTracks", 95},
      {u"SetExtAudioDecoder", 96},
  };
  for (const auto& [name, want] : rows) {
    DISPID id = 0;
    EXPECT_EQ(control->GetIDsOfNames(name, &id), S_OK) << Utf16ToUtf8(name);
    EXPECT_EQ(id, want) << Utf16ToUtf8(name);
  }
  Variant r;
  ASSERT_EQ(control->Invoke(94, DISPATCH_METHOD,
                            {Variant::Str(Utf8ToUtf16(m_wav[2])), Variant::I4(0)}, &r),
            S_OK);
  EXPECT_TRUE(r == Variant::FromBool(VARIANT_TRUE));
  ASSERT_EQ(control->Invoke(91, DISPATCH_METHOD, {}, &r), S_OK);
  EXPECT_TRUE(r == Variant::I4(1));
  ASSERT_EQ(control->Invoke(92, DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_TRUE(r == Variant::I4(150 + 300));
  sink.seen.clear();
  ASSERT_EQ(control->Invoke(95, DISPATCH_METHOD, {}, &r), S_OK);
  EXPECT_EQ(sink.seen.size(), 1u);
  ASSERT_EQ(control->Invoke(93, DISPATCH_METHOD, {Variant::I4(2)}, &r), S_OK);
  EXPECT_TRUE(r == Variant::FromBool(VARIANT_FALSE));
  EXPECT_EQ(control->Invoke(93, DISPATCH_METHOD, {Variant::Str(u"x")}, &r), DISP_E_TYPEMISMATCH);
  ASSERT_EQ(control->Invoke(96, DISPATCH_METHOD, {Variant::Str(u"x")}, &r), S_OK);
  EXPECT_TRUE(r == Variant::FromBool(VARIANT_FALSE));
  ASSERT_EQ(control->Invoke(90, DISPATCH_METHOD, {}, &r), S_OK);
  EXPECT_EQ(Count(), 0);
}

}  // namespace
