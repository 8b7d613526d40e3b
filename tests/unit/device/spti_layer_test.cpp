// CSPTILayer through the device namespace, with an in-process target standing in for the drive:
// OS classes and modes, the request it builds, the result mapping, open/close around commands,
// OS-error sense, oversize refusal and the lock.

#include "device/spti_layer.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "diag/log.h"
#include "fake_target.h"
#include "platform/devices/device_handle.h"
#include "platform/devices/device_namespace.h"
#include "scoped_env.h"
#include "support/temp_dir.h"

namespace {

// Each fixture test sends commands through a CSPTILayer, which finds the drive by letter in the
// process-wide CDeviceNamespace and passes the request to the CFakeTarget mapped there. Tests
// queue answers on the target, then compare its recorded calls with the sense, data and handle
// state the caller sees. The members set the environment before SetUp reloads the namespace, and
// the mapping has to follow UnmapAll, which would remove it. As the namespace outlives a test,
// TearDown clears it again. Tests outside the fixture cover initialisation and real open flags on
// /dev/null.
class SptiTest : public testing::Test {
 protected:
  void SetUp() override {
    // No drives from the machine, and an empty runtime folder: no access service runs.
    CDeviceNamespace::Instance().Reload();
    CDeviceNamespace::Instance().UnmapAll();
    ASSERT_TRUE(CDeviceNamespace::Instance().MapTarget('E', target).ok());
    ASSERT_EQ(TRUE, layer.Initialize(&log));
    ASSERT_EQ(TRUE, layer.GetDriveAddressByLetter('E', drive));
  }
  void TearDown() override { CDeviceNamespace::Instance().UnmapAll(); }

  // Must be declared before xdg, whose initialiser reads its path. Destruction runs in reverse, so
  // the variable is restored before the folder object goes away.
  CTempDir runtime;
  CScopedEnv drives{"ORVANE_DRIVES", ""};
  CScopedEnv xdg{"XDG_RUNTIME_DIR", runtime.path().c_str()};
  std::shared_ptr<CFakeTarget> target = std::make_shared<CFakeTarget>();
  CLog log;
  CSPTILayer layer{kOsClassNT5};
  CDriveAddress drive;
};

TEST(SptiInitialize, OsClassChoosesAccessAndShareModes) {
  // The access values are the Windows generic bits: 0x80000000 is read, and adding 0x40000000 for
  // write gives 0xC0000000. Share mode 1 is read, and 3 adds write sharing. A refused class leaves
  // both at 0.
  struct Case {
    int osClass;
    BOOL ok;
    uint32_t access, share;
  } cases[] = {
      {5, TRUE, 0x80000000u, 1},  // NT 4: read only, read sharing
      {6, TRUE, 0xC0000000u, 3},  // NT 5: read and write, read and write sharing
      {1, FALSE, 0, 0},          {2, FALSE, 0, 0}, {3, FALSE, 0, 0}, {0, FALSE, 0, 0},
  };
  CLog log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.osClass);
    CSPTILayer layer(c.osClass);
    EXPECT_EQ(c.ok, layer.Initialize(&log));
    EXPECT_EQ(c.ok != 0, layer.IsLoaded());
    EXPECT_EQ(c.access, layer.GetAccessMode());
    EXPECT_EQ(c.share, layer.GetShareMode());
    EXPECT_EQ(0, layer.GetAdapterCount());
    EXPECT_EQ(31, layer.GetDeviceType(0, 0, 0));
  }
  // A supported class is not enough: initialisation also needs a log.
  CSPTILayer noLog(6);
  EXPECT_EQ(FALSE, noLog.Initialize(nullptr));
  // This machine is an NT-class system.
  CSPTILayer system;
  EXPECT_EQ(6, system.GetOsClass());
}

// Without Initialize, both ways of reaching a device fail and the handle stays 0.
TEST(SptiInitialize, UninitialisedTransportRefusesEverything) {
  CSPTILayer layer(6);
  CDriveAddress drive;
  drive.driveLetter = 'E';
  uint8_t cdb[6] = {};
  EXPECT_EQ(FALSE, layer.Execute(cdb, drive, 6, nullptr, 0, FALSE, nullptr, 30));
  EXPECT_EQ(FALSE, layer.OpenDevice(drive));
  EXPECT_EQ(0, drive.deviceHandle);
}

TEST_F(SptiTest, AddressingByLetterOnly) {
  // Starts with stale values, so the zeros expected later prove that the lookup resets each field.
  // The handle 77 is simply overwritten with 0, so a caller still holding a device must close it
  // before looking up a letter.
  CDriveAddress d;
  d.hostAdapter = 3;
  d.target = 4;
  d.lun = 5;
  d.deviceHandle = 77;
  // No drive is mapped at Q, yet the lookup succeeds: it only fills in the address, and a missing
  // drive shows up when the device is opened.
  EXPECT_EQ(TRUE, layer.GetDriveAddressByLetter('Q', d));
  EXPECT_EQ('Q', d.driveLetter);
  EXPECT_EQ(0, d.hostAdapter);
  EXPECT_EQ(0, d.target);
  EXPECT_EQ(0, d.lun);
  EXPECT_EQ(0, d.deviceHandle);
  // The reverse lookup yields a blank and leaves the address as it was.
  EXPECT_EQ(' ', layer.GetDriveLetterByAddress(d));
  EXPECT_EQ('Q', d.driveLetter);
  EXPECT_EQ(TRUE, layer.ResetDevice(d, 10));
}

// The caller's data must reach the target for writes, and the target's data must reach the caller
// for reads. A length of 0 turns either shape into a request with no direction and a null pointer.
TEST_F(SptiTest, RequestShapesReachTheTarget) {
  struct Case {
    const char* name;
    std::vector<uint8_t> cdb;
    uint32_t length;
    BOOL toDevice;
    uint32_t timeout;
    eScsiDirection direction;
  } cases[] = {
      {"no data: null buffer", {0x00, 0, 0, 0, 0, 0}, 0, FALSE, 30, eScsiDirection::kNone},
      {"read with length 0: null buffer",
       {0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       0,
       FALSE,
       200,
       eScsiDirection::kNone},
      {"read", {0x12, 0, 0, 0, 36, 0}, 36, FALSE, 30, eScsiDirection::kFromDevice},
      {"write", {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2048, TRUE, 200, eScsiDirection::kToDevice},
      {"12-byte CDB, whole buffer",
       {0xAD, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0},
       65536,
       FALSE,
       30,
       eScsiDirection::kFromDevice},
      {"16-byte CDB", std::vector<uint8_t>(16, 0x01), 0, FALSE, 1800, eScsiDirection::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The target is shared by all rows, so earlier calls must go before the count of one can hold.
    target->calls.clear();
    // Allocates at least one byte even for rows that transfer nothing; those rows pass a null
    // pointer instead.
    std::vector<uint8_t> buffer(std::max<uint32_t>(c.length, 1), 0x3C);
    CTargetAnswer answer;
    answer.data.assign(c.length, 0xA7);
    target->answers.push_back(answer);
    uint8_t sense[16];
    std::memset(sense, 0xEE, sizeof(sense));
    ASSERT_EQ(TRUE, layer.Execute(c.cdb.data(), drive, static_cast<uint8_t>(c.cdb.size()),
                                  c.length ? buffer.data() : nullptr, c.length, c.toDevice, sense,
                                  c.timeout));
    ASSERT_EQ(1u, target->calls.size());
    const auto& call = target->calls[0];
    EXPECT_EQ(c.cdb, call.cdb);
    EXPECT_EQ(c.length, call.dataLength);
    EXPECT_EQ(c.length == 0, call.dataPointerNull);
    EXPECT_EQ(c.direction, call.direction);
    EXPECT_EQ(c.timeout, call.timeoutSeconds);
    // Success without sense from the drive overwrites the caller's 0xEE bytes with zeros, so no
    // stale sense survives.
    EXPECT_EQ(std::vector<uint8_t>(16, 0), std::vector<uint8_t>(sense, sense + 16));
    if (c.toDevice) {
      EXPECT_EQ(std::vector<uint8_t>(c.length, 0x3C), call.sent);
    } else if (c.length > 0) {
      EXPECT_EQ(std::vector<uint8_t>(c.length, 0xA7), buffer);
    }
  }
}

TEST_F(SptiTest, CheckConditionCopiesSenseButNoData) {
  CTargetAnswer answer;
  answer.outcome = CheckCondition(0x05, 0x24, 0x00);
  // Data is supplied along with the failure to prove that the layer withholds it from the caller.
  answer.data.assign(36, 0xA7);
  target->answers.push_back(answer);
  std::vector<uint8_t> buffer(36, 0x3C);
  uint8_t sense[16] = {};
  uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
  EXPECT_EQ(FALSE, layer.Execute(cdb, drive, 6, buffer.data(), 36, FALSE, sense, 30));
  EXPECT_EQ(0x70, sense[0]);
  EXPECT_EQ(0x05, sense[2]);
  EXPECT_EQ(0x24, sense[12]);
  EXPECT_EQ(std::vector<uint8_t>(36, 0x3C), buffer);
  EXPECT_EQ(0u, OpenDeviceHandleCount());
}

TEST_F(SptiTest, ShortReadLeavesNoStaleBytes) {
  uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
  std::vector<uint8_t> buffer(64, 0);
  CTargetAnswer first;
  first.data.assign(64, 0x99);
  target->answers.push_back(first);
  ASSERT_EQ(TRUE, layer.Execute(cdb, drive, 6, buffer.data(), 64, FALSE, nullptr, 30));
  CTargetAnswer second;
  second.data.assign(8, 0x11);
  // 64 bytes requested minus 8 delivered leaves 56.
  second.outcome.residual = 56;
  target->answers.push_back(second);
  // The first command left 0x99 behind in the layer's transfer buffer. The second delivers 8
  // bytes, and the caller must see zeros from byte 8 onwards.
  ASSERT_EQ(TRUE, layer.Execute(cdb, drive, 6, buffer.data(), 64, FALSE, nullptr, 30));
  EXPECT_EQ(0x11, buffer[7]);
  EXPECT_EQ(0x00, buffer[8]);  // not the 0x99 of the earlier command
  EXPECT_EQ(0x00, buffer[63]);
}

// An operating system error has no drive sense, so the layer builds a marker: 0xFF in byte 2 and
// the error number split over bytes 12 and 13. For 0x1234 that gives 0x12 and 0x34. Byte 0 stays
// 0, which sets the marker apart from drive sense starting with 0x70.
TEST_F(SptiTest, OsFailureGivesMarkerSenseWithErrorNumber) {
  struct Case {
    int error;
    uint8_t high, low;
  } cases[] = {{5, 0, 5}, {ETIMEDOUT, 0, ETIMEDOUT}, {0x1234, 0x12, 0x34}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    CTargetAnswer answer;
    answer.outcome.hostError = c.error;
    target->answers.push_back(answer);
    uint8_t sense[16];
    std::memset(sense, 0xEE, sizeof(sense));
    std::vector<uint8_t> buffer(8, 0x3C);
    uint8_t cdb[10] = {0x28};
    EXPECT_EQ(FALSE, layer.Execute(cdb, drive, 10, buffer.data(), 8, FALSE, sense, 200));
    EXPECT_EQ(0xFF, sense[2]);
    EXPECT_EQ(c.high, sense[12]);
    EXPECT_EQ(c.low, sense[13]);
    EXPECT_EQ(0, sense[0]);
    EXPECT_EQ(std::vector<uint8_t>(8, 0x3C), buffer);
    EXPECT_EQ(c.error, layer.GetLastOsError());
    // The handle opened for this command is closed again.
    EXPECT_EQ(0u, OpenDeviceHandleCount());
    EXPECT_EQ(0, drive.deviceHandle);
  }
}

// The accepted limits are 65536 data bytes and a CDB of 1 to 16 bytes. Each row steps just outside
// one of them and must give the marker sense with EINVAL without the target seeing a call.
TEST_F(SptiTest, OversizeOrMalformedRequestIsRefusedUnsent) {
  std::vector<uint8_t> big(65537, 0);
  uint8_t cdb[16] = {0x2A};
  struct Case {
    const char* name;
    uint8_t cdbLength;
    uint32_t length;
  } cases[] = {
      {"one byte past the buffer", 10, 65537}, {"CDB of 17 bytes", 17, 0}, {"no CDB bytes", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t sense[16] = {};
    EXPECT_EQ(FALSE,
              layer.Execute(cdb, drive, c.cdbLength, big.data(), c.length, TRUE, sense, 200));
    EXPECT_EQ(0xFF, sense[2]);
    EXPECT_EQ(0, sense[12]);
    EXPECT_EQ(EINVAL, sense[13]);
  }
  EXPECT_EQ(0u, target->CallCount());
}

// When the open itself fails, sense is left alone, unlike after a failed command, so the caller
// learns the reason only from GetLastOsError.
TEST_F(SptiTest, UnknownLetterFailsWithoutTouchingSense) {
  CDriveAddress other;
  layer.GetDriveAddressByLetter('K', other);
  uint8_t sense[16];
  std::memset(sense, 0xEE, sizeof(sense));
  uint8_t cdb[6] = {};
  EXPECT_EQ(FALSE, layer.Execute(cdb, other, 6, nullptr, 0, FALSE, sense, 30));
  EXPECT_EQ(std::vector<uint8_t>(16, 0xEE), std::vector<uint8_t>(sense, sense + 16));
  EXPECT_EQ(ENOENT, layer.GetLastOsError());
  EXPECT_EQ(0, other.deviceHandle);
  EXPECT_EQ(0u, target->CallCount());
}

TEST_F(SptiTest, EachCommandOpensAndClosesUnlessKeepOpen) {
  uint8_t cdb[6] = {};
  // The counter covers the whole process and earlier tests add to it, so only differences from
  // this value mean anything.
  const uint64_t before = DeviceOpensSoFar();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(TRUE, layer.Execute(cdb, drive, 6, nullptr, 0, FALSE, nullptr, 30));
    EXPECT_EQ(0, drive.deviceHandle);
    EXPECT_EQ(0u, OpenDeviceHandleCount());
  }
  EXPECT_EQ(before + 3, DeviceOpensSoFar());

  // A drive holding the device sees one open and one close around the whole group.
  drive.keepOpen = 1;
  ASSERT_EQ(TRUE, layer.OpenDevice(drive));
  const intptr_t held = drive.deviceHandle;
  ASSERT_NE(0, held);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(TRUE, layer.Execute(cdb, drive, 6, nullptr, 0, FALSE, nullptr, 30));
    EXPECT_EQ(held, drive.deviceHandle);
  }
  // A failing command does not close a held device either.
  CTargetAnswer fail;
  fail.outcome.hostError = EIO;
  target->answers.push_back(fail);
  EXPECT_EQ(FALSE, layer.Execute(cdb, drive, 6, nullptr, 0, FALSE, nullptr, 30));
  EXPECT_EQ(held, drive.deviceHandle);
  // Three opens for the separate commands plus one for the held device make four; the commands
  // sent while it was held added none.
  EXPECT_EQ(before + 4, DeviceOpensSoFar());
  EXPECT_EQ(1u, OpenDeviceHandleCount());
  drive.keepOpen = 0;
  layer.CloseDevice(drive);
  EXPECT_EQ(0, drive.deviceHandle);
  EXPECT_EQ(0u, OpenDeviceHandleCount());
  layer.CloseDevice(drive);  // closing again is harmless
  // Three separate commands, three on the held handle and the failing one make seven. Opening and
  // closing send nothing to the target.
  EXPECT_EQ(7u, target->CallCount());
}

TEST_F(SptiTest, OpenProceedsWithNoAccessServiceRunning) {
  // The runtime folder of the fixture is empty: the service call fails and is ignored.
  ASSERT_EQ(TRUE, layer.OpenDevice(drive));
  EXPECT_NE(0, drive.deviceHandle);
  layer.CloseDevice(drive);
  // Likewise when the folder itself does not exist.
  CScopedEnv gone("XDG_RUNTIME_DIR", (runtime.path() + "/missing").c_str());
  ASSERT_EQ(TRUE, layer.OpenDevice(drive));
  layer.CloseDevice(drive);
}

// Reports failure with ENOTSUP and changes no handle, so a caller that held the device before
// still owns it and must close it.
TEST_F(SptiTest, DismountIsNotSupportedAndLeavesHandlesAsTheyWere) {
  EXPECT_EQ(FALSE, layer.Dismount(drive));
  EXPECT_EQ(ENOTSUP, layer.GetLastOsError());
  EXPECT_EQ(0, drive.deviceHandle);
  EXPECT_EQ(0u, OpenDeviceHandleCount());
  // A held device stays held.
  ASSERT_EQ(TRUE, layer.OpenDevice(drive));
  const intptr_t held = drive.deviceHandle;
  EXPECT_EQ(FALSE, layer.Dismount(drive));
  EXPECT_EQ(held, drive.deviceHandle);
  layer.CloseDevice(drive);
  EXPECT_EQ(0u, OpenDeviceHandleCount());
}

TEST_F(SptiTest, OpeningAgainReplacesTheHeldHandle) {
  ASSERT_EQ(TRUE, layer.OpenDevice(drive));
  ASSERT_EQ(TRUE, layer.OpenDevice(drive));
  // One and not two: the second open released the first handle instead of leaking it.
  EXPECT_EQ(1u, OpenDeviceHandleCount());
  // A command sent with keep-open cleared while a handle is held leaves nothing open behind.
  uint8_t cdb[6] = {};
  // keepOpen was never set, so this command closes the device when done, including the handle that
  // the explicit opens left behind.
  ASSERT_EQ(TRUE, layer.Execute(cdb, drive, 6, nullptr, 0, FALSE, nullptr, 30));
  EXPECT_EQ(0u, OpenDeviceHandleCount());
  EXPECT_EQ(0, drive.deviceHandle);
}

TEST_F(SptiTest, CommandsFromSeveralThreadsNeverOverlap) {
  CDriveAddress other;
  // The address can be prepared before F is mapped further down, because the lookup does not check
  // for a drive.
  layer.GetDriveAddressByLetter('F', other);
  auto run = [&](CDriveAddress& d) {
    std::vector<uint8_t> buffer(2048);
    uint8_t cdb[10] = {0x28};
    for (int i = 0; i < 200; ++i)
      layer.Execute(cdb, d, 10, buffer.data(), 2048, FALSE, nullptr, 200);
  };
  // Both drives' commands go through the one transfer buffer: the lock covers all drives.
  struct COverlapProbe : IScsiTarget {
    std::atomic<int> inFlight{0}, overlaps{0};
    CScsiOutcome Execute(const CScsiCommand&) override {
      // fetch_add returns the earlier value, so anything but 0 means another thread was already
      // inside Execute.
      if (inFlight.fetch_add(1) != 0) overlaps.fetch_add(1);
      // Giving up the processor here makes an overlap more likely to show if the lock did not
      // cover both drives.
      std::this_thread::yield();
      inFlight.fetch_sub(1);
      return {};
    }
  };
  auto probe = std::make_shared<COverlapProbe>();
  // Takes the place of the fixture's target at E, so that both letters lead to the one probe and
  // its shared counter.
  ASSERT_TRUE(CDeviceNamespace::Instance().MapTarget('E', probe).ok());
  ASSERT_TRUE(CDeviceNamespace::Instance().MapTarget('F', probe).ok());
  // std::thread copies its arguments, so std::ref is needed to hand each thread the caller's own
  // address object.
  std::thread a(run, std::ref(drive)), b(run, std::ref(other));
  a.join();
  b.join();
  EXPECT_EQ(0, probe->overlaps.load());
}

}  // namespace

namespace {

// Descriptors of this process open on node, with their open flags.
std::map<int, int> DescriptorsOn(const std::string& node) {
  std::map<int, int> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // The error_code form does not throw if a descriptor has gone by now; it returns an empty
    // path, which matches no node.
    if (std::filesystem::read_symlink(e.path(), ec) != node) continue;
    const int fd = std::stoi(e.path().filename().string());
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
    std::string key;
    int flags = -1;
    // Reads the file word by word until the key turns up. The kernel prints the flags in octal,
    // hence std::oct; without it 0100000 would be read as a decimal number.
    while (info >> key)
      if (key == "flags:") info >> std::oct >> flags;
    out[fd] = flags;
  }
  return out;
}

TEST(SptiDeviceNode, AccessModeOfTheOsClassReachesTheOpenFlags) {
  CTempDir runtime;
  CScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path().c_str());
  CScopedEnv drives("ORVANE_DRIVES", "N=/dev/null");
  // Must come after the environment is set, as the reload is what makes the new N entry visible.
  CDeviceNamespace::Instance().Reload();
  CDeviceNamespace::Instance().UnmapAll();
  const struct {
    int osClass;
    int accessFlags;
  } cases[] = {{kOsClassNT4, O_RDONLY}, {kOsClassNT5, O_RDWR}};
  CLog log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.osClass);
    CSPTILayer layer(c.osClass);
    ASSERT_EQ(TRUE, layer.Initialize(&log));
    CDriveAddress drive;
    layer.GetDriveAddressByLetter('N', drive);
    const auto before = DescriptorsOn("/dev/null");
    ASSERT_EQ(TRUE, layer.OpenDevice(drive));
    auto after = DescriptorsOn("/dev/null");
    // Other descriptors may already be open on /dev/null, so those are removed to leave just the
    // one the layer opened.
    for (const auto& b : before) after.erase(b.first);
    ASSERT_EQ(1u, after.size());
    const int flags = after.begin()->second;
    // The access mode is a field of its own within the flags: O_RDONLY is 0 on Linux and cannot be
    // tested as a single bit.
    EXPECT_EQ(c.accessFlags, flags & O_ACCMODE);
    EXPECT_EQ(O_NONBLOCK, flags & O_NONBLOCK);
    layer.CloseDevice(drive);
    // Compares descriptor numbers and flags alike, so the close must release the layer's own
    // descriptor and disturb no other.
    EXPECT_EQ(before, DescriptorsOn("/dev/null"));
  }
}

}  // namespace
