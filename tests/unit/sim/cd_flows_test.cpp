// CD-R and CD-RW media through track-at-once recording, closing, multi-session and erasing.

#include <gtest/gtest.h>

#include "platform/endian.h"
#include "support/sim_test_util.h"

namespace {

struct CTrackView {
  uint32_t start, nwa, free, size;
  bool nwaValid, blank;
};

CTrackView ViewTrack(const CSimReply& rep) {
  CTrackView v{};
  EXPECT_TRUE(rep.Good()) << rep.Sense();
  if (rep.data.size() < 28) return v;
  const uint8_t* d = rep.data.data();
  v.start = LoadBE32(d + 8);
  v.nwa = LoadBE32(d + 12);
  v.free = LoadBE32(d + 16);
  v.size = LoadBE32(d + 24);
  v.nwaValid = d[7] & 1;
  v.blank = d[6] & 0x40;
  return v;
}

TEST(SimCd, BlankCdRDescribesItself) {
  auto r = MakeRecorder("cd-writer", "cd-r");
  auto di = DiscInfo(*r);
  ASSERT_TRUE(di.Good()) << di.Sense();
  ASSERT_EQ(di.data.size(), 34u);
  EXPECT_EQ(di.data[2], 0x00);  // not erasable, empty session, empty disc
  EXPECT_EQ(di.data[4], 1);     // one (empty) session
  EXPECT_EQ(di.data[6], 1);
  EXPECT_EQ(di.data[17], 97);
  EXPECT_EQ(di.data[18], 26);
  EXPECT_EQ(di.data[19], 66);
  EXPECT_EQ(di.data[21], 79);
  EXPECT_EQ(di.data[22], 59);
  EXPECT_EQ(di.data[23], 74);
  auto t = ViewTrack(TrackInfo(*r, 1));
  EXPECT_TRUE(t.blank);
  EXPECT_TRUE(t.nwaValid);
  EXPECT_EQ(t.nwa, 0u);
  EXPECT_EQ(t.free, 359849u);
  auto atip = Send(*r, {0x43, 0x02, 0x04, 0, 0, 0, 0, 0, 32, 0}, 32);
  ASSERT_TRUE(atip.Good()) << atip.Sense();
  EXPECT_EQ(std::vector<uint8_t>(atip.data.begin() + 8, atip.data.begin() + 11),
            (std::vector<uint8_t>{97, 26, 66}));
  EXPECT_EQ(std::vector<uint8_t>(atip.data.begin() + 12, atip.data.begin() + 15),
            (std::vector<uint8_t>{79, 59, 74}));
  EXPECT_EQ(atip.data[6] & 0x40, 0);  // CD-R, not rewritable
  EXPECT_EQ(Send(*r, {0x43, 0, 0, 0, 0, 0, 0, 3, 0x24, 0}, 804).Sense(), "5/24/00");  // no TOC yet
  auto rw = MakeRecorder("cd-writer", "cd-rw");
  EXPECT_EQ(DiscInfo(*rw).data[2], 0x10);
  EXPECT_EQ(Send(*rw, {0x43, 0x02, 0x04, 0, 0, 0, 0, 0, 32, 0}, 32).data[6] & 0x40, 0x40);
}

TEST(SimCd, TrackAtOnceNextWritableAddressAndSessions) {
  auto r = MakeRecorder("cd-writer", "cd-r");
  ASSERT_TRUE(SetWriteParameters(*r, {}).Good());
  ASSERT_TRUE(WriteBlocks(*r, 0, 300).Good());
  EXPECT_EQ(WriteBlocks(*r, 5, 1).Sense(), "5/21/02");    // not the next writable address
  EXPECT_EQ(WriteBlocks(*r, 301, 1).Sense(), "5/21/02");  // a gap
  EXPECT_EQ(CloseSession(*r).Sense(), "5/72/03");         // track 1 still open
  ASSERT_TRUE(CloseTrack(*r, 1).Good());
  // Track 1 now holds its 2 run-out blocks; track 2 starts after link + run-in (5 blocks).
  auto t1 = ViewTrack(TrackInfo(*r, 1));
  EXPECT_EQ(t1.size, 302u);
  EXPECT_FALSE(t1.nwaValid);
  auto t2 = ViewTrack(TrackInfo(*r, 2));
  EXPECT_EQ(t2.start, 307u);
  EXPECT_EQ(t2.nwa, 307u);
  EXPECT_EQ(t2.free, 359849u - 307u);
  // By address: block 50 lies in track 1, block 1000 in the invisible track 2.
  auto byLba = [&](uint32_t lba) {
    return Send(
        *r, {0x52, 0, 0, 0, static_cast<uint8_t>(lba >> 8), static_cast<uint8_t>(lba), 0, 0, 36, 0},
        36);
  };
  EXPECT_EQ(byLba(50).data[2], 1);
  EXPECT_EQ(byLba(1000).data[2], 2);
  EXPECT_EQ(Send(*r, {0x52, 1, 0, 0, 0, 9, 0, 0, 36, 0}, 36).Sense(), "5/24/00");  // no track 9
  ASSERT_TRUE(WriteBlocks(*r, 307, 320).Good());
  ASSERT_TRUE(CloseTrack(*r, 2).Good());
  ASSERT_TRUE(CloseSession(*r).Good());
  // Lead-out of session 1 at 629; session 2 after 6750 lead-out + 4500 lead-in + 150 pre-gap.
  auto di = DiscInfo(*r);
  EXPECT_EQ(di.data[2] & 0x0F, 0x01);  // incomplete disc, empty last session
  EXPECT_EQ(di.data[4], 2);
  EXPECT_EQ(di.data[5], 3);
  auto t3 = ViewTrack(TrackInfo(*r, 2, true));
  EXPECT_EQ(t3.start, 629u + 11400u);
  EXPECT_EQ(t3.nwa, 12029u);
  auto toc = Send(*r, {0x43, 0, 0, 0, 0, 0, 0, 3, 0x24, 0}, 804);
  ASSERT_TRUE(toc.Good()) << toc.Sense();
  ASSERT_EQ(toc.data.size(), 4u + 3 * 8);
  EXPECT_EQ(toc.data[2], 1);
  EXPECT_EQ(toc.data[3], 2);
  EXPECT_EQ(LoadBE32(&toc.data[4 + 8 + 4]), 307u);
  EXPECT_EQ(toc.data[4 + 16 + 2], 0xAA);
  EXPECT_EQ(LoadBE32(&toc.data[4 + 16 + 4]), 629u);
  auto tocMsf = Send(*r, {0x43, 0x02, 0, 0, 0, 0, 0, 3, 0x24, 0}, 804);
  EXPECT_EQ(std::vector<uint8_t>(tocMsf.data.begin() + 4 + 8 + 4, tocMsf.data.begin() + 4 + 8 + 8),
            (std::vector<uint8_t>{0, 0, 6, 7}));  // LBA 307 + 150 = 00:06:07
  EXPECT_EQ(toc.data[4 + 1], 0x14) << "a data track recorded track at once is uninterrupted";
  // The PMA lists both tracks with their start and stop times.
  auto pma = Send(*r, {0x43, 0x02, 3, 0, 0, 0, 0, 0, 0x24, 0}, 0x24);
  ASSERT_TRUE(pma.Good()) << pma.Sense();
  EXPECT_EQ(LoadBE16(pma.data.data()), 2u + 2 * 11);
  auto sessionInfo = Send(*r, {0x43, 0, 1, 0, 0, 0, 0, 0, 12, 0}, 12);
  ASSERT_TRUE(sessionInfo.Good());
  EXPECT_EQ(sessionInfo.data[3], 1);
  EXPECT_EQ(sessionInfo.data[6], 1);
  // The second session, closed with multi-session 00b, finalises the disc.
  ASSERT_TRUE(WriteBlocks(*r, 12029, 300).Good());
  ASSERT_TRUE(CloseTrack(*r, 3).Good());
  CWriteParams last;
  last.multiSession = 0;
  ASSERT_TRUE(SetWriteParameters(*r, last).Good());
  ASSERT_TRUE(CloseSession(*r).Good());
  di = DiscInfo(*r);
  EXPECT_EQ(di.data[2] & 0x0F, 0x0E);  // complete disc, complete session
  EXPECT_EQ(di.data[4], 2);
  EXPECT_EQ(WriteBlocks(*r, 12331, 1).Sense(), "5/21/02");
  EXPECT_EQ(ViewTrack(TrackInfo(*r, 3)).size, 302u);
  auto sessionInfo2 = Send(*r, {0x43, 0, 1, 0, 0, 0, 0, 0, 12, 0}, 12);
  EXPECT_EQ(sessionInfo2.data[3], 2);
  EXPECT_EQ(sessionInfo2.data[6], 3);
  EXPECT_EQ(LoadBE32(&sessionInfo2.data[8]), 12029u);
}

TEST(SimCd, RecordedBlocksReadBackAndRunOutIsUnreadable) {
  auto r = MakeRecorder("cd-writer", "cd-r");
  ASSERT_TRUE(SetWriteParameters(*r, {}).Good());
  ASSERT_TRUE(WriteBlocks(*r, 0, 300, 2048, 7).Good());
  ASSERT_TRUE(CloseTrack(*r, 1).Good());
  auto rd = Send(*r, {0x28, 0, 0, 0, 0, 28, 0, 0, 2, 0}, 4096);
  ASSERT_TRUE(rd.Good()) << rd.Sense();
  EXPECT_EQ(rd.data[0], 28 + 7);
  EXPECT_EQ(rd.data[2048], 29 + 7);
  auto cd = Send(*r, {0xBE, 0, 0, 0, 0, 3, 0, 0, 1, 0x10, 0, 0}, 2048);
  ASSERT_TRUE(cd.Good()) << cd.Sense();
  EXPECT_EQ(cd.data[100], 3 + 7);
  EXPECT_EQ(Send(*r, {0x28, 0, 0, 0, 0x01, 0x2C, 0, 0, 1, 0}, 2048).Sense(),
            "3/11/00");  // run-out, LBA 300
  EXPECT_EQ(Send(*r, {0x28, 0, 0, 0, 0x01, 0x36, 0, 0, 1, 0}, 2048).Sense(), "5/21/00");
  auto cap = Send(*r, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
  EXPECT_EQ(LoadBE32(cap.data.data()), 301u);
}

TEST(SimCd, AudioTrackAtOnceKeepsModeAndReadsRaw) {
  auto r = MakeRecorder("cd-writer", "cd-r");
  CWriteParams audio;
  audio.trackMode = 0;
  audio.blockType = 0;
  ASSERT_TRUE(SetWriteParameters(*r, audio).Good());
  EXPECT_EQ(WriteBlocks(*r, 0, 4, 2048).Sense(), "5/24/00");  // 2352-byte blocks expected
  ASSERT_TRUE(WriteBlocks(*r, 0, 300, 2352, 1).Good());
  ASSERT_TRUE(SetWriteParameters(*r, {}).Good());
  EXPECT_EQ(WriteBlocks(*r, 300, 1).Sense(), "5/64/00");  // an audio track cannot go on as data
  ASSERT_TRUE(SetWriteParameters(*r, audio).Good());
  ASSERT_TRUE(CloseTrack(*r, 1).Good());
  EXPECT_EQ(Send(*r, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2048).Sense(), "5/64/00");
  auto cd = Send(*r, {0xBE, 0x04, 0, 0, 0, 2, 0, 0, 1, 0x10, 0, 0}, 2352);
  ASSERT_TRUE(cd.Good()) << cd.Sense();
  ASSERT_EQ(cd.data.size(), 2352u);
  EXPECT_EQ(cd.data[2351], 3);
  EXPECT_EQ(Send(*r, {0xBE, 0x08, 0, 0, 0, 2, 0, 0, 1, 0x10, 0, 0}, 2352).Sense(),
            "5/64/00");  // expected mode 1
}

TEST(SimCd, ErasingCdRwFullAndMinimalWithImmediateBit) {
  for (uint8_t type : {0, 1}) {
    SCOPED_TRACE(type);
    auto r = MakeRecorder("cd-writer", "cd-rw");
    CSimTiming timing;
    timing.operationPolls = 3;
    r->SetTiming(timing);
    ASSERT_TRUE(SetWriteParameters(*r, {}).Good());
    ASSERT_TRUE(WriteBlocks(*r, 0, 300).Good());
    ASSERT_TRUE(CloseTrack(*r, 1).Good());
    ASSERT_TRUE(CloseSession(*r).Good());
    ASSERT_TRUE(
        Send(*r, {0xA1, static_cast<uint8_t>(0x10 | type), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
    for (int k = 0; k < 3; ++k) EXPECT_EQ(Send(*r, {0, 0, 0, 0, 0, 0}).Sense(), "2/04/07");
    EXPECT_EQ(Send(*r, {0, 0, 0, 0, 0, 0}).Sense(), "ok");
    auto di = DiscInfo(*r);
    EXPECT_EQ(di.data[2], 0x10);  // erasable, empty
    EXPECT_EQ(ViewTrack(TrackInfo(*r, 1)).nwa, 0u);
    EXPECT_EQ(Send(*r, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2048).Sense(), "5/21/00");
  }
  auto cdr = MakeRecorder("cd-writer", "cd-r");
  EXPECT_EQ(Send(*cdr, {0xA1, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Sense(), "5/30/05");
  auto rw = MakeRecorder("cd-writer", "cd-rw");
  // Blank a track: a blank disc has none to take back.
  EXPECT_EQ(Send(*rw, {0xA1, 0x02, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}).Sense(), "5/2C/00");
}

TEST(SimCd, ImmediateCloseAnswersLongWriteInProgress) {
  auto r = MakeRecorder("cd-writer", "cd-r");
  CSimTiming timing;
  timing.operationPolls = 2;
  r->SetTiming(timing);
  ASSERT_TRUE(SetWriteParameters(*r, {}).Good());
  ASSERT_TRUE(WriteBlocks(*r, 0, 300).Good());
  ASSERT_TRUE(CloseTrack(*r, 1, true).Good());
  auto rs = Send(*r, {0x03, 0, 0, 0, 18, 0}, 18);  // polling by REQUEST SENSE also counts
  EXPECT_EQ(rs.data[2], 0x02);
  EXPECT_EQ(rs.data[12], 0x04);
  EXPECT_EQ(rs.data[13], 0x08);
  EXPECT_EQ(rs.data[15] & 0x80, 0x80);  // progress indication valid
  auto tur = Send(*r, {0, 0, 0, 0, 0, 0});
  EXPECT_EQ(tur.Sense(), "2/04/08");
  EXPECT_EQ(tur.out.sense[15] & 0x80, 0x80);
  EXPECT_EQ(Send(*r, {0, 0, 0, 0, 0, 0}).Sense(), "ok");
}

TEST(SimCd, WritesRefusedOnPressedMediaReadersAndClosedDiscs) {
  auto audio =
      MakeRecorder("dvd-writer", "dvd-rom:" + std::string(ORVANE_SOURCE_DIR) + "/CMakeLists.txt");
  EXPECT_EQ(WriteBlocks(*audio, 0, 1).Sense(), "5/30/05");
  auto reader = MakeRecorder("reader", "cd-r");
  EXPECT_EQ(WriteBlocks(*reader, 0, 1).Sense(), "5/20/00");
  EXPECT_EQ(CloseSession(*reader).Sense(), "5/20/00");
  auto cdOnly = MakeRecorder("cd-writer", "dvd+rw");
  EXPECT_EQ(Send(*cdOnly, {0, 0, 0, 0, 0, 0}).Sense(), "2/30/00");  // cannot read DVD media
}

// SYNCHRONIZE CACHE after track-at-once writing ends the track (run-out, next track behind link
// and run-in), so a session close needs no CLOSE TRACK; test writing and a reserved track keep
// their state until closed explicitly.
TEST(SimCd, SynchronizeCacheEndsTheTrackAtOnceTrack) {
  struct Case {
    const char* name;
    bool test;
    uint32_t reserve;  // RESERVE TRACK size first, 0 for none
    bool trackEnded;
    const char* closeSession;  // sense of CLOSE SESSION afterwards
  };
  const Case cases[] = {
      {"track at once", false, 0, true, "ok"},
      {"test writing", true, 0, false, "ok"},
      {"reserved track", false, 400, false, "5/72/04"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = MakeRecorder("cd-writer", "cd-r");
    CWriteParams p;
    p.test = c.test;
    ASSERT_TRUE(SetWriteParameters(*r, p).Good());
    if (c.reserve) {
      ASSERT_TRUE(Send(*r, {0x53, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(c.reserve >> 8),
                            static_cast<uint8_t>(c.reserve), 0})
                      .Good());
    }
    ASSERT_TRUE(WriteBlocks(*r, 0, 300).Good());
    ASSERT_TRUE(Send(*r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
    auto t1 = ViewTrack(TrackInfo(*r, 1));
    if (c.trackEnded) {
      EXPECT_EQ(t1.size, 302u);  // 300 blocks + 2 run-out
      EXPECT_FALSE(t1.nwaValid);
      auto t2 = ViewTrack(TrackInfo(*r, 2));
      EXPECT_EQ(t2.start, 307u);
      EXPECT_EQ(t2.nwa, 307u);
      EXPECT_EQ(WriteBlocks(*r, 300, 1).Sense(), "5/21/02");  // track 1 takes no more blocks
    } else {
      EXPECT_TRUE(t1.nwaValid);
      EXPECT_EQ(t1.nwa, c.test ? 0u : 300u);
    }
    EXPECT_EQ(CloseSession(*r).Sense(), c.closeSession);
  }
}

// A track-at-once track lasts 4 s (300 blocks) at least. One that is shorter cannot be ended:
// SYNCHRONIZE CACHE and CLOSE TRACK answer COMMAND SEQUENCE ERROR and leave it open, the session
// cannot close over it, and the blocks it lacks can still be written. On DVD there is no such
// minimum.
TEST(SimCd, ATrackAtOnceTrackShorterThanFourSecondsIsNotEnded) {
  for (const uint32_t size : {2048u, 2352u}) {
    SCOPED_TRACE(size);
    auto r = MakeRecorder("cd-writer", "cd-r");
    CWriteParams p;
    if (size == 2352) p.trackMode = 0, p.blockType = 0;
    ASSERT_TRUE(SetWriteParameters(*r, p).Good());
    ASSERT_TRUE(WriteBlocks(*r, 0, 299, size).Good());
    EXPECT_EQ(Send(*r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Sense(), "5/2C/00");
    EXPECT_EQ(CloseTrack(*r, 1).Sense(), "5/2C/00");
    EXPECT_EQ(CloseSession(*r).Sense(), "5/72/03");
    auto t1 = ViewTrack(TrackInfo(*r, 1));
    EXPECT_TRUE(t1.nwaValid);
    EXPECT_EQ(t1.nwa, 299u);
    ASSERT_TRUE(WriteBlocks(*r, 299, 1, size).Good());
    ASSERT_TRUE(Send(*r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
    EXPECT_EQ(ViewTrack(TrackInfo(*r, 1)).size, 302u);
    EXPECT_TRUE(CloseSession(*r).Good());
  }
  auto dvd = MakeRecorder("dvd-writer", "dvd-r");
  CWriteParams incremental;
  incremental.writeType = 0;
  ASSERT_TRUE(SetWriteParameters(*dvd, incremental).Good());
  ASSERT_TRUE(WriteBlocks(*dvd, 0, 16).Good());
  EXPECT_TRUE(Send(*dvd, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
  EXPECT_TRUE(CloseTrack(*dvd, 1).Good());
}

TEST(SimCd, ReserveTrackFixesSizeAndNextTrack) {
  auto r = MakeRecorder("cd-writer", "cd-r");
  ASSERT_TRUE(SetWriteParameters(*r, {}).Good());
  EXPECT_EQ(Send(*r, {0x53, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Sense(), "5/24/00");
  ASSERT_TRUE(Send(*r, {0x53, 0, 0, 0, 0, 0, 0, 0, 200, 0}).Good());
  auto t1 = ViewTrack(TrackInfo(*r, 1));
  EXPECT_EQ(t1.size, 200u);
  EXPECT_EQ(t1.free, 200u);
  auto t2 = ViewTrack(TrackInfo(*r, 2));
  EXPECT_EQ(t2.start, 205u);
  EXPECT_TRUE(t2.blank);
  // A second reservation takes the next (invisible) track.
  ASSERT_TRUE(Send(*r, {0x53, 0, 0, 0, 0, 0, 0, 0, 100, 0}).Good());
  EXPECT_EQ(ViewTrack(TrackInfo(*r, 2)).size, 100u);
  EXPECT_EQ(ViewTrack(TrackInfo(*r, 3)).start, 310u);
  // Both reserved tracks are writable at their own next writable address.
  ASSERT_TRUE(WriteBlocks(*r, 205, 10).Good());
  ASSERT_TRUE(WriteBlocks(*r, 0, 150).Good());
  EXPECT_EQ(WriteBlocks(*r, 150, 51).Sense(), "5/21/00");  // beyond the reservation
  EXPECT_EQ(CloseSession(*r).Sense(), "5/72/04");
  ASSERT_TRUE(CloseTrack(*r, 1).Good());
  EXPECT_EQ(ViewTrack(TrackInfo(*r, 1)).size, 200u);
}

}  // namespace
