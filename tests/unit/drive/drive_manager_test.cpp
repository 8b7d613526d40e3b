/*
 * Checks how DriveManager builds its drive list: which letters or bus addresses it scans, which
 * class it gives a drive, and how it fails and recovers. CBus stands for the machine: its Wire
 * method hands the manager a system class, a drive creator, a letter test and a transport maker,
 * which have to be in place before InitDrives. Commands then run from the manager through a fake
 * transport to the script of the drive with that letter. The log tests compare what a scan writes,
 * with the changing lines masked.
 */
#include "drive/drive_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "diag/log.h"
#include "support/drive_test_support.h"
#include "writers/dvd_writer.h"

namespace {

// Drives by letter: D a reader, E a CD-RW recorder, F a DVD recorder, G fails INQUIRY.
struct CBus {
  // An entry makes its letter count as a CD-ROM letter, so adding one, even with a failing script,
  // puts it into the scan.
  std::map<char, CDriveScript> drives;
  CFakeTransport* last = nullptr;
  // Counts the transports handed out, which shows whether a second InitDrives scanned again.
  int made = 0;

  CBus() {
    // Padded to the field widths on purpose; the scan test expects the strings back without
    // trailing spaces.
    drives['D'].inquiry = InquiryReply("ACME    ", "DVD-ROM 16X     ", "1.0 ");
    drives['D'].capabilities = CapsPage(0x3F, 0x00);
    drives['E'].inquiry = InquiryReply("ACME", "CD-RW 52X", "2.0");
    drives['E'].capabilities = CapsPage(0x03, 0x07);
    drives['F'].inquiry = InquiryReply("ACME", "DVD-RW 16X", "3.0");
    drives['F'].capabilities = CapsPage(0x3F, 0x37);
  }
  // The callbacks keep a pointer to this bus, so it must outlive the manager; the tests declare it
  // first. Calling it again puts back the normal settings after a test has replaced some.
  void Wire(DriveManager& m) {
    m.SetSystemClass(6, 6, 1, 7600);
    m.SetDriveCreator(CreateWriterObject);
    m.SetCdRomLetterTest([this](char l) { return drives.count(l) != 0; });
    m.SetTransportMaker([this](eTransportKind kind) -> std::unique_ptr<CInterfaceLayer> {
      // Any other kind gets no transport, which is how the request for ASPI fails in the retry
      // test.
      if (kind != eTransportKind::kPassThrough) return nullptr;
      auto t = std::make_unique<CFakeTransport>();
      t->handler = [this](const CSentCommand& c) { return drives.at(c.letter).Answer(c); };
      last = t.get();
      ++made;
      return t;
    });
  }
};

TEST(DriveManager, ScanFindsDrivesInLetterOrderWithTheirClasses) {
  CBus bus;
  DriveManager m;
  bus.Wire(m);
  EXPECT_EQ(m.GetDriveCount(), 0);
  EXPECT_FALSE(m.IsDriveWriter(0));
  ASSERT_TRUE(m.InitDrives(0, nullptr, 0));
  ASSERT_EQ(m.GetDriveCount(), 3);
  EXPECT_EQ(typeid(*m.GetDrive(0)), typeid(CCDDrive));
  EXPECT_EQ(typeid(*m.GetDrive(1)), typeid(CCDWriterMMC));
  EXPECT_EQ(typeid(*m.GetDrive(2)), typeid(CDVDWriter));
  EXPECT_EQ(m.GetDrive(0)->GetLetter(), 'D');
  EXPECT_EQ(m.GetDrive(0)->GetVendor(), "ACME");
  EXPECT_EQ(m.GetDrive(0)->GetModel(), "DVD-ROM 16X");
  EXPECT_EQ(m.GetDrive(0)->GetRevision(), "1.0");
  EXPECT_FALSE(m.IsDriveWriter(0));
  EXPECT_TRUE(m.IsDriveWriter(1));
  EXPECT_TRUE(m.IsDriveWriter(2));
  // The 16-bit index rule.
  EXPECT_EQ(m.GetDrive(-1), nullptr);
  EXPECT_EQ(m.GetDrive(3), nullptr);
  // Only the low 16 bits of the index count: 65536 is 10000h and gives drive 0, 65537 gives drive
  // 1, and -1 becomes 65535, which is out of range.
  EXPECT_EQ(m.GetDrive(65536), m.GetDrive(0));
  EXPECT_EQ(m.GetDrive(65537), m.GetDrive(1));
  EXPECT_FALSE(m.IsDriveWriter(65536));
  EXPECT_EQ(std::string(m.GetBuild()), "2.002");
  // A second InitDrives does not scan again.
  ASSERT_TRUE(m.InitDrives(0, nullptr, 0));
  EXPECT_EQ(bus.made, 1);
  EXPECT_EQ(m.GetDriveCount(), 3);
}

TEST(DriveManager, FailuresAndRetry) {
  CBus bus;
  DriveManager m;
  bus.Wire(m);
  // ASPI asked for while no ASPI transport exists: the bus fails cleanly.
  EXPECT_FALSE(m.InitDrives(0, nullptr, -1));
  EXPECT_FALSE(m.IsInitialized());
  // Unknown OS class.
  m.SetSystemClass(1, 0, 0, 0);
  EXPECT_FALSE(m.InitDrives(0, nullptr, 0));
  // The transport's own initialise fails: its object is released, and a new attempt makes
  // a fresh one.
  m.SetSystemClass(6, 6, 1, 7600);
  m.SetTransportMaker([&](eTransportKind) -> std::unique_ptr<CInterfaceLayer> {
    auto t = std::make_unique<CFakeTransport>();
    t->initializeOk = false;
    return t;
  });
  EXPECT_FALSE(m.InitDrives(0, nullptr, 0));
  EXPECT_EQ(m.GetTransport(), nullptr);
  // Brings back the working transport maker; the earlier failures must not have left the manager
  // marked as initialized.
  bus.Wire(m);
  EXPECT_TRUE(m.InitDrives(0, nullptr, 0));
  EXPECT_EQ(m.GetDriveCount(), 3);
}

TEST(DriveManager, AspiScanByAddress) {
  for (const int osClass : {6, 3}) {
    CDriveScript reader, writer;
    reader.inquiry = InquiryReply("ACME", "READER", "1");
    reader.capabilities = CapsPage(0x3F, 0);
    writer.inquiry = InquiryReply("ACME", "WRITER", "1");
    writer.capabilities = CapsPage(0x03, 0x03);
    DriveManager m;
    m.SetSystemClass(osClass, 5, 1, 2600);
    m.SetDriveCreator(CreateWriterObject);
    CFakeTransport* made = nullptr;
    m.SetTransportMaker([&](eTransportKind kind) -> std::unique_ptr<CInterfaceLayer> {
      if (kind != eTransportKind::kASPI) return nullptr;
      auto t = std::make_unique<CFakeTransport>();
      t->adapters = 2;
      // Adapter and target, then the SCSI device type. Types 5 (CD-ROM), 4 (write-once) and 8
      // (changer) are taken and 0 (disk) is not, which leaves 0/0, 0/14 and 1/4.
      t->deviceTypes = {{{0, 0}, 5}, {{0, 14}, 4}, {{0, 15}, 5}, {{1, 3}, 0}, {{1, 4}, 8}};
      t->handler = [&](const CSentCommand& c) {
        return (c.target == 14 ? writer : reader).Answer(c);
      };
      made = t.get();
      return t;
    });
    // Class 6 with ASPI asked for, class 3 always: both scan the adapters.
    ASSERT_TRUE(m.InitDrives(0, nullptr, osClass == 6 ? -1 : 0));
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(m.GetDriveCount(), 3) << osClass;  // target 15 is never asked, a disk is skipped
    // Two adapters times targets 0 to 14 is 30 queries.
    EXPECT_EQ(made->typeQueries.size(), 30u);
    for (const auto& q : made->typeQueries) EXPECT_LT(q.second, 15);
    EXPECT_EQ(m.GetDrive(0)->target, 0);
    EXPECT_EQ(m.GetDrive(1)->target, 14);
    EXPECT_EQ(m.GetDrive(2)->hostAdapter, 1);
    EXPECT_EQ(typeid(*m.GetDrive(1)), typeid(CCDWriterMMC));
    if (osClass == 6) {
      for (int i = 0; i < 3; ++i) EXPECT_EQ(m.GetDrive(i)->GetLetter(), ' ');
    } else {
      EXPECT_EQ(m.GetDrive(1)->GetLetter(), 'M' + 14);  // the letter the transport reports
    }
  }
}

// Replaces the time and thread lines, which differ from run to run. Masking an already masked line
// changes nothing, so the golden file can be read through it too.
std::vector<std::string> MaskedLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("Time: ", 0) == 0) l = "Time: <masked>";
    if (l.rfind("Thread #: ", 0) == 0) l = "Thread #: <masked>";
    lines.push_back(l);
  }
  return lines;
}

// Creates the file and leaves it closed for the log to open by name; the caller removes it.
std::string TempPath() {
  char path[] = "/tmp/orvane_scan_logXXXXXX";
  const int fd = mkstemp(path);
  close(fd);
  return path;
}

TEST(DriveManager, ScanLogMatchesGolden) {
  CBus bus;
  bus.drives['G'].inquiryFails = true;
  bus.drives['E'].underrunCurrent = std::vector<uint8_t>(16, 0);
  DriveManager m;
  bus.Wire(m);
  const std::string path = TempPath();
  CLog log;
  ASSERT_TRUE(log.Open(path));
  ASSERT_TRUE(m.InitDrives(1, &log, 0));
  EXPECT_EQ(m.GetDriveCount(), 3);  // G skipped
  log.Close();
  const std::vector<std::string> got = MaskedLines(path);
  std::remove(path.c_str());
  const std::string golden = std::string(ORVANE_SOURCE_DIR) + "/tests/unit/drive/golden/scan.log";
  // With this variable set the golden file is rewritten from the current run before it is read, so
  // the comparison below then matches its own output.
  if (std::getenv("ORVANE_UPDATE_GOLDEN")) {
    std::ofstream out(golden);
    for (const auto& l : got) out << l << "\n";
  }
  const std::vector<std::string> want = MaskedLines(golden);
  // A golden file that cannot be opened reads as no lines, and is reported here by its path.
  ASSERT_FALSE(want.empty()) << golden;
  EXPECT_EQ(got, want);
}

TEST(DriveManager, FailedBusLogsOneLine) {
  CBus bus;
  DriveManager m;
  bus.Wire(m);
  m.SetSystemClass(1, 0, 0, 0);
  const std::string path = TempPath();
  CLog log;
  ASSERT_TRUE(log.Open(path));
  EXPECT_FALSE(m.InitDrives(1, &log, 0));
  log.Close();
  EXPECT_EQ(MaskedLines(path), std::vector<std::string>{"DriveManager - Initialize Bus Failed."});
  std::remove(path.c_str());
}

}  // namespace
