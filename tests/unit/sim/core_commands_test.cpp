// The identification and read-side commands: INQUIRY, TEST UNIT READY, REQUEST SENSE, MODE
// SENSE, READ CAPACITY, READ(10).

#include <gtest/gtest.h>

#include <fstream>

#include "platform/endian.h"
#include "support/sim_test_util.h"

namespace {

// The expected strings include the padding, so the fixed field widths are tested too: vendor 8
// bytes at 8, model 16 at 16, revision 4 at 32. "2.1 " must arrive with its trailing blank.
TEST(SimCore, InquiryCarriesProfileIdentityPaddedWithBlanks) {
  struct Row {
    const char* profile;
    std::string vendor, model, revision;
  } rows[] = {
      {"reader", "ORVANESI", "VIRTUAL-CDROM-48", "1.00"},
      {"padded-writer", "ORVANE  ", "PADDED CDRW     ", "2.1 "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.profile);
    auto r = MakeRecorder(row.profile, "none");
    auto rep = Send(*r, {0x12, 0, 0, 0, 36, 0}, 36);
    ASSERT_TRUE(rep.Good()) << rep.Sense();
    // Fatal on a mismatch, because the lines below index and slice up to byte 36.
    ASSERT_EQ(rep.data.size(), 36u);
    EXPECT_EQ(rep.data[0], 0x05);
    EXPECT_EQ(rep.data[1], 0x80);
    EXPECT_EQ(std::string(rep.data.begin() + 8, rep.data.begin() + 16), row.vendor);
    EXPECT_EQ(std::string(rep.data.begin() + 16, rep.data.begin() + 32), row.model);
    EXPECT_EQ(std::string(rep.data.begin() + 32, rep.data.begin() + 36), row.revision);
  }
  auto r = MakeRecorder("reader", "none");
  EXPECT_EQ(Send(*r, {0x12, 1, 0xB1, 0, 36, 0}, 36).Sense(), "5/24/00");  // a VPD page it lacks
  // The host buffer has room for 36 bytes, so the cut to 8 can only come from the allocation
  // length in CDB byte 4.
  EXPECT_EQ(Send(*r, {0x12, 0, 0, 0, 8, 0}, 36).data.size(), 8u);         // allocation honoured
}

// A known opcode in a CDB too short for it gets the same 5/20/00 as an unknown opcode, not the
// 5/24/00 of a bad field.
TEST(SimCore, UnknownOpcodeAndShortCdb) {
  auto r = MakeRecorder("cd-writer", "cd-r");
  EXPECT_EQ(Send(*r, {0xFF, 0, 0, 0, 0, 0}).Sense(), "5/20/00");
  EXPECT_EQ(Send(*r, {0x28, 0, 0, 0, 0, 0}).Sense(), "5/20/00");  // READ(10) in a 6-byte CDB
}

// The steps share one recorder and depend on their order, since sense data and attentions are used
// up by being reported.
TEST(SimCore, ReadinessNoMediumBecomingReadyAndRequestSense) {
  auto r = MakeRecorder("cd-writer", "none");
  auto tur = Send(*r, {0, 0, 0, 0, 0, 0});
  EXPECT_EQ(tur.Sense(), "2/3A/00");
  EXPECT_EQ(tur.out.senseLength, 18);
  // REQUEST SENSE returns the failure of the previous command once, then the unit's condition.
  auto rs = Send(*r, {0x03, 0, 0, 0, 18, 0}, 18);
  ASSERT_TRUE(rs.Good());
  // Fixed-format sense: 70h for a current error, the key in byte 2 and the additional code in byte
  // 12, so 2/3A here matches the failed TEST UNIT READY.
  EXPECT_EQ(rs.data[0], 0x70);
  EXPECT_EQ(rs.data[2], 0x02);
  EXPECT_EQ(rs.data[12], 0x3A);

  CSimTiming t;
  // Two polls answer 2/04/01 before the drive is ready. The pending medium change waits behind
  // them and surfaces on the third command; the fourth is the first to succeed.
  t.becomingReadyPolls = 2;
  r->SetTiming(t);
  std::string error;
  ASSERT_TRUE(r->LoadMedium("cd-r", &error)) << error;
  EXPECT_EQ(Send(*r, {0, 0, 0, 0, 0, 0}).Sense(), "2/04/01");
  EXPECT_EQ(Send(*r, {0, 0, 0, 0, 0, 0}).Sense(), "2/04/01");
  EXPECT_EQ(Send(*r, {0, 0, 0, 0, 0, 0}).Sense(), "6/28/00");  // ready: the medium may have changed
  EXPECT_EQ(Send(*r, {0, 0, 0, 0, 0, 0}).Sense(), "ok");
  rs = Send(*r, {0x03, 0, 0, 0, 18, 0}, 18);
  ASSERT_TRUE(rs.Good());
  // The command before this one succeeded and the attention was already reported, so no sense is
  // left and the key is 0.
  EXPECT_EQ(rs.data[2], 0x00);
}

// Page bytes following the header of a MODE SENSE reply.
std::vector<uint8_t> PageOf(const CSimReply& rep, bool ten) {
  // An empty result makes the callers' size assertions fail before they index into the page.
  if (!rep.Good() || rep.data.size() < 8) return {};
  // The block descriptor length is in header bytes 6 and 7 in the ten-byte form, but in byte 3
  // alone in the six-byte form.
  size_t bd = ten ? LoadBE16(rep.data.data() + 6) : rep.data[3];
  // With one 8-byte descriptor the page starts at 16 in the ten-byte form and at 12 in the
  // six-byte form; with DBD set (08h in CDB byte 1) it follows the header directly.
  size_t off = (ten ? 8 : 4) + bd;
  return std::vector<uint8_t>(rep.data.begin() + off, rep.data.end());
}

TEST(SimCore, ModeSenseCapabilitiesPageBothForms) {
  auto r = MakeRecorder("dvd-writer", "none");
  auto p10 = PageOf(Send(*r, {0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 255, 0}, 255), true);
  auto p6 = PageOf(Send(*r, {0x1A, 0x08, 0x2A, 0, 255, 0}, 255), false);
  // MMC-3 length: 32 bytes and one 4-byte write speed descriptor per speed offered.
  ASSERT_GE(p10.size(), 36u);
  EXPECT_EQ(p10, p6);
  EXPECT_EQ(p10[0], 0x2A);
  // The page length does not count the page code and the length byte themselves.
  EXPECT_EQ(p10[1], p10.size() - 2);
  // Two descriptors, for example, would make a 40-byte page: (40 - 32) / 4 = 2.
  EXPECT_EQ(LoadBE16(&p10[30]), (p10.size() - 32) / 4);
  EXPECT_EQ(LoadBE16(&p10[32 + 2]), LoadBE16(&p10[18]));  // the fastest first
  EXPECT_EQ(p10[3] & 0x31, 0x31);                         // writes CD-R, DVD-R, DVD-RAM
  EXPECT_EQ(p10[6] >> 5, 1);                              // tray
  EXPECT_EQ(LoadBE16(&p10[8]), 22160);
  EXPECT_EQ(LoadBE16(&p10[12]), 2048);
  EXPECT_EQ(LoadBE16(&p10[18]), 22160);
  // Block descriptor present without DBD.
  auto withBd = Send(*r, {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 255, 0}, 255);
  ASSERT_TRUE(withBd.Good());
  EXPECT_EQ(LoadBE16(withBd.data.data() + 6), 8);
  // The mode data length likewise leaves out its own two bytes.
  EXPECT_EQ(LoadBE16(withBd.data.data()), withBd.data.size() - 2);
}

// The top two bits of CDB byte 2 select the kind of values and the low six the page: EAh is C0h
// (saved) with page 2Ah. The legacy rows ask for the same page in both forms, so only the opcode
// decides the result.
TEST(SimCore, ModeSenseRefusals) {
  struct Row {
    const char* profile;
    std::vector<uint8_t> cdb;
    const char* sense;
  } rows[] = {
      {"legacy-cd-writer", {0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 255, 0}, "5/20/00"},
      {"legacy-cd-writer", {0x1A, 0x08, 0x2A, 0, 255, 0}, "ok"},
      {"cd-writer", {0x5A, 0x08, 0xEA, 0, 0, 0, 0, 0, 255, 0}, "5/39/00"},   // saved values
      {"cd-writer", {0x5A, 0x08, 0x1D, 0, 0, 0, 0, 0, 255, 0}, "5/24/00"},   // no such page
      {"reader", {0x5A, 0x08, 0x05, 0, 0, 0, 0, 0, 255, 0}, "5/24/00"},      // reader: no page 05h
      {"dvd-writer", {0x5A, 0x08, 0x30, 0, 0, 0, 0, 0, 255, 0}, "5/24/00"},  // no page 30h
      {"cd-writer", {0x5A, 0x08, 0x30, 0, 0, 0, 0, 0, 255, 0}, "ok"},
  };
  for (const auto& row : rows) {
    auto r = MakeRecorder(row.profile, "none");
    EXPECT_EQ(SendCdb(*r, row.cdb, 255).Sense(), row.sense)
        << row.profile << " page " << int(row.cdb[2]);
  }
}

// Page control 40h returns a mask of changeable bits instead of values, so 45h and 70h are the
// masks of pages 05h and 30h.
TEST(SimCore, WriteParametersAndUnderrunPagesByPageControl) {
  auto r = MakeRecorder("cd-writer", "cd-r");
  auto cur = PageOf(Send(*r, {0x5A, 0x08, 0x05, 0, 0, 0, 0, 0, 255, 0}, 255), true);
  ASSERT_EQ(cur.size(), 52u);
  // 32h is 50, plus the two leading bytes gives the 52 checked above.
  EXPECT_EQ(cur[1], 0x32);
  EXPECT_EQ(cur[2] & 0x0F, 1);  // TAO
  EXPECT_EQ(cur[3] & 0x0F, 4);
  EXPECT_EQ(cur[4] & 0x0F, 8);
  EXPECT_EQ(LoadBE16(&cur[14]), 150);
  auto chg = PageOf(Send(*r, {0x5A, 0x08, 0x45, 0, 0, 0, 0, 0, 255, 0}, 255), true);
  ASSERT_EQ(chg.size(), 52u);
  // 10h is the test write bit and 40h BUFE; both must be set in the mask.
  EXPECT_EQ(chg[2] & 0x50, 0x50);  // test write and BUFE changeable on this model
  auto p30 = PageOf(Send(*r, {0x5A, 0x08, 0x30, 0, 0, 0, 0, 0, 255, 0}, 255), true);
  auto p30c = PageOf(Send(*r, {0x5A, 0x08, 0x70, 0, 0, 0, 0, 0, 255, 0}, 255), true);
  ASSERT_EQ(p30.size(), 16u);
  EXPECT_EQ(p30[2] & 1, 1);
  EXPECT_EQ(p30c[3] & 1, 1);  // switchable
  auto padded = MakeRecorder("padded-writer", "none");
  auto p30p = PageOf(Send(*padded, {0x5A, 0x08, 0x70, 0, 0, 0, 0, 0, 255, 0}, 255), true);
  ASSERT_EQ(p30p.size(), 16u);
  EXPECT_EQ(p30p[3] & 1, 0);  // present but not switchable
}

TEST(SimCore, ReadCapacityAndReadOnPressedImage) {
  std::string dir = ScratchDir("core-read");
  std::string iso = dir + "/small.iso";
  {
    // The inner scope closes and flushes the image before the recorder opens it.
    std::ofstream f(iso, std::ios::binary);
    for (int b = 0; b < 40; ++b) {
      // The fill letter identifies the block: block 3 is all D and block 4 all E, which the read
      // below relies on.
      std::string block(2048, static_cast<char>('A' + b % 26));
      f.write(block.data(), block.size());
    }
  }
  auto r = MakeRecorder("reader", iso);
  auto cap = Send(*r, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
  ASSERT_TRUE(cap.Good()) << cap.Sense();
  // READ CAPACITY gives the last address, not the count: 40 blocks end at LBA 39.
  EXPECT_EQ(LoadBE32(cap.data.data()), 39u);
  EXPECT_EQ(LoadBE32(cap.data.data() + 4), 2048u);
  auto rd = Send(*r, {0x28, 0, 0, 0, 0, 3, 0, 0, 2, 0}, 4096);
  ASSERT_TRUE(rd.Good()) << rd.Sense();
  ASSERT_EQ(rd.data.size(), 4096u);
  EXPECT_EQ(rd.data[0], 'D');
  EXPECT_EQ(rd.data[2048], 'E');
  // LBA 39 itself exists but the second block, 40, does not, and the whole command is refused.
  EXPECT_EQ(Send(*r, {0x28, 0, 0, 0, 0, 39, 0, 0, 2, 0}, 4096).Sense(), "5/21/00");  // past the end
  // Two blocks need 4096 bytes; a smaller host buffer is refused, not filled with a shortened
  // read.
  EXPECT_EQ(Send(*r, {0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0}, 2048).Sense(), "5/24/00");   // buffer short
  auto none = MakeRecorder("reader", "none");
  EXPECT_EQ(Send(*none, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2048).Sense(), "2/3A/00");
}

}  // namespace
