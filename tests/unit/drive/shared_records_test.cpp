// The drive records a second thread may read while a command runs: the disc information is
// published only when a read has ended (a reader during the read sees the record as last read),
// and the sense record belongs to the thread that sent the failed command.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "drive/cd_drive.h"
#include "drive/disc_content.h"
#include "mmc/mmc_format.h"
#include "platform/endian.h"
#include "support/fake_transport.h"

namespace {

std::vector<uint8_t> DiscInformation(uint32_t length, uint8_t byte2) {
  std::vector<uint8_t> d(length, 0);
  d[1] = 32;
  d[2] = byte2;
  return d;
}

// One feature descriptor behind the 8-byte header; `current` sets the current bit.
std::vector<uint8_t> Feature(uint32_t length, uint16_t code, bool current) {
  std::vector<uint8_t> d(length, 0);
  StoreBE32(d.data(), 16);
  if (d.size() >= 12) {
    StoreBE16(d.data() + 8, code);
    d[10] = current ? 1 : 0;
    d[11] = 4;
  }
  return d;
}

class SharedRecords : public ::testing::Test {
 protected:
  void SetUp() override { drive.InitializeAt(&t, 0, 0, 0, nullptr); }
  CFakeTransport t;
  CCDDrive drive;
};

// Each read runs twice: the first sets a known record, the second answers differently; during
// every command of the second read the published record must still be the first one.
struct CPublishCase {
  const char* name;
  std::function<BOOL(CCDDrive&)> read;
  // The drive's answers: first (true) or second read.
  std::function<CReply(const CSentCommand&, bool first)> answer;
  int32_t firstType, secondType;
  BOOL secondResult;
};

TEST_F(SharedRecords, AReaderDuringADiscInformationReadSeesTheRecordAsLastRead) {
  const std::vector<CPublishCase> cases = {
      {"drive: a CD-RW, then a CD-R", [](CCDDrive& d) { return d.ReadDiscInfo(); },
       [](const CSentCommand& c, bool first) {
         return Good(DiscInformation(c.dataLength, first ? 0x10 : 0x00));
       },
       mtCDRW, mtCD, TRUE},
      {"drive: a CD-R, then a read that fails", [](CCDDrive& d) { return d.ReadDiscInfo(); },
       [](const CSentCommand& c, bool first) {
         return first ? Good(DiscInformation(c.dataLength, 0)) : Check(2, 0x3A, 0);
       },
       mtCD, mtNotLoaded, FALSE},
      // The DVD writer's answer is complete only after its feature and structure commands; its
      // first guess (a CD, from the disc information alone) must never be seen.
      {"DVD writer: a DVD+RW, then a CD", [](CCDDrive& d) { return DVDWriterReadDiscInfo(d); },
       [](const CSentCommand& c, bool first) {
         switch (c.cdb[0]) {
           case opcode::kReadDiscInformation:
             return Good(DiscInformation(c.dataLength, 0x10));
           case opcode::kGetConfiguration:
             return Good(Feature(c.dataLength, LoadBE16(c.cdb.data() + 2),
                                 first && LoadBE16(c.cdb.data() + 2) == 0x002A));
           case opcode::kReadDvdStructure:
             return Check(5, 0x30, 0x02);
           default:
             return Good();
         }
       },
       mtDVDPRW, mtCDRW, FALSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool first = true;
    std::vector<std::string> seen;  // "opcode: media type" as another thread would read it
    t.handler = [&](const CSentCommand& s) {
      if (!first) {
        const CDiscInfoRecord r = drive.DiscInfo();
        seen.push_back(std::to_string(s.cdb[0]) + ": " + std::to_string(r.GetMediaType()));
      }
      return c.answer(s, first);
    };
    ASSERT_TRUE(c.read(drive));
    ASSERT_EQ(c.firstType, drive.DiscInfo().GetMediaType());
    first = false;
    EXPECT_EQ(c.secondResult, c.read(drive));
    ASSERT_FALSE(seen.empty());
    for (const auto& s : seen)
      EXPECT_EQ(std::to_string(c.firstType), s.substr(s.find(": ") + 2)) << "during " << s;
    EXPECT_EQ(c.secondType, drive.DiscInfo().GetMediaType());
  }
}

// One drive, two threads, each with its own failed command: neither sees the other's sense, and
// a thread that has had no failure sees a fresh record.
TEST_F(SharedRecords, EachThreadKeepsTheSenseOfItsOwnFailedCommand) {
  t.handler = [](const CSentCommand& c) {
    return c.cdb[0] == opcode::kTestUnitReady ? Check(3, 0x11, 0) : Check(2, 0x3A, 0);
  };
  EXPECT_FALSE(drive.IsReady());  // this thread: MEDIUM ERROR, unrecovered read
  ASSERT_EQ(cdReadUnrecovered, drive.GetSenseRecord()->GetErrorCode());

  eCDError before = cdNoError, after = cdNoError;
  std::thread other([&] {
    before = drive.GetSenseRecord()->GetErrorCode();
    drive.Eject(1);  // the other thread: NOT READY, medium not present
    after = drive.GetSenseRecord()->GetErrorCode();
  });
  other.join();
  EXPECT_EQ(cdNoAdditionalErrorData, before);
  EXPECT_EQ(cdMediaNotPresent, after);
  EXPECT_EQ(cdReadUnrecovered, drive.GetSenseRecord()->GetErrorCode());
  EXPECT_EQ("SENSE KEY: 3 ASC: 11 ASCQ: 0", drive.GetSenseRecord()->GetSenseText());
}

}  // namespace
