// Command sequences of the DVD writer on the emulated recorder, read from its trace: formats,
// reservations, close functions and numbers, the header rewrite at block 0, quick erase, and the
// bounded wait after a quick format.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "mmc/mmc_format.h"
#include "support/dvd_e2e_util.h"
#include "support/memory_track.h"
#include "support/temp_dir.h"

namespace {

using namespace dvd_e2e;
using E = eEngineEvent;

// A data track that stands for an image appended to an imported volume: it says where the old
// volume ends and carries a header area to be written again at block 0.
class CAppendTrack : public CMemoryTrack {
 public:
  CAppendTrack(uint32_t blocks, uint32_t importedEnd)
      : CMemoryTrack(blocks), m_end(importedEnd), m_header(32 * 2048) {
    for (size_t k = 0; k < m_header.size(); ++k)
      m_header[k] = static_cast<uint8_t>(k / 2048 + 0xA0);
  }
  uint8_t* GetHeaderBuffer() override { return m_header.data(); }
  uint32_t GetImportedVolEndLBA() override { return m_end; }

 private:
  uint32_t m_end;
  std::vector<uint8_t> m_header;
};

using CClose = std::pair<int, int>;  // close function, number

class DvdFlows : public DvdRecorderTest {
 protected:
  std::vector<CClose> Closes() const {
    std::vector<CClose> v;
    for (const auto& e : TraceOf(opcode::kCloseTrackSession))
      v.push_back({e.cdb[2] & 0x07, e.cdb[4] * 256 + e.cdb[5]});
    return v;
  }
  // FORMAT UNIT commands as (format type, blocks, type-dependent parameter).
  struct CFormat {
    int type;
    uint32_t blocks;
    uint32_t parameter;
  };
  std::vector<CFormat> Formats() const {
    std::vector<CFormat> v;
    for (const auto& e : TraceOf(opcode::kFormatUnit)) {
      const auto& d = e.parameters;
      if (d.size() < 12) continue;
      v.push_back({d[8] >> 2, Be32(d, 4), (uint32_t{d[9]} << 16) | (d[10] << 8) | d[11]});
    }
    return v;
  }
  bool RecordBlocks(CDVDWriter* writer, CTrack& track) {
    CTrackList list;
    list.Insert(&track, 0);
    return Record(writer, list);
  }
  std::vector<uint8_t> ReadBlock(CDVDWriter* writer, uint32_t lba) {
    std::vector<uint8_t> b(2048);
    EXPECT_TRUE(writer->ReadData(lba, 1, b.data(), 2048)) << lba;
    return b;
  }
};

struct CSecondSession {
  const char* medium;
  std::vector<int> formatTypes;
  uint32_t reserved;  // RESERVE TRACK size, 0 for none
  std::vector<CClose> closes;
  bool headerAtZero;
  uint32_t start;  // first block of session 2
};

// Session 1 is 100 blocks at block 0; session 2 is 1000 blocks appended to a volume that ends
// at block 128.
TEST_F(DvdFlows, SecondSessionCommandsPerMedium) {
  const CSecondSession rows[] = {
      // DVD-R and DVD+R: after the track (closed on a 16-block boundary) and the border.
      {"dvd-r", {}, 1024, {{1, 2}, {1, 3}, {2, 4}}, false, 112 + 0x4000},
      // DVD-RW: at the next writable address after the quick grow.
      {"dvd-rw", {0x13}, 0, {{2, 0}}, true, 112},
      {"dvd+r", {}, 0, {{1, 2}, {2, 3}}, false, 112 + 0x4000},
      // DVD+RW and DVD-RAM: where the imported volume ends.
      {"dvd+rw", {0x26}, 0, {{3, 0}}, true, 128},
      {"dvd-ram", {}, 0, {}, true, 128},
  };
  for (const CSecondSession& row : rows) {
    SCOPED_TRACE(row.medium);
    CDVDWriter* writer = Writer(row.medium);
    ASSERT_NE(nullptr, writer);
    CMemoryTrack first(100);
    ASSERT_TRUE(RecordBlocks(writer, first));
    recorder->ClearTrace();
    CAppendTrack second(1000, 128);
    ASSERT_TRUE(RecordBlocks(writer, second));

    std::vector<int> types;
    for (const CFormat& f : Formats()) types.push_back(f.type);
    EXPECT_EQ(row.formatTypes, types);
    const auto reserves = TraceOf(opcode::kReserveTrack);
    if (row.reserved == 0) {
      EXPECT_TRUE(reserves.empty());
    } else {
      ASSERT_EQ(1u, reserves.size());
      EXPECT_EQ(row.reserved, Be32(reserves[0].cdb, 5));
    }
    EXPECT_EQ(row.closes, Closes());

    // 32 blocks per WRITE(10); the track's data, then (rewritten in place) the header at 0.
    const auto writes = TraceOf(opcode::kWrite10);
    ASSERT_FALSE(writes.empty());
    uint32_t dataBlocks = 0;
    for (size_t k = 0; k < writes.size(); ++k) {
      const uint32_t n = writes[k].cdb[7] * 256u + writes[k].cdb[8];
      EXPECT_LE(n, 32u);
      if (!(row.headerAtZero && k + 1 == writes.size())) dataBlocks += n;
    }
    // Restricted overwrite takes whole ECC blocks: the last write is padded to one.
    EXPECT_EQ(std::string(row.medium) == "dvd-rw" ? 1008u : 1000u, dataBlocks);
    EXPECT_EQ(row.start, second.InitialLBA());
    EXPECT_EQ(row.start, Be32(writes.front().cdb, 2));
    if (row.headerAtZero) {
      EXPECT_EQ(0u, Be32(writes.back().cdb, 2));
      EXPECT_EQ(32, writes.back().cdb[8]);
      EXPECT_EQ(0xA0 + 17, ReadBlock(writer, 17)[0]);
    } else {
      EXPECT_NE(0xA0 + 17, ReadBlock(writer, 17)[0]) << "the old session's block 17 rewritten";
    }
    manager.reset();
    CDeviceNamespace::Instance().UnmapAll();
  }
}

// After two sessions the table of contents lists tracks 1 and 2: the third session closes
// track 3, the reserved zone's successor 4, and the border with number 5.
TEST_F(DvdFlows, DvdMinusRCloseNumbersFollowTheTableOfContents) {
  CDVDWriter* writer = Writer("dvd-r");
  ASSERT_NE(nullptr, writer);
  CMemoryTrack t1(100), t2(1000), t3(64);
  ASSERT_TRUE(RecordBlocks(writer, t1));
  EXPECT_TRUE(TraceOf(opcode::kReserveTrack).empty());  // nothing is reserved on a blank disc
  EXPECT_EQ((std::vector<CClose>{{1, 1}, {1, 2}, {2, 3}}), Closes());
  ASSERT_TRUE(RecordBlocks(writer, t2));
  recorder->ClearTrace();
  ASSERT_TRUE(RecordBlocks(writer, t3));
  EXPECT_EQ(2, writer->GetTocRecord().GetLastTrack());
  EXPECT_EQ((std::vector<CClose>{{1, 3}, {1, 4}, {2, 5}}), Closes());
  EXPECT_EQ(5, writer->LastTrackNumber());
  EXPECT_EQ(3u, recorder->DescribeMedium().sessions.size() - 1);  // three closed, one open
}

// DVD+R closes its session with function 2, or 6 when the recording closes the disc; the close
// entry of the control (CloseSession) finalises with function 5.
TEST_F(DvdFlows, DvdPlusRCloseFunctions) {
  CDVDWriter* writer = Writer("dvd+r");
  ASSERT_NE(nullptr, writer);
  CMemoryTrack t1(64), t2(64);
  ASSERT_TRUE(RecordBlocks(writer, t1));
  EXPECT_EQ((std::vector<CClose>{{1, 1}, {2, 2}}), Closes());
  recorder->ClearTrace();
  poster.Clear();
  ASSERT_TRUE(writer->StartCloseSession(&poster, TRUE, 1800));
  writer->JoinWorker();
  EXPECT_EQ((std::vector<E>{E::kClosingDisc, E::kWriteComplete}), poster.Codes());
  EXPECT_EQ((std::vector<CClose>{{5, 0}}), Closes());
  EXPECT_TRUE(recorder->DescribeMedium().finalized);

  writer = Writer("dvd+r");
  ASSERT_NE(nullptr, writer);
  writer->SetCloseDisc(TRUE);
  ASSERT_TRUE(RecordBlocks(writer, t2));
  EXPECT_EQ((std::vector<CClose>{{1, 1}, {6, 2}}), Closes());
  EXPECT_TRUE(recorder->DescribeMedium().finalized);
}

// DVD+RW: a background format is started on a blank disc, restarted (parameter 1) after the
// close stopped it, not sent at all once it is complete, and retried once with FFFFFFFFh
// blocks when the drive refuses the first.
TEST_F(DvdFlows, DvdPlusRwBackgroundFormat) {
  CDVDWriter* writer = Writer("dvd+rw");
  ASSERT_NE(nullptr, writer);
  CMemoryTrack t(100);
  ASSERT_TRUE(RecordBlocks(writer, t));
  auto formats = Formats();
  ASSERT_EQ(1u, formats.size());
  EXPECT_EQ(0x26, formats[0].type);
  EXPECT_EQ(128u, formats[0].blocks);  // the queued blocks rounded up to 32
  EXPECT_EQ(0u, formats[0].parameter);
  EXPECT_EQ(1, recorder->DescribeMedium().bgFormat);  // stopped by the close

  recorder->ClearTrace();
  ASSERT_TRUE(RecordBlocks(writer, t));
  formats = Formats();
  ASSERT_EQ(1u, formats.size());
  EXPECT_EQ(1u, formats[0].parameter);

  // Close function 2 lets the drive complete the format; nothing is formatted afterwards.
  ASSERT_TRUE(writer->CloseTrackSessionSync(2, 0, 1800));
  ASSERT_EQ(3, recorder->DescribeMedium().bgFormat);
  recorder->ClearTrace();
  ASSERT_TRUE(RecordBlocks(writer, t));
  EXPECT_TRUE(Formats().empty());

  writer = Writer("dvd+rw");
  ASSERT_NE(nullptr, writer);
  std::string error;
  ASSERT_TRUE(recorder->SetFaultScriptText("fail 04 1 5/26/00", &error)) << error;
  ASSERT_TRUE(RecordBlocks(writer, t));
  formats = Formats();
  ASSERT_EQ(2u, formats.size());
  EXPECT_EQ(128u, formats[0].blocks);
  EXPECT_EQ(0xFFFFFFFFu, formats[1].blocks);
}

// Quick erase of the media rewritten in place: 21 WRITE(10) commands of 32 zero blocks from
// block 0 to 640 (a DVD+RW first gets a background format of 640 blocks); the rewritable media
// erased with BLANK go the CD writer's way.
TEST_F(DvdFlows, QuickErase) {
  struct CRow {
    const char* medium;
    bool zeroWrites;
    bool format;
  } rows[] = {{"dvd+rw", true, true},
              {"dvd-ram", true, false},
              {"dvd-rw", false, false},
              {"cd-rw", false, false}};
  for (const CRow& row : rows) {
    SCOPED_TRACE(row.medium);
    CDVDWriter* writer = Writer(row.medium);
    ASSERT_NE(nullptr, writer);
    CMemoryTrack t(700);
    ASSERT_TRUE(RecordBlocks(writer, t));
    recorder->ClearTrace();
    poster.Clear();
    ASSERT_TRUE(writer->StartErase(&poster, TRUE, 1800));
    writer->JoinWorker();
    EXPECT_EQ((std::vector<E>{E::kEraseStart, E::kEraseComplete}), poster.FlowCodes());
    const auto writes = TraceOf(opcode::kWrite10);
    // The share of the zeros written, or the drive's progress of its BLANK (two polls).
    const std::vector<int32_t> progress = poster.Progress();
    if (row.zeroWrites) {
      ASSERT_EQ(writes.size(), progress.size());
      EXPECT_EQ(0, progress.front());
      EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
      EXPECT_LT(progress.back(), 100);
    } else {
      EXPECT_EQ((std::vector<int32_t>{0, 50}), progress);
    }
    if (row.zeroWrites) {
      EXPECT_TRUE(TraceOf(opcode::kBlank).empty());
      ASSERT_EQ(21u, writes.size());
      for (size_t k = 0; k < writes.size(); ++k) {
        EXPECT_EQ(32 * k, Be32(writes[k].cdb, 2));
        EXPECT_EQ(32, writes[k].cdb[8]);
      }
      for (uint32_t lba : {0u, 640u, 671u}) {
        const auto b = ReadBlock(writer, lba);
        EXPECT_EQ(std::vector<uint8_t>(2048, 0), b) << lba;
      }
      const auto formats = Formats();
      EXPECT_EQ(row.format ? 1u : 0u, formats.size());
      if (row.format && !formats.empty()) {
        EXPECT_EQ(640u, formats[0].blocks);
      }
    } else {
      EXPECT_TRUE(writes.empty());
      const auto blanks = TraceOf(opcode::kBlank);
      ASSERT_EQ(1u, blanks.size());
      EXPECT_EQ(0x11, blanks[0].cdb[1]);
      EXPECT_EQ(0, recorder->DescribeMedium().DiscStatus());
    }
    manager.reset();
    CDeviceNamespace::Instance().UnmapAll();
  }
}

// The header rewrite of an appended session fails: the error names the medium's volume.
TEST_F(DvdFlows, HeaderRewriteFailure) {
  const std::pair<const char*, const char*> rows[] = {
      {"dvd-ram", "Could not update DVD-RW multi-session volume."},
      {"dvd-rw", "Could not update DVD-RW multi-session volume."},
      {"dvd+rw", "Could not update DVD+RW multi-session volume."},
  };
  for (const auto& [medium, text] : rows) {
    SCOPED_TRACE(medium);
    CDVDWriter* writer = Writer(medium);
    ASSERT_NE(nullptr, writer);
    CMemoryTrack first(100);
    ASSERT_TRUE(RecordBlocks(writer, first));
    std::string error;
    ASSERT_TRUE(recorder->SetFaultScriptText("fail-write-at 5 3/0C/00", &error)) << error;
    CAppendTrack second(64, 128);
    CTrackList list;
    list.Insert(&second, 0);
    poster.Clear();
    ASSERT_TRUE(writer->StartWrite(0, &list, &poster, ePriorityClass::kNormal));
    writer->JoinWorker();
    ASSERT_EQ(E::kWriteError, poster.Codes().back());
    const CEngineEvent last = poster.Events().back().event;
    EXPECT_EQ(errVolumeOWUpdate, last.errorType);
    EXPECT_EQ(text, last.errorText);
    EXPECT_EQ("SENSE KEY: 3 ASC: C ASCQ: 0", last.senseText);
    manager.reset();
    CDeviceNamespace::Instance().UnmapAll();
  }
}

// After a quick format the disc information is read again until the disc reads as incomplete,
// at most the limit times; a drive still busy after that ends the recording with the format
// error instead of waiting for ever.
TEST_F(DvdFlows, QuickFormatWaitIsBounded) {
  struct CRow {
    uint32_t busy;
    bool succeeds;
    size_t discInfoReads;
  } rows[] = {{1003, true, 3}, {2000, false, 5}};
  for (const CRow& row : rows) {
    SCOPED_TRACE(row.busy);
    CDVDWriter* writer = Writer("dvd-rw");
    ASSERT_NE(nullptr, writer);
    writer->SetDiscInfoPollLimit(5);
    std::string error;
    ASSERT_TRUE(recorder->SetFaultScriptText("busy " + std::to_string(row.busy), &error)) << error;
    CMemoryTrack t(64);
    CTrackList list;
    list.Insert(&t, 0);
    poster.Clear();
    ASSERT_TRUE(writer->StartWrite(0, &list, &poster, ePriorityClass::kNormal));
    writer->JoinWorker();
    // READ DISC INFORMATION between the format and the cache flush that follows the wait.
    const auto trace = recorder->Trace();
    size_t at = 0;
    while (at < trace.size() && trace[at].Opcode() != opcode::kFormatUnit) ++at;
    ASSERT_LT(at, trace.size());
    size_t reads = 0;
    for (++at; at < trace.size() && trace[at].Opcode() != 0x35; ++at)
      reads += trace[at].Opcode() == 0x51;
    EXPECT_EQ(row.discInfoReads, reads);
    const CEngineEvent last = poster.Events().back().event;
    if (row.succeeds) {
      EXPECT_EQ(E::kWriteComplete, last.code);
    } else {
      ASSERT_EQ(E::kWriteError, last.code);
      EXPECT_EQ(errDriveError, last.errorType);
      EXPECT_EQ("Error Performing DVD-RW Quick Format.", last.errorText);
    }
    manager.reset();
    CDeviceNamespace::Instance().UnmapAll();
  }
}

// A DVD whose physical format information carries book type 5, which names no medium the
// writer knows: the media type is the number itself and the log says "Not Reported". The disc
// is a pressed DVD-ROM saved in a state folder with its book type changed there.
TEST_F(DvdFlows, UnknownBookTypeIsKeptAndLoggedAsNotReported) {
  const CTempDir temp("orvane-booktype");
  const std::string dir = temp.path();
  ASSERT_FALSE(dir.empty());
  const std::string iso = dir + "/disc.iso";
  std::ofstream(iso, std::ios::binary) << std::string(64 * 2048, '\0');
  std::string error;
  {
    auto pressed = CEmulatedRecorder::Open("dvd-writer", dir + "/state", &error);
    ASSERT_TRUE(pressed) << error;
    ASSERT_TRUE(pressed->LoadMedium("dvd-rom:" + iso, &error)) << error;
    ASSERT_TRUE(pressed->Save(&error)) << error;
  }
  const std::string meta = dir + "/state/medium.json";
  std::stringstream text;
  text << std::ifstream(meta).rdbuf();
  std::string json = text.str();
  const size_t at = json.find("\"book_type\": 0");
  ASSERT_NE(std::string::npos, at) << json;
  json.replace(at, std::strlen("\"book_type\": 0"), "\"book_type\": 5");
  std::ofstream(meta, std::ios::trunc) << json;

  recorder = CEmulatedRecorder::Open("dvd-writer", dir + "/state", &error);
  ASSERT_TRUE(recorder) << error;
  ASSERT_TRUE(CDeviceNamespace::Instance().MapTarget('E', recorder).ok());
  const std::string logPath = dir + "/log.txt";
  ASSERT_TRUE(log.Open(logPath));
  manager = std::make_unique<DriveManager>();
  manager->SetDriveCreator(CreateWriterObject);
  ASSERT_TRUE(manager->InitDrives(1, &log, 0));
  auto* writer = dynamic_cast<CDVDWriter*>(manager->GetDrive(0));
  ASSERT_NE(nullptr, writer);
  EXPECT_TRUE(writer->ReadDiscInfo());
  EXPECT_EQ(5, writer->GetDiscInfo()->GetMediaType());
  log.Close();
  std::stringstream logText;
  logText << std::ifstream(logPath).rdbuf();
  EXPECT_NE(std::string::npos,
            logText.str().find("CDVDWriter::ReadDiscInfo - DVD Book Type: Not Reported"));
  manager.reset();
  CDeviceNamespace::Instance().UnmapAll();
  recorder.reset();
}

// A recorder that, like some drives, makes up a table of contents for a blank disc (data track 1
// and the lead-out both at block 0) instead of refusing READ TOC.
class CMadeUpTocTarget : public IScsiTarget {
 public:
  explicit CMadeUpTocTarget(std::shared_ptr<CEmulatedRecorder> inner) : m_inner(std::move(inner)) {}
  CScsiOutcome Execute(const CScsiCommand& c) override {
    const bool tocFormat0 = c.cdbLength >= 10 && c.cdb[0] == 0x43 && (c.cdb[2] & 0x0F) == 0;
    if (!tocFormat0 || m_inner->DescribeMedium().DiscStatus() != 0) return m_inner->Execute(c);
    static const uint8_t kToc[] = {0x00, 0x12, 0x01, 0x01, 0x00, 0x14, 0x01, 0x00, 0, 0,
                                   0,    0,    0x00, 0x14, 0xAA, 0x00, 0,    0,    0, 0};
    CScsiOutcome out;
    const uint32_t n = std::min<uint32_t>(c.dataLength, sizeof kToc);
    if (c.data != nullptr) std::memcpy(c.data, kToc, n);
    out.residual = c.dataLength - n;
    return out;
  }

 private:
  std::shared_ptr<CEmulatedRecorder> m_inner;
};

// The first track of a blank DVD-R or DVD+R is track 1 even when the drive's made-up table of
// contents lists a track: the closes name the track that was written.
TEST_F(DvdFlows, BlankDiscTrackNumbersIgnoreAMadeUpTableOfContents) {
  const struct {
    const char* medium;
    std::vector<CClose> closes;
  } cases[] = {{"dvd+r", {{1, 1}, {2, 2}}}, {"dvd-r", {{1, 1}, {1, 2}, {2, 3}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.medium);
    CDVDWriter* writer = Writer(c.medium, "dvd-writer", [](std::shared_ptr<CEmulatedRecorder> r) {
      return std::make_shared<CMadeUpTocTarget>(std::move(r));
    });
    ASSERT_NE(nullptr, writer);
    CMemoryTrack track(64);
    ASSERT_TRUE(RecordBlocks(writer, track));
    EXPECT_EQ(c.closes, Closes());
  }
}

// A test write is simulated on DVD-R and DVD-RW only. On DVD+R, DVD+RW and DVD-RAM it is refused
// before the test bit is set, so a drive that would ignore that bit never records.
TEST_F(DvdFlows, TestWriteOnlyWhereTheMediumSimulates) {
  const struct {
    const char* medium;
    bool simulated;
  } cases[] = {
      {"dvd-r", true}, {"dvd-rw", true}, {"dvd+r", false}, {"dvd+rw", false}, {"dvd-ram", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.medium);
    CDVDWriter* writer = Writer(c.medium);
    ASSERT_NE(nullptr, writer);
    writer->SetTestWrite(TRUE);
    CMemoryTrack track(64);
    CTrackList list;
    list.Insert(&track, 0);
    poster.Clear();
    ASSERT_TRUE(writer->StartWrite(0, &list, &poster, ePriorityClass::kNormal));
    writer->JoinWorker();
    const auto codes = poster.Codes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(c.simulated, codes.back() == E::kWriteComplete);
    if (!c.simulated) {
      EXPECT_EQ(errInvalidWriteMode, writer->GetWriteError().type);
      EXPECT_TRUE(TraceOf(opcode::kWrite10).empty());
      // No write parameters page with the test bit ever reached the drive.
      for (const auto& e : TraceOf(0x55)) {
        const auto& d = e.parameters;
        if (d.size() > 10 && (d[8] & 0x3F) == 0x05) {
          EXPECT_EQ(0, d[10] & 0x10);
        }
      }
    }
    EXPECT_EQ(0u, recorder->DescribeMedium().highestWritten);
  }
}

}  // namespace
