#include "writers/dvd_writer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "drive/disc_content.h"
#include "mmc/mmc_format.h"
#include "platform/endian.h"

namespace {
constexpr uint8_t kFormatCodeByte = 0x11;  // FmtData with format code 001b
constexpr uint16_t kPause = 150;
constexpr uint8_t kWritePageLength = 0x32;  // page 05h length when the drive reported none

// Page 05h fields per DVD medium.
struct DvdWriteFields {
  uint8_t writeType;
  bool linkSizeValid;
  uint8_t trackMode;
  bool fixedPacket;
  uint8_t linkSize;
  uint32_t packetSize;
};

constexpr DvdWriteFields kIncremental{0, true, 5, true, 16, 16};      // DVD-RAM, DVD-RW
constexpr DvdWriteFields kIncrementalDvdR{0, false, 5, true, 0, 16};  // DVD-R
constexpr DvdWriteFields kSessionAtOnce{2, true, 4, false, 16, 0};    // DVD+R, DVD+RW

uint32_t RoundUp32(uint64_t blocks) { return static_cast<uint32_t>((blocks + 31) / 32 * 32); }

}  // namespace

uint32_t CDVDWriter::GetFreeBlocks() { return DVDWriterFreeBlocks(*this); }
BOOL CDVDWriter::ReadDiscInfo() { return DVDWriterReadDiscInfo(*this); }

bool CDVDWriter::IsCdMedium() const {
  const int32_t media = MediaType();
  return media == mtCD || media == mtCDRW;
}

uint32_t CDVDWriter::QueuedBlocks() const {
  return m_trackList != nullptr ? m_trackList->TotalBlocks() : 0;
}

void CDVDWriter::ReportInvalidFormat(const char* text) {
  m_event.Reset();
  ClearSense();
  ReportError(errInvalidFormat, text, true);
}

BOOL CDVDWriter::SetDVDWriteMode() {
  const int32_t media = MediaType();
  const bool ram = media == mtDVDRam;
  uint8_t page[kWritePageSize] = {};
  uint8_t length = 0;
  if (!GetWriteModePage(page, &length, 0)) {
    if (!ram) return FALSE;
    // DVD-RAM drives may not report the page; build it from a cleared buffer.
    std::fill(page, page + kWritePageSize, 0);
    length = 0;
  }
  if (length == 0) {
    page[0] = 0x05;
    page[1] = kWritePageLength;
    length = kWritePageLength;
  }
  const DvdWriteFields* f = nullptr;
  switch (media) {
    case mtDVDRam:
    case mtDVDMRW:
      f = &kIncremental;
      break;
    case mtDVDMR:
      f = &kIncrementalDvdR;
      break;
    case mtDVDPR:
    case mtDVDPRW:
      f = &kSessionAtOnce;
      break;
    default:
      break;
  }
  if (f != nullptr) {
    // Byte 2: write type, test write (bit 4), link size valid (bit 5), BUFE (bit 6): underrun
    // protection is always on for DVD media.
    page[kWriteTypeByte] =
        static_cast<uint8_t>((page[kWriteTypeByte] & 0x80) | f->writeType |
                             (m_testWrite ? 0x10 : 0) | (f->linkSizeValid ? 0x20 : 0) | 0x40);
    // Byte 3: track mode, copy 0 (bit 4), fixed packet (bit 5), multi-session (bits 7..6):
    // 00b when the disc is closed, 11b when another session may follow.
    page[kTrackModeByte] = static_cast<uint8_t>(f->trackMode | (f->fixedPacket ? 0x20 : 0) |
                                                (m_closeDisc ? 0x00 : 0xC0));
    page[kDataBlockTypeByte] = static_cast<uint8_t>((page[kDataBlockTypeByte] & 0xF0) | 8);
    page[5] = f->linkSize;
    page[kSessionFormatByte] = 0;
    StoreBE32(page + kPacketSizeOffset, f->packetSize);
    StoreBE16(page + kAudioPauseOffset, kPause);
  }
  if (!SetWriteModePage(page, length)) return ram ? TRUE : FALSE;
  return TRUE;
}

BOOL CDVDWriter::PrepareWrite() {
  if (!CCDWriterMMC::PrepareWrite()) return FALSE;
  m_blocksPerWrite = IsCdMedium() ? kCdBlocksPerWrite : kDvdBlocksPerWrite;
  return TRUE;
}

BOOL CDVDWriter::SetTrackWriteMode(CTrack* track) {
  ReadDiscInfo();
  if (IsCdMedium()) return CCDWriterMMC::SetTrackWriteMode(track);
  if (!SetDVDWriteMode()) {
    ReportError(errDriveError, "Error setting DVD write mode", false);
    return FALSE;
  }
  return TRUE;
}

bool CDVDWriter::RefuseTestWrite() {
  const int32_t media = MediaType();
  if (!m_testWrite || (media != mtDVDPR && media != mtDVDPRW && media != mtDVDRam)) return false;
  // Only CD and DVD-R/-RW media know a simulated recording. A drive handed the test bit for
  // these may ignore it and record for real (seen on a target that burned a "test" onto a
  // DVD+R and closed it), so a test on them would spend the disc and report success.
  LogEntry("CDVDWriter - Test write not possible on this medium.");
  ReportError(errInvalidWriteMode, "Test write is not possible on DVD+R, DVD+RW or DVD-RAM.",
              false);
  return true;
}

BOOL CDVDWriter::InitTAO(int32_t& lba) {
  ReadDiscInfo();
  ReadTableOfContents();
  if (IsCdMedium()) return CCDWriterMMC::InitTAO(lba);
  if (RefuseTestWrite()) {
    lba = 0;
    return FALSE;
  }

  const uint32_t reserve = RoundUp32(QueuedBlocks());
  const CDiscInfoRecord info = DiscInfo();
  m_blankMedium = info.GetDiscStatus() == dsEmpty ? 1 : 0;
  // A blank disc has no recorded track whatever its table of contents says: some drives make
  // one up for it (track 1 and the lead-out at block 0), and numbering the new track after that
  // one would close a track that does not exist.
  m_lastTrackNumber = m_blankMedium ? 0 : GetTocRecord().GetLastTrack();
  m_sessionCount = static_cast<int16_t>(info.GetSessionCount());

  if (!SetDVDWriteMode()) {
    ReportError(errInvalidWriteMode, "Error selecting DVD write mode.", false);
    lba = 0;
    return FALSE;
  }
  lba = static_cast<int32_t>(GetNextWritableAddress());
  // DVD+RW and DVD-RAM are rewritten in place: a new session starts where the volume imported
  // from the disc ends (0 for a track that imported nothing), and its descriptors replace the
  // old ones at block 0 afterwards. Starting at the track's previous initial block instead
  // would write the new session over the old one.
  CTrack* first = m_trackList != nullptr ? m_trackList->Get(1) : nullptr;
  const uint32_t firstStart = first != nullptr ? first->GetImportedVolEndLBA() : 0;

  m_restrictedOverwrite = false;
  switch (MediaType()) {
    case mtDVDMR:
      LogEntry("CDVDWriter::InitTAO - DVD-R.");
      if (m_blankMedium) return TRUE;
      LogEntry("CDVDWriter::InitTAO - ReservingTrack.");
      if (!ReserveTrack(reserve)) {
        LogEntry("CDVDWriter::InitTAO - ReservingTrack Error");
        ReportError(errDriveError, "Error reserving DVD-R track/Session blocks.", true);
        return FALSE;
      }
      LogEntry("CDVDWriter::InitTAO - ReservingTrack Complete.");
      return TRUE;
    case mtDVDMRW:
      LogEntry("CDVDWriter::InitTAO - DVD-RW.");
      m_restrictedOverwrite = true;  // quick format or quick grow, below
      if (m_blankMedium) {
        LogEntry("CDVDWriter::InitTAO - StartQuickFormat Start.");
        if (!QuickFormat(0)) {
          LogEntry("CDVDWriter::InitTAO - StartQuickFormat Error.");
          ReportError(errDriveError, "Error Performing DVD-RW Quick Format.", true);
          return FALSE;
        }
        LogEntry("CDVDWriter::InitTAO - StartQuickFormat Complete.");
        return TRUE;
      }
      LogEntry("CDVDWriter::InitTAO - StartQuickGrow Start.");
      if (!QuickGrow(0)) {
        LogEntry("CDVDWriter::InitTAO - StartQuickGrow Error.");
        ReportError(errDriveError, "Error Growing last DVD session.", true);
        return FALSE;
      }
      lba = static_cast<int32_t>(GetNextWritableAddress());
      LogEntry("CDVDWriter::InitTAO - StartQuickGrow Complete");
      return TRUE;
    case mtDVDPR:
      LogEntry("CDVDWriter::InitTAO - DVD+R.");
      return TRUE;
    case mtDVDPRW:
      LogEntry("CDVDWriter::InitTAO - DVD+RW.");
      lba = static_cast<int32_t>(firstStart);
      if (firstStart == 0) m_blankMedium = 1;
      LogEntry("CDVDWriter::InitTAO - StartBkFormat Start.");
      if (!StartBackgroundFormat(reserve)) {
        LogEntry("CDVDWriter::InitTAO - StartBkFormat Error.");
        ReportError(errDriveError, "Error starting DVD+RW background format.", true);
        return FALSE;
      }
      LogEntry("CDVDWriter::InitTAO - StartBkFormat Complete.");
      return TRUE;
    case mtDVDRam:
      LogEntry("CDVDWriter::InitTAO - DVD-RAM.");
      lba = static_cast<int32_t>(firstStart);
      if (firstStart == 0) m_blankMedium = 1;
      return TRUE;
    default:
      LogEntry("CDVDWriter::InitTAO - Invalid Format Error.");
      ReportInvalidFormat("Invalid Format for this drive.");
      return FALSE;
  }
}

BOOL CDVDWriter::WriteData(uint8_t* buffer, uint32_t& byteCount, int32_t& lba,
                           uint32_t& blockCount) {
  constexpr uint32_t kEccBlocks = 16;
  if (!m_restrictedOverwrite || IsCdMedium() || blockCount % kEccBlocks == 0 ||
      byteCount != blockCount * CTrack::kDataBlockSize)
    return CCDWriterMMC::WriteData(buffer, byteCount, lba, blockCount);
  uint32_t padded = (blockCount + kEccBlocks - 1) / kEccBlocks * kEccBlocks;
  uint32_t bytes = padded * CTrack::kDataBlockSize;
  m_padBuffer.assign(bytes, 0);
  std::memcpy(m_padBuffer.data(), buffer, byteCount);
  return CCDWriterMMC::WriteData(m_padBuffer.data(), bytes, lba, padded);
}

BOOL CDVDWriter::InitDAO(int32_t& lba) {
  m_restrictedOverwrite = false;
  ReadDiscInfo();
  if (IsCdMedium()) return CCDWriterMMC::InitDAO(lba);
  lba = 0;
  if (RefuseTestWrite()) return FALSE;
  LogEntry("CDVDWriter::InitDAO - DVD media.");
  if (!SetWriteMode(m_closeDisc, m_testWrite, 2, 0, 0, 0, kPause)) {
    ReportError(errInvalidWriteMode, "Error selecting DVD write mode.", false);
    return FALSE;
  }
  lba = static_cast<int32_t>(GetNextWritableAddress());
  const int32_t media = MediaType();
  if (media == mtDVDMR || media == mtDVDMRW) {
    if (!ReserveTrack(QueuedBlocks())) {
      ReportError(errDriveError, "Error reserving DVD blocks.", true);
      return FALSE;
    }
  }
  if (media == mtDVDPRW && !StartBackgroundFormat(0)) {
    ReportError(errDriveError, "Error starting DVD+RW background format.", true);
    return FALSE;
  }
  return TRUE;
}

BOOL CDVDWriter::WriteLeadIn(int32_t& lba) {
  if (IsCdMedium()) return CCDWriterMMC::WriteLeadIn(lba);
  return TRUE;
}

BOOL CDVDWriter::WriteLeadOut(int32_t& lba) {
  if (IsCdMedium()) return CCDWriterMMC::WriteLeadOut(lba);
  return TRUE;
}

uint32_t CDVDWriter::MinimumTrackBlocks() const {
  return IsCdMedium() ? CCDWriterMMC::MinimumTrackBlocks() : 0;
}

BOOL CDVDWriter::FinishDAO() {
  if (IsCdMedium()) return CCDWriterMMC::FinishDAO();
  // The flow has announced the close (ClosingDisc after the lead-out) just before this.
  LogEntry("CDVDWriter::FinishDAO - DVD media.");
  SyncCache(kLongCommandTimeout);
  const int32_t media = MediaType();
  if (media == mtDVDMR || media == mtDVDMRW) return TRUE;
  if (!CloseTrackSync(static_cast<uint16_t>(m_event.trackNumber), kCloseTimeoutDAO)) return FALSE;
  return CloseSessionSync(m_closeDisc, kCloseTimeoutDAO);
}

BOOL CDVDWriter::UpdateHeader(const char* failureText) {
  CTrack* first = m_trackList != nullptr ? m_trackList->Get(1) : nullptr;
  uint8_t* header = first != nullptr ? first->GetHeaderBuffer() : nullptr;
  if (header == nullptr) {
    // A track without a header area has nothing that makes the new session visible.
    ReportError(errVolumeOWUpdate, failureText, false);
    return FALSE;
  }
  uint32_t bytes = kHeaderBlocks * CTrack::kDataBlockSize;
  int32_t lba = 0;
  uint32_t blocks = kHeaderBlocks;
  if (!WriteBlocks(header, bytes, lba, blocks)) {
    ReportError(errVolumeOWUpdate, failureText, true);
    return FALSE;
  }
  SyncCache(kLongCommandTimeout);
  return TRUE;
}

BOOL CDVDWriter::FinishTAO(int32_t lba) {
  if (IsCdMedium()) return CCDWriterMMC::FinishTAO(lba);
  // On DVD-R and DVD+R the session (border) may stay open for a later close or recording; the
  // track is closed either way. The other media close by rewriting or have no session to leave.
  const bool leaveOpen =
      !m_closeDisc && !m_closeSession && (MediaType() == mtDVDMR || MediaType() == mtDVDPR);
  if (!leaveOpen)
    SendEvent(m_closeDisc ? eEngineEvent::kClosingDisc : eEngineEvent::kClosingSession);
  if (!FlushCache(kLongCommandTimeout)) return FALSE;
  auto close = [&](uint8_t function, uint16_t number, const char* text) {
    if (CloseTrackSessionSync(function, number, kLongCommandTimeout)) return true;
    ReportError(errDriveError, text, true);
    return false;
  };
  switch (MediaType()) {
    case mtDVDRam:
      LogEntry("CDVDWriter::FinishTAO - DVD-RAM.");
      if (!m_blankMedium && !UpdateHeader("Could not update DVD-RW multi-session volume."))
        return FALSE;
      return TRUE;
    case mtDVDMR: {
      LogEntry("CDVDWriter::FinishTAO - DVD-R.");
      // The track written, the reserved or invisible track after it, then the border.
      const uint16_t n = static_cast<uint16_t>(m_lastTrackNumber + 1);
      m_lastTrackNumber = static_cast<int16_t>(n);
      if (!close(1, n, "Error closing DVD-R Track")) return FALSE;
      m_lastTrackNumber = static_cast<int16_t>(n + 1);
      if (!close(1, static_cast<uint16_t>(n + 1), "Error closing DVD-R RZone")) return FALSE;
      if (leaveOpen) return TRUE;
      m_lastTrackNumber = static_cast<int16_t>(n + 2);
      if (!close(2, static_cast<uint16_t>(n + 2), "Error closing DVD-R Session/Border"))
        return FALSE;
      return TRUE;
    }
    case mtDVDMRW:
      LogEntry("CDVDWriter::FinishTAO - DVD-RW.");
      if (!m_blankMedium && !UpdateHeader("Could not update DVD-RW multi-session volume."))
        return FALSE;
      return close(2, 0, "Error closing DVD-RW Session/Border") ? TRUE : FALSE;
    case mtDVDPR: {
      LogEntry("CDVDWriter::FinishTAO - DVD+R.");
      const uint16_t track = static_cast<uint16_t>(m_lastTrackNumber + 1);
      const uint16_t session = static_cast<uint16_t>(m_sessionCount + 1);
      m_lastTrackNumber = static_cast<int16_t>(track);
      m_sessionCount = static_cast<int16_t>(session);
      if (!close(1, track, "Error closing DVD+R Track")) return FALSE;
      if (leaveOpen) return TRUE;
      return close(m_closeDisc ? 6 : 2, session, "Error closing DVD+R Session/Border") ? TRUE
                                                                                       : FALSE;
    }
    case mtDVDPRW:
      LogEntry("CDVDWriter::FinishTAO - DVD+RW.");
      if (!m_blankMedium && !UpdateHeader("Could not update DVD+RW multi-session volume."))
        return FALSE;
      return close(3, 0, "Error closing DVD+RW Session/Border") ? TRUE : FALSE;
    default:
      ReportInvalidFormat("Invalid DVD Format for this drive.");
      return FALSE;
  }
}

BOOL CDVDWriter::CloseDvd(uint8_t function, uint16_t track, uint32_t limit,
                          const char* failureText) {
  uint8_t cdb[16] = {};
  cdb[0] = opcode::kCloseTrackSession;
  cdb[2] = function;  // no immediate bit: the command returns when the close is done
  cdb[5] = static_cast<uint8_t>(track);
  if (!Command("CloseSession", cdb, 10, nullptr, 0, FALSE, limit, "CloseSession Failed.")) {
    ReportError(errDriveError, failureText, true);
    return FALSE;
  }
  return TRUE;
}

BOOL CDVDWriter::PrepareCloseSession(BOOL closeDisc) {
  ReadDiscInfo();
  if (IsCdMedium()) return CCDWriterMMC::PrepareCloseSession(closeDisc);
  const int32_t media = MediaType();
  if (media != mtDVDMR && media != mtDVDMRW) return TRUE;
  // The page takes the writer's options; a close is never a test.
  const BOOL closeDiscOption = m_closeDisc, testOption = m_testWrite;
  m_closeDisc = closeDisc ? TRUE : FALSE;
  m_testWrite = FALSE;
  const BOOL ok = SetDVDWriteMode();
  m_closeDisc = closeDiscOption;
  m_testWrite = testOption;
  if (!ok) ReportError(errDriveError, "Error setting DVD write mode", true);
  return ok;
}

BOOL CDVDWriter::CloseSessionSync(BOOL closeDisc, uint32_t limit) {
  // The close thread may run before any recording read the medium.
  if (!DiscInfo().valid) ReadDiscInfo();
  if (IsCdMedium()) return CCDWriterMMC::CloseSessionSync(closeDisc, limit);
  uint8_t function = 0;
  switch (MediaType()) {
    case mtDVDPR:
      function = closeDisc ? 5 : 2;
      break;
    case mtDVDPRW:
      function = 3;
      break;
    case mtDVDMR:
    case mtDVDMRW:
      function = 2;
      break;
    default:
      ReportError(errInvalidFormat, "Error closing session. Invalid media type.", false);
      return FALSE;
  }
  return CloseDvd(function, 0, limit, "Error occurred closing session.");
}

BOOL CDVDWriter::CloseTrackSync(uint16_t track, uint32_t limit) {
  if (!DiscInfo().valid) ReadDiscInfo();
  if (IsCdMedium()) return CCDWriterMMC::CloseTrackSync(track, limit);
  uint8_t function = 0;
  switch (MediaType()) {
    case mtDVDPR:
    case mtDVDMR:
    case mtDVDMRW:
      function = 1;
      break;
    case mtDVDPRW:
      function = 3;
      break;
    default:
      ReportError(errInvalidFormat, "Error closing track. Invalid media type.", false);
      return FALSE;
  }
  return CloseDvd(function, track, limit, "Error occurred closing track.");
}

BOOL CDVDWriter::SendFormat(uint8_t formatType, uint32_t blocks, uint32_t parameter) {
  uint8_t list[kFormatListLength] = {};
  list[1] = 0x82;  // format options valid, immediate
  StoreBE16(list + 2, 8);
  StoreBE32(list + 4, blocks);
  list[8] = static_cast<uint8_t>(formatType << 2);
  list[9] = static_cast<uint8_t>(parameter >> 16);
  list[10] = static_cast<uint8_t>(parameter >> 8);
  list[11] = static_cast<uint8_t>(parameter);
  return FormatDisc(list, kFormatListLength, kFormatCodeByte, kLongCommandTimeout);
}

BOOL CDVDWriter::StartBackgroundFormat(uint32_t blocks) {
  const uint8_t status = DiscInfo().GetBackgroundFormatStatus();
  if (status == 3 || status == 2) return TRUE;   // complete, or running
  const uint32_t restart = status == 1 ? 1 : 0;  // resume an interrupted format
  BOOL ok = SendFormat(kFormatBackground, blocks, restart);
  WaitReady(1000);
  SyncCache(kLongCommandTimeout);
  if (!ok) {
    ok = SendFormat(kFormatBackground, 0xFFFFFFFF, restart);
    WaitReady(1000);
    SyncCache(kLongCommandTimeout);
  }
  return ok;
}

BOOL CDVDWriter::FormatAndWaitForDisc(uint8_t formatType, uint32_t blocks) {
  const BOOL ok = SendFormat(formatType, blocks, 16);
  if (ok) {
    WaitReady(1000);
    const int32_t media = DiscInfo().mediaType;
    // Quick format and quick grow leave the disc in its intermediate state, which the drive
    // reports as incomplete once the format has gone far enough to append. Each read keeps the
    // DVD media type (the drive's own read would call it a CD) before it is published.
    bool settled = false;
    for (uint32_t read = 0; read < m_discInfoPollLimit && !settled; ++read) {
      if (read > 0) PauseMs(kDiscInfoPollPauseMs);
      CDiscInfoRecord info;
      const BOOL readOk = ReadDiscInfoInto(&info);
      info.mediaType = media;
      PublishDiscInfo(info);
      settled = readOk && info.GetDiscStatus() == dsIncomplete;
    }
    if (!settled) {
      WaitReady(1000);
      SyncCache(kLongCommandTimeout);
      LogEntry("CDVDWriter::FormatDisc - Disc not ready after format.");
      return FALSE;
    }
  }
  WaitReady(1000);
  SyncCache(kLongCommandTimeout);
  return ok;
}

BOOL CDVDWriter::QuickGrow(uint32_t blocks) {
  return FormatAndWaitForDisc(kFormatQuickGrow, blocks);
}
BOOL CDVDWriter::QuickFormat(uint32_t blocks) { return FormatAndWaitForDisc(kFormatQuick, blocks); }

BOOL CDVDWriter::EraseDiscSync(BOOL quick, uint32_t limit) {
  SyncCache(kLongCommandTimeout);
  ReadDiscInfo();
  const int32_t media = MediaType();
  if (media != mtDVDPRW && media != mtDVDRam) return CCDWriterMMC::EraseDiscSync(quick, limit);

  const int64_t capacity = static_cast<int64_t>(ReadCapacity()) - kEraseReserveBlocks;
  const uint32_t full = capacity > 0 ? RoundUp32(static_cast<uint64_t>(capacity)) : 0;
  const uint32_t count = quick ? kQuickEraseBlocks : full;

  m_blocksPerWrite = kDvdBlocksPerWrite;
  ClearSense();
  ReZeroDrive();
  WaitReady(10);
  ResetWriteModePage();
  SetWriteSpeed(GetCurrentWriteSpeed());
  ResetWriteModePage();
  HoldDevice(1);
  m_error = CWriteErrorRecord{};

  auto fail = [&] {
    HoldDevice(0);
    WaitReady(10);
    m_error.type = errDriveError;
    m_error.text = "Error erasing DVD+RW/RAM disc.";
    m_event.blocksWritten = 0;
    m_event.blocksToWrite = 0;
    LogEntry("EraseDisc DVD+RW/RAM Failed.");
    SendEvent(eEngineEvent::kWriteError);
    return FALSE;
  };

  if (!SetDVDWriteMode()) {
    ReportError(errInvalidWriteMode, "Error selecting DVD+RW/RAM erase mode.", false);
    HoldDevice(0);
    // The erase thread reports its end only through this operation: tell the host it failed.
    m_event.blocksWritten = 0;
    m_event.blocksToWrite = 0;
    SendEvent(eEngineEvent::kWriteError);
    return FALSE;
  }
  if (media == mtDVDPRW && !StartBackgroundFormat(count)) {
    m_error.sense = *GetSenseRecord();
    return fail();
  }
  std::vector<uint8_t> zeros;
  try {
    zeros.assign(kDvdBlocksPerWrite * CTrack::kDataBlockSize, 0);
  } catch (const std::bad_alloc&) {
    return fail();
  }
  int32_t reported = -1;
  for (int32_t lba = 0; static_cast<uint32_t>(lba) <= count;) {
    uint32_t bytes = static_cast<uint32_t>(zeros.size());
    uint32_t blocks = kDvdBlocksPerWrite;
    // The host writes the zeros, so it knows how far the erase is.
    const auto percent = static_cast<int32_t>(uint64_t(lba) * 100 / (uint64_t(count) + 1));
    if (percent != reported) SendProgress(reported = percent);
    // WriteBlocks advances lba by the blocks written.
    if (!WriteBlocks(zeros.data(), bytes, lba, blocks)) {
      m_error.sense = *GetSenseRecord();
      return fail();
    }
  }
  SyncCache(kLongCommandTimeout);
  HoldDevice(0);
  WaitReady(10);
  m_event.Reset();
  SendEvent(eEngineEvent::kEraseComplete);
  return TRUE;
}

std::unique_ptr<CCDDrive> CreateWriterObject(eDriveClass driveClass) {
  switch (driveClass) {
    case eDriveClass::kCDWriterMMC:
      return std::make_unique<CCDWriterMMC>();
    case eDriveClass::kDVDWriter:
      return std::make_unique<CDVDWriter>();
    default:
      return nullptr;
  }
}
