// The emulated recorder's writing commands: SEND CUE SHEET and WRITE(10) in every write type
// (track at once, packet, session at once from a cue sheet, raw).
//
// Sense choices where drives differ: a write anywhere but the next writable address of a
// sequential medium answers 5/21/02 (INVALID ADDRESS FOR WRITE), as MMC recorders do; a write
// to a pressed medium 5/30/05.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/crc16.h"
#include "platform/endian.h"
#include "sim/emulated_recorder.h"
#include "sim/recorder_context.h"

using namespace sense_code;
using namespace sim_wire;

namespace {

// Q sub-channel CRC over the 10 Q bytes, as computed (the disc stores it inverted).
uint16_t QCrc(const uint8_t* q) { return Crc16Ccitt(q, 10); }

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


}  // namespace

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
    int64_t frames = msf::Frames(e[5], e[6], e[7]);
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
  return SaveLocked();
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
