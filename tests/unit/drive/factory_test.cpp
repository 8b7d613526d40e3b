/*
 * Exercises the path from a probed drive to the object that represents it, with a scripted
 * transport answering in place of hardware. The table tests look up option rows directly. The
 * factory and probe tests build a script of replies, point the transport's handler at it and only
 * then call Initialize, which reads the drive through that handler; class choice and object
 * creation work from the initialised probe. The closing test fills a drive with distinctive state
 * and checks that both ways of copying it lose nothing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "diag/log.h"
#include "drive/drive_factory.h"
#include "support/drive_test_support.h"
#include "writers/dvd_writer.h"

namespace {

// Pins the table's shape, so adding or removing a row means updating these totals. The four
// families named here cover 104 + 31 + 14 + 8 = 157 of the 184 rows, leaving 27 rows for the other
// eight families.
TEST(DriveOptionTable, RowsFamiliesAndEndMarker) {
  EXPECT_EQ(kDriveOptionCount, 184u);
  // The count excludes the end marker, so indexing with the count itself is valid and lands on the
  // row whose family is null.
  const CDriveOption& end = kDriveOptionTable[kDriveOptionCount];
  EXPECT_EQ(end.family, nullptr);
  std::map<std::string, int> perFamily;
  // Each family pointer becomes a std::string key, so a null family before the end marker would be
  // undefined behaviour here, not a failed expectation.
  for (size_t i = 0; i < kDriveOptionCount; ++i) ++perFamily[kDriveOptionTable[i].family];
  EXPECT_EQ(perFamily["generic-mmc"], 104);
  EXPECT_EQ(perFamily["generic-mmc-raw"], 31);
  EXPECT_EQ(perFamily["plextor"], 14);
  EXPECT_EQ(perFamily["teac-cdr55"], 8);
  EXPECT_EQ(perFamily.size(), 12u);
  EXPECT_EQ(kDriveFamilyCount, 1u);
}

// One lookup and the row it should find. When family is null the lookup must fail, and rowModel is
// not read.
struct MatchCase {
  const char* vendor;
  const char* model;
  const char* family;  // null: no row
  const char* rowModel;
};

// The vendor must match exactly, while a row's model may match anywhere inside the drive's model.
// For "CD-ROM PX-40TS" both "CD-ROM" (6 characters) and "PX-40TS" (7 characters, starting at
// offset 7) fit, and the longer one wins. "CD-ROM PX-63" has no such longer row and falls back to
// "CD-ROM". Between equal lengths the earlier row wins, so table order matters for duplicates.
TEST(DriveOptionTable, LongestModelMatchWins) {
  const MatchCase cases[] = {
      {"PLEXTOR", "CD-R   PX-W1210A", "generic-mmc", "CD-R   PX-W1210"},  // first row
      {"LG", "DVD-ROM DRN8080B", "generic-mmc", "DVD-ROM DRN8080B"},
      {"SONY", "CD-ROM CDU-76S", "plextor", "CD-ROM CDU-76"},  // longer than "CD-ROM"
      {"SONY", "CD-ROM XYZ", "plextor", "CD-ROM"},
      {"PLEXTOR", "CD-ROM PX-40TS", "plextor-scan", "PX-40TS"},
      {"PLEXTOR", "CD-ROM PX-63", "plextor-scan", "CD-ROM"},
      {"SAF", "CD-R2006PLUS", "plextor", "CD-R2006PLUS"},  // listed twice: the earlier row
      {"plextor", "CD-R   PX-W1210", nullptr, nullptr},    // vendor is case-sensitive
      {"PLEXTOR", "CD-R PX-W1210", nullptr, nullptr},      // internal blanks matter
      {"ACME", "CD-ROM", nullptr, nullptr},
  };
  for (const MatchCase& c : cases) {
    const CDriveOption* row = FindDriveOption(c.vendor, c.model);
    if (c.family == nullptr) {
      EXPECT_EQ(row, nullptr) << c.vendor << " " << c.model;
      // Skips the checks below, which would dereference the null row.
      continue;
    }
    // ASSERT rather than EXPECT, because the next lines dereference row; a failure here ends the
    // test and leaves later cases unrun.
    ASSERT_NE(row, nullptr) << c.vendor << " " << c.model;
    EXPECT_STREQ(row->family, c.family) << c.model;
    EXPECT_STREQ(row->model, c.rowModel) << c.model;
  }
}

// One scripted drive and the class it should get. The reads and writes bytes feed the capabilities
// page, and features maps a feature number to the data bytes the drive reports for it.
struct ClassCase {
  const char* name;
  const char* vendor;
  const char* model;
  uint8_t reads, writes;
  std::map<uint16_t, std::vector<uint8_t>> features;
  eDriveClass expected;
};

// A table match can override what the capabilities say: "DVD-ROM DRN8080B" and "DVD-ROM 16X"
// report the same bytes, 0x3F and 0x00, yet the first becomes an MMC writer because of its
// generic-mmc row. Without such a row the write abilities decide. Feature 0x2A alone lifts a 0x07
// writer to the DVD class, feature 0x2B alone does not, and 0x17 does so through its extra bit 4.
TEST(DriveFactory, ClassByTableThenCapabilities) {
  const std::vector<ClassCase> cases = {
      {"reader", "ACME", "DVD-ROM 16X", 0x3F, 0x00, {}, eDriveClass::kCDDrive},
      {"forced generic-mmc", "LG", "DVD-ROM DRN8080B", 0x3F, 0x00, {}, eDriveClass::kCDWriterMMC},
      {"cd-rw", "ACME", "CD-RW 52X", 0x03, 0x07, {}, eDriveClass::kCDWriterMMC},
      {"dvd+rw feature only",
       "ACME",
       "COMBO",
       0x3F,
       0x07,
       {{0x2A, {1, 0, 0, 0, 0}}},
       eDriveClass::kDVDWriter},
      {"dvd+r feature only",
       "ACME",
       "COMBO",
       0x3F,
       0x07,
       {{0x2B, {1, 0, 0, 0, 0}}},
       eDriveClass::kCDWriterMMC},
      {"dvd-r bit", "ACME", "DVDRW", 0x3F, 0x17, {}, eDriveClass::kDVDWriter},
      {"dvd-ram only", "ACME", "RAM", 0x3F, 0x20, {}, eDriveClass::kDVDWriter},
      // A longer match of a family without a constructor keeps the drive out of generic-mmc.
      {"plextor family", "SONY", "CD-ROM CDU-76", 0x03, 0x00, {}, eDriveClass::kCDDrive},
  };
  for (const ClassCase& c : cases) {
    // Transport and script are rebuilt for each case, so no reply or recorded command carries over
    // from the previous one.
    CFakeTransport t;
    CDriveScript s;
    s.inquiry = InquiryReply(c.vendor, c.model, "1.00");
    s.capabilities = CapsPage(c.reads, c.writes);
    s.features = c.features;
    // The handler captures the script by reference, so the script has to stay alive as long as
    // commands can be sent through this transport.
    t.handler = [&](const CSentCommand& cmd) { return s.Answer(cmd); };
    CCDDrive probe;
    ASSERT_TRUE(probe.Initialize(&t, 'E', nullptr)) << c.name;
    EXPECT_EQ(ChooseDriveClass(probe), c.expected) << c.name;
    // CreateWriterObject is handed in as the function that builds writer objects; the factory
    // depends on its caller for them.
    auto made = CreateDriveObject(probe, CreateWriterObject);
    ASSERT_NE(made, nullptr) << c.name;
    switch (c.expected) {
      case eDriveClass::kCDDrive:
        // typeid compares the exact dynamic type, so a class derived from the expected one would
        // fail here, where a dynamic_cast would accept it.
        EXPECT_EQ(typeid(*made), typeid(CCDDrive)) << c.name;
        break;
      case eDriveClass::kCDWriterMMC:
        EXPECT_EQ(typeid(*made), typeid(CCDWriterMMC)) << c.name;
        break;
      case eDriveClass::kDVDWriter:
        EXPECT_EQ(typeid(*made), typeid(CDVDWriter)) << c.name;
        break;
    }
    // The new object was never initialised by the test, so its identity, transport and
    // capabilities must have come from the probe.
    EXPECT_EQ(made->GetVendor(), c.vendor);
    EXPECT_EQ(made->GetModel(), c.model);
    EXPECT_EQ(made->GetLetter(), 'E');
    EXPECT_EQ(made->GetTransport(), &t);
    EXPECT_EQ(0, std::memcmp(made->GetCapabilitiesPage(), probe.GetCapabilitiesPage(), 26));
    EXPECT_EQ(made->GetCapabilityFlag(WriteDVDPRW), probe.GetCapabilityFlag(WriteDVDPRW));
  }
}

// When the drive calls for a writer and no creator is given, the factory returns null. It does not
// fall back to a plain CCDDrive, so callers have to handle a null result.
TEST(DriveFactory, WriterWithoutCreatorIsNotBuilt) {
  CFakeTransport t;
  CDriveScript s;
  s.inquiry = InquiryReply("ACME", "CD-RW", "1.00");
  s.capabilities = CapsPage(0x03, 0x03);
  t.handler = [&](const CSentCommand& cmd) { return s.Answer(cmd); };
  CCDDrive probe;
  ASSERT_TRUE(probe.Initialize(&t, 'E', nullptr));
  EXPECT_EQ(CreateDriveObject(probe, nullptr), nullptr);
}

// Checks that feature data, the capabilities page and the underrun page combine into the drive's
// flags, then changes the script and probes the same drive again.
TEST(FeatureProbe, FlagsFromFeaturesAndUnderrunPage) {
  CFakeTransport t;
  CDriveScript s;
  s.inquiry = InquiryReply("ACME", "WRITER", "1.00");
  s.capabilities = CapsPage(0x3F, 0x07);
  // 0x39 is 0x20 + 0x10 + 0x08 + 0x01, so bits 5, 4, 3 and 0 are set: session-at-once, raw
  // multi-session, raw and R-W in that order.
  s.features[0x2E] = {0x39, 0, 0, 0};  // R-W, raw, raw multi-session, session-at-once
  s.features[0x2F] = {0x02, 0, 0, 0};  // DVD-RW write
  s.underrunCurrent = std::vector<uint8_t>(16, 0);
  s.underrunCurrent[0] = 0x30, s.underrunCurrent[2] = 0x01;
  // Changeable read refused: underrun protection still set, SupportsBurnProof true.
  t.handler = [&](const CSentCommand& cmd) { return s.Answer(cmd); };
  CCDDrive d;
  ASSERT_TRUE(d.Initialize(&t, 'F', nullptr));
  // The write parameters page is reset first: default values read, then written back.
  ASSERT_GE(t.commands.size(), 4u);
  EXPECT_EQ(t.commands[2].cdb[0], 0x5A);
  // The page control sits in the top two bits: 2 << 6 gives 0x80, and adding page 05h gives 0x85.
  // Commands 0x5A and 0x55 are MODE SENSE(10) and MODE SELECT(10), so the read has to come before
  // the write that returns its values.
  EXPECT_EQ(t.commands[2].cdb[2], 0x85);  // page control 2, page 05h
  EXPECT_EQ(t.commands[3].cdb[0], 0x55);
  const CFeatureFlags& f = d.GetFeatureFlags();
  EXPECT_EQ(f.rwSubChannel, 1);
  EXPECT_EQ(f.raw, 1);
  EXPECT_EQ(f.rawPW, 1);
  EXPECT_EQ(f.packedPW, 1);
  EXPECT_EQ(f.rawMultiSession, 1);
  EXPECT_EQ(f.sessionAtOnce, 1);
  EXPECT_EQ(f.dvdMinusRWWrite, 1);
  EXPECT_EQ(f.dvdPlusRWWrite, 0);
  EXPECT_EQ(f.underrunProtection, 1);
  EXPECT_EQ(f.switchableUnderrunPage, 0);
  EXPECT_TRUE(d.GetCapabilityFlag(SupportsBurnProof));
  EXPECT_TRUE(d.GetCapabilityFlag(RawWriting));
  EXPECT_TRUE(d.GetCapabilityFlag(DAOWriting));
  // Granted by the 0x2F feature data, while WriteDVDR below stays false: the write byte 0x07 has
  // no bit 4 and a DVD-RW feature does not imply it.
  EXPECT_TRUE(d.GetCapabilityFlag(WriteDVDRW));
  EXPECT_TRUE(d.GetCapabilityFlag(SupportsRWSubChannel));
  EXPECT_TRUE(d.GetCapabilityFlag(WriteCDR));
  EXPECT_TRUE(d.GetCapabilityFlag(WriteTest));
  EXPECT_FALSE(d.GetCapabilityFlag(WriteDVDR));
  EXPECT_TRUE(d.GetCapabilityFlag(ReadsDVDRam));
  EXPECT_FALSE(d.GetCapabilityFlag(static_cast<eCapabilities>(44)));

  // Changeable values allow switching: the switchable flag instead of protection.
  s.underrunChangeable = std::vector<uint8_t>(16, 0);
  s.underrunChangeable[3] = 0x01;
  // The handler refers to the script itself, so the new changeable values are served without
  // installing it again. Reading the page again recomputes the flags: protection must drop from 1
  // to 0, not merely gain the switchable flag beside it. SupportsBurnProof holds in both states.
  ASSERT_TRUE(d.GetDriveCapabilitiesPage(1));
  EXPECT_EQ(d.GetFeatureFlags().switchableUnderrunPage, 1);
  EXPECT_EQ(d.GetFeatureFlags().underrunProtection, 0);
  EXPECT_TRUE(d.GetCapabilityFlag(SupportsBurnProof));
}

// The index into the table is the capability's numeric value and the pair is its byte and bit in
// the page. Value 9, for example, is {3, 4}, so byte 3 becomes 0x10 and just capability 9 may
// answer 1. Reordering the first 36 enumerators would break this mapping.
TEST(FeatureProbe, EveryPageBitCapability) {
  // Each of the 36 page-based capabilities answers its own bit and no other.
  const std::pair<int, int> bits[36] = {
      {2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}, {3, 0}, {3, 1}, {3, 2},
      {3, 4}, {3, 5}, {4, 0}, {4, 1}, {4, 2}, {4, 3}, {4, 4}, {4, 5}, {4, 6},
      {5, 0}, {5, 1}, {5, 2}, {5, 3}, {5, 4}, {5, 5}, {5, 6}, {5, 7}, {6, 0},
      {6, 1}, {6, 2}, {6, 3}, {7, 0}, {7, 1}, {7, 2}, {7, 3}, {7, 4}, {7, 5}};
  for (int v = 0; v < 36; ++v) {
    CFakeTransport t;
    CDriveScript s;
    s.inquiry = InquiryReply("ACME", "X", "1");
    s.capabilities = CapsPage(0, 0);
    s.capabilities[bits[v].first] = static_cast<uint8_t>(1 << bits[v].second);
    t.handler = [&](const CSentCommand& cmd) { return s.Answer(cmd); };
    CCDDrive d;
    ASSERT_TRUE(d.Initialize(&t, 'D', nullptr));
    // Asking for all 36 against one set bit also catches two capabilities that share a bit, which
    // a check of the matching one alone would miss.
    for (int w = 0; w < 36; ++w)
      EXPECT_EQ(d.GetCapabilityFlag(static_cast<eCapabilities>(w)), w == v ? 1 : 0)
          << "bit of " << v << " asked as " << w;
  }
}

// A drive that sets and reads back every piece of its state, for the copy the factory makes
// when a probe becomes a writer.
class CStateDrive : public CCDDrive {
 public:
  // Stores the given pointers without owning them, so transport, log and counter must outlive this
  // drive and its copies. Each value has to differ from a fresh drive's, or Differences could not
  // reveal a dropped field.
  void Fill(CInterfaceLayer* transport, CLog* log, int* pauses) {
    driveLetter = 'Q';
    hostAdapter = 2;
    lun = 3;
    target = 4;
    deviceHandle = 77;
    keepOpen = 1;
    longModeCommands = 0;
    m_vendor = "VENDOR";
    m_model = "MODEL";
    m_revision = "REV";
    m_bufferSize = 4096;
    m_currentReadSpeed = 7;
    m_maxReadSpeed = 8;
    m_maxWriteSpeed = 9;
    m_currentWriteSpeed = 10;
    m_toc.data[3] = 5;
    m_transport = transport;
    m_playPositionMemo = 11;
    // Marking the last byte exposes a copy that stops short of the full page; the ATIP data below
    // is marked the same way.
    m_capabilitiesPage[kCapabilitiesPageLength - 1] = 0x5A;
    m_log = log;
    m_loggingEnabled = 1;
    m_capabilitiesValid = 1;
    m_atip.data[kAtipLength - 1] = 0x33;
    m_featureFlags.switchableUnderrunPage = 1;
    m_pause = [pauses](uint32_t) { ++*pauses; };
    {
      // The hold count is accessed under its lock, and the inner block releases that lock before
      // the calls that follow.
      CMutexLock lock(m_holdLock);
      m_holdCount = 2;
    }
    CDiscInfoRecord info;
    info.valid = 1;
    info.mediaType = mtCDRW;
    info.data[2] = 0x0E;
    PublishDiscInfo(info);
    // Key 5, ASC 24h and ASCQ 01h sit at bytes 2, 12 and 13, giving a record that differs from the
    // fresh "no data" one.
    const uint8_t sense[16] = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x01};
    DecodeSense(sense);
  }

  int32_t Holds() const {
    CMutexLock lock(m_holdLock);
    return m_holdCount;
  }
  void Pause() const { PauseMs(1); }

  // The fields in which two drives differ, by name.
  static std::set<std::string> Differences(CStateDrive& a, CStateDrive& b) {
    // Collecting names instead of returning a bool lets a failed comparison print which fields
    // were lost. A new field needs a value in Fill, a check here and a higher kFieldCount.
    std::set<std::string> d;
    auto check = [&](bool same, const char* name) {
      if (!same) d.insert(name);
    };
    check(a.driveLetter == b.driveLetter, "driveLetter");
    check(a.hostAdapter == b.hostAdapter, "hostAdapter");
    check(a.lun == b.lun, "lun");
    check(a.target == b.target, "target");
    check(a.deviceHandle == b.deviceHandle, "deviceHandle");
    check(a.keepOpen == b.keepOpen, "keepOpen");
    check(a.longModeCommands == b.longModeCommands, "longModeCommands");
    check(a.m_vendor == b.m_vendor, "vendor");
    check(a.m_model == b.m_model, "model");
    check(a.m_revision == b.m_revision, "revision");
    check(a.m_bufferSize == b.m_bufferSize, "bufferSize");
    check(a.m_currentReadSpeed == b.m_currentReadSpeed, "currentReadSpeed");
    check(a.m_maxReadSpeed == b.m_maxReadSpeed, "maxReadSpeed");
    check(a.m_maxWriteSpeed == b.m_maxWriteSpeed, "maxWriteSpeed");
    check(a.m_currentWriteSpeed == b.m_currentWriteSpeed, "currentWriteSpeed");
    check(std::memcmp(a.m_toc.data, b.m_toc.data, sizeof a.m_toc.data) == 0, "toc");
    check(a.m_transport == b.m_transport, "transport");
    check(a.m_playPositionMemo == b.m_playPositionMemo, "playPositionMemo");
    check(std::memcmp(a.m_capabilitiesPage, b.m_capabilitiesPage, sizeof a.m_capabilitiesPage) == 0,
          "capabilitiesPage");
    check(a.m_log == b.m_log, "log");
    check(a.m_loggingEnabled == b.m_loggingEnabled, "loggingEnabled");
    check(a.m_capabilitiesValid == b.m_capabilitiesValid, "capabilitiesValid");
    check(std::memcmp(a.m_atip.data, b.m_atip.data, sizeof a.m_atip.data) == 0, "atip");
    check(std::memcmp(&a.m_featureFlags, &b.m_featureFlags, sizeof a.m_featureFlags) == 0,
          "featureFlags");
    // std::function objects cannot be compared with each other, so this sees only whether both are
    // set. The copy test calls Pause to show that the target is the same.
    check(static_cast<bool>(a.m_pause) == static_cast<bool>(b.m_pause), "pause");
    check(a.Holds() == b.Holds(), "holdCount");
    const CDiscInfoRecord ia = a.DiscInfo(), ib = b.DiscInfo();
    check(ia.valid == ib.valid && ia.mediaType == ib.mediaType &&
              std::memcmp(ia.data, ib.data, sizeof ia.data) == 0,
          "discInfo");
    check(a.GetSenseRecord()->GetErrorCode() == b.GetSenseRecord()->GetErrorCode() &&
              a.GetSenseRecord()->GetSenseText() == b.GetSenseRecord()->GetSenseText(),
          "senseRecords");
    return d;
  }
  // Has to equal the number of check calls in Differences, since the copy test expects that many
  // names between a fresh and a filled drive.
  static constexpr size_t kFieldCount = 28;
};

// First proves that the comparison can see each field, then tests CopyStateFrom and the copy
// constructor separately, so a field missed by either one is named.
TEST(DriveFactory, ACopyKeepsTheWholeDriveState) {
  CFakeTransport transport;
  CLog log;
  int pauses = 0;
  CStateDrive filled;
  filled.Fill(&transport, &log, &pauses);
  CStateDrive fresh;
  // Every field is set to a value a fresh drive does not have, so a field the copy drops shows.
  ASSERT_EQ(CStateDrive::Differences(fresh, filled).size(), CStateDrive::kFieldCount);

  CStateDrive copied;
  copied.CopyStateFrom(filled);
  EXPECT_EQ(CStateDrive::Differences(copied, filled), std::set<std::string>{});
  // Fill's function increments the counter through a captured pointer, so the count reaches 1 only
  // if the copy carries that function and its captured pointer.
  copied.Pause();
  EXPECT_EQ(pauses, 1) << "the copy pauses through the same function";

  CStateDrive constructed(filled);
  EXPECT_EQ(CStateDrive::Differences(constructed, filled), std::set<std::string>{});
}

}  // namespace
