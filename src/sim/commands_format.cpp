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
  if (!(m_profile.writesMedia & (MediaBit(eSimMedia::kDvdRw) | MediaBit(eSimMedia::kDvdPlusRw) | MediaBit(eSimMedia::kDvdRam))))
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
      }
    } else {
      return ctx.Fail(kInvalidParameterList);
    }
    if (!SaveLocked()) return ctx.Fail(kWriteError);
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
