// The emulated recorder's reading commands: READ CD, READ TOC/PMA/ATIP, READ DISC INFORMATION
// and READ TRACK INFORMATION.

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/endian.h"
#include "sim/emulated_recorder.h"
#include "sim/recorder_context.h"

using namespace sense_code;
using namespace sim_wire;

void CEmulatedRecorder::CmdReadCd(CCommandContext& ctx) {
  if (!RequireMedium(ctx)) return;
  const CSimMediumInfo& i = m_medium->Info();
  if (!IsCdMedia(i.type)) return ctx.Fail(kIllegalModeForTrack);
  uint8_t expected = (ctx.cdb[1] >> 2) & 0x07;
  int64_t lba = static_cast<int32_t>(LoadBE32(ctx.cdb + 2));
  uint32_t n = LoadBE24(ctx.cdb + 6);
  uint8_t main = ctx.cdb[9];
  if (ctx.cdb[10] == 0x02 && main == 0x00) return ReadCdQ(ctx, lba, n);
  if (ctx.cdb[10] != 0) return ctx.Fail(kInvalidField);  // no other sub-channel data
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
  bool useMsf = ctx.cdb[1] & 0x02;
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
    msf::Store(d + 7, i.atipLeadIn);  // bytes 8..10
    d[7] = 0x00;
    msf::Store(d + 11, i.atipLeadOut);  // bytes 12..14
    d[11] = 0x00;
    return ctx.Reply(d, sizeof d, alloc);
  }

  if (format == 2 && IsCdMedia(i.type)) return ReplyFullToc(ctx, alloc);
  if (format == 5 && IsCdMedia(i.type)) return ReplyCdText(ctx, alloc);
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
      StoreAddress(d + 4, e.track->start, useMsf);
      r.insert(r.end(), d, d + 8);
    }
    uint8_t d[8] = {};
    d[1] = static_cast<uint8_t>(0x10 | control(*toc.back().track));
    d[2] = 0xAA;
    StoreAddress(d + 4, leadOut, useMsf);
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
    StoreAddress(d + 4, first->track->start, useMsf);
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
        leadIn = msf::FramesOfLba(lo);
      }
      msf::Store(d + 16, leadIn);
      msf::Store(d + 20, i.atipLeadOut);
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
