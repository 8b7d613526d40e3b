// The emulated recorder's tray and mode-page commands: MODE SELECT (pages 05h and 30h), START
// STOP UNIT, PREVENT/ALLOW MEDIUM REMOVAL, SET CD SPEED, REZERO UNIT, and the busy state the
// immediate forms of FORMAT, BLANK and CLOSE leave behind.

#include <algorithm>
#include <cstring>

#include "platform/endian.h"
#include "sim/emulated_recorder.h"
#include "sim/recorder_context.h"

using namespace sense_code;
using namespace sim_wire;

void CEmulatedRecorder::CmdModeSelect(CCommandContext& ctx) {
  bool ten = ctx.cdb[0] == opcode::kModeSelect10;
  if (ten && !m_profile.longModeCommands) return ctx.Fail(kInvalidOpcode);
  bool pf = ctx.cdb[1] & 0x10;
  if (ctx.cdb[1] & 0x01) return ctx.Fail(kSavingNotSupported);  // SP: pages are not saveable
  uint32_t len = ten ? LoadBE16(ctx.cdb + 7) : ctx.cdb[4];
  if (len == 0) return;
  const uint8_t* p = ctx.ParameterList(len);
  if (!p) return ctx.Fail(kParameterLengthError);
  size_t header = ten ? 8 : 4;
  if (len < header) return ctx.Fail(kParameterLengthError);
  size_t bdLen = ten ? LoadBE16(p + 6) : p[3];
  if (bdLen != 0 && bdLen != 8) return ctx.Fail(kInvalidParameterList);
  if (header + bdLen > len) return ctx.Fail(kParameterLengthError);
  if (bdLen == 8) {
    uint32_t blockLength = LoadBE24(p + header + 5);
    if (blockLength != 2048 && blockLength != 2352) return ctx.Fail(kInvalidParameterList);
  }
  size_t off = header + bdLen;
  if (off < len && !pf)
    return ctx.Fail(kInvalidParameterList);  // page data need the page format bit
  // Validate every page before changing anything.
  uint8_t new05[sizeof m_page05];
  uint8_t new30[sizeof m_page30];
  std::memcpy(new05, m_page05, sizeof new05);
  std::memcpy(new30, m_page30, sizeof new30);
  bool changed05 = false;
  while (off < len) {
    if (off + 2 > len) return ctx.Fail(kParameterLengthError);
    uint8_t code = p[off] & 0x3F;
    size_t plen = p[off + 1] + 2u;
    if (off + plen > len) return ctx.Fail(kParameterLengthError);
    const uint8_t* pg = p + off;
    if (code == 0x05 && m_profile.writesMedia) {
      if (plen != sizeof m_page05) return ctx.Fail(kInvalidParameterList);
      std::vector<uint8_t> changeable = ModePage(0x05, 1);
      for (size_t i = 2; i < plen; ++i)
        if ((pg[i] ^ m_page05[i]) & ~changeable[i]) return ctx.Fail(kInvalidParameterList);
      uint8_t writeType = pg[2] & 0x0F;
      uint8_t blockType = pg[4] & 0x0F;
      uint8_t trackMode = pg[3] & 0x0F;
      bool typeOk = writeType <= 3 && (m_profile.writeTypes & (1u << writeType));
      for (uint8_t t : m_faults.refusedWriteTypes)
        if (t == writeType) typeOk = false;
      if (!typeOk) return ctx.Fail(kInvalidParameterList);
      if (writeType == 3) {
        if (blockType < 1 || blockType > 3 || !(m_profile.rawBlockTypes & (1u << blockType)))
          return ctx.Fail(kInvalidParameterList);
      } else if (writeType == 1 && TaoBlockSize(blockType) < 0) {
        return ctx.Fail(kInvalidParameterList);
      }
      // Recorded as the page says, or refused: an audio track mode with a data block type or
      // a data track mode with audio, mode 2 forms outside a CD-ROM XA or CD-I session, and
      // on a sequential DVD-R/-RW a link size other than the ECC block.
      if (writeType <= 1 && blockType != 0 && TaoBlockSize(blockType) > 0 &&
          (trackMode & 0x04) == 0)
        return ctx.Fail(kInvalidParameterList);
      if ((trackMode & 0x04) && writeType == 1 && blockType == 0)
        return ctx.Fail(kInvalidParameterList);
      if (writeType <= 1 && blockType >= 10 && blockType <= 13 && pg[8] == 0x00)
        return ctx.Fail(kInvalidParameterList);
      const bool seqDvd =
          m_medium && (m_medium->Info().type == eSimMedia::kDvdR ||
                       (m_medium->Info().type == eSimMedia::kDvdRw && !m_medium->Info().formatted));
      if (seqDvd && (pg[2] & 0x20) && pg[5] != kDvdEccBlocks)
        return ctx.Fail(kInvalidParameterList);
      if (((pg[3] >> 6) & 3) == 2)
        return ctx.Fail(kInvalidParameterList);  // multi-session 10b reserved
      if (pg[8] != 0x00 && pg[8] != 0x10 && pg[8] != 0x20) return ctx.Fail(kInvalidParameterList);
      std::memcpy(new05, pg, plen);
      new05[0] = 0x05;
      changed05 = true;
    } else if (code == 0x30 && m_profile.hasPage30) {
      if (plen != sizeof m_page30) return ctx.Fail(kInvalidParameterList);
      std::vector<uint8_t> changeable = ModePage(0x30, 1);
      for (size_t i = 2; i < plen; ++i)
        if ((pg[i] ^ m_page30[i]) & ~changeable[i]) return ctx.Fail(kInvalidParameterList);
      std::memcpy(new30, pg, plen);
      new30[0] = 0x30;
    } else if (code == 0x2A || code == 0x01) {
      std::vector<uint8_t> cur = ModePage(code, 0);
      if (plen != cur.size()) return ctx.Fail(kInvalidParameterList);
      for (size_t i = 2; i < plen; ++i)
        if (pg[i] != cur[i]) return ctx.Fail(kInvalidParameterList);  // nothing changeable
    } else {
      return ctx.Fail(kInvalidParameterList);
    }
    off += plen;
  }
  if (changed05) {
    bool testBefore = m_page05[2] & 0x10;
    bool layoutChange = (m_page05[2] & 0x0F) != (new05[2] & 0x0F);
    std::memcpy(m_page05, new05, sizeof m_page05);
    if (layoutChange && m_daoActive) {
      m_daoActive = false;
      m_cue.clear();
    }
    if (testBefore != static_cast<bool>(m_page05[2] & 0x10)) m_testNext = -1;
  }
  std::memcpy(m_page30, new30, sizeof m_page30);
}

// ---------------------------------------------------------------------------------------------
// Tray, lock, speed, positioning

void CEmulatedRecorder::CmdStartStop(CCommandContext& ctx) {
  bool loej = ctx.cdb[4] & 0x02;
  bool start = ctx.cdb[4] & 0x01;
  if (ctx.cdb[4] & 0xF0) return ctx.Fail(kInvalidField);  // power conditions not supported
  if (loej && !start) {
    if (m_locked) return ctx.Fail(kRemovalPrevented);
    if (BusyLocked()) return ctx.Fail(0x02, 0x04, m_busyAscq);
    if (!SaveLocked()) return ctx.Fail(kWriteError);
    if (!m_trayOpen && m_medium) m_mediaEvent = 3;  // medium removal
    m_trayOpen = true;
    m_audioStatus = 0x15;
    m_daoActive = m_rawActive = false;
    return;
  }
  if (loej && start) {
    if (m_trayOpen) {
      m_trayOpen = false;
      if (m_medium) {
        m_notReadyLeft = std::max(m_notReadyLeft, m_timing.becomingReadyPolls);
        NoteMediumChangedLocked();  // not ready to ready: the medium may have changed
        m_mediaEvent = 2;           // new medium
      }
    }
    m_stopped = false;
    return;
  }
  if (start) {
    if (!m_medium || m_trayOpen) return ctx.Fail(m_trayOpen ? kNoMediumTrayOpen : kNoMedium);
    m_stopped = false;
    return;
  }
  // Stop: spins down and ends audio play.
  m_stopped = true;
  if (m_audioStatus == 0x11 || m_audioStatus == 0x12) m_audioStatus = 0x15;
}

void CEmulatedRecorder::CmdPreventAllow(CCommandContext& ctx) {
  if (ctx.cdb[4] & 0x02) return ctx.Fail(kInvalidField);  // persistent prevent: not supported
  m_locked = ctx.cdb[4] & 0x01;
}

void CEmulatedRecorder::CmdSetCdSpeed(CCommandContext& ctx) {
  if ((ctx.cdb[1] & 0x03) > 1) return ctx.Fail(kInvalidField);
  uint16_t rd = LoadBE16(ctx.cdb + 2);
  uint16_t wr = LoadBE16(ctx.cdb + 4);
  // A drive takes the nearest speed it has at or below the request (its slowest below that);
  // FFFFh is the maximum.
  m_readSpeed = std::max<uint16_t>(std::min(rd, m_profile.maxReadKBps), 176);
  if (m_profile.maxWriteKBps) m_writeSpeed = NearestWriteSpeedLocked(wr);
}

uint16_t CEmulatedRecorder::NearestWriteSpeedLocked(uint32_t kbps) const {
  const auto speeds = WriteSpeedsLocked();
  for (uint16_t s : speeds)
    if (s <= kbps) return s;
  return speeds.back();
}

void CEmulatedRecorder::CmdRezero(CCommandContext& ctx) { (void)RequireMedium(ctx); }

void CEmulatedRecorder::StartBusy(uint8_t ascq, bool immediate, uint32_t blocks) {
  if (!immediate) return;
  m_busyLeft = m_busyPolls = m_timing.operationPolls;
  m_busyAscq = ascq;
  m_busySince = m_busyUntil = std::chrono::steady_clock::now();
  const double perSecond = PacedBlocksPerSecondLocked();
  if (perSecond > 0 && blocks > 0)
    m_busyUntil += std::chrono::microseconds(static_cast<int64_t>(blocks * 1e6 / perSecond));
}

bool CEmulatedRecorder::BusyLocked() const {
  return m_busyLeft > 0 || std::chrono::steady_clock::now() < m_busyUntil;
}

uint16_t CEmulatedRecorder::PollBusyLocked() {
  double done = m_busyPolls ? double(m_busyPolls - m_busyLeft) / m_busyPolls : 0;
  if (m_busyUntil > m_busySince) {
    // Paced: the share of its time gone by.
    const auto now = std::chrono::steady_clock::now();
    done = std::min(1.0, std::chrono::duration<double>(now - m_busySince).count() /
                             std::chrono::duration<double>(m_busyUntil - m_busySince).count());
  }
  if (m_busyLeft > 0) --m_busyLeft;
  return static_cast<uint16_t>(std::min(65535.0, done * 65536));
}
