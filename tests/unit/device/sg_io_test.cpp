// SG_IO request building and result mapping, with a fake ioctl in place of the kernel.

#include "platform/devices/sg_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// Follows a SCSI command on its way to the kernel and back: BuildSgIoHeader turns a CScsiCommand
// into a request header, an ioctl fills in the result fields, and MapSgIoResult turns those into a
// CScsiOutcome. The two conversions are checked on their own with tables, needing no device.
// CSgIoTarget, which joins them, then runs with an injected ioctl, with the real one on /dev/null,
// and with a real drive if the environment names one.
TEST(SgIoHeader, CarriesDirectionCdbDataSenseAndTimeOut) {
  uint8_t cdb[10] = {0x28, 0, 0, 0, 0x10, 0, 0, 0, 2, 0};
  uint8_t data[4096];
  uint8_t sense[32];
  const struct {
    const char* name;
    eScsiDirection direction;
    uint8_t* data;
    uint32_t length;
    uint32_t timeout;
    eScsiDirection expectedDirection;
    uint32_t expectedLength;
    uint32_t expectedMs;
  } cases[] = {
      {"read", eScsiDirection::kFromDevice, data, 4096, 200, eScsiDirection::kFromDevice, 4096,
       200000},
      {"write", eScsiDirection::kToDevice, data, 2048, 30, eScsiDirection::kToDevice, 2048, 30000},
      {"no data", eScsiDirection::kNone, nullptr, 0, 30, eScsiDirection::kNone, 0, 30000},
      {"read of length 0 moves nothing", eScsiDirection::kFromDevice, data, 0, 30,
       eScsiDirection::kNone, 0, 30000},
      {"longest time-out", eScsiDirection::kNone, nullptr, 0, 1800, eScsiDirection::kNone, 0,
       1800000},
      {"time-out past the field", eScsiDirection::kNone, nullptr, 0, 5000000, eScsiDirection::kNone,
       0, UINT_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CScsiCommand cmd;
    cmd.cdb = cdb;
    cmd.cdbLength = 10;
    cmd.data = c.data;
    cmd.dataLength = c.length;
    cmd.direction = c.direction;
    cmd.timeoutSeconds = c.timeout;
    const CSgIoHeader h = BuildSgIoHeader(cmd, sense);
    EXPECT_EQ(c.expectedDirection, h.direction);
    EXPECT_EQ(c.expectedLength, h.dataLength);
    // A zero length drops the data pointer as well as the direction, even when the caller supplied
    // a buffer.
    EXPECT_EQ(c.expectedLength ? data : nullptr, h.data);
    EXPECT_EQ(cdb, h.cdb);
    EXPECT_EQ(10, h.cdbLength);
    EXPECT_EQ(sense, h.sense);
    EXPECT_EQ(32, h.maxSenseLength);
    // Seconds become milliseconds, so 200 gives 200000. 5000000 seconds would need 5000000000,
    // more than 32 bits hold, and must stop at UINT_MAX instead of wrapping to a short time-out.
    EXPECT_EQ(c.expectedMs, h.timeoutMs);
  }
}

// Failures below the SCSI level become an errno value in hostError, while a status from the drive,
// even busy or check condition, leaves hostError at 0. Driver status 0x08 accompanies sense data
// and is not an error in itself, unlike 0x04 and 0x06.
TEST(SgIoResult, MapsStatusSenseResidualAndTransportFailures) {
  uint8_t sense[32] = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x00};
  const struct {
    const char* name;
    int ioctlError;
    uint8_t status;
    uint16_t host, driver;
    uint8_t senseWritten;
    int32_t residual;
    int hostError;
    uint8_t outStatus;
    uint8_t outSense;
    uint32_t outResidual;
  } cases[] = {
      {"good", 0, 0x00, 0, 0, 0, 0, 0, 0x00, 0, 0},
      {"good, short transfer", 0, 0x00, 0, 0, 0, 100, 0, 0x00, 0, 100},
      {"check condition with sense", 0, 0x02, 0, 0x08, 18, 0, 0, 0x02, 18, 0},
      {"sense longer than kept", 0, 0x02, 0, 0x08, 40, 0, 0, 0x02, 32, 0},
      {"busy status", 0, 0x08, 0, 0, 0, 0, 0, 0x08, 0, 0},
      {"ioctl refused", EACCES, 0, 0, 0, 0, 0, EACCES, 0, 0, 0},
      {"host time-out", 0, 0, 0x03, 0, 0, 0, ETIMEDOUT, 0, 0, 0},
      {"no connection", 0, 0, 0x01, 0, 0, 0, ENODEV, 0, 0, 0},
      {"bus busy", 0, 0, 0x02, 0, 0, 0, EBUSY, 0, 0, 0},
      {"reset", 0, 0, 0x08, 0, 0, 0, EIO, 0, 0, 0},
      {"driver time-out", 0, 0, 0, 0x06, 0, 0, ETIMEDOUT, 0, 0, 0},
      {"driver error without status", 0, 0, 0, 0x04, 0, 0, EIO, 0, 0, 0},
      {"negative residual", 0, 0, 0, 0, 0, -5, 0, 0, 0, 0},
      {"residual past the length", 0, 0, 0, 0, 0, 99999, 0, 0, 0, 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CSgIoHeader h;
    // This length is the upper bound for the residual: 99999 is cut to 4096 and -5 is raised to 0,
    // so length minus residual stays between 0 and 4096.
    h.direction = eScsiDirection::kFromDevice;
    h.dataLength = 4096;
    h.sense = sense;
    h.status = c.status;
    h.hostStatus = c.host;
    h.driverStatus = c.driver;
    h.senseWritten = c.senseWritten;
    h.residual = c.residual;
    const CScsiOutcome o = MapSgIoResult(h, c.ioctlError);
    EXPECT_EQ(c.hostError, o.hostError);
    // After a host error the remaining outcome fields are not part of what this test fixes.
    if (c.hostError) continue;
    EXPECT_EQ(c.outStatus, o.status);
    EXPECT_EQ(c.outSense, o.senseLength);
    EXPECT_EQ(c.outResidual, o.residual);
    // Sense is limited to 32 bytes: a reported 40 comes back as 32.
    if (c.outSense) {
      EXPECT_EQ(0x05, o.sense[2]);
      EXPECT_EQ(0x24, o.sense[12]);
    }
  }
}

TEST(SgIoTarget, RunsTheCommandThroughTheIoctlOnItsDescriptor) {
  int seenFd = -1;
  CSgIoHeader seen;
  auto fake = [&](int fd, CSgIoHeader& h) {
    seenFd = fd;
    // Copied before the result fields are set, so it shows the request as the target built it. Its
    // pointers still refer to the test's own arrays, which outlive the checks.
    seen = h;
    h.data[0] = 0x05;  // peripheral type: CD/DVD
    h.status = 0;
    // A residual of 32 out of 36 means that 4 bytes arrived.
    h.residual = 32;
    return 0;
  };
  // Any valid descriptor will do, since the fake ioctl only records its number.
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  CSgIoTarget target(CUniqueFd(fd), fake);
  uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
  uint8_t data[36] = {};
  CScsiCommand cmd{cdb, 6, data, 36, eScsiDirection::kFromDevice, 30};
  const CScsiOutcome o = target.Execute(cmd);
  EXPECT_EQ(fd, seenFd);
  EXPECT_EQ(0x12, seen.cdb[0]);
  EXPECT_EQ(36u, seen.dataLength);
  EXPECT_EQ(0, o.hostError);
  EXPECT_EQ(32u, o.residual);
  EXPECT_EQ(0x05, data[0]);

  // A CDB the kernel could not take is refused before any ioctl.
  seenFd = -1;
  // The length of 17 exceeds the 6-byte array behind it, so the refusal must come before the CDB
  // is read.
  CScsiCommand tooLong{cdb, 17, nullptr, 0, eScsiDirection::kNone, 30};
  EXPECT_EQ(EINVAL, target.Execute(tooLong).hostError);
  EXPECT_EQ(-1, seenFd);
}

TEST(SgIoTarget, RealIoctlOnANonScsiNodeReportsTheKernelError) {
  const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Without a second argument the target uses the real ioctl, and /dev/null answers that with
  // ENOTTY.
  CSgIoTarget target{CUniqueFd(fd)};
  uint8_t cdb[6] = {};
  CScsiCommand cmd{cdb, 6, nullptr, 0, eScsiDirection::kNone, 30};
  EXPECT_EQ(ENOTTY, target.Execute(cmd).hostError);
}

TEST(SgIoTarget, RealDriveAnswersInquiryWhenOneIsNamed) {
  const char* node = std::getenv("ORVANE_TEST_SG_DEVICE");
  if (node == nullptr) GTEST_SKIP() << "set ORVANE_TEST_SG_DEVICE=/dev/srN to talk to a real drive";
  // O_NONBLOCK lets a Linux optical drive be opened with no disc in it, and INQUIRY needs none.
  const int fd = ::open(node, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  CSgIoTarget target{CUniqueFd(fd)};
  uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
  uint8_t data[36] = {};
  CScsiCommand cmd{cdb, 6, data, 36, eScsiDirection::kFromDevice, 30};
  const CScsiOutcome o = target.Execute(cmd);
  ASSERT_EQ(0, o.hostError);
  EXPECT_EQ(0, o.status);
  // The low five bits hold the device type; the upper three are a separate qualifier and are
  // masked off.
  EXPECT_EQ(0x05, data[0] & 0x1F);
}

}  // namespace
