// The emulated recorder's FORMAT UNIT, BLANK and READ FORMAT CAPACITIES.

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/endian.h"
#include "sim/emulated_recorder.h"
#include "sim/recorder_context.h"

using namespace sense_code;
using namespace sim_wire;

void CEmulatedRecorder::CmdFormatUnit(CCommandContext& ctx) {
  if (!(m_profile.writesMedia & (MediaBit(eSimMedia::kDvdRw) | MediaBit(eSimMedia::kDvdPlusRw) |
                                 MediaBit(eSimMedia::kDvdRam))))
    return ctx.Fail(kInvalidOpcode);
  if (!RequireMedium(ctx)) return;
  if ((ctx.cdb[1] & 0x17) != 0x11) return ctx.Fail(kInvalidField);  // FmtData with format code 001b
  const uint8_t* p = ctx.ParameterList(12);
  if (!p) return ctx.Fail(kParameterLengthError);
  // FOV clear means the drive's defaults for the options of byte 1; the descriptor still applies.
  if (LoadBE16(p + 2) != 8) return ctx.Fail(kInvalidParameterList);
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
    if (!SaveLocked()) return ctx.Fail(kWriteError);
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
        i.minimallyBlanked = false;
      }
    } else {
      return ctx.Fail(kInvalidParameterList);
    }
    if (!SaveLocked()) return ctx.Fail(kWriteError);
    // A format in progress is 04h/04h, the answer with which format-waiting programs poll.
    StartBusy(0x04, immediate);
    return;
  }
  ctx.Fail(kInvalidParameterList);
}

// BLANK types 2 to 6 take back part of a sequential rewritable disc, from its end: the last
// track of the incomplete session (2), its reservation (3) or its tail from an address on (4);
// the lead-in and lead-out of the last complete session, which becomes incomplete again (5); or
// the last session with something recorded (6). A restricted-overwrite DVD-RW knows only the
// full and minimal blanking that return it to sequential recording. A type the medium does not
// have, or a track or address the type cannot take, is refused 5/24/00 (the CDB field), a disc
// in a state the type does not apply to 5/2C/00. Blanked blocks are out of every track, so no
// read reaches them.
bool CEmulatedRecorder::BlankPart(CCommandContext& ctx, uint8_t type) {
  CSimMediumInfo& i = m_medium->Info();
  const bool cd = IsCdMedia(i.type);
  const uint32_t field = LoadBE32(ctx.cdb + 2);
  if (i.formatted) {
    ctx.Fail(kInvalidField);
    return false;
  }
  CSimSession* open = i.sessions.back().closed ? nullptr : &i.sessions.back();
  // The invisible track of the open session, and the last track with something recorded in it.
  CSimTrack* last = nullptr;
  if (open) {
    for (auto& t : open->tracks)
      if (t.closed || t.written || t.reserved) last = &t;
  }
  // Tracks k.. of session s are gone; the invisible track starts at `start`.
  const auto reopenAt = [&](CSimSession& s, size_t k, int64_t start, uint32_t number) {
    s.tracks.resize(k);
    CSimTrack nt;
    nt.number = number;
    nt.start = static_cast<int32_t>(start);
    s.tracks.push_back(nt);
  };
  const auto indexOf = [](CSimSession& s, const CSimTrack* t) {
    return static_cast<size_t>(t - s.tracks.data());
  };
  switch (type) {
    case 2:
    case 3: {
      // The track named (2), or the reserved track (3), must be the last one recorded or
      // reserved in the incomplete session.
      if (!open || !last) break;
      if (type == 2 && last->number != field) {
        ctx.Fail(kInvalidField);
        return false;
      }
      if (type == 3 && (!last->reserved || last->closed)) break;
      reopenAt(*open, indexOf(*open, last), last->start, last->number);
      return true;
    }
    case 4: {
      // From an address inside the last recorded track to its end; the track is incomplete then,
      // its next writable address that block. DVD tracks are linked on ECC block boundaries.
      if (!open || !last || last->reserved) break;
      const int64_t lba = static_cast<int32_t>(field);
      const int64_t end = last->start + static_cast<int64_t>(i.ReadableLength(*last));
      if (lba < last->start || lba >= end || (!cd && (lba - last->start) % kDvdEccBlocks != 0)) {
        ctx.Fail(kInvalidField);
        return false;
      }
      CSimTrack kept = *last;
      kept.written = static_cast<uint32_t>(lba - last->start);
      kept.closed = false;
      open->tracks.resize(indexOf(*open, last));
      open->tracks.push_back(kept);
      return true;
    }
    case 5:
    case 6: {
      // The session taken back: the incomplete one when something is recorded in it (6 only),
      // else the last complete one, behind an empty incomplete session if there is one.
      const bool openHasData = open && last;
      if (type == 5 && openHasData) break;
      if (!openHasData) {
        if (open && i.sessions.size() < 2) break;  // a blank disc
        if (open) i.sessions.pop_back();
      }
      CSimSession& s = i.sessions.back();
      i.finalized = false;
      s.closed = false;
      s.leadOutStart = 0;
      s.cdText.clear();
      s.mcn.clear();
      if (type == 5) {
        const CSimTrack& t = s.tracks.back();
        const int64_t next = t.start + static_cast<int64_t>(t.written) + (cd ? kCdLinkRunIn : 0);
        if (next < i.capacity) reopenAt(s, s.tracks.size(), next, t.number + 1);
      } else {
        // Where the session's first track would start again: a disc-at-once pre-gap longer
        // than the usual 150 blocks came before it.
        const CSimTrack& first = s.tracks.front();
        const int64_t start = first.pregap
                                  ? first.start - static_cast<int64_t>(first.pregap) + kCdPreGap
                                  : first.start;
        reopenAt(s, 0, start, first.number);
      }
      return true;
    }
    default:
      ctx.Fail(kInvalidField);
      return false;
  }
  ctx.Fail(kCommandSequenceError);
  return false;
}

void CEmulatedRecorder::CmdBlank(CCommandContext& ctx) {
  if (!(m_profile.writesMedia & (MediaBit(eSimMedia::kCdRw) | MediaBit(eSimMedia::kDvdRw))))
    return ctx.Fail(kInvalidOpcode);
  if (!RequireMedium(ctx)) return;
  uint8_t type = ctx.cdb[1] & 0x07;
  bool immediate = ctx.cdb[1] & 0x10;
  CSimMediumInfo& i = m_medium->Info();
  if (!(i.type == eSimMedia::kCdRw || i.type == eSimMedia::kDvdRw) ||
      !(m_profile.writesMedia & MediaBit(i.type)))
    return ctx.Fail(kCannotWriteMedium);
  if (type <= 1) {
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
    i.minimallyBlanked = type == 1 && i.type == eSimMedia::kDvdRw;
  } else if (!BlankPart(ctx, type)) {
    return;
  }
  m_daoActive = m_rawActive = false;
  m_testNext = -1;
  if (!SaveLocked()) return ctx.Fail(kWriteError);
  // A minimal blank rewrites the lead-in area and the first track's pre-gap, a full one the
  // whole disc.
  const uint32_t leadIn = i.type == eSimMedia::kDvdRw ? kDvdBorderBlocks : kCdLeadIn + kCdPreGap;
  StartBusy(0x07, immediate, type == 1 ? leadIn : i.capacity);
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
