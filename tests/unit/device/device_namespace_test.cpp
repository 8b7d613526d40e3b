// The device namespace: parsing ORVANE_DRIVES, lettering /sys/class/block/srN, drive types,
// device paths, in-process mappings, and the device control over a handle.

#include "platform/devices/device_namespace.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "fake_target.h"
#include "platform/devices/device_handle.h"
#include "platform/devices/pass_through.h"
#include "platform/endian.h"
#include "platform/file_io.h"
#include "scoped_env.h"
#include "sim/virtual_drives.h"
#include "support/temp_dir.h"

namespace {

// The input mixes stray spaces, a lower-case letter and an empty item between two semicolons, none
// of which counts as an error. The result is ordered by letter, not by position: V is written
// second but comes out fourth.
TEST(DriveList, ParsesLettersDevicesAndEmulators) {
  std::vector<std::string> errors;
  const auto list = CDeviceNamespace::ParseDriveList(
      " E=/dev/sr0 ; v=sim:dvd-writer@/var/tmp/state;;F=sim:reader;G=/dev/sr1", &errors);
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(4u, list.size());
  EXPECT_EQ('E', list[0].letter);
  EXPECT_EQ(eDeviceKind::kDeviceNode, list[0].kind);
  EXPECT_EQ("/dev/sr0", list[0].path);
  EXPECT_EQ('F', list[1].letter);
  EXPECT_EQ(eDeviceKind::kEmulated, list[1].kind);
  EXPECT_EQ("reader", list[1].profile);
  EXPECT_EQ("", list[1].stateDir);
  EXPECT_EQ('G', list[2].letter);
  EXPECT_EQ('V', list[3].letter);
  EXPECT_EQ("dvd-writer", list[3].profile);
  EXPECT_EQ("/var/tmp/state", list[3].stateDir);
  // Describe gives back the device text without the letter, in the form the parser accepts.
  EXPECT_EQ("sim:dvd-writer@/var/tmp/state", list[3].Describe());
}

TEST(DriveList, BadItemsAreSkippedWithAReason) {
  const struct {
    const char* text;
    const char* reason;  // part of the message
  } cases[] = {
      {"E:/dev/sr0", "expected L=DEVICE"},
      {"EE=/dev/sr0", "expected L=DEVICE"},
      {"1=/dev/sr0", "not a drive letter"},
      {"E=dev/sr0", "absolute path"},
      {"E=", "absolute path"},
      {"E=sim:", "bad emulator profile"},
      {"E=sim:Bad Name@/x", "bad emulator profile"},
      {"E=sim:reader@relative/state", "absolute path"},
      {"E=/dev/sr0;e=/dev/sr1", "given twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> errors;
    const auto list = CDeviceNamespace::ParseDriveList(c.text, &errors);
    // One bad item gives exactly one message, so a rejected item must not also trip a later check.
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(std::string::npos, errors[0].find(c.reason)) << errors[0];
    // Only the duplicate case keeps an entry: the first one.
    const bool duplicate = std::string(c.reason) == "given twice";
    ASSERT_EQ(duplicate ? 1u : 0u, list.size());
    if (duplicate) {
      EXPECT_EQ("/dev/sr0", list[0].path);
    }
  }
}

// Runs the scan on a made-up directory tree, so the result does not depend on the drives of the
// machine.
TEST(DriveList, SysfsOpticalDevicesAreLetteredFromDInNumberOrder) {
  CTempDir sys;
  namespace fs = std::filesystem;
  // Builds one sysfs entry; a null type still creates the device directory but leaves out its type
  // file.
  auto add = [&](const std::string& name, const char* type) {
    fs::create_directories(sys.path() + "/" + name + "/device");
    if (type) std::ofstream(sys.path() + "/" + name + "/device/type") << type << "\n";
  };
  // Added out of order on purpose: by number the drives are 0, 2, 10, whereas sorting the names as
  // text would put sr10 before sr2. The skipped sr1 uses up no letter, so sr2 becomes E.
  add("sr10", "5");
  add("sr2", "5");
  add("sr0", nullptr);  // no type shown: taken as optical
  add("sr1", "0");      // a disk behind an sr name is not a drive
  add("sda", "0");
  add("srx", "5");
  const auto list = CDeviceNamespace::ScanOpticalDevices(sys.path(), "/dev");
  ASSERT_EQ(3u, list.size());
  EXPECT_EQ('D', list[0].letter);
  EXPECT_EQ("/dev/sr0", list[0].path);
  EXPECT_EQ('E', list[1].letter);
  EXPECT_EQ("/dev/sr2", list[1].path);
  EXPECT_EQ('F', list[2].letter);
  EXPECT_EQ("/dev/sr10", list[2].path);
  // A missing class directory gives an empty list rather than an exception.
  EXPECT_TRUE(CDeviceNamespace::ScanOpticalDevices(sys.path() + "/none", "/dev").empty());
}

TEST(DevicePath, OnlyTheDriveFormIsAccepted) {
  const struct {
    const char* path;
    char letter;  // 0: refused
  } cases[] = {{"\\\\.\\E:", 'E'}, {"\\\\.\\e:", 'E'}, {"\\\\.\\E", 0},  {"\\\\.\\E:\\", 0},
               {"\\\\.\\1:", 0},   {"/dev/sr0", 0},    {"\\\\?\\E:", 0}, {"", 0},
               {"\\\\.\\EE:", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The '?' fallback below turns a wrongly refused path into an ordinary mismatch instead of
    // reading an empty optional.
    const auto l = ParseDevicePath(c.path);
    if (c.letter)
      EXPECT_EQ(c.letter, l.value_or('?'));
    else
      EXPECT_FALSE(l.has_value());
  }
  EXPECT_EQ("\\\\.\\Q:", DevicePathFor('Q'));
}

// The namespace is a single instance shared by the whole process, so each test starts by rereading
// the variable and dropping mappings, and drops its own at the end. The variable is set by a
// member, which is constructed before SetUp runs, so Reload already sees it.
class NamespaceTest : public testing::Test {
 protected:
  void SetUp() override {
    CDeviceNamespace::Instance().Reload();
    CDeviceNamespace::Instance().UnmapAll();
  }
  void TearDown() override { CDeviceNamespace::Instance().UnmapAll(); }
  CScopedEnv drives{"ORVANE_DRIVES", "E=/dev/null;V=sim:dvd-writer@/nonexistent/state"};
};

// A root is a letter in either case plus a colon, with or without one trailing backslash. A bare
// letter, a forward slash or a second letter gives 1, the same answer as an unmapped drive.
TEST_F(NamespaceTest, DriveTypeIsCdRomForMappedRootsOnly) {
  auto& ns = CDeviceNamespace::Instance();
  // Mapped in lower case but found and listed as K, so letters are normalised on the way in.
  ASSERT_TRUE(ns.MapTarget('k', std::make_shared<CFakeTarget>()).ok());
  const struct {
    const char* root;
    uint32_t type;
  } cases[] = {{"E:\\", 5}, {"e:\\", 5}, {"V:\\", 5}, {"K:\\", 5}, {"E:", 5},   {"D:\\", 1},
               {"Z:\\", 1}, {"E:/", 1},  {"E", 1},    {"", 1},     {"EE:\\", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    EXPECT_EQ(c.type, GetDriveType(c.root));
  }
  // List merges the variable's drives with the in-process one and orders them by letter, which
  // puts K between E and V.
  const auto list = ns.List();
  ASSERT_EQ(3u, list.size());
  EXPECT_EQ('E', list[0].letter);
  EXPECT_EQ('K', list[1].letter);
  EXPECT_EQ('V', list[2].letter);
}

// A mapping made in the process hides the variable's entry for the same letter without deleting
// it, so Unmap brings the device node back with no Reload.
TEST_F(NamespaceTest, InProcessMappingsWinAndUnmapRevealsTheList) {
  auto& ns = CDeviceNamespace::Instance();
  auto target = std::make_shared<CFakeTarget>();
  ASSERT_TRUE(ns.MapTarget('E', target).ok());
  EXPECT_EQ(eDeviceKind::kInProcess, ns.Find('E')->kind);
  // The same pointer comes back, so calls through the namespace reach the very object the test
  // inspects.
  EXPECT_EQ(target, ns.TargetFor('E', nullptr));
  ns.Unmap('e');
  EXPECT_EQ(eDeviceKind::kDeviceNode, ns.Find('E')->kind);
  EXPECT_FALSE(ns.MapTarget('?', target).ok());
  EXPECT_FALSE(ns.MapTarget('E', nullptr).ok());

  // A host adds its virtual drives by text.
  ASSERT_TRUE(ns.MapDevice('W', "sim:cd-writer@/srv/virtual/W").ok());
  EXPECT_EQ("sim:cd-writer@/srv/virtual/W", ns.Find('W')->Describe());
  EXPECT_FALSE(ns.MapDevice('W', "relative").ok());
  // With no state directory, Describe leaves out the '@' part as well.
  ASSERT_TRUE(ns.MapEmulated('X', "reader", "").ok());
  EXPECT_EQ("sim:reader", ns.Find('X')->Describe());
  EXPECT_FALSE(ns.MapEmulated('X', "", "/srv").ok());
}

TEST_F(NamespaceTest, ReloadFollowsTheVariable) {
  auto& ns = CDeviceNamespace::Instance();
  {
    // The malformed item costs one error and does not take the valid Q entry down with it.
    CScopedEnv other("ORVANE_DRIVES", "Q=/dev/sr9;bad");
    ns.Reload();
    EXPECT_FALSE(ns.Find('E').has_value());
    EXPECT_TRUE(ns.Find('Q').has_value());
    EXPECT_EQ(1u, ns.ListErrors().size());
  }
  {
    CScopedEnv none("ORVANE_DRIVES", "");
    ns.Reload();
    EXPECT_TRUE(ns.List().empty());
  }
  // The inner scopes have restored the fixture's value by now, so this Reload finds E again.
  ns.Reload();
  EXPECT_TRUE(ns.Find('E').has_value());
}

// Builds a request that is valid unless an argument makes it otherwise: a 44-byte header, sense at
// offset 48 and 32 bytes of room for it, 48 + 32 = 80 in all. The buffer argument sets only a flag
// in the request; the data pointer itself travels separately, as an argument of DeviceIoControl,
// so tests can make the two disagree.
std::vector<uint8_t> Request(uint8_t cdbLength, uint32_t length, uint8_t dataIn, bool buffer) {
  std::vector<uint8_t> r(kPassThroughRequestSize, 0);
  StoreLE16(r.data() + ptd::kLength, 44);
  r[ptd::kCdbLength] = cdbLength;
  r[ptd::kSenseInfoLength] = 32;
  r[ptd::kDataIn] = dataIn;
  StoreLE32(r.data() + ptd::kTransferLength, length);
  StoreLE32(r.data() + ptd::kTimeOut, 30);
  StoreLE32(r.data() + ptd::kDataBuffer, buffer ? 1 : 0);
  StoreLE32(r.data() + ptd::kSenseInfoOffset, 48);
  return r;
}

TEST_F(NamespaceTest, PassThroughControlValidatesAndMapsTheRequest) {
  auto target = std::make_shared<CFakeTarget>();
  ASSERT_TRUE(CDeviceNamespace::Instance().MapTarget('T', target).ok());
  int err = 0;
  const intptr_t h = OpenDeviceHandle("\\\\.\\T:", kGenericReadWrite, 3, &err);
  ASSERT_NE(0, h) << err;
  std::vector<uint8_t> data(64, 0);

  // Each entry spoils one thing in a request that would otherwise pass. CDB lengths 0 and 17 sit
  // just outside the 1 to 16 range, and 79 is one byte short of the full request.
  struct Bad {
    const char* name;
    std::vector<uint8_t> req;
    uint32_t size;
    bool withData;
  } bad[] = {
      {"header length not 44",
       [] {
         auto r = Request(6, 0, 1, false);
         // Low byte of the little-endian length field, so the header claims 40 instead of 44.
         r[0] = 40;
         return r;
       }(),
       80, false},
      {"CDB length 0", Request(0, 0, 1, false), 80, false},
      {"CDB length 17", Request(17, 0, 1, false), 80, false},
      {"data announced but none given", Request(6, 64, 1, true), 80, false},
      {"data length without a buffer flag", Request(6, 64, 1, false), 80, true},
      {"unknown direction", Request(6, 64, 2, true), 80, true},
      {"short request", Request(6, 0, 1, false), 79, false},
      {"sense area outside the request",
       [] {
         auto r = Request(6, 0, 1, false);
         // 60 + 32 = 92 runs past the 80 bytes of the request.
         StoreLE32(r.data() + ptd::kSenseInfoOffset, 60);
         return r;
       }(),
       80, false},
  };
  for (auto& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FALSE,
              DeviceIoControl(h, kIoctlScsiPassThroughDirect, c.req.data(), c.size, c.req.data(),
                              c.size, c.withData ? data.data() : nullptr, &err));
    EXPECT_EQ(EINVAL, err);
  }
  // No refused request may reach the device, so validation has to finish before the target is
  // called.
  EXPECT_EQ(0u, target->CallCount());

  // A device answer: status and sense land in the request, the moved length is updated.
  CTargetAnswer answer;
  answer.outcome = CheckCondition(3, 0x11, 0);
  // 24 of the 64 requested bytes are reported as not moved, so the length written back is 64 - 24
  // = 40.
  answer.outcome.residual = 24;
  target->answers.push_back(answer);
  auto req = Request(10, 64, 1, true);
  req[ptd::kCdb] = 0x28;
  // TRUE means that the command was delivered. The check condition is reported in the request's
  // status byte, so callers have to look at both.
  ASSERT_EQ(TRUE, DeviceIoControl(h, kIoctlScsiPassThroughDirect, req.data(), 80, req.data(), 80,
                                  data.data(), &err));
  EXPECT_EQ(0x02, req[ptd::kScsiStatus]);
  EXPECT_EQ(40u, LoadLE32(req.data() + ptd::kTransferLength));
  // Shrinks from the 32 bytes offered to the 18 the device returned.
  EXPECT_EQ(18, req[ptd::kSenseInfoLength]);
  // Sense starts at offset 48, so the key is at 48 + 2 = 50 and the additional code at 48 + 12 =
  // 60.
  EXPECT_EQ(0x70, req[48]);
  EXPECT_EQ(3, req[50]);
  EXPECT_EQ(0x11, req[60]);
  ASSERT_EQ(1u, target->CallCount());
  EXPECT_EQ(eScsiDirection::kFromDevice, target->calls[0].direction);

  EXPECT_EQ(FALSE, DeviceIoControl(h, 0x12345, req.data(), 80, req.data(), 80, nullptr, &err));
  EXPECT_EQ(EINVAL, err);
  // The target is still mapped after this, so the EBADF below comes from the closed handle and not
  // from a missing drive.
  CloseDeviceHandle(h);
  EXPECT_EQ(FALSE, DeviceIoControl(h, kIoctlScsiPassThroughDirect, req.data(), 80, req.data(), 80,
                                   data.data(), &err));
  EXPECT_EQ(EBADF, err);
}

TEST_F(NamespaceTest, OpeningReportsWhyItFailed) {
  CTempDir dir;
  const std::string file = dir.path() + "/plain";
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // opened as a device.
  std::ofstream(file) << "not a device";
  // Mapping succeeds even for paths that cannot serve as a device; the failure shows up only when
  // the handle is opened.
  ASSERT_TRUE(CDeviceNamespace::Instance().MapDevice('P', file).ok());
  ASSERT_TRUE(CDeviceNamespace::Instance().MapDevice('M', dir.path() + "/missing").ok());
  const struct {
    const char* path;
    int error;
  } cases[] = {
      {"\\\\.\\D:", ENOENT},  // not mapped
      {"/dev/null", ENOENT},  // not a drive path
      {"\\\\.\\P:", ENODEV},  // a regular file is not a device
      {"\\\\.\\M:", ENOENT},  // the node does not exist
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    int err = 0;
    // Zero is the failure value of a handle, with the reason in err.
    EXPECT_EQ(0, OpenDeviceHandle(c.path, kGenericReadWrite, 3, &err));
    EXPECT_EQ(c.error, err);
  }
}

TEST_F(NamespaceTest, DeviceNodeGoesThroughSgIo) {
  // /dev/null is a character device that does not know SG_IO: the open succeeds and the control
  // fails with the kernel's answer, not with anything the namespace made up.
  int err = 0;
  const intptr_t h = OpenDeviceHandle("\\\\.\\E:", kGenericReadWrite, 3, &err);
  ASSERT_NE(0, h) << err;
  // A well-formed request, so it gets past the EINVAL checks and the error really comes from the
  // device node.
  auto req = Request(6, 0, 1, false);
  EXPECT_EQ(FALSE, DeviceIoControl(h, kIoctlScsiPassThroughDirect, req.data(), 80, req.data(), 80,
                                   nullptr, &err));
  EXPECT_EQ(ENOTTY, err);
  CloseDeviceHandle(h);
}

// A state file the disk cannot read (EIO, a bad sector) breaks its own drive only: that drive is
// refused with the file and the reason, the other opens and answers, and once the file reads
// again the first drive's disc is there as it was.
TEST(NamespaceState, AnUnreadableStateFileNamesItsDriveAndLeavesTheOthers) {
  CTempDir dir;
  const std::string v = dir.path() + "/v", w = dir.path() + "/w";
  std::string error;
  // Both discs are stored before the list names the drives, so each emulator finds its medium on
  // first use.
  ASSERT_TRUE(InsertVirtualMedium("cd-writer", v, "cd-rw", &error)) << error;
  ASSERT_TRUE(InsertVirtualMedium("cd-writer", w, "cd-r", &error)) << error;
  CScopedEnv drives{"ORVANE_DRIVES", ("V=sim:cd-writer@" + v + ";W=sim:cd-writer@" + w).c_str()};
  auto& ns = CDeviceNamespace::Instance();
  ns.Reload();
  {
    // Declared before the scope guard that installs it, so the guard is destroyed first and the
    // installed pointer never dangles.
    CFaultFileEnv faults;
    // Only this one file fails; W's state stays readable through the same file layer.
    faults.FailReadsOf(v + "/medium.json");
    CScopedFileEnv scoped(&faults);
    std::string why;
    EXPECT_EQ(nullptr, ns.TargetFor('V', &why));
    EXPECT_NE(std::string::npos, why.find(v + "/medium.json")) << why;
    EXPECT_NE(std::string::npos, why.find(std::strerror(EIO))) << why;
    CSimMediumInfo info;
    EXPECT_FALSE(DescribeVirtualMedium(v, &info, &error));
    EXPECT_NE(std::string::npos, error.find(std::strerror(EIO))) << error;

    // Emptied so that a failure on W does not print V's message.
    why.clear();
    const auto other = ns.TargetFor('W', &why);
    ASSERT_NE(nullptr, other) << why;
    ASSERT_TRUE(DescribeVirtualMedium(w, &info, &error)) << error;
    EXPECT_EQ("cd-r", info.source);
  }
  CSimMediumInfo info;
  ASSERT_TRUE(DescribeVirtualMedium(v, &info, &error)) << error;
  EXPECT_EQ("cd-rw", info.source);
  std::string why;
  // Works without a Reload since the fault ended, so the earlier failure must not be remembered
  // for the drive.
  EXPECT_NE(nullptr, ns.TargetFor('V', &why)) << why;
  ns.Reload();
}

}  // namespace
