// CASPILayer over libwnaspi32.so with emulated drives named in ORVANE_DRIVES: addressing by
// letter and by adapter/target/LUN with their log lines, device types, and commands.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "device/aspi_layer.h"
#include "diag/log.h"
#include "scoped_env.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace {

class AspiTransportTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(TRUE, log.Open(logPath));
    ASSERT_EQ(TRUE, layer.Initialize(&log)) << "libwnaspi32.so not found on the run path";
  }
  std::string Log() {
    log.Close();
    return ReadAllText(logPath);
  }

  CTempDir dir;
  // The layer reads its drives once, when it is first asked: C, D and E are targets 0, 1 and 2.
  CScopedEnv drives{"ORVANE_DRIVES", "C=sim:reader;D=sim:cd-writer;E=sim:dvd-writer"};
  CScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().c_str()};
  std::string logPath = dir.path() + "/log.txt";
  CLog log;
  CASPILayer layer;
};

TEST_F(AspiTransportTest, LoadsAndFindsTheDriveOfALetter) {
  EXPECT_EQ(1, layer.GetAdapterCount());
  CDriveAddress drive;
  drive.deviceHandle = 9;
  ASSERT_EQ(TRUE, layer.GetDriveAddressByLetter('E', drive));
  EXPECT_EQ('E', drive.driveLetter);
  EXPECT_EQ(0, drive.hostAdapter);
  EXPECT_EQ(2, drive.target);
  EXPECT_EQ(0, drive.lun);
  EXPECT_EQ(0, drive.deviceHandle);
  CDriveAddress other;
  EXPECT_EQ(FALSE, layer.GetDriveAddressByLetter('Q', other));
  const std::string sep = std::string(CLog::kSeparator) + "\n";
  EXPECT_EQ("ASPI Successfully Loaded.\n" + sep +
                "Setting SCSI Paramters E:  \nFound SCSI Paramters - HA:0 Target:2 LUN:0\n" + sep +
                "Setting SCSI Paramters Q:  \nSCSI Paramters Not Found.\n" + sep,
            Log());
}

TEST_F(AspiTransportTest, LetterAndTypeByAddress) {
  CDriveAddress drive;
  drive.target = 1;
  EXPECT_EQ('D', layer.GetDriveLetterByAddress(drive));
  EXPECT_EQ('D', drive.driveLetter);
  drive.target = 5;
  EXPECT_EQ(' ', layer.GetDriveLetterByAddress(drive));
  EXPECT_EQ(' ', drive.driveLetter);
  const struct {
    uint8_t ha, target, lun, type;
  } cases[] = {{0, 0, 0, 5}, {0, 2, 0, 5}, {0, 3, 0, 31}, {0, 0, 1, 31}, {1, 0, 0, 31}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.ha) << ":" << int(c.target) << ":" << int(c.lun));
    EXPECT_EQ(c.type, layer.GetDeviceType(c.ha, c.target, c.lun));
  }
  const std::string text = Log();
  EXPECT_NE(std::string::npos, text.find("Found Drive Letter D: - HA:0 Target:1 LUN:0\n"));
  EXPECT_NE(std::string::npos, text.find("Drive Letter not found - HA:0 Target:5 LUN:0\n"));
}

TEST_F(AspiTransportTest, CommandsReachTheDriveAtTheAddress) {
  CDriveAddress drive;
  ASSERT_EQ(TRUE, layer.GetDriveAddressByLetter('E', drive));
  const uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0};
  uint8_t data[36] = {};
  uint8_t sense[16] = {};
  ASSERT_EQ(TRUE, layer.Execute(inquiry, drive, 6, data, 36, FALSE, sense, 30));
  EXPECT_EQ(0x05, data[0] & 0x1F);
  // The first command after power on is stopped by its unit attention; then, with no medium,
  // the drive's sense comes back with the failure.
  const uint8_t tur[6] = {};
  EXPECT_EQ(FALSE, layer.Execute(tur, drive, 6, nullptr, 0, FALSE, sense, 30));
  EXPECT_EQ(0x06, sense[2] & 0x0F);
  EXPECT_EQ(0x29, sense[12]);
  EXPECT_EQ(FALSE, layer.Execute(tur, drive, 6, nullptr, 0, FALSE, sense, 30));
  EXPECT_EQ(0x02, sense[2] & 0x0F);
  EXPECT_EQ(0x3A, sense[12]);
  // An address with no device behind it fails without sense from any drive.
  CDriveAddress nowhere;
  nowhere.target = 9;
  std::memset(sense, 0, sizeof(sense));
  EXPECT_EQ(FALSE, layer.Execute(inquiry, nowhere, 6, data, 36, FALSE, sense, 30));
  EXPECT_EQ(0, sense[2]);
  // The layer cannot reset a device through the pass-through and says so.
  EXPECT_EQ(FALSE, layer.ResetDevice(drive, 5));
}

}  // namespace
