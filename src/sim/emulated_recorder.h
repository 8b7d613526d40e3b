#pragma once
// CEmulatedRecorder: a software MMC drive behind IScsiTarget. It answers CDBs the way a real
// CD/DVD recorder does (data layouts, sense codes, medium state machine), so that the drive,
// writer, import and verify layers run unchanged against it, and users can rehearse on it.
//
// Threading: Execute and every public method may be called from any thread; one mutex
// serialises them. Lifetime: the recorder owns its medium; with a state folder the medium is
// saved there (metadata replaced atomically) on every state change, on SYNCHRONIZE CACHE and on
// destruction. Writes since the last save are lost if the process is killed, as the cache of a
// real drive is lost on power failure.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "platform/scsi_target.h"
#include "sim/drive_profile.h"
#include "sim/fault_script.h"
#include "sim/sim_medium.h"

// One line of the command trace: every CDB with its outcome.
struct CSimTraceEntry {
  std::vector<uint8_t> cdb;
  uint32_t dataLength = 0;
  eScsiDirection direction = eScsiDirection::kNone;
  uint8_t status = 0;  // 0 GOOD, 2 CHECK CONDITION
  uint8_t senseKey = 0;
  uint8_t asc = 0;
  uint8_t ascq = 0;
  // The parameter list sent with the command (MODE SELECT, SEND CUE SHEET, FORMAT UNIT ...):
  // whole up to kTraceParameterLimit bytes, else its first 64 bytes; never the blocks of a WRITE.
  std::vector<uint8_t> parameters;
  uint8_t Opcode() const { return cdb.empty() ? 0 : cdb[0]; }
};
inline constexpr uint32_t kTraceParameterLimit = 4096;

// Timing knobs; all polls count TEST UNIT READY / any command answered while "busy".
struct CSimTiming {
  uint32_t becomingReadyPolls = 0;  // commands answered 2/04/01 after a medium is loaded
  uint32_t operationPolls =
      2;                  // commands answered 2/04/04|07|08 after an immediate format/blank/close
  double paceFactor = 0;  // 0 = no pacing; else speed factor (1x = 75 CD / ~676 DVD blocks/s)
};

class CEmulatedRecorder : public IScsiTarget {
 public:
  // profile: a name of DriveProfileNames() ("reader", "cd-writer", "dvd-writer",
  // "legacy-cd-writer", "padded-writer"). stateDir "" keeps the medium in memory only; otherwise
  // the folder is created if needed and a medium saved there is loaded. Faults are read from
  // stateDir/faults (if present) and from ORVANE_SIM_FAULTS; pacing from ORVANE_SIM_PACE.
  static std::unique_ptr<CEmulatedRecorder> Open(const std::string& profile,
                                                 const std::string& stateDir, std::string* error);
  ~CEmulatedRecorder() override;
  // An ORVANE_SIM_PACE value: null, "", "off" or "0" (no pacing, *factor 0) or a speed factor
  // such as "4x" or "16" (up to 1000). False for anything else.
  static bool ParsePace(const char* text, double* factor);

  CScsiOutcome Execute(const CScsiCommand& command) override;

  // medium: "none", "cd-r", "cd-r74", "cd-rw", "dvd-r", "dvd-rw", "dvd+r", "dvd+rw", "dvd-ram",
  // "cd-rom:FILE.iso" or a path to an .iso (pressed CD-ROM, or DVD-ROM when too big for a CD),
  // "audio-cd:W1.wav,W2.wav" (pressed audio CD), "dvd-rom:FILE.iso". Closes the tray with the
  // medium in it; the next commands answer 2/04/01 for becomingReadyPolls polls.
  bool LoadMedium(const std::string& medium, std::string* error);
  // Takes the medium out (as a user would with the tray open): no medium afterwards.
  void RemoveMedium();
  // A hard reset (or power cycle) of the drive: tray unlocked, mode pages and speeds back to
  // their defaults, a cue sheet or raw recording not yet finished forgotten; every initiator
  // meets 6/29/00 on its next command. The medium stays.
  void Reset();
  // The same reset, of the logical unit through the kernel's SCSI target, which reports it to
  // every initiator itself: the unit attentions still pending here for the initiators the drive
  // has met are superseded by that report, and the drive adds none.
  void ResetLogicalUnit() override;

  // Identity override (e.g. to pose as a listed drive model); strings are padded with blanks.
  void SetIdentity(const std::string& vendor, const std::string& model,
                   const std::string& revision);

  // Faults: replaces the script. Text form: see fault_script.h.
  void SetFaultScript(const CFaultScript& script);
  bool SetFaultScriptText(const std::string& text, std::string* error);
  void SetTiming(const CSimTiming& timing);
  CSimTiming Timing() const;

  // The trace of every command since the last ClearTrace (bounded to the last 100000 entries).
  std::vector<CSimTraceEntry> Trace() const;
  void ClearTrace();
  // Tracing is on from the start; a long recording that nobody inspects (a benchmark) turns it
  // off so the trace costs no memory.
  void SetTraceEnabled(bool on);
  // Medium log: problems the drive noticed on the medium (bad Q CRC in raw writes, ...).
  std::vector<std::string> MediumLog() const;

  // A copy of the medium model, for tests and `virtual list`.
  CSimMediumInfo DescribeMedium() const;
  const CDriveProfile& Profile() const { return m_profile; }
  const std::string& StateDir() const { return m_stateDir; }

  // Export session n (1-based; 0 = last; -1 = the whole data disc from block 0, unwritten
  // blocks as zeros) as FILE.iso (data: blocks 0 to the session's end with the session's volume
  // descriptors at block 16, so every reader opens its tree) or the whole audio disc as
  // BASE.bin + BASE.cue (out may name either or neither extension). Each file is replaced as a
  // whole (see CAtomicFile); a block device at out is written into only when `force`.
  bool Export(const std::string& out, int session, std::string* error, bool force = false) const;

  // Saves the medium now (state folder only); false with a reason on failure.
  bool Save(std::string* error);

 private:
  CEmulatedRecorder() = default;
  struct CCommandContext;
  void Dispatch(CCommandContext& ctx);
  // command handlers (emulated_recorder.cpp and the commands_*.cpp files, one per family)
  void CmdTestUnitReady(CCommandContext& ctx);
  void CmdRequestSense(CCommandContext& ctx);
  void CmdInquiry(CCommandContext& ctx);
  void ReplyVitalProductData(CCommandContext& ctx);
  std::string SerialNumber() const;
  void CmdModeSense(CCommandContext& ctx);
  void CmdModeSelect(CCommandContext& ctx);
  void CmdStartStop(CCommandContext& ctx);
  void CmdPreventAllow(CCommandContext& ctx);
  void CmdReadCapacity(CCommandContext& ctx);
  void CmdRead10(CCommandContext& ctx);
  void CmdReadCd(CCommandContext& ctx);
  void CmdWrite10(CCommandContext& ctx);
  void CmdSyncCache(CCommandContext& ctx);
  void CmdReadToc(CCommandContext& ctx);
  void CmdReadDiscInfo(CCommandContext& ctx);
  void CmdReadTrackInfo(CCommandContext& ctx);
  void CmdGetConfiguration(CCommandContext& ctx);
  void CmdReadDvdStructure(CCommandContext& ctx);
  void CmdReadFormatCapacities(CCommandContext& ctx);
  void CmdFormatUnit(CCommandContext& ctx);
  void CmdBlank(CCommandContext& ctx);
  // BLANK types 2..6; false when refused (the sense set).
  bool BlankPart(CCommandContext& ctx, uint8_t type);
  void CmdCloseTrackSession(CCommandContext& ctx);
  void CmdReserveTrack(CCommandContext& ctx);
  void CmdSendCueSheet(CCommandContext& ctx);
  void CmdSendOpc(CCommandContext& ctx);
  void CmdSetCdSpeed(CCommandContext& ctx);
  void CmdRezero(CCommandContext& ctx);
  void CmdPauseResume(CCommandContext& ctx);
  void CmdPlayAudio(CCommandContext& ctx);  // PLAY AUDIO (10) and (12)
  void CmdReadSubChannel(CCommandContext& ctx);
  // commands_status.cpp
  void CmdGetEventStatus(CCommandContext& ctx);
  void CmdMechanismStatus(CCommandContext& ctx);
  void CmdReadBufferCapacity(CCommandContext& ctx);
  void CmdGetPerformance(CCommandContext& ctx);
  void CmdSetStreaming(CCommandContext& ctx);
  std::vector<uint16_t> WriteSpeedsLocked() const;
  // The speed of that list a drive takes for a request: the fastest at or below it, else the
  // slowest.
  uint16_t NearestWriteSpeedLocked(uint32_t kbps) const;
  // Lead-in and sub-channel answers (commands_lead_in.cpp).
  void ReplyFullToc(CCommandContext& ctx, uint16_t alloc);
  void ReplyCdText(CCommandContext& ctx, uint16_t alloc);
  void ReadCdQ(CCommandContext& ctx, int64_t lba, uint32_t n);
  // READ SUB-CHANNEL data of format 2 (catalogue number) or 3 (ISRC of track), 20 bytes.
  std::vector<uint8_t> SubChannelCode(uint8_t format, uint8_t track) const;
  // The formatted Q of a block (10 Q bytes, CRC, 4 zero bytes); false where the disc has none.
  // pause, when given, says whether the block lies in a pause (index 0), where P is on.
  bool SubChannelQ(int64_t lba, uint8_t* q16, bool* pause = nullptr) const;

  bool RequireMedium(CCommandContext& ctx);
  bool LoadMediumLocked(const std::string& medium, std::string* error);
  void BuildWriteParametersDefault();
  std::vector<uint8_t> ModePage(uint8_t page, uint8_t pageControl) const;
  // Saves the medium; false (and a medium-log line) when the state folder refused it.
  [[nodiscard]] bool SaveLocked();
  // The saved medium as another process left it, when it changed since this recorder last
  // loaded or saved it and nothing of this recorder's is pending.
  void ReloadIfChangedLocked();
  void NoteSavedLocked();
  // Paced recording: the drive's buffer empties onto the medium at the recording speed.
  double PacedBlocksPerSecondLocked() const;
  // Blocks still in the buffer now.
  double BufferedBlocksLocked();
  double m_bufferBlocks = 0;
  std::chrono::steady_clock::time_point m_bufferAt{};
  uint32_t WriteBlockSize() const;
  // The test-write bit of page 05h as the loaded medium takes it: DVD+R, DVD+RW and DVD-RAM
  // have no test writing, and a drive records on them whatever the bit says.
  bool TestWriting() const;
  void AdvancePlay();
  void WriteDao(CCommandContext& ctx, int64_t lba, uint32_t n);
  void WriteRaw(CCommandContext& ctx, int64_t lba, uint32_t n, uint32_t blockSize);
  // Checks one raw block's sub-channel against what a recorder can put on a disc; false with a
  // line in the medium log for one it cannot.
  bool TakeRawSubChannel(int64_t at, const uint8_t* q, bool p, const uint8_t* rw);
  bool CheckRawToc(std::string* why);
  // Takes the four CD-TEXT packs of a lead-in block's R-W (96 six-bit symbols, all zero: none);
  // false with a line in the medium log when a pack's CRC is bad.
  bool TakeLeadInCdText(int64_t at, const uint8_t* rw);
  // The LBA the open session's lead-in starts at, as READ DISC INFORMATION reports it.
  int64_t LeadInStartLocked() const;
  void StartRaw(int64_t lba);
  bool FinishDaoSession();
  bool ScriptedWriteFailure(CCommandContext& ctx, int64_t lba, uint32_t n);
  void CloseTrackLayout(CSimTrack& track);
  void CloseSessionLayout(bool keepAppendable);
  int64_t NextSessionStart(int64_t end) const;
  // A long operation (close, blank, format) started with the immediate bit: the drive answers
  // 2/04/ascq until it ends, with its progress in the sense data. It lasts the polls of the
  // timing; paced, one given `blocks` (a blank) lasts at least the time the drive takes to
  // write them at the pace. A close is not timed: at a slow pace a CD's lead-in and lead-out
  // would hold every paced recording for most of a minute.
  void StartBusy(uint8_t ascq, bool immediate, uint32_t blocks = 0);
  bool BusyLocked() const;
  // Counts one poll of the operation and answers its progress (of 65536) before the poll.
  uint16_t PollBusyLocked();

  mutable CMutex m_mutex;
  CDriveProfile m_profile;
  std::string m_stateDir;
  std::unique_ptr<CSimMedium> m_medium;  // null: no medium in the tray
  CFaultScript m_faults;
  CSimTiming m_timing;

  // drive state (not saved: a power cycle resets it)
  bool m_trayOpen = false;
  bool m_locked = false;
  bool m_stopped = false;
  bool m_unsaved = false;  // blocks written since the medium was last saved
  // Identity of the metadata file as last loaded or saved here (device, inode, size, mtime).
  std::array<int64_t, 4> m_savedStamp{};
  uint32_t m_notReadyLeft = 0;  // becoming-ready polls left
  uint32_t m_busyLeft = 0;      // long-operation polls left
  uint8_t m_busyAscq = 0;       // 04h format, 07h operation, 08h long write in progress
  uint32_t m_busyPolls = 0;     // polls the operation was given
  // A paced operation's start and end; equal when it is not paced.
  std::chrono::steady_clock::time_point m_busySince{}, m_busyUntil{};
  uint8_t m_page05[52] = {};  // write parameters, current values
  uint8_t m_page30[16] = {};
  uint16_t m_readSpeed = 0;
  uint16_t m_writeSpeed = 0;  // as SET CD SPEED set it, within the profile's fastest
  // The write speed the drive records the loaded medium at: the one set, within what the drive
  // offers for that medium (kB/s). Call with m_mutex held.
  uint16_t EffectiveWriteSpeed() const;
  uint8_t m_lastSense[18] = {};  // for REQUEST SENSE
  // Unit attentions by initiator. An initiator not in the map has not been told of the last
  // power on or reset (29h); a medium change (28h) is pending for those that have.
  struct CInitiatorAttention {
    bool powerOn = true;
    bool mediumChanged = false;
  };
  std::map<uint64_t, CInitiatorAttention> m_attention;
  // The ASC of the unit attention due for initiator (0 none); with take, it is cleared.
  uint8_t UnitAttentionLocked(uint64_t initiator, bool take);
  void NoteMediumChangedLocked();
  // Reset and ResetLogicalUnit: the drive's state back to power-on (m_mutex held).
  void ResetDriveStateLocked();
  uint8_t m_mediaEvent = 0;  // pending GESN media event: 2 new medium, 3 medium removed
  // Session-at-once layout from an accepted SEND CUE SHEET; cleared by a change of page 05h.
  struct CCueRegion {
    int64_t start = 0;  // first block (LBA)
    int64_t end = 0;    // one past the last block
    uint8_t tno = 0;    // 1..99, or 0xAA for the lead-out
    uint8_t index = 0;
    uint8_t form = 0;  // cue sheet data form
    uint8_t ctrl = 0;  // high nibble of CTRL/ADR
  };
  std::vector<CCueRegion> m_cue;
  int64_t m_daoNext = 0;     // next block the host must send in a session-at-once or raw write
  bool m_daoActive = false;  // a cue sheet was accepted and its session is not yet closed
  // Raw (write type 3) recording: tracks found from the Q sub-channel.
  struct CRawTrack {
    uint8_t tno = 0;
    int64_t first = -1;   // first block with its track number (index 0 when it has one)
    int64_t index1 = -1;  // first block of index 1
    int64_t end = 0;
    bool data = false;
    std::string isrc;
  };
  std::vector<CRawTrack> m_rawTracks;
  bool m_rawActive = false;
  int64_t m_rawNext = 0;
  int64_t m_rawLeadOut = -1;
  uint32_t m_rawLeadOutBlocks = 0;
  // The table of contents the lead-in's Q carries, by POINT: CTRL/ADR and PMIN PSEC PFRAME.
  struct CTocPoint {
    bool seen = false;
    uint8_t ctrlAdr = 0, pmin = 0, psec = 0, pframe = 0;
  };
  std::array<CTocPoint, 256> m_rawToc{};
  bool m_rawTocChecked = false;
  int64_t m_rawLeadInStart = 0;
  int64_t m_rawLeadInTime = -1;      // Q running time (frames) of the lead-in's first block
  std::vector<int64_t> m_rawIndex1;  // index 1 of every track the table names, then the lead-out
  // One pass through the CD-TEXT packs of the lead-in the host sends (raw, or session-at-once
  // with a lead-in of packed R-W).
  std::vector<uint8_t> m_leadInCdText;
  bool m_leadInCdTextDone = false;
  std::string m_rawMcn;
  // Session-at-once: the catalogue number and ISRCs of the accepted cue sheet.
  std::string m_daoMcn;
  std::vector<std::pair<uint8_t, std::string>> m_daoIsrc;
  int64_t m_testNext = -1;         // test-write mode: the next block of the simulated recording
  uint32_t m_testTrackBlocks = 0;  // and the blocks of its track so far (while m_testNext >= 0)
  bool m_opcDone = false;
  std::chrono::steady_clock::time_point m_playSince{};  // when the play position was taken
  // audio play state
  uint8_t m_audioStatus = 0x15;  // 11h playing, 12h paused, 13h completed, 15h no status
  int64_t m_playPos = 0;
  int64_t m_playEnd = 0;

  std::array<uint32_t, 256> m_opcodeCounts{};  // commands seen per opcode, for the fault script
  std::vector<CSimTraceEntry> m_trace;
  bool m_traceEnabled = true;
  std::vector<std::string> m_mediumLog;
};
