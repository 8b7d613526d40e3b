// Recording through IOrvane2 on the emulated CD recorder: the entries, the events the host
// receives on its own thread, the medium afterwards, and the verification that follows.

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "drive/sense.h"
#include "isofs/iso_notify.h"
#include "mmc/mmc_format.h"
#include "recording/engine_event.h"
#include "support/checkers.h"
#include "support/control_test_fixture.h"
#include "support/interop_util.h"

namespace {

using Seq = std::vector<std::string>;

// Reads a whole file as bytes. A file that cannot be opened gives an empty vector, not an error,
// and two empty vectors compare equal, so the tests assert that the export and the image file were
// made before they compare the two.
std::vector<char> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Reads four bytes, most significant first, as SCSI command blocks store numbers: 00 00 01 2C
// gives 300. The bytes are widened to uint32_t before the shift because a uint8_t would promote to
// a signed int, where a top byte of 0x80 or more reaches the sign bit. There is no bounds check,
// so the vector must reach at least to at + 3.
uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
         b[at + 3];
}

class ControlRecording : public ControlFixture {
 protected:
  // A small folder: three files in the root and a subfolder.
  void FillImage() {
    // The sizes cover a short last block, a file longer than one write command and an empty file:
    // 5000 bytes take 3 blocks of 2048, 100000 take 49, and 0 bytes need no data. A failed ASSERT
    // here returns from this helper, not from the test that called it.
    CISOImage& image = control->Image();
    ASSERT_TRUE(image.InsertItem(MakeFile("a.txt", 5000, 1), "\\a.txt"));
    ASSERT_TRUE(image.InsertItem(MakeFile("b.bin", 100000, 2), "\\b.bin"));
    ASSERT_TRUE(image.InsertItem(MakeFile("c.bin", 0, 3), "\\sub\\c.bin"));
  }
  // The entry comes as a pointer to member, so one helper serves the boolean settings and the
  // conversion from bool to VARIANT_BOOL is made in one place.
  VARIANT_BOOL Put(HRESULT (IOrvane2::*put)(VARIANT_BOOL), bool on) {
    return (control.get()->*put)(on ? VARIANT_TRUE : VARIANT_FALSE);
  }
  // Exports the first session to a file. The drive's error text is reported here as a non-fatal
  // failure; the bool lets callers wrap the call in ASSERT_TRUE and stop before they read a file
  // that was not written.
  bool Exported(const std::string& out) {
    std::string error;
    const bool ok = recorder->Export(out, 1, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }
};

// Checks one plain recording from four sides: the events the host saw, the commands the drive
// received, the state of the medium, and the recorded bytes against an image built from the same
// tree.
TEST_F(ControlRecording, FolderOnBlankCdrGivesTheEventsInOrderOnTheHostThread) {
  Open("cd-r");
  FillImage();
  ASSERT_TRUE(IsVariantTrue(Call(&IOrvane2::WriteDisc)));
  ASSERT_TRUE(RunToEnd());
  ASSERT_CLOSE_ACCEPTED(log);

  // The sequence holds one TrackWriteStatus although at least two are required further down, so
  // repeated events of a kind count as one step here. What is compared is the order of the phases,
  // not the number of events.
  EXPECT_EQ((Seq{"PreparingToWrite", "TrackWriteStatus", "ClosingTrack", "ClosingSession",
                 "WriteComplete"}),
            log.EngineSequence());
  for (const auto& e : log.events) EXPECT_EQ(std::this_thread::get_id(), e.thread);

  // A status event carries the track number in n[0], the blocks written so far in n[1] and the
  // blocks of the track in n[2]. The first reports 0 written and the last reports the total;
  // between them the count must grow by 1 to 27 blocks, which is one write command at most.
  const auto status = log.Of(evTrackWriteStatus);
  ASSERT_GE(status.size(), 2u);
  const int32_t total = status.front()->n[2];
  EXPECT_GT(total, 0);
  EXPECT_EQ(0, status.front()->n[1]);
  EXPECT_EQ(total, status.back()->n[1]);
  for (size_t i = 1; i < status.size(); ++i) {
    EXPECT_EQ(1, status[i]->n[0]);
    EXPECT_EQ(total, status[i]->n[2]);
    EXPECT_GT(status[i]->n[1], status[i - 1]->n[1]);
    EXPECT_LE(status[i]->n[1] - status[i - 1]->n[1], 27);
  }
  ASSERT_EQ(1u, log.Of(evClosingTrack).size());
  EXPECT_EQ(1, log.Of(evClosingTrack)[0]->n[0]);

  // WRITE(10) commands of at most 27 blocks at consecutive addresses from block 0, then the
  // cache synchronised and the session closed.
  int64_t next = 0;
  // Remembers where the last write stands in the trace, so that the search for the cache
  // synchronisation starts there. A synchronisation sent earlier, with data still to come, does
  // not satisfy the check.
  size_t lastWrite = 0;
  const auto trace = recorder->Trace();
  for (size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].Opcode() != opcode::kWrite10) continue;
    // In a WRITE(10) command block, bytes 2 to 5 hold the start address and bytes 7 and 8 the
    // number of blocks. Adding up the lengths predicts the next address: after blocks 0 to 26 the
    // next command must start at 27. A gap, an overlap or a repeated write breaks the chain.
    EXPECT_EQ(next, Be32(trace[i].cdb, 2));
    const uint32_t n = trace[i].cdb[7] * 256u + trace[i].cdb[8];
    EXPECT_LE(n, 27u);
    next += n;
    lastWrite = i;
  }
  // The writes began at block 0 without gaps, so the address after the last one equals the number
  // of blocks sent, and that must be the total the events announced.
  EXPECT_EQ(total, next);
  bool synced = false;
  for (size_t i = lastWrite; i < trace.size(); ++i)
    synced = synced || trace[i].Opcode() == opcode::kSynchronizeCache;
  EXPECT_TRUE(synced);
  // The session is closed and the disc stays appendable (an empty session open behind it).
  const CSimMediumInfo m = recorder->DescribeMedium();
  ASSERT_FALSE(m.sessions.empty());
  EXPECT_TRUE(m.sessions[0].closed);
  EXPECT_FALSE(m.finalized);
  // The disc status follows the MMC values: 0 is blank, 1 is appendable, 2 is finalised. Closing
  // the session without closing the disc leaves it at 1.
  EXPECT_EQ(1, m.DiscStatus());

  // The session holds exactly the image the control builds of the same tree at block 0.
  const std::string iso = dir + "/session.iso", made = dir + "/made.iso";
  ASSERT_TRUE(Exported(iso));
  ASSERT_TRUE(control->Image().CreateImageFile(made));
  EXPECT_TRUE(ReadAll(iso) == ReadAll(made));
  // With CacheImage off nothing used the reserved cache file, and it is gone.
  EXPECT_TRUE(CacheFolderEntries().empty());

  // Independent readers see the files of the folder in the session.
  if (!interop::HaveTool("xorriso") || !interop::HaveTool("isoinfo"))
    ORVANE_CHECKER_MISSING() << "xorriso or isoinfo is not installed";
  std::string listing;
  // This reader and the isoinfo call below look for the names in lower case with their subfolder,
  // as they were inserted. The -J switch makes isoinfo take them from the Joliet tree.
  ASSERT_EQ(0, interop::RunCommand("xorriso -indev " + interop::Quote(iso) + " -find / -type f",
                                   &listing))
      << listing;
  for (const char* f : {"/a.txt", "/b.bin", "/sub/c.bin"})
    EXPECT_NE(std::string::npos, listing.find(f)) << f << "\n" << listing;
  ASSERT_EQ(0, interop::RunCommand("isoinfo -J -f -i " + interop::Quote(iso), &listing)) << listing;
  for (const char* f : {"/a.txt", "/b.bin", "/sub/c.bin"})
    EXPECT_NE(std::string::npos, listing.find(f)) << f << "\n" << listing;
}

// Records twice on one disc. The address that the medium offers after the first session must be
// where the second one starts, both in the write commands and in the layout of the image.
TEST_F(ControlRecording, SecondSessionGoesToTheNextWritableAddress) {
  Open("cd-r");
  FillImage();
  ASSERT_TRUE(IsVariantTrue(Call(&IOrvane2::WriteDisc)));
  ASSERT_TRUE(RunToEnd());
  ASSERT_EQ("WriteComplete", log.EngineSequence().back());
  const CSimMediumInfo first = recorder->DescribeMedium();
  // Two sessions after one recording: the closed one and the empty one opened behind it. The next
  // writable address belongs to the open one, so its track list is checked before the address is
  // used.
  ASSERT_EQ(2u, first.sessions.size());
  ASSERT_FALSE(first.sessions[1].tracks.empty());
  const int64_t next = first.NextWritable();
  ASSERT_GT(next, 0);

  // Events and trace are emptied so that the last event and the first WRITE(10) looked at below
  // belong to the second recording. Clearing the image leaves second.bin as its sole file.
  log.events.clear();
  recorder->ClearTrace();
  control->Image().Clear();
  ASSERT_TRUE(control->Image().InsertItem(MakeFile("second.bin", 9000, 5), "\\second.bin"));
  ASSERT_TRUE(IsVariantTrue(Call(&IOrvane2::WriteDisc)));
  ASSERT_TRUE(RunToEnd());
  ASSERT_EQ("WriteComplete", log.EngineSequence().back());
  const auto writes = TraceOf(opcode::kWrite10);
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(next, Be32(writes.front().cdb, 2));
  EXPECT_EQ(static_cast<uint32_t>(next), control->Image().InitialLBA());
  // The second session is the image laid out at that address (the export holds the disc from
  // block 0 up to the session's end).
  std::string error;
  const std::string iso = dir + "/second.iso", made = dir + "/made.iso";
  ASSERT_TRUE(recorder->Export(iso, 2, &error)) << error;
  ASSERT_TRUE(control->Image().CreateImageFile(made));
  const std::vector<char> exported = ReadAll(iso);
  // The export starts at block 0 of the disc, while the image file starts with the session's own
  // first block. Skipping next * 2048 bytes lines the two up; the size check before the cut keeps
  // the iterator inside the vector.
  const size_t at = static_cast<size_t>(next) * 2048;
  ASSERT_GE(exported.size(), at);
  EXPECT_TRUE(std::vector<char>(exported.begin() + static_cast<long>(at), exported.end()) ==
              ReadAll(made));
}

// One recording per setting; each row checks what that setting changes.
struct CVariant {
  // Becomes the suffix of the generated test name, which GoogleTest limits to letters, digits and
  // underscores.
  const char* name;
  const char* medium;
  bool testWrite, closeDisc, cacheImage;
  eWriteType writeType;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing row would be printed as raw bytes.
void PrintTo(const CVariant& v, std::ostream* os) { *os << v.name; }

class RecordingVariants : public ControlRecording,
                          public ::testing::WithParamInterface<CVariant> {};

// Runs the same recording for each row and checks both the effect of the row's setting and the
// absence of the others' effects: no caching events unless the cache is on, no finalised disc
// unless CloseDisc is set, no XA track unless that type is chosen.
TEST_P(RecordingVariants, SettingReachesTheDisc) {
  const CVariant& v = GetParam();
  Open(v.medium);
  FillImage();
  Put(&IOrvane2::put_TestWrite, v.testWrite);
  Put(&IOrvane2::put_CloseDisc, v.closeDisc);
  // Only the CloseDisc row closes anything; the others look at what they change.
  Put(&IOrvane2::put_CloseSession, v.closeDisc);
  Put(&IOrvane2::put_CacheImage, v.cacheImage);
  control->put_WriteType(v.writeType);
  ASSERT_TRUE(IsVariantTrue(Call(&IOrvane2::WriteDisc)));
  ASSERT_TRUE(RunToEnd());
  ASSERT_CLOSE_ACCEPTED(log);
  ASSERT_EQ("WriteComplete", log.EngineSequence().back());
  EXPECT_TRUE(log.Of(evWriteError).empty());
  // The cache file is removed at the end, whether it was filled or not.
  EXPECT_TRUE(CacheFolderEntries().empty());

  const CSimMediumInfo m = recorder->DescribeMedium();
  // In a test write the drive goes through the recording without leaving anything on the medium.
  // The disc must still be blank and no close command may have been sent. There is then no session
  // to examine, so the row ends here.
  if (v.testWrite) {
    EXPECT_EQ(0, m.DiscStatus());
    EXPECT_EQ(0, m.RecordedEnd());
    EXPECT_TRUE(TraceOf(opcode::kCloseTrackSession).empty());
    return;
  }
  // One session, where the test with session closing left at its default finds two: here the
  // session either stays open, or the whole disc is closed and no new session is opened behind it.
  ASSERT_EQ(1u, m.sessions.size());
  ASSERT_FALSE(m.sessions[0].tracks.empty());
  EXPECT_EQ(v.writeType == wtpDataMode2_XA, m.sessions[0].tracks[0].xa);
  EXPECT_EQ(v.closeDisc, m.finalized);
  EXPECT_EQ(v.closeDisc ? 2 : 1, m.DiscStatus());
  const Seq seq = log.EngineSequence();
  // The last event is WriteComplete, so the one before it names the last closing step: the disc
  // when CloseDisc is set, otherwise just the track, because CloseSession is off in those rows.
  EXPECT_EQ(v.closeDisc ? "ClosingDisc" : "ClosingTrack", seq[seq.size() - 2]);

  const auto caching = log.Of(evCachingStatus);
  if (v.cacheImage) {
    ASSERT_FALSE(caching.empty());
    EXPECT_EQ(0, caching.front()->n[0]);
    EXPECT_EQ(100, caching.back()->n[0]);
    // The caching events carry a percentage from 0 to 100. It may repeat but must not fall, hence
    // the comparison with "greater or equal", unlike the block counts of the write status, which
    // must grow strictly.
    for (size_t i = 1; i < caching.size(); ++i) EXPECT_GE(caching[i]->n[0], caching[i - 1]->n[0]);
  } else {
    EXPECT_TRUE(caching.empty());
  }
  // What was recorded is the image, through the cache or not.
  const std::string iso = dir + "/session.iso", made = dir + "/made.iso";
  ASSERT_TRUE(Exported(iso));
  ASSERT_TRUE(control->Image().CreateImageFile(made));
  EXPECT_TRUE(ReadAll(iso) == ReadAll(made));
}

// The three flags stand in the order testWrite, closeDisc, cacheImage. Each row departs from the
// plain CD-R recording in one respect, so a failing row points at one setting; the CdRw row
// changes the medium alone.
INSTANTIATE_TEST_SUITE_P(
    Settings, RecordingVariants,
    ::testing::Values(CVariant{"TestWrite", "cd-r", true, false, false, wtpDataMode1},
                      CVariant{"CloseDisc", "cd-r", false, true, false, wtpDataMode1},
                      CVariant{"CacheImage", "cd-r", false, false, true, wtpDataMode1},
                      CVariant{"XA", "cd-r", false, false, false, wtpDataMode2_XA},
                      CVariant{"CdRw", "cd-rw", false, false, false, wtpDataMode1}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ControlRecording, WriteISOImageRecordsTheFileAsItIsAndLeavesItInPlace) {
  Open("cd-r");
  FillImage();
  const std::string source = dir + "/source.iso";
  ASSERT_TRUE(control->Image().CreateImageFile(source));
  // With the tree emptied, the recorded bytes can come from nowhere but the file, so an entry that
  // recorded the control's own image instead would fail.
  control->Image().Clear();
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(S_OK, control->WriteISOImage(Utf8ToUtf16(source), &ok));
  ASSERT_TRUE(IsVariantTrue(ok));
  ASSERT_TRUE(RunToEnd());
  ASSERT_CLOSE_ACCEPTED(log);
  ASSERT_EQ("WriteComplete", log.EngineSequence().back());
  const auto status = log.Of(evTrackWriteStatus);
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(static_cast<int32_t>(ReadAll(source).size() / 2048), status.back()->n[2]);
  const std::string iso = dir + "/session.iso";
  ASSERT_TRUE(Exported(iso));
  EXPECT_TRUE(ReadAll(iso) == ReadAll(source));
  // Recordings remove their cache file at the end. The caller's image file must not be treated
  // that way, so it has to exist afterwards.
  struct stat st {};
  EXPECT_EQ(0, ::stat(source.c_str(), &st));
}

// An image file that does not end on a block boundary: its last partial block reaches the disc
// completed with zeros, the track counts it, and the verification finds the file on the disc.
TEST_F(ControlRecording, WriteISOImageOfAFileWithAPartialLastBlockRecordsItPadded) {
  // The tails are the smallest, a middle and the largest partial block: 1 byte leaves 2047 bytes
  // to be filled with zeros, 2047 bytes leave a single one.
  for (const size_t tail : {size_t{1}, size_t{1000}, size_t{2047}}) {
    SCOPED_TRACE("tail of " + std::to_string(tail) + " bytes");
    log.events.clear();
    Open("cd-r");
    FillImage();
    const std::string source = dir + "/odd.iso";
    ASSERT_TRUE(control->Image().CreateImageFile(source));
    {
      std::ofstream f(source, std::ios::app | std::ios::binary);
      // Setting the top bit makes each appended byte nonzero, so the file's own data cannot be
      // mistaken for the zero padding checked further down.
      for (size_t i = 0; i < tail; ++i) f.put(static_cast<char>(0x80 | (i & 0x7F)));
    }
    control->Image().Clear();
    control->put_AutoVerify(VARIANT_TRUE);
    control->put_CloseSession(VARIANT_FALSE);
    const std::vector<char> file = ReadAll(source);
    ASSERT_NE(0u, file.size() % 2048);
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(S_OK, control->WriteISOImage(Utf8ToUtf16(source), &ok));
    ASSERT_TRUE(IsVariantTrue(ok));
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(1u, log.Of(evWriteComplete).size());
    const auto status = log.Of(evTrackWriteStatus);
    ASSERT_FALSE(status.empty());
    // Rounds up to whole blocks. With a tail of 1 on an image of N blocks, N * 2048 + 1 + 2047 is
    // (N + 1) * 2048, so the division gives N + 1; rounding down would lose the tail.
    const int32_t blocks = static_cast<int32_t>((file.size() + 2047) / 2048);
    EXPECT_EQ(blocks, status.back()->n[2]);
    EXPECT_EQ(blocks, status.back()->n[1]);
    const std::string iso = dir + "/session.iso";
    ASSERT_TRUE(Exported(iso));
    const std::vector<char> disc = ReadAll(iso);
    ASSERT_GE(disc.size(), static_cast<size_t>(blocks) * 2048);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), disc.begin()));
    // Looks at the stretch from the file's last byte to the end of its last block. The size check
    // above guarantees that the export reaches that far, which the comparison with the file also
    // relies on.
    EXPECT_TRUE(std::all_of(disc.begin() + static_cast<long>(file.size()),
                            disc.begin() + blocks * 2048L, [](char b) { return b == 0; }));
    ASSERT_EQ(1u, log.Of(evFileVerifyComplete).size());
    EXPECT_EQ((std::vector<int32_t>{1, 1}), log.Of(evFileVerifyComplete)[0]->n);
    // Tears down the control and then the drive mapping, so that the next round's Open starts
    // without this round's recording.
    control.reset();
    CDeviceNamespace::Instance().UnmapAll();
  }
}

// An image file recorded as it is, verified against the file: as it is, changed in length
// after the recording, and with the disc's reads failing.
TEST_F(ControlRecording, WriteISOImageWithAutoVerifyComparesTheTrackWithTheFile) {
  struct Case {
    const char* name;
    // Runs inside the WriteComplete event, after the data is on the disc and before the
    // verification reads it back. That is the one moment at which a change affects the comparison
    // but not the recording.
    std::function<void(const std::string& iso)> between;
    int32_t status;
    int32_t matched;
  };
  const std::vector<Case> cases = {
      {"as recorded", [](const std::string&) {}, fvsMatched, 1},
      {"file grew",
       [](const std::string& iso) {
         // Adds 4096 bytes, two whole blocks, so the file no longer has the length of the recorded
         // track. The stream is a temporary that closes at the end of the statement, so the data
         // is in the file before the verification opens it.
         std::ofstream(iso, std::ios::app | std::ios::binary) << std::string(4096, 'x');
       },
       fvsIncorrectByteCount, 0},
      {"disc read error",
       [this](const std::string&) {
         std::string error;
         // Makes the drive answer READ(10), opcode 28 in hexadecimal, with an error from the first
         // such command on. The last group gives sense key, ASC and ASCQ. Installed any earlier it
         // could also hit reads made during the recording.
         ASSERT_TRUE(recorder->SetFaultScriptText("fail 28 1+ 3/11/00", &error)) << error;
       },
       fvsReadingDiscError, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.events.clear();
    Open("cd-r");
    FillImage();
    const std::string iso = dir + "/source.iso";
    ASSERT_TRUE(control->Image().CreateImageFile(iso));
    control->put_AutoVerify(VARIANT_TRUE);
    control->put_CloseSession(VARIANT_FALSE);
    log.onWriteComplete = [&] { c.between(iso); };
    VARIANT_BOOL ok = VARIANT_FALSE;
    control->WriteISOImage(Utf8ToUtf16(iso), &ok);
    ASSERT_TRUE(IsVariantTrue(ok));
    ASSERT_TRUE(RunToEnd());
    // The handler refers to the loop's c and iso, which end with this round, so it is removed
    // before they go out of scope.
    log.onWriteComplete = nullptr;
    ASSERT_EQ(1u, log.Of(evFileVerifyStart).size());
    EXPECT_EQ(1, log.Of(evFileVerifyStart)[0]->n[0]);
    const auto status = log.Of(evFileVerifyStatus);
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(c.status, status.back()->n[2]);
    EXPECT_EQ(iso, status.back()->s[1]);
    ASSERT_EQ(1u, log.Of(evFileVerifyComplete).size());
    EXPECT_EQ((std::vector<int32_t>{1, c.matched}), log.Of(evFileVerifyComplete)[0]->n);
    control.reset();
    CDeviceNamespace::Instance().UnmapAll();
  }
}

TEST_F(ControlRecording, SourceDeletedAfterInsertionIsReportedAndRecordedAsZeros) {
  Open("cd-r");
  FillImage();
  // The file disappears after its size has entered the image tree, so the layout still reserves
  // room for 5000 bytes. The recording keeps to that layout and fills the extent with zeros;
  // stopping would waste the disc, and skipping the file would shift the ones behind it.
  ASSERT_EQ(0, ::unlink((dir + "/a.txt").c_str()));
  ASSERT_TRUE(IsVariantTrue(Call(&IOrvane2::WriteDisc)));
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ("WriteComplete", log.EngineSequence().back());
  const auto errors = log.Of(evReadingTrackFileError);
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ(tfeFileOpenError, errors[0]->n[0]);
  EXPECT_NE(std::string::npos, errors[0]->s[0].find("a.txt")) << errors[0]->s[0];
  EXPECT_EQ(2u, log.Of(evReadingTrackFile).size());
  // The recorded file's extent holds zeros.
  const std::string iso = dir + "/session.iso";
  ASSERT_TRUE(Exported(iso));
  const CISOItem* item = control->Image().FindItem("\\a.txt");
  ASSERT_NE(nullptr, item);
  const std::vector<char> bytes = ReadAll(iso);
  ASSERT_GE(bytes.size(), (item->ExtentLBA() + 1) * 2048u);
  // The session starts at block 0, so the item's block address times 2048 is directly its offset
  // in the exported file. The check covers the 5000 bytes the file had when it was inserted.
  EXPECT_TRUE(std::all_of(bytes.begin() + item->ExtentLBA() * 2048,
                          bytes.begin() + item->ExtentLBA() * 2048 + 5000,
                          [](char b) { return b == 0; }));
}

TEST_F(ControlRecording, EmptyImageOrImageFileEndsInNoTracksQueued) {
  for (bool file : {false, true}) {
    SCOPED_TRACE(file ? "WriteISOImage of an empty file" : "WriteDisc of an empty image");
    log.events.clear();
    Open("cd-r");
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (file) {
      control->WriteISOImage(Utf8ToUtf16(MakeFile("empty.iso", 0, 0)), &ok);
    } else {
      control->WriteDisc(&ok);
    }
    // The call itself succeeds, because the lack of data is found after the operation has started.
    // The host learns of it through the WriteError event, so the return value alone does not tell
    // whether anything was recorded.
    ASSERT_TRUE(IsVariantTrue(ok));
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ((Seq{"PreparingToWrite", "WriteError"}), log.EngineSequence());
    ASSERT_EQ(1u, log.Of(evWriteError).size());
    EXPECT_EQ(errNoTracksQueued, log.Of(evWriteError)[0]->n[0]);
    EXPECT_TRUE(TraceOf(opcode::kWrite10).empty());
    EXPECT_TRUE(CacheFolderEntries().empty());
    control.reset();
    CDeviceNamespace::Instance().UnmapAll();
  }
}

TEST_F(ControlRecording, WriteISOImageOfAMissingFileEndsInAnError) {
  Open("cd-r");
  VARIANT_BOOL ok = VARIANT_FALSE;
  control->WriteISOImage(Utf8ToUtf16(dir + "/missing.iso"), &ok);
  // A missing file is likewise accepted by the call and reported later as an event. The refusal
  // test further down builds on this: there the same entry with a missing path answers false,
  // which must then come from the busy drive.
  ASSERT_TRUE(IsVariantTrue(ok));
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ("WriteError", log.EngineSequence().back());
  EXPECT_TRUE(TraceOf(opcode::kWrite10).empty());
}

TEST_F(ControlRecording, WriteFailureEndsInTheDriveErrorWithItsTextsAndTheTrayUnlocked) {
  Open("cd-r");
  FillImage();
  std::string error;
  // Block 40 exists because b.bin alone fills 49 blocks, and it lies beyond the first write
  // command, which covers at most blocks 0 to 26. Writing is therefore under way when the drive
  // fails.
  ASSERT_TRUE(recorder->SetFaultScriptText("fail-write-at 40 3/0C/00", &error)) << error;
  ASSERT_TRUE(IsVariantTrue(Call(&IOrvane2::WriteDisc)));
  ASSERT_TRUE(RunToEnd());
  const Seq seq = log.EngineSequence();
  EXPECT_EQ((Seq{"PreparingToWrite", "TrackWriteStatus", "WriteError"}), seq);
  const auto errors = log.Of(evWriteError);
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ(errDriveError, errors[0]->n[0]);
  EXPECT_EQ(cdWriteGenericError, errors[0]->n[1]);
  EXPECT_EQ("Error occurred writing data to disc.", errors[0]->s[0]);
  // The numbers are printed in hexadecimal without leading zeros, so the script's 0C appears as C.
  EXPECT_EQ("SENSE KEY: 3 ASC: C ASCQ: 0", errors[0]->s[1]);
  const auto locks = TraceOf(opcode::kPreventAllow);
  ASSERT_FALSE(locks.empty());
  // Bit 0 of byte 4 in PREVENT ALLOW MEDIUM REMOVAL locks the tray. The last such command must
  // carry 0, or the user could not take the disc out after the failure.
  EXPECT_EQ(0, locks.back().cdb[4]);
  EXPECT_TRUE(CacheFolderEntries().empty());
}

TEST_F(ControlRecording, CancelEndsInWriteCancelledWithoutAnError) {
  Open("cd-r");
  // 3 MiB at 8x: long enough that the cancel lands in the middle of the track.
  ASSERT_TRUE(control->Image().InsertItem(MakeFile("big.bin", 3 << 20, 9), "\\big.bin"));
  CSimTiming timing = recorder->Timing();
  timing.paceFactor = 8;
  recorder->SetTiming(timing);
  log.onTrackWriteStatus = [&](const CSeenEvent& e) {
    // The first status reports 0 blocks, so the cancel waits for one that shows data on the disc.
    // The 3 MiB file is 1536 blocks, or at least 57 commands, so plenty remains to be written.
    // Further status events may repeat the call before the recording stops.
    if (e.n[1] > 0) control->CancelWrite();
  };
  ASSERT_TRUE(IsVariantTrue(Call(&IOrvane2::WriteDisc)));
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ("WriteCancelled", log.EngineSequence().back());
  EXPECT_TRUE(log.Of(evWriteError).empty());
  EXPECT_TRUE(log.Of(evClosingTrack).empty());
  const auto status = log.Of(evTrackWriteStatus);
  EXPECT_LT(status.back()->n[1], status.back()->n[2]);
  EXPECT_TRUE(TraceOf(opcode::kCloseTrackSession).empty());
  // The drive is free again for the next operation.
  EXPECT_FALSE(control->OpenWriter()->IsBusy());
}

TEST_F(ControlRecording, SecondOperationOnTheDriveIsRefusedWhileOneRuns) {
  // A rewritable disc, so that the refusal of EraseDisc comes from the running recording and not
  // from a medium that cannot be erased.
  Open("cd-rw");
  ASSERT_TRUE(control->Image().InsertItem(MakeFile("big.bin", 3 << 20, 9), "\\big.bin"));
  CSimTiming timing = recorder->Timing();
  timing.paceFactor = 8;
  recorder->SetTiming(timing);
  ASSERT_TRUE(IsVariantTrue(Call(&IOrvane2::WriteDisc)));
  // ok is set to true before each call, so an entry that left it untouched would fail the check.
  // The refusal comes through this value; the HRESULT of WriteDisc remains S_OK.
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(S_OK, control->WriteDisc(&ok));
  EXPECT_FALSE(IsVariantTrue(ok));
  ok = VARIANT_TRUE;
  control->WriteISOImage(u"/nonexistent.iso", &ok);
  EXPECT_FALSE(IsVariantTrue(ok));
  ok = VARIANT_TRUE;
  control->EraseDisc(VARIANT_TRUE, &ok);
  EXPECT_FALSE(IsVariantTrue(ok));
  ok = VARIANT_TRUE;
  control->CloseLastSession(VARIANT_FALSE, &ok);
  EXPECT_FALSE(IsVariantTrue(ok));
  ok = VARIANT_TRUE;
  control->SetWriteSpeed(1764, &ok);
  EXPECT_FALSE(IsVariantTrue(ok));
  ok = VARIANT_TRUE;
  control->SetBufferProtection(VARIANT_TRUE, &ok);
  EXPECT_FALSE(IsVariantTrue(ok));
  // Only the first recording's cache file exists.
  EXPECT_EQ(1u, CacheFolderEntries().size());
  control->CancelWrite();
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ("WriteCancelled", log.EngineSequence().back());
  EXPECT_EQ(1u, log.Of(evPreparingToWrite).size());
}

// The recording's reader thread streams the image without a lock: while it runs, every entry
// that would change the image leaves it as it is, and the reading entries go on answering. Once
// the recording has ended the same calls change the image, so the refusals are the recording's.
TEST_F(ControlRecording, ImageChangesAreRefusedWhileARecordingStreamsTheImage) {
  struct Edit {
    const char* name;
    // Called twice in a round: during the recording, where it must return false, and after it,
    // where it must return true. The second pass shows that the call works at all, so the earlier
    // false was a refusal.
    std::function<bool()> changed;  // makes the call; true when the image took the change
  };
  VARIANT_BOOL ok = VARIANT_FALSE;
  // The entries with an answer store it in the shared ok, and the comma in the edits below makes
  // the call before this reads it. The put_ entries have no such answer, so their edits read the
  // setting back.
  auto answered = [&ok] { return IsVariantTrue(ok); };
  auto text = [this](HRESULT (IOrvane2::*get)(BSTR*)) {
    BSTR s;
    (control.get()->*get)(&s);
    return Utf16ToUtf8(s);
  };
  auto flag = [this](HRESULT (IOrvane2::*get)(VARIANT_BOOL*)) {
    VARIANT_BOOL v = VARIANT_FALSE;
    (control.get()->*get)(&v);
    return IsVariantTrue(v);
  };
  // The lambdas hold these strings by reference and run much later, so the paths can be filled in
  // after the table is built. The strings must be declared before the table and outlive it.
  std::string extra, boot, tree;
  // The second pass makes these changes one after another on the same image, so the order matters:
  // the items to be removed or renamed must still be there, and ClearISOImage comes last because
  // it empties the tree.
  const std::vector<Edit> edits = {
      {"InsertISOItem",
       [&] { return control->InsertISOItem(u"\\new.txt", Utf8ToUtf16(extra), &ok), answered(); }},
      {"RemoveISOItem", [&] { return control->RemoveISOItem(u"\\a.txt", &ok), answered(); }},
      {"RenameISOFile",
       [&] { return control->RenameISOFile(u"\\b.bin", u"b2.bin", &ok), answered(); }},
      {"RenameISODirectory",
       [&] { return control->RenameISODirectory(u"\\sub", u"sub2", &ok), answered(); }},
      {"CloneDirectoryToISO",
       [&] {
         return control->CloneDirectoryToISO(u"\\clone", Utf8ToUtf16(tree), &ok), answered();
       }},
      {"SetBootOptions",
       [&] {
         return control->SetBootOptions(VARIANT_TRUE, Utf8ToUtf16(boot), btpPC80_86, mteNoEmulation,
                                        4, 0x7C0, &ok),
                answered();
       }},
      {"CreateISOImageFile",
       [&] {
         return control->CreateISOImageFile(Utf8ToUtf16(dir + "/copy.iso"), &ok), answered();
       }},
      {"put_VolumeIdentifier",
       [&] {
         control->put_VolumeIdentifier(u"CHANGED");
         return text(&IOrvane2::get_VolumeIdentifier) == "CHANGED";
       }},
      {"put_VolumePublisherIdentifier",
       [&] {
         control->put_VolumePublisherIdentifier(u"SOMEONE");
         return text(&IOrvane2::get_VolumePublisherIdentifier) == "SOMEONE";
       }},
      {"put_VolumeType",
       [&] {
         control->put_VolumeType(vtyISO9660_ONLY);
         return !control->Image().GetJoliet();
       }},
      {"put_ISOComplianceLevel",
       [&] {
         control->put_ISOComplianceLevel(lvISO9660Level_2);
         return !control->Image().GetLevel1();
       }},
      {"put_UseFileDates",
       [&] {
         // Flips the value found instead of setting a fixed one, so the edit is a real change
         // whatever the default is.
         const bool before = flag(&IOrvane2::get_UseFileDates);
         control->put_UseFileDates(before ? VARIANT_FALSE : VARIANT_TRUE);
         return flag(&IOrvane2::get_UseFileDates) != before;
       }},
      {"put_UseVersionDelimiters",
       [&] {
         const bool before = flag(&IOrvane2::get_UseVersionDelimiters);
         control->put_UseVersionDelimiters(before ? VARIANT_FALSE : VARIANT_TRUE);
         return flag(&IOrvane2::get_UseVersionDelimiters) != before;
       }},
      {"put_DVDHighCompatibilityMode",
       [&] {
         control->put_DVDHighCompatibilityMode(VARIANT_TRUE);
         return control->Image().GetDVDMinimumSize() != FALSE;
       }},
      {"ClearISOImage",
       [&] {
         control->ClearISOImage();
         return control->Image().FileCount() == 0;
       }},
  };

  extra = MakeFile("extra.txt", 100, 4);
  boot = MakeFile("boot.img", 2048, 5);
  tree = dir + "/tree";
  ASSERT_EQ(0, ::mkdir(tree.c_str(), 0700));
  // MakeFile puts the file in the test folder, so it is moved into the tree that
  // CloneDirectoryToISO copies.
  ASSERT_EQ(0, ::rename(MakeFile("t.txt", 10, 6).c_str(), (tree + "/t.txt").c_str()));
  // The image streamed from its tree, and an image file recorded as it is (the image's track
  // then carries the file's length, which a change of the tree would overwrite).
  for (const bool imageFile : {false, true}) {
    SCOPED_TRACE(imageFile ? "WriteISOImage" : "WriteDisc");
    log.events.clear();
    Open("cd-rw");
    ASSERT_TRUE(control->Image().InsertItem(MakeFile("big.bin", 3 << 20, 9), "\\big.bin"));
    FillImage();
    const std::string iso = dir + "/whole.iso";
    if (imageFile) {
      ASSERT_TRUE(control->Image().CreateImageFile(iso));
    }
    // The file count and volume size are noted before the start. During the recording the same
    // entries must give the same numbers, which shows both that they still answer and that the
    // refused edits left no trace.
    const int32_t files = static_cast<int32_t>(control->Image().FileCount());
    int32_t sizeBefore = 0;
    control->GetISOVolumeSizeBlocks(&sizeBefore);
    CSimTiming timing = recorder->Timing();
    timing.paceFactor = 8;
    recorder->SetTiming(timing);
    bool checked = false;
    log.onTrackWriteStatus = [&](const CSeenEvent& e) {
      // Picks a single status from the middle of the track: at 0 blocks nothing has been streamed
      // yet, and at the full count the streaming is over. The edits run inside the event handler,
      // while the recording is still going on.
      if (checked || e.n[1] <= 0 || e.n[1] >= e.n[2]) return;
      checked = true;
      for (const Edit& edit : edits) EXPECT_FALSE(edit.changed()) << edit.name;
      int32_t n = 0;
      control->GetISOFileCount(&n);
      EXPECT_EQ(files, n);
      control->GetISOVolumeSizeBlocks(&n);
      EXPECT_EQ(sizeBefore, n);
      control->DoesISOItemExist(u"\\a.txt", &ok);
      EXPECT_TRUE(IsVariantTrue(ok));
      control->EnumerateISOItems(u"\\");
      // The items are reported as events during the call itself, so the log can be checked on the
      // next line.
      EXPECT_FALSE(log.Of(evEnumISOItems).empty());
      control->CancelWrite();
    };
    if (imageFile) {
      ASSERT_EQ(S_OK, control->WriteISOImage(Utf8ToUtf16(iso), &ok));
      ASSERT_TRUE(IsVariantTrue(ok));
    } else {
      ASSERT_TRUE(IsVariantTrue(Call(&IOrvane2::WriteDisc)));
    }
    ASSERT_TRUE(RunToEnd());
    log.onTrackWriteStatus = nullptr;
    // The checks sit in an event handler. If no suitable event came, they would not run and the
    // test would pass without testing anything; this assertion prevents that.
    ASSERT_TRUE(checked) << "the recording ended before it had written a block";
    EXPECT_EQ("WriteCancelled", log.EngineSequence().back());
    for (const Edit& edit : edits)
      EXPECT_TRUE(edit.changed()) << edit.name << " after the recording";
    control.reset();
    CDeviceNamespace::Instance().UnmapAll();
  }
}

// Destroys the control while its recording runs. The destructor has to stop the recording and wait
// for its thread, which still uses the control's members and the cache file.
TEST_F(ControlRecording, DestroyingTheControlMidRecordingCancelsAndJoins) {
  Open("cd-r");
  ASSERT_TRUE(control->Image().InsertItem(MakeFile("big.bin", 3 << 20, 9), "\\big.bin"));
  CSimTiming timing = recorder->Timing();
  timing.paceFactor = 8;
  recorder->SetTiming(timing);
  Put(&IOrvane2::put_CacheImage, true);
  ASSERT_TRUE(IsVariantTrue(Call(&IOrvane2::WriteDisc)));
  // Wait until the recording writes, with caching events blocked on this thread meanwhile.
  for (int i = 0; i < 3000 && TraceOf(opcode::kWrite10).empty(); ++i) {
    int32_t n = 0;
    control->WaitEvents(5, &n);
  }
  ASSERT_FALSE(TraceOf(opcode::kWrite10).empty());
  control.reset();  // must neither hang nor touch freed members (ASan)
  EXPECT_TRUE(CacheFolderEntries().empty());
  // Writes the drive took; a paced drive answers 2/04/08 while its buffer is full, and the
  // writer sends those again.
  const auto writes = TraceOf(opcode::kWrite10);
  // The file alone is 1536 blocks and a write takes at most 27, so a complete recording needs at
  // least 57 accepted writes. Integer division gives 56 here; fewer than that proves the recording
  // was cut short and not run to its end by the destructor.
  EXPECT_LT(
      std::count_if(writes.begin(), writes.end(), [](const auto& e) { return e.status == 0; }),
      (3 << 20) / 2048 / 27);
}

TEST_F(ControlRecording, EraseQuickLeavesABlankCdrw) {
  Open("cd-rw");
  FillImage();
  Put(&IOrvane2::put_CloseSession, false);
  ASSERT_TRUE(IsVariantTrue(Call(&IOrvane2::WriteDisc)));
  ASSERT_TRUE(RunToEnd());
  ASSERT_EQ("WriteComplete", log.EngineSequence().back());
  // Makes sure there is something to erase; on a disc that was still blank the final check would
  // pass without an erase.
  ASSERT_GT(recorder->DescribeMedium().RecordedEnd(), 0);
  log.events.clear();
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(S_OK, control->EraseDisc(VARIANT_TRUE, &ok));
  ASSERT_TRUE(IsVariantTrue(ok));
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ((Seq{"EraseDiscStart", "EraseDiscComplete"}), log.EngineSequence());
  EXPECT_EQ(0, recorder->DescribeMedium().DiscStatus());
}

TEST_F(ControlRecording, CloseLastSessionOfAnAppendableDisc) {
  Open("cd-r");
  FillImage();
  Put(&IOrvane2::put_CloseSession, false);
  ASSERT_TRUE(IsVariantTrue(Call(&IOrvane2::WriteDisc)));
  ASSERT_TRUE(RunToEnd());
  ASSERT_EQ((Seq{"PreparingToWrite", "TrackWriteStatus", "ClosingTrack", "WriteComplete"}),
            log.EngineSequence());
  // The recording closed its track but not the session, which is the state CloseLastSession needs.
  // Events and trace are then emptied so that the close is checked on its own.
  ASSERT_FALSE(recorder->DescribeMedium().sessions[0].closed);
  log.events.clear();
  recorder->ClearTrace();
  // A close that succeeds is a WriteComplete: with AutoVerify the image is verified after it.
  control->put_AutoVerify(VARIANT_TRUE);
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(S_OK, control->CloseLastSession(VARIANT_FALSE, &ok));
  ASSERT_TRUE(IsVariantTrue(ok));
  ASSERT_TRUE(RunToEnd());
  ASSERT_CLOSE_ACCEPTED(log);
  EXPECT_EQ((Seq{"ClosingSession", "WriteComplete"}), log.EngineSequence());
  EXPECT_EQ(1u, TraceOf(opcode::kCloseTrackSession).size());
  EXPECT_TRUE(recorder->DescribeMedium().sessions[0].closed);
  EXPECT_FALSE(recorder->DescribeMedium().finalized);
  ASSERT_EQ(1u, log.Of(evFileVerifyComplete).size());
  // Three files examined and three matched. The empty c.bin counts as a file and matches.
  EXPECT_EQ((std::vector<int32_t>{3, 3}), log.Of(evFileVerifyComplete)[0]->n);
}

TEST_F(ControlRecording, UnknownWriteTypeAnswersFalseAndStartsNothing) {
  Open("cd-r");
  FillImage();
  control->put_WriteType(static_cast<eWriteType>(3));
  // Unlike an empty image, an unknown write type is refused by the call itself. No operation
  // starts, so there are no events and no cache file; the short wait gives a stray event the
  // chance to arrive before the log is checked.
  EXPECT_FALSE(IsVariantTrue(Call(&IOrvane2::WriteDisc)));
  int32_t n = 0;
  control->WaitEvents(50, &n);
  EXPECT_TRUE(log.events.empty());
  EXPECT_TRUE(TraceOf(opcode::kWrite10).empty());
  EXPECT_TRUE(CacheFolderEntries().empty());
}

TEST_F(ControlRecording, SetWriteSpeedReachesTheIdleDrive) {
  Open("cd-r");
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(S_OK, control->SetWriteSpeed(1764, &ok));
  EXPECT_TRUE(IsVariantTrue(ok));
  const auto speeds = TraceOf(0xBB);  // SET CD SPEED
  ASSERT_FALSE(speeds.empty());
  // Bytes 4 and 5 of SET CD SPEED hold the write speed, high byte first; bytes 2 and 3 are for
  // reading. 1764 is 6 * 256 + 228, so the command must carry 6 and 228.
  EXPECT_EQ(1764, speeds.back().cdb[4] * 256 + speeds.back().cdb[5]);
}

TEST_F(ControlRecording, EntriesAnswerFalseWithoutAnOpenDrive) {
  // Replaces the fixture's control with one that is constructed but has had no drive opened on it.
  control = std::make_unique<Orvane2>();
  ASSERT_EQ(S_OK, control->FinalConstruct());
  VARIANT_BOOL ok = VARIANT_TRUE;
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"WriteDisc", [&] { control->WriteDisc(&ok); }},
      {"WriteISOImage", [&] { control->WriteISOImage(u"x.iso", &ok); }},
      {"EraseDisc", [&] { control->EraseDisc(VARIANT_TRUE, &ok); }},
      {"CloseLastSession", [&] { control->CloseLastSession(VARIANT_TRUE, &ok); }},
      {"SetWriteSpeed", [&] { control->SetWriteSpeed(1764, &ok); }},
      {"SetBufferProtection", [&] { control->SetBufferProtection(VARIANT_TRUE, &ok); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    ok = VARIANT_TRUE;
    call();
    EXPECT_EQ(VARIANT_FALSE, ok);
  }
  // Cancelling with nothing running is not an error, so a host may call it without first finding
  // out whether a recording is active.
  EXPECT_EQ(S_OK, control->CancelWrite());
}

// ---------------------------------------------------------------- verification

class ControlVerify : public ControlRecording {
 protected:
  // Five files recorded with AutoVerify on; hooks set before Record() act during the run.
  void Record() {
    Open("cd-r");
    // The verification reports through the image's notification sink. Checking it first turns a
    // missing sink into a clear message instead of a run without verify events.
    ASSERT_NE(control->Image().NotificationSink(), nullptr)
        << "the control gives the image no notification sink, so the verification cannot report";
    CISOImage& image = control->Image();
    // The sizes put files on both sides of the 65536-byte chunk used for comparing, and v3.bin is
    // empty, so it can match without a read from the disc. The files are inserted in the order of
    // their names, so vN.bin is file number N in the events.
    sources = {MakeFile("v1.bin", 100000, 11), MakeFile("v2.bin", 70000, 12),
               MakeFile("v3.bin", 0, 13), MakeFile("v4.bin", 3000, 14),
               MakeFile("v5.bin", 140000, 15)};
    for (size_t i = 0; i < sources.size(); ++i)
      ASSERT_TRUE(image.InsertItem(sources[i], "\\d\\v" + std::to_string(i + 1) + ".bin"));
    control->put_AutoVerify(VARIANT_TRUE);
    // The files are read back from the open session; closing it adds nothing here.
    control->put_CloseSession(VARIANT_FALSE);
    ASSERT_TRUE(IsVariantTrue(Call(&IOrvane2::WriteDisc)));
    // Returns after the verification as well as the recording, so the verify events are complete
    // when Record() ends.
    ASSERT_TRUE(RunToEnd());
    ASSERT_CLOSE_ACCEPTED(log);
    ASSERT_EQ("WriteComplete", log.EngineSequence().back());
  }
  // The last status reported for each file, by its 1-based number.
  std::map<int32_t, int32_t> FinalStatus() const {
    std::map<int32_t, int32_t> m;
    // Files send several status events, with the file number in n[3] and the status in n[2]. Later
    // ones overwrite earlier ones, so fvsComparing gives way to the result. A file that was not
    // reached has no entry.
    for (const auto* e : log.Of(evFileVerifyStatus)) m[e->n[3]] = e->n[2];
    return m;
  }
  std::vector<int32_t> Complete() const {
    const auto c = log.Of(evFileVerifyComplete);
    // Gives the number of files gone through and the number that matched. Without a completion
    // event the result is empty, so the comparison in the test fails instead of reading from an
    // empty list.
    return c.empty() ? std::vector<int32_t>{} : c.back()->n;
  }
  std::vector<std::string> sources;
};

TEST_F(ControlVerify, EveryFileMatches) {
  // Nothing can start on the drive while the verification reads it, and the image it walks
  // stays as it is.
  std::vector<VARIANT_BOOL> answers;
  log.onVerifyStatus = [&](const CSeenEvent&, VARIANT_BOOL*) {
    // The attempts are made once, at the first verify status. ClearISOImage gives no answer to
    // record; that it was refused shows in the five files that still match afterwards.
    if (!answers.empty()) return;
    VARIANT_BOOL ok = VARIANT_TRUE;
    control->WriteDisc(&ok);
    answers.push_back(ok);
    control->EraseDisc(VARIANT_TRUE, &ok);
    answers.push_back(ok);
    control->RemoveISOItem(u"\\d\\v5.bin", &ok);
    answers.push_back(ok);
    control->ClearISOImage();
  };
  Record();
  // A failed ASSERT inside Record() leaves that method only, so the test must stop by itself
  // before it looks at the results of a broken run.
  if (HasFatalFailure()) return;
  ASSERT_EQ(1u, log.Of(evFileVerifyStart).size());
  EXPECT_EQ(5, log.Of(evFileVerifyStart)[0]->n[0]);
  EXPECT_EQ(
      (std::map<int32_t, int32_t>{
          {1, fvsMatched}, {2, fvsMatched}, {3, fvsMatched}, {4, fvsMatched}, {5, fvsMatched}}),
      FinalStatus());
  EXPECT_EQ((std::vector<int32_t>{5, 5}), Complete());
  EXPECT_EQ((std::vector<VARIANT_BOOL>{VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE}), answers);
  VARIANT_BOOL ok = VARIANT_FALSE;
  control->RemoveISOItem(u"\\d\\v5.bin", &ok);
  EXPECT_TRUE(IsVariantTrue(ok)) << "refused after the verification had ended";
  // The 100000-byte file: two chunks compared, then the match. {compared, total, status}.
  std::vector<std::vector<int32_t>> first;
  // Follows the first file chunk by chunk. 100000 bytes are one chunk of 65536 and a rest of
  // 34464; a status is sent before each chunk with the bytes compared so far, and the last one
  // carries the full size and the result.
  for (const auto* e : log.Of(evFileVerifyStatus))
    if (e->n[3] == 1) first.push_back({e->n[0], e->n[1], e->n[2]});
  EXPECT_EQ(
      (std::vector<std::vector<int32_t>>{
          {0, 100000, fvsComparing}, {65536, 100000, fvsComparing}, {100000, 100000, fvsMatched}}),
      first);
  for (const auto& e : log.events) EXPECT_EQ(std::this_thread::get_id(), e.thread);
}

// What happens between the recording and the verification, and what the run then reports.
struct CVerifyCase {
  const char* name;
  std::function<void(ControlVerify&)> between;  // runs inside WriteComplete, before verifying
  // Compared as a whole, so a file left out of the map must have sent no status at all. That is
  // how the cancel row shows that files 3 to 5 were not touched.
  std::map<int32_t, int32_t> finalStatus;
  std::vector<int32_t> complete;
};

void PrintTo(const CVerifyCase& c, std::ostream* os) { *os << c.name; }

// The three actions are public because the lambdas of the case table call them from outside the
// class. CVerifyCase is declared earlier and knows only the base, so the lambdas cast down to this
// type, which is valid because the table is used with this fixture alone.
class VerifyCases : public ControlVerify, public ::testing::WithParamInterface<CVerifyCase> {
 public:
  // The index counts from 0 while the names count from 1, so index 1 rewrites v2.bin. With 69999
  // bytes in place of 70000 the length differs, and the result is fvsIncorrectByteCount before the
  // contents matter.
  void ChangeSource(size_t index, size_t newSize) {
    MakeFile("v" + std::to_string(index + 1) + ".bin", newSize, 99);
  }
  void FailReads() {
    std::string error;
    // Affects the reads sent after the recording, because it is called from WriteComplete. The
    // four files with data fail and the empty one still matches, which gives the expected totals
    // of 5 and 1.
    ASSERT_TRUE(recorder->SetFaultScriptText("fail 28 1+ 3/11/00", &error)) << error;
  }
  void CancelInFile(int32_t file) {
    // The handler is installed now and called later, so it keeps its own copy of the file number.
    // A cancel during file 2 lets that file finish: both files match, the rest are skipped, and
    // the totals are 2 and 2 instead of 5.
    log.onVerifyStatus = [file](const CSeenEvent& e, VARIANT_BOOL* cancel) {
      if (e.n[3] == file) *cancel = VARIANT_TRUE;
    };
  }
};

TEST_P(VerifyCases, ReportsWhatItFinds) {
  const CVerifyCase& c = GetParam();
  // Must be set before Record(), which runs the recording and the verification in one go and
  // leaves no other point at which to step in between them.
  log.onWriteComplete = [this, &c] { c.between(*this); };
  Record();
  if (HasFatalFailure()) return;
  EXPECT_EQ(c.finalStatus, FinalStatus());
  EXPECT_EQ(c.complete, Complete());
}

INSTANTIATE_TEST_SUITE_P(
    Verify, VerifyCases,
    ::testing::Values(
        CVerifyCase{"SourceChanged",
                    [](ControlVerify& fx) { static_cast<VerifyCases&>(fx).ChangeSource(1, 69999); },
                    {{1, fvsMatched},
                     {2, fvsIncorrectByteCount},
                     {3, fvsMatched},
                     {4, fvsMatched},
                     {5, fvsMatched}},
                    {5, 4}},
        CVerifyCase{"DiscReadError",
                    [](ControlVerify& fx) { static_cast<VerifyCases&>(fx).FailReads(); },
                    // The empty file needs no read.
                    {{1, fvsReadingDiscError},
                     {2, fvsReadingDiscError},
                     {3, fvsMatched},
                     {4, fvsReadingDiscError},
                     {5, fvsReadingDiscError}},
                    {5, 1}},
        CVerifyCase{"CancelInFileTwo",
                    [](ControlVerify& fx) { static_cast<VerifyCases&>(fx).CancelInFile(2); },
                    {{1, fvsMatched}, {2, fvsMatched}},
                    {2, 2}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
