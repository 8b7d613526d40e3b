// The replay finds no difference in a trace the emulator itself answered, and finds the one
// planted in it: a changed field the engine reads, a changed status; a byte the engine does
// not read changes nothing.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "mmc_replay.h"
#include "platform/devices/command_trace.h"
#include "sim/emulated_recorder.h"

namespace {

// The trace of a blank DVD+R as an emulator answers it, in the trace file's own text.
std::vector<std::string> TraceOfBlankDvdPlusR() {
  std::string error;
  auto emu = CEmulatedRecorder::Open("dvd-writer", "", &error);
  EXPECT_NE(nullptr, emu) << error;
  CSimTiming t = emu->Timing();
  t.becomingReadyPolls = 0;
  emu->SetTiming(t);
  EXPECT_TRUE(emu->LoadMedium("dvd+r", &error)) << error;
  const std::vector<std::vector<uint8_t>> cdbs = {
      {0x00, 0, 0, 0, 0, 0},                   // TEST UNIT READY (unit attention or GOOD)
      {0x12, 0, 0, 0, 96, 0},                  // INQUIRY
      {0x51, 0, 0, 0, 0, 0, 0, 0, 134, 0},     // READ DISC INFORMATION
      {0x52, 1, 0, 0, 0, 1, 0, 0, 36, 0},      // READ TRACK INFORMATION, track 1
      {0x46, 2, 0, 0x2B, 0, 0, 0, 0, 16, 0},   // GET CONFIGURATION, DVD+R
      {0x5A, 8, 0x2A, 0, 0, 0, 0, 0, 255, 0},  // MODE SENSE(10), page 2Ah
      {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0},       // READ(10) of a blank disc: refused
  };
  std::vector<std::string> lines;
  for (const auto& cdb : cdbs) {
    const uint32_t len = cdb[0] == 0x00   ? 0
                         : cdb[0] == 0x28 ? 2048
                         : cdb[0] == 0x12 ? 96
                         : cdb[0] == 0x5A ? 255
                                          : cdb[8];
    std::vector<uint8_t> data(len, 0);
    CScsiCommand c;
    c.cdb = cdb.data();
    c.cdbLength = static_cast<uint8_t>(cdb.size());
    c.data = len ? data.data() : nullptr;
    c.dataLength = len;
    c.direction = len ? eScsiDirection::kFromDevice : eScsiDirection::kNone;
    const CScsiOutcome o = emu->Execute(c);
    lines.push_back(FormatTraceLine(c, o, 'V'));
    lines.back().pop_back();  // the newline
  }
  return lines;
}

std::vector<CReplayDifference> ReplayLines(const std::vector<std::string>& lines) {
  std::vector<CTraceRecord> trace;
  for (const auto& l : lines) {
    CTraceRecord r;
    std::string error;
    EXPECT_TRUE(ParseTraceLine(l, &r, &error)) << error << ": " << l;
    trace.push_back(r);
  }
  CReplayOptions options;
  options.medium = "dvd+r";
  std::vector<CReplayDifference> diffs;
  std::string error;
  EXPECT_TRUE(Replay(trace, options, &diffs, &error)) << error;
  return diffs;
}

// Changes byte `at` of the data of trace line `line` (hex text after "data=").
std::vector<std::string> Plant(std::vector<std::string> lines, size_t line, size_t at,
                               const char* hex) {
  std::string& l = lines.at(line);
  const size_t data = l.find(" data=") + 6;
  l.replace(data + 2 * at, 2, hex);
  return lines;
}

TEST(MmcReplay, AnEmulatorTraceReplaysWithoutDifferences) {
  const auto lines = TraceOfBlankDvdPlusR();
  ASSERT_EQ(7u, lines.size());
  for (const auto& d : ReplayLines(lines))
    ADD_FAILURE() << d.index << " " << d.opcode << " " << d.field << ": " << d.peer << " vs "
                  << d.emulator;
}

TEST(MmcReplay, PlantedDifferencesAreFoundInTheFieldsTheEngineReads) {
  const auto lines = TraceOfBlankDvdPlusR();
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    size_t index;
    const char* field;
    eDiffKind kind;
  } cases[] = {
      // Disc status "complete" instead of "empty".
      {"disc status", Plant(lines, 2, 2, "02"), 2, "disc status", eDiffKind::kEmulator},
      {"free blocks", Plant(lines, 3, 17, "00"), 3, "free blocks", eDiffKind::kEmulator},
      {"feature not current", Plant(lines, 4, 10, "00"), 4, "feature current",
       eDiffKind::kEmulator},
      // A capability bit is the drive model's.
      {"capability", Plant(lines, 5, 8 + 3, "00"), 5, "write capabilities", eDiffKind::kDriveModel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto diffs = ReplayLines(c.lines);
    ASSERT_EQ(1u, diffs.size());
    EXPECT_EQ(c.index, diffs[0].index);
    EXPECT_EQ(c.field, diffs[0].field);
    EXPECT_EQ(c.kind, diffs[0].kind);
  }
  // A status the emulator does not give: GOOD for the refused READ(10).
  auto good = lines;
  good[6] = "28000000000000000100 dir=i len=2048 st=00 host=0 resid=2048 sense=- data=-";
  const auto diffs = ReplayLines(good);
  ASSERT_EQ(1u, diffs.size());
  EXPECT_EQ("status", diffs[0].field);
  EXPECT_EQ("00", diffs[0].peer);
  EXPECT_EQ('0', diffs[0].emulator[0]);
  EXPECT_NE("00", diffs[0].emulator);
  // The vendor string and a reserved byte of the disc information are not read.
  EXPECT_TRUE(ReplayLines(Plant(Plant(lines, 1, 8, "41"), 2, 3, "7f")).empty());
}

TEST(MmcReplay, AKnownQuirkCountsOnlyForItsPeerAndValues) {
  auto lines = TraceOfBlankDvdPlusR();
  // The peer's INQUIRY names tgt's LUN: vendor "IET", product "VIRTUAL-CDROM".
  const std::string vendor = "49455420202020205649525455414c2d4344524f4d202020";
  const size_t data = lines[1].find(" data=") + 6;
  lines[1].replace(data + 16, vendor.size(), vendor);
  // A READ TOC GOOD where the emulator refuses it: tgt's blank-disc TOC.
  const std::string toc =
      "43000000000000032400 dir=i len=804 st=00 host=0 resid=786 sense=- "
      "data=0012010100140100000000000014aa0000000000 drive=V";
  lines.push_back(toc);
  // Another answer of tgt that the table does not know stays the emulator's.
  lines.push_back(
      "25000000000000000000 dir=i len=8 st=00 host=0 resid=0 sense=- "
      "data=0000010000000800 drive=V");
  const auto diffs = ReplayLines(lines);
  ASSERT_EQ(2u, diffs.size());
  EXPECT_EQ(eDiffKind::kPeerQuirk, diffs[0].kind);
  EXPECT_EQ("status", diffs[0].field);
  EXPECT_FALSE(diffs[0].evidence.empty());
  EXPECT_EQ(eDiffKind::kEmulator, diffs[1].kind);
  EXPECT_EQ("READ CAPACITY", diffs[1].opcode);
  // Without tgt's identity the TOC difference is the emulator's.
  const auto plain = ReplayLines({TraceOfBlankDvdPlusR()[0], toc});
  ASSERT_EQ(1u, plain.size());
  EXPECT_EQ(eDiffKind::kEmulator, plain[0].kind);
}

// A block written twice: the written image holds its second content, so what a READ between
// the writes returned is not held against the emulator; a READ after the last write still is.
TEST(MmcReplay, AReadOfABlockWrittenAgainLaterIsNotComparedWithTheImage) {
  std::string error;
  auto emu = CEmulatedRecorder::Open("dvd-writer", "", &error);
  ASSERT_NE(nullptr, emu) << error;
  CSimTiming t = emu->Timing();
  t.becomingReadyPolls = 0;
  emu->SetTiming(t);
  ASSERT_TRUE(emu->LoadMedium("dvd-ram", &error)) << error;
  std::vector<std::string> lines;
  auto send = [&](std::vector<uint8_t> cdb, eScsiDirection dir, std::vector<uint8_t> data) {
    CScsiCommand c;
    c.cdb = cdb.data();
    c.cdbLength = static_cast<uint8_t>(cdb.size());
    c.direction = data.empty() ? eScsiDirection::kNone : dir;
    c.data = data.empty() ? nullptr : data.data();
    c.dataLength = static_cast<uint32_t>(data.size());
    lines.push_back(FormatTraceLine(c, emu->Execute(c), 'V'));
    lines.back().pop_back();
  };
  const std::vector<uint8_t> write = {0x2A, 0, 0, 0, 0, 16, 0, 0, 1, 0};
  const std::vector<uint8_t> read = {0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0};
  send({0, 0, 0, 0, 0, 0}, eScsiDirection::kNone, {});
  send(write, eScsiDirection::kToDevice, std::vector<uint8_t>(2048, 'A'));
  send(read, eScsiDirection::kFromDevice, std::vector<uint8_t>(2048));
  send(write, eScsiDirection::kToDevice, std::vector<uint8_t>(2048, 'B'));
  send(read, eScsiDirection::kFromDevice, std::vector<uint8_t>(2048));
  ASSERT_NE(std::string::npos, lines[2].find(" st=00 ")) << lines[2];

  const std::string image = ::testing::TempDir() + "replay-rewritten.iso";
  {
    std::vector<char> disc(17 * 2048, 0);
    std::fill(disc.begin() + 16 * 2048, disc.end(), 'B');
    std::ofstream(image, std::ios::binary).write(disc.data(), static_cast<long>(disc.size()));
  }
  auto replay = [&](const std::vector<std::string>& text) {
    std::vector<CTraceRecord> trace;
    for (const auto& l : text) {
      CTraceRecord r;
      EXPECT_TRUE(ParseTraceLine(l, &r, &error)) << error;
      trace.push_back(r);
    }
    CReplayOptions options;
    options.medium = "dvd-ram";
    options.writtenImage = image;
    std::vector<CReplayDifference> diffs;
    EXPECT_TRUE(Replay(trace, options, &diffs, &error)) << error;
    return diffs;
  };
  EXPECT_TRUE(replay(lines).empty());
  const auto planted = replay(Plant(lines, 4, 100, "41"));
  ASSERT_EQ(1u, planted.size());
  EXPECT_EQ(4u, planted[0].index);
  EXPECT_EQ(0u, planted[0].field.rfind("block data", 0)) << planted[0].field;
  std::remove(image.c_str());
}

TEST(MmcReplay, TheLinesOfOneDriveAreReplayed) {
  const char* e = "000000000000 dir=n len=0 st=00 host=0 resid=0 sense=- data=- drive=E";
  const char* f = "000000000000 dir=n len=0 st=00 host=0 resid=0 sense=- data=- drive=F";
  std::vector<CTraceRecord> trace(3);
  std::string error;
  ASSERT_TRUE(ParseTraceLine(e, &trace[0], &error) && ParseTraceLine(f, &trace[1], &error) &&
              ParseTraceLine(e, &trace[2], &error));
  std::vector<CTraceRecord> out;
  EXPECT_FALSE(SelectDrive(trace, 0, &out, &error));
  EXPECT_NE(std::string::npos, error.find("--drive"));
  ASSERT_TRUE(SelectDrive(trace, 'e', &out, &error)) << error;
  EXPECT_EQ(2u, out.size());
  EXPECT_FALSE(SelectDrive(trace, 'G', &out, &error));
}

TEST(MmcReplay, BadLinesAreRefusedWithAReason) {
  const char* bad[] = {
      "zz dir=n len=0 st=00 host=0 resid=0 sense=- data=-",
      "00000000000 dir=n len=0 st=00 host=0 resid=0 sense=- data=-",
      "000000000000 dir=x len=0 st=00 host=0 resid=0 sense=- data=-",
      "000000000000 dir=n len=0 st=00 host=0 resid=0 sense=-",
      "000000000000 dir=i len=0 st=00 host=0 resid=0 sense=- data=-",
      "000000000000 dir=n len=0 st=0 host=0 resid=0 sense=- data=-",
      "280000000000 dir=i len=4294967295 st=00 host=0 resid=0 sense=- data=-",
      "2a0000000000 dir=o len=2048 st=00 host=0 resid=0 sense=- data=-",
  };
  for (const char* l : bad) {
    CTraceRecord r;
    std::string error;
    EXPECT_FALSE(ParseTraceLine(l, &r, &error)) << l;
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
