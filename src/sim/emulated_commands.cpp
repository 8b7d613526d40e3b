// The medium-side commands of the emulated recorder: mode select, tray, reading the table of
// contents and disc/track information, configuration, formatting, blanking, writing in every
// write type, closing, audio play.
//
// Sense choices where drives differ: a write anywhere but the next writable address of a
// sequential medium answers 5/21/02 (INVALID ADDRESS FOR WRITE), as MMC recorders do; a write
// to a pressed medium 5/30/05; closing a session whose track is still open 5/72/03 (on CD a
// track-at-once track is complete once SYNCHRONIZE CACHE ended it).

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/endian.h"
#include "sim/emulated_recorder.h"
#include "sim/recorder_context.h"

using namespace sim_sense;

namespace {

// Absolute CD time of a block: LBA 0 is 00:02:00; lead-in blocks (negative LBAs below -150)
// count down from 100:00:00 (LBA -450150 is 00:00:00 of the lead-in area).
uint32_t FramesOfLba(int64_t lba) {
  return static_cast<uint32_t>(lba >= -150 ? lba + 150 : lba + 450150);
}

void StoreMsf(uint8_t* p, uint32_t frames) {  // 4 bytes: 0, M, S, F
  p[0] = 0;
  p[1] = static_cast<uint8_t>(frames / 4500);
  p[2] = static_cast<uint8_t>((frames / 75) % 60);
  p[3] = static_cast<uint8_t>(frames % 75);
}

void StoreAddress(uint8_t* p, int64_t lba, bool msf) {
  if (msf) StoreMsf(p, FramesOfLba(lba));
  else StoreBE32(p, static_cast<uint32_t>(static_cast<int32_t>(lba)));
}

uint32_t RoundUp(uint32_t v, uint32_t unit) { return (v + unit - 1) / unit * unit; }

// Q sub-channel CRC: CRC-16, polynomial 0x1021, initial value 0, most significant bit first.
uint16_t QCrc(const uint8_t* q) {
  uint16_t crc = 0;
  for (int i = 0; i < 10; ++i) {
    crc ^= static_cast<uint16_t>(q[i] << 8);
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

// Block size of a cue sheet data form as the host sends it (0: the drive generates the data).
int CueFormBlockSize(uint8_t form) {
  switch (form) {
    case 0x00: return 2352;  // CD-DA
    case 0x01: return 0;     // CD-DA generated (lead-in/out, pre-gap silence)
    case 0x10: return 2048;  // mode 1 user data
    case 0x11: return 2352;  // mode 1 raw
    case 0x14: return 0;     // mode 1 generated
    case 0x20: return 2336;  // mode 2 XA / CD-I, sub-header + user data
    case 0x21: return 2352;
    case 0x24: return 0;
    case 0x30: return 2336;  // mode 2 formless
    case 0x31: return 2352;
    case 0x34: return 0;
    case 0x41: return 0;     // lead-in with CD-TEXT (packs in the sub-channel)
    default: return -1;
  }
}

// Bytes per block for a track-at-once write by page 05h data block type.
int TaoBlockSize(uint8_t blockType) {
  switch (blockType) {
    case 0: return 2352;   // raw audio
    case 8: return 2048;   // mode 1
    case 9: return 2336;   // mode 2 formless
    case 10: return 2048;  // mode 2 form 1
    case 11: return 2056;  // mode 2 form 1 with sub-header
    case 12: return 2324;  // mode 2 form 2
    case 13: return 2332;  // mode 2 mixed with sub-header
    default: return -1;
  }
}

// MMC profile numbers reported by GET CONFIGURATION.
uint16_t ProfileNumber(eSimMedia m, bool dvdRwRestricted) {
  switch (m) {
    case eSimMedia::kCdRom:
    case eSimMedia::kAudioCd: return 0x0008;
    case eSimMedia::kCdR: return 0x0009;
    case eSimMedia::kCdRw: return 0x000A;
    case eSimMedia::kDvdRom: return 0x0010;
    case eSimMedia::kDvdR: return 0x0011;
    case eSimMedia::kDvdRam: return 0x0012;
    case eSimMedia::kDvdRw: return dvdRwRestricted ? 0x0013 : 0x0014;
    case eSimMedia::kDvdPlusRw: return 0x001A;
    case eSimMedia::kDvdPlusR: return 0x001B;
    default: return 0;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Mode select

void CEmulatedRecorder::CmdModeSelect(CCommandContext& ctx) {
  bool ten = ctx.cdb[0] == 0x55;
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
  if (off < len && !pf) return ctx.Fail(kInvalidParameterList);  // page data need the page format bit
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
      if ((trackMode & 0x04) && writeType == 1 && blockType == 0) return ctx.Fail(kInvalidParameterList);
      if (((pg[3] >> 6) & 3) == 2) return ctx.Fail(kInvalidParameterList);  // multi-session 10b reserved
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
    if (m_busyLeft > 0) return ctx.Fail(0x02, 0x04, m_busyAscq);
    SaveLocked();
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
        m_unitAttention = 0x28;  // not ready to ready: the medium may have changed
        m_mediaEvent = 2;        // new medium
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
  // A drive takes the nearest speed it has at or below the request; FFFFh is the maximum.
  m_readSpeed = std::max<uint16_t>(std::min(rd, m_profile.maxReadKBps), 176);
  if (m_profile.maxWriteKBps) m_writeSpeed = std::max<uint16_t>(std::min(wr, m_profile.maxWriteKBps), 176);
}

void CEmulatedRecorder::CmdRezero(CCommandContext& ctx) { (void)RequireMedium(ctx); }

void CEmulatedRecorder::CmdSyncCache(CCommandContext& ctx) {
  if (!RequireMedium(ctx)) return;
  // A CD recorder writing track at once ends the track it was given when the cache is
  // synchronised: it writes the run-out, the track becomes complete and the next writable
  // address moves behind it. This is what lets a host write track after track with a cache
  // sync between them, and close the session with no CLOSE TRACK of its own. A reserved track
  // or one written in another write type stays incomplete until CLOSE TRACK.
  CSimMediumInfo& i = m_medium->Info();
  const bool tao = (m_page05[2] & 0x0F) == 1;
  const bool test = m_page05[2] & 0x10;
  if (IsCdMedia(i.type) && tao && !test && !i.pressed) {
    CSimTrack* open = i.OpenTrack();
    if (open && open->written > 0 && open->reserved == 0) CloseTrackLayout(*open);
  }
  if (m_daoActive && m_daoNext >= m_cue.back().start) FinishDaoSession();
  if (m_rawActive && m_rawLeadOut >= 0) FinishDaoSession();
  SaveLocked();
}

void CEmulatedRecorder::StartBusy(uint8_t ascq, bool immediate) {
  if (!immediate) return;
  m_busyLeft = m_timing.operationPolls;
  m_busyAscq = ascq;
}

// ---------------------------------------------------------------------------------------------
// Reading

void CEmulatedRecorder::CmdReadCd(CCommandContext& ctx) {
  if (!RequireMedium(ctx)) return;
  const CSimMediumInfo& i = m_medium->Info();
  if (!IsCdMedia(i.type)) return ctx.Fail(kIllegalModeForTrack);
  uint8_t expected = (ctx.cdb[1] >> 2) & 0x07;
  int64_t lba = static_cast<int32_t>(LoadBE32(ctx.cdb + 2));
  uint32_t n = LoadBE24(ctx.cdb + 6);
  uint8_t main = ctx.cdb[9];
  if (ctx.cdb[10] != 0) return ctx.Fail(kInvalidField);  // no sub-channel data
  if (main != 0x10 && main != 0xF8) return ctx.Fail(kInvalidField);
  if (expected > 5) return ctx.Fail(kInvalidField);
  if (n == 0) return;
  if (lba < 0 || lba + n > i.RecordedEnd()) return ctx.Fail(kLbaOutOfRange);
  const CSimTrack* t = i.TrackAt(lba, nullptr);
  if (!t) return ctx.Fail(kUnrecoveredRead);
  bool audio = t->mode == eSimTrackMode::kAudio;
  if ((expected == 1 && !audio) || (expected >= 2 && audio)) return ctx.Fail(kIllegalModeForTrack);
  if (!audio && main != 0x10) return ctx.Fail(kInvalidField);  // data tracks: user data only
  uint32_t size = audio ? 2352 : 2048;
  if (static_cast<uint64_t>(n) * size > ctx.cmd.dataLength || !ctx.cmd.data) return ctx.Fail(kInvalidField);
  for (uint32_t k = 0; k < n; ++k) {
    const CSimTrack* tk = i.TrackAt(lba + k, nullptr);
    if (!tk) return ctx.Fail(kUnrecoveredRead);
    if ((tk->mode == eSimTrackMode::kAudio) != audio) return ctx.Fail(kIllegalModeForTrack);
  }
  if (!m_medium->ReadBlocks(lba, n, size, ctx.cmd.data)) return ctx.Fail(kUnrecoveredRead);
  ctx.out.residual = ctx.cmd.dataLength - n * size;
}

// Tracks that belong in the table of contents: closed tracks (of closed sessions, or closed in
// the open session, which a recorder reports from its PMA).
namespace {
struct CTocTrack {
  const CSimTrack* track;
  uint32_t session;
};
}  // namespace

void CEmulatedRecorder::CmdReadToc(CCommandContext& ctx) {
  if (!RequireMedium(ctx)) return;
  const CSimMediumInfo& i = m_medium->Info();
  bool msf = ctx.cdb[1] & 0x02;
  uint8_t format = ctx.cdb[2] & 0x0F;
  if (format == 0 && (ctx.cdb[9] >> 6)) format = ctx.cdb[9] >> 6;  // older drives: format in byte 9
  uint8_t startTrack = ctx.cdb[6];
  uint16_t alloc = LoadBE16(ctx.cdb + 7);

  if (format == 4) {
    if (i.type != eSimMedia::kCdR && i.type != eSimMedia::kCdRw) return ctx.Fail(kInvalidField);
    uint8_t d[28] = {};
    StoreBE16(d, 26);
    // Byte 4: indicative target writing power 5 (bits 6..4), reference speed 2;
    // byte 6: bit 7 always 1, bit 6 disc type (1 = rewritable), A1/A2/A3 not valid.
    d[4] = 0x52;
    d[5] = 0x40;  // URU: unrestricted use
    d[6] = 0x80 | (i.type == eSimMedia::kCdRw ? 0x40 : 0x00);
    StoreMsf(d + 7, i.atipLeadIn);  // bytes 8..10
    d[7] = 0x00;
    StoreMsf(d + 11, i.atipLeadOut);  // bytes 12..14
    d[11] = 0x00;
    return ctx.Reply(d, sizeof d, alloc);
  }

  std::vector<CTocTrack> toc;
  int64_t leadOut = 0;
  uint32_t lastClosedSession = 0;
  if (i.IsOverwritable()) {
    const bool recorded = i.DiscStatus() == 2 || (i.IsIntermediateDvdRw() && i.highestWritten > 0);
    if (!recorded) return ctx.Fail(kInvalidField);
    toc.push_back({&i.sessions[0].tracks[0], 1});
    leadOut = i.formatted ? i.formattedBlocks : i.highestWritten;
    lastClosedSession = 1;
  } else {
    for (size_t s = 0; s < i.sessions.size(); ++s) {
      const CSimSession& ss = i.sessions[s];
      for (const auto& t : ss.tracks)
        if (t.closed) {
          toc.push_back({&t, static_cast<uint32_t>(s + 1)});
          leadOut = t.start + static_cast<int64_t>(t.written);
        }
      if (ss.closed) {
        leadOut = ss.leadOutStart;
        lastClosedSession = static_cast<uint32_t>(s + 1);
      }
    }
  }
  if (toc.empty()) return ctx.Fail(kInvalidField);  // blank disc: no table of contents
  auto control = [](const CSimTrack& t) -> uint8_t {
    if (t.mode == eSimTrackMode::kAudio) return 0x00;
    return t.packetWritten ? 0x05 : 0x04;  // data, recorded incrementally
  };
  std::vector<uint8_t> r(4, 0);
  if (format == 0) {
    uint8_t first = static_cast<uint8_t>(toc.front().track->number);
    uint8_t last = static_cast<uint8_t>(toc.back().track->number);
    if (startTrack > last && startTrack != 0xAA) return ctx.Fail(kInvalidField);
    r[2] = first;
    r[3] = last;
    for (const auto& e : toc) {
      if (startTrack != 0xAA && e.track->number < startTrack) continue;
      if (startTrack == 0xAA) break;
      uint8_t d[8] = {};
      d[1] = static_cast<uint8_t>(0x10 | control(*e.track));
      d[2] = static_cast<uint8_t>(e.track->number);
      StoreAddress(d + 4, e.track->start, msf);
      r.insert(r.end(), d, d + 8);
    }
    uint8_t d[8] = {};
    d[1] = static_cast<uint8_t>(0x10 | control(*toc.back().track));
    d[2] = 0xAA;
    StoreAddress(d + 4, leadOut, msf);
    r.insert(r.end(), d, d + 8);
  } else if (format == 1) {
    r[2] = 1;
    uint32_t sess = lastClosedSession ? lastClosedSession : toc.back().session;
    r[3] = static_cast<uint8_t>(sess);
    const CTocTrack* first = nullptr;
    for (const auto& e : toc)
      if (e.session == sess) {
        first = &e;
        break;
      }
    uint8_t d[8] = {};
    d[1] = static_cast<uint8_t>(0x10 | control(*first->track));
    d[2] = static_cast<uint8_t>(first->track->number);
    StoreAddress(d + 4, first->track->start, msf);
    r.insert(r.end(), d, d + 8);
  } else {
    return ctx.Fail(kInvalidField);
  }
  StoreBE16(r.data(), static_cast<uint16_t>(r.size() - 2));
  ctx.Reply(r, alloc);
}

void CEmulatedRecorder::CmdReadDiscInfo(CCommandContext& ctx) {
  if (!RequireMedium(ctx)) return;
  if (ctx.cdb[1] & 0x07) return ctx.Fail(kInvalidField);  // only standard disc information
  const CSimMediumInfo& i = m_medium->Info();
  uint8_t d[34] = {};
  StoreBE16(d, 32);
  int status = i.DiscStatus();
  int last = i.LastSessionState();
  d[2] = static_cast<uint8_t>((i.erasable ? 0x10 : 0) | (last << 2) | status);
  uint32_t sessions = static_cast<uint32_t>(i.sessions.size());
  const CSimSession& ls = i.sessions.back();
  uint32_t firstInLast = ls.tracks.front().number;
  uint32_t lastInLast = ls.tracks.back().number;
  d[3] = static_cast<uint8_t>(i.sessions.front().tracks.front().number);
  d[4] = static_cast<uint8_t>(sessions);
  d[5] = static_cast<uint8_t>(firstInLast);
  d[6] = static_cast<uint8_t>(lastInLast);
  d[9] = static_cast<uint8_t>(sessions >> 8);
  d[10] = static_cast<uint8_t>(firstInLast >> 8);
  d[11] = static_cast<uint8_t>(lastInLast >> 8);
  d[7] = 0x20;  // URU
  if (i.type == eSimMedia::kDvdPlusRw) d[7] |= i.bgFormat & 0x03;
  bool xa = false;
  for (const auto& s : i.sessions)
    for (const auto& t : s.tracks) xa = xa || t.xa;
  d[8] = IsCdMedia(i.type) ? (xa ? 0x20 : 0x00) : 0x00;
  if (IsCdMedia(i.type)) {
    if (status == 2) {
      std::memset(d + 16, 0xFF, 8);  // complete disc: no further lead-in, no lead-out limit
    } else {
      uint32_t leadIn = i.atipLeadIn;
      if (sessions > 1) {
        const CSimSession& prev = i.sessions[sessions - 2];
        int64_t lo = prev.leadOutStart + (sessions == 2 ? kCdFirstLeadOut : kCdLaterLeadOut);
        leadIn = FramesOfLba(lo);
      }
      StoreMsf(d + 16, leadIn);
      StoreMsf(d + 20, i.atipLeadOut);
    }
  } else {
    StoreBE32(d + 16, static_cast<uint32_t>(ls.tracks.front().start));
    StoreBE32(d + 20, i.capacity);
  }
  ctx.Reply(d, sizeof d, LoadBE16(ctx.cdb + 7));
}

void CEmulatedRecorder::CmdReadTrackInfo(CCommandContext& ctx) {
  if (!RequireMedium(ctx)) return;
  const CSimMediumInfo& i = m_medium->Info();
  uint8_t type = ctx.cdb[1] & 0x03;
  uint32_t number = LoadBE32(ctx.cdb + 2);
  const CSimTrack* t = nullptr;
  uint32_t session = 0;
  if (type == 0) {
    // The track whose extent (as reported, the invisible track up to the end) holds the LBA.
    int64_t lba = static_cast<int32_t>(number);
    for (size_t s = 0; s < i.sessions.size() && !t; ++s)
      for (const auto& tr : i.sessions[s].tracks)
        if (lba >= tr.start && lba < tr.start + static_cast<int64_t>(i.TrackLength(tr))) {
          t = &tr;
          session = static_cast<uint32_t>(s + 1);
          break;
        }
  } else if (type == 1) {
    if (number == 0xFF) {
      if (!i.sessions.back().closed && !i.sessions.back().tracks.back().closed) {
        t = &i.sessions.back().tracks.back();
        session = static_cast<uint32_t>(i.sessions.size());
      }
    } else {
      for (size_t s = 0; s < i.sessions.size() && !t; ++s)
        for (const auto& tr : i.sessions[s].tracks)
          if (tr.number == number) {
            t = &tr;
            session = static_cast<uint32_t>(s + 1);
          }
    }
  } else if (type == 2) {
    if (number >= 1 && number <= i.sessions.size()) {
      t = &i.sessions[number - 1].tracks.front();
      session = number;
    }
  } else {
    return ctx.Fail(kInvalidField);
  }
  if (!t) return ctx.Fail(kInvalidField);
  uint8_t d[48] = {};
  StoreBE16(d, 46);
  d[2] = static_cast<uint8_t>(t->number);
  d[3] = static_cast<uint8_t>(session);
  d[32] = static_cast<uint8_t>(t->number >> 8);
  d[33] = static_cast<uint8_t>(session >> 8);
  bool invisible = !t->closed && !i.IsOverwritable() && !i.pressed;
  bool blank = invisible && t->written == 0 && t->reserved == 0;
  uint8_t trackMode = t->mode == eSimTrackMode::kAudio ? 0x00 : (t->packetWritten ? 0x05 : 0x04);
  if (blank) trackMode = m_page05[3] & 0x0F;  // the mode the drive would record
  d[5] = trackMode;
  d[6] = static_cast<uint8_t>((t->reserved && !t->closed ? 0x80 : 0) | (blank ? 0x40 : 0) |
                              (t->packetWritten || (IsDvdMedia(i.type) && !i.IsOverwritable()) ? 0x20 : 0) |
                              (blank ? 0x0F : (t->xa ? 0x02 : 0x01)));
  uint32_t size = i.TrackLength(*t);
  StoreBE32(d + 8, static_cast<uint32_t>(t->start));
  bool writable = invisible && !i.finalized && (!t->reserved || t->written < t->reserved);
  if (i.type == eSimMedia::kDvdPlusRw && !i.formatted) writable = true;
  int64_t nwa = t->start + static_cast<int64_t>(t->written);
  if (i.IsIntermediateDvdRw()) {
    // Appending in restricted overwrite: after what was written, on an ECC boundary.
    writable = true;
    nwa = RoundUp(i.highestWritten, kDvdEccBlocks);
  }
  if (writable) {
    d[7] |= 0x01;
    StoreBE32(d + 12, static_cast<uint32_t>(nwa));
    uint32_t free = t->reserved ? t->reserved - t->written
                                : (nwa < i.capacity ? static_cast<uint32_t>(i.capacity - nwa) : 0);
    if (i.IsIntermediateDvdRw())
      free = nwa < i.formattedBlocks ? static_cast<uint32_t>(i.formattedBlocks - nwa) : 0;
    if (i.type == eSimMedia::kDvdPlusRw) free = i.capacity;
    StoreBE32(d + 16, free);
  }
  if (IsDvdMedia(i.type) && !i.IsOverwritable() && t->written > 0) {
    d[7] |= 0x02;
    StoreBE32(d + 28, static_cast<uint32_t>(t->start + t->written - 1));
  }
  StoreBE32(d + 20, IsDvdMedia(i.type) ? kDvdEccBlocks : 0);
  StoreBE32(d + 24, size);
  ctx.Reply(d, sizeof d, LoadBE16(ctx.cdb + 7));
}

// ---------------------------------------------------------------------------------------------
// Configuration

void CEmulatedRecorder::CmdGetConfiguration(CCommandContext& ctx) {
  uint8_t rt = ctx.cdb[1] & 0x03;
  if (rt == 3) return ctx.Fail(kInvalidField);
  uint16_t startFeature = LoadBE16(ctx.cdb + 2);
  uint16_t alloc = LoadBE16(ctx.cdb + 7);
  eSimMedia m = (m_medium && !m_trayOpen) ? m_medium->Info().type : eSimMedia::kNone;
  bool readable = m != eSimMedia::kNone && (m_profile.readsMedia & MediaBit(m));
  bool restricted = m == eSimMedia::kDvdRw && m_medium->Info().formatted;
  uint16_t current = readable ? ProfileNumber(m, restricted) : 0;
  auto writes = [&](eSimMedia x) { return (m_profile.writesMedia & MediaBit(x)) != 0; };
  auto reads = [&](eSimMedia x) { return (m_profile.readsMedia & MediaBit(x)) != 0; };
  bool cdWriter = writes(eSimMedia::kCdR);
  bool dvd = reads(eSimMedia::kDvdRom);
  bool isCdRec = m == eSimMedia::kCdR || m == eSimMedia::kCdRw;

  struct CFeature {
    uint16_t code;
    bool current;
    std::vector<uint8_t> data;
    uint8_t version = 0;
    bool persistent = false;
  };
  std::vector<CFeature> features;
  {
    // Profile list, highest profile number first; the loaded medium's profile is current.
    std::vector<uint16_t> profiles;
    const eSimMedia all[] = {eSimMedia::kDvdPlusR, eSimMedia::kDvdPlusRw, eSimMedia::kDvdRw,
                             eSimMedia::kDvdRw,    eSimMedia::kDvdRam,    eSimMedia::kDvdR,
                             eSimMedia::kDvdRom,   eSimMedia::kCdRw,      eSimMedia::kCdR,
                             eSimMedia::kCdRom};
    for (size_t k = 0; k < sizeof all / sizeof all[0]; ++k) {
      eSimMedia x = all[k];
      bool listed = (x == eSimMedia::kCdRom || x == eSimMedia::kDvdRom) ? reads(x) : writes(x) || (reads(x) && x != eSimMedia::kDvdRw);
      if (!listed) continue;
      uint16_t num = ProfileNumber(x, k == 3);  // the first kDvdRw row is sequential, the second restricted
      if (x == eSimMedia::kDvdRw && !writes(x)) continue;
      profiles.push_back(num);
    }
    std::vector<uint8_t> d;
    for (uint16_t num : profiles) {
      uint8_t e[4] = {};
      StoreBE16(e, num);
      e[2] = num == current ? 1 : 0;
      d.insert(d.end(), e, e + 4);
    }
    features.push_back({0x0000, true, d, 0, true});
  }
  features.push_back({0x0001, true, {0, 0, 0, 2, 1, 0, 0, 0}, 1, true});  // core: ATAPI, DBE
  features.push_back({0x0002, true, {0x02, 0, 0, 0}, 1, true});           // morphing: async events
  features.push_back({0x0003, true, {static_cast<uint8_t>(m_profile.capBytes[4] & 0xED), 0, 0, 0}, 0, true});
  {
    std::vector<uint8_t> d(8, 0);
    StoreBE32(d.data(), 2048);
    StoreBE16(d.data() + 4, dvd && IsDvdMedia(m) ? 16 : 1);
    features.push_back({0x0010, readable, d, 0, false});
  }
  features.push_back({0x001D, readable && IsCdMedia(m), {}, 0, false});
  features.push_back({0x001E, readable && IsCdMedia(m), {0x01, 0, 0, 0}, 2, false});  // CD-Text read
  if (dvd) features.push_back({0x001F, readable && IsDvdMedia(m), {0, 0, 0, 0}, 1, false});
  bool overwritable = readable && m_medium->Info().IsOverwritable();
  if (writes(eSimMedia::kDvdRam) || writes(eSimMedia::kDvdPlusRw)) {
    std::vector<uint8_t> d(12, 0);
    if (overwritable) StoreBE32(d.data(), m_medium->Info().formattedBlocks - 1);
    StoreBE32(d.data() + 4, 2048);
    StoreBE16(d.data() + 8, 16);
    features.push_back({0x0020, overwritable && m != eSimMedia::kDvdRw, d, 0, false});
  }
  if (cdWriter || writes(eSimMedia::kDvdR)) {
    // Incremental streaming writable: data block types 0, 8, 10 supported; BUF; one link size.
    std::vector<uint8_t> d = {0x05, 0x01, static_cast<uint8_t>(m_profile.bufferUnderrunFree ? 0x01 : 0), 1, 7, 0, 0, 0};
    bool cur = readable && (isCdRec || m == eSimMedia::kDvdR || (m == eSimMedia::kDvdRw && !restricted));
    features.push_back({0x0021, cur, d, 1, false});
  }
  if (writes(eSimMedia::kDvdRw) || writes(eSimMedia::kDvdPlusRw) || writes(eSimMedia::kDvdRam)) {
    bool cur = readable && (m == eSimMedia::kDvdRw || m == eSimMedia::kDvdPlusRw || m == eSimMedia::kDvdRam);
    features.push_back({0x0023, cur, {0, 0, 0, 0}, 0, false});
    features.push_back({0x0024, readable && m == eSimMedia::kDvdRam, {0x80, 0, 0, 0}, 0, false});
  }
  if (writes(eSimMedia::kDvdRw)) features.push_back({0x0026, readable && restricted, {0, 0, 0, 0}, 0, false});
  if (writes(eSimMedia::kDvdPlusRw))
    features.push_back({0x002A, readable && m == eSimMedia::kDvdPlusRw, {0x01, 0x00, 0, 0}, 0, false});
  if (writes(eSimMedia::kDvdPlusR))
    features.push_back({0x002B, readable && m == eSimMedia::kDvdPlusR, {0x01, 0, 0, 0}, 0, false});
  if (cdWriter) {
    uint8_t buf = m_profile.bufferUnderrunFree ? 0x40 : 0;
    uint8_t test = m_profile.testWrite ? 0x04 : 0;
    uint8_t rw = writes(eSimMedia::kCdRw) ? 0x02 : 0;
    // TAO: data types 0 (audio), 8, 10, 12, 13 in bytes 6..7 (bit n = block type n).
    std::vector<uint8_t> tao = {static_cast<uint8_t>(buf | test | rw), 0, 0x35, 0x01};
    features.push_back({0x002D, readable && isCdRec, tao, 2, false});
    if (m_profile.writeTypes & 0x0C) {
      uint8_t sao = (m_profile.writeTypes & 0x04) ? 0x20 : 0;
      uint8_t raw = (m_profile.writeTypes & 0x08) ? 0x18 : 0;  // raw and raw multi-session
      uint8_t sub = (m_profile.writeTypes & 0x08) && (m_profile.rawBlockTypes & 0x0C) ? 0x01 : 0;
      std::vector<uint8_t> cm = {static_cast<uint8_t>(buf | sao | raw | test | rw | sub), 0, 0x03, 0xE8};
      features.push_back({0x002E, readable && isCdRec, cm, 0, false});
    }
  }
  if (writes(eSimMedia::kDvdR)) {
    uint8_t d0 = static_cast<uint8_t>((m_profile.bufferUnderrunFree ? 0x40 : 0) | (m_profile.testWrite ? 0x04 : 0) |
                                      (writes(eSimMedia::kDvdRw) ? 0x02 : 0));
    features.push_back({0x002F, readable && (m == eSimMedia::kDvdR || (m == eSimMedia::kDvdRw && !restricted)),
                        {d0, 0, 0, 0}, 1, false});
  }

  std::vector<uint8_t> r(8, 0);
  StoreBE16(r.data() + 6, current);
  for (const auto& f : features) {
    if (rt == 2 ? f.code != startFeature : f.code < startFeature) continue;
    if (rt == 1 && !f.current) continue;
    uint8_t h[4];
    StoreBE16(h, f.code);
    h[2] = static_cast<uint8_t>((f.version << 2) | (f.persistent ? 0x02 : 0) | (f.current ? 0x01 : 0));
    h[3] = static_cast<uint8_t>(f.data.size());
    r.insert(r.end(), h, h + 4);
    r.insert(r.end(), f.data.begin(), f.data.end());
  }
  StoreBE32(r.data(), static_cast<uint32_t>(r.size() - 4));
  ctx.Reply(r, alloc);
}

void CEmulatedRecorder::CmdReadDvdStructure(CCommandContext& ctx) {
  if (!(m_profile.readsMedia & MediaBit(eSimMedia::kDvdRom))) return ctx.Fail(kInvalidOpcode);
  if (!RequireMedium(ctx)) return;
  const CSimMediumInfo& i = m_medium->Info();
  const uint8_t format = ctx.cdb[7];
  if (format != 0x00 && format != 0x01 && format != 0x0E && format != 0xFF) return ctx.Fail(kInvalidField);
  if (!IsDvdMedia(i.type)) return ctx.Fail(kCannotReadMediumFormat);
  if (ctx.cdb[6] != 0) return ctx.Fail(kInvalidField);  // single layer
  const bool prePits = i.type == eSimMedia::kDvdR || i.type == eSimMedia::kDvdRw;
  if (format == 0xFF) {
    // The structures this drive reads from the medium: code, readable (RDS), length.
    std::vector<uint8_t> r(4, 0);
    for (const auto& [code, length] : std::initializer_list<std::pair<uint8_t, uint16_t>>{
             {0x00, 2048 + 4}, {0x01, 4 + 4}, {0x0E, 40 + 4}, {0xFF, 0}}) {
      if (code == 0x0E && !prePits) continue;
      const uint8_t e[4] = {code, 0x40, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
      r.insert(r.end(), e, e + 4);
    }
    StoreBE16(r.data(), static_cast<uint16_t>(r.size() - 2));
    return ctx.Reply(r, LoadBE16(ctx.cdb + 8));
  }
  if (format == 0x01) {
    // Copyright information: no protection system, playable in every region.
    const uint8_t r[8] = {0, 6, 0, 0, 0x00, 0x00, 0, 0};
    return ctx.Reply(r, sizeof r, LoadBE16(ctx.cdb + 8));
  }
  if (format == 0x0E) {
    // Pre-recorded information in the lead-in (the land pre-pits of DVD-R/-RW): fields 1 to 5,
    // the last address of the data area and the maker's identification in fields 3 and 4.
    if (!prePits) return ctx.Fail(kInvalidField);
    std::vector<uint8_t> r(4 + 40, 0);
    StoreBE16(r.data(), static_cast<uint16_t>(r.size() - 2));
    uint8_t* f = r.data() + 4;
    for (uint8_t k = 0; k < 5; ++k) f[8 * k] = static_cast<uint8_t>(k + 1);
    f[2] = i.erasable ? 0x10 : 0x00;
    StoreBE24(f + 3, 0x030000 + i.capacity - 1);
    std::memcpy(f + 8 * 2 + 1, "ORVANE", 6);
    std::memcpy(f + 8 * 3 + 1, "SIM001", 6);
    return ctx.Reply(r, LoadBE16(ctx.cdb + 8));
  }
  std::vector<uint8_t> r(4 + 2048, 0);
  StoreBE16(r.data(), 2050);
  uint8_t* p = r.data() + 4;
  p[0] = static_cast<uint8_t>((i.bookType << 4) | (i.type == eSimMedia::kDvdRam ? 0x06 : 0x02));
  p[1] = 0x02;  // 120 mm, maximum rate 10.08 Mbit/s
  uint8_t layerType = i.type == eSimMedia::kDvdRom ? 0x01 : (i.erasable ? 0x04 : 0x02);
  p[2] = layerType;  // one layer, parallel track path
  p[3] = 0x10;
  StoreBE32(p + 4, 0x030000);  // first physical sector of the data area
  StoreBE32(p + 8, 0x030000 + i.capacity - 1);
  ctx.Reply(r, LoadBE16(ctx.cdb + 8));
}

void CEmulatedRecorder::CmdReadFormatCapacities(CCommandContext& ctx) {
  if (!RequireMedium(ctx)) return;
  const CSimMediumInfo& i = m_medium->Info();
  std::vector<uint8_t> r(4, 0);
  auto add = [&](uint32_t blocks, uint8_t typeByte, uint32_t param) {
    uint8_t d[8];
    StoreBE32(d, blocks);
    d[4] = typeByte;
    StoreBE24(d + 5, param);
    r.insert(r.end(), d, d + 8);
  };
  bool formatted = i.formatted;
  uint32_t currentBlocks = formatted ? i.formattedBlocks : i.capacity;
  add(currentBlocks, formatted ? 0x02 : 0x01, 2048);
  switch (i.type) {
    case eSimMedia::kDvdPlusRw:
      add(i.capacity, 0x26 << 2, 0);
      break;
    case eSimMedia::kDvdRw:
      add(i.capacity, 0x00 << 2, kDvdEccBlocks);
      if (formatted) add(i.capacity, 0x13 << 2, kDvdEccBlocks);
      add(i.capacity, 0x15 << 2, kDvdEccBlocks);
      break;
    case eSimMedia::kDvdRam:
      add(i.capacity, 0x00 << 2, 2048);
      break;
    default:
      break;
  }
  r[3] = static_cast<uint8_t>(r.size() - 4);
  ctx.Reply(r, LoadBE16(ctx.cdb + 7));
}

// ---------------------------------------------------------------------------------------------
// Format and blank

void CEmulatedRecorder::CmdFormatUnit(CCommandContext& ctx) {
  if (!(m_profile.writesMedia & (MediaBit(eSimMedia::kDvdRw) | MediaBit(eSimMedia::kDvdPlusRw) | MediaBit(eSimMedia::kDvdRam))))
    return ctx.Fail(kInvalidOpcode);
  if (!RequireMedium(ctx)) return;
  if ((ctx.cdb[1] & 0x17) != 0x11) return ctx.Fail(kInvalidField);  // FmtData with format code 001b
  const uint8_t* p = ctx.ParameterList(12);
  if (!p) return ctx.Fail(kParameterLengthError);
  if (LoadBE16(p + 2) != 8 || (p[1] & 0x80) == 0) return ctx.Fail(kInvalidParameterList);
  bool immediate = p[1] & 0x02;
  uint32_t blocks = LoadBE32(p + 4);
  uint8_t type = p[8] >> 2;
  uint32_t param = LoadBE24(p + 9);
  CSimMediumInfo& i = m_medium->Info();
  if (!(m_profile.writesMedia & MediaBit(i.type))) return ctx.Fail(kIncompatibleMedium);
  auto resetSingleTrack = [&]() {
    i.sessions.clear();
    CSimSession s;
    s.tracks.push_back(CSimTrack{});
    i.sessions.push_back(s);
    i.finalized = false;
    i.highestWritten = 0;
  };
  if (type == 0x26) {
    if (i.type != eSimMedia::kDvdPlusRw) return ctx.Fail(kInvalidParameterList);
    bool restart = param & 1;
    if (restart && i.bgFormat != 1) return ctx.Fail(kInvalidParameterList);
    if (blocks != 0xFFFFFFFF && blocks > i.capacity) return ctx.Fail(kInvalidParameterList);
    if (!i.formatted) {
      m_medium->Discard();
      resetSingleTrack();
      i.formatted = true;
      i.formattedBlocks = i.capacity;
    }
    // Background format: the drive is ready at once and formats while it writes.
    if (i.bgFormat != 3) i.bgFormat = 2;
    SaveLocked();
    return;
  }
  if (type == 0x15 || type == 0x00 || type == 0x13) {
    if (i.type == eSimMedia::kDvdRam) {
      if (type != 0x00) return ctx.Fail(kInvalidParameterList);
      m_medium->Discard();
      resetSingleTrack();
      i.highestWritten = 0;
    } else if (i.type == eSimMedia::kDvdRw) {
      if (param != kDvdEccBlocks) return ctx.Fail(kInvalidParameterList);
      if (type == 0x13) {
        // Quick grow: the restricted-overwrite area grows to the whole disc; data stay.
        if (!i.formatted) return ctx.Fail(kInvalidParameterList);
        i.formattedBlocks = i.capacity;
        i.roIntermediate = true;
      } else {
        m_medium->Discard();
        resetSingleTrack();
        i.formatted = true;
        i.formattedBlocks = i.capacity;
        i.roIntermediate = type == 0x15;  // a full format leaves the disc complete
      }
    } else {
      return ctx.Fail(kInvalidParameterList);
    }
    SaveLocked();
    StartBusy(0x07, immediate);
    return;
  }
  ctx.Fail(kInvalidParameterList);
}

void CEmulatedRecorder::CmdBlank(CCommandContext& ctx) {
  if (!(m_profile.writesMedia & (MediaBit(eSimMedia::kCdRw) | MediaBit(eSimMedia::kDvdRw)))) return ctx.Fail(kInvalidOpcode);
  if (!RequireMedium(ctx)) return;
  uint8_t type = ctx.cdb[1] & 0x07;
  bool immediate = ctx.cdb[1] & 0x10;
  if (type > 1) return ctx.Fail(kInvalidField);  // full (0) and minimal (1) blanking only
  CSimMediumInfo& i = m_medium->Info();
  if (!(i.type == eSimMedia::kCdRw || i.type == eSimMedia::kDvdRw) || !(m_profile.writesMedia & MediaBit(i.type)))
    return ctx.Fail(kCannotWriteMedium);
  m_medium->Discard();
  i.sessions.clear();
  CSimSession s;
  s.tracks.push_back(CSimTrack{});
  i.sessions.push_back(s);
  i.finalized = false;
  i.formatted = false;
  i.formattedBlocks = 0;
  i.highestWritten = 0;
  i.roIntermediate = false;
  m_daoActive = m_rawActive = false;
  SaveLocked();
  StartBusy(0x07, immediate);
}

// ---------------------------------------------------------------------------------------------
// Track and session layout

int64_t CEmulatedRecorder::NextSessionStart(int64_t leadOutStart) const {
  const CSimMediumInfo& i = m_medium->Info();
  if (IsCdMedia(i.type)) {
    uint32_t leadOut = i.sessions.size() == 1 ? kCdFirstLeadOut : kCdLaterLeadOut;
    return leadOutStart + leadOut + kCdLeadIn + kCdPreGap;
  }
  return RoundUp(static_cast<uint32_t>(leadOutStart), kDvdEccBlocks) + kDvdBorderBlocks;
}

// Makes a track of the open session complete: a reserved track is padded to its reserved size,
// an invisible CD track gets its run-out, a DVD track is padded to the ECC boundary. Closing
// the invisible track opens the next one behind it (after link and run-in on CD).
void CEmulatedRecorder::CloseTrackLayout(CSimTrack& track) {
  CSimMediumInfo& i = m_medium->Info();
  const bool cd = IsCdMedia(i.type);
  CSimSession& s = i.sessions.back();
  const bool wasInvisible = &s.tracks.back() == &track && track.reserved == 0;
  if (track.reserved) {
    track.written = track.reserved;
  } else if (cd) {
    track.written += kCdRunOut;
    track.packetWritten = true;
  } else {
    track.written = RoundUp(track.written, kDvdEccBlocks);
  }
  track.closed = true;
  if (!wasInvisible) return;
  int64_t next = track.start + static_cast<int64_t>(track.written) + (cd ? kCdLinkRunIn : 0);
  if (next >= i.capacity) return;
  CSimTrack nt;
  nt.number = track.number + 1;
  nt.start = static_cast<int32_t>(next);
  s.tracks.push_back(nt);  // invalidates `track`
}

// Closes the open session: drops its empty invisible track, records the lead-out, and either
// opens the next session's invisible track or finalises the disc.
void CEmulatedRecorder::CloseSessionLayout(bool keepAppendable) {
  CSimMediumInfo& i = m_medium->Info();
  CSimSession& s = i.sessions.back();
  if (!s.tracks.empty() && !s.tracks.back().closed && s.tracks.back().written == 0 && s.tracks.back().reserved == 0)
    s.tracks.pop_back();
  const CSimTrack& last = s.tracks.back();
  s.leadOutStart = last.start + static_cast<int32_t>(last.written);
  s.closed = true;
  uint32_t nextNumber = last.number + 1;
  int64_t next = NextSessionStart(s.leadOutStart);
  if (!keepAppendable || next + 300 >= i.capacity || nextNumber > 99 * (IsCdMedia(i.type) ? 1 : 100)) {
    i.finalized = true;
    return;
  }
  CSimSession ns;
  CSimTrack t;
  t.number = nextNumber;
  t.start = static_cast<int32_t>(next);
  ns.tracks.push_back(t);
  i.sessions.push_back(ns);
}

void CEmulatedRecorder::CmdCloseTrackSession(CCommandContext& ctx) {
  if (!m_profile.writesMedia) return ctx.Fail(kInvalidOpcode);
  if (!RequireMedium(ctx)) return;
  CSimMediumInfo& i = m_medium->Info();
  bool immediate = ctx.cdb[1] & 0x01;
  uint8_t function = ctx.cdb[2] & 0x07;
  uint16_t number = LoadBE16(ctx.cdb + 4);
  if (i.pressed || !(m_profile.writesMedia & MediaBit(i.type))) return ctx.Fail(kCannotWriteMedium);
  bool testMode = m_page05[2] & 0x10;

  // Which functions the medium knows.
  bool cd = IsCdMedia(i.type);
  bool seqDvd = i.type == eSimMedia::kDvdR || (i.type == eSimMedia::kDvdRw && !i.formatted);
  bool plusR = i.type == eSimMedia::kDvdPlusR;
  bool overwritable = i.IsOverwritable();
  bool known = (function == 1 || function == 2) && (cd || seqDvd || plusR || overwritable);
  known = known || ((function == 5 || function == 6) && plusR) || (function == 3 && overwritable);
  if (i.type == eSimMedia::kDvdRam) known = false;
  if (!known) return ctx.Fail(kInvalidField);

  if (overwritable) {
    // DVD+RW: function 3 stops background formatting so the disc is readable elsewhere; the
    // format resumes (status 1, restart) on the next FORMAT UNIT. Function 2 completes it (a
    // real drive formats the rest of the disc first). DVD-RW restricted overwrite: a session
    // close ends the intermediate state, the disc reads as complete.
    if (i.type == eSimMedia::kDvdPlusRw) {
      if (function == 3 && i.bgFormat == 2) i.bgFormat = 1;
      if (function == 2 && (i.bgFormat == 1 || i.bgFormat == 2)) i.bgFormat = 3;
    }
    if (i.type == eSimMedia::kDvdRw && function == 2) i.roIntermediate = false;
    SaveLocked();
    StartBusy(0x08, immediate);
    return;
  }
  if (i.finalized) return ctx.Fail(kCommandSequenceError);
  if (testMode) {
    // Simulation: nothing was recorded, so there is nothing to close.
    m_testNext = -1;
    StartBusy(0x08, immediate);
    return;
  }
  if (function == 1) {
    CSimTrack* t = i.FindTrack(number);
    if (!t) return ctx.Fail(kInvalidField);
    bool inOpenSession = false;
    for (auto& tr : i.sessions.back().tracks) inOpenSession = inOpenSession || &tr == t;
    if (t->closed || !inOpenSession || i.sessions.back().closed) return;  // already complete: nothing to do
    if (t->written == 0 && t->reserved == 0) return;  // the empty invisible track
    CloseTrackLayout(*t);
    SaveLocked();
    StartBusy(0x08, immediate);
    return;
  }
  // Close session (2) or finalise (5, 6).
  CSimSession& s = i.sessions.back();
  if (s.closed) return ctx.Fail(kCommandSequenceError);
  bool anyClosed = false;
  for (const auto& t : s.tracks) {
    if (!t.closed && t.reserved) return ctx.Fail(kEmptyReservedTrack);
    if (!t.closed && t.written) return ctx.Fail(kSessionFixationIncompleteTrack);
    anyClosed = anyClosed || t.closed;
  }
  if (!anyClosed) {
    // DVD+R: finalising a disc whose last session is still empty closes the disc after the
    // sessions already recorded.
    if (plusR && (function == 5 || function == 6) && i.sessions.size() > 1) {
      i.sessions.pop_back();
      i.finalized = true;
      SaveLocked();
      StartBusy(0x08, immediate);
      return;
    }
    return ctx.Fail(kCommandSequenceError);  // nothing recorded in this session
  }
  bool keep;
  if (plusR) keep = function == 2;
  else keep = ((m_page05[3] >> 6) & 3) == 3;
  CloseSessionLayout(keep);
  SaveLocked();
  StartBusy(0x08, immediate);
}

void CEmulatedRecorder::CmdReserveTrack(CCommandContext& ctx) {
  if (!m_profile.writesMedia) return ctx.Fail(kInvalidOpcode);
  if (!RequireMedium(ctx)) return;
  CSimMediumInfo& i = m_medium->Info();
  if (ctx.cdb[1] & 0x01) return ctx.Fail(kInvalidField);  // reservation by address: not supported
  uint32_t size = LoadBE32(ctx.cdb + 5);
  if (i.pressed || i.IsOverwritable() || !(m_profile.writesMedia & MediaBit(i.type))) return ctx.Fail(kCannotWriteMedium);
  CSimTrack* t = i.OpenTrack();
  if (!t || t->written != 0 || t->reserved != 0 || &i.sessions.back().tracks.back() != t)
    return ctx.Fail(kCommandSequenceError);
  if (size == 0) return ctx.Fail(kInvalidField);
  bool cd = IsCdMedia(i.type);
  uint32_t len = cd ? size : RoundUp(size, kDvdEccBlocks);
  int64_t next = t->start + static_cast<int64_t>(len) + (cd ? kCdLinkRunIn : 0);
  if (t->start + static_cast<int64_t>(len) > i.capacity) return ctx.Fail(kLbaOutOfRange);
  t->reserved = len;
  t->packetWritten = !cd;
  if (next < i.capacity) {
    CSimTrack nt;
    nt.number = t->number + 1;
    nt.start = static_cast<int32_t>(next);
    i.sessions.back().tracks.push_back(nt);
  }
  SaveLocked();
}

void CEmulatedRecorder::CmdSendOpc(CCommandContext& ctx) {
  if (!m_profile.writesMedia) return ctx.Fail(kInvalidOpcode);
  if (!RequireMedium(ctx)) return;
  if (m_faults.refuseOpc) return ctx.Fail(kInvalidField);
  if (LoadBE16(ctx.cdb + 7) != 0) return ctx.Fail(kInvalidField);  // no OPC table sent
  const CSimMediumInfo& i = m_medium->Info();
  if (i.pressed || !(m_profile.writesMedia & MediaBit(i.type))) return ctx.Fail(kCannotWriteMedium);
  m_opcDone = ctx.cdb[1] & 0x01;
}

// ---------------------------------------------------------------------------------------------
// Cue sheet

void CEmulatedRecorder::CmdSendCueSheet(CCommandContext& ctx) {
  if (!(m_profile.writesMedia & MediaBit(eSimMedia::kCdR)) || !(m_profile.writeTypes & 0x04))
    return ctx.Fail(kInvalidOpcode);
  if (!RequireMedium(ctx)) return;
  CSimMediumInfo& i = m_medium->Info();
  uint32_t len = LoadBE24(ctx.cdb + 6);
  if ((m_page05[2] & 0x0F) != 2) return ctx.Fail(kCommandSequenceError);
  if (!(i.type == eSimMedia::kCdR || i.type == eSimMedia::kCdRw) || !(m_profile.writesMedia & MediaBit(i.type)))
    return ctx.Fail(kCannotWriteMedium);
  CSimTrack* open = i.OpenTrack();
  if (!open || open->written || open->reserved || i.sessions.back().tracks.size() != 1)
    return ctx.Fail(kCommandSequenceError);  // session-at-once needs an empty session
  if (len == 0 || len % 8 != 0 || len > 8 * 1000) return ctx.Fail(kParameterLengthError);
  const uint8_t* p = ctx.ParameterList(len);
  if (!p) return ctx.Fail(kParameterLengthError);
  size_t n = len / 8;
  std::vector<CCueRegion> regions;
  bool leadIn = false;
  int expectTno = static_cast<int>(open->number);
  int lastIndex = -1;
  int64_t lastTime = -1;
  uint8_t curTno = 0;
  bool haveIndex1 = false;
  for (size_t k = 0; k < n; ++k) {
    const uint8_t* e = p + 8 * k;
    uint8_t adr = e[0] & 0x0F, ctrl = e[0] >> 4, tno = e[1], index = e[2], form = e[3];
    if (adr == 2 || adr == 3) {
      // Catalogue number (before the lead-in) or ISRC (before its track): entries come in pairs.
      if (k + 1 >= n || (p[8 * (k + 1)] & 0x0F) != adr) return ctx.Fail(kInvalidParameterList);
      if (adr == 2 && (k != 0 || leadIn)) return ctx.Fail(kInvalidParameterList);
      ++k;
      continue;
    }
    if (adr != 1) return ctx.Fail(kInvalidParameterList);
    if (e[5] > 99 || e[6] > 59 || e[7] > 74 || e[4] & 0x3F) return ctx.Fail(kInvalidParameterList);
    int blockSize = CueFormBlockSize(form);
    if (blockSize < 0) return ctx.Fail(kInvalidParameterList);
    int64_t frames = e[5] * 4500 + e[6] * 75 + e[7];
    if (tno == 0) {
      if (leadIn || !regions.empty() || index != 0 || blockSize != 0) return ctx.Fail(kInvalidParameterList);
      leadIn = true;
      continue;
    }
    if (!leadIn) return ctx.Fail(kInvalidParameterList);
    bool data = ctrl & 0x04;
    if (tno == 0xAA) {
      if (k != n - 1 || index != 1 || !haveIndex1 || blockSize != 0) return ctx.Fail(kInvalidParameterList);
    } else {
      if (tno < 1 || tno > 99) return ctx.Fail(kInvalidParameterList);
      if (tno != curTno) {
        if (tno != expectTno || (curTno && !haveIndex1)) return ctx.Fail(kInvalidParameterList);
        ++expectTno;
        curTno = tno;
        lastIndex = -1;
        haveIndex1 = false;
      }
      if (index > 99 || static_cast<int>(index) <= lastIndex || (index > 1 && !haveIndex1) ||
          (lastIndex == -1 && index > 1))
        return ctx.Fail(kInvalidParameterList);
      if (index == 1) haveIndex1 = true;
      lastIndex = index;
      // The main-data form must match the track type of CTRL.
      bool dataForm = form >= 0x10;
      if (blockSize == 0 && index != 0) return ctx.Fail(kInvalidParameterList);
      if (blockSize != 0 && dataForm != data) return ctx.Fail(kInvalidParameterList);
    }
    if (frames <= lastTime) return ctx.Fail(kInvalidParameterList);
    lastTime = frames;
    CCueRegion r;
    r.start = frames - 150;
    r.tno = tno;
    r.index = index;
    r.form = form;
    r.ctrl = ctrl;
    if (!regions.empty()) regions.back().end = r.start;
    regions.push_back(r);
  }
  if (!leadIn || regions.size() < 2 || regions.back().tno != 0xAA) return ctx.Fail(kInvalidParameterList);
  // The first entry starts where the session's pre-gap starts.
  if (regions.front().start != open->start - static_cast<int64_t>(kCdPreGap)) return ctx.Fail(kInvalidParameterList);
  if (regions.back().start > i.capacity) return ctx.Fail(kInvalidParameterList);
  regions.back().end = regions.back().start;
  m_cue = regions;
  m_daoNext = regions.front().start;
  m_daoActive = true;
}

// ---------------------------------------------------------------------------------------------
// WRITE(10)

uint32_t CEmulatedRecorder::WriteBlockSize() const {
  uint8_t writeType = m_page05[2] & 0x0F;
  uint8_t blockType = m_page05[4] & 0x0F;
  if (m_medium && IsDvdMedia(m_medium->Info().type)) return 2048;
  if (writeType == 3) return blockType == 1 ? 2368 : 2448;
  int s = TaoBlockSize(blockType);
  return s > 0 ? static_cast<uint32_t>(s) : 0;
}

void CEmulatedRecorder::CmdWrite10(CCommandContext& ctx) {
  if (!m_profile.writesMedia) return ctx.Fail(kInvalidOpcode);
  if (!RequireMedium(ctx)) return;
  CSimMediumInfo& i = m_medium->Info();
  int64_t lba = static_cast<int32_t>(LoadBE32(ctx.cdb + 2));
  uint32_t n = LoadBE16(ctx.cdb + 7);
  if (i.pressed || !(m_profile.writesMedia & MediaBit(i.type))) return ctx.Fail(kCannotWriteMedium);
  if (n == 0) return;
  if (ctx.cmd.direction != eScsiDirection::kToDevice || !ctx.cmd.data) return ctx.Fail(kInvalidField);
  uint8_t writeType = m_page05[2] & 0x0F;
  bool test = m_page05[2] & 0x10;
  bool cd = IsCdMedia(i.type);

  if (cd && writeType == 2) {
    if (!m_daoActive) return ctx.Fail(kCommandSequenceError);  // no cue sheet
    return WriteDao(ctx, lba, n);
  }
  if (cd && writeType == 3) return WriteRaw(ctx, lba, n, WriteBlockSize());
  if (cd && writeType != 1) return ctx.Fail(kIllegalModeForTrack);
  if (!cd && writeType != 0 && writeType != 2 && !i.IsOverwritable()) return ctx.Fail(kIllegalModeForTrack);

  uint32_t size = WriteBlockSize();
  if (size == 0) return ctx.Fail(kIllegalModeForTrack);
  if (static_cast<uint64_t>(n) * size > ctx.cmd.dataLength) return ctx.Fail(kInvalidField);

  if (i.IsOverwritable() || (i.type == eSimMedia::kDvdPlusRw)) {
    if (i.type == eSimMedia::kDvdPlusRw && !i.formatted) return ctx.Fail(kCommandSequenceError);
    uint32_t limit = i.formatted ? i.formattedBlocks : i.capacity;
    if (lba < 0 || lba + n > limit) return ctx.Fail(kLbaOutOfRange);
    if (ScriptedWriteFailure(ctx, lba, n)) return;
    if (test) return;
    if (!m_medium->WriteBlocks(lba, n, 2048, ctx.cmd.data)) return ctx.Fail(0x03, 0x0C, 0x00);
    m_unsaved = true;
    i.highestWritten = std::max<uint32_t>(i.highestWritten, static_cast<uint32_t>(lba + n));
    return;
  }

  if (i.finalized) return ctx.Fail(kInvalidAddressForWrite);
  // Sequential media: the write must start at the next writable address of an open track.
  CSimTrack* target = nullptr;
  for (auto& t : i.sessions.back().tracks)
    if (!t.closed && lba == t.start + static_cast<int64_t>(t.written) && !i.sessions.back().closed) target = &t;
  if (test) {
    // Simulation: the blocks are accepted in order from a next writable address, and dropped.
    bool inOrder = target || (m_testNext >= 0 && lba == m_testNext);
    if (!inOrder) return ctx.Fail(kInvalidAddressForWrite);
    if (lba + n > i.capacity) return ctx.Fail(kLbaOutOfRange);
    m_testNext = lba + n;
    return;
  }
  if (!target) return ctx.Fail(kInvalidAddressForWrite);
  int64_t limit = target->reserved ? target->start + static_cast<int64_t>(target->reserved) : i.capacity;
  if (lba + n > limit) return ctx.Fail(kLbaOutOfRange);
  if (ScriptedWriteFailure(ctx, lba, n)) return;
  bool audio = cd && (m_page05[3] & 0x04) == 0;
  bool xa = cd && (m_page05[4] & 0x0F) >= 10;
  if (target->written == 0) {
    target->mode = audio ? eSimTrackMode::kAudio : eSimTrackMode::kData;
    target->xa = xa;
    target->packetWritten = !cd;
  } else if ((target->mode == eSimTrackMode::kAudio) != audio) {
    return ctx.Fail(kIllegalModeForTrack);  // a track keeps its mode
  }
  if (size == 2048 || size == 2352) {
    if (!m_medium->WriteBlocks(lba, n, size, ctx.cmd.data)) return ctx.Fail(0x03, 0x0C, 0x00);
  } else {
    // Mode 2 forms with sub-header: the 2048 user bytes follow an 8-byte sub-header when present.
    uint32_t skip = (size == 2056 || size == 2332) ? 8 : 0;
    std::vector<uint8_t> user(static_cast<size_t>(n) * 2048, 0);
    for (uint32_t k = 0; k < n; ++k)
      std::memcpy(user.data() + k * 2048, ctx.cmd.data + k * size + skip, std::min<uint32_t>(2048, size - skip));
    if (!m_medium->WriteBlocks(lba, n, 2048, user.data())) return ctx.Fail(0x03, 0x0C, 0x00);
  }
  target->written += n;
  m_unsaved = true;
}

// A scripted medium error for a write that covers the given block; checked after the address
// is validated, where a real recorder would meet a bad spot.
bool CEmulatedRecorder::ScriptedWriteFailure(CCommandContext& ctx, int64_t lba, uint32_t n) {
  for (const auto& wf : m_faults.writeFailures)
    if (wf.first >= lba && wf.first < lba + n) {
      ctx.Fail(wf.second.key, wf.second.asc, wf.second.ascq);
      return true;
    }
  return false;
}

// Session-at-once: blocks arrive in the order of the cue sheet's layout, starting with the
// pre-gap of the first track at its index 0 (LBA -150 on a blank disc).
void CEmulatedRecorder::WriteDao(CCommandContext& ctx, int64_t lba, uint32_t n) {
  if (lba != m_daoNext) return ctx.Fail(kInvalidAddressForWrite);
  const CCueRegion& leadOut = m_cue.back();
  if (lba + n > leadOut.start) return ctx.Fail(kLbaOutOfRange);
  // All blocks of one command must have one size; it is the size of the region they are in.
  const CCueRegion* region = nullptr;
  for (const auto& r : m_cue)
    if (lba >= r.start && lba < r.end) region = &r;
  if (!region) return ctx.Fail(kInvalidAddressForWrite);
  int size = CueFormBlockSize(region->form);
  if (size <= 0) return ctx.Fail(kIllegalModeForTrack);
  if (static_cast<uint64_t>(n) * static_cast<uint32_t>(size) > ctx.cmd.dataLength) return ctx.Fail(kInvalidField);
  for (uint32_t k = 0; k < n; ++k) {
    const CCueRegion* rk = nullptr;
    for (const auto& r : m_cue)
      if (lba + k >= r.start && lba + k < r.end) rk = &r;
    if (!rk || CueFormBlockSize(rk->form) != size) return ctx.Fail(kIllegalModeForTrack);
  }
  if (ScriptedWriteFailure(ctx, lba, n)) return;
  bool test = m_page05[2] & 0x10;
  if (!test) {
    uint32_t store = size == 2336 ? 2048 : static_cast<uint32_t>(size);
    if (size == 2336 || region->form == 0x11) {
      // Keep the user data only: mode 1 raw has 16 header bytes, mode 2 an 8-byte sub-header.
      uint32_t skip = region->form == 0x11 ? 16 : 8;
      std::vector<uint8_t> user(static_cast<size_t>(n) * 2048);
      for (uint32_t k = 0; k < n; ++k) std::memcpy(user.data() + k * 2048, ctx.cmd.data + k * size + skip, 2048);
      if (!m_medium->WriteBlocks(lba, n, 2048, user.data())) return ctx.Fail(0x03, 0x0C, 0x00);
    } else if (!m_medium->WriteBlocks(lba, n, store, ctx.cmd.data)) {
      return ctx.Fail(0x03, 0x0C, 0x00);
    }
  }
  m_daoNext = lba + n;
  m_unsaved = true;
}

// Ends a session-at-once or raw recording after its last block: the tracks of the layout become
// the session's tracks and the session is closed (the drive writes lead-in and lead-out).
bool CEmulatedRecorder::FinishDaoSession() {
  CSimMediumInfo& i = m_medium->Info();
  bool test = m_page05[2] & 0x10;
  bool keep = ((m_page05[3] >> 6) & 3) == 3;
  std::vector<CSimTrack> tracks;
  int64_t leadOut = 0;
  if (m_daoActive) {
    for (size_t k = 0; k + 1 < m_cue.size(); ++k) {
      const CCueRegion& r = m_cue[k];
      if (r.index != 1) continue;
      int64_t end = m_cue.back().start;
      for (size_t j = k + 1; j < m_cue.size(); ++j)
        if (m_cue[j].tno != r.tno) {
          end = m_cue[j].start;
          break;
        }
      CSimTrack t;
      t.number = r.tno;
      t.start = static_cast<int32_t>(r.start);
      t.written = static_cast<uint32_t>(end - r.start);
      t.mode = (r.ctrl & 0x04) ? eSimTrackMode::kData : eSimTrackMode::kAudio;
      t.xa = r.form >= 0x20;
      t.closed = true;
      tracks.push_back(t);
    }
    leadOut = m_cue.back().start;
    m_daoActive = false;
    m_cue.clear();
  } else {
    for (const auto& rt : m_rawTracks) {
      if (rt.index1 < 0) continue;
      CSimTrack t;
      t.number = rt.tno;
      t.start = static_cast<int32_t>(rt.index1);
      t.mode = rt.data ? eSimTrackMode::kData : eSimTrackMode::kAudio;
      t.closed = true;
      tracks.push_back(t);
    }
    for (size_t k = 0; k < tracks.size(); ++k) {
      int64_t end = k + 1 < tracks.size() ? tracks[k + 1].start : m_rawLeadOut;
      tracks[k].written = static_cast<uint32_t>(end - tracks[k].start);
    }
    leadOut = m_rawLeadOut;
    m_rawActive = false;
    m_rawTracks.clear();
  }
  if (test || tracks.empty()) return true;
  CSimSession& s = i.sessions.back();
  s.tracks = tracks;
  CSimTrack& last = s.tracks.back();
  last.written = static_cast<uint32_t>(leadOut - last.start);
  CloseSessionLayout(keep);
  SaveLocked();
  return true;
}

// Raw writing (write type 3): 2352 bytes of main data followed by 16 (P-Q) or 96 (P-W) bytes of
// sub-channel. The drive follows the host's Q sub-channel: it decodes each block's Q, checks its
// CRC (a bad one is logged against the medium, as a disc with damaged sub-code), and takes the
// track layout from the track and index numbers. The 16-byte form carries the CRC as computed;
// the 96-byte form carries it inverted, as it is recorded on the disc.
void CEmulatedRecorder::WriteRaw(CCommandContext& ctx, int64_t lba, uint32_t n, uint32_t blockSize) {
  CSimMediumInfo& i = m_medium->Info();
  if (static_cast<uint64_t>(n) * blockSize > ctx.cmd.dataLength) return ctx.Fail(kInvalidField);
  CSimTrack* open = i.OpenTrack();
  if (!open || i.sessions.back().tracks.size() != 1 || open->written) return ctx.Fail(kCommandSequenceError);
  if (!m_rawActive) {
    m_rawActive = true;
    m_rawNext = lba;
    m_rawTracks.clear();
    m_rawLeadOut = -1;
    if (lba >= open->start - static_cast<int64_t>(kCdPreGap)) return ctx.Fail(kInvalidAddressForWrite);  // must start in the lead-in
  }
  if (lba != m_rawNext) return ctx.Fail(kInvalidAddressForWrite);
  if (lba + n > i.capacity + static_cast<int64_t>(kCdFirstLeadOut)) return ctx.Fail(kLbaOutOfRange);
  if (ScriptedWriteFailure(ctx, lba, n)) return;
  uint8_t blockType = m_page05[4] & 0x0F;
  bool test = m_page05[2] & 0x10;
  for (uint32_t k = 0; k < n; ++k) {
    const uint8_t* b = ctx.cmd.data + static_cast<size_t>(k) * blockSize;
    const uint8_t* sub = b + 2352;
    uint8_t q[12] = {};
    bool haveQ = true;
    if (blockType == 1) {
      std::memcpy(q, sub, 12);
    } else if (blockType == 3) {
      for (int bit = 0; bit < 96; ++bit)
        if (sub[bit] & 0x40) q[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
    } else {
      haveQ = false;  // packed R-W: the drive makes P and Q itself
    }
    int64_t at = lba + k;
    if (haveQ) {
      uint16_t crc = QCrc(q);
      uint16_t stored = static_cast<uint16_t>((q[10] << 8) | q[11]);
      if (blockType == 3) stored = static_cast<uint16_t>(~stored);
      if (crc != stored) {
        if (m_mediumLog.size() < 1000)
          m_mediumLog.push_back("bad Q sub-channel CRC at LBA " + std::to_string(at));
      } else if ((q[0] & 0x0F) == 1 && at >= -150) {
        uint8_t ctrl = q[0] >> 4;
        uint8_t tno = q[1];
        uint8_t index = q[2];
        if (tno == 0xAA) {
          if (m_rawLeadOut < 0) m_rawLeadOut = at;
        } else if (tno != 0) {
          uint8_t number = static_cast<uint8_t>((tno >> 4) * 10 + (tno & 0x0F));  // BCD
          if (m_rawTracks.empty() || m_rawTracks.back().tno != number) {
            CRawTrack t;
            t.tno = number;
            t.data = ctrl & 0x04;
            m_rawTracks.push_back(t);
          }
          if (index == 1 && m_rawTracks.back().index1 < 0) m_rawTracks.back().index1 = at;
        }
      }
    }
    if (!test && at >= -150 && at < i.capacity && m_rawLeadOut < 0) {
      bool data = !m_rawTracks.empty() && m_rawTracks.back().data;
      // Data blocks keep their 2048 user bytes (mode 1: after the 16-byte sync and header).
      bool mode2 = data && b[15] == 2;
      const uint8_t* main = data ? b + (mode2 ? 24 : 16) : b;
      if (!m_medium->WriteBlocks(at, 1, data ? 2048 : 2352, main)) return ctx.Fail(0x03, 0x0C, 0x00);
    }
  }
  m_rawNext = lba + n;
  m_unsaved = true;
}

// ---------------------------------------------------------------------------------------------
// Audio play

void CEmulatedRecorder::AdvancePlay() {
  if (m_audioStatus != 0x11) return;
  auto now = std::chrono::steady_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_playSince).count();
  int64_t frames = ms * 75 / 1000;
  if (frames <= 0) return;
  m_playSince += std::chrono::milliseconds(frames * 1000 / 75);
  m_playPos += frames;
  if (m_playPos >= m_playEnd) {
    m_playPos = m_playEnd;
    m_audioStatus = 0x13;  // play completed
  }
}

void CEmulatedRecorder::CmdPlayAudio12(CCommandContext& ctx) {
  if (!RequireMedium(ctx)) return;
  const CSimMediumInfo& i = m_medium->Info();
  int64_t lba = static_cast<int32_t>(LoadBE32(ctx.cdb + 2));
  uint32_t len = LoadBE32(ctx.cdb + 6);
  if (len == 0) return;
  if (lba < 0 || lba + len > i.RecordedEnd()) return ctx.Fail(kLbaOutOfRange);
  const CSimTrack* t = i.TrackAt(lba, nullptr);
  if (!t || t->mode != eSimTrackMode::kAudio) return ctx.Fail(kIllegalModeForTrack);
  m_playPos = lba;
  m_playEnd = lba + len;
  m_audioStatus = 0x11;
  m_playSince = std::chrono::steady_clock::now();
}

void CEmulatedRecorder::CmdPauseResume(CCommandContext& ctx) {
  if (!RequireMedium(ctx)) return;
  AdvancePlay();
  bool resume = ctx.cdb[8] & 0x01;
  if (resume) {
    if (m_audioStatus != 0x12) return ctx.Fail(kCommandSequenceError);
    m_audioStatus = 0x11;
    m_playSince = std::chrono::steady_clock::now();
  } else {
    if (m_audioStatus != 0x11) return ctx.Fail(kCommandSequenceError);
    m_audioStatus = 0x12;
  }
}

void CEmulatedRecorder::CmdReadSubChannel(CCommandContext& ctx) {
  if (!RequireMedium(ctx)) return;
  AdvancePlay();
  bool msf = ctx.cdb[1] & 0x02;
  bool subQ = ctx.cdb[2] & 0x40;
  uint8_t format = ctx.cdb[3];
  if (subQ && (format < 1 || format > 3)) return ctx.Fail(kInvalidField);
  std::vector<uint8_t> r(4, 0);
  r[1] = m_audioStatus;
  if (subQ && format == 1) {
    const CSimMediumInfo& i = m_medium->Info();
    uint8_t d[12] = {};
    d[0] = 0x01;
    uint32_t session = 0;
    const CSimTrack* t = i.TrackAt(m_playPos, &session);
    if (t) {
      d[1] = static_cast<uint8_t>(0x10 | (t->mode == eSimTrackMode::kAudio ? 0 : 4));
      d[2] = static_cast<uint8_t>(t->number);
      d[3] = 1;
      StoreAddress(d + 4, m_playPos, msf);
      int64_t rel = m_playPos - t->start;
      if (msf) StoreMsf(d + 8, static_cast<uint32_t>(rel));
      else StoreBE32(d + 8, static_cast<uint32_t>(rel));
    }
    r.insert(r.end(), d, d + 12);
  } else if (subQ) {
    std::vector<uint8_t> d(20, 0);
    d[0] = format;  // catalogue number / ISRC: none recorded (MCVal/TCVal clear)
    r.insert(r.end(), d.begin(), d.end());
  }
  StoreBE16(r.data() + 2, static_cast<uint16_t>(r.size() - 4));
  // Completed and error states are reported once.
  if (m_audioStatus == 0x13 || m_audioStatus == 0x14) m_audioStatus = 0x15;
  ctx.Reply(r, LoadBE16(ctx.cdb + 7));
}
