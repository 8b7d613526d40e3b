/*
 * Drives a CD recorder through MMC commands: it selects write modes, writes lead-in, track blocks
 * and lead-out, and closes or erases discs. PrepareWrite readies and locks the drive, InitTAO or
 * InitDAO picks the mode and start address, and FinishTAO or FinishDAO flushes before FinishWrite
 * releases the drive. InitDAO sets m_rawMode, which later decides whether WriteBlocks hands data
 * straight to WriteData or through WriteRaw, which adds sub-channel data. The block address
 * travels by reference down this path, and WriteData moves it past the blocks written.
 */
#include "writers/cd_writer_mmc.h"

#include <algorithm>
#include <cstring>

#include "drive/disc_content.h"
#include "mmc/mmc_format.h"
#include "platform/endian.h"
#include "recording/cd_text.h"
#include "tracks/track_list.h"

namespace {

constexpr uint32_t kOrdinaryTimeout = 30;
constexpr uint32_t kCueSheetTimeout = 1000;

// Write parameter sets: write type, track mode, data block type, session format.
struct WriteParameters {
  // The first three values must fit in four bits, because SetWriteMode masks each with 0x0F before
  // merging it into the mode page. The session format replaces its whole byte.
  uint8_t writeType, trackMode, dataBlockType, sessionFormat;
};
constexpr WriteParameters kTaoData{1, 4, 8, 0x00};   // mode 1, 2048 bytes
constexpr WriteParameters kTaoAudio{1, 0, 0, 0x00};  // 2352 bytes raw audio
constexpr WriteParameters kTaoXA{1, 4, 10, 0x20};    // mode 2 form 1, CD-ROM XA session
constexpr uint16_t kDefaultPause = 150;
constexpr uint8_t kWriteTypeSao = 2;
constexpr uint8_t kWriteTypeRaw = 3;
// Raw data block types: 2352 bytes of main data followed by P-Q (16) or P-W (96, raw or packed).
constexpr uint8_t kRawPQ = 1;
constexpr uint8_t kRawPWPacked = 2;
constexpr uint8_t kRawPW = 3;
// 100 minutes are 100 * 60 * 75 = 450000 frames; the other 150 are the two seconds by which LBA 0
// lies after time 00:00:00.
constexpr int32_t kLeadInOrigin = 450150;  // LBA of 00:00:00 in the lead-in area
constexpr uint32_t kFirstPreGap = 150;

bool IsXASectorType(uint32_t t) { return t == 4 || t == 5 || t == 6 || t == 8; }

}  // namespace

CCDWriterMMC::~CCDWriterMMC() {
  // The worker calls this class's operations, so it must end before this part is destroyed.
  StopWorker();
  FreeSessionResources();
}

// Ends the raw-mode state. clear() alone would keep the buffer's memory, hence shrink_to_fit. With
// the buffer empty and the prototype frame gone, WriteRaw refuses to write and AddCDTextPacks does
// nothing until InitDAO sets them up again. A repeated call changes nothing.
void CCDWriterMMC::FreeSessionResources() {
  m_rawWriteBuffer.clear();
  m_rawWriteBuffer.shrink_to_fit();
  m_cdTextPacks.clear();
  m_cdTextPackCount = 0;
  m_cdTextPackCursor = 0;
  m_prototypeFrame.reset();
}

// Example: a lead-in starting at 97:00:00 is frame 436500 and gives LBA -13650. ComputeLeadInOut
// makes it 450000 - 436500 = 13500 blocks long, so it ends at -150, exactly where the first
// pre-gap begins. The limit of 360000 frames (80:00:00) must stay the same in both methods, or
// address and length would no longer fit together.
int32_t CCDWriterMMC::LeadInLba(uint32_t frames) {
  // A first session's lead-in lies in the time area counted back from 100:00:00 (LBA -450150
  // is its 00:00:00); a later session's lead-in starts after the earlier sessions, at LBA
  // frames - 150 like any program-area time.
  return frames >= 360000 ? static_cast<int32_t>(frames) - kLeadInOrigin
                          : static_cast<int32_t>(frames) - 150;
}

BOOL CCDWriterMMC::Command(const char* operation, const uint8_t* cdb, uint8_t cdbLength, void* data,
                           uint32_t dataLength, BOOL toDevice, uint32_t timeout,
                           const char* failLog) {
  return Issue(operation, cdb, cdbLength, data, dataLength, toDevice, timeout, eLog::kFailureOnly,
               failLog);
}

void CCDWriterMMC::LogSenseBytes(const char* text) {
  const CSenseRecord& s = *GetSenseRecord();
  const uint8_t bytes[3] = {s.GetSenseKey(), s.GetASC(), s.GetASCQ()};
  LogEntry(text, bytes, sizeof bytes);
}

void CCDWriterMMC::LogRawSense(const char* text) {
  LogEntry(text, GetSenseRecord()->GetRawSense(), kSenseLength);
}

uint32_t CCDWriterMMC::GetFreeBlocks() { return WriterFreeBlocks(*this); }
uint32_t CCDWriterMMC::GetNextWritableAddress() { return WriterNextWritableAddress(*this); }

// On a drive without the capability the flag is forced off even when the caller asks for it off,
// and FALSE is returned. SetWriteMode sets the page's protection bit only if this flag and the
// drive's underrun feature are both present.
BOOL CCDWriterMMC::SetBufferProtection(BOOL on) {
  if (GetCapabilityFlag(SupportsBurnProof)) {
    m_bufferProtection = on ? TRUE : FALSE;
    return TRUE;
  }
  m_bufferProtection = FALSE;
  return FALSE;
}

BOOL CCDWriterMMC::SetWriteSpeed(int32_t speed) {
  uint8_t cdb[16] = {};
  cdb[0] = opcode::kSetCdSpeed;
  // In SET CD SPEED the value 0xFFFF asks for the drive's highest speed, so 0 serves callers as
  // "maximum". The same value goes into the read speed (bytes 2-3) and the write speed (bytes
  // 4-5).
  const uint16_t s = speed == 0 ? 0xFFFF : static_cast<uint16_t>(speed);
  StoreBE16(cdb + 2, s);
  StoreBE16(cdb + 4, s);
  if (!Command("SetWriteSpeed", cdb, 12, nullptr, 0, FALSE, kOrdinaryTimeout,
               "SetWriteSpeed Failed."))
    return FALSE;
  // The drive may settle on another speed than the one requested, so the capabilities page is
  // fetched again after the change.
  GetDriveCapabilitiesPage(0);
  return TRUE;
}

BOOL CCDWriterMMC::SetCloseDisc(BOOL on) {
  m_closeDisc = on ? TRUE : FALSE;
  return TRUE;
}

BOOL CCDWriterMMC::SetCloseSession(BOOL on) {
  m_closeSession = on ? TRUE : FALSE;
  return TRUE;
}

// Reads the drive's current write parameters page, changes the needed fields and sends it back, so
// bits not touched here keep the drive's own values. It reports its own errors, and some callers
// use a FALSE result merely to learn that the drive does not take a mode.
BOOL CCDWriterMMC::SetWriteMode(BOOL closeDisc, BOOL test, uint8_t writeType, uint8_t trackMode,
                                uint8_t dataBlockType, uint8_t sessionFormat, uint16_t pause) {
  uint8_t page[kWritePageSize] = {};
  uint8_t length = 0;
  if (!GetWriteModePage(page, &length, 0)) {
    ReportError(errDriveError, "Error sensing drive write mode parameters.", true);
    LogSenseBytes("SetWriteMode failed to get write parameters.");
    return FALSE;
  }
  const bool bufe = GetFeatureFlags().underrunProtection != 0 && m_bufferProtection;
  // The mask 0x5F clears the write type (low four bits), the test-write bit (0x10) and the
  // underrun bit (0x40) before they are set anew. Example: SAO as a test with protection on gives
  // 2 | 0x10 | 0x40 = 0x52 in those bits; bits 0x20 and 0x80 stay as read.
  page[kWriteTypeByte] = static_cast<uint8_t>((page[kWriteTypeByte] & ~0x5F) | (writeType & 0x0F) |
                                              (test ? 0x10 : 0) | (bufe ? 0x40 : 0));
  // Multi-session 00b: no next session (the disc is closed); 11b: next session allowed.
  page[kTrackModeByte] = static_cast<uint8_t>((page[kTrackModeByte] & 0x30) |
                                              (closeDisc ? 0x00 : 0xC0) | (trackMode & 0x0F));
  page[kDataBlockTypeByte] =
      static_cast<uint8_t>((page[kDataBlockTypeByte] & 0xF0) | (dataBlockType & 0x0F));
  page[kSessionFormatByte] = sessionFormat;
  StoreBE32(page + kPacketSizeOffset, 0);
  // A pause of 0xFFFF selects the default of 150 frames, two seconds. Zero is passed on as a real
  // value.
  StoreBE16(page + kAudioPauseOffset, pause == 0xFFFF ? kDefaultPause : pause);
  if (!SetWriteModePage(page, length)) {
    ReportError(errDriveError, "Error setting drive write mode.", true);
    LogSenseBytes("SetWriteMode failed to set write parameters.");
    return FALSE;
  }
  return TRUE;
}

// Chooses the page settings by the track's data mode: 0 is audio, 1 is mode 1 data, 2 is XA. A
// null track and an unknown mode are refused before anything is sent to the drive.
BOOL CCDWriterMMC::SetTrackWriteMode(CTrack* track) {
  if (track == nullptr) {
    ReportError(errInvalidTrackType, "Invalid track type for write mode", false);
    return FALSE;
  }
  WriteParameters p{};
  switch (track->DataMode()) {
    case 0:
      p = kTaoAudio;
      break;
    case 1:
      p = kTaoData;
      break;
    case 2:
      p = kTaoXA;
      break;
    default:
      ReportError(errInvalidTrackType, "Invalid track type for write mode", false);
      return FALSE;
  }
  if (!SetWriteMode(m_closeDisc, m_testWrite, p.writeType, p.trackMode, p.dataBlockType,
                    p.sessionFormat, kDefaultPause)) {
    ReportError(errDriveError, "Error setting track write mode", false);
    return FALSE;
  }
  return TRUE;
}

BOOL CCDWriterMMC::SendCueSheet(const uint8_t* cueSheet, uint32_t entries) {
  uint8_t cdb[16] = {};
  cdb[0] = opcode::kSendCueSheet;
  // Each cue sheet entry is 8 bytes, and the command takes the total as a 24-bit length in bytes 6
  // to 8. Ten entries give 80 bytes, stored as 0, 0, 80.
  const uint32_t bytes = entries * 8;
  cdb[6] = static_cast<uint8_t>(bytes >> 16);
  cdb[7] = static_cast<uint8_t>(bytes >> 8);
  cdb[8] = static_cast<uint8_t>(bytes);
  if (!Command("SendCueSheet", cdb, 10, const_cast<uint8_t*>(cueSheet), bytes, TRUE,
               kCueSheetTimeout, "SendCueSheet Failed."))
    return FALSE;
  return WaitReady(2);
}

// Runs the drive's laser power calibration and waits for it to become ready. InitTAO and InitDAO
// ignore the result, so a drive that refuses or fails the calibration does not stop the recording
// here.
BOOL CCDWriterMMC::PerformOPC(uint32_t timeout) {
  uint8_t cdb[16] = {};
  cdb[0] = opcode::kSendOpcInformation;
  cdb[1] = 1;  // DoOPC
  if (!Command("PerformOPC", cdb, 10, nullptr, 0, FALSE, timeout, "PerformOPC Failed."))
    return FALSE;
  return WaitReady(100);
}

BOOL CCDWriterMMC::FormatDisc(const uint8_t* parameters, uint32_t length, uint8_t formatCode,
                              uint32_t timeout) {
  uint8_t cdb[16] = {};
  cdb[0] = opcode::kFormatUnit;
  cdb[1] = formatCode;
  return Command("FormatDisc", cdb, 10, const_cast<uint8_t*>(parameters), length, TRUE, timeout,
                 "FormatDisc Failed.");
}

BOOL CCDWriterMMC::ReadFormatCapacities(uint8_t* buffer76) {
  uint8_t cdb[16] = {};
  cdb[0] = opcode::kReadFormatCapacities;
  StoreBE16(cdb + 7, 76);
  // READ FORMAT CAPACITIES is a 10-byte command; a longer CDB is refused by strict drives.
  return Command("ReadFormatCapacities", cdb, 10, buffer76, 76, FALSE, kOrdinaryTimeout,
                 "ReadCapacity Failed.");
}

BOOL CCDWriterMMC::ReserveTrack(uint32_t size) {
  uint8_t cdb[16] = {};
  cdb[0] = opcode::kReserveTrack;
  StoreBE32(cdb + 5, size);
  return Command("ReserveTrack", cdb, 10, nullptr, 0, FALSE, kOrdinaryTimeout,
                 "Reserve Track Failed.");
}

// The empty-list check comes before the drive is locked or held, so that failure leaves nothing to
// undo. Past it the method returns TRUE: results of the preparing commands are not checked, and a
// failed change of the underrun page is only logged. FinishWrite undoes the Lock and HoldDevice
// made here.
BOOL CCDWriterMMC::PrepareWrite() {
  m_blocksPerWrite = kCdBlocksPerWrite;
  ClearSense();
  if (m_trackList == nullptr || m_trackList->Count() == 0) {
    ReportError(errNoTracksQueued, "No tracks to write.", false);
    return FALSE;
  }
  // The cancel flag was cleared by StartWrite before the thread began; clearing it here again
  // would lose a cancel the host sent while the flow was starting.
  ReZeroDrive();
  WaitReady(10);
  ResetWriteModePage();
  SetWriteSpeed(GetCurrentWriteSpeedField());
  ResetWriteModePage();
  Lock();
  ReadDiscInfo();
  if (GetFeatureFlags().switchableUnderrunPage) {
    uint8_t page[kUnderrunPageLength] = {};
    uint8_t length = 0;
    if (GetBufferUnderrunModePage(page, &length, 0) && (page[2] & 0x01)) {
      page[3] = static_cast<uint8_t>((page[3] & ~0x01) | (m_bufferProtection ? 1 : 0));
      if (!SetBufferUnderrunModePage(page, length))
        LogSenseBytes("Attempt to set Burn Proof mode page failed.");
    }
  }
  HoldDevice(1);
  return TRUE;
}

BOOL CCDWriterMMC::InitTAO(int32_t& lba) {
  LogEntry("CCDWriterMMC::InitTAO - CD/CDRW.");
  WaitReady(10);
  // The data settings are a starting point for the whole disc; SetTrackWriteMode replaces them
  // with those fitting a given track. On failure lba is set to 0 so that the caller does not keep
  // an old address.
  if (!SetWriteMode(m_closeDisc, m_testWrite, kTaoData.writeType, kTaoData.trackMode,
                    kTaoData.dataBlockType, kTaoData.sessionFormat, kDefaultPause)) {
    ReportError(errInvalidWriteMode, "Error selecting TAO write mode.", false);
    lba = 0;
    return FALSE;
  }
  PerformOPC(400);
  lba = static_cast<int32_t>(GetNextWritableAddress());
  return TRUE;
}

// Tries session-at-once first and turns to raw writing if raw is forced, CD-TEXT must be recorded
// or the drive refuses SAO. It needs the disc information that PrepareWrite reads, both for the
// blank check and for the lead-in times. In raw mode it also prepares the sub-channel frame, block
// length and write buffer that WriteRaw depends on.
BOOL CCDWriterMMC::InitDAO(int32_t& lba) {
  LogEntry("CCDWriterMMC::InitDAO - CD/CDRW.");
  FreeSessionResources();
  m_rawMode = FALSE;
  lba = -static_cast<int32_t>(kFirstPreGap);
  // The cue sheet places the first track at block 0: a disc that already holds sessions would
  // be overwritten from its start.
  if (DiscInfo().GetDiscStatus() != dsEmpty) {
    ReportError(errInvalidWriteMode, "Disc-at-once recording needs a blank disc.", false);
    return FALSE;
  }
  ComputeLeadInOut();
  CTrack* first = m_trackList->Get(1);
  const bool xa = first != nullptr && IsXASectorType(first->SectorType());
  // Sector type 0 is taken as audio; one track of another type makes the disc unfit for the raw
  // path below.
  bool dataTrack = false;
  for (const CTrack* t : m_trackList->Tracks()) dataTrack = dataTrack || t->SectorType() != 0;

  CCDTextEncoder encoder;
  std::string why;
  if (!encoder.Encode(CTrackListCDTextSource(*m_trackList, true), &why)) {
    const std::string text = "Error encoding CD-TEXT: " + why + ".";
    ReportError(errCDTextEncodeError, text.c_str(), false);
    return FALSE;
  }
  // Session-at-once as this writer drives it records no host sub-channel in the lead-in, so
  // CD-TEXT goes the raw way.
  bool cdText = encoder.PackCount() > 0;
  // Texts that come only from the sound files' tags were not asked for: on a drive without raw
  // P-W the disc is recorded without them rather than not at all.
  if (cdText && !m_trackList->HasCDText() &&
      !SetWriteMode(TRUE, m_testWrite, kWriteTypeRaw, 0, kRawPW, 0, kDefaultPause)) {
    LogEntry(
        "CCDWriterMMC::InitDAO - The drive does not take raw P-W writing: the tags' CD-TEXT is not "
        "recorded.");
    cdText = false;
  }

  if (!m_forceRaw && !cdText) {
    m_cueOptions = CCueSheetOptions();
    if (!BuildCueSheet(&m_cueSheet)) return FALSE;
    // A refused SAO mode is reported but does not end the method: control goes on to the raw path.
    // Once the mode is accepted, a rejected cue sheet does end it.
    if (SetWriteMode(m_closeDisc, m_testWrite, kWriteTypeSao, 0, 0, xa ? 0x20 : 0x00,
                     kDefaultPause)) {
      if (!SendCueSheet(m_cueSheet.bytes, m_cueSheet.Count())) {
        ReportError(errDriveError, "Error sending cue sheet.", true);
        return FALSE;
      }
      PerformOPC(200);
      WaitReady(10);
      return TRUE;
    }
    ReportError(errInvalidWriteMode, "Error selecting SAO write mode.", false);
  }

  m_rawMode = TRUE;
  // Raw blocks carry 2352 bytes of main data as the disc holds them; a data track would need
  // its sync, header and error correction made by the host, which this writer does not do.
  if (dataTrack) {
    ReportError(
        errInvalidWriteMode,
        "Raw disc-at-once writing takes audio tracks only; this disc needs session-at-once.",
        false);
    return FALSE;
  }
  m_cueOptions = CCueSheetOptions{cdText, m_leadInStart};
  // The sheet is built anew because the raw path uses other options. It is not sent to the drive
  // this time; InitSubChannel takes it to set up the sub-channel.
  if (!BuildCueSheet(&m_cueSheet)) return FALSE;
  if (cdText) {
    if (!SetWriteMode(TRUE, m_testWrite, kWriteTypeRaw, 0, kRawPW, 0, kDefaultPause)) {
      // Recording without the texts the host asked for would lose them without a word.
      ReportError(errInvalidWriteMode,
                  "The drive does not take raw P-W writing, which CD-TEXT needs.", false);
      return FALSE;
    }
    m_prototypeFrame = std::make_unique<CPWFrame>();
    m_cdTextPacks = encoder.Packs();
  } else {
    struct Form {
      uint8_t blockType;
      bool pw;
    };
    // The first form the drive accepts wins, with P-Q tried before the two P-W forms. The mode
    // stays selected in the drive, so the prototype frame must match it: 16 bytes of sub-channel
    // for P-Q, 96 for P-W. If all three are refused the frame stays null and the method fails.
    for (Form f : {Form{kRawPQ, false}, Form{kRawPW, true}, Form{kRawPWPacked, true}}) {
      if (!SetWriteMode(TRUE, m_testWrite, kWriteTypeRaw, 0, f.blockType, 0, kDefaultPause))
        continue;
      if (f.pw) {
        m_prototypeFrame = std::make_unique<CPWFrame>();
      } else {
        m_prototypeFrame = std::make_unique<CPQFrame>();
      }
      break;
    }
    if (!m_prototypeFrame) {
      ReportError(errDriveError, "Error selecting DAO writing mode.", false);
      return FALSE;
    }
  }
  m_rawBlockLength = 2352 + m_prototypeFrame->Size();
  // One WRITE stays within 64 KiB: 27 blocks with P-Q, 26 with P-W.
  m_blocksPerWrite = std::min(kCdBlocksPerWrite, 65536 / m_rawBlockLength);
  if (!InitSubChannel(*m_prototypeFrame, xa ? 32 : 0, m_cueSheet, CMSF(m_leadInStart))) {
    ClearSense();
    ReportError(errSubChannelInitError, "Error initializing sub channels.", false);
    FreeSessionResources();
    return FALSE;
  }
  // The lead-in range is half-open, from start up to but not including end, and tells
  // AddCDTextPacks which blocks carry text. Without CD-TEXT the pack count of 0 makes that method
  // return at once.
  if (cdText) {
    m_leadInStartLba = LeadInLba(m_leadInStart);
    m_leadInEndLba = m_leadInStartLba + static_cast<int32_t>(m_leadInLength);
    m_cdTextPackCount = static_cast<int32_t>(encoder.PackCount());
  } else {
    m_leadInStartLba = m_leadInEndLba = 0;
    m_cdTextPackCount = 0;
  }
  m_cdTextPackCursor = 0;
  // Sized for one full WRITE including sub-channel data. It must follow the final values of
  // m_rawBlockLength and m_blocksPerWrite, since WriteRaw fills it on the strength of both.
  m_rawWriteBuffer.assign(static_cast<size_t>(m_blocksPerWrite) * m_rawBlockLength, 0);
  PerformOPC(200);
  WaitReady(10);
  return TRUE;
}

BOOL CCDWriterMMC::FinishDAO() {
  LogEntry("CCDWriterMMC::FinishDAO - CD/CDRW.");
  // The drive closes the session itself once the flush has its last block; a drive that says
  // otherwise has no finished disc, and the host must hear of it.
  return FlushCache(kLongCommandTimeout);
}

BOOL CCDWriterMMC::FinishTAO(int32_t) {
  LogEntry("CCDWriterMMC::FinishTAO - CD/CDRW.");
  if (!FlushCache(kLongCommandTimeout)) return FALSE;
  // A test write has recorded nothing to close, and a host that asked for neither closing keeps
  // the session open for further tracks. In both cases the flush was the last step.
  if (m_testWrite || (!m_closeDisc && !m_closeSession)) return TRUE;
  SendEvent(m_closeDisc ? eEngineEvent::kClosingDisc : eEngineEvent::kClosingSession);
  if (!SetWriteMode(m_closeDisc, m_testWrite, kTaoData.writeType, kTaoData.trackMode,
                    kTaoData.dataBlockType, kTaoData.sessionFormat, kDefaultPause)) {
    ReportError(
        errDriveError,
        m_closeDisc ? "Error setting mode to close disc" : "Error setting mode to close session.",
        true);
  }
  if (!CloseSessionSync(m_closeDisc, kLongCommandTimeout)) {
    ReportError(errDriveError, m_closeDisc ? "Error closing disc" : "Error closing session", true);
    return FALSE;
  }
  return TRUE;
}

// Releases what PrepareWrite took, after the cache is synchronized and the disc information read
// again. The results of these steps are not checked, so TRUE says nothing about the recording;
// FinishTAO and FinishDAO report that.
BOOL CCDWriterMMC::FinishWrite() {
  SyncCache(kLongCommandTimeout);
  WaitReady(10);
  ReadDiscInfo();
  HoldDevice(0);
  Unlock();
  Stop();
  FreeSessionResources();
  return TRUE;
}

// Common body of the three close methods. Because the command is immediate, its success means only
// that the drive has begun; the second WaitUntilReady decides whether the close really finished.
// The two failures therefore have separate messages.
BOOL CCDWriterMMC::CloseCommand(uint8_t function, uint8_t byte4, uint8_t byte5, uint32_t limit,
                                const char* name, const char* failedText,
                                const char* completionText) {
  const std::string prefix = std::string("CCDWriterMMC::") + name;
  LogEntry((prefix + " - Start.").c_str());
  WaitUntilReady();
  uint8_t cdb[16] = {};
  cdb[0] = opcode::kCloseTrackSession;
  cdb[1] = 1;  // immediate: the drive answers at once and the close is polled for
  cdb[2] = function;
  cdb[4] = byte4;
  cdb[5] = byte5;
  if (!Command(name, cdb, 10, nullptr, 0, FALSE, limit, (prefix + " - Failed.").c_str())) {
    ReportError(errDriveError, failedText, true);
    return FALSE;
  }
  if (!WaitUntilReady()) {
    LogRawSense((prefix + " - Completion Failed.").c_str());
    ReportError(errDriveError, completionText, true);
    return FALSE;
  }
  LogEntry((prefix + " - Complete.").c_str());
  return TRUE;
}

BOOL CCDWriterMMC::PrepareCloseSession(BOOL closeDisc) {
  if (!DiscInfo().valid) ReadDiscInfo();
  if (SetWriteMode(closeDisc, FALSE, kTaoData.writeType, kTaoData.trackMode, kTaoData.dataBlockType,
                   kTaoData.sessionFormat, kDefaultPause))
    return TRUE;
  ReportError(
      errDriveError,
      closeDisc ? "Error setting mode to close disc" : "Error setting mode to close session.",
      true);
  return FALSE;
}

// The disc flag is not used: whether another session may follow is set by the multi-session bits
// of the write parameters page. SetWriteMode must therefore have run before, as in FinishTAO or
// PrepareCloseSession.
BOOL CCDWriterMMC::CloseSessionSync(BOOL, uint32_t limit) {
  return CloseCommand(2, 0, 0, limit, "CloseSessionSync", "Error occurred closing track/session.",
                      "Error occurred completing closing track/session.");
}

BOOL CCDWriterMMC::CloseTrackSync(uint16_t track, uint32_t limit) {
  return CloseCommand(1, 0, static_cast<uint8_t>(track), limit, "CloseTrackSync",
                      "Error occurred closing track.", "Error occurred completing closing Track.");
}

// The number is split over bytes 4 and 5, high byte first; 300 becomes 1 and 44.
BOOL CCDWriterMMC::CloseTrackSessionSync(uint8_t function, uint16_t number, uint32_t limit) {
  return CloseCommand(function, static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number),
                      limit, "CloseTrackSessionSync",
                      "Error occurred closing Track/Session - Border/RZone.",
                      "Error occurred completing closing Track/Session - Border/RZone.");
}

BOOL CCDWriterMMC::EraseDiscSync(BOOL quick, uint32_t limit) {
  LogEntry("CCDWriterMMC::EraseDiscSync - Start.");
  HoldDevice(1);
  SyncCache(kLongCommandTimeout);
  uint8_t cdb[16] = {};
  cdb[0] = opcode::kBlank;
  cdb[1] = static_cast<uint8_t>(0x10 | (quick ? 1 : 0));  // immediate; minimal or entire disc
  // Both failure paths must release the device held above and tell the host. The error is reported
  // first, then the event is cleared so that its old progress values do not go out with
  // kWriteError.
  auto fail = [&](const char* text) {
    ReportError(errDriveError, text, true);
    m_event.Reset();
    SendEvent(eEngineEvent::kWriteError);
    HoldDevice(0);
    return FALSE;
  };
  if (!Command("EraseDiscSync", cdb, 12, nullptr, 0, FALSE, limit,
               "CCDWriterMMC::EraseDiscSync - Failed."))
    return fail("Error erasing disc.");
  if (!WaitUntilReady()) {
    LogRawSense("CCDWriterMMC::EraseDiscSync - Completion Failed.");
    return fail("Error completing disc erase.");
  }
  SyncCache(kLongCommandTimeout);
  HoldDevice(0);
  m_event.Reset();
  SendEvent(eEngineEvent::kEraseComplete);
  LogEntry("CCDWriterMMC::EraseDiscSync - Complete.");
  return TRUE;
}

// Writes zero-filled blocks in portions and reports progress after each one. The caller must set
// m_event.code beforehand, since that code is sent again each time, and m_blocksPerWrite must not
// be zero or the loop would not advance. With 27 blocks per write, 150 blocks go out as five
// writes of 27 and one of 15.
BOOL CCDWriterMMC::WriteBlankBlocks(uint32_t count, int32_t& lba) {
  // Raw blocks are 2352 bytes of main data here (the sub-channel is added on the way out);
  // otherwise the blocks have the size of the first track's.
  uint32_t blockSize = 2352;
  if (!m_rawMode && m_trackList != nullptr)
    if (CTrack* first = m_trackList->Get(1)) blockSize = first->BlockSize();
  m_blankBuffer.assign(static_cast<size_t>(blockSize) * m_blocksPerWrite, 0);
  uint32_t written = 0;
  while (written < count) {
    uint32_t n = std::min(count - written, m_blocksPerWrite);
    uint32_t bytes = n * blockSize;
    if (!WriteBlocks(m_blankBuffer.data(), bytes, lba, n)) return FALSE;
    written += n;
    m_event.blocksWritten = written;
    SendEvent(m_event.code);
  }
  return TRUE;
}

BOOL CCDWriterMMC::WriteBlocks(uint8_t* buffer, uint32_t& byteCount, int32_t& lba,
                               uint32_t& blockCount) {
  if (m_rawMode) return WriteRaw(lba, buffer, blockCount);
  return WriteData(buffer, byteCount, lba, blockCount);
}

// Merges CD-TEXT into raw blocks already built by BuildRawBlocks, and only into those inside the
// lead-in. It needs a 96-byte sub-channel per block, which P-Q frames do not have.
void CCDWriterMMC::AddCDTextPacks(int32_t lba, uint32_t count, uint8_t* rawBlocks) {
  if (m_cdTextPackCount == 0 || m_prototypeFrame == nullptr || m_prototypeFrame->Size() != 96)
    return;
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t at = lba + static_cast<int32_t>(i);
    if (at < m_leadInStartLba || at >= m_leadInEndLba) continue;
    // Four packs (72 bytes) per block, three bytes to four six-bit R-W symbols, the set
    // repeated through the lead-in.
    uint8_t packs[72];
    for (int k = 0; k < 4; ++k) {
      std::memcpy(packs + 18 * k,
                  m_cdTextPacks.data() + 18 * static_cast<size_t>(m_cdTextPackCursor), 18);
      // The cursor lives across calls, so the sequence goes on unbroken from one WRITE to the
      // next. With three packs the first block carries 0, 1, 2, 0 and the second starts at 1.
      m_cdTextPackCursor = (m_cdTextPackCursor + 1) % m_cdTextPackCount;
    }
    uint8_t* sub = rawBlocks + static_cast<size_t>(i) * m_rawBlockLength + 2352;
    // 24 groups of three bytes give 96 symbols, one per sub-channel byte. The bytes 0x80, 0x01,
    // 0x02 become 0x20, 0x00, 0x04, 0x02. The mask 0xC0 keeps the P and Q bits already in the two
    // upper places.
    for (int g = 0; g < 24; ++g) {
      const uint8_t a = packs[3 * g], b = packs[3 * g + 1], c = packs[3 * g + 2];
      const uint8_t sym[4] = {
          static_cast<uint8_t>(a >> 2), static_cast<uint8_t>(((a & 0x03) << 4) | (b >> 4)),
          static_cast<uint8_t>(((b & 0x0F) << 2) | (c >> 6)), static_cast<uint8_t>(c & 0x3F)};
      for (int k = 0; k < 4; ++k)
        sub[4 * g + k] = static_cast<uint8_t>((sub[4 * g + k] & 0xC0) | sym[k]);
    }
  }
}

// Takes main data of 2352 bytes per block, adds the sub-channel in m_rawWriteBuffer and writes in
// portions that fit it. WriteData advances lba after each portion, so the next BuildRawBlocks and
// AddCDTextPacks calls see the right address. If a portion fails, lba stays at its first block.
BOOL CCDWriterMMC::WriteRaw(int32_t& lba, const uint8_t* data, uint32_t& blockCount) {
  if (m_prototypeFrame == nullptr || m_rawWriteBuffer.empty()) {
    ReportError(errSubChannelInitError, "Error initializing sub channels.", false);
    return FALSE;
  }
  uint32_t done = 0;
  while (done < blockCount) {
    uint32_t n = std::min(blockCount - done, m_blocksPerWrite);
    BuildRawBlocks(lba, data + static_cast<size_t>(done) * 2352, n, m_rawWriteBuffer.data());
    AddCDTextPacks(lba, n, m_rawWriteBuffer.data());
    uint32_t bytes = n * m_rawBlockLength;
    if (!WriteData(m_rawWriteBuffer.data(), bytes, lba, n)) return FALSE;
    done += n;
  }
  return TRUE;
}

BOOL CCDWriterMMC::WriteLeadIn(int32_t& lba) {
  m_event.code = eEngineEvent::kLeadIn;
  m_event.trackNumber = 0;
  m_event.blocksWritten = 0;
  // The blocks from -150 up to where the first track's own stream begins (an audio track brings
  // its two-second pre-gap with it); in raw mode the lead-in comes first.
  uint32_t count = m_trackList ? HostPreGapBlocks(*m_trackList) : kFirstPreGap;
  if (m_rawMode) {
    lba = LeadInLba(m_leadInStart);
    count += m_leadInLength;
  } else {
    lba = -static_cast<int32_t>(kFirstPreGap);
  }
  m_event.blocksToWrite = count;
  if (!WriteBlankBlocks(count, lba)) {
    ReportError(errDriveError, "Error writing lead-in.", true);
    return FALSE;
  }
  return TRUE;
}

BOOL CCDWriterMMC::WriteLeadOut(int32_t& lba) {
  // In session-at-once the drive makes the lead-out itself from the cue sheet; only raw mode needs
  // the host to supply it.
  if (!m_rawMode) return TRUE;
  m_event.code = eEngineEvent::kLeadOut;
  m_event.trackNumber = 999;
  m_event.blocksWritten = 0;
  m_event.blocksToWrite = m_leadOutLength;
  if (!WriteBlankBlocks(m_leadOutLength, lba)) {
    ReportError(errDriveError, "Error writing lead-out.", true);
    return FALSE;
  }
  return TRUE;
}

uint32_t CCDWriterMMC::MinimumTrackBlocks() const {
  return m_writeMode == 0 ? msf::kMinTrackFrames : 0;
}

// Lengths are in frames, 75 to the second. A start of 80:00:00 or later marks a first session's
// lead-in, which runs up to 100:00:00 (frame 450000); an earlier start belongs to a later session,
// with fixed and shorter lengths.
BOOL CCDWriterMMC::ComputeLeadInOut() {
  const uint32_t start = DiscInfo().GetLastLeadInStartFrames();
  if (start >= 360000) {  // 80:00:00
    m_leadInLength = 450000 - start;
    m_leadOutLength = 6750;  // 1:30:00
  } else {
    m_leadInLength = 4500;   // 1:00:00
    m_leadOutLength = 2250;  // 0:30:00
  }
  m_leadInStart = start;
  return TRUE;
}

BOOL CCDWriterMMC::WriteData(uint8_t* buffer, uint32_t& byteCount, int32_t& lba,
                             uint32_t& blockCount) {
  uint8_t cdb[16] = {};
  cdb[0] = opcode::kWrite10;
  // Addresses before block 0 go out in two's complement: -150 becomes 0xFFFFFF6A.
  StoreBE32(cdb + 2, static_cast<uint32_t>(lba));
  StoreBE16(cdb + 7, static_cast<uint16_t>(blockCount));
  for (uint32_t attempt = 0;; ++attempt) {
    uint8_t sense[kSenseLength] = {};
    // Logging is off here because a busy answer is expected while the drive's buffer is full; the
    // final failure is logged below.
    if (Issue("WriteData", cdb, 10, buffer, byteCount, TRUE, kWriteTimeout, eLog::kNone, nullptr,
              false, sense)) {
      lba += static_cast<int32_t>(blockCount);
      return TRUE;
    }
    const uint8_t key = sense[2], asc = sense[12], ascq = sense[13];
    // Sense 2/04/08 means a long write is in progress. All zeros, as when the command fails
    // without sense data, is also treated as temporary.
    const bool busy =
        (key == 2 && asc == 0x04 && ascq == 0x08) || (key == 0 && asc == 0 && ascq == 0);
    // A limit of 3 allows three attempts with two pauses between them; a limit of 0 still makes
    // one attempt. Any other sense fails at once, with lba unchanged.
    if (!busy || attempt + 1 >= m_writeRepeatLimit) {
      DecodeSense(sense);
      LogEntry("WriteData Failed.", sense, kSenseLength);
      return FALSE;
    }
    PauseMs(kWriteRepeatPauseMs);
  }
}
