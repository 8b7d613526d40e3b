#include "sim/emulated_recorder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/endian.h"
#include "platform/file_io.h"
#include "platform/system_info.h"
#include "sim/recorder_context.h"

using namespace sense_code;

namespace {

constexpr size_t kTraceLimit = 100000;
// A fault script is a few lines.
constexpr size_t kMaxFaultScriptBytes = 1u << 20;

// Page 05h (write parameters), 52 bytes with its 2-byte header.
constexpr uint8_t kPage05Length = 0x32;

// Commands a pending unit attention does not stop: INQUIRY, REQUEST SENSE, REPORT LUNS, and MMC's
// GET CONFIGURATION and GET EVENT STATUS NOTIFICATION, which a host sends to learn about a change.
bool ReportsThroughUnitAttention(uint8_t opcode) {
  return opcode == 0x12 || opcode == 0x03 || opcode == 0xA0 || opcode == 0x46 || opcode == 0x4A;
}

}  // namespace

bool CEmulatedRecorder::ParsePace(const char* text, double* factor) {
  if (!text || !*text || std::string(text) == "off" || std::string(text) == "0") {
    *factor = 0;
    return true;
  }
  std::string s(text);
  if (!s.empty() && (s.back() == 'x' || s.back() == 'X')) s.pop_back();
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (s.empty() || *end != '\0' || !(v > 0) || v > 1000) return false;
  *factor = v;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Construction, medium handling

std::unique_ptr<CEmulatedRecorder> CEmulatedRecorder::Open(const std::string& profile,
                                                           const std::string& stateDir,
                                                           std::string* error) {
  auto r = std::unique_ptr<CEmulatedRecorder>(new CEmulatedRecorder());
  if (!FindDriveProfile(profile, &r->m_profile)) {
    if (error) *error = "unknown drive profile \"" + profile + "\"";
    return nullptr;
  }
  r->m_stateDir = stateDir;
  r->m_readSpeed = r->m_profile.maxReadKBps;
  r->m_writeSpeed = r->m_profile.maxWriteKBps;
  r->BuildWriteParametersDefault();
  if (!stateDir.empty()) {
    if (const Status s = MakeDirectories(stateDir); !s.ok()) {
      if (error) *error = "cannot create the state folder: " + s.message();
      return nullptr;
    }
    std::string why;
    r->m_medium = CSimMedium::LoadSaved(stateDir, &why);
    if (!r->m_medium && !why.empty()) {
      if (error) *error = why;
      return nullptr;
    }
    r->NoteSavedLocked();
    std::string text;
    const Status s = ReadFileBounded(JoinPath(stateDir, "faults"), kMaxFaultScriptBytes, &text);
    if (!s.ok() && s.code() != StatusCode::kNotFound) {
      if (error) *error = "cannot read the fault script: " + s.message();
      return nullptr;
    }
    if (s.ok() && !CFaultScript::Parse(text, &r->m_faults, error)) return nullptr;
  }
  if (const char* env = std::getenv("ORVANE_SIM_FAULTS")) {
    CFaultScript extra;
    if (!CFaultScript::Parse(env, &extra, error)) return nullptr;
    for (auto& f : extra.failures) r->m_faults.failures.push_back(f);
    for (auto& f : extra.writeFailures) r->m_faults.writeFailures.push_back(f);
    for (auto t : extra.refusedWriteTypes) r->m_faults.refusedWriteTypes.push_back(t);
    r->m_faults.notReadyPolls += extra.notReadyPolls;
    r->m_faults.refuseOpc = r->m_faults.refuseOpc || extra.refuseOpc;
    if (extra.capacityLimit) r->m_faults.capacityLimit = extra.capacityLimit;
    if (extra.becomingReadyPolls >= 0) r->m_faults.becomingReadyPolls = extra.becomingReadyPolls;
    if (extra.operationPolls >= 0) r->m_faults.operationPolls = extra.operationPolls;
  }
  r->m_notReadyLeft = r->m_faults.notReadyPolls;
  if (r->m_faults.becomingReadyPolls >= 0)
    r->m_timing.becomingReadyPolls = static_cast<uint32_t>(r->m_faults.becomingReadyPolls);
  if (r->m_faults.operationPolls >= 0)
    r->m_timing.operationPolls = static_cast<uint32_t>(r->m_faults.operationPolls);
  if (!CEmulatedRecorder::ParsePace(std::getenv("ORVANE_SIM_PACE"), &r->m_timing.paceFactor)) {
    if (error)
      *error = std::string("ORVANE_SIM_PACE: expected off or a speed such as 4x, got ") +
               std::getenv("ORVANE_SIM_PACE");
    return nullptr;
  }
  if (r->m_medium && r->m_faults.capacityLimit)
    r->m_medium->LimitCapacity(r->m_faults.capacityLimit);
  return r;
}

CEmulatedRecorder::~CEmulatedRecorder() {
  // Only unsaved writes are flushed here: a recorder that merely looked at the medium must not
  // overwrite what another process saved in the meantime.
  CMutexLock lock(m_mutex);
  if (m_unsaved) (void)SaveLocked();
}

bool CEmulatedRecorder::LoadMedium(const std::string& medium, std::string* error) {
  CMutexLock lock(m_mutex);
  return LoadMediumLocked(medium, error);
}

bool CEmulatedRecorder::LoadMediumLocked(const std::string& medium, std::string* error) {
  if (medium == "none" || medium.empty()) {
    m_medium.reset();
    if (!CSimMedium::RemoveSaved(m_stateDir, error)) return false;
    NoteSavedLocked();
    m_trayOpen = false;
    return true;
  }
  auto m = CSimMedium::Create(medium, m_stateDir, error);
  if (!m) return false;
  if (m_faults.capacityLimit) m->LimitCapacity(m_faults.capacityLimit);
  if (!m->Save(error)) return false;
  m_medium = std::move(m);
  NoteSavedLocked();
  m_trayOpen = false;
  m_stopped = false;
  m_notReadyLeft = std::max(m_notReadyLeft, m_timing.becomingReadyPolls);
  m_busyLeft = 0;
  m_busyUntil = m_busySince;
  m_cue.clear();
  m_daoActive = false;
  m_rawActive = false;
  m_testNext = -1;
  m_audioStatus = 0x15;
  m_mediumLog.clear();
  NoteMediumChangedLocked();
  return true;
}

uint8_t CEmulatedRecorder::UnitAttentionLocked(uint64_t initiator, bool take) {
  CInitiatorAttention& a = m_attention[initiator];
  uint8_t asc = 0;
  if (a.powerOn) {
    asc =
        0x29;  // power on, reset or bus device reset occurred; a medium change before it is no news
  } else if (a.mediumChanged && m_notReadyLeft == 0) {
    asc = 0x28;  // reported once the new medium is ready
  }
  if (take && asc) a = CInitiatorAttention{false, false};
  return asc;
}

void CEmulatedRecorder::NoteMediumChangedLocked() {
  for (auto& [initiator, a] : m_attention) a.mediumChanged = true;
}

void CEmulatedRecorder::Reset() {
  CMutexLock lock(m_mutex);
  m_attention.clear();
  ResetDriveStateLocked();
}

void CEmulatedRecorder::ResetLogicalUnit() {
  CMutexLock lock(m_mutex);
  // The target's report of the reset supersedes what was pending here (a power on, a medium
  // change), as a reset's unit attention supersedes every other.
  for (auto& [initiator, a] : m_attention) a = CInitiatorAttention{false, false};
  ResetDriveStateLocked();
}

void CEmulatedRecorder::ResetDriveStateLocked() {
  m_locked = false;
  m_stopped = false;
  m_busyLeft = 0;
  m_busyUntil = m_busySince;
  m_readSpeed = m_profile.maxReadKBps;
  m_writeSpeed = m_profile.maxWriteKBps;
  BuildWriteParametersDefault();
  m_cue.clear();
  m_daoActive = m_rawActive = false;
  m_testNext = -1;
  m_audioStatus = 0x15;
  std::memset(m_lastSense, 0, sizeof m_lastSense);
}

void CEmulatedRecorder::RemoveMedium() {
  CMutexLock lock(m_mutex);
  m_medium.reset();
  CSimMedium::RemoveSaved(m_stateDir, nullptr);
  NoteSavedLocked();
}

void CEmulatedRecorder::SetIdentity(const std::string& vendor, const std::string& model,
                                    const std::string& revision) {
  CMutexLock lock(m_mutex);
  m_profile.vendor = vendor.substr(0, 8);
  m_profile.model = model.substr(0, 16);
  m_profile.revision = revision.substr(0, 4);
}

void CEmulatedRecorder::SetFaultScript(const CFaultScript& script) {
  CMutexLock lock(m_mutex);
  m_faults = script;
  m_opcodeCounts.fill(0);
  m_notReadyLeft = script.notReadyPolls;
  if (script.becomingReadyPolls >= 0)
    m_timing.becomingReadyPolls = static_cast<uint32_t>(script.becomingReadyPolls);
  if (script.operationPolls >= 0)
    m_timing.operationPolls = static_cast<uint32_t>(script.operationPolls);
  if (m_medium && script.capacityLimit) m_medium->LimitCapacity(script.capacityLimit);
}

bool CEmulatedRecorder::SetFaultScriptText(const std::string& text, std::string* error) {
  CFaultScript s;
  if (!CFaultScript::Parse(text, &s, error)) return false;
  SetFaultScript(s);
  return true;
}

void CEmulatedRecorder::SetTiming(const CSimTiming& timing) {
  CMutexLock lock(m_mutex);
  m_timing = timing;
}

CSimTiming CEmulatedRecorder::Timing() const {
  CMutexLock lock(m_mutex);
  return m_timing;
}

std::vector<CSimTraceEntry> CEmulatedRecorder::Trace() const {
  CMutexLock lock(m_mutex);
  return m_trace;
}

void CEmulatedRecorder::ClearTrace() {
  CMutexLock lock(m_mutex);
  m_trace.clear();
}

void CEmulatedRecorder::SetTraceEnabled(bool on) {
  CMutexLock lock(m_mutex);
  m_traceEnabled = on;
  if (!on) m_trace.clear();
}

std::vector<std::string> CEmulatedRecorder::MediumLog() const {
  CMutexLock lock(m_mutex);
  return m_mediumLog;
}

CSimMediumInfo CEmulatedRecorder::DescribeMedium() const {
  CMutexLock lock(m_mutex);
  return m_medium ? m_medium->Info() : CSimMediumInfo{};
}

bool CEmulatedRecorder::Save(std::string* error) {
  CMutexLock lock(m_mutex);
  if (!m_medium) return true;
  if (!m_medium->Save(error)) return false;
  m_unsaved = false;
  NoteSavedLocked();
  return true;
}

bool CEmulatedRecorder::SaveLocked() {
  if (!m_medium) return true;
  std::string why;
  if (!m_medium->Save(&why)) {
    m_mediumLog.push_back("save failed: " + why);
    return false;
  }
  m_unsaved = false;
  NoteSavedLocked();
  return true;
}

namespace {
std::array<int64_t, 4> StampOf(const std::string& stateDir) {
  CFileStat st;
  if (!StatPath(JoinPath(stateDir, "medium.json"), &st).ok()) return {};
  // Every save replaces the file, so its inode changes with each one.
  return {static_cast<int64_t>(st.device), static_cast<int64_t>(st.inode),
          static_cast<int64_t>(st.size), static_cast<int64_t>(st.modified)};
}
}  // namespace

void CEmulatedRecorder::NoteSavedLocked() {
  if (!m_stateDir.empty()) m_savedStamp = StampOf(m_stateDir);
}

void CEmulatedRecorder::ReloadIfChangedLocked() {
  if (m_stateDir.empty()) return;
  const auto stamp = StampOf(m_stateDir);
  if (stamp == m_savedStamp) return;
  // Mid-operation state (unsaved blocks, an accepted cue sheet, a raw write) belongs to the
  // medium in memory: a drive locked for that operation is not recorded on elsewhere. Another
  // disc put in meanwhile (`virtual insert` beside an attached drive) ends the operation, as
  // a disc taken out of the tray would.
  const bool pending = m_unsaved || m_daoActive || m_rawActive || BusyLocked();
  std::string why;
  std::unique_ptr<CSimMedium> m = CSimMedium::LoadSaved(m_stateDir, &why);
  if (!m && !why.empty()) return;  // unreadable now: keep what was last seen
  // Each inserted disc gets a data file of its own: another name is another disc, which this
  // drive's hosts learn of as from a tray cycle (a recording by another process is not one).
  const bool otherDisc =
      (m_medium || m) && (!m_medium || !m || m->Info().dataFile != m_medium->Info().dataFile);
  m_savedStamp = stamp;
  if (pending && !otherDisc) return;
  if (m && m_faults.capacityLimit) m->LimitCapacity(m_faults.capacityLimit);
  if (otherDisc) {
    m_unsaved = m_daoActive = m_rawActive = false;
    m_busyLeft = 0;
    m_busyUntil = m_busySince;
    m_cue.clear();
    m_audioStatus = 0x15;
    m_mediumLog.clear();
    m_trayOpen = m_stopped = false;
    if (m) {
      m_notReadyLeft = std::max(m_notReadyLeft, m_timing.becomingReadyPolls);
      NoteMediumChangedLocked();  // not ready to ready: the medium may have changed
      m_mediaEvent = 2;           // new medium
    } else {
      m_mediaEvent = 3;  // medium removal
    }
  }
  m_medium = std::move(m);
  m_testNext = -1;
}

// ---------------------------------------------------------------------------------------------
// Execute

uint16_t CEmulatedRecorder::EffectiveWriteSpeed() const {
  if (!m_medium) return m_writeSpeed;
  return std::min(m_writeSpeed, MaxWriteKBpsFor(m_profile, m_medium->Info().type));
}

CScsiOutcome CEmulatedRecorder::Execute(const CScsiCommand& command) {
  double readWait = 0, flushWait = 0;  // seconds a paced read or flush takes
  bool dispatched = false;             // the command ran (no unit attention, full buffer, fault)
  CCommandContext ctx(command);
  {
    CMutexLock lock(m_mutex);
    if (!command.cdb || command.cdbLength == 0) {
      ctx.out.hostError = 22;  // EINVAL: nothing was delivered
      return ctx.out;
    }
    ReloadIfChangedLocked();
    uint8_t op = command.cdb[0];
    const bool paced = m_timing.paceFactor > 0;
    const bool write = op == opcode::kWrite10 || op == opcode::kWrite12;
    if (command.cdbLength < opcode::CdbLength(op) && opcode::CdbLength(op) <= 12) {
      ctx.Fail(kInvalidOpcode);
    } else {
      if (const uint8_t asc =
              ReportsThroughUnitAttention(op) ? 0 : UnitAttentionLocked(command.initiator, true)) {
        // The first command that is not exempt reports it and is not run (nor counted for the
        // fault script).
        ctx.Fail(0x06, asc, 0x00);
      } else if (paced && write && BufferedBlocksLocked() > 0 &&
                 BufferedBlocksLocked() + ctx.TransferBlocks() > sim_wire::kBufferBytes / 2048) {
        // The buffer holds what it was sent until the medium takes it; while it is full, a
        // write is answered LONG WRITE IN PROGRESS and sent again later.
        ctx.Fail(kLongWriteInProgress);
      } else {
        uint32_t count = ++m_opcodeCounts[op];
        const CFaultRule* rule = nullptr;
        for (const auto& f : m_faults.failures)
          if (f.opcode == op && (count == f.nth || (f.andLater && count > f.nth))) rule = &f;
        if (rule) {
          ctx.Fail(rule->key, rule->asc, rule->ascq);
        } else {
          Dispatch(ctx);
          dispatched = true;
        }
      }
    }
    if (paced && op == opcode::kSynchronizeCache && dispatched) {
      // A flush ends when the buffer is empty, also when the drive then refuses to end the
      // track or session: the blocks it holds are written first.
      flushWait = BufferedBlocksLocked() / PacedBlocksPerSecondLocked();
      m_bufferBlocks = 0;
    }
    if (!ctx.failed && paced) {
      if (write) {
        m_bufferBlocks += ctx.TransferBlocks();
      } else if (op == opcode::kRead10 || op == opcode::kRead12 || op == opcode::kReadCd) {
        readWait = (op == opcode::kReadCd ? LoadBE24(command.cdb + 6) : ctx.TransferBlocks()) /
                   ((m_medium && IsDvdMedia(m_medium->Info().type) ? 1385000.0 / 2048.0 : 75.0) *
                    m_timing.paceFactor);
      }
    }
    // REQUEST SENSE reports the last failure once.
    if (op != opcode::kRequestSense) {
      std::memset(m_lastSense, 0, sizeof m_lastSense);
      if (ctx.failed) std::memcpy(m_lastSense, ctx.out.sense, sizeof m_lastSense);
    }
    if (m_traceEnabled) {
      CSimTraceEntry e;
      e.cdb.assign(command.cdb, command.cdb + command.cdbLength);
      e.dataLength = command.dataLength;
      e.direction = command.direction;
      e.status = ctx.out.status;
      // A parameter list (FORMAT UNIT, MODE SELECT, cue sheet ...), whole up to the limit, else
      // its head; never the blocks of a write.
      if (command.direction == eScsiDirection::kToDevice && command.data &&
          op != opcode::kWrite10 && op != opcode::kWrite12)
        e.parameters.assign(command.data,
                            command.data + (command.dataLength <= kTraceParameterLimit
                                                ? command.dataLength
                                                : std::min<uint32_t>(command.dataLength, 64)));
      if (ctx.failed) {
        e.senseKey = ctx.out.sense[2] & 0x0F;
        e.asc = ctx.out.sense[12];
        e.ascq = ctx.out.sense[13];
      }
      if (m_trace.size() >= kTraceLimit)
        m_trace.erase(m_trace.begin(), m_trace.begin() + kTraceLimit / 10);
      m_trace.push_back(std::move(e));
    }
  }
  if (readWait + flushWait > 0)
    std::this_thread::sleep_for(
        std::chrono::microseconds(static_cast<int64_t>((readWait + flushWait) * 1e6)));
  return ctx.out;
}

double CEmulatedRecorder::PacedBlocksPerSecondLocked() const {
  // 1x is 75 blocks/s on CD and 1385000 bytes/s (about 676 blocks) on DVD, and a recording runs
  // no faster than the speed the host set: 150 kB/s is 75 blocks on CD; 2048 bytes a block on DVD.
  const bool dvd = m_medium && IsDvdMedia(m_medium->Info().type);
  const uint16_t kbps = EffectiveWriteSpeed();
  double perSecond = (dvd ? 1385000.0 / 2048.0 : 75.0) * m_timing.paceFactor;
  if (kbps > 0) perSecond = std::min(perSecond, dvd ? kbps * 1000.0 / 2048.0 : kbps / 2.0);
  return perSecond;
}

double CEmulatedRecorder::BufferedBlocksLocked() {
  const auto now = std::chrono::steady_clock::now();
  const double elapsed = std::chrono::duration<double>(now - m_bufferAt).count();
  m_bufferAt = now;
  m_bufferBlocks = std::max(0.0, m_bufferBlocks - elapsed * PacedBlocksPerSecondLocked());
  return m_bufferBlocks;
}

void CEmulatedRecorder::Dispatch(CCommandContext& ctx) {
  switch (ctx.cdb[0]) {
    case opcode::kTestUnitReady:
      return CmdTestUnitReady(ctx);
    case opcode::kRezeroUnit:
      return CmdRezero(ctx);
    case opcode::kRequestSense:
      return CmdRequestSense(ctx);
    case opcode::kFormatUnit:
      return CmdFormatUnit(ctx);
    case opcode::kInquiry:
      return CmdInquiry(ctx);
    case opcode::kModeSelect6:
    case opcode::kModeSelect10:
      return CmdModeSelect(ctx);
    case opcode::kModeSense6:
    case opcode::kModeSense10:
      return CmdModeSense(ctx);
    case opcode::kStartStopUnit:
      return CmdStartStop(ctx);
    case opcode::kPreventAllow:
      return CmdPreventAllow(ctx);
    case opcode::kReadFormatCapacities:
      return CmdReadFormatCapacities(ctx);
    case opcode::kReadCapacity:
      return CmdReadCapacity(ctx);
    case opcode::kRead10:
    case opcode::kRead12:
      return CmdRead10(ctx);
    case opcode::kWrite10:
    case opcode::kWrite12:
      return CmdWrite10(ctx);
    case opcode::kSynchronizeCache:
      return CmdSyncCache(ctx);
    case opcode::kReadSubChannel:
      return CmdReadSubChannel(ctx);
    case opcode::kReadToc:
      return CmdReadToc(ctx);
    case opcode::kGetConfiguration:
      return CmdGetConfiguration(ctx);
    case opcode::kGetEventStatus:
      return CmdGetEventStatus(ctx);
    case opcode::kReadBufferCapacity:
      return CmdReadBufferCapacity(ctx);
    case opcode::kGetPerformance:
      return CmdGetPerformance(ctx);
    case opcode::kSetStreaming:
      return CmdSetStreaming(ctx);
    case opcode::kMechanismStatus:
      return CmdMechanismStatus(ctx);
    case opcode::kPauseResume:
      return CmdPauseResume(ctx);
    case opcode::kReadDiscInformation:
      return CmdReadDiscInfo(ctx);
    case opcode::kReadTrackInformation:
      return CmdReadTrackInfo(ctx);
    case opcode::kReserveTrack:
      return CmdReserveTrack(ctx);
    case opcode::kSendOpcInformation:
      return CmdSendOpc(ctx);
    case opcode::kCloseTrackSession:
      return CmdCloseTrackSession(ctx);
    case opcode::kSendCueSheet:
      return CmdSendCueSheet(ctx);
    case opcode::kBlank:
      return CmdBlank(ctx);
    case opcode::kPlayAudio10:
    case opcode::kPlayAudio12:
      return CmdPlayAudio(ctx);
    case opcode::kReadDvdStructure:
      return CmdReadDvdStructure(ctx);
    case opcode::kSetCdSpeed:
      return CmdSetCdSpeed(ctx);
    case opcode::kReadCd:
      return CmdReadCd(ctx);
    default:
      return ctx.Fail(kInvalidOpcode);
  }
}

// Medium-access gate shared by every command that needs a disc: tray, becoming ready, a long
// operation still running.
bool CEmulatedRecorder::RequireMedium(CCommandContext& ctx) {
  if (!m_medium || m_trayOpen) {
    ctx.Fail(m_trayOpen ? kNoMediumTrayOpen : kNoMedium);
    return false;
  }
  if (!(m_profile.readsMedia & MediaBit(m_medium->Info().type))) {
    ctx.Fail(kIncompatibleMediumNotReady);
    return false;
  }
  if (m_notReadyLeft > 0) {
    --m_notReadyLeft;
    ctx.Fail(kBecomingReady);
    return false;
  }
  if (BusyLocked()) {
    const uint16_t progress = PollBusyLocked();
    ctx.Fail(0x02, 0x04, m_busyAscq);
    ctx.out.sense[15] = 0x80;  // sense-key specific: progress indication valid
    StoreBE16(ctx.out.sense + 16, progress);
    return false;
  }
  if (m_stopped) m_stopped = false;  // a medium access spins the disc up again
  return true;
}

// ---------------------------------------------------------------------------------------------
// Core commands

void CEmulatedRecorder::CmdTestUnitReady(CCommandContext& ctx) { (void)RequireMedium(ctx); }

void CEmulatedRecorder::CmdRequestSense(CCommandContext& ctx) {
  uint8_t sense[18] = {};
  if (m_lastSense[0] == 0x70) {
    std::memcpy(sense, m_lastSense, sizeof sense);
    std::memset(m_lastSense, 0, sizeof m_lastSense);
  } else if (const uint8_t asc = UnitAttentionLocked(ctx.cmd.initiator, true)) {
    // A pending unit attention is the sense data, and reporting it clears it.
    sense[0] = 0x70;
    sense[2] = 0x06;
    sense[7] = 10;
    sense[12] = asc;
  } else {
    // No deferred error: the current condition of the unit.
    sense[0] = 0x70;
    sense[7] = 10;
    if (!m_medium || m_trayOpen) {
      sense[2] = 0x02;
      sense[12] = 0x3A;
      sense[13] = m_trayOpen ? 0x02 : 0x00;
    } else if (m_notReadyLeft > 0) {
      --m_notReadyLeft;
      sense[2] = 0x02;
      sense[12] = 0x04;
      sense[13] = 0x01;
    } else if (BusyLocked()) {
      const uint16_t progress = PollBusyLocked();
      sense[2] = 0x02;
      sense[12] = 0x04;
      sense[13] = m_busyAscq;
      // Sense-key specific progress indication (SKSV, bytes 16..17 of 65536).
      sense[15] = 0x80;
      StoreBE16(sense + 16, progress);
    }
  }
  ctx.Reply(sense, sizeof sense, ctx.cdb[4]);
}

std::string CEmulatedRecorder::SerialNumber() const {
  // Stable for a drive across processes: from its profile and state folder (FNV-1a).
  uint64_t h = 1469598103934665603ull;
  for (char c : m_profile.name + "@" + m_stateDir)
    h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
  char text[17];
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(h));
  return text;
}

// Vital product data: the list of pages (00h), the unit serial number (80h) and the device
// identification (83h) with one T10 vendor ID designator: vendor, model and serial, in ASCII.
void CEmulatedRecorder::ReplyVitalProductData(CCommandContext& ctx) {
  const std::string serial = SerialNumber();
  // Header, then at most the 4-byte designator header, vendor, model and serial.
  uint8_t d[4 + 4 + 8 + 16 + 32] = {0x05, ctx.cdb[2], 0, 0};
  size_t n = 4;
  auto put = [&](const void* bytes, size_t count) {
    count = std::min(count, sizeof d - n);
    std::memcpy(d + n, bytes, count);
    n += count;
  };
  switch (ctx.cdb[2]) {
    case 0x00: {
      const uint8_t pages[] = {0x00, 0x80, 0x83};
      put(pages, sizeof pages);
      break;
    }
    case 0x80:
      put(serial.data(), serial.size());
      break;
    case 0x83: {
      std::string id(8 + 16, ' ');
      id.replace(0, std::min<size_t>(8, m_profile.vendor.size()), m_profile.vendor.substr(0, 8));
      id.replace(8, std::min<size_t>(16, m_profile.model.size()), m_profile.model.substr(0, 16));
      id += serial;
      // ASCII, LU, T10 vendor ID
      const uint8_t designator[] = {0x02, 0x01, 0x00, static_cast<uint8_t>(id.size())};
      put(designator, sizeof designator);
      put(id.data(), id.size());
      break;
    }
    default:
      return ctx.Fail(kInvalidField);
  }
  StoreBE16(d + 2, static_cast<uint16_t>(n - 4));
  ctx.Reply(d, n, LoadBE16(ctx.cdb + 3));
}

void CEmulatedRecorder::CmdInquiry(CCommandContext& ctx) {
  if (ctx.cdb[1] & 0x02) return ctx.Fail(kInvalidField);  // CmdDt: obsolete
  if (ctx.cdb[1] & 0x01) return ReplyVitalProductData(ctx);
  if (ctx.cdb[2] != 0) return ctx.Fail(kInvalidField);
  uint8_t d[36] = {};
  d[0] = 0x05;  // peripheral device type: CD/DVD
  d[1] = 0x80;  // removable medium
  d[2] = 0x00;
  d[3] = 0x02;  // response data format 2
  d[4] = 31;    // additional length
  auto put = [&](size_t at, size_t width, const std::string& s) {
    std::memset(d + at, ' ', width);
    std::memcpy(d + at, s.data(), std::min(width, s.size()));
  };
  put(8, 8, m_profile.vendor);
  put(16, 16, m_profile.model);
  put(32, 4, m_profile.revision);
  ctx.Reply(d, sizeof d, LoadBE16(ctx.cdb + 3));
}

void CEmulatedRecorder::BuildWriteParametersDefault() {
  std::memset(m_page05, 0, sizeof m_page05);
  m_page05[0] = 0x05;
  m_page05[1] = kPage05Length;
  m_page05[2] = 0x01;             // track-at-once
  m_page05[3] = 0x04;             // track mode 4: data, uninterrupted
  m_page05[4] = 0x08;             // data block type 8: mode 1, 2048 bytes
  StoreBE16(m_page05 + 14, 150);  // audio pause length
  std::memset(m_page30, 0, sizeof m_page30);
  m_page30[0] = 0x30;
  m_page30[1] = 14;
  m_page30[2] = 0x01;
  m_page30[3] = m_profile.page30DefaultOn ? 0x01 : 0x00;
}

std::vector<uint8_t> CEmulatedRecorder::ModePage(uint8_t page, uint8_t pageControl) const {
  std::vector<uint8_t> p;
  if (page == 0x05) {
    if (m_profile.writesMedia == 0) return p;
    p.assign(m_page05, m_page05 + sizeof m_page05);
    if (pageControl == 1) {
      // Changeable: every field a recorder lets the host choose, except what the model lacks.
      std::fill(p.begin() + 2, p.end(), 0xFF);
      p[2] = 0x2F | (m_profile.bufferUnderrunFree ? 0x40 : 0) | (m_profile.testWrite ? 0x10 : 0);
      p[3] = 0xFF;
      p[4] = 0x0F;
      p[6] = 0;
      p[7] = 0x3F;
      p[9] = 0;
    } else if (pageControl == 2) {
      std::memset(p.data() + 2, 0, p.size() - 2);
      p[2] = 0x01;
      p[3] = 0x04;
      p[4] = 0x08;
      StoreBE16(p.data() + 14, 150);
    }
    p[0] = 0x05;
    p[1] = kPage05Length;
  } else if (page == 0x2A) {
    p.resize(26);
    // Bytes 18..21 (fastest and current write speed) are for the loaded medium.
    CDriveProfile forMedium = m_profile;
    if (m_medium) forMedium.maxWriteKBps = MaxWriteKBpsFor(m_profile, m_medium->Info().type);
    BuildCapabilitiesPage(forMedium, m_readSpeed, EffectiveWriteSpeed(), p.data());
    if (m_locked) p[6] |= 0x02;  // lock state
    if (m_profile.maxWriteKBps) {
      // A writer's page goes on as MMC-3 has it: the write speed selected (bytes 28..29) and
      // one 4-byte write speed performance descriptor per speed it offers from byte 32 on.
      const std::vector<uint16_t> speeds = WriteSpeedsLocked();
      p.resize(32 + 4 * speeds.size(), 0);
      p[1] = static_cast<uint8_t>(p.size() - 2);
      StoreBE16(p.data() + 28, EffectiveWriteSpeed());
      StoreBE16(p.data() + 30, static_cast<uint16_t>(speeds.size()));
      for (size_t k = 0; k < speeds.size(); ++k) StoreBE16(p.data() + 32 + 4 * k + 2, speeds[k]);
    }
    if (pageControl == 1) std::fill(p.begin() + 2, p.end(), 0);
    if (pageControl == 2) {
      StoreBE16(p.data() + 14, m_profile.maxReadKBps);
      StoreBE16(p.data() + 20, forMedium.maxWriteKBps);
      if (p.size() > 29) StoreBE16(p.data() + 28, forMedium.maxWriteKBps);
      p[6] &= ~0x02;
    }
  } else if (page == 0x01) {
    // Read/write error recovery: the drive's own retry counts; nothing a host may change.
    p = {0x01, 0x0A, 0x00, 0x05, 0, 0, 0, 0, 0x05, 0, 0, 0};
    if (pageControl == 1) std::fill(p.begin() + 2, p.end(), 0);
  } else if (page == 0x30) {
    if (!m_profile.hasPage30) return p;
    p.assign(m_page30, m_page30 + sizeof m_page30);
    if (pageControl == 1) {
      std::fill(p.begin() + 2, p.end(), 0);
      p[3] = m_profile.page30Switchable ? 0x01 : 0x00;
    } else if (pageControl == 2) {
      p[3] = m_profile.page30DefaultOn ? 0x01 : 0x00;
    }
  }
  return p;
}

void CEmulatedRecorder::CmdModeSense(CCommandContext& ctx) {
  bool ten = ctx.cdb[0] == opcode::kModeSense10;
  if (ten && !m_profile.longModeCommands) return ctx.Fail(kInvalidOpcode);
  bool dbd = ctx.cdb[1] & 0x08;
  uint8_t pc = ctx.cdb[2] >> 6;
  uint8_t page = ctx.cdb[2] & 0x3F;
  if (pc == 3) return ctx.Fail(kSavingNotSupported);
  if (ctx.cdb[3] != 0) return ctx.Fail(kInvalidField);  // no subpages
  std::vector<uint8_t> pages;
  if (page == 0x3F) {
    for (uint8_t code : {0x01, 0x05, 0x2A, 0x30}) {
      auto p = ModePage(code, pc);
      pages.insert(pages.end(), p.begin(), p.end());
    }
  } else {
    pages = ModePage(page, pc);
    if (pages.empty()) return ctx.Fail(kInvalidField);
  }
  std::vector<uint8_t> bd;
  if (!dbd) {
    bd.assign(8, 0);
    StoreBE24(bd.data() + 5, 2048);
  }
  std::vector<uint8_t> r;
  size_t headerLen = ten ? 8 : 4;
  r.assign(headerLen, 0);
  r.insert(r.end(), bd.begin(), bd.end());
  r.insert(r.end(), pages.begin(), pages.end());
  bool wp = m_medium && (m_medium->Info().pressed ||
                         !(m_profile.writesMedia & MediaBit(m_medium->Info().type)));
  if (ten) {
    StoreBE16(r.data(), static_cast<uint16_t>(r.size() - 2));
    r[3] = wp ? 0x80 : 0;
    StoreBE16(r.data() + 6, static_cast<uint16_t>(bd.size()));
    ctx.Reply(r, LoadBE16(ctx.cdb + 7));
  } else {
    r[0] = static_cast<uint8_t>(std::min<size_t>(r.size() - 1, 255));
    r[2] = wp ? 0x80 : 0;
    r[3] = static_cast<uint8_t>(bd.size());
    ctx.Reply(r, ctx.cdb[4]);
  }
}

void CEmulatedRecorder::CmdReadCapacity(CCommandContext& ctx) {
  if (!RequireMedium(ctx)) return;
  const CSimMediumInfo& i = m_medium->Info();
  int64_t end = i.RecordedEnd();
  uint8_t d[8] = {};
  StoreBE32(d, static_cast<uint32_t>(end > 0 ? end - 1 : 0));
  StoreBE32(d + 4, 2048);
  ctx.Reply(d, sizeof d, sizeof d);
}

void CEmulatedRecorder::CmdRead10(CCommandContext& ctx) {
  if (!RequireMedium(ctx)) return;
  const CSimMediumInfo& i = m_medium->Info();
  const int64_t lba = ctx.Lba();
  const uint32_t n = ctx.TransferBlocks();
  if (n == 0) return;
  if (static_cast<uint64_t>(n) * 2048 > ctx.cmd.dataLength || !ctx.cmd.data)
    return ctx.Fail(kInvalidField);
  if (lba < 0 || lba + n > i.RecordedEnd()) return ctx.Fail(kLbaOutOfRange);
  for (uint32_t k = 0; k < n; ++k) {
    const CSimTrack* t = i.TrackAt(lba + k, nullptr);
    if (!t) return ctx.Fail(kUnrecoveredRead);  // run-out, link or lead-out blocks
    if (t->mode == eSimTrackMode::kAudio) return ctx.Fail(kIllegalModeForTrack);
  }
  if (!m_medium->ReadBlocks(lba, n, 2048, ctx.cmd.data)) return ctx.Fail(kUnrecoveredRead);
  ctx.out.residual = ctx.cmd.dataLength - n * 2048;
}
