// The drive layer against emulated recorders, reached exactly as a real drive is: the device
// namespace maps a letter to the recorder, CSPTILayer carries every CDB through the device
// handle, and the drive manager scans the letters.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "diag/log.h"
#include "drive/disc_content.h"
#include "drive/drive_manager.h"
#include "platform/devices/device_namespace.h"
#include "sim/emulated_recorder.h"
#include "writers/dvd_writer.h"

namespace {

std::shared_ptr<CEmulatedRecorder> Recorder(const std::string& profile,
                                            const std::string& medium = "none") {
  std::string error;
  std::shared_ptr<CEmulatedRecorder> r = CEmulatedRecorder::Open(profile, "", &error);
  EXPECT_TRUE(r) << error;
  if (r && medium != "none") {
    EXPECT_TRUE(r->LoadMedium(medium, &error)) << error;
  }
  return r;
}

// Whether the emulator implements an opcode: a harmless form of the command is sent straight to
// it and must not come back INVALID COMMAND OPERATION CODE (5/20/00).
bool Implements(CEmulatedRecorder& r, uint8_t opcode) {
  uint8_t cdb[16] = {opcode};
  uint8_t length = 10;
  uint32_t dataLength = 0;
  eScsiDirection dir = eScsiDirection::kNone;
  switch (opcode) {
    case 0x1E:  // allow removal
      length = 6;
      break;
    case 0x1B:  // START STOP UNIT: start
      length = 6;
      cdb[4] = 1;
      break;
    case 0x15:  // MODE SELECT(6) without a parameter list
      length = 6;
      break;
    case 0x43:  // READ TOC/PMA/ATIP format 4
    case 0x51:  // READ DISC INFORMATION
    case 0x52:  // READ TRACK INFORMATION
      cdb[1] = opcode == 0x52 ? 1 : (opcode == 0x43 ? 2 : 0);
      cdb[2] = opcode == 0x43 ? 4 : 0;
      cdb[5] = opcode == 0x52 ? 1 : 0;
      cdb[8] = 4;
      dataLength = 4;
      dir = eScsiDirection::kFromDevice;
      break;
    default:
      break;
  }
  uint8_t data[16] = {};
  CScsiCommand c;
  c.cdb = cdb;
  c.cdbLength = length;
  c.data = dataLength ? data : nullptr;
  c.dataLength = dataLength;
  c.direction = dir;
  const CScsiOutcome o = r.Execute(c);
  r.ClearTrace();
  return !(o.status == 2 && (o.sense[2] & 0x0F) == 5 && o.sense[12] == 0x20);
}

#define SKIP_UNLESS_EMULATED(recorder, ...)                                                \
  for (uint8_t op_ : {__VA_ARGS__}) {                                                      \
    if (!Implements(*(recorder), op_)) {                                                   \
      char why_[96];                                                                       \
      std::snprintf(why_, sizeof why_, "the emulated recorder does not answer opcode %02Xh yet", \
                    op_);                                                                  \
      GTEST_SKIP() << why_;                                                                \
    }                                                                                      \
  }

class EmulatedDrives : public ::testing::Test {
 protected:
  void SetUp() override {
    // No real device takes part: the namespace holds only what the test maps.
    setenv("ORVANE_DRIVES", "", 1);
    CDeviceNamespace::Instance().Reload();
    CDeviceNamespace::Instance().UnmapAll();
  }
  void TearDown() override { CDeviceNamespace::Instance().UnmapAll(); }

  void Map(char letter, std::shared_ptr<CEmulatedRecorder> r) {
    ASSERT_TRUE(CDeviceNamespace::Instance().MapTarget(letter, r).ok());
  }
  // Scans with the default transports and letters; the writer creator is wired as the control
  // does it.
  void Scan(DriveManager& m, bool logging = false) {
    m.SetDriveCreator(CreateWriterObject);
    ASSERT_TRUE(m.InitDrives(logging ? 1 : 0, &log, 0));
    for (int i = 0; i < m.GetDriveCount(); ++i)
      m.GetDrive(i)->SetPauseFunction([](uint32_t) {});
  }
  CLog log;
};

TEST_F(EmulatedDrives, DiscoveryInLetterOrderWithClasses) {
  Map('F', Recorder("dvd-writer"));
  Map('D', Recorder("reader"));
  Map('E', Recorder("cd-writer"));
  DriveManager m;
  Scan(m);
  ASSERT_EQ(m.GetDriveCount(), 3);
  const char letters[] = {'D', 'E', 'F'};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m.GetDrive(i)->GetLetter(), letters[i]);
  EXPECT_EQ(typeid(*m.GetDrive(0)), typeid(CCDDrive));
  EXPECT_EQ(typeid(*m.GetDrive(1)), typeid(CCDWriterMMC));
  EXPECT_EQ(typeid(*m.GetDrive(2)), typeid(CDVDWriter));
  EXPECT_FALSE(m.IsDriveWriter(0));
  EXPECT_TRUE(m.IsDriveWriter(1));
  EXPECT_TRUE(m.IsDriveWriter(2));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(m.GetDrive(i)->IsCapabilitiesValid());
    EXPECT_EQ(m.GetDrive(i)->longModeCommands, 1);
    EXPECT_TRUE(m.GetDrive(i)->GetCapabilityFlag(TAOWriting));
  }
  EXPECT_GT(m.GetDrive(2)->GetMaxReadSpeed(), 0);
}

TEST_F(EmulatedDrives, ForcedGenericMmcRowAndPaddedStrings) {
  auto lg = Recorder("reader");
  lg->SetIdentity("LG", "DVD-ROM DRN8080B", "1.00");
  Map('D', lg);
  auto padded = Recorder("padded-writer");
  Map('E', padded);
  DriveManager m;
  Scan(m);
  ASSERT_EQ(m.GetDriveCount(), 2);
  EXPECT_EQ(typeid(*m.GetDrive(0)), typeid(CCDWriterMMC));
  EXPECT_EQ(m.GetDrive(0)->GetVendor(), "LG");
  EXPECT_EQ(m.GetDrive(0)->GetModel(), "DVD-ROM DRN8080B");
  EXPECT_FALSE(m.IsDriveWriter(0));  // forced class, but it cannot write
  for (const std::string& s : {m.GetDrive(1)->GetVendor(), m.GetDrive(1)->GetModel(),
                               m.GetDrive(1)->GetRevision()}) {
    EXPECT_FALSE(s.empty());
    EXPECT_NE(s.back(), ' ') << "'" << s << "'";
  }
  std::string vendor = padded->Profile().vendor;
  while (!vendor.empty() && vendor.back() == ' ') vendor.pop_back();
  EXPECT_EQ(m.GetDrive(1)->GetVendor(), vendor);
  EXPECT_LT(m.GetDrive(1)->GetVendor().size(), 8u);
}

TEST_F(EmulatedDrives, LegacyRecorderKeepsSixByteModeCommands) {
  auto legacy = Recorder("legacy-cd-writer", "cd-r");
  SKIP_UNLESS_EMULATED(legacy, 0x15);
  Map('E', legacy);
  DriveManager m;
  Scan(m);
  ASSERT_EQ(m.GetDriveCount(), 1);
  CCDDrive* d = m.GetDrive(0);
  EXPECT_EQ(d->longModeCommands, 0);
  EXPECT_TRUE(d->IsCapabilitiesValid());
  uint8_t page[56];
  uint8_t len = 0;
  EXPECT_TRUE(d->GetWriteModePage(page, &len, 0));
  EXPECT_TRUE(d->SetWriteModePage(page, len));
  d->GetBufferUnderrunModePage(page, &len, 0);
  d->SetReadSectorSize(2048);
  d->GetMaxWriteSpeed();
  d->GetLoadingMechanism();
  const auto trace = legacy->Trace();
  size_t tenByte = 0, sixByte = 0;
  for (const auto& e : trace) {
    if (e.Opcode() == 0x5A || e.Opcode() == 0x55) ++tenByte;
    if (e.Opcode() == 0x1A || e.Opcode() == 0x15) ++sixByte;
  }
  // Exactly one MODE SENSE(10) was ever tried per page-2Ah read that starts over at 10 bytes;
  // every other page command is 6-byte.
  size_t capabilityReads = 0;
  for (const auto& e : trace)
    if ((e.Opcode() == 0x5A || e.Opcode() == 0x1A) && (e.cdb[2] & 0x3F) == 0x2A) ++capabilityReads;
  EXPECT_EQ(tenByte * 2, capabilityReads);
  for (const auto& e : trace)
    if (e.Opcode() == 0x5A) {
      EXPECT_EQ(e.cdb[2] & 0x3F, 0x2A) << "10-byte only for page 2Ah";
    }
  EXPECT_GT(sixByte, tenByte);
}

struct MediumCase {
  const char* medium;
  int32_t mediaType;
  eDiscStatus status;
  uint32_t sessions;
  eSessionStatus lastSession;
  BOOL appendable;
  bool freeSpace;  // free blocks > 0
  bool importable;
};

TEST_F(EmulatedDrives, MediaQueriesForEachMedium) {
  const MediumCase cases[] = {
      {"none", mtNotLoaded, dsUnknown, 0, ssEmpty, 0, false, false},
      {"cd-r", mtCD, dsEmpty, 1, ssEmpty, 1, true, false},
      {"cd-rw", mtCDRW, dsEmpty, 1, ssEmpty, 1, true, false},
  };
  for (const MediumCase& c : cases) {
    CDeviceNamespace::Instance().UnmapAll();
    auto r = Recorder("cd-writer", c.medium);
    SKIP_UNLESS_EMULATED(r, 0x51, 0x52, 0x43);
    Map('E', r);
    DriveManager m;
    Scan(m);
    ASSERT_EQ(m.GetDriveCount(), 1);
    CCDDrive* d = m.GetDrive(0);
    {
      CHoldDevice hold(*d);
      d->RefreshDiscInfo();
    }
    const CDiscInfoRecord* info = d->GetDiscInfo();
    EXPECT_EQ(info->GetMediaType(), c.mediaType) << c.medium;
    EXPECT_EQ(info->GetDiscStatus(), c.status) << c.medium;
    EXPECT_EQ(info->GetSessionCount(), c.sessions) << c.medium;
    EXPECT_EQ(info->GetLastSessionStatus(), c.lastSession) << c.medium;
    EXPECT_EQ(info->IsAppendable(), c.appendable) << c.medium;
    DiscContentInfo content;
    content.Probe(*d);
    EXPECT_EQ(content.GetFreeBlocks() > 0, c.freeSpace) << c.medium;
    EXPECT_EQ(content.GetTotalBlocks(), content.GetUsedBlocks() + content.GetFreeBlocks());
    EXPECT_EQ(content.IsImportable(), c.importable) << c.medium;
  }
}

TEST_F(EmulatedDrives, AtipOfBlankCDR) {
  auto r = Recorder("cd-writer", "cd-r");
  SKIP_UNLESS_EMULATED(r, 0x43);
  Map('E', r);
  DriveManager m;
  Scan(m);
  CCDDrive* d = m.GetDrive(0);
  EXPECT_EQ(FormatATIP(*d->GetATIPInfo()), "97:26:66-79:59:74");
  EXPECT_GT(d->GetMaxWriteSpeed(), 0);
}

TEST_F(EmulatedDrives, TrayEjectLoadLock) {
  auto r = Recorder("cd-writer", "cd-r");
  SKIP_UNLESS_EMULATED(r, 0x1E, 0x1B);
  Map('E', r);
  DriveManager m;
  Scan(m);
  CCDDrive* d = m.GetDrive(0);
  ASSERT_TRUE(d->Lock());
  EXPECT_FALSE(d->Eject(1));  // a locked tray refuses
  EXPECT_EQ(d->GetSenseRecord()->GetSenseKey(), 5);
  ASSERT_TRUE(d->Unlock());
  EXPECT_TRUE(d->Eject(1));
  EXPECT_TRUE(d->Load(1));
}

TEST_F(EmulatedDrives, BecomingReadyForeverIsBounded) {
  auto r = Recorder("cd-writer", "cd-r");
  Map('E', r);
  DriveManager m;
  Scan(m);
  CCDDrive* d = m.GetDrive(0);
  CSimTiming timing = r->Timing();
  timing.becomingReadyPolls = 1000000;
  r->SetTiming(timing);
  std::string error;
  ASSERT_TRUE(r->LoadMedium("cd-r", &error)) << error;
  r->ClearTrace();
  EXPECT_FALSE(d->WaitReady(20));
  EXPECT_EQ(r->Trace().size(), 21u);
  EXPECT_FALSE(d->WaitUntilReady());
  EXPECT_EQ(r->Trace().size(), 21u + kWaitUntilReadyMaxPolls);
  EXPECT_EQ(d->GetSenseRecord()->GetErrorCode(), cdLogicalUnitNotReady);
  EXPECT_FALSE(d->SyncCache(1800));
}

TEST_F(EmulatedDrives, DiscInfoWaitIsBounded) {
  auto r = Recorder("cd-writer", "cd-r");
  SKIP_UNLESS_EMULATED(r, 0x51);
  Map('E', r);
  DriveManager m;
  Scan(m);
  CCDDrive* d = m.GetDrive(0);
  CSimTiming timing = r->Timing();
  timing.becomingReadyPolls = 1000000;
  r->SetTiming(timing);
  std::string error;
  ASSERT_TRUE(r->LoadMedium("cd-r", &error)) << error;
  r->ClearTrace();
  EXPECT_FALSE(d->WaitForDiscInfo());
  EXPECT_EQ(r->Trace().size(), kWaitForDiscInfoAttempts + 1);
  EXPECT_EQ(d->GetSenseRecord()->GetErrorCode(), cdLogicalUnitNotReady);
}

TEST_F(EmulatedDrives, InquiryFailureSkipsDriveWithLogLines) {
  auto bad = Recorder("cd-writer");
  std::string error;
  ASSERT_TRUE(bad->SetFaultScriptText("fail 12 1+ 4/3E/01", &error)) << error;
  Map('D', bad);
  Map('E', Recorder("reader"));
  char path[] = "/tmp/orvane_emul_logXXXXXX";
  close(mkstemp(path));
  ASSERT_TRUE(log.Open(path));
  DriveManager m;
  Scan(m, true);
  log.Close();
  ASSERT_EQ(m.GetDriveCount(), 1);
  EXPECT_EQ(m.GetDrive(0)->GetLetter(), 'E');
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::remove(path);
  auto at = [&](const std::string& s) {
    return std::find(lines.begin(), lines.end(), s) - lines.begin();
  };
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Varnholt Log Version - 2.002");
  EXPECT_EQ(lines[1].rfind("Windows Version - Windows 2000/XP: Major: ", 0), 0u);
  EXPECT_EQ(lines[2], "Using Default Interface Layer.");
  const auto found = at("CDController Drive Found - D:");
  const auto failed = at("CDController Drive Init Failed - D:");
  const auto foundE = at("CDController Drive Found - E:");
  const auto initE = at("CDController Drive Initialized - E:");
  ASSERT_LT(static_cast<size_t>(initE), lines.size());
  EXPECT_LT(found, failed);
  EXPECT_LT(failed, foundE);
  EXPECT_LT(foundE, initE);
  EXPECT_EQ(lines[failed + 1], CLog::kSeparator);
  // The failed INQUIRY's entry ends just before the init-failed line.
  ASSERT_GE(failed, 6);
  EXPECT_EQ(lines[failed - 6], "CCDDrive::GetInquiryData - Failed.  - D:   - ");
  EXPECT_EQ(lines[failed - 4], "Sense Data: ");
  EXPECT_EQ(lines[failed - 1], CLog::kSeparator);
}

TEST_F(EmulatedDrives, FailuresMapToDriveErrors) {
  auto r = Recorder("cd-writer", "cd-r");
  Map('E', r);
  DriveManager m;
  Scan(m);
  CCDDrive* d = m.GetDrive(0);
  uint8_t block[2048];
  struct Case {
    const char* fault;
    std::function<BOOL()> call;
    eCDError code;
  };
  const Case cases[] = {
      {"fail 28 1 3/11/00", [&] { return d->ReadData(0, 1, block, 2048); }, cdReadUnrecovered},
      {"fail 1B 1 2/3A/00", [&] { return d->Eject(1); }, cdMediaNotPresent},
      {"fail 25 1 6/29/00", [&] { return d->ReadCapacity() != 0 ? TRUE : FALSE; },
       cdBusOrDeviceReset},
      {"fail 51 1 4/3E/02", [&] { return d->ReadDiscInfo(); }, cdLogicalUnitTimedOut},
      {"fail 52 1 5/24/00", [&] { CTrackInfoRecord t; return d->ReadTrackInfo(&t, 1, 1); },
       cdInvalidCDBField},
      {"fail 35 1 3/0C/09", [&] { return d->SyncCache(1800); }, cdWriteLossOfStreaming},
      {"fail 00 1 2/04/04", [&] { return d->IsReady(); }, cdFormatInProgress},
  };
  for (const Case& c : cases) {
    std::string error;
    ASSERT_TRUE(r->SetFaultScriptText(c.fault, &error)) << error;
    EXPECT_FALSE(c.call()) << c.fault;
    EXPECT_EQ(d->GetSenseRecord()->GetErrorCode(), c.code) << c.fault;
    r->SetFaultScript(CFaultScript{});
  }
}

}  // namespace
