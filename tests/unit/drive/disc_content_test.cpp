/*
 * Checks how raw drive replies become media type, disc status, free and used space, and file
 * system flags. A test fills in the reply bytes of a CMedium, Attach puts it behind a fake
 * transport, and DiscContentInfo::Probe or RefreshDiscInfo then sends commands that the medium
 * answers by opcode. The transport refers to the medium instead of copying it, so a test can
 * change the medium between two queries, and the medium must live as long as commands are sent.
 * The media type test scripts its own replies and reads the log back, and the record tests work on
 * plain bytes with no drive at all.
 */
#include "drive/disc_content.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "diag/log.h"
#include "platform/endian.h"
#include "support/drive_test_support.h"
#include "writers/dvd_writer.h"

namespace {

// A medium behind the scripted transport: disc information, capacity, track information,
// format capacities, a TOC and a few 2048-byte blocks.
struct CMedium {
  // When false, anything but INQUIRY (12h) is refused with 2/3A/00, so a drive can still be
  // identified while its tray is empty.
  bool present = true;
  std::vector<uint8_t> discInfo = std::vector<uint8_t>(134, 0);
  uint32_t lastLba = 0;
  std::vector<uint8_t> trackInfo = std::vector<uint8_t>(36, 0);
  // Left empty, READ FORMAT CAPACITIES is refused with 5/20/00, as by a drive that does not know
  // the command.
  std::vector<uint8_t> formatCapacities;
  std::vector<uint8_t> toc = std::vector<uint8_t>(804, 0);
  bool tocFails = false;
  // Keyed by LBA; a block that is not in the map reads as 2048 zero bytes instead of failing.
  std::map<uint32_t, std::vector<uint8_t>> blocks;

  CReply Answer(const CSentCommand& c) const {
    if (!present && c.cdb[0] != 0x12) return Check(2, 0x3A, 0);
    switch (c.cdb[0]) {
      case 0x51:
        return Good(discInfo);
      case 0x25: {
        std::vector<uint8_t> d(8, 0);
        StoreBE32(d.data(), lastLba);
        // Bytes 4 to 7 are the big-endian block length, so 08h in byte 6 gives 0800h = 2048.
        d[6] = 0x08;
        return Good(d);
      }
      case 0x52:
        return Good(trackInfo);
      case 0x23:
        return formatCapacities.empty() ? Check(5, 0x20, 0) : Good(formatCapacities);
      case 0x43:
        return tocFails ? Check(5, 0x24, 0) : Good(toc);
      case 0x28: {
        // The LBA is big-endian in bytes 2 to 5 of the CDB. The transfer length is not looked at:
        // the reply is one stored block whatever count was asked for.
        const uint32_t lba = LoadBE32(c.cdb.data() + 2);
        auto it = blocks.find(lba);
        return Good(it == blocks.end() ? std::vector<uint8_t>(2048, 0) : it->second);
      }
      default:
        return Good();
    }
  }
  // Builds a TOC reply with a 4-byte header and two 8-byte descriptors at offsets 4 and 12.
  // Control nibble 4 in 14h marks data, AAh is the lead-out's track number, and the addresses sit
  // 4 bytes into each descriptor, hence offsets 8 and 16.
  void SetDataTrack(uint32_t start, uint32_t leadOut) {
    toc[2] = 1, toc[3] = 1;
    toc[4 + 1] = 0x14, toc[4 + 2] = 1;
    StoreBE32(toc.data() + 8, start);
    toc[12 + 1] = 0x14, toc[12 + 2] = 0xAA;
    StoreBE32(toc.data() + 16, leadOut);
  }
  // Stores a volume descriptor in place of whatever the LBA held. The identifier must have at
  // least five characters, since exactly five bytes are copied without a terminator.
  void SetDescriptor(uint32_t lba, uint8_t type, const char* id, uint32_t volumeSpace = 0) {
    std::vector<uint8_t> b(2048, 0);
    b[0] = type;
    std::memcpy(b.data() + 1, id, 5);
    StoreBothEndianSize(b, volumeSpace);
    blocks[lba] = b;
  }
  // ISO9660 keeps the volume space size twice, little-endian at 80 and big-endian at 84: 1500
  // (5DCh) becomes DC 05 00 00 00 00 05 DC.
  static void StoreBothEndianSize(std::vector<uint8_t>& b, uint32_t v) {
    StoreLE32(b.data() + 80, v);
    StoreBE32(b.data() + 84, v);
  }
};

// Until the DVD writer's own media detection arrives, a test DVD writer reports the medium's
// book type after the drive's READ DISC INFORMATION.
class CTestDVDWriter : public CDVDWriter {
 public:
  // Can be changed between queries, but takes effect only at the next ReadDiscInfo.
  int32_t forcedType = mtDVDPRW;
  // The type is set after the base call, which fills the record first; when that call fails the
  // record is left as the base made it.
  BOOL ReadDiscInfo() override {
    if (!CCDDrive::ReadDiscInfo()) return 0;
    MutableDiscInfo()->mediaType = forcedType;
    return 1;
  }
};

template <typename Drive>
void Attach(Drive& d, CFakeTransport& t, const CMedium& m) {
  // INQUIRY is answered here and never reaches the medium, so the same drive identity serves every
  // medium.
  t.handler = [&m](const CSentCommand& c) {
    if (c.cdb[0] == 0x12) return Good(InquiryReply("ACME", "TEST", "1"));
    return m.Answer(c);
  };
  // Waits between retries return at once, which keeps the tests from sleeping.
  d.SetPauseFunction([](uint32_t) {});
  ASSERT_TRUE(d.InitializeAt(&t, 0, 0, 0, nullptr));
}

TEST(DiscContent, NoMediumGivesDefaults) {
  CFakeTransport t;
  CMedium m;
  m.present = false;
  CCDWriterMMC d;
  Attach(d, t, m);
  DiscContentInfo info;
  EXPECT_FALSE(info.Probe(d));
  EXPECT_EQ(d.GetDiscInfo()->GetMediaType(), mtNotLoaded);
  EXPECT_EQ(d.GetDiscInfo()->GetDiscStatus(), dsUnknown);
  EXPECT_EQ(d.GetDiscInfo()->GetSessionCount(), 0u);
  EXPECT_EQ(d.GetDiscInfo()->GetLastSessionStatus(), ssEmpty);
  EXPECT_FALSE(d.GetDiscInfo()->IsAppendable());
  EXPECT_EQ(info.GetTotalBlocks(), 0);
  EXPECT_FALSE(info.IsImportable());
  EXPECT_EQ(d.GetSenseRecord()->GetErrorCode(), cdMediaNotPresent);
}

TEST(DiscContent, BlankCDRSpaceFromTrackInformation) {
  CFakeTransport t;
  CMedium m;
  m.discInfo[2] = 0x00;  // empty disc, empty session
  // Byte 4 is the session count, byte 6 the last track of the last session, and FFh in byte 8 is
  // an undefined disc type, which becomes dtUnknown below.
  m.discInfo[4] = 1, m.discInfo[6] = 1, m.discInfo[8] = 0xFF;
  // Bit 0 of byte 7 says that the next writable address in bytes 12 to 15 is valid; bytes 16 to 19
  // hold the free blocks.
  m.trackInfo[7] = 0x01;
  StoreBE32(m.trackInfo.data() + 12, 0);
  StoreBE32(m.trackInfo.data() + 16, 359849);
  m.tocFails = true;
  CCDWriterMMC d;
  Attach(d, t, m);
  DiscContentInfo info;
  EXPECT_FALSE(info.Probe(d));  // no TOC on a blank disc, but the space stays
  EXPECT_EQ(info.GetFreeBlocks(), 359849);
  EXPECT_EQ(info.GetUsedBlocks(), 0);
  EXPECT_EQ(info.GetTotalBlocks(), 359849);
  const CDiscInfoRecord* r = d.GetDiscInfo();
  EXPECT_EQ(r->GetMediaType(), mtCD);
  EXPECT_EQ(r->GetDiscStatus(), dsEmpty);
  EXPECT_TRUE(r->IsAppendable());
  EXPECT_EQ(r->GetDiscType(), dtUnknown);
  // READ TRACK INFORMATION asked for track 1 (the last track in the last session).
  bool asked = false;
  // Each READ TRACK INFORMATION overwrites the result, so the last one sent decides. Byte 1 = 1
  // selects addressing by track number, and byte 5 is the low byte of that number.
  for (const auto& c : t.commands)
    if (c.cdb[0] == 0x52) asked = c.cdb[1] == 1 && c.cdb[5] == 1;
  EXPECT_TRUE(asked);
  // A plain drive answers no free space at all.
  CCDDrive reader;
  CFakeTransport t2;
  // The medium still offers 359849 free blocks, so the zeros below must come from the drive class
  // and not from the replies.
  Attach(reader, t2, m);
  reader.RefreshDiscInfo();
  EXPECT_EQ(reader.GetFreeBlocks(), 0u);
  EXPECT_EQ(reader.GetNextWritableAddress(), 0u);
}

TEST(DiscContent, ClosedCDWithIsoAndJoliet) {
  CFakeTransport t;
  CMedium m;
  // 0Eh is 1110 in binary: bits 0-1 = 2, disc complete, and bits 2-3 = 3, last session complete.
  m.discInfo[2] = 0x0E;  // complete disc, complete session
  m.discInfo[4] = 1, m.discInfo[6] = 1, m.discInfo[8] = 0x20;
  m.lastLba = 1999;
  m.SetDataTrack(0, 2000);
  m.SetDescriptor(16, 1, "CD001", 1500);
  // The rest of this block is zero, so type 2 with the CD001 identifier is enough for fsJoliet
  // here.
  m.SetDescriptor(17, 2, "CD001");
  m.SetDescriptor(18, 0xFF, "CD001");
  CCDWriterMMC d;
  Attach(d, t, m);
  // Drops the commands sent while attaching, so the opcode count below covers the probe alone.
  t.commands.clear();
  DiscContentInfo info;
  ASSERT_TRUE(info.Probe(d));
  EXPECT_EQ(info.GetFileSystems(), uint32_t{fsISO9660 | fsJoliet});
  EXPECT_TRUE(info.HasFileSystem(fsISO9660 | fsJoliet));
  EXPECT_FALSE(info.HasFileSystem(fsUDF));
  EXPECT_TRUE(info.IsImportable());
  // The volume size is the descriptor's 1500 plus one, while the used blocks of a CD are the last
  // LBA from READ CAPACITY, 1999, taken as it is.
  EXPECT_EQ(info.GetVolumeSize(), 1501);
  EXPECT_EQ(info.GetUsedBlocks(), 1999);
  EXPECT_EQ(info.GetFreeBlocks(), 0);
  EXPECT_EQ(t.CountOpcode(0x52), 0u);  // complete disc: no track information asked
  EXPECT_FALSE(d.GetDiscInfo()->IsAppendable());
  EXPECT_EQ(d.GetDiscInfo()->GetDiscType(), dtCDRomXA);
}

TEST(DiscContent, DescriptorScanKinds) {
  struct Case {
    const char* id;
    uint8_t type;
    uint32_t flags;
    BOOL iso;
  };
  const Case cases[] = {{"BEA01", 0, fsUDF, 0}, {"NSR02", 0, fsOther, 0}};
  for (const Case& c : cases) {
    CFakeTransport t;
    CMedium m;
    m.discInfo[2] = 0x0E;
    m.SetDataTrack(100, 3000);
    // The scan starts 16 blocks into the track, at 100 + 16 = 116; blocks 116 to 118 read as zeros
    // and the descriptor is found at 119.
    m.SetDescriptor(116 + 3, c.type, c.id);  // three empty blocks first are skipped
    CCDDrive d;
    Attach(d, t, m);
    DiscContentInfo info;
    ASSERT_TRUE(info.Probe(d)) << c.id;
    EXPECT_EQ(info.GetFileSystems(), c.flags) << c.id;
    EXPECT_EQ(info.IsISOFound(), c.iso) << c.id;
    EXPECT_TRUE(info.IsValid());
    EXPECT_FALSE(info.IsImportable());
  }
}

TEST(DiscContent, AudioCDIsNotImportable) {
  CFakeTransport t;
  CMedium m;
  m.discInfo[2] = 0x0E;
  m.lastLba = 200000;
  // 10h has control nibble 0, an audio track, where SetDataTrack writes 14h; no READ(10) may
  // follow.
  m.toc[2] = 1, m.toc[3] = 1, m.toc[4 + 1] = 0x10, m.toc[4 + 2] = 1;
  CCDDrive d;
  Attach(d, t, m);
  DiscContentInfo info;
  EXPECT_FALSE(info.Probe(d));
  EXPECT_FALSE(info.IsImportable());
  EXPECT_EQ(info.GetUsedBlocks(), 200000);  // space still filled
  EXPECT_EQ(t.CountOpcode(0x28), 0u);
}

TEST(DiscContent, DvdPlusRWSpaceFromFormatCapacities) {
  CFakeTransport t;
  CMedium m;
  m.discInfo[2] = 0x1E;
  // Deliberately different from the volume size, so that 1501 used blocks can only come from the
  // descriptor and not from READ CAPACITY.
  m.lastLba = 1000;
  m.SetDataTrack(0, 2000);
  m.SetDescriptor(16, 1, "CD001", 1500);
  m.SetDescriptor(17, 2, "CD001");
  m.formatCapacities = std::vector<uint8_t>(76, 0);
  // Byte 3 is the list length, 3 descriptors of 8 bytes = 24. They start at offsets 4, 12 and 20.
  m.formatCapacities[3] = 24;  // current descriptor + two formattable ones
  StoreBE32(m.formatCapacities.data() + 4, 2295104);
  StoreBE32(m.formatCapacities.data() + 12, 111);
  // The format type fills the upper six bits of the descriptor's fifth byte; type 26h is therefore
  // stored as 98h further down.
  m.formatCapacities[16] = 0x00 << 2;
  StoreBE32(m.formatCapacities.data() + 20, 2295104);
  m.formatCapacities[24] = 0x26 << 2;
  CTestDVDWriter d;
  Attach(d, t, m);
  DiscContentInfo info;
  ASSERT_TRUE(info.Probe(d));
  EXPECT_EQ(info.GetFileSystems(), uint32_t{fsISO9660 | fsJoliet});
  EXPECT_EQ(info.GetUsedBlocks(), 1501);
  EXPECT_EQ(info.GetTotalBlocks(), 2295104);
  EXPECT_EQ(info.GetFreeBlocks(), 2295104 - 1501);
  // Appendable even though byte 2 reports a complete disc, because a DVD+RW can be overwritten.
  EXPECT_TRUE(d.GetDiscInfo()->IsAppendable());

  // DVD-RAM: the current/maximum descriptor; DVD-RW: format 00h less READ CAPACITY.
  d.forcedType = mtDVDRam;
  d.RefreshDiscInfo();
  EXPECT_EQ(d.GetFreeBlocks(), 2295104u);
  EXPECT_EQ(d.GetDiscInfo()->GetDiscType(), dtUnknown);
  d.forcedType = mtDVDMRW;
  d.RefreshDiscInfo();
  EXPECT_EQ(d.GetFreeBlocks(), 0u);  // 111 blocks of format 00h, 1000 already used
  // No refresh follows, so the new capacity must be asked for inside GetFreeBlocks: 111 - 100 =
  // 11.
  m.lastLba = 100;
  EXPECT_EQ(d.GetFreeBlocks(), 11u);
}

TEST(DVDMediaType, FeaturesThenBookType) {
  // One row is a scripted drive and the type, result and log line expected from it. Rows with a
  // current feature refuse READ DVD STRUCTURE, which shows that the feature alone settles the
  // type.
  struct Case {
    const char* name;
    uint16_t currentFeature;  // 0: none current
    bool erasable;
    int bookType;  // -1: READ DVD STRUCTURE refused
    int32_t mediaType;
    BOOL result;
    const char* logLine;
  };
  const Case cases[] = {
      {"DVD+RW feature", 0x2A, true, -1, mtDVDPRW, 1,
       "CDVDWriter::DetermineMediaType - DVD+RW reported."},
      {"DVD+R feature", 0x2B, false, -1, mtDVDPR, 1,
       "CDVDWriter::DetermineMediaType - DVD+R reported."},
      {"DVD-RW by the erasable bit", 0x2F, true, -1, mtDVDMRW, 1,
       "CDVDWriter::DetermineMediaType - DVD-RW reported."},
      {"DVD-R", 0x2F, false, -1, mtDVDMR, 1, "CDVDWriter::DetermineMediaType - DVD-R reported."},
      {"book type DVD-ROM", 0, false, 0, mtDVDRom, 1,
       "CDVDWriter::ReadDiscInfo - DVD Book Type: DVD-ROM"},
      {"book type DVD-RAM", 0, true, 1, mtDVDRam, 1,
       "CDVDWriter::ReadDiscInfo - DVD Book Type: DVD-RAM"},
      {"book type 5", 0, false, 5, 5, 1, "CDVDWriter::ReadDiscInfo - DVD Book Type: Not Reported"},
      {"a CD keeps its type", 0, true, -1, mtCDRW, 0, "Read DVD Structure Failed."},
  };
  for (const Case& c : cases) {
    char path[] = "/tmp/orvane_dvd_logXXXXXX";
    close(mkstemp(path));
    CLog log;
    ASSERT_TRUE(log.Open(path));
    CFakeTransport t;
    t.handler = [&](const CSentCommand& cmd) -> CReply {
      switch (cmd.cdb[0]) {
        case 0x12:
          return Good(InquiryReply("ACME", "DVD", "1"));
        case 0x51: {
          std::vector<uint8_t> d(134, 0);
          // Only the erasable bit differs between rows. It tells DVD-RW from DVD-R under feature
          // 2Fh, and gives mtCDRW when no DVD type is found.
          d[2] = c.erasable ? 0x10 : 0;
          return Good(d);
        }
        case 0x46: {
          const uint16_t code = static_cast<uint16_t>(cmd.cdb[2] << 8 | cmd.cdb[3]);
          std::vector<uint8_t> r = FeatureReply(code, code == c.currentFeature, {0, 0, 0, 0, 0});
          return Good(r);
        }
        case 0xAD: {
          if (c.bookType < 0) return Check(5, 0x30, 0x02);
          EXPECT_EQ(cmd.cdb.size(), 12u);
          // Bytes 8 and 9 are the allocation length, 0804h = 2052: a 4-byte header and 2048 bytes
          // of data.
          EXPECT_EQ(cmd.cdb[8], 0x08);
          EXPECT_EQ(cmd.cdb[9], 0x04);
          std::vector<uint8_t> d(2052, 0);
          // The book type is the high nibble of the first byte after the header, so type 5 is sent
          // as 51h.
          d[4] = static_cast<uint8_t>(c.bookType << 4 | 0x01);
          return Good(d);
        }
        default:
          return Good();
      }
    };
    CDVDWriter d;
    ASSERT_TRUE(d.InitializeAt(&t, 0, 0, 0, &log));
    d.EnableLog(1);
    EXPECT_EQ(d.RefreshDiscInfo(), c.result) << c.name;
    EXPECT_EQ(d.GetDiscInfo()->GetMediaType(), c.mediaType) << c.name;
    log.Close();
    std::ifstream in(path);
    bool seen = false;
    // Compares only the start of a line, since more text may follow the message.
    for (std::string l; std::getline(in, l);) seen = seen || l.rfind(c.logLine, 0) == 0;
    EXPECT_TRUE(seen) << c.name;
    std::remove(path);
  }
}

TEST(DiscInfoRecord, AccessorsAndAppendableRule) {
  CDiscInfoRecord r;
  EXPECT_EQ(r.GetDiscStatus(), dsUnknown);
  EXPECT_EQ(r.GetMediaType(), mtNotLoaded);
  r.valid = 1;
  r.data[2] = 0x19;  // erasable, last session reserved (2), disc incomplete (1)
  // The high bytes lie apart from the low ones: 01h in byte 9 and 02h in byte 4 make 0102h = 258
  // sessions, and bytes 11 and 6 make 0105h = 261.
  r.data[4] = 0x02, r.data[9] = 0x01;
  r.data[6] = 0x05, r.data[11] = 0x01;
  r.data[7] = 0x03;
  // Minute, second, frame 1:02:03 at 75 frames a second: 1 x 60 x 75 = 4500, 2 x 75 = 150, plus 3.
  r.data[17] = 1, r.data[18] = 2, r.data[19] = 3;
  EXPECT_EQ(r.GetDiscStatus(), dsIncomplete);
  EXPECT_EQ(r.GetLastSessionStatus(), ssReserved);
  EXPECT_TRUE(r.IsErasable());
  EXPECT_EQ(r.GetSessionCount(), 258u);
  EXPECT_EQ(r.GetLastTrackInLastSession(), 261u);
  EXPECT_EQ(r.GetBackgroundFormatStatus(), 3);
  EXPECT_EQ(r.GetLastLeadInStartFrames(), 4500u + 150u + 3u);
  // With a last session that is not empty, the three rewritable DVD types stay appendable; a CD-RW
  // does not, although it is erasable.
  const std::pair<int32_t, BOOL> rule[] = {{mtDVDRam, 1}, {mtDVDMRW, 1}, {mtDVDPRW, 1},
                                           {mtDVDMR, 0},  {mtDVDPR, 0},  {mtCDRW, 0},
                                           {mtCD, 0},     {mtDVDRom, 0}, {5, 0}};
  for (auto [type, appendable] : rule) {
    r.mediaType = type;
    EXPECT_EQ(r.IsAppendable(), appendable) << type;
  }
  r.data[2] = 0x01;  // last session empty
  for (int32_t type : {mtDVDMR, mtDVDPR, mtCDRW, mtCD}) {
    r.mediaType = type;
    EXPECT_TRUE(r.IsAppendable()) << type;
  }
}

TEST(DiscInfoRecord, FormatATIP) {
  CAtipRecord a;
  EXPECT_EQ(FormatATIP(a), "00:00:00-00:00:00");
  // Bytes 8 to 10 are the lead-in start and bytes 12 to 14 the last possible lead-out start, in
  // plain binary and not BCD.
  a.data[8] = 97, a.data[9] = 26, a.data[10] = 66;
  a.data[12] = 79, a.data[13] = 59, a.data[14] = 74;
  EXPECT_EQ(FormatATIP(a), "97:26:66-79:59:74");
  a.data[9] = 75;  // seconds beyond 59 carry into the minutes
  EXPECT_EQ(FormatATIP(a), "98:15:66-79:59:74");
}

}  // namespace
