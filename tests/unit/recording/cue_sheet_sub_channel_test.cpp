// Cue sheets from track lists, their validation, the raw sub-channel generated from them, and
// CD-TEXT packs.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "recording/cd_text.h"
#include "recording/cue_sheet.h"
#include "recording/sub_channel.h"
#include "tracks/track_list.h"

namespace {

// An audio (or data) track of a given length whose stream begins with preGap silent blocks
// (or blocks of sound).
class CSizedTrack : public CTrack {
 public:
  // Sector type 0 makes an audio track with data mode 0 and audio-sized blocks; other values make
  // a data track with mode 1. The length counts the pre-gap too, so 900 blocks with a pre-gap of
  // 150 leave 750 from index 1 on.
  CSizedTrack(uint32_t blocks, uint32_t preGap, uint32_t sectorType = 0, bool sound = false)
      : m_preGap(preGap), m_sound(sound) {
    SetSectorType(sectorType);
    SetDataMode(sectorType == 0 ? 0 : 1);
    SetBlockSize(sectorType == 0 ? kAudioBlockSize : kDataBlockSize);
    SetLength(blocks);
  }
  uint32_t PreGapBlocks() override { return m_preGap; }
  bool PreGapCarriesSound() const override { return m_sound; }
  BOOL Open(const std::string&) override { return TRUE; }
  // Sheets are built from lengths and attributes alone here, so the track delivers no bytes.
  uint32_t Read(uint8_t*, uint32_t, int32_t*) override { return 0; }
  BOOL Close() override { return TRUE; }

 private:
  uint32_t m_preGap;
  bool m_sound;
};

// Builds a track list in a chain of calls. The list owns its tracks, which is why Add can hand
// over a bare new without keeping the pointer.
struct CList {
  CTrackList list;
  CList() { list.SetOwnsTracks(TRUE); }
  CList& Add(uint32_t blocks, uint32_t preGap, uint32_t sectorType = 0, bool sound = false) {
    // Position 0 appends: the tests find the track added second as number 2.
    list.Insert(new CSizedTrack(blocks, preGap, sectorType, sound), 0);
    return *this;
  }
};

using Bytes = std::vector<uint8_t>;
// Lays out one eight-byte cue sheet entry. Byte 4 stays zero and the time sits in bytes 5 to 7 as
// plain binary minute, second and frame, not BCD.
Bytes E(uint8_t ctlAdr, uint8_t tno, uint8_t index, uint8_t form, uint8_t m, uint8_t s, uint8_t f) {
  return {ctlAdr, tno, index, form, 0, m, s, f};
}

Bytes Entries(const CueSheet& sheet) { return Bytes(sheet.bytes, sheet.bytes + sheet.Count() * 8); }
Bytes Join(const std::vector<Bytes>& rows) {
  Bytes out;
  for (const auto& r : rows) out.insert(out.end(), r.begin(), r.end());
  return out;
}

// Compares whole sheets byte for byte, then passes each to the validator, so the builder and the
// validator must agree on what is well formed.
TEST(CueSheet, BuiltFromTrackLists) {
  struct Row {
    const char* what;
    CList* list;
    std::vector<Bytes> expected;
  };
  // At 75 blocks a second, track 2 starts at 900 / 75 = 00:12:00 with index 0 and reaches index 1
  // 150 blocks later at 00:14:00. The lead-out follows at 1500 / 75 = 00:20:00. Without a pre-gap,
  // track 2 has no index 0 entry and its index 1 moves to 00:12:00.
  CList twoAudio;  // 900 and 600 blocks, each with its 150-block pre-gap segment
  twoAudio.Add(900, 150).Add(600, 150);
  CList gapless;
  gapless.Add(900, 150).Add(600, 0);
  CList data;  // the image: no pre-gap of its own, the host writes 150 blank blocks
  // The host's 150 blocks come on top of the length: 150 + 1000 = 1150 blocks, which is 15 seconds
  // and 25 frames for the lead-out. The XA list gives 150 + 300 = 450 blocks, or 00:06:00.
  data.Add(1000, 0, 2);
  CList xa;
  xa.Add(300, 0, 4);
  std::vector<Row> rows = {
      {"two audio tracks, the second with its pre-gap as index 0",
       &twoAudio,
       {E(0x01, 0, 0, 0x01, 0, 0, 0), E(0x01, 1, 0, 0x00, 0, 0, 0), E(0x01, 1, 1, 0x00, 0, 2, 0),
        E(0x01, 2, 0, 0x00, 0, 12, 0), E(0x01, 2, 1, 0x00, 0, 14, 0),
        E(0x01, 0xAA, 1, 0x01, 0, 20, 0)}},
      {"gapless second track",
       &gapless,
       {E(0x01, 0, 0, 0x01, 0, 0, 0), E(0x01, 1, 0, 0x00, 0, 0, 0), E(0x01, 1, 1, 0x00, 0, 2, 0),
        E(0x01, 2, 1, 0x00, 0, 12, 0), E(0x01, 0xAA, 1, 0x01, 0, 20, 0)}},
      {"a data track",
       &data,
       {E(0x41, 0, 0, 0x14, 0, 0, 0), E(0x41, 1, 0, 0x10, 0, 0, 0), E(0x41, 1, 1, 0x10, 0, 2, 0),
        E(0x41, 0xAA, 1, 0x14, 0, 15, 25)}},
      {"an XA data track",
       &xa,
       {E(0x41, 0, 0, 0x24, 0, 0, 0), E(0x41, 1, 0, 0x20, 0, 0, 0), E(0x41, 1, 1, 0x20, 0, 2, 0),
        E(0x41, 0xAA, 1, 0x24, 0, 6, 0)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CueSheet sheet;
    std::string error;
    ASSERT_TRUE(BuildCueSheetFromList(row.list->list, {}, &sheet, &error)) << error;
    EXPECT_EQ(Entries(sheet), Join(row.expected));
    CCueSummary summary;
    EXPECT_EQ(ValidateCueSheet(sheet.bytes, sheet.Count(), &summary), 1);
  }
  // Audio tracks that bring their own pre-gap need nothing from the host. The data track has none,
  // so the 150 blocks that its sheet already counts must be written separately.
  EXPECT_EQ(HostPreGapBlocks(twoAudio.list), 0u);
  EXPECT_EQ(HostPreGapBlocks(data.list), 150u);
}

TEST(CueSheet, CatalogueIsrcAndCdTextEntries) {
  CList l;
  l.Add(900, 150).Add(600, 0);
  l.list.SetCatalogueNumber({4, 0, 0, 6, 3, 8, 1, 3, 3, 3, 9, 3, 1});
  // The first five places hold characters and the last seven hold digit values, so 0 here is the
  // number zero. The sheet entries below carry all twelve as ASCII, eight bytes per entry with six
  // characters in each.
  std::array<uint8_t, 12> isrc = {'D', 'E', 'A', '1', '2', 0, 4, 0, 0, 0, 0, 7};
  l.list.Get(2)->SetIsrc(isrc);
  CueSheet sheet;
  std::string error;
  // 438516 is the lead-in start in frames: 97 * 4500 + 26 * 75 + 66.
  ASSERT_TRUE(BuildCueSheetFromList(l.list, {true, 438516}, &sheet, &error)) << error;
  ASSERT_EQ(sheet.Count(), 9u);  // catalogue 2, lead-in, T1 I0, T1 I1, ISRC 2, T2 I1, lead-out
  EXPECT_EQ(Bytes(sheet.Entry(0), sheet.Entry(0) + 8),
            (Bytes{0x02, '4', '0', '0', '6', '3', '8', '1'}));
  // Thirteen catalogue digits split into seven and six, and a zero byte fills the last place of
  // the second entry.
  EXPECT_EQ(Bytes(sheet.Entry(1), sheet.Entry(1) + 8),
            (Bytes{0x02, '3', '3', '3', '9', '3', '1', 0}));
  // The lead-in carries CD-TEXT from the disc's lead-in start, 97:26:66.
  EXPECT_EQ(Bytes(sheet.Entry(2), sheet.Entry(2) + 8), E(0x01, 0, 0, 0x41, 97, 26, 66));
  EXPECT_EQ(Bytes(sheet.Entry(5), sheet.Entry(5) + 8),
            (Bytes{0x03, 2, 'D', 'E', 'A', '1', '2', '0'}));
  EXPECT_EQ(Bytes(sheet.Entry(6), sheet.Entry(6) + 8),
            (Bytes{0x03, 2, '4', '0', '0', '0', '0', '7'}));
  CCueSummary summary;
  ASSERT_EQ(ValidateCueSheet(sheet.bytes, sheet.Count(), &summary), 1);
  EXPECT_TRUE(summary.catalogue);
  // Entry positions count from zero, so the lead-in stands at 2 behind the two catalogue entries.
  EXPECT_EQ(summary.leadInEntry, 2);
  EXPECT_EQ(summary.firstTrack, 1);
  EXPECT_EQ(summary.lastTrack, 2);
  EXPECT_EQ(summary.leadOutFrames, 1500u);
}

TEST(CueSheet, ListsThatCannotBeDescribedAreRefused) {
  // The three fixed entries are the lead-in, track 1's index 0 and the lead-out. Each track adds
  // an index 1 and two ISRC entries, so even without index 0 marks for the later tracks the sheet
  // would need 300 entries, far over the limit of 125 named in the error.
  CList many;  // 99 tracks with ISRCs: 3 + 99 + 198 entries
  for (int k = 0; k < 99; ++k) many.Add(300, 150);
  for (CTrack* t : many.list.Tracks()) t->SetIsrc({'U', 'S', 'A', 'B', 'C', 2, 4, 0, 0, 0, 0, 1});
  CueSheet sheet;
  std::string error;
  EXPECT_FALSE(BuildCueSheetFromList(many.list, {}, &sheet, &error));
  EXPECT_NE(error.find("125"), std::string::npos) << error;
  // Without the ISRCs the same list fits when its silent pre-gaps give up their index 0.
  for (CTrack* t : many.list.Tracks()) t->ClearIsrc();
  bool marksLeftOut = false;
  EXPECT_TRUE(BuildCueSheetFromList(many.list, {}, &sheet, &error, &marksLeftOut)) << error;
  // One index 1 for each of the 99 tracks and the three fixed entries make 102. Keeping the other
  // 98 index 0 marks would have made 200.
  EXPECT_EQ(sheet.Count(), 3u + 99);
  EXPECT_TRUE(marksLeftOut);
  // Pre-gaps of sound keep their index 0 and so cannot fit; 61 tracks mark every pre-gap.
  CList sound, fits;
  for (int k = 0; k < 99; ++k) sound.Add(300, 150, 0, true);
  EXPECT_FALSE(BuildCueSheetFromList(sound.list, {}, &sheet, &error));
  EXPECT_NE(error.find("pre-gaps of sound"), std::string::npos) << error;
  // Alternating sound and silence shows that silent pre-gaps keep their marks too while there is
  // room. 61 is the largest count that fits: 3 + 61 + 60 = 124, whereas 62 tracks would need 3 +
  // 62 + 61 = 126.
  for (int k = 0; k < 61; ++k) fits.Add(300, 150, 0, k % 2 == 0);
  EXPECT_TRUE(BuildCueSheetFromList(fits.list, {}, &sheet, &error, &marksLeftOut)) << error;
  EXPECT_EQ(sheet.Count(), 3u + 61 + 60);
  // The flag was still true from the silent 99-track list, so the builder must also write false
  // and not merely leave it alone.
  EXPECT_FALSE(marksLeftOut);
}

// Each row departs from a valid sequence in one respect, and two valid rows show that the base
// sequence and a leading catalogue pair pass.
TEST(CueSheet, ValidatorRefusesMisplacedEntries) {
  const auto lin = E(0x01, 0, 0, 0x01, 0, 0, 0), t1i0 = E(0x01, 1, 0, 0, 0, 0, 0),
             t1i1 = E(0x01, 1, 1, 0, 0, 2, 0), t2 = E(0x01, 2, 1, 0, 0, 14, 0),
             out = E(0x01, 0xAA, 1, 0x01, 0, 22, 0);
  const Bytes cat1 = {0x02, '1', '2', '3', '4', '5', '6', '7'},
              cat2 = {0x02, '8', '9', '0', '1', '2', '3', 0};
  struct Row {
    const char* what;
    std::vector<Bytes> entries;
    int valid;
  };
  auto sec60 = t2;
  // Byte 6 is the seconds field. Its range ends at 59, so 00:60:00 is refused even though the
  // frame count it stands for lies in order between its neighbours.
  sec60[6] = 60;
  const std::vector<Row> rows = {
      {"the five entries", {lin, t1i0, t1i1, t2, out}, 1},
      {"lead-out not last", {lin, t1i0, t1i1, out, t2}, 0},
      {"lead-in at position 1", {t1i0, lin, t1i1, t2, out}, 0},
      {"catalogue pair, then the lead-in at 2", {cat1, cat2, lin, t1i0, t1i1, t2, out}, 1},
      {"catalogue pair not at the start", {lin, cat1, cat2, t1i0, t1i1, out}, 0},
      {"lone ISRC entry", {lin, t1i0, Bytes{0x03, 1, 'A', 'B', 'C', 'D', 'E', '0'}, t1i1, out}, 0},
      {"a time of 00:60:00", {lin, t1i0, t1i1, sec60, out}, 0},
      {"no lead-out", {lin, t1i0, t1i1, t2}, 0},
      {"no track", {lin, out}, 0},
      {"ADR 5", {lin, t1i0, Bytes{0x05, 1, 1, 0, 0, 0, 2, 0}, out}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Bytes all = Join(row.entries);
    CCueSummary summary;
    EXPECT_EQ(ValidateCueSheet(all.data(), static_cast<uint32_t>(row.entries.size()), &summary),
              row.valid);
  }
}

// Reads a frame's Q bytes and P flag whichever type it is.
struct Q {
  uint8_t q[12];
  bool p;
};
// Brings both frame layouts to one form so that the tests can compare them alike. The 16-byte
// frame has Q packed in its first twelve bytes and P in the top bit of byte 15. The 96-byte frame
// spreads Q over bit 6 of each byte, high bit first: byte 9 supplies mask 0x40 of Q byte 1.
Q Decode(CSubChannelFrame& f) {
  Q out{};
  const uint8_t* b = f.Bytes();
  if (f.Size() == 16) {
    std::memcpy(out.q, b, 12);
    out.p = b[15] & 0x80;
  } else {
    for (int k = 0; k < 96; ++k)
      if (b[k] & 0x40) out.q[k / 8] |= static_cast<uint8_t>(0x80 >> (k % 8));
    out.p = b[0] & 0x80;
    // The 96-byte layout carries the checksum complemented. Inverting it back lets a caller
    // compare bytes 10 and 11 directly with SubChannelQCrc.
    out.q[10] = static_cast<uint8_t>(~out.q[10]);
    out.q[11] = static_cast<uint8_t>(~out.q[11]);
  }
  return out;
}

// Gives the layout that the block numbers in the tests below rest on. With block 0 at track 1's
// index 1, track 2's pre-gap runs from 750 to 899, its index 1 starts at 900 and the lead-out at
// 1500 - 150 = 1350. In the gapless form track 2's index 1 starts at 750 and the lead-out stays at
// 1350.
CueSheet TwoTrackSheet(bool gapless = false) {
  CList l;
  l.Add(900, 150).Add(600, gapless ? 0 : 150);
  CueSheet sheet;
  std::string error;
  EXPECT_TRUE(BuildCueSheetFromList(l.list, {}, &sheet, &error)) << error;
  return sheet;
}

TEST(SubChannel, LeadInRepeatsEachTableEntryThreeTimes) {
  CSubChannelGenerator g;
  ASSERT_EQ(g.InitSubChannel(CPQFrame(), 0, TwoTrackSheet(), CMSF(97, 26, 66)), 1);
  // Two tracks plus the points A0, A1 and A2.
  EXPECT_EQ(g.TocEntries(), 5u);
  // The lead-in starts at 97:26:66 - 450150 = -11634.
  int32_t lba = -11634;
  // Five entries of three frames fill 15 blocks, and the sixteenth value shows the table starting
  // over with track 1.
  const uint8_t expect[] = {0x01, 0x01, 0x01, 0x02, 0x02, 0x02, 0xA0, 0xA0,
                            0xA0, 0xA1, 0xA1, 0xA1, 0xA2, 0xA2, 0xA2, 0x01};
  for (uint8_t point : expect) {
    Q q = Decode(g.NextFrame(lba));
    EXPECT_EQ(q.q[0], 0x01);
    EXPECT_EQ(q.q[1], 0x00);  // TNO 0
    EXPECT_EQ(q.q[2], point) << lba;
    EXPECT_FALSE(q.p);
    if (point == 0xA0) {
      EXPECT_EQ(q.q[7], 0x01);
    }  // first track
    if (point == 0xA1) {
      EXPECT_EQ(q.q[7], 0x02);
    }  // last track
    if (point == 0xA2) {
      EXPECT_EQ((Bytes{q.q[7], q.q[8], q.q[9]}), (Bytes{0x00, 0x20, 0x00}));
    }  // lead-out 00:20:00
    // This is the first of the three frames for track 2, whose start is 00:14:00; 0x14 is BCD for
    // 14 seconds.
    if (point == 0x02 && lba == -11631) {
      EXPECT_EQ((Bytes{q.q[7], q.q[8], q.q[9]}), (Bytes{0x00, 0x14, 0x00}));
    }
    ++lba;
  }
  // Running time in the lead-in: the 16th block is 00:00:15.
  Q last = Decode(g.NextFrame(lba));
  EXPECT_EQ((Bytes{last.q[3], last.q[4], last.q[5]}), (Bytes{0x00, 0x00, 0x16}));
}

TEST(SubChannel, PreGapCountdownPositionsAndPFlags) {
  CSubChannelGenerator g;
  ASSERT_EQ(g.InitSubChannel(CPWFrame(), 0, TwoTrackSheet(), CMSF(97, 26, 66)), 1);
  // Draws the whole lead-in frame by frame and drops it, so the checks start with the first
  // pre-gap block.
  for (int32_t lba = -11634; lba < -150; ++lba) g.NextFrame(lba);
  // Track 1 index 0 from -150: 00:02:00 counting down to 00:00:01, P on; index 1 at 0 with
  // 00:00:00.
  for (int32_t lba = -150; lba <= 2000; ++lba) {
    Q q = Decode(g.NextFrame(lba));
    ASSERT_EQ(q.q[0] & 0x0F, 1) << lba;
    // Checks the checksum on every block. Decode has already undone the complement of the 96-byte
    // layout, so both sides are in plain form.
    ASSERT_EQ(SubChannelQCrc(q.q), (q.q[10] << 8) | q.q[11]) << lba;
    const uint8_t tno = q.q[1], index = q.q[2];
    const int rel = FromBCD(q.q[3]) * 4500 + FromBCD(q.q[4]) * 75 + FromBCD(q.q[5]);
    const int abs = FromBCD(q.q[7]) * 4500 + FromBCD(q.q[8]) * 75 + FromBCD(q.q[9]);
    // Absolute time starts at the pre-gap: block -150 is 00:00:00 and block 0 is 00:02:00.
    ASSERT_EQ(abs, lba + 150) << lba;
    if (lba < 0) {
      ASSERT_EQ(tno, 0x01);
      ASSERT_EQ(index, 0x00);
      ASSERT_EQ(rel, -lba) << lba;
      ASSERT_TRUE(q.p) << lba;
    } else if (lba < 750) {
      ASSERT_EQ(tno, 0x01);
      ASSERT_EQ(index, 0x01);
      ASSERT_EQ(rel, lba);
      // P stays on for one block past the pre-gap, the first of index 1, and then drops.
      ASSERT_EQ(q.p, lba == 0) << lba;
    } else if (lba < 900) {  // track 2's pre-gap: index 0 counting down to its index 1, P on
      ASSERT_EQ(tno, 0x02);
      ASSERT_EQ(index, 0x00);
      ASSERT_EQ(rel, 900 - lba) << lba;
      ASSERT_TRUE(q.p) << lba;
    } else if (lba < 1350) {
      ASSERT_EQ(tno, 0x02);
      ASSERT_EQ(index, 0x01);
      // 1200 is 1350 - 150, where the two seconds before the lead-out begin.
      ASSERT_EQ(q.p, lba == 900 || lba >= 1200) << lba;  // and the two seconds before the lead-out
    } else {
      ASSERT_EQ(tno, 0xAA);
      const int r = lba - 1350;
      // After the first 150 blocks a period lasts 38 blocks: r = 150 to 168 is on, 169 to 187 is
      // off, and 188 is on again.
      ASSERT_EQ(q.p, r < 150 || (r - 150) % 38 < 19) << lba;  // 2 s on, then 19 on / 19 off
    }
  }
}

TEST(SubChannel, GaplessTrackCarriesPBeforeItsIndexOne) {
  CSubChannelGenerator g;
  ASSERT_EQ(g.InitSubChannel(CPQFrame(), 0, TwoTrackSheet(true), CMSF(97, 26, 66)), 1);
  for (int32_t lba = -11634; lba < 600; ++lba) g.NextFrame(lba);
  for (int32_t lba = 600; lba < 760; ++lba) {
    Q q = Decode(g.NextFrame(lba));
    EXPECT_EQ(q.q[1], lba < 750 ? 0x01 : 0x02) << lba;
    EXPECT_EQ(q.q[2], 0x01);
    // With no pre-gap to carry it, P goes on during the last 150 blocks of track 1, from 600, and
    // covers block 750, the first of track 2. The track number still changes exactly at 750.
    EXPECT_EQ(q.p, lba <= 750) << lba;
  }
}

// Counts the frames that carry the catalogue number or the ISRC in place of the position, and
// checks their contents and where they may appear.
TEST(SubChannel, CatalogueAndIsrcFramesTakeTheirTurn) {
  CList l;
  l.Add(900, 150).Add(600, 0);
  l.list.SetCatalogueNumber({4, 0, 0, 6, 3, 8, 1, 3, 3, 3, 9, 3, 1});
  l.list.Get(2)->SetIsrc({'D', 'E', 'A', '1', '2', 0, 4, 0, 0, 0, 0, 7});
  CueSheet sheet;
  std::string error;
  ASSERT_TRUE(BuildCueSheetFromList(l.list, {}, &sheet, &error));
  CSubChannelGenerator g;
  ASSERT_EQ(g.InitSubChannel(CPQFrame(), 0, sheet, CMSF(97, 26, 66)), 1);
  for (int32_t lba = -11634; lba < -150; ++lba) g.NextFrame(lba);
  int catalogues = 0, isrcs = 0;
  for (int32_t lba = -150; lba < 1350; ++lba) {
    Q q = Decode(g.NextFrame(lba));
    if ((q.q[0] & 0x0F) == 2) {
      ++catalogues;
      // Thirteen digits are packed two to a byte from the left, so the last digit shares its byte
      // with a zero: 4006381333931 ends in 0x10.
      EXPECT_EQ((Bytes(q.q + 1, q.q + 9)), (Bytes{0x40, 0x06, 0x38, 0x13, 0x33, 0x93, 0x10, 0x00}));
      // A slot that falls on the first block of a new area gives way to the position and moves one
      // block on, hence the second permitted remainder.
      EXPECT_TRUE(lba % 90 == 0 || lba % 90 == 1) << lba;  // a new area's first block is position
    }
    if ((q.q[0] & 0x0F) == 3) {
      ++isrcs;
      EXPECT_GE(lba, 750);  // only within track 2
      // D=20 E=21 A=17 1 2 as six-bit codes, then year 04 and serial 00007.
      const uint32_t bits = (20u << 26) | (21u << 20) | (17u << 14) | (1u << 8) | (2u << 2);
      EXPECT_EQ(LoadBE32(q.q + 1), bits);
      // Year and serial are seven BCD digits, 04 00007, and a zero half-byte completes the last
      // byte, giving 0x70.
      EXPECT_EQ((Bytes(q.q + 5, q.q + 9)), (Bytes{0x04, 0x00, 0x00, 0x70}));
    }
  }
  // The range from -150 to 1349 holds 16 multiples of 90, from -90 to 1260, so the bound allows
  // for one slot without a catalogue frame.
  EXPECT_GE(catalogues, 15);
  EXPECT_GE(isrcs, 5);
}

// Feeds the same values to both frame types through the common base and compares the raw bytes
// without Decode, whose handling of the complement would hide the difference under test.
TEST(SubChannel, PwAndPqCarryTheCrcComplemented) {
  CPQFrame pq;
  CPWFrame pw;
  for (CSubChannelFrame* f :
       {static_cast<CSubChannelFrame*>(&pq), static_cast<CSubChannelFrame*>(&pw)}) {
    f->SetCtrl(0x00);
    f->SetTno(5);
    f->SetIndex(1);
    // 4576 frames are 1 minute, 1 second and 1 frame, read back below as 01 01 01 in BCD.
    f->SetTime(4500 + 75 + 1);
    f->SetAbsolute(12345);
    f->SetP(true);
    f->ComputeCrc();
  }
  const uint8_t* a = pq.Bytes();
  Bytes pwQ(12, 0);
  const uint8_t* b = pw.Bytes();
  for (int k = 0; k < 96; ++k)
    if (b[k] & 0x40) pwQ[k / 8] |= static_cast<uint8_t>(0x80 >> (k % 8));
  EXPECT_EQ(Bytes(a, a + 10), Bytes(pwQ.begin(), pwQ.begin() + 10));
  EXPECT_EQ(static_cast<uint8_t>(~a[10]), pwQ[10]);
  EXPECT_EQ(static_cast<uint8_t>(~a[11]), pwQ[11]);
  EXPECT_EQ(a[15], 0x80);
  // The 16-byte frame holds P once, while here all 96 bytes must carry it.
  for (int k = 0; k < 96; ++k) ASSERT_EQ(b[k] & 0x80, 0x80);
  EXPECT_EQ((Bytes{a[1], a[2], a[3], a[4], a[5]}), (Bytes{0x05, 0x01, 0x01, 0x01, 0x01}));
  // A known CRC: Q 01 01 01 00 00 00 00 00 02 00.
  const uint8_t q[10] = {0x01, 0x01, 0x01, 0, 0, 0, 0, 0, 0x02, 0};
  // An independent bitwise checksum over the ten data bytes: polynomial 0x1021, start value 0,
  // high bit first, with no final inversion. The function's result must equal this plain form; any
  // complement is applied in the frame.
  uint16_t crc = 0;
  for (uint8_t byte : q) {
    crc ^= static_cast<uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(crc << 1);
  }
  EXPECT_EQ(SubChannelQCrc(q), crc);
}

TEST(SubChannel, DiscTypeCodesAndInvalidSheets) {
  CSubChannelGenerator g;
  // Type 7 is accepted with result 1 but sets up no table, so a caller cannot take success alone
  // as a sign that frames are ready.
  EXPECT_EQ(g.InitSubChannel(CPQFrame(), 7, TwoTrackSheet(), CMSF(97, 26, 66)), 1);
  EXPECT_EQ(g.TocEntries(), 0u);  // nothing set up
  CueSheet bad = TwoTrackSheet();
  // The low half of an entry's first byte becomes 5, a value the validator refuses as well.
  bad.Entry(0)[0] = 0x05;
  EXPECT_EQ(g.InitSubChannel(CPQFrame(), 0, bad, CMSF(97, 26, 66)), 0);
  ASSERT_EQ(g.InitSubChannel(CPQFrame(), 32, TwoTrackSheet(), CMSF(97, 26, 66)), 1);
  // Six frames cover points 01 and 02, three each, so the seventh is the first A0.
  for (int32_t lba = -11634; lba < -11628; ++lba) g.NextFrame(lba);
  Q a0 = Decode(g.NextFrame(-11628));
  EXPECT_EQ(a0.q[2], 0xA0);
  // The type goes in unconverted: 32 appears as 0x20, not as BCD 0x32.
  EXPECT_EQ(a0.q[8], 0x20);  // CD-ROM XA
}

TEST(CDText, PackSetMatchesAHandMadeOne) {
  CList l;
  l.Add(900, 150);
  l.list.SetDiscCDText(kCDTextTitle, "Ab");
  l.list.Get(1)->SetCDText(kCDTextTitle, "C");
  CCDTextEncoder enc;
  std::string error;
  ASSERT_TRUE(enc.Encode(CTrackListCDTextSource(l.list), &error)) << error;
  // Four packs of 18 bytes: one for the titles and three for the sizes. Both titles with their
  // terminators need five bytes, well within the twelve text bytes of one pack.
  const Bytes reference = {
      0x80, 0x00, 0x00, 0x00, 0x41, 0x62, 0x00, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x15, 0x3A, 0x8F, 0x00, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x05, 0x2A, 0x8F, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x03, 0x03, 0x00, 0x00, 0x00, 0xA3, 0xA4, 0x8F, 0x02, 0x03, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x17, 0xE7,
  };
  EXPECT_EQ(enc.Packs(), reference);
}

TEST(CDText, LongTextsSpanPacksAndTypesFollowEachOther) {
  CList l;
  l.Add(900, 150).Add(600, 0);
  l.list.SetDiscCDText(kCDTextTitle, "Hello World!!");
  l.list.Get(1)->SetCDText(kCDTextTitle, "X");
  l.list.Get(2)->SetCDText(kCDTextTitle, "Y");
  l.list.Get(2)->SetCDText(kCDTextPerformer, "Caf\xC3\xA9");
  CCDTextEncoder enc;
  std::string error;
  ASSERT_TRUE(enc.Encode(CTrackListCDTextSource(l.list), &error)) << error;
  // Titles: "Hello World!!\0X\0Y\0" is 18 bytes, two packs; performers "\0\0Café\0", one; 3 size
  // packs.
  ASSERT_EQ(enc.PackCount(), 6u);
  const uint8_t* p = enc.Packs().data();
  // A pack has four header bytes, twelve text bytes and two checksum bytes, so pack k starts at 18
  // * k. The first twelve characters of the 13-character title fill pack 0, and the last "!" opens
  // pack 1.
  EXPECT_EQ(p[18 + 1], 0);   // the second title pack still begins in the disc's title
  EXPECT_EQ(p[18 + 3], 12);  // at its 13th character
  EXPECT_EQ(p[18 + 4], '!');
  EXPECT_EQ(p[36], 0x81);
  EXPECT_EQ(p[36 + 1], 0);
  // The disc and track 1 have no performer but still take one terminator each, which keeps the
  // texts matched to track numbers. The é is the single byte 0xE9.
  EXPECT_EQ(Bytes(p + 36 + 4, p + 36 + 11), (Bytes{0, 0, 'C', 'a', 'f', 0xE9, 0}));
  for (uint32_t k = 0; k < enc.PackCount(); ++k) {
    // Sequence numbers run on across the change of type instead of restarting at each one.
    EXPECT_EQ(p[18 * k + 2], k);
    EXPECT_EQ(CDTextPackCrc(p + 18 * k), LoadBE16(p + 18 * k + 16));
  }
  // The first size pack is pack 3, at 3 * 18 = 54, and its payload starts four bytes in.
  EXPECT_EQ(p[54 + 4 + 2], 2);  // last track
  EXPECT_EQ(p[54 + 4 + 4], 2);  // title packs
  EXPECT_EQ(p[54 + 4 + 5], 1);  // performer packs
}

TEST(CDText, WhatCdTextCannotCarryIsRefused) {
  std::string latin1, why;
  EXPECT_TRUE(
      CDTextLatin1("Gr\xC3\xBC\xC3\x9F"
                   "e",
                   &latin1, &why));
  EXPECT_EQ(latin1,
            "Gr\xFC\xDF"
            "e");
  EXPECT_FALSE(CDTextLatin1("\xE6\x97\xA5\xE6\x9C\xAC", &latin1, &why));
  EXPECT_NE(why.find("ISO 8859-1"), std::string::npos) << why;
  // Characters that fit in one byte can still be refused: here a control character, and below a
  // byte that is not valid UTF-8.
  EXPECT_FALSE(CDTextLatin1("tab\there", &latin1, &why));
  EXPECT_FALSE(CDTextLatin1("\xFF", &latin1, &why));
  CList l;
  l.Add(900, 150);
  // One character over the longest permitted item.
  l.list.SetDiscCDText(kCDTextMessage, std::string(kCDTextMaxItemLength + 1, 'm'));
  CCDTextEncoder enc;
  EXPECT_FALSE(enc.Encode(CTrackListCDTextSource(l.list), &why));
  EXPECT_NE(why.find("longer"), std::string::npos) << why;
  // Nearly 256 packs in all: 60 tracks with long titles.
  CList big;
  for (int k = 0; k < 60; ++k) big.Add(300, 0);
  // Each title takes 61 bytes with its terminator. 60 * 61 = 3660 bytes need at least 305 packs of
  // twelve, which is over the limit named in the error.
  for (CTrack* t : big.list.Tracks()) t->SetCDText(kCDTextTitle, std::string(60, 't'));
  EXPECT_FALSE(enc.Encode(CTrackListCDTextSource(big.list), &why));
  EXPECT_NE(why.find("256"), std::string::npos) << why;
  // The encoder has just failed twice; encoding an empty source must succeed and leave no packs
  // behind.
  EXPECT_TRUE(enc.Encode(CEmptyCDTextSource(), &why));
  EXPECT_EQ(enc.PackCount(), 0u);
}

}  // namespace
