// Session-at-once with a cue sheet, raw writing with sub-channel, and test-write mode.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "platform/endian.h"
#include "recording/cd_text.h"
#include "recording/cue_sheet.h"
#include "recording/sub_channel.h"
#include "support/sim_test_util.h"

namespace {

std::vector<uint8_t> Entry(uint8_t ctlAdr, uint8_t tno, uint8_t index, uint8_t form,
                           uint32_t frames) {
  return {ctlAdr,
          tno,
          index,
          form,
          0,
          static_cast<uint8_t>(frames / 4500),
          static_cast<uint8_t>((frames / 75) % 60),
          static_cast<uint8_t>(frames % 75)};
}

// Two audio tracks of 300 blocks; track 1 has its 150-block pre-gap at index 0.
std::vector<std::vector<uint8_t>> AudioCue() {
  return {Entry(0x01, 0, 0, 0x01, 0), Entry(0x01, 1, 0, 0x00, 0), Entry(0x01, 1, 1, 0x00, 150),
          Entry(0x01, 2, 1, 0x00, 450), Entry(0x01, 0xAA, 1, 0x01, 750)};
}

std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& e) {
  std::vector<uint8_t> out;
  for (const auto& x : e) out.insert(out.end(), x.begin(), x.end());
  return out;
}

CSimReply SendCue(CEmulatedRecorder& r, const std::vector<uint8_t>& sheet) {
  uint32_t n = static_cast<uint32_t>(sheet.size());
  return SendOut(r,
                 {0x5D, 0, 0, 0, 0, 0, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                  static_cast<uint8_t>(n), 0},
                 sheet);
}

CWriteParams SaoParams() {
  CWriteParams p;
  p.writeType = 2;
  p.trackMode = 0;
  p.blockType = 0;
  return p;
}

// Four 18-byte CD-TEXT packs as the 96 six-bit symbols of a block's R-W (the low bits of each
// byte), ORed into `out`.
void PackRw(const uint8_t* four, uint8_t* out) {
  for (int g = 0; g < 24; ++g) {
    const uint8_t a = four[3 * g], b = four[3 * g + 1], c = four[3 * g + 2];
    const uint8_t sym[4] = {
        static_cast<uint8_t>(a >> 2), static_cast<uint8_t>(((a & 3) << 4) | (b >> 4)),
        static_cast<uint8_t>(((b & 15) << 2) | (c >> 6)), static_cast<uint8_t>(c & 63)};
    for (int j = 0; j < 4; ++j) out[4 * g + j] |= sym[j];
  }
}

// Title packs for the disc and two tracks, English.
std::vector<uint8_t> TitlePacks() {
  struct CTitles : CCDTextSource {
    uint8_t BlockLanguage(int block) const override {
      return block == 0 ? kCDTextLanguageEnglish : 0;
    }
    uint8_t FirstTrack() const override { return 1; }
    uint8_t LastTrack() const override { return 2; }
    bool Text(int block, uint8_t type, int track, std::string* text) const override {
      if (block != 0 || type != 0x80) return false;
      *text = track == 0 ? "Disc" : track == 1 ? "One" : "Two";
      return true;
    }
  };
  CCDTextEncoder encoder;
  std::string error;
  EXPECT_TRUE(encoder.Encode(CTitles(), &error)) << error;
  return encoder.Packs();
}

TEST(SimDao, CueSheetSessionAtOnceFromMinus150) {
  auto r = MakeRecorder("cd-writer", "cd-r");
  EXPECT_EQ(SendCue(*r, Join(AudioCue())).Sense(), "5/2C/00");  // write type is still TAO
  ASSERT_TRUE(SetWriteParameters(*r, SaoParams()).Good());
  ASSERT_TRUE(SendCue(*r, Join(AudioCue())).Good());
  EXPECT_EQ(WriteBlocks(*r, 0, 27, 2352).Sense(), "5/21/02");  // must begin with the pre-gap
  for (int64_t lba = -150; lba < 600; lba += 25)
    ASSERT_TRUE(WriteBlocks(*r, lba, 25, 2352, 9).Good()) << lba;
  EXPECT_EQ(WriteBlocks(*r, 600, 1, 2352).Sense(), "5/21/00");  // the lead-out is the drive's
  ASSERT_TRUE(Send(*r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
  auto toc = Send(*r, {0x43, 0, 0, 0, 0, 0, 0, 3, 0x24, 0}, 804);
  ASSERT_TRUE(toc.Good()) << toc.Sense();
  ASSERT_EQ(toc.data.size(), 4u + 3 * 8);
  EXPECT_EQ(toc.data[5] & 0x0F, 0);  // audio
  EXPECT_EQ(LoadBE32(&toc.data[8]), 0u);
  EXPECT_EQ(LoadBE32(&toc.data[16]), 300u);
  EXPECT_EQ(LoadBE32(&toc.data[24]), 600u);
  auto cd = Send(*r, {0xBE, 0, 0, 0, 0x01, 0x2C, 0, 0, 1, 0x10, 0, 0}, 2352);  // LBA 300
  ASSERT_TRUE(cd.Good()) << cd.Sense();
  EXPECT_EQ(cd.data[0], static_cast<uint8_t>(300 + 9));
  EXPECT_EQ(DiscInfo(*r).data[2] & 0x03, 1);  // multi-session 11b: appendable
}

// A session-at-once recording that stops before the cue sheet's lead-out is no disc: the flush
// that ends it answers LOSS OF STREAMING, the disc stays blank with no table of contents, and
// the recording is over (a write after it has no cue sheet to follow).
TEST(SimDao, ASessionWrittenShortOfItsCueSheetIsNoDisc) {
  auto r = MakeRecorder("cd-writer", "cd-r");
  ASSERT_TRUE(SetWriteParameters(*r, SaoParams()).Good());
  ASSERT_TRUE(SendCue(*r, Join(AudioCue())).Good());
  EXPECT_TRUE(Send(*r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());  // nothing written yet
  for (int64_t lba = -150; lba < 500; lba += 25)
    ASSERT_TRUE(WriteBlocks(*r, lba, 25, 2352).Good()) << lba;
  EXPECT_EQ(Send(*r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Sense(), "3/0C/09");
  EXPECT_EQ(DiscInfo(*r).data[2] & 0x03, 0);
  EXPECT_FALSE(r->DescribeMedium().finalized);
  EXPECT_EQ(Send(*r, {0x43, 0, 0, 0, 0, 0, 0, 3, 0x24, 0}, 804).Sense(), "5/24/00");
  EXPECT_EQ(WriteBlocks(*r, 500, 25, 2352).Sense(), "5/2C/00");
  ASSERT_FALSE(r->MediumLog().empty());
  EXPECT_NE(r->MediumLog().back().find("short of the lead-out at LBA 600"), std::string::npos)
      << r->MediumLog().back();
}

TEST(SimDao, InvalidCueSheetsAreRefused) {
  struct Row {
    const char* what;
    std::vector<std::vector<uint8_t>> sheet;
    const char* sense;
  };
  auto base = AudioCue();
  std::vector<Row> rows;
  rows.push_back({"no lead-in", {base[1], base[2], base[3], base[4]}, "5/26/00"});
  rows.push_back({"lead-out not last", {base[0], base[1], base[2], base[4], base[3]}, "5/26/00"});
  rows.push_back({"no lead-out", {base[0], base[1], base[2], base[3]}, "5/26/00"});
  auto bad = base;
  bad[3][7] = 75;
  rows.push_back({"frame 75", bad, "5/26/00"});
  bad = base;
  bad[3][1] = 3;
  rows.push_back({"track number skips", bad, "5/26/00"});
  bad = base;
  bad[3][3] = 0x10;
  rows.push_back({"data form on an audio track", bad, "5/26/00"});
  bad = base;
  bad[1] = Entry(0x01, 1, 0, 0x00, 10);
  rows.push_back({"first block is not the pre-gap at 00:00:00", bad, "5/26/00"});
  bad = base;
  bad[3] = Entry(0x01, 2, 1, 0x00, 100);
  rows.push_back({"times go back", bad, "5/26/00"});
  bad = base;
  bad[2][0] = 0x05;
  rows.push_back({"unknown ADR", bad, "5/26/00"});
  bad = base;
  bad[4][3] = 0x77;
  rows.push_back({"unknown data form", bad, "5/26/00"});
  bad = base;
  bad[1][3] = 0x41;
  rows.push_back({"R-W from the host outside the lead-in", bad, "5/26/00"});
  bad = base;
  bad[0][3] = 0xC1;
  rows.push_back({"a lead-in of raw R-W", bad, "5/26/00"});
  bad = base;
  bad.erase(bad.begin() + 2);
  bad[2][2] = 0;
  rows.push_back({"track without index 1", bad, "5/26/00"});
  for (const auto& row : rows) {
    auto r = MakeRecorder("cd-writer", "cd-r");
    ASSERT_TRUE(SetWriteParameters(*r, SaoParams()).Good());
    EXPECT_EQ(SendCue(*r, Join(row.sheet)).Sense(), row.sense) << row.what;
    EXPECT_EQ(WriteBlocks(*r, -150, 1, 2352).Sense(), "5/2C/00") << row.what;  // no layout accepted
  }
  auto r = MakeRecorder("cd-writer", "cd-r");
  ASSERT_TRUE(SetWriteParameters(*r, SaoParams()).Good());
  auto sheet = Join(AudioCue());
  sheet.resize(sheet.size() - 3);
  EXPECT_EQ(SendCue(*r, sheet).Sense(), "5/1A/00");
}

// Session-at-once with the lead-in's R-W from the host (cue sheet lead-in form 41h): the host
// sends 96 bytes of packed R-W a block from the lead-in start READ DISC INFORMATION reports up
// to the pre-gap, then the program area; the CD-TEXT packs the R-W carries are the disc's.
CSimReply WriteLeadIn(CEmulatedRecorder& r, int64_t from, int64_t to,
                      const std::vector<uint8_t>& packs) {
  size_t cursor = 0;
  for (int64_t lba = from; lba < to;) {
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(682, to - lba));
    std::vector<uint8_t> data(static_cast<size_t>(n) * 96, 0);
    for (uint32_t k = 0; k < n; ++k) {
      uint8_t four[72];
      for (int j = 0; j < 4; ++j, cursor = (cursor + 18) % packs.size())
        std::memcpy(four + 18 * j, packs.data() + cursor, 18);
      PackRw(four, data.data() + 96 * k);
    }
    const uint32_t a = static_cast<uint32_t>(static_cast<int32_t>(lba));
    auto rep = SendOut(r,
                       {0x2A, 0, static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a >> 16),
                        static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a), 0,
                        static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 0},
                       data);
    if (!rep.Good()) return rep;
    lba += n;
  }
  return CSimReply{};
}

TEST(SimDao, HostWrittenLeadInCarriesCdText) {
  const std::vector<uint8_t> packs = TitlePacks();
  auto textCue = AudioCue();
  textCue[0][3] = 0x41;
  auto r = MakeRecorder("cd-writer", "cd-r");
  ASSERT_TRUE(SetWriteParameters(*r, SaoParams()).Good());
  ASSERT_TRUE(SendCue(*r, Join(textCue)).Good());
  const auto info = DiscInfo(*r);
  const int64_t leadIn =
      static_cast<int64_t>(info.data[17]) * 4500 + info.data[18] * 75 + info.data[19] - 450150;
  EXPECT_EQ(leadIn, -11634);                                     // 97:26:66
  EXPECT_EQ(WriteBlocks(*r, -150, 1, 2352).Sense(), "5/21/02");  // the lead-in comes first
  EXPECT_EQ(WriteLeadIn(*r, leadIn + 1, -150, packs).Sense(), "5/21/02");
  // One command may not run from the lead-in into the pre-gap, whose blocks are 2352 bytes.
  ASSERT_TRUE(WriteLeadIn(*r, leadIn, -151, packs).Good());
  EXPECT_EQ(WriteBlocks(*r, -151, 2, 96).Sense(), "5/64/00");
  ASSERT_TRUE(WriteLeadIn(*r, -151, -150, packs).Good());
  for (int64_t lba = -150; lba < 600; lba += 25)
    ASSERT_TRUE(WriteBlocks(*r, lba, 25, 2352, 9).Good()) << lba;
  ASSERT_TRUE(Send(*r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
  EXPECT_EQ(r->DescribeMedium().sessions[0].cdText, packs);
  auto text = Send(*r, {0x43, 0, 0x05, 0, 0, 0, 0, 0x10, 0, 0}, 4096);
  ASSERT_TRUE(text.Good()) << text.Sense();
  ASSERT_EQ(text.data.size(), 4 + packs.size());
  EXPECT_EQ(LoadBE16(text.data.data()), packs.size() + 2);
  EXPECT_TRUE(std::equal(packs.begin(), packs.end(), text.data.begin() + 4));
  auto toc = Send(*r, {0x43, 0, 0, 0, 0, 0, 0, 3, 0x24, 0}, 804);
  ASSERT_TRUE(toc.Good()) << toc.Sense();
  EXPECT_EQ(LoadBE32(&toc.data[16]), 300u);

  // A pack whose CRC is wrong fails the write and is named in the medium log.
  std::vector<uint8_t> spoiled = packs;
  spoiled[18 + 5] ^= 0x01;
  r = MakeRecorder("cd-writer", "cd-r");
  ASSERT_TRUE(SetWriteParameters(*r, SaoParams()).Good());
  ASSERT_TRUE(SendCue(*r, Join(textCue)).Good());
  EXPECT_EQ(WriteLeadIn(*r, leadIn, -150, spoiled).Sense(), "5/26/00");
  ASSERT_FALSE(r->MediumLog().empty());
  EXPECT_NE(r->MediumLog().back().find("CD-TEXT"), std::string::npos) << r->MediumLog().back();

  // Without the lead-in entry's R-W the drive writes the lead-in itself, and track at once the
  // lead-in is no writable address either.
  r = MakeRecorder("cd-writer", "cd-r");
  ASSERT_TRUE(SetWriteParameters(*r, SaoParams()).Good());
  ASSERT_TRUE(SendCue(*r, Join(AudioCue())).Good());
  EXPECT_EQ(WriteLeadIn(*r, leadIn, -150, packs).Sense(), "5/21/02");
  r = MakeRecorder("cd-writer", "cd-r");
  CWriteParams tao = SaoParams();
  tao.writeType = 1;
  ASSERT_TRUE(SetWriteParameters(*r, tao).Good());
  EXPECT_EQ(WriteBlocks(*r, leadIn, 1, 2352).Sense(), "5/21/02");
}

// A later session's lead-in starts where the previous session's lead-out ends.
TEST(SimDao, LaterSessionLeadInStartsAfterThePreviousLeadOut) {
  const std::vector<uint8_t> packs = TitlePacks();
  auto r = MakeRecorder("cd-writer", "cd-r");
  ASSERT_TRUE(SetWriteParameters(*r, SaoParams()).Good());
  ASSERT_TRUE(SendCue(*r, Join(AudioCue())).Good());
  for (int64_t lba = -150; lba < 600; lba += 25)
    ASSERT_TRUE(WriteBlocks(*r, lba, 25, 2352).Good()) << lba;
  ASSERT_TRUE(Send(*r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
  // Lead-out 600..7349, then the next lead-in (4500 blocks) and pre-gap: track 3 at 12000.
  const auto info = DiscInfo(*r);
  const int64_t leadIn =
      static_cast<int64_t>(info.data[17]) * 4500 + info.data[18] * 75 + info.data[19] - 150;
  EXPECT_EQ(leadIn, 600 + 6750);
  const uint32_t t3 = 12000 + 150;
  ASSERT_TRUE(SendCue(*r, Join({Entry(0x01, 0, 0, 0x41, 0), Entry(0x01, 3, 0, 0x00, t3 - 150),
                                Entry(0x01, 3, 1, 0x00, t3), Entry(0x01, 0xAA, 1, 0x01, t3 + 300)}))
                  .Good());
  EXPECT_EQ(WriteLeadIn(*r, leadIn - 1, 11850, packs).Sense(), "5/21/02");
  ASSERT_TRUE(WriteLeadIn(*r, leadIn, 11850, packs).Good());
  for (int64_t lba = 11850; lba < 12300; lba += 25)
    ASSERT_TRUE(WriteBlocks(*r, lba, 25, 2352).Good()) << lba;
  ASSERT_TRUE(Send(*r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
  const CSimMediumInfo m = r->DescribeMedium();
  ASSERT_EQ(m.sessions.size(), 3u);  // the third still open
  EXPECT_EQ(m.sessions[1].tracks.front().start, 12000);
  EXPECT_EQ(m.sessions[1].cdText, packs);
  EXPECT_TRUE(m.sessions[0].cdText.empty());
}

// Raw blocks as a host makes them: the sub-channel generator over the two-track cue sheet, lead-in
// from 97:26:66 (LBA -11634), program area, the 6750-block lead-out; `packs` (CD-TEXT) go four
// to a block into the R-W of the lead-in. `mutate` may spoil one block before it is sent.
// Returns the first reply that is not GOOD.
constexpr int64_t kLeadIn = -11634;
constexpr int64_t kLeadOutEnd = 600 + 6750;

CueSheet TwoTrackCue() {
  CueSheet sheet;
  const std::vector<uint8_t> all = Join(AudioCue());
  std::memcpy(sheet.bytes, all.data(), all.size());
  sheet.SetCount(static_cast<uint32_t>(all.size() / 8));
  return sheet;
}

CSimReply WriteRawRun(CEmulatedRecorder& r, int64_t from, int64_t to, bool pw,
                      const std::function<void(int64_t, uint8_t*)>& mutate = {},
                      const std::vector<uint8_t>& packs = {}) {
  CSubChannelGenerator gen;
  std::unique_ptr<CSubChannelFrame> proto;
  if (pw)
    proto = std::make_unique<CPWFrame>();
  else
    proto = std::make_unique<CPQFrame>();
  EXPECT_EQ(gen.InitSubChannel(*proto, 0, TwoTrackCue(), CMSF(97, 26, 66)), 1);
  const uint32_t size = 2352 + proto->Size();
  size_t cursor = 0;
  for (int64_t lba = kLeadIn; lba < to;) {
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(26, to - lba));
    std::vector<uint8_t> main(static_cast<size_t>(n) * 2352);
    for (uint32_t k = 0; k < n; ++k)
      std::memset(main.data() + k * 2352, static_cast<uint8_t>(lba + k), 2352);
    std::vector<uint8_t> data(static_cast<size_t>(n) * size);
    gen.BuildRawBlocks(static_cast<int32_t>(lba), main.data(), n, data.data());
    for (uint32_t k = 0; k < n; ++k) {
      uint8_t* block = data.data() + k * size;
      const int64_t at = lba + k;
      if (pw && !packs.empty() && at < -150) {
        uint8_t four[72];
        for (int j = 0; j < 4; ++j, cursor = (cursor + 18) % packs.size())
          std::memcpy(four + 18 * j, packs.data() + cursor, 18);
        PackRw(four, block + 2352);
      }
      if (mutate) mutate(at, block);
    }
    if (lba >= from) {
      const uint32_t a = static_cast<uint32_t>(static_cast<int32_t>(lba));
      auto rep = SendOut(
          r,
          {0x2A, 0, static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a >> 16),
           static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a), 0, 0, static_cast<uint8_t>(n), 0},
          data);
      if (!rep.Good()) return rep;
    }
    lba += n;
  }
  CSimReply ok;
  return ok;
}

// Data block type 1 (P-Q), or with pw 3 (raw P-W) or, packed, 2.
std::unique_ptr<CEmulatedRecorder> RawRecorder(bool pw, bool packed = false) {
  auto r = MakeRecorder("cd-writer", "cd-r");
  CWriteParams p;
  p.writeType = 3;
  p.trackMode = 0;
  p.blockType = pw ? (packed ? 2 : 3) : 1;
  p.multiSession = 0;
  EXPECT_TRUE(SetWriteParameters(*r, p).Good());
  return r;
}

TEST(SimRaw, RawWritesFollowTheQSubChannel) {
  for (int form = 0; form < 3; ++form) {
    const bool pw = form > 0, packed = form == 2;
    SCOPED_TRACE(packed ? "packed P-W 96" : pw ? "raw P-W 96" : "P-Q 16");
    auto r = RawRecorder(pw, packed);
    ASSERT_TRUE(WriteRawRun(*r, kLeadIn, kLeadOutEnd, pw).Good())
        << (r->MediumLog().empty() ? "" : r->MediumLog()[0]);
    ASSERT_TRUE(Send(*r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
    EXPECT_TRUE(r->MediumLog().empty());
    auto toc = Send(*r, {0x43, 0, 0, 0, 0, 0, 0, 3, 0x24, 0}, 804);
    ASSERT_TRUE(toc.Good()) << toc.Sense();
    ASSERT_EQ(toc.data.size(), 4u + 3 * 8);
    EXPECT_EQ(LoadBE32(&toc.data[8]), 0u);
    EXPECT_EQ(LoadBE32(&toc.data[16]), 300u);
    EXPECT_EQ(LoadBE32(&toc.data[24]), 600u);
    EXPECT_EQ(DiscInfo(*r).data[2] & 0x03, 2);  // multi-session 00b: finalised
    const CSimMediumInfo info = r->DescribeMedium();
    EXPECT_EQ(info.sessions[0].tracks[0].pregap, 150u);
    auto cd = Send(*r, {0xBE, 0, 0, 0, 0x01, 0x2D, 0, 0, 1, 0x10, 0, 0}, 2352);  // LBA 301
    ASSERT_TRUE(cd.Good());
    EXPECT_EQ(cd.data[0], static_cast<uint8_t>(301));
  }
}

TEST(SimRaw, SubChannelADiscCouldNotCarryFailsTheWrite) {
  // Q byte k lives in bit 6 of bytes 8k..8k+7 of the P-W form.
  auto flipQ = [](uint8_t* block, int byte, uint8_t mask) {
    for (int bit = 0; bit < 8; ++bit)
      if (mask & (0x80 >> bit)) block[2352 + 8 * byte + bit] ^= 0x40;
  };
  // Q re-made with another value and its CRC right (stored inverted in the P-W form).
  auto rewriteQ = [](uint8_t* block, const std::function<void(uint8_t*)>& change) {
    uint8_t q[12] = {};
    for (int bit = 0; bit < 96; ++bit)
      if (block[2352 + bit] & 0x40) q[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
    change(q);
    StoreBE16(q + 10, static_cast<uint16_t>(~SubChannelQCrc(q)));
    for (int bit = 0; bit < 96; ++bit) {
      block[2352 + bit] &= static_cast<uint8_t>(~0x40);
      if (q[bit / 8] & (0x80 >> (bit % 8))) block[2352 + bit] |= 0x40;
    }
  };
  struct Row {
    const char* what;
    int64_t at;
    std::function<void(uint8_t*)> spoil;
    const char* logged;
  };
  const std::vector<Row> rows = {
      {"a bad Q CRC", 10, [&](uint8_t* b) { flipQ(b, 11, 0x01); }, "CRC"},
      {"an A1h entry that changes", kLeadIn + 9 + 15,
       [&](uint8_t* b) { rewriteQ(b, [](uint8_t* q) { q[7] = 0x03; }); }, "changes"},
      {"a track number going back", 302,
       [&](uint8_t* b) { rewriteQ(b, [](uint8_t* q) { q[1] = 0x01; }); }, "out of order"},
      {"P off in a pre-gap block", -100,
       [](uint8_t* b) {
         for (int k = 0; k < 96; ++k) b[2352 + k] &= 0x7F;
       },
       "P off"},
      {"P on in the middle of a track", 100,
       [](uint8_t* b) {
         for (int k = 0; k < 96; ++k) b[2352 + k] |= 0x80;
       },
       "P on"},
  };
  for (const Row& row : rows)
    for (bool packed : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (packed ? ", packed P-W" : ", raw P-W"));
      auto r = RawRecorder(true, packed);
      // The spoiled block keeps a right CRC unless the CRC is what is spoiled.
      auto rep = WriteRawRun(*r, kLeadIn, kLeadOutEnd, true, [&](int64_t at, uint8_t* b) {
        if (at == row.at) row.spoil(b);
      });
      EXPECT_EQ(rep.Sense(), "5/26/00");
      ASSERT_FALSE(r->MediumLog().empty());
      EXPECT_NE(r->MediumLog().back().find(row.logged), std::string::npos) << r->MediumLog().back();
      EXPECT_NE(r->MediumLog().back().find("LBA " + std::to_string(row.at)), std::string::npos)
          << r->MediumLog().back();
    }
}

// A table of contents entry re-made with another value (its CRC right) spoils the lead-in.
TEST(SimRaw, LeadInTableOfContentsAndCdTextAreChecked) {
  auto r = RawRecorder(false);
  auto rep = WriteRawRun(*r, kLeadIn, kLeadOutEnd, false, [](int64_t at, uint8_t* b) {
    if (at == kLeadIn + 9 + 15) {  // an A1h entry, second time round
      ASSERT_EQ(b[2352 + 2], 0xA1);
      b[2352 + 7] = 0x03;  // last track 3
      StoreBE16(b + 2352 + 10, SubChannelQCrc(b + 2352));
    }
  });
  EXPECT_EQ(rep.Sense(), "5/26/00");
  ASSERT_FALSE(r->MediumLog().empty());
  EXPECT_NE(r->MediumLog().back().find("changes"), std::string::npos) << r->MediumLog().back();

  // CD-TEXT packs in the lead-in: recorded with the session; one bad pack CRC fails the write.
  const std::vector<uint8_t> packs = TitlePacks();
  r = RawRecorder(true);
  ASSERT_TRUE(WriteRawRun(*r, kLeadIn, kLeadOutEnd, true, {}, packs).Good());
  ASSERT_TRUE(Send(*r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
  EXPECT_EQ(r->DescribeMedium().sessions[0].cdText, packs);
  std::vector<uint8_t> spoiled = packs;
  spoiled[18 + 5] ^= 0x01;
  for (bool packed : {false, true}) {
    r = RawRecorder(true, packed);
    EXPECT_EQ(WriteRawRun(*r, kLeadIn, kLeadOutEnd, true, {}, spoiled).Sense(), "5/26/00")
        << packed;
    EXPECT_NE(r->MediumLog().back().find("CD-TEXT"), std::string::npos) << r->MediumLog().back();
  }
}

// The lead-in's running time counts up a frame a block from wherever the host starts it: wodim
// starts it at the lead-in's ATIP time, not at 0. A time that skips is refused.
TEST(SimRaw, LeadInRunningTimeCountsUpFromAnyStart) {
  auto retime = [](int64_t skipFrom) {
    return [=](int64_t at, uint8_t* b) {
      if (at >= -150) return;
      const int64_t t =
          97 * 4500 + 26 * 75 + 66 + (at - kLeadIn) + (skipFrom && at >= skipFrom ? 1 : 0);
      const int64_t parts[3] = {t / 4500, t / 75 % 60, t % 75};
      for (int k = 0; k < 3; ++k)
        b[2352 + 3 + k] = static_cast<uint8_t>((parts[k] / 10) << 4 | parts[k] % 10);
      StoreBE16(b + 2352 + 10, SubChannelQCrc(b + 2352));
    };
  };
  auto r = RawRecorder(false);
  EXPECT_TRUE(WriteRawRun(*r, kLeadIn, kLeadOutEnd, false, retime(0)).Good())
      << (r->MediumLog().empty() ? "" : r->MediumLog()[0]);
  r = RawRecorder(false);
  EXPECT_EQ(WriteRawRun(*r, kLeadIn, kLeadOutEnd, false, retime(kLeadIn + 40)).Sense(), "5/26/00");
  ASSERT_FALSE(r->MediumLog().empty());
  EXPECT_NE(r->MediumLog().back().find("running time"), std::string::npos) << r->MediumLog().back();
}

TEST(SimRaw, ASessionWrittenShortOfItsLeadOutIsNoDisc) {
  auto r = RawRecorder(false);
  ASSERT_TRUE(WriteRawRun(*r, kLeadIn, 600 + 100, false).Good());
  EXPECT_EQ(Send(*r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Sense(), "3/0C/09");
  EXPECT_FALSE(r->DescribeMedium().finalized);
  EXPECT_EQ(DiscInfo(*r).data[2] & 0x03, 0);  // still blank: no track became readable
  EXPECT_NE(Send(*r, {0x43, 0, 0, 0, 0, 0, 0, 3, 0x24, 0}, 804).Sense(), "ok");
}

TEST(SimRaw, RawModeRefusalsByProfile) {
  // The legacy model takes raw writing but not session-at-once (6-byte mode commands only).
  auto legacy = MakeRecorder("legacy-cd-writer", "cd-r");
  auto cur = Send(*legacy, {0x1A, 0x08, 0x05, 0, 255, 0}, 255);
  ASSERT_TRUE(cur.Good());
  for (uint8_t writeType : {2, 3}) {
    std::vector<uint8_t> list = cur.data;
    list[0] = 0;
    list[4 + 2] = static_cast<uint8_t>((list[4 + 2] & 0xF0) | writeType);
    list[4 + 3] = static_cast<uint8_t>(list[4 + 3] & 0xF0);
    list[4 + 4] = static_cast<uint8_t>((list[4 + 4] & 0xF0) | (writeType == 3 ? 1 : 0));
    list[4] &= 0x3F;
    EXPECT_EQ(
        SendOut(*legacy, {0x15, 0x10, 0, 0, static_cast<uint8_t>(list.size()), 0}, list).Sense(),
        writeType == 2 ? "5/26/00" : "ok");
  }
  CWriteParams p;
  p.writeType = 3;
  p.trackMode = 0;
  auto padded = MakeRecorder("padded-writer", "cd-r");
  p.blockType = 2;  // packed P-W: not on this model
  EXPECT_EQ(SetWriteParameters(*padded, p).Sense(), "5/26/00");
  p.blockType = 3;
  EXPECT_TRUE(SetWriteParameters(*padded, p).Good());
  // The first raw block is the lead-in's first, as the ATIP gives it.
  auto r = RawRecorder(true);
  EXPECT_EQ(WriteRawRun(*r, -150, 0, true).Sense(), "5/21/02");
  EXPECT_EQ(WriteRawRun(*r, kLeadIn + 1, kLeadIn + 30, true).Sense(), "5/21/02");
  EXPECT_TRUE(WriteRawRun(*r, kLeadIn, kLeadIn + 30, true).Good());
}

TEST(SimTestWrite, TestModeAcceptsWritesAndRecordsNothing) {
  auto r = MakeRecorder("cd-writer", "cd-r");
  CWriteParams p;
  p.test = true;
  ASSERT_TRUE(SetWriteParameters(*r, p).Good());
  ASSERT_TRUE(WriteBlocks(*r, 0, 27).Good());
  ASSERT_TRUE(WriteBlocks(*r, 27, 273).Good());           // a track of 4 s
  EXPECT_EQ(WriteBlocks(*r, 400, 1).Sense(), "5/21/02");  // still in order
  ASSERT_TRUE(CloseTrack(*r, 1).Good());
  auto t = TrackInfo(*r, 1);
  ASSERT_TRUE(t.Good());
  EXPECT_EQ(t.data[6] & 0x40, 0x40);  // still blank
  EXPECT_EQ(LoadBE32(t.data.data() + 12), 0u);
  EXPECT_EQ(DiscInfo(*r).data[2], 0x00);
  EXPECT_EQ(Send(*r, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2048).Sense(), "5/21/00");
  // The same on a DVD-R, and then a real write starts at block 0.
  auto dvd = MakeRecorder("dvd-writer", "dvd-r");
  CWriteParams dp;
  dp.writeType = 0;
  dp.trackMode = 5;
  dp.test = true;
  ASSERT_TRUE(SetWriteParameters(*dvd, dp).Good());
  ASSERT_TRUE(WriteBlocks(*dvd, 0, 32).Good());
  dp.test = false;
  ASSERT_TRUE(SetWriteParameters(*dvd, dp).Good());
  EXPECT_EQ(WriteBlocks(*dvd, 32, 1).Sense(), "5/21/02");
  EXPECT_TRUE(WriteBlocks(*dvd, 0, 1).Good());
  // A model without test writing refuses the bit.
  auto legacy = MakeRecorder("legacy-cd-writer", "cd-r");
  auto cur = Send(*legacy, {0x1A, 0x08, 0x05, 0, 255, 0}, 255);
  std::vector<uint8_t> list = cur.data;
  list[0] = 0;
  list[4] &= 0x3F;
  list[4 + 2] |= 0x10;
  EXPECT_EQ(
      SendOut(*legacy, {0x15, 0x10, 0, 0, static_cast<uint8_t>(list.size()), 0}, list).Sense(),
      "5/26/00");
}

}  // namespace
