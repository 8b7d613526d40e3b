/*
 * Checks that a control's settings survive a trip through a byte stream and that a damaged stream
 * cannot disturb them. Save writes into a CMemoryStream and Load reads it back, into a fresh
 * control or into one that already holds known values. The fixture for bad input keeps two
 * snapshots, the target's own settings and a valid stream from another control, and compares the
 * target with the first after a refusal. That comparison needs an unchanged target, so a
 * successful load has to come last or be undone.
 */
#include <random>

#include "platform/system_info.h"
#include "support/control_test_util.h"

namespace {

// Saves with clearDirty FALSE, so taking a snapshot does not alter the dirty flag that callers
// check afterwards.
std::vector<uint8_t> SaveBytes(Orvane2& c) {
  CMemoryStream s;
  EXPECT_EQ(c.Save(s, FALSE), S_OK);
  return s.Bytes();
}

// A value for every persisted property that differs from its default.
void SetEveryProperty(Orvane2& c) {
  c.put_VolumeIdentifier(u"MY_DISC");
  c.put_VolumeSystemIdentifier(u"LINUX");
  c.put_VolumeSetIdentifier(u"SET \u00C9T\u00C9");
  c.put_VolumePublisherIdentifier(u"PUB");
  // U+1F4BF lies outside the basic plane and takes two UTF-16 units, so this text is 7 units, 14
  // bytes, in the stream.
  c.put_VolumeDataPreparerIdentifier(u"PREP \U0001F4BF");
  // Empty is the differing value here, since this identifier has a non-empty default.
  c.put_VolumeApplicationIdentifier(u"");
  c.put_VolumeCopyrightFileIdentifier(u"COPY.TXT");
  c.put_VolumeAbstractFileIdentifier(u"ABS.TXT");
  c.put_VolumeBiblioFileIdentifier(u"BIB.TXT");
  c.put_TestWrite(-1);
  c.put_CacheImage(-1);
  c.put_CloseDisc(-1);
  c.put_WriteType(static_cast<eWriteType>(7));
  c.put_UseFileDates(0);
  c.put_VolumeType(vtyISO9660_ONLY);
  c.put_ISOComplianceLevel(static_cast<eISOComplianceLevel>(3));
  c.put_BufferSizeBlocks(4096);
  c.put_CloseSession(0);
  c.put_DVDHighCompatibilityMode(-1);
  c.put_AutoVerify(-1);
  c.put_UseVersionDelimiters(0);
}

TEST(ControlPersistence, RoundTripOfAllPropertiesIntoAFreshControl) {
  auto a = MakeControl();
  SetEveryProperty(*a);
  VARIANT_BOOL ok;
  // Moves the folder away from its default, so that the check at the end can tell whether it
  // travelled with the stream.
  ASSERT_EQ(a->SetCacheFilePath(u"/", &ok), S_OK);
  ASSERT_EQ(ok, VARIANT_TRUE);
  CMemoryStream s;
  ASSERT_EQ(a->Save(s, TRUE), S_OK);
  EXPECT_EQ(a->IsDirty(), S_FALSE);

  auto b = MakeControl();
  ASSERT_EQ(b->Load(s), S_OK);
  EXPECT_EQ(s.Remaining(), 0u);
  for (const CDispatchEntry& e : Orvane2DispatchTable()) {
    if (!e.persisted) continue;
    Variant va, vb;
    a->Invoke(e.dispid, DISPATCH_PROPERTYGET, {}, &va);
    b->Invoke(e.dispid, DISPATCH_PROPERTYGET, {}, &vb);
    EXPECT_EQ(va, vb) << e.name;
  }
  // Restored through the puts: the image flags follow. A control fresh from its document is
  // clean, also when it was dirty before the load.
  EXPECT_FALSE(b->Image().GetJoliet());
  EXPECT_FALSE(b->Image().GetLevel1());
  EXPECT_EQ(b->Image().GetIdentifier(eVolumeIdentifier::kVolume), "MY_DISC");
  EXPECT_EQ(b->IsDirty(), S_FALSE);
  b->put_TestWrite(0);
  ASSERT_EQ(b->IsDirty(), S_OK);
  // The first load consumed the whole stream; without the rewind the second would find no bytes.
  s.Rewind();
  ASSERT_EQ(b->Load(s), S_OK);
  EXPECT_EQ(b->IsDirty(), S_FALSE);
  // The cache folder is not persisted.
  BSTR folder;
  b->GetCacheFilePath(&folder);
  EXPECT_EQ(folder, Utf8ToUtf16(GetTempFolder()));
}

TEST(ControlPersistence, EncodingOfTheStream) {
  auto c = MakeControl();
  const std::vector<uint8_t> bytes = SaveBytes(*c);
  // Version word, then VolumeIdentifier: VT_BSTR (8), 14 bytes, "NEWDISC" in UTF-16LE.
  const std::vector<uint8_t> head = {0x02, 0x00, 0x01, 0x00, 0x08, 0x00, 0x0E, 0x00, 0x00, 0x00,
                                     'N',  0,    'E',  0,    'W',  0,    'D',  0,    'I',  0,
                                     'S',  0,    'C',  0,    0x08, 0x00, 0x00, 0x00, 0x00, 0x00};
  // The last six bytes of head are the second text, which is empty: type 8 and a zero length, with
  // no characters after it.
  ASSERT_GE(bytes.size(), head.size());
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + head.size()), head);
  // The tail: CloseSession -1, DVDHighCompatibilityMode 0, AutoVerify 0,
  // UseVersionDelimiters -1, each VT_BOOL (11) and 16 bits.
  const std::vector<uint8_t> tail = {0x0B, 0, 0xFF, 0xFF, 0x0B, 0, 0,    0,
                                     0x0B, 0, 0,    0,    0x0B, 0, 0xFF, 0xFF};
  EXPECT_EQ(std::vector<uint8_t>(bytes.end() - tail.size(), bytes.end()), tail);
  // 9 empty-or-short texts, 10 booleans, 4 longs: the total length is fixed by the defaults.
  EXPECT_EQ(bytes.size(), 4u + (6 + 14) + (6 + 16) + 7 * 6 + 8 * 4 + 4 * 6);
}

class CorruptStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_target = MakeControl();
    m_target->put_VolumeIdentifier(u"KEEP_ME");
    m_target->put_BufferSizeBlocks(99);
    m_target->put_VolumeType(vtyISO9660_ONLY);
    // The bytes are thrown away; this save runs to clear the dirty flag, so that a refused load
    // which sets it is noticed.
    CMemoryStream clear;
    ASSERT_EQ(m_target->Save(clear, TRUE), S_OK);
    m_before = SaveBytes(*m_target);

    auto source = MakeControl();
    SetEveryProperty(*source);
    m_valid = SaveBytes(*source);
  }

  // Loads bytes into the target; on failure the target must be exactly as it was.
  HRESULT LoadInto(const std::vector<uint8_t>& bytes) {
    CMemoryStream s(bytes);
    const HRESULT hr = m_target->Load(s);
    if (hr != S_OK) {
      EXPECT_EQ(SaveBytes(*m_target), m_before);
      EXPECT_EQ(m_target->IsDirty(), S_FALSE);
      // The Joliet flag lives in the image, not in the saved bytes, so it needs its own check. A
      // target reset to defaults would have it on.
      EXPECT_FALSE(m_target->Image().GetJoliet());
    }
    return hr;
  }

  std::unique_ptr<Orvane2> m_target;
  std::vector<uint8_t> m_before;
  std::vector<uint8_t> m_valid;
};

TEST_F(CorruptStreamTest, EveryTruncationIsRefused) {
  for (size_t n = 0; n < m_valid.size(); ++n) {
    SCOPED_TRACE(n);
    const HRESULT hr = LoadInto(std::vector<uint8_t>(m_valid.begin(), m_valid.begin() + n));
    // Failure codes are negative, so a positive success code such as S_FALSE would not pass here.
    EXPECT_LT(hr, 0);
  }
}

TEST_F(CorruptStreamTest, BadHeadersTypesAndLengthsAreRefused) {
  // Overwrites bytes in place and keeps the total length. Offset 0 is the version, 4 the type of
  // the first text and 6 its byte length, 14 in the valid stream; the odd length 13 would split a
  // UTF-16 unit.
  auto patched = [&](size_t at, std::vector<uint8_t> with) {
    std::vector<uint8_t> b = m_valid;
    std::copy(with.begin(), with.end(), b.begin() + static_cast<ptrdiff_t>(at));
    return b;
  };
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"wrong version", patched(0, {0x03, 0x00, 0x01, 0x00})},
      {"zero version", patched(0, {0, 0, 0, 0})},
      {"unknown variant type", patched(4, {0x55, 0x00})},
      {"by-reference type", patched(4, {0x08, 0x40})},
      {"known type where a text belongs", patched(4, {0x03, 0x00})},
      {"text length past the end", patched(6, {0xF0, 0xFF, 0x00, 0x00})},
      {"text length 4 GiB - 1", patched(6, {0xFF, 0xFF, 0xFF, 0xFF})},
      {"odd text length", patched(6, {0x0D, 0x00, 0x00, 0x00})},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    EXPECT_LT(LoadInto(tc.bytes), 0);
  }
  // The untouched stream loads.
  EXPECT_EQ(LoadInto(m_valid), S_OK);
}

// Mutated and random streams under the sanitizers: no read out of bounds, and a refused stream
// leaves the settings as they were.
TEST_F(CorruptStreamTest, MutatedStreamsNeverCorruptTheSettings) {
  // A fixed seed gives the same streams on each run, so a failing round can be repeated.
  std::mt19937 rng(20261222);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> b = m_valid;
    const int edits = 1 + static_cast<int>(rng() % 4);
    // The truncating edit may cut at 0 and leave nothing; the empty check then stops the loop
    // before a modulo by zero.
    for (int k = 0; k < edits && !b.empty(); ++k) {
      const size_t at = rng() % b.size();
      switch (rng() % 4) {
        case 0:
          b[at] = static_cast<uint8_t>(rng());
          break;
        case 1:
          b[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
          break;
        case 2:
          b.resize(at);
          break;
        default:
          b.insert(b.begin() + static_cast<ptrdiff_t>(at), static_cast<uint8_t>(rng()));
          break;
      }
    }
    // One round in ten, 300 in total, drops the mutated bytes for 0 to 199 random ones.
    if (round % 10 == 0) {
      b.resize(rng() % 200);
      for (auto& x : b) x = static_cast<uint8_t>(rng());
    }
    const HRESULT hr = LoadInto(b);
    // Some edits still give a valid stream, for example a changed letter inside a text. The target
    // then holds new settings, and comparing the next refusal with m_before would fail.
    if (hr == S_OK) {
      // Accepted: reset the target for the next round.
      CMemoryStream s(m_before);
      ASSERT_EQ(m_target->Load(s), S_OK);
      CMemoryStream clear;
      ASSERT_EQ(m_target->Save(clear, TRUE), S_OK);
    }
  }
}

}  // namespace
