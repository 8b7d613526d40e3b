// The command trace: a handle on an emulated recorder appends one line per command to the file
// ORVANE_SCSI_TRACE names, with the fields the replay reads, and leaves the WRITE data out.

#include "platform/devices/command_trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/devices/device_handle.h"
#include "platform/devices/device_namespace.h"
#include "platform/devices/pass_through.h"
#include "platform/endian.h"

namespace {

// The drive's answer, read back from the request buffer after the call; moved may be smaller than
// the buffer that was offered.
struct CSent {
  uint8_t status;
  uint32_t moved;
};

// Builds a pass-through request and gives the same buffer as input and output, so the status and
// transfer length read at the end are what the call left there.
CSent Send(DeviceHandle& h, std::vector<uint8_t> cdb, uint8_t dataIn, std::vector<uint8_t>& data) {
  uint8_t req[kPassThroughRequestSize] = {};
  StoreLE16(req + ptd::kLength, kPassThroughHeaderLength);
  req[ptd::kCdbLength] = static_cast<uint8_t>(cdb.size());
  req[ptd::kSenseInfoLength] = kPassThroughSenseLength;
  req[ptd::kDataIn] = dataIn;
  StoreLE32(req + ptd::kTransferLength, static_cast<uint32_t>(data.size()));
  StoreLE32(req + ptd::kTimeOut, 30);
  // This field says just whether there is a buffer, 1 or 0; the pointer itself travels as the last
  // argument of DeviceIoControl.
  StoreLE32(req + ptd::kDataBuffer, data.empty() ? 0 : 1);
  StoreLE32(req + ptd::kSenseInfoOffset, ptd::kSense);
  std::copy(cdb.begin(), cdb.end(), req + ptd::kCdb);
  // The call returns 0 even for a command the drive refuses; the refusal shows in the SCSI status
  // instead.
  EXPECT_EQ(0, h.DeviceIoControl(kIoctlScsiPassThroughDirect, req, sizeof(req), req, sizeof(req),
                                 data.empty() ? nullptr : data.data()));
  return {req[ptd::kScsiStatus], LoadLE32(req + ptd::kTransferLength)};
}

// Looks for the name with a space before it and an equals sign after it, so part of a longer name
// does not match. A missing field gives "?", which differs from the "-" of an empty one.
std::string Field(const std::string& line, const std::string& name) {
  const auto at = line.find(" " + name + "=");
  if (at == std::string::npos) return "?";
  // Skips the space, the name and the equals sign: " len=" found at 12 puts the value at 17.
  const auto from = at + name.size() + 2;
  // For the last field find returns npos, and substr then stops at the end of the line.
  return line.substr(from, line.find(' ', from) - from);
}

TEST(CommandTrace, EveryCommandOfAHandleIsOneLine) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("orvane-trace-" + std::to_string(::getpid()) + ".txt"))
                               .string();
  // Commands are appended, so a file left under the same pid would upset the count of five lines.
  std::filesystem::remove(path);
  ::setenv("ORVANE_SCSI_TRACE", path.c_str(), 1);
  auto& ns = CDeviceNamespace::Instance();
  ASSERT_TRUE(ns.MapEmulated('T', "dvd-writer", "").ok());
  int err = 0;
  auto h = DeviceHandle::Open("\\\\.\\T:", kGenericReadWrite, 3, &err);
  ASSERT_NE(nullptr, h) << err;

  std::vector<uint8_t> none;
  std::vector<uint8_t> inquiry(96, 0xEE);
  const CSent inq = Send(*h, {0x12, 0, 0, 0, 96, 0}, 1, inquiry);
  ASSERT_EQ(0, inq.status);
  Send(*h, {0x00, 0, 0, 0, 0, 0}, 1, none);
  // A MODE SELECT's parameter list is traced; a WRITE's blocks are not, whatever the answer.
  std::vector<uint8_t> page = {0, 0x3A, 0, 0, 0, 0, 0, 0, 0x05, 0x32, 0x60, 0xC5};
  // Pads the 12 bytes above to the 60 that the command block announces as its parameter list
  // length.
  page.resize(60, 0);
  Send(*h, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, 0, page);
  std::vector<uint8_t> block(2048, 0x5A);
  Send(*h, {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 0, block);
  // A command the drive refuses carries its sense.
  Send(*h, {0xFF, 0, 0, 0, 0, 0}, 1, none);
  h.reset();
  ns.Unmap('T');
  ::unsetenv("ORVANE_SCSI_TRACE");

  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::filesystem::remove(path);
  // Must stop the test on a mismatch, since the lines are indexed from 0 to 4 below.
  ASSERT_EQ(5u, lines.size());

  // The six command bytes as hex digits; the allocation length 96 appears as 60.
  EXPECT_EQ("120000006000", lines[0].substr(0, lines[0].find(' ')));
  EXPECT_EQ("i", Field(lines[0], "dir"));
  EXPECT_EQ("96", Field(lines[0], "len"));
  EXPECT_EQ("00", Field(lines[0], "st"));
  EXPECT_EQ("0", Field(lines[0], "host"));
  // The residue is what was asked for but not moved: with 36 bytes moved it would be 60.
  EXPECT_EQ(std::to_string(96 - inq.moved), Field(lines[0], "resid"));
  EXPECT_EQ("-", Field(lines[0], "sense"));
  EXPECT_EQ("T", Field(lines[0], "drive"));
  // Two hex digits per byte, and just the bytes that moved, not the whole buffer.
  EXPECT_EQ(2u * inq.moved, Field(lines[0], "data").size());
  EXPECT_EQ("0580", Field(lines[0], "data").substr(0, 4));  // peripheral type 5, removable

  // The request was marked data-in, yet without a buffer the direction is traced as none.
  EXPECT_EQ("n", Field(lines[1], "dir"));
  EXPECT_EQ("-", Field(lines[1], "data"));

  EXPECT_EQ("o", Field(lines[2], "dir"));
  EXPECT_EQ(
      "003a00000000000005"
      "3260c5",
      Field(lines[2], "data").substr(0, 24));
  EXPECT_EQ(120u, Field(lines[2], "data").size());

  EXPECT_EQ("o", Field(lines[3], "dir"));
  EXPECT_EQ("2048", Field(lines[3], "len"));
  EXPECT_EQ("-", Field(lines[3], "data"));

  EXPECT_EQ("02", Field(lines[4], "st"));
  const std::string sense = Field(lines[4], "sense");
  // 28 digits are 14 bytes, enough for the code at byte 12, which starts at digit 24.
  ASSERT_GE(sense.size(), 28u);
  EXPECT_EQ("70", sense.substr(0, 2));
  EXPECT_EQ("05", sense.substr(4, 2));   // ILLEGAL REQUEST
  EXPECT_EQ("20", sense.substr(24, 2));  // invalid command operation code
}

// Without a usable value TraceCommands hands back the very target it was given, which the pointer
// comparison shows.
TEST(CommandTrace, OffWhenTheVariableIsUnsetOrEmpty) {
  struct CNull : IScsiTarget {
    CScsiOutcome Execute(const CScsiCommand&) override { return {}; }
  };
  const auto inner = std::make_shared<CNull>();
  // The cast gives both list elements one type; a bare nullptr beside "" would not compile here.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    if (value)
      ::setenv("ORVANE_SCSI_TRACE", value, 1);
    else
      ::unsetenv("ORVANE_SCSI_TRACE");
    EXPECT_EQ(inner.get(), TraceCommands(inner, 'Z').get());
  }
  ::setenv("ORVANE_SCSI_TRACE", "/nonexistent/dir/trace", 1);
  // A wrapper is made even though the path cannot be opened.
  const auto traced = TraceCommands(inner, 'Z');
  EXPECT_NE(inner.get(), traced.get());
  // A trace file that cannot be opened costs the command nothing.
  CScsiCommand cmd;
  const uint8_t cdb[6] = {};
  cmd.cdb = cdb;
  cmd.cdbLength = 6;
  EXPECT_EQ(0, traced->Execute(cmd).hostError);
  ::unsetenv("ORVANE_SCSI_TRACE");
}

}  // namespace
