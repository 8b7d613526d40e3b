// CSPTILayer against the emulated recorder, reached through the device namespace exactly as a
// real drive is: by ORVANE_DRIVES ("sim:" entries) or by an in-process mapping.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "device/spti_layer.h"
#include "diag/log.h"
#include "platform/devices/device_handle.h"
#include "platform/devices/device_namespace.h"
#include "platform/endian.h"
#include "scoped_env.h"
#include "sim/emulated_device.h"
#include "sim/emulated_recorder.h"
#include "support/temp_dir.h"

namespace {

class SptiEmulatorTest : public testing::Test {
 protected:
  void SetUp() override {
    CDeviceNamespace::Instance().Reload();
    CDeviceNamespace::Instance().UnmapAll();
    ASSERT_EQ(TRUE, layer.Initialize(&log));
  }
  void TearDown() override { CDeviceNamespace::Instance().UnmapAll(); }

  // A recorder of profile mapped to letter in this process; the test keeps it for its trace.
  std::shared_ptr<CEmulatedRecorder> MapRecorder(char letter, const std::string& profile,
                                                 const std::string& medium) {
    std::string err;
    std::shared_ptr<CEmulatedRecorder> r = CEmulatedRecorder::Open(profile, "", &err);
    EXPECT_TRUE(r) << err;
    if (!r) return nullptr;
    EXPECT_TRUE(r->LoadMedium(medium, &err)) << err;
    // Taken as a host's start-up TEST UNIT READY takes it: the power-on unit attention.
    const uint8_t tur[6] = {};
    CScsiCommand c;
    c.cdb = tur;
    c.cdbLength = 6;
    EXPECT_EQ(0x29, r->Execute(c).sense[12]);
    r->ClearTrace();
    EXPECT_TRUE(CDeviceNamespace::Instance().MapTarget(letter, r).ok());
    return r;
  }

  BOOL Inquiry(CDriveAddress& drive, uint8_t* data, uint8_t* sense) {
    const uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
    return layer.Execute(cdb, drive, 6, data, 36, FALSE, sense, 30);
  }

  CTempDir dir;
  CScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().c_str()};
  CScopedEnv drives{"ORVANE_DRIVES",
                    ("V=sim:dvd-writer@" + dir.path() + "/V;U=sim:no-such-profile").c_str()};
  CLog log;
  CSPTILayer layer{kOsClassNT5};
};

TEST_F(SptiEmulatorTest, DriveNamedInTheEnvironmentAnswersLikeARecorder) {
  EXPECT_EQ(5u, GetDriveType("V:\\"));
  CDriveAddress drive;
  ASSERT_EQ(TRUE, layer.GetDriveAddressByLetter('V', drive));
  uint8_t data[36] = {};
  uint8_t sense[16] = {};
  ASSERT_EQ(TRUE, Inquiry(drive, data, sense));
  EXPECT_EQ(0x05, data[0] & 0x1F);  // CD/DVD device
  EXPECT_NE(' ', data[8]);          // vendor identification present

  // The first TEST UNIT READY after power on (no data, null buffer) meets its unit attention;
  // the next, with no medium in the tray, fails with the drive's sense.
  const uint8_t tur[6] = {};
  EXPECT_EQ(FALSE, layer.Execute(tur, drive, 6, nullptr, 0, FALSE, sense, 30));
  EXPECT_EQ(0x06, sense[2] & 0x0F);
  EXPECT_EQ(0x29, sense[12]);
  std::memset(sense, 0xEE, sizeof(sense));
  EXPECT_EQ(FALSE, layer.Execute(tur, drive, 6, nullptr, 0, FALSE, sense, 30));
  EXPECT_EQ(0x70, sense[0] & 0x7F);
  EXPECT_EQ(0x02, sense[2] & 0x0F);
  EXPECT_EQ(0x3A, sense[12]);

  // Every handle of the letter reaches the same recorder, which kept the medium state folder.
  auto recorder = EmulatedRecorderFor('V', nullptr);
  ASSERT_NE(nullptr, recorder);
  EXPECT_EQ(recorder, CDeviceNamespace::Instance().TargetFor('V', nullptr));
  EXPECT_EQ(dir.path() + "/V", recorder->StateDir());
  const auto trace = recorder->Trace();
  ASSERT_EQ(3u, trace.size());
  EXPECT_EQ(0x12, trace[0].Opcode());
  EXPECT_EQ(36u, trace[0].dataLength);
  EXPECT_EQ(eScsiDirection::kFromDevice, trace[0].direction);
  EXPECT_EQ(0x00, trace[2].Opcode());
  EXPECT_EQ(0u, trace[2].dataLength);
  EXPECT_EQ(eScsiDirection::kNone, trace[2].direction);
  EXPECT_EQ(0u, OpenDeviceHandleCount());

  // A medium inserted by a host shows at the next command.
  std::string err;
  ASSERT_TRUE(recorder->LoadMedium("cd-r", &err)) << err;
  bool ready = false;
  for (int i = 0; i < 20 && !ready; ++i)
    ready = layer.Execute(tur, drive, 6, nullptr, 0, FALSE, sense, 30);
  EXPECT_TRUE(ready);

  // Only emulated letters have a recorder.
  ASSERT_TRUE(CDeviceNamespace::Instance().MapDevice('N', "/dev/null").ok());
  EXPECT_EQ(nullptr, EmulatedRecorderFor('N', &err));
  EXPECT_EQ(nullptr, EmulatedRecorderFor('Q', &err));
  EXPECT_EQ("no such drive", err);
}

TEST_F(SptiEmulatorTest, EmulatorThatCannotBeOpenedFailsTheOpen) {
  CDriveAddress drive;
  layer.GetDriveAddressByLetter('U', drive);
  uint8_t data[36];
  EXPECT_EQ(FALSE, Inquiry(drive, data, nullptr));
  EXPECT_EQ(ENODEV, layer.GetLastOsError());
  EXPECT_EQ(FALSE, layer.OpenDevice(drive));
  EXPECT_EQ(0, drive.deviceHandle);
}

TEST_F(SptiEmulatorTest, InheritedModeSenseFollowsTheDrivesCommandSet) {
  const struct {
    const char* profile;
    int32_t longMode;
    bool ok;
    uint8_t opcode;
  } cases[] = {
      {"dvd-writer", 1, true, 0x5A},
      {"dvd-writer", 0, true, 0x1A},
      {"legacy-cd-writer", 1, false, 0x5A},  // refuses MODE SENSE(10)
      {"legacy-cd-writer", 0, true, 0x1A},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.profile << " long " << c.longMode);
    auto recorder = MapRecorder('E', c.profile, "cd-r");
    ASSERT_TRUE(recorder);
    CDriveAddress drive;
    layer.GetDriveAddressByLetter('E', drive);
    drive.longModeCommands = c.longMode;
    uint8_t page[64] = {};
    uint8_t pageLength = 0;
    uint8_t sense[16] = {};
    EXPECT_EQ(c.ok ? TRUE : FALSE,
              layer.ModeSense(drive, 0x2A, page, sizeof(page), &pageLength, sense, 0));
    const auto trace = recorder->Trace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(c.opcode, trace.back().Opcode());
    if (c.ok) {
      EXPECT_EQ(0x2A, page[0] & 0x3F);
      EXPECT_EQ(page[1] + 2, pageLength);  // the page's own length byte agrees with the header
    } else {
      EXPECT_EQ(0x05, sense[2] & 0x0F);
      EXPECT_EQ(0x20, sense[12]);  // invalid command operation code
    }
  }
}

TEST_F(SptiEmulatorTest, ReadsOfAPressedDiscComeBackThroughTheTransferBuffer) {
  const std::string iso = dir.path() + "/disc.iso";
  {
    std::ofstream out(iso, std::ios::binary);
    std::vector<char> block(2048);
    for (int lba = 0; lba < 400; ++lba) {
      std::fill(block.begin(), block.end(), static_cast<char>(lba & 0xFF));
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  auto recorder = MapRecorder('E', "reader", "cd-rom:" + iso);
  ASSERT_TRUE(recorder);
  CDriveAddress drive;
  layer.GetDriveAddressByLetter('E', drive);
  drive.keepOpen = 1;
  ASSERT_EQ(TRUE, layer.OpenDevice(drive));
  const uint64_t opens = DeviceOpensSoFar();

  // The first polls may find the drive becoming ready.
  const uint8_t tur[6] = {};
  bool ready = false;
  for (int i = 0; i < 20 && !ready; ++i)
    ready = layer.Execute(tur, drive, 6, nullptr, 0, FALSE, nullptr, 30);
  ASSERT_TRUE(ready);

  uint8_t cdb[10] = {0x28};
  StoreBE32(cdb + 2, 100);
  StoreBE16(cdb + 7, 32);  // 32 blocks: the whole 64 KiB transfer buffer
  std::vector<uint8_t> data(32 * 2048, 0xEE);
  ASSERT_EQ(TRUE, layer.Execute(cdb, drive, 10, data.data(), 32 * 2048, FALSE, nullptr, 200));
  EXPECT_EQ(100, data[0]);
  EXPECT_EQ(131, data[31 * 2048 + 5]);

  // One block more than the buffer is refused before the drive sees it.
  const size_t before = recorder->Trace().size();
  StoreBE16(cdb + 7, 33);
  std::vector<uint8_t> big(33 * 2048);
  uint8_t sense[16] = {};
  EXPECT_EQ(FALSE, layer.Execute(cdb, drive, 10, big.data(), 33 * 2048, FALSE, sense, 200));
  EXPECT_EQ(0xFF, sense[2]);
  EXPECT_EQ(before, recorder->Trace().size());

  // Past the end of the disc: the drive's sense, and the caller's buffer untouched.
  StoreBE32(cdb + 2, 1000000);
  StoreBE16(cdb + 7, 1);
  std::vector<uint8_t> one(2048, 0xEE);
  EXPECT_EQ(FALSE, layer.Execute(cdb, drive, 10, one.data(), 2048, FALSE, sense, 200));
  EXPECT_EQ(0x05, sense[2] & 0x0F);
  EXPECT_EQ(0x21, sense[12]);
  EXPECT_EQ(std::vector<uint8_t>(2048, 0xEE), one);

  // The whole group went through the one handle the drive held.
  EXPECT_EQ(opens, DeviceOpensSoFar());
  drive.keepOpen = 0;
  layer.CloseDevice(drive);
  EXPECT_EQ(0u, OpenDeviceHandleCount());
}

}  // namespace

namespace {

TEST_F(SptiEmulatorTest, WrittenBlocksReadBackThroughTheTransferBuffer) {
  auto recorder = MapRecorder('E', "dvd-writer", "dvd-ram");
  ASSERT_TRUE(recorder);
  CDriveAddress drive;
  layer.GetDriveAddressByLetter('E', drive);
  const uint8_t tur[6] = {};
  bool ready = false;
  for (int i = 0; i < 20 && !ready; ++i)
    ready = layer.Execute(tur, drive, 6, nullptr, 0, FALSE, nullptr, 30);
  ASSERT_TRUE(ready);

  // 32 DVD blocks, the largest write the engine sends, each block marked with its number.
  std::vector<uint8_t> out(32 * 2048);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>((i / 2048) * 7 + i % 251);
  uint8_t write[10] = {0x2A};
  StoreBE32(write + 2, 64);
  StoreBE16(write + 7, 32);
  uint8_t sense[16] = {};
  ASSERT_EQ(TRUE, layer.Execute(write, drive, 10, out.data(), 32 * 2048, TRUE, sense, 200))
      << "sense " << int(sense[2]) << "/" << int(sense[12]) << "/" << int(sense[13]);

  std::vector<uint8_t> in(32 * 2048, 0);
  uint8_t read[10] = {0x28};
  StoreBE32(read + 2, 64);
  StoreBE16(read + 7, 32);
  ASSERT_EQ(TRUE, layer.Execute(read, drive, 10, in.data(), 32 * 2048, FALSE, sense, 200));
  EXPECT_EQ(out, in);

  const auto trace = recorder->Trace();
  ASSERT_GE(trace.size(), 2u);
  EXPECT_EQ(0x2A, trace[trace.size() - 2].Opcode());
  EXPECT_EQ(eScsiDirection::kToDevice, trace[trace.size() - 2].direction);
  EXPECT_EQ(65536u, trace[trace.size() - 2].dataLength);
}

TEST_F(SptiEmulatorTest, InheritedModeSelectWritesThePageBack) {
  const struct {
    const char* profile;
    int32_t longMode;
    uint8_t opcode;
    uint32_t header;
  } cases[] = {{"cd-writer", 1, 0x55, 8}, {"legacy-cd-writer", 0, 0x15, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    auto recorder = MapRecorder('E', c.profile, "cd-r");
    ASSERT_TRUE(recorder);
    CDriveAddress drive;
    layer.GetDriveAddressByLetter('E', drive);
    drive.longModeCommands = c.longMode;
    uint8_t page[255] = {};
    uint8_t pageLength = 0;
    uint8_t sense[16] = {};
    ASSERT_EQ(TRUE, layer.ModeSense(drive, 0x05, page, 255, &pageLength, sense, 0));
    ASSERT_GT(pageLength, 2);
    page[0] &= 0x3F;                    // the parameters-savable bit is reserved in MODE SELECT
    page[2] = (page[2] & 0xF0) | 0x01;  // write type: track-at-once
    page[3] = (page[3] & 0xF0) | 0x04;  // track mode 4: data
    page[4] = 0x08;                     // data block type: mode 1, 2048 bytes
    ASSERT_EQ(TRUE, layer.ModeSelectPage(drive, page, pageLength, sense))
        << "sense " << int(sense[2]) << "/" << int(sense[12]) << "/" << int(sense[13]);
    const auto trace = recorder->Trace();
    EXPECT_EQ(c.opcode, trace.back().Opcode());
    EXPECT_EQ(pageLength + c.header, trace.back().dataLength);
    uint8_t again[255] = {};
    ASSERT_EQ(TRUE, layer.ModeSense(drive, 0x05, again, 255, &pageLength, sense, 0));
    EXPECT_EQ(0x01, again[2] & 0x0F);
    EXPECT_EQ(0x08, again[4] & 0x0F);
  }
}

}  // namespace
