// CASPILayer as the pass-through transport's base: loading the layer at run time, the adapter
// count and device type it reports, and a clean refusal when the layer is absent.

#include "device/aspi_layer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "diag/log.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace {

#ifdef ORVANE_ASPI_FIXTURE
TEST(AspiLayer, LoadsTheLayerAndLogsIt) {
  CTempDir dir;
  CLog log;
  ASSERT_EQ(TRUE, log.Open(dir.path() + "/log.txt"));
  CASPILayer layer;
  ASSERT_EQ(TRUE, layer.Initialize(&log));
  EXPECT_TRUE(layer.IsLoaded());
  EXPECT_EQ(3, layer.GetAdapterCount());
  log.Close();
  EXPECT_EQ(std::string("ASPI Successfully Loaded.\n") + CLog::kSeparator + "\n",
            ReadAllText(dir.path() + "/log.txt"));
}
#else
TEST(AspiLayer, AbsentLayerFailsCleanly) {
  CTempDir dir;
  CLog log;
  ASSERT_EQ(TRUE, log.Open(dir.path() + "/log.txt"));
  CASPILayer layer;
  EXPECT_EQ(FALSE, layer.Initialize(&log));
  EXPECT_FALSE(layer.IsLoaded());
  EXPECT_EQ(0, layer.GetAdapterCount());
  EXPECT_EQ(31, layer.GetDeviceType(0, 0, 0));
  CDriveAddress drive;
  drive.driveLetter = 'E';
  uint8_t cdb[6] = {};
  EXPECT_EQ(FALSE, layer.Execute(cdb, drive, 6, nullptr, 0, FALSE, nullptr, 30));
  EXPECT_EQ(FALSE, layer.GetDriveAddressByLetter('E', drive));
  EXPECT_EQ(' ', layer.GetDriveLetterByAddress(drive));
  EXPECT_EQ(FALSE, layer.ResetDevice(drive, 1));
  log.Close();
  // Nothing claims the layer was loaded or a drive was found.
  EXPECT_EQ(std::string("Setting SCSI Paramters E:  \nSCSI Paramters Not Found.\n") +
                CLog::kSeparator + "\nDrive Letter not found - HA:0 Target:0 LUN:0\n" +
                CLog::kSeparator + "\n",
            ReadAllText(dir.path() + "/log.txt"));
}
#endif

TEST(AspiLayer, NoLogNoLoad) {
  CASPILayer layer;
  EXPECT_EQ(FALSE, layer.Initialize(nullptr));
  EXPECT_FALSE(layer.IsLoaded());
}

}  // namespace
