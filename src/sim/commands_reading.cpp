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

namespace {
// The track a block is read as: its own, or for a block of a pre-gap recorded disc at once
// (index 0, audio in the program area) the track that follows.
const CSimTrack* TrackOrPreGapAt(const CSimMediumInfo& i, int64_t lba) {
  if (const CSimTrack* t = i.TrackAt(lba, nullptr)) return t;
  for (const auto& s : i.sessions)
    for (const auto& t : s.tracks)
      if (t.closed && t.pregap && lba >= t.start - static_cast<int64_t>(t.pregap) && lba < t.start)
        return &t;
  return nullptr;
}
}  // namespace

void CEmulatedRecorder::CmdReadCd(CCommandContext& ctx) {
  if (!RequireMedium(ctx)) return;
  const CSimMediumInfo& i = m_medium->Info();
  if (!IsCdMedia(i.type)) return ctx.Fail(kIllegalModeForTrack);
  uint8_t expected = (ctx.cdb[1] >> 2) & 0x07;
  int64_t lba = static_cast<int32_t>(LoadBE32(ctx.cdb + 2));
  uint32_t n = LoadBE24(ctx.cdb + 6);
  uint8_t main = ctx.cdb[9];
  if (ctx.cdb[10] == 0x02 && main == 0x00) return ReadCdQ(ctx, lba, n);
  // Besides the main data (the drive claims R-W reading in page 2Ah): nothing, the formatted Q
  // (16 bytes after each block's data), raw P-W (96, 001b) or de-interleaved R-W (96, 100b).
  const uint8_t subSelect = ctx.cdb[10] & 0x07;
  if ((ctx.cdb[10] & 0xF8) || subSelect == 3 || subSelect > 4) return ctx.Fail(kInvalidField);
  const uint32_t qSize = subSelect == 0 ? 0 : subSelect == 2 ? 16 : 96;
  if (main != 0x10 && main != 0xF8) return ctx.Fail(kInvalidField);
  if (expected > 5) return ctx.Fail(kInvalidField);
  if (n == 0) return;
  if (lba < 0 || lba + n > i.RecordedEnd()) return ctx.Fail(kLbaOutOfRange);
  const CSimTrack* t = TrackOrPreGapAt(i, lba);
  if (!t) return ctx.Fail(kUnrecoveredRead);
  bool audio = t->mode == eSimTrackMode::kAudio;
  if ((expected == 1 && !audio) || (expected >= 2 && audio)) return ctx.Fail(kIllegalModeForTrack);
  if (!audio && main != 0x10) return ctx.Fail(kInvalidField);  // data tracks: user data only
  uint32_t size = audio ? 2352 : 2048;
  const uint32_t step = size + qSize;
  if (static_cast<uint64_t>(n) * step > ctx.cmd.dataLength || !ctx.cmd.data)
    return ctx.Fail(kInvalidField);
  for (uint32_t k = 0; k < n; ++k) {
    const CSimTrack* tk = TrackOrPreGapAt(i, lba + k);
    if (!tk) return ctx.Fail(kUnrecoveredRead);
    if ((tk->mode == eSimTrackMode::kAudio) != audio) return ctx.Fail(kIllegalModeForTrack);
  }
  if (qSize == 0) {
    if (!m_medium->ReadBlocks(lba, n, size, ctx.cmd.data)) return ctx.Fail(kUnrecoveredRead);
  } else {
    for (uint32_t k = 0; k < n; ++k) {
      uint8_t* out = ctx.cmd.data + static_cast<size_t>(k) * step;
      uint8_t q[16];
      bool pause = false;
      if (!m_medium->ReadBlocks(lba + k, 1, size, out) || !SubChannelQ(lba + k, q, &pause))
        return ctx.Fail(kUnrecoveredRead);
      if (subSelect == 2) {
        std::memcpy(out + size, q, 16);
      } else if (subSelect == 4) {
        std::memset(out + size, 0, 96);  // no R-W data (CD+G) in the program area
      } else {
        // Raw P-W as recorded: P in bit 7 (on in a pause, index 0), Q in bit 6 with its CRC
        // inverted, R-W empty.
        q[10] = static_cast<uint8_t>(~q[10]);
        q[11] = static_cast<uint8_t>(~q[11]);
        const uint8_t p = pause ? 0x80 : 0x00;
        for (int bit = 0; bit < 96; ++bit)
          out[size + bit] = static_cast<uint8_t>(p | (((q[bit / 8] >> (7 - bit % 8)) & 1) << 6));
      }
    }
  }
  ctx.out.residual = ctx.cmd.dataLength - n * step;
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
  // A CD data track is recorded uninterrupted (4) track at once as session at once; only a
  // DVD track written packet by packet reads as recorded incrementally (5).
  const bool cd = IsCdMedia(i.type);
  auto control = [cd](const CSimTrack& t) -> uint8_t {
    if (t.mode == eSimTrackMode::kAudio) return 0x00;
    return t.packetWritten && !cd ? 0x05 : 0x04;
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
  } else if (format == 3 && cd) {
    // The PMA: the tracks the recorder noted while their session is open or since, 11 bytes
    // per entry (stop time, then start time, always MSF).
    if (!i.erasable && i.type != eSimMedia::kCdR) return ctx.Fail(kInvalidField);
    for (const auto& ss : i.sessions)
      for (const auto& t : ss.tracks) {
        if (!t.closed && t.written == 0) continue;
        uint8_t d[11] = {0, static_cast<uint8_t>(0x10 | control(t)), 0,
                         static_cast<uint8_t>(t.number)};
        uint8_t m[4];
        msf::Store(m, msf::FramesOfLba(t.start + static_cast<int64_t>(i.TrackLength(t)) - 1));
        std::memcpy(d + 4, m + 1, 3);
        msf::Store(m, msf::FramesOfLba(t.start));
        std::memcpy(d + 8, m + 1, 3);
        r.insert(r.end(), d, d + 11);
      }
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
      msf::Store(d + 16, msf::FramesOfLba(LeadInStartLocked()));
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
  d[6] = static_cast<uint8_t>(
      (t->reserved && !t->closed ? 0x80 : 0) | (blank ? 0x40 : 0) |
      (t->packetWritten || (IsDvdMedia(i.type) && !i.IsOverwritable()) ? 0x20 : 0) |
      // restricted overwrite: fixed packets of one ECC block
      (i.type == eSimMedia::kDvdRw && i.formatted ? 0x30 : 0) |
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
