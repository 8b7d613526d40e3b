// The drive layer against emulated recorders, reached exactly as a real drive is: the device
// namespace maps a letter to the recorder, CSPTILayer carries every CDB through the device
// handle, and the drive manager scans the letters.
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "diag/log.h"
#include "drive/disc_content.h"
#include "drive/drive_manager.h"
#include "platform/devices/device_namespace.h"
#include "platform/endian.h"
#include "sim/emulated_recorder.h"
#include "support/checkers.h"
#include "support/emulated_writer.h"
#include "support/record_session.h"
#include "support/temp_dir.h"
#include "writers/cd_writer_mmc.h"
#include "writers/dvd_writer.h"

namespace {

using orvane_test::Recorder;

// Whether the emulator implements an opcode: a harmless form of the command is sent straight to
// it and must not come back INVALID COMMAND OPERATION CODE (5/20/00).
bool Implements(CEmulatedRecorder& r, uint8_t opcode) {
  // The remaining bytes are zero, which is already a complete harmless form for the opcodes that
  // set nothing below.
  uint8_t cdb[16] = {opcode};
  uint8_t length = 10;
  uint32_t dataLength = 0;
  eScsiDirection dir = eScsiDirection::kNone;
  switch (opcode) {
    // Byte 4 stays zero, which is the allow form; a 1 there would leave the tray locked for the
    // test that follows.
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
      // Track information is asked by track number (byte 1 = 1) for track 1 (byte 5); READ TOC
      // sets the MSF bit in byte 1 and the ATIP format in byte 2. The allocation length ends in
      // byte 8 for all three, so one value of 4 serves them.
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
  // Takes the probe out of the trace, so that tests which count commands do not see it.
  r.ClearTrace();
  // Fixed-format sense: the key is the low nibble of byte 2 and the additional code is byte 12.
  // Any other refusal, such as a missing medium, still counts as implemented.
  return !(o.status == 2 && (o.sense[2] & 0x0F) == 5 && o.sense[12] == 0x20);
}

// An opcode the emulated recorder stops answering is a regression of the emulator, not a reason
// to skip.
#define ASSERT_EMULATED(recorder, ...)      \
  for (uint8_t op_ : {__VA_ARGS__})         \
  ASSERT_TRUE(Implements(*(recorder), op_)) \
      << "the emulated recorder does not answer opcode " << std::hex << unsigned{op_} << "h"

namespace fs = std::filesystem;

// A small ISO9660 + Joliet image made by genisoimage, the independent peer; "" when the tool is
// missing.
std::string MakeIsoImage(const std::string& folder) {
  if (std::system("command -v genisoimage >/dev/null 2>&1") != 0) return "";
  fs::create_directories(folder + "/tree/docs");
  std::ofstream(folder + "/tree/readme.txt") << "hello from the image\n";
  // The long name with spaces gives the Joliet tree something plain ISO9660 names cannot hold, and
  // 5000 bytes take three 2048-byte blocks.
  std::ofstream(folder + "/tree/docs/a long file name.txt") << std::string(5000, 'x');
  const std::string iso = folder + "/image.iso";
  const std::string cmd =
      "genisoimage -quiet -J -r -V TESTVOL -o '" + iso + "' '" + folder + "/tree' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0 ? iso : "";
}

// Two seconds of 44.1 kHz 16-bit stereo silence as a RIFF WAVE file.
std::string MakeWave(const std::string& folder) {
  // 2 x 44100 x 4 = 352800 bytes, exactly 150 audio sectors of 2352 bytes, so no sector is left
  // partly filled.
  const uint32_t bytes = 2 * 44100 * 4;
  std::vector<uint8_t> h(44, 0);
  auto le32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = v >> (8 * i);
  };
  auto le16 = [&](size_t at, uint16_t v) { h[at] = v & 0xFF, h[at + 1] = v >> 8; };
  // The RIFF size leaves out its own 8-byte head: 44 header bytes - 8 = 36, plus the samples.
  std::memcpy(h.data(), "RIFF", 4), le32(4, 36 + bytes), std::memcpy(h.data() + 8, "WAVE", 4);
  std::memcpy(h.data() + 12, "fmt ", 4), le32(16, 16), le16(20, 1), le16(22, 2);
  // The byte rate is 44100 x 4 = 176400; the 4 is one stereo frame of two 16-bit samples.
  le32(24, 44100), le32(28, 44100 * 4), le16(32, 4), le16(34, 16);
  std::memcpy(h.data() + 36, "data", 4), le32(40, bytes);
  const std::string path = folder + "/track.wav";
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(h.data()), h.size());
  out << std::string(bytes, '\0');
  return path;
}

// The device namespace is one object shared by the whole process, so mappings are cleared both
// before and after each test. A test maps its recorders, scans, and then works on the drives the
// manager made.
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
    // Must come before InitDrives, because the scan creates the drive objects through it.
    m.SetDriveCreator(CreateWriterObject);
    ASSERT_TRUE(m.InitDrives(logging ? 1 : 0, &log, 0));
    // The pause function belongs to a drive object, so it can be replaced only after the scan has
    // made the drives; polling then runs without sleeping.
    for (int i = 0; i < m.GetDriveCount(); ++i) m.GetDrive(i)->SetPauseFunction([](uint32_t) {});
  }
  // Loads a CD-R again into a recorder that from now on answers "becoming ready" to every
  // poll, and clears the trace.
  void ReloadNeverReady(CEmulatedRecorder& r) {
    CSimTiming timing = r.Timing();
    // Far above the number of polls the drive's waits make, so a wait ends by its own limit and
    // not because the medium became ready.
    timing.becomingReadyPolls = 1000000;
    r.SetTiming(timing);
    std::string error;
    // The load comes after the new timing is set, so that the fresh medium starts out under it.
    ASSERT_TRUE(r.LoadMedium("cd-r", &error)) << error;
    r.ClearTrace();
  }
  // A fixture member, so it outlives the DriveManager in the test body that was given its address.
  CLog log;
};

TEST_F(EmulatedDrives, DiscoveryInLetterOrderWithClasses) {
  // Mapped out of order on purpose: the D, E, F order below has to come from the scan.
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
    // Expected of the plain reader as well, so this flag does not tell a recorder from a reader;
    // IsDriveWriter does.
    EXPECT_TRUE(m.GetDrive(i)->GetCapabilityFlag(TAOWriting));
  }
  EXPECT_GT(m.GetDrive(2)->GetMaxReadSpeed(), 0);
}

TEST_F(EmulatedDrives, ForcedGenericMmcRowAndPaddedStrings) {
  auto lg = Recorder("reader");
  // With this vendor and model a reader is expected to become a CCDWriterMMC, so here the class
  // follows the identity and not the capabilities.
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
  for (const std::string& s :
       {m.GetDrive(1)->GetVendor(), m.GetDrive(1)->GetModel(), m.GetDrive(1)->GetRevision()}) {
    EXPECT_FALSE(s.empty());
    EXPECT_NE(s.back(), ' ') << "'" << s << "'";
  }
  std::string vendor = padded->Profile().vendor;
  while (!vendor.empty() && vendor.back() == ' ') vendor.pop_back();
  EXPECT_EQ(m.GetDrive(1)->GetVendor(), vendor);
  // The INQUIRY vendor field is 8 bytes wide; a shorter string shows that the padding was removed.
  EXPECT_LT(m.GetDrive(1)->GetVendor().size(), 8u);
}

TEST_F(EmulatedDrives, LegacyRecorderKeepsSixByteModeCommands) {
  auto legacy = Recorder("legacy-cd-writer", "cd-r");
  ASSERT_EMULATED(legacy, 0x15);
  Map('E', legacy);
  DriveManager m;
  Scan(m);
  ASSERT_EQ(m.GetDriveCount(), 1);
  CCDDrive* d = m.GetDrive(0);
  EXPECT_EQ(d->longModeCommands, 0);
  EXPECT_TRUE(d->IsCapabilitiesValid());
  // The page read from the drive is written back unchanged, with the length the read returned.
  uint8_t page[56];
  uint8_t len = 0;
  EXPECT_TRUE(d->GetWriteModePage(page, &len, 0));
  EXPECT_TRUE(d->SetWriteModePage(page, len));
  d->GetBufferUnderrunModePage(page, &len, 0);
  // These calls are here for the mode commands they may cause; their results do not matter, and
  // the trace taken next is what gets checked.
  d->SetReadSectorSize(2048);
  d->GetMaxWriteSpeed();
  d->GetLoadingMechanism();
  const auto trace = legacy->Trace();
  size_t tenByte = 0, sixByte = 0;
  for (const auto& e : trace) {
    // 5Ah and 55h are the 10-byte MODE SENSE and MODE SELECT; 1Ah and 15h are the 6-byte forms.
    if (e.Opcode() == 0x5A || e.Opcode() == 0x55) ++tenByte;
    if (e.Opcode() == 0x1A || e.Opcode() == 0x15) ++sixByte;
  }
  // Exactly one MODE SENSE(10) was ever tried per page-2Ah read that starts over at 10 bytes;
  // every other page command is 6-byte.
  size_t capabilityReads = 0;
  // The mask drops the two page control bits, so current, changeable and default requests for page
  // 2Ah are counted alike.
  for (const auto& e : trace)
    if ((e.Opcode() == 0x5A || e.Opcode() == 0x1A) && (e.cdb[2] & 0x3F) == 0x2A) ++capabilityReads;
  // A capability read is one refused 5Ah followed by one 1Ah. Two such reads give two 10-byte
  // commands and four page-2Ah commands, hence the factor of two.
  EXPECT_EQ(tenByte * 2, capabilityReads);
  for (const auto& e : trace)
    if (e.Opcode() == 0x5A) {
      EXPECT_EQ(e.cdb[2] & 0x3F, 0x2A) << "10-byte only for page 2Ah";
    }
  EXPECT_GT(sixByte, tenByte);
}

// One medium and the answers expected for it, shared by the CD and DVD tests. Space is checked
// only as zero or not zero, because the exact figures depend on the medium and the size of the
// image.
struct MediumCase {
  const char* name;
  std::string medium;  // as the emulator loads it
  bool recordSession;  // record one open session on it first
  int32_t mediaType;
  eDiscStatus status;
  uint32_t sessions;
  eSessionStatus lastSession;
  BOOL appendable;
  bool freeSpace;  // free blocks > 0
  bool usedSpace;  // used blocks > 0
  uint32_t fileSystems;
};

TEST_F(EmulatedDrives, MediaQueriesForEachCDMedium) {
  const CTempDir temp("orvane-media");
  const std::string folder = temp.path();
  ASSERT_FALSE(folder.empty());
  const std::string iso = MakeIsoImage(folder);
  if (iso.empty()) ORVANE_CHECKER_MISSING() << "genisoimage is not installed";
  const std::string wave = MakeWave(folder);
  // The recorded CD-R shows two sessions: the closed one, and the empty one after it that keeps
  // the disc appendable. A CD-R, a CD-ROM and an audio CD share mtCD; only the CD-RW has a type of
  // its own.
  const std::vector<MediumCase> cases = {
      {"no medium", "none", false, mtNotLoaded, dsUnknown, 0, ssEmpty, 0, false, false, 0},
      {"blank CD-R", "cd-r", false, mtCD, dsEmpty, 1, ssEmpty, 1, true, false, 0},
      {"blank CD-RW", "cd-rw", false, mtCDRW, dsEmpty, 1, ssEmpty, 1, true, false, 0},
      {"appendable CD-R, one session", "cd-r", true, mtCD, dsIncomplete, 2, ssEmpty, 1, true, true,
       fsISO9660 | fsJoliet},
      {"closed CD-ROM", "cd-rom:" + iso, false, mtCD, dsComplete, 1, ssComplete, 0, false, true,
       fsISO9660 | fsJoliet},
      {"pressed audio CD", "audio-cd:" + wave, false, mtCD, dsComplete, 1, ssComplete, 0, false,
       true, 0},
  };
  for (const MediumCase& c : cases) {
    // The previous recorder gives up the letter first, and a new manager then scans just the new
    // one.
    CDeviceNamespace::Instance().UnmapAll();
    auto r = Recorder("cd-writer", c.medium);
    Map('E', r);
    DriveManager m;
    Scan(m);
    ASSERT_EQ(m.GetDriveCount(), 1);
    CCDDrive* d = m.GetDrive(0);
    if (c.recordSession) {
      ASSERT_TRUE(RecordSession(*d, iso)) << c.name;
    }
    {
      // The inner braces end the hold before Probe runs below.
      CHoldDevice hold(*d);
      d->RefreshDiscInfo();
    }
    const CDiscInfoRecord* info = d->GetDiscInfo();
    EXPECT_EQ(info->GetMediaType(), c.mediaType) << c.name;
    EXPECT_EQ(info->GetDiscStatus(), c.status) << c.name;
    EXPECT_EQ(info->GetSessionCount(), c.sessions) << c.name;
    EXPECT_EQ(info->GetLastSessionStatus(), c.lastSession) << c.name;
    EXPECT_EQ(info->IsAppendable(), c.appendable) << c.name;
    DiscContentInfo content;
    content.Probe(*d);
    EXPECT_EQ(content.GetFreeBlocks() > 0, c.freeSpace) << c.name;
    EXPECT_EQ(content.GetUsedBlocks() > 0, c.usedSpace) << c.name;
    EXPECT_EQ(content.GetTotalBlocks(), content.GetUsedBlocks() + content.GetFreeBlocks());
    EXPECT_EQ(content.GetFileSystems(), c.fileSystems) << c.name;
    // Holds in both directions: a medium without a known file system must not be offered for
    // import.
    EXPECT_EQ(content.IsImportable(), c.fileSystems != 0) << c.name;
    EXPECT_EQ(content.HasFileSystem(fsISO9660 | fsJoliet), c.fileSystems != 0) << c.name;
    if (c.fileSystems) {
      // The image's block count plus one: an image of 400 blocks, 819200 bytes, gives 401.
      EXPECT_EQ(content.GetVolumeSize(), static_cast<int32_t>(fs::file_size(iso) / 2048 + 1));
    }
  }
}

TEST_F(EmulatedDrives, MediaQueriesForEachDVDMedium) {
  const CTempDir temp("orvane-dvd");
  const std::string folder = temp.path();
  ASSERT_FALSE(folder.empty());
  const std::string iso = MakeIsoImage(folder);
  if (iso.empty()) ORVANE_CHECKER_MISSING() << "genisoimage is not installed";
  // In the written DVD+RW row the status, session count and last session are fillers, as the loop
  // does not compare them. DVD-RAM is complete and still appendable, with free space.
  const std::vector<MediumCase> cases = {
      {"no medium", "none", false, mtNotLoaded, dsUnknown, 0, ssEmpty, 0, false, false, 0},
      {"blank DVD+RW", "dvd+rw", false, mtDVDPRW, dsEmpty, 1, ssEmpty, 1, true, false, 0},
      {"written DVD+RW", "dvd+rw", true, mtDVDPRW, dsUnknown, 0, ssEmpty, 1, true, true,
       fsISO9660 | fsJoliet},
      {"blank DVD-R", "dvd-r", false, mtDVDMR, dsEmpty, 1, ssEmpty, 1, true, false, 0},
      {"blank DVD-RW", "dvd-rw", false, mtDVDMRW, dsEmpty, 1, ssEmpty, 1, true, false, 0},
      {"blank DVD+R", "dvd+r", false, mtDVDPR, dsEmpty, 1, ssEmpty, 1, true, false, 0},
      {"DVD-RAM", "dvd-ram", false, mtDVDRam, dsComplete, 1, ssComplete, 1, true, false, 0},
      {"blank CD-R in a DVD writer", "cd-r", false, mtCD, dsEmpty, 1, ssEmpty, 1, true, false, 0},
  };
  for (const MediumCase& c : cases) {
    CDeviceNamespace::Instance().UnmapAll();
    auto r = Recorder("dvd-writer", c.medium);
    Map('F', r);
    DriveManager m;
    Scan(m);
    ASSERT_EQ(m.GetDriveCount(), 1);
    CCDDrive* d = m.GetDrive(0);
    ASSERT_EQ(typeid(*d), typeid(CDVDWriter));
    if (c.recordSession) {
      const bool recorded = RecordSession(*d, iso);
      std::string refused;
      // Gathers the refused commands as opcode:key/code/qualifier, such as 2A:5/21/02, so that a
      // failed recording names its cause in the message.
      for (const auto& e : r->Trace()) {
        if (e.status != 0) {
          char line[64];
          std::snprintf(line, sizeof line, " %02X:%X/%02X/%02X", e.Opcode(), e.senseKey, e.asc,
                        e.ascq);
          refused += line;
        }
      }
      ASSERT_TRUE(recorded) << c.name << " refused:" << refused;
    }
    {
      CHoldDevice hold(*d);
      d->RefreshDiscInfo();
    }
    const CDiscInfoRecord* info = d->GetDiscInfo();
    EXPECT_EQ(info->GetMediaType(), c.mediaType) << c.name;
    if (!c.recordSession) {  // the disc status of a written DVD+RW is the drive's own business
      EXPECT_EQ(info->GetDiscStatus(), c.status) << c.name;
      EXPECT_EQ(info->GetSessionCount(), c.sessions) << c.name;
      EXPECT_EQ(info->GetLastSessionStatus(), c.lastSession) << c.name;
    }
    EXPECT_EQ(info->IsAppendable(), c.appendable) << c.name;
    // The disc type is unknown in exactly three cases: DVD-RAM, no valid disc information, or FFh
    // in byte 8. Comparing the two conditions checks both directions at once.
    EXPECT_EQ(info->GetDiscType() == dtUnknown,
              c.mediaType == mtDVDRam || !info->valid || info->data[8] == 0xFF)
        << c.name;
    DiscContentInfo content;
    content.Probe(*d);
    EXPECT_EQ(content.GetFreeBlocks() > 0, c.freeSpace) << c.name;
    EXPECT_EQ(content.GetUsedBlocks() > 0, c.usedSpace) << c.name;
    EXPECT_EQ(content.GetTotalBlocks(), content.GetUsedBlocks() + content.GetFreeBlocks());
    EXPECT_EQ(content.GetFileSystems(), c.fileSystems) << c.name;
    EXPECT_EQ(content.IsImportable(), c.fileSystems != 0) << c.name;
    if (c.recordSession) {
      // DVD+RW: used = volume space size + 1, total = the format capacity of type 26h.
      EXPECT_EQ(content.GetUsedBlocks(), static_cast<int32_t>(fs::file_size(iso) / 2048 + 1));
      // The total stays the size of the whole disc after recording; the image only moves blocks
      // from free to used.
      EXPECT_EQ(content.GetTotalBlocks(), 2295104);
    }
  }
}

TEST_F(EmulatedDrives, AtipOfBlankCDR) {
  auto r = Recorder("cd-writer", "cd-r");
  ASSERT_EMULATED(r, 0x43);
  Map('E', r);
  DriveManager m;
  Scan(m);
  CCDDrive* d = m.GetDrive(0);
  // Lead-in start and last possible lead-out start of the emulated blank, each as
  // minute:second:frame.
  EXPECT_EQ(FormatATIP(*d->GetATIPInfo()), "97:26:66-79:59:74");
  EXPECT_EQ(d->GetMaxWriteSpeed(), r->Profile().maxWriteKBps);
  EXPECT_GT(d->GetMaxWriteSpeed(), 0);
}

TEST_F(EmulatedDrives, TrayEjectLoadLock) {
  auto r = Recorder("cd-writer", "cd-r");
  ASSERT_EMULATED(r, 0x1E, 0x1B);
  Map('E', r);
  DriveManager m;
  Scan(m);
  CCDDrive* d = m.GetDrive(0);
  ASSERT_TRUE(d->Lock());
  // The refusal has to come from the drive as an illegal request, key 5, and the same call must
  // succeed once the lock is gone.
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
  // Done after the scan, so that the drive is set up normally and just the waits below meet the
  // medium that never gets ready.
  ReloadNeverReady(*r);
  EXPECT_FALSE(d->WaitReady(20));
  // One first try and 20 repeats make 21 commands. The trace is not cleared before the next wait,
  // which is why 21 appears again in its count.
  EXPECT_EQ(r->Trace().size(), 21u);
  EXPECT_FALSE(d->WaitUntilReady());
  EXPECT_EQ(r->Trace().size(), 21u + kWaitUntilReadyMaxPolls);
  EXPECT_EQ(d->GetSenseRecord()->GetErrorCode(), cdLogicalUnitNotReady);
  EXPECT_FALSE(d->SyncCache(1800));
}

TEST_F(EmulatedDrives, DiscInfoWaitIsBounded) {
  auto r = Recorder("cd-writer", "cd-r");
  ASSERT_EMULATED(r, 0x51);
  Map('E', r);
  DriveManager m;
  Scan(m);
  CCDDrive* d = m.GetDrive(0);
  ReloadNeverReady(*r);
  EXPECT_FALSE(d->WaitForDiscInfo());
  // The limit plus one command, with the not-ready sense of the last answer still in the record.
  EXPECT_EQ(r->Trace().size(), kWaitForDiscInfoAttempts + 1);
  EXPECT_EQ(d->GetSenseRecord()->GetErrorCode(), cdLogicalUnitNotReady);
}

TEST_F(EmulatedDrives, InquiryFailureSkipsDriveWithLogLines) {
  auto bad = Recorder("cd-writer");
  std::string error;
  // Fails INQUIRY (12h) from the first one on with sense 4/3E/01; the plus sign makes the fault
  // permanent, so a retry cannot get past it.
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
  // Gives the line's index, or lines.size() when it is absent.
  auto at = [&](const std::string& s) {
    return std::find(lines.begin(), lines.end(), s) - lines.begin();
  };
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Varnholt Log Version - 2.002");
  // The system line names the system this runs on, as uname does.
  struct utsname u {};
  ASSERT_EQ(::uname(&u), 0);
  // Only the start is compared; the version numbers after it depend on the host.
  EXPECT_EQ(lines[1].rfind(std::string("Operating System - ") + u.sysname + " " + u.release + " " +
                               u.machine + ": Major: ",
                           0),
            0u)
      << lines[1];
  EXPECT_EQ(lines[2], "Using Default Interface Layer.");
  const auto found = at("CDController Drive Found - D:");
  const auto failed = at("CDController Drive Init Failed - D:");
  const auto foundE = at("CDController Drive Found - E:");
  const auto initE = at("CDController Drive Initialized - E:");
  // This bound covers the other lines too: the comparisons below make found < failed < foundE <
  // initE, so none of them can be the not-found index.
  ASSERT_LT(static_cast<size_t>(initE), lines.size());
  EXPECT_LT(found, failed);
  EXPECT_LT(failed, foundE);
  EXPECT_LT(foundE, initE);
  EXPECT_EQ(lines[failed + 1], CLog::kSeparator);
  // The failed INQUIRY's entry ends just before the init-failed line.
  ASSERT_GE(failed, 6);
  // The entry fills the six lines from failed - 6 to failed - 1; the check before it keeps the
  // index from going below zero.
  EXPECT_EQ(lines[failed - 6], "CCDDrive::GetInquiryData - Failed.  - D:   - ");
  EXPECT_EQ(lines[failed - 4], "Sense Data: ");
  EXPECT_EQ(lines[failed - 1], CLog::kSeparator);
}

TEST_F(EmulatedDrives, ScanLogMatchesGolden) {
  Map('D', Recorder("reader"));
  Map('E', Recorder("cd-writer", "cd-r"));
  Map('F', Recorder("dvd-writer", "dvd+rw"));
  char path[] = "/tmp/orvane_emul_goldenXXXXXX";
  close(mkstemp(path));
  ASSERT_TRUE(log.Open(path));
  DriveManager m;
  m.SetSystemClass(6, 6, 2, 9200);  // the kernel's numbers would make the golden host-bound
  Scan(m, true);
  log.Close();
  std::vector<std::string> got;
  {
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) {
      // Time and thread lines change from run to run. The golden file is read back without
      // masking, so it must already hold the masked text, as the update below writes it.
      if (l.rfind("Time: ", 0) == 0) l = "Time: <masked>";
      if (l.rfind("Thread #: ", 0) == 0) l = "Thread #: <masked>";
      got.push_back(l);
    }
  }
  std::remove(path);
  const std::string golden =
      std::string(ORVANE_SOURCE_DIR) + "/tests/unit/drive/golden/emulated_scan.log";
  if (std::getenv("ORVANE_UPDATE_GOLDEN")) {
    std::ofstream out(golden);
    for (const auto& l : got) out << l << "\n";
  }
  std::vector<std::string> want;
  std::ifstream in(golden);
  for (std::string l; std::getline(in, l);) want.push_back(l);
  ASSERT_FALSE(want.empty()) << golden;
  EXPECT_EQ(got, want);
}

TEST_F(EmulatedDrives, FailuresMapToDriveErrors) {
  auto r = Recorder("cd-writer", "cd-r");
  Map('E', r);
  DriveManager m;
  Scan(m);
  CCDDrive* d = m.GetDrive(0);
  uint8_t block[2048];
  // One injected fault, the call that meets it, and the drive error its sense must be turned into.
  struct Case {
    const char* fault;
    std::function<BOOL()> call;
    eCDError code;
  };
  const Case cases[] = {
      {"fail 28 1 3/11/00", [&] { return d->ReadData(0, 1, block, 2048); }, cdReadUnrecovered},
      {"fail 1B 1 2/3A/00", [&] { return d->Eject(1); }, cdMediaNotPresent},
      // A unit attention is taken and the command sent again; one that does not go away fails.
      {"fail 25 1+ 6/29/00", [&] { return d->ReadCapacity() != 0 ? TRUE : FALSE; },
       cdBusOrDeviceReset},
      {"fail 51 1 4/3E/02", [&] { return d->ReadDiscInfo(); }, cdLogicalUnitTimedOut},
      {"fail 52 1 5/24/00",
       [&] {
         CTrackInfoRecord t;
         return d->ReadTrackInfo(&t, 1, 1);
       },
       cdInvalidCDBField},
      {"fail 35 1 3/0C/09", [&] { return d->SyncCache(1800); }, cdWriteLossOfStreaming},
      {"fail 00 1 2/04/04", [&] { return d->IsReady(); }, cdFormatInProgress},
  };
  for (const Case& c : cases) {
    std::string error;
    ASSERT_TRUE(r->SetFaultScriptText(c.fault, &error)) << error;
    EXPECT_FALSE(c.call()) << c.fault;
    EXPECT_EQ(d->GetSenseRecord()->GetErrorCode(), c.code) << c.fault;
    // An empty script takes the fault away, so that a permanent one does not reach the next case.
    r->SetFaultScript(CFaultScript{});
  }
  // One unit attention stops one command, which is sent again; a write is not (the recording
  // it belongs to stops).
  std::string error;
  // The two faults wait for different opcodes: 51h for the read and 2Ah for the write further
  // down.
  ASSERT_TRUE(r->SetFaultScriptText("fail 51 1 6/28/00; fail 2A 1 6/29/00", &error)) << error;
  r->ClearTrace();
  EXPECT_TRUE(d->ReadDiscInfo());
  auto trace = r->Trace();
  // The refused command and its repeat. The caller sees success, and only the trace shows the unit
  // attention.
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_EQ(trace[0].asc, 0x28);
  EXPECT_EQ(trace[1].Opcode(), 0x51);
  EXPECT_EQ(trace[1].status, 0);
  // WriteData is called through the writer class, so the drive from the manager has to be cast
  // first.
  auto* w = dynamic_cast<CCDWriterMMC*>(d);
  ASSERT_NE(w, nullptr);
  r->ClearTrace();
  uint32_t bytes = 2048, blocks = 1;
  int32_t lba = 0;
  EXPECT_FALSE(w->WriteData(block, bytes, lba, blocks));
  // A single entry shows that the write was not sent a second time.
  EXPECT_EQ(r->Trace().size(), 1u);
  EXPECT_EQ(w->GetSenseRecord()->GetErrorCode(), cdBusOrDeviceReset);
}

}  // namespace
