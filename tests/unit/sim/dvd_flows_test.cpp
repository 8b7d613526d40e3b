// DVD media: sequential (DVD-R, DVD+R, DVD-RW) and overwritable (DVD+RW, DVD-RAM, DVD-RW
// restricted overwrite) recording, formatting, and what the drive reports about them.

#include <gtest/gtest.h>

#include "platform/endian.h"
#include "support/sim_test_util.h"

namespace {

// Only the write type and the multi-session value differ between callers, and the remaining
// CWriteParams fields keep their defaults. The default of 3 lets another session follow, while 0
// makes a session close finalise sequential DVD-R and DVD-RW.
CWriteParams DvdParams(uint8_t writeType, uint8_t multiSession = 3) {
  CWriteParams p;
  p.writeType = writeType;
  p.trackMode = 5;
  p.blockType = 8;
  p.multiSession = multiSession;
  return p;
}

// Sends FORMAT UNIT with a 4-byte header and one 8-byte descriptor, whose length goes into bytes
// 2-3 of the list. The reply comes back unchecked, so a test can expect success or a particular
// sense code.
CSimReply FormatUnit(CEmulatedRecorder& r, uint8_t type, uint32_t blocks, uint32_t param,
                     bool immediate = true) {
  std::vector<uint8_t> list(12, 0);
  // Bit 0x02 asks for an immediate return, after which the caller may have to poll until the drive
  // is ready. Without it the next command can follow directly.
  list[1] = static_cast<uint8_t>(0x80 | (immediate ? 0x02 : 0));
  StoreBE16(list.data() + 2, 8);
  StoreBE32(list.data() + 4, blocks);
  // The format type sits in the upper six bits, so 0x26 is sent as 0x98. The capacity descriptors
  // read back later use the same packing.
  list[8] = static_cast<uint8_t>(type << 2);
  StoreBE24(list.data() + 9, param);
  return SendOut(r, {0x04, 0x11, 0, 0, 0, 0, 0, 0, 0, 0}, list);
}

// With bySession set, n is a session number instead of a track number. A short reply yields 0,
// which is also the real start of track 1, so the EXPECT on the sense is what reveals a failure.
uint32_t TrackStart(CEmulatedRecorder& r, uint32_t n, bool bySession = false) {
  auto rep = TrackInfo(r, n, bySession);
  EXPECT_TRUE(rep.Good()) << rep.Sense();
  return rep.data.size() >= 12 ? LoadBE32(rep.data.data() + 8) : 0;
}

// Does not check the sense itself: a reply too short for bytes 24-27 becomes size 0 and fails the
// caller's comparison.
uint32_t TrackSize(CEmulatedRecorder& r, uint32_t n) {
  auto rep = TrackInfo(r, n);
  return rep.data.size() >= 28 ? LoadBE32(rep.data.data() + 24) : 0;
}

TEST(SimDvd, DvdPlusRTracksSessionsAndFinalising) {
  auto r = MakeRecorder("dvd-writer", "dvd+r");
  EXPECT_EQ(DiscInfo(*r).data[2], 0x00);
  ASSERT_TRUE(SetWriteParameters(*r, DvdParams(2)).Good());
  ASSERT_TRUE(WriteBlocks(*r, 0, 100).Good());
  ASSERT_TRUE(CloseTrack(*r, 1).Good());
  EXPECT_EQ(TrackSize(*r, 1), 112u);  // closed on a 16-block ECC boundary
  EXPECT_EQ(TrackStart(*r, 2), 112u);
  ASSERT_TRUE(CloseSession(*r, 2).Good());  // DVD+R: function 2 leaves the disc appendable
  auto di = DiscInfo(*r);
  // Bits 0-1 hold the disc status (1 = appendable) and bits 2-3 the state of the last session (0 =
  // empty).
  EXPECT_EQ(di.data[2] & 0x0F, 0x01);
  // The closed session and the empty one opened behind it both count.
  EXPECT_EQ(di.data[4], 2);
  uint32_t s2 = TrackStart(*r, 2, true);
  // The next session starts 0x4000 blocks after the end of the closed track: 112 + 16384 = 16496.
  EXPECT_EQ(s2, 112u + 0x4000u);
  // 32 blocks are two whole ECC blocks, so closing adds no padding and s2 + 32 is the address
  // directly behind the track. The write tried there later is therefore refused because the disc
  // is finalised.
  ASSERT_TRUE(WriteBlocks(*r, s2, 32).Good());
  ASSERT_TRUE(CloseTrack(*r, 2).Good());
  ASSERT_TRUE(CloseSession(*r, 6).Good());
  // 0x0E is disc status 2 (complete) with last session state 3 (complete).
  EXPECT_EQ(DiscInfo(*r).data[2] & 0x0F, 0x0E);
  EXPECT_EQ(WriteBlocks(*r, s2 + 32, 1).Sense(), "5/21/02");
  // The function code is judged before the state of the disc: even on a finalised disc the answer
  // is a bad CDB field, not a sequence error.
  EXPECT_EQ(CloseSession(*r, 3).Sense(), "5/24/00");  // not a DVD+R function
}

TEST(SimDvd, DvdMinusRAppendsThroughReservedTrack) {
  auto r = MakeRecorder("dvd-writer", "dvd-r");
  ASSERT_TRUE(SetWriteParameters(*r, DvdParams(0)).Good());
  ASSERT_TRUE(WriteBlocks(*r, 0, 40).Good());
  // The close sequence a writer sends: the track, the next (empty) track, then the session.
  ASSERT_TRUE(CloseTrack(*r, 1).Good());
  ASSERT_TRUE(CloseTrack(*r, 2).Good());
  ASSERT_TRUE(Send(*r, {0x5B, 0, 2, 0, 0, 3, 0, 0, 0, 0}).Good());
  uint32_t s2 = TrackStart(*r, 2, true);
  // The 40 blocks were padded to 48, the next multiple of 16, and the gap of 0x4000 follows: 48 +
  // 16384 = 16432.
  EXPECT_EQ(s2, 48u + 0x4000u);
  // RESERVE TRACK for 64 blocks. It has to come before the first write of the session, because it
  // fixes the size of track 2 and puts the next track behind it.
  ASSERT_TRUE(Send(*r, {0x53, 0, 0, 0, 0, 0, 0, 0, 64, 0}).Good());
  ASSERT_TRUE(WriteBlocks(*r, s2, 50).Good());
  ASSERT_TRUE(CloseTrack(*r, 2).Good());
  ASSERT_TRUE(CloseTrack(*r, 3).Good());
  ASSERT_TRUE(CloseSession(*r).Good());
  // 64 is the reserved size, and also what 50 written blocks come to when rounded up to whole ECC
  // blocks.
  EXPECT_EQ(TrackSize(*r, 2), 64u);
  // The allocation length 0x0324 is 804 bytes: a 4-byte header and room for 100 descriptors of 8
  // bytes.
  auto toc = Send(*r, {0x43, 0, 0, 0, 0, 0, 0, 3, 0x24, 0}, 804);
  ASSERT_TRUE(toc.Good()) << toc.Sense();
  // Byte 3 is the last track number. The empty track 3 has no place in the TOC, although track
  // information still reports it below.
  EXPECT_EQ(toc.data[3], 2);
  EXPECT_EQ(DiscInfo(*r).data[4], 3);  // two closed sessions and the empty third
  auto t = TrackInfo(*r, 0xFF);        // the invisible track
  ASSERT_TRUE(t.Good());
  EXPECT_EQ(t.data[2], 3);
  // Bit 0x40 marks the track as blank.
  EXPECT_EQ(t.data[6] & 0x40, 0x40);
}

TEST(SimDvd, DvdPlusRwBackgroundFormatAndRandomWrites) {
  auto r = MakeRecorder("dvd-writer", "dvd+rw");
  ASSERT_TRUE(SetWriteParameters(*r, DvdParams(2)).Good());
  EXPECT_EQ(WriteBlocks(*r, 0, 16).Sense(), "5/2C/00");               // not formatted yet
  EXPECT_EQ(FormatUnit(*r, 0x26, 0xFFFFFFFF, 1).Sense(), "5/26/00");  // nothing to restart
  ASSERT_TRUE(FormatUnit(*r, 0x26, 0, 0).Good());
  EXPECT_EQ(Send(*r, {0, 0, 0, 0, 0, 0}).Sense(), "ok");  // background: ready at once
  auto di = DiscInfo(*r);
  EXPECT_EQ(di.data[7] & 0x03, 2);  // background format in progress
  // The mask keeps the erasable bit (0x10) and the disc status, leaving out the session state:
  // 0x12 is an erasable disc that counts as complete.
  EXPECT_EQ(di.data[2] & 0x13, 0x12);
  // Block 1000 is written before block 0 and while the background format still runs, as
  // overwritable media accept any order. The last argument seeds the pattern that the read further
  // down checks.
  ASSERT_TRUE(WriteBlocks(*r, 1000, 16, 2048, 5).Good());
  ASSERT_TRUE(WriteBlocks(*r, 0, 32).Good());
  // The disc has 2295104 blocks, so this is the first address past its end.
  EXPECT_EQ(WriteBlocks(*r, 2295104, 1).Sense(), "5/21/00");
  auto cap = Send(*r, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
  // READ CAPACITY returns the last address, one less than the block count in the format
  // capacities.
  EXPECT_EQ(LoadBE32(cap.data.data()), 2295103u);
  auto fc = Send(*r, {0x23, 0, 0, 0, 0, 0, 0, 0, 76, 0, 0, 0}, 76);
  ASSERT_TRUE(fc.Good()) << fc.Sense();
  // Two 8-byte descriptors follow the 4-byte header: the current capacity at offset 4 and a
  // formattable one at offset 12. The checks below rely on those offsets.
  ASSERT_EQ(fc.data[3], 16);
  EXPECT_EQ(fc.data[8] & 3, 2);  // formatted
  EXPECT_EQ(fc.data[12 + 4] >> 2, 0x26);
  EXPECT_EQ(LoadBE32(fc.data.data() + 12), 2295104u);
  ASSERT_TRUE(CloseSession(*r, 3).Good());  // stops the background format
  // State 1 is a background format that was begun but is not running. That is what lets the next
  // command restart it, where the same request failed on the unformatted disc.
  EXPECT_EQ(DiscInfo(*r).data[7] & 0x03, 1);
  ASSERT_TRUE(FormatUnit(*r, 0x26, 0xFFFFFFFF, 1).Good());  // restart keeps the data
  // 0x03E8 is block 1000, written before the stop and the restart.
  auto rd = Send(*r, {0x28, 0, 0, 0, 0x03, 0xE8, 0, 0, 1, 0}, 2048);
  ASSERT_TRUE(rd.Good()) << rd.Sense();
  // The first byte of a block is its address plus the seed, cut to eight bits: 1005 becomes 237.
  EXPECT_EQ(rd.data[0], static_cast<uint8_t>(1000 + 5));
  EXPECT_EQ(FormatUnit(*r, 0x15, 0, 16).Sense(), "5/26/00");  // a DVD-RW format type
}

TEST(SimDvd, DvdMinusRwQuickFormatGrowAndBlank) {
  auto r = MakeRecorder("dvd-writer", "dvd-rw");
  CSimTiming timing;
  // An immediate operation keeps the drive busy for two polls, which is why exactly two not-ready
  // answers precede the "ok" after the quick format.
  timing.operationPolls = 2;
  r->SetTiming(timing);
  // Asks for the 8-byte configuration header alone, whose bytes 6-7 hold the current profile. The
  // profile shows which recording mode a DVD-RW is in.
  auto profileOf = [&]() {
    auto h = Send(*r, {0x46, 2, 0, 0, 0, 0, 0, 0, 8, 0}, 8);
    return LoadBE16(h.data.data() + 6);
  };
  EXPECT_EQ(profileOf(), 0x0014);  // sequential recording
  // The parameter of this format type has to be the ECC block size of 16, so 32 is refused.
  EXPECT_EQ(FormatUnit(*r, 0x15, 0, 32).Sense(), "5/26/00");
  EXPECT_EQ(FormatUnit(*r, 0x13, 0, 16).Sense(), "5/26/00");  // nothing to grow yet
  ASSERT_TRUE(FormatUnit(*r, 0x15, 0, 16).Good());
  EXPECT_EQ(Send(*r, {0, 0, 0, 0, 0, 0}).Sense(), "2/04/04");  // format in progress
  EXPECT_EQ(Send(*r, {0, 0, 0, 0, 0, 0}).Sense(), "2/04/04");
  EXPECT_EQ(Send(*r, {0, 0, 0, 0, 0, 0}).Sense(), "ok");
  EXPECT_EQ(profileOf(), 0x0013);  // restricted overwrite
  // Restricted overwrite records whole ECC blocks only.
  EXPECT_EQ(WriteBlocks(*r, 5000, 16).Sense(), "5/21/02");
  // 5008 is 313 x 16, so the start is aligned and the length of 8 is what gets refused. Before it,
  // 5000 had a full length but began in the middle of an ECC block.
  EXPECT_EQ(WriteBlocks(*r, 5008, 8).Sense(), "5/21/02");
  ASSERT_TRUE(WriteBlocks(*r, 5008, 16).Good());
  ASSERT_TRUE(WriteBlocks(*r, 0, 16).Good());
  // Formats without the immediate bit, so the close that follows needs no polling.
  ASSERT_TRUE(FormatUnit(*r, 0x13, 0, 16, false).Good());
  ASSERT_TRUE(Send(*r, {0x5B, 0, 2, 0, 0, 0, 0, 0, 0, 0}).Good());
  EXPECT_EQ(DiscInfo(*r).data[2] & 0x13, 0x12);
  // BLANK type 1, the minimal blank. It returns the disc to sequential recording, but with the
  // limits checked below.
  ASSERT_TRUE(Send(*r, {0xA1, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
  EXPECT_EQ(profileOf(), 0x0014);
  EXPECT_EQ(DiscInfo(*r).data[2] & 0x03, 0);
  // Minimally blanked: disc at once only, and incremental streaming is not current; a full
  // blank gives incremental recording back.
  auto incremental = [&] {
    auto f = Send(*r, {0x46, 0x02, 0x00, 0x21, 0, 0, 0, 0, 16, 0}, 16);
    return f.Good() && f.data.size() > 10 && (f.data[10] & 0x01);
  };
  EXPECT_FALSE(incremental());
  ASSERT_TRUE(SetWriteParameters(*r, {.writeType = 0, .trackMode = 5}).Good());
  // Selecting write type 0 succeeds; it is the write that reports the mode as illegal for this
  // disc.
  EXPECT_EQ(WriteBlocks(*r, 0, 16).Sense(), "5/64/00");
  ASSERT_TRUE(SetWriteParameters(*r, {.writeType = 2, .trackMode = 5}).Good());
  // The 16 blocks to be recorded are reserved before the disc-at-once write begins.
  ASSERT_TRUE(Send(*r, {0x53, 0, 0, 0, 0, 0, 0, 0, 16, 0}).Good());
  EXPECT_TRUE(WriteBlocks(*r, 0, 16).Good());
  ASSERT_TRUE(Send(*r, {0xA1, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
  // Stops at the first ready answer, and the limit of five keeps a drive that stays busy from
  // hanging the test.
  for (int k = 0; k < 5 && !Send(*r, {0, 0, 0, 0, 0, 0}).Good(); ++k) {
  }
  EXPECT_TRUE(incremental());
  // Write type 2 is still selected from the disc-at-once pass, so incremental recording has to be
  // chosen again.
  ASSERT_TRUE(SetWriteParameters(*r, {.writeType = 0, .trackMode = 5}).Good());
  EXPECT_TRUE(WriteBlocks(*r, 0, 16).Good());
}

TEST(SimDvd, DvdRamNeedsNoFormatOrClose) {
  auto r = MakeRecorder("dvd-writer", "dvd-ram");
  // Three blocks at 77 are neither aligned nor a whole ECC block, yet DVD-RAM takes them, unlike
  // DVD-RW in restricted overwrite.
  ASSERT_TRUE(WriteBlocks(*r, 77, 3).Good());
  ASSERT_TRUE(WriteBlocks(*r, 0, 32).Good());
  EXPECT_EQ(CloseSession(*r).Sense(), "5/24/00");
  auto fc = Send(*r, {0x23, 0, 0, 0, 0, 0, 0, 0, 76, 0, 0, 0}, 76);
  EXPECT_EQ(fc.data[8] & 3, 2);
  EXPECT_EQ(LoadBE32(fc.data.data() + 4), 2236704u);
  EXPECT_EQ(DiscInfo(*r).data[2] & 0x13, 0x12);
}

TEST(SimDvd, ReadDvdStructureBookTypes) {
  struct Row {
    const char* medium;
    uint8_t book;
  } rows[] = {{"dvd-r", 2}, {"dvd-rw", 3}, {"dvd+r", 10}, {"dvd+rw", 9}, {"dvd-ram", 1}};
  for (const auto& row : rows) {
    auto r = MakeRecorder("dvd-writer", row.medium);
    // The allocation length 0x0804 is 2052 bytes: a 4-byte header and a 2048-byte structure. The
    // book type is the upper half of the first structure byte, at offset 4.
    auto s = Send(*r, {0xAD, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x04, 0, 0}, 2052);
    ASSERT_TRUE(s.Good()) << row.medium << " " << s.Sense();
    EXPECT_EQ(s.data.size(), 2052u);
    EXPECT_EQ(s.data[4] >> 4, row.book) << row.medium;
  }
  auto cd = MakeRecorder("dvd-writer", "cd-r");
  // The DVD writer knows the command but cannot apply it to a CD, whereas the reader below rejects
  // the opcode itself.
  EXPECT_EQ(Send(*cd, {0xAD, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x04, 0, 0}, 2052).Sense(), "5/30/02");
  auto reader = MakeRecorder("reader", "cd-r");
  EXPECT_EQ(Send(*reader, {0xAD, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x04, 0, 0}, 2052).Sense(), "5/20/00");
  auto dvd = MakeRecorder("dvd-writer", "dvd-r");
  EXPECT_EQ(Send(*dvd, {0xAD, 0, 0, 0, 0, 0, 0, 0x7F, 0x08, 0x04, 0, 0}, 2052).Sense(),
            "5/24/00");  // reserved
}

// Current bit of one feature (RT = 2), -1 when the drive does not report it.
int FeatureCurrent(CEmulatedRecorder& r, uint16_t feature) {
  auto rep = Send(r,
                  {0x46, 2, static_cast<uint8_t>(feature >> 8), static_cast<uint8_t>(feature), 0, 0,
                   0, 0, 255, 0},
                  255);
  EXPECT_TRUE(rep.Good());
  // The length field does not count its own four bytes, so a value of 4 means a bare header
  // without a descriptor.
  if (rep.data.size() < 12 || LoadBE32(rep.data.data()) <= 4) return -1;
  EXPECT_EQ(LoadBE16(rep.data.data() + 8), feature);
  return rep.data[10] & 1;
}

TEST(SimDvd, ConfigurationFollowsTheLoadedMedium) {
  struct Row {
    const char* profile;
    const char* medium;
    uint16_t currentProfile;
    // 1 is current, 0 is supported but not current with this medium, and -1 is not reported by the
    // drive at all.
    int f2A, f2B, f2E, f2F;
  } rows[] = {
      {"dvd-writer", "none", 0x0000, 0, 0, 0, 0},
      {"dvd-writer", "cd-r", 0x0009, 0, 0, 1, 0},
      {"dvd-writer", "cd-rw", 0x000A, 0, 0, 1, 0},
      {"dvd-writer", "dvd-r", 0x0011, 0, 0, 0, 1},
      {"dvd-writer", "dvd-rw", 0x0014, 0, 0, 0, 1},
      {"dvd-writer", "dvd+r", 0x001B, 0, 1, 0, 0},
      {"dvd-writer", "dvd+rw", 0x001A, 1, 0, 0, 0},
      {"dvd-writer", "dvd-ram", 0x0012, 0, 0, 0, 0},
      {"cd-writer", "cd-r", 0x0009, -1, -1, 1, -1},
      {"legacy-cd-writer", "cd-r", 0x0009, -1, -1, 1, -1},
      {"reader", "cd-r", 0x0009, -1, -1, -1, -1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.profile) + " " + row.medium);
    auto r = MakeRecorder(row.profile, row.medium);
    auto h = Send(*r, {0x46, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 8);
    ASSERT_TRUE(h.Good());
    EXPECT_EQ(LoadBE16(h.data.data() + 6), row.currentProfile);
    EXPECT_EQ(FeatureCurrent(*r, 0x002A), row.f2A);
    EXPECT_EQ(FeatureCurrent(*r, 0x002B), row.f2B);
    EXPECT_EQ(FeatureCurrent(*r, 0x002E), row.f2E);
    EXPECT_EQ(FeatureCurrent(*r, 0x002F), row.f2F);
  }
}

TEST(SimDvd, ConfigurationListsAndFeatureBytes) {
  auto r = MakeRecorder("dvd-writer", "dvd+rw");
  auto all = Send(*r, {0x46, 0, 0, 0, 0, 0, 0, 0x10, 0, 0}, 4096);
  ASSERT_TRUE(all.Good());
  // The length field excludes its own four bytes. Equality shows that the reply was not cut off at
  // 4096 bytes, so the walk covers the complete list.
  ASSERT_EQ(LoadBE32(all.data.data()) + 4, all.data.size());
  // Walk the descriptors: codes ascend, the profile list comes first and marks DVD+RW current.
  size_t off = 8;
  // Starts below zero so that the profile list, code 0, passes the ascending check.
  int last = -1;
  bool plusRwCurrent = false;
  while (off + 4 <= all.data.size()) {
    uint16_t code = LoadBE16(all.data.data() + off);
    EXPECT_GT(static_cast<int>(code), last);
    last = code;
    if (code == 0)
      for (size_t p = off + 4; p < off + 4 + all.data[off + 3]; p += 4)
        if (LoadBE16(all.data.data() + p) == 0x001A) plusRwCurrent = all.data[p + 2] & 1;
    off += 4 + all.data[off + 3];
  }
  // Ending exactly on the last byte shows that the descriptor lengths add up.
  EXPECT_EQ(off, all.data.size());
  EXPECT_TRUE(plusRwCurrent);
  // RT = 1: current features only; DVD-R write (002Fh) is not current with DVD+RW loaded.
  auto cur = Send(*r, {0x46, 1, 0, 0, 0, 0, 0, 0x10, 0, 0}, 4096);
  ASSERT_TRUE(cur.Good());
  bool saw2A = false;
  for (size_t o = 8; o + 4 <= cur.data.size(); o += 4 + cur.data[o + 3]) {
    EXPECT_EQ(cur.data[o + 2] & 1, 1) << LoadBE16(cur.data.data() + o);
    EXPECT_NE(LoadBE16(cur.data.data() + o), 0x002F);
    saw2A = saw2A || LoadBE16(cur.data.data() + o) == 0x002A;
  }
  // Keeps the loop above from passing on an empty list.
  EXPECT_TRUE(saw2A);
  // Feature 002Eh bytes of the CD writer: SAO, raw, test write, R-W sub-code.
  auto cdw = MakeRecorder("cd-writer", "cd-r");
  auto cm = Send(*cdw, {0x46, 2, 0, 0x2E, 0, 0, 0, 0, 16, 0}, 16);
  ASSERT_EQ(cm.data.size(), 16u);
  // The mask skips bit 0x02, so the test makes no demand on it.
  EXPECT_EQ(cm.data[12] & 0x3D, 0x3D);
  auto legacy = MakeRecorder("legacy-cd-writer", "cd-r");
  auto lcm = Send(*legacy, {0x46, 2, 0, 0x2E, 0, 0, 0, 0, 16, 0}, 16);
  ASSERT_EQ(lcm.data.size(), 16u);
  EXPECT_EQ(lcm.data[12] & 0x38, 0x18);  // raw without SAO
  EXPECT_EQ(Send(*r, {0x46, 3, 0, 0, 0, 0, 0, 0, 16, 0}, 16).Sense(), "5/24/00");
}

// CLOSE TRACK/SESSION functions each medium knows: an unknown one is a bad CDB field; a known
// session close on an empty session is out of sequence; overwritable media accept their closes.
TEST(SimClose, FunctionsByMedium) {
  const struct {
    const char* medium;
    const char* byFunction[7];  // functions 0..6; "" = not tried
  } rows[] = {
      {"cd-r", {"", "ok", "5/2C/00", "5/24/00", "5/24/00", "5/24/00", "5/24/00"}},
      {"dvd-r", {"", "ok", "5/2C/00", "5/24/00", "5/24/00", "5/24/00", "5/24/00"}},
      {"dvd+r", {"", "ok", "5/2C/00", "5/24/00", "5/24/00", "5/2C/00", "5/2C/00"}},
      {"dvd+rw", {"", "ok", "ok", "ok", "5/24/00", "5/24/00", "5/24/00"}},
      {"dvd-ram", {"", "5/24/00", "5/24/00", "5/24/00", "5/24/00", "5/24/00", "5/24/00"}},
  };
  for (const auto& row : rows) {
    auto r = MakeRecorder("dvd-writer", row.medium);
    // One recorder takes all the functions in turn, so each row also shows that the earlier closes
    // did not change the later answers.
    for (uint8_t f = 1; f <= 6; ++f) {
      const CSimReply rep =
          Send(*r, {0x5B, 0, f, 0, 0, static_cast<uint8_t>(f == 1 ? 1 : 0), 0, 0, 0, 0});
      EXPECT_EQ(rep.Sense(), row.byFunction[f]) << row.medium << " function " << int(f);
    }
  }
  // DVD+R function 5 finalises like 6: the disc is complete afterwards.
  auto r = MakeRecorder("dvd-writer", "dvd+r");
  ASSERT_TRUE(SetWriteParameters(*r, DvdParams(2)).Good());
  ASSERT_TRUE(WriteBlocks(*r, 0, 16).Good());
  ASSERT_TRUE(CloseTrack(*r, 1).Good());
  ASSERT_TRUE(CloseSession(*r, 5).Good());
  EXPECT_EQ(DiscInfo(*r).data[2] & 0x03, 0x02);
  // Function 2 is known on DVD+R, but no open session is left, hence a sequence error and not a
  // bad CDB field.
  EXPECT_EQ(CloseSession(*r, 2).Sense(), "5/2C/00");
}

// Sequential DVD-R and DVD-RW: a session closed with multi-session 00b finalises the disc.
TEST(SimClose, SequentialDvdFinalisedByMultiSessionZero) {
  for (const char* medium : {"dvd-r", "dvd-rw"}) {
    SCOPED_TRACE(medium);
    auto r = MakeRecorder("dvd-writer", medium);
    ASSERT_TRUE(SetWriteParameters(*r, DvdParams(0, 0)).Good());
    ASSERT_TRUE(WriteBlocks(*r, 0, 20).Good());
    ASSERT_TRUE(CloseTrack(*r, 1).Good());
    ASSERT_TRUE(CloseSession(*r).Good());
    auto di = DiscInfo(*r);
    EXPECT_EQ(di.data[2] & 0x03, 0x02);  // complete disc
    EXPECT_EQ(di.data[4], 1);            // no further session
    EXPECT_EQ(TrackSize(*r, 1), 32u);    // closed on the ECC boundary
    // 20 blocks were padded to 32, so this is the address directly behind the track; it is refused
    // because the disc is complete.
    EXPECT_EQ(WriteBlocks(*r, 32, 16).Sense(), "5/21/02");
    EXPECT_EQ(CloseSession(*r).Sense(), "5/2C/00");
  }
}

}  // namespace
