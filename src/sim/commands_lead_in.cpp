// What the emulated recorder answers from a disc's lead-in and sub-channel: READ TOC format 2
// (the full TOC: every session's A0/A1/A2 and track points), format 5 (the CD-TEXT packs the
// first session's lead-in carries), READ SUB-CHANNEL catalogue number and ISRC, and the
// formatted Q sub-channel of a block that READ CD returns.
//
// The Q sub-channel is rebuilt from the medium model as a recorder lays it out: index 0 of a
// track from the end of the previous track (or the start of its pre-gap) up to its index 1,
// relative time counting down to index 1 there and up from it after; the lead-out as TNO AA.
// A catalogue number replaces the position frame of blocks whose LBA is a multiple of 90, an
// ISRC those at 50 past a multiple of 90, never on the first block of an index area.

#include <algorithm>
#include <cstring>
#include <vector>

#include "mmc/mmc_format.h"
#include "platform/crc16.h"
#include "platform/endian.h"
#include "sim/emulated_recorder.h"
#include "sim/recorder_context.h"

using namespace sense_code;
using namespace sim_wire;

namespace {

void StoreMsfBcd(uint8_t* p, uint32_t frames) {
  p[0] = ToBCD(static_cast<uint8_t>(frames / msf::kFramesPerMinute % 100));
  p[1] = ToBCD(msf::Seconds(frames));
  p[2] = ToBCD(msf::Frame(frames));
}

// ISRC characters in the Q sub-channel: digits 0..9, letters 17..42.
uint8_t IsrcCode(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A' + 17);
  return 0;
}
uint8_t Digit(char c) { return c >= '0' && c <= '9' ? static_cast<uint8_t>(c - '0') : 0; }

uint8_t TrackControl(const CSimTrack& t) {
  if (t.mode == eSimTrackMode::kAudio) return 0x0;
  return t.packetWritten ? 0x5 : 0x4;
}

}  // namespace

int64_t CEmulatedRecorder::LeadInStartLocked() const {
  const CSimMediumInfo& i = m_medium->Info();
  const size_t n = i.sessions.size();
  // A first session's lead-in starts at the ATIP's time, counted back from 100:00:00; a later
  // one where the previous session's lead-out ends.
  if (n < 2)
    return static_cast<int64_t>(i.atipLeadIn) - msf::kLbaZeroFrames - msf::kLeadInWrapFrames;
  const CSimSession& prev = i.sessions[n - 2];
  return prev.leadOutStart + static_cast<int64_t>(n == 2 ? kCdFirstLeadOut : kCdLaterLeadOut);
}

void CEmulatedRecorder::ReplyFullToc(CCommandContext& ctx, uint16_t alloc) {
  const CSimMediumInfo& i = m_medium->Info();
  std::vector<uint8_t> r(4, 0);
  uint8_t firstSession = 0, lastSession = 0;
  for (size_t s = 0; s < i.sessions.size(); ++s) {
    const CSimSession& ss = i.sessions[s];
    std::vector<const CSimTrack*> tracks;
    int64_t leadOut = 0;
    for (const auto& t : ss.tracks)
      if (t.closed) {
        tracks.push_back(&t);
        leadOut = t.start + static_cast<int64_t>(t.written);
      }
    if (tracks.empty()) continue;
    if (ss.closed) leadOut = ss.leadOutStart;
    const auto session = static_cast<uint8_t>(s + 1);
    if (!firstSession) firstSession = session;
    lastSession = session;
    bool xa = false;
    for (const CSimTrack* t : tracks) xa = xa || t->xa;
    auto entry = [&](uint8_t control, uint8_t point, uint8_t pmin, uint8_t psec, uint8_t pframe) {
      const uint8_t e[11] = {
          session, static_cast<uint8_t>(0x10 | control), 0, point, 0, 0, 0, 0, pmin, psec, pframe};
      r.insert(r.end(), e, e + 11);
    };
    auto entryAt = [&](uint8_t control, uint8_t point, int64_t lba) {
      const auto f = static_cast<uint32_t>(lba + msf::kLbaZeroFrames);
      entry(control, point, msf::Minutes(f), msf::Seconds(f), msf::Frame(f));
    };
    entry(TrackControl(*tracks.front()), 0xA0, static_cast<uint8_t>(tracks.front()->number),
          xa ? 0x20 : 0x00, 0);
    entry(TrackControl(*tracks.back()), 0xA1, static_cast<uint8_t>(tracks.back()->number), 0, 0);
    entryAt(TrackControl(*tracks.back()), 0xA2, leadOut);
    for (const CSimTrack* t : tracks)
      entryAt(TrackControl(*t), static_cast<uint8_t>(t->number), t->start);
  }
  if (!firstSession) return ctx.Fail(kInvalidField);
  r[2] = firstSession;
  r[3] = lastSession;
  StoreBE16(r.data(), static_cast<uint16_t>(r.size() - 2));
  ctx.Reply(r, alloc);
}

void CEmulatedRecorder::ReplyCdText(CCommandContext& ctx, uint16_t alloc) {
  const CSimMediumInfo& i = m_medium->Info();
  if (i.DiscStatus() == 0) return ctx.Fail(kInvalidField);  // blank: no lead-in recorded
  // A disc without CD-TEXT answers the header alone, as drives do.
  std::vector<uint8_t> r(4, 0);
  if (!i.sessions.empty())
    r.insert(r.end(), i.sessions.front().cdText.begin(), i.sessions.front().cdText.end());
  StoreBE16(r.data(), static_cast<uint16_t>(r.size() - 2));
  ctx.Reply(r, alloc);
}

void CEmulatedRecorder::ReadCdQ(CCommandContext& ctx, int64_t lba, uint32_t n) {
  if (n == 0) return;
  if (static_cast<uint64_t>(n) * 16 > ctx.cmd.dataLength || !ctx.cmd.data)
    return ctx.Fail(kInvalidField);
  if (lba < 0) return ctx.Fail(kLbaOutOfRange);
  for (uint32_t k = 0; k < n; ++k)
    if (!SubChannelQ(lba + k, ctx.cmd.data + 16 * k)) return ctx.Fail(kLbaOutOfRange);
  ctx.out.residual = ctx.cmd.dataLength - n * 16;
}

std::vector<uint8_t> CEmulatedRecorder::SubChannelCode(uint8_t format, uint8_t track) const {
  const CSimMediumInfo& i = m_medium->Info();
  std::vector<uint8_t> d(20, 0);
  d[0] = format;
  if (format == 2) {
    for (const auto& s : i.sessions)
      if (s.mcn.size() == 13) {
        d[4] = 0x80;  // MCVal
        std::memcpy(d.data() + 5, s.mcn.data(), 13);
        break;
      }
  } else if (const CSimTrack* t = i.FindTrack(track)) {
    d[1] = static_cast<uint8_t>(0x30 | TrackControl(*t));
    d[2] = track;
    if (t->closed && t->isrc.size() == 12) {
      d[4] = 0x80;  // TCVal
      std::memcpy(d.data() + 5, t->isrc.data(), 12);
    }
  }
  return d;
}

bool CEmulatedRecorder::SubChannelQ(int64_t lba, uint8_t* q16, bool* pause) const {
  const CSimMediumInfo& i = m_medium->Info();
  std::memset(q16, 0, 16);
  const CSimTrack* track = nullptr;
  const CSimSession* session = nullptr;
  int64_t areaStart = 0;
  uint8_t index = 1;
  int64_t relative = 0;
  for (const auto& s : i.sessions) {
    // Each track's area runs from its index 0 to the next track's index 0; index 0 starts at its
    // pre-gap, or where the previous track's recorded blocks end when that comes first (the
    // link and run-in blocks of a track-at-once track).
    std::vector<int64_t> index0;
    int64_t prevEnd = -150;
    size_t count = 0;
    for (const auto& t : s.tracks) {
      if (!t.closed) break;
      index0.push_back(std::min<int64_t>(t.start - static_cast<int64_t>(t.pregap), prevEnd));
      prevEnd = t.start + static_cast<int64_t>(t.written);
      ++count;
    }
    for (size_t k = 0; k < count && !track; ++k) {
      const CSimTrack& t = s.tracks[k];
      const int64_t end = k + 1 < count ? index0[k + 1] : t.start + static_cast<int64_t>(t.written);
      if (lba < index0[k] || lba >= end) continue;
      track = &t;
      if (lba < t.start) {
        index = 0, areaStart = index0[k], relative = t.start - lba;
      } else {
        index = 1, areaStart = t.start, relative = lba - t.start;
      }
    }
    if (track) {
      session = &s;
      break;
    }
    if (s.closed) {
      const int64_t leadOutEnd =
          s.leadOutStart +
          static_cast<int64_t>(&s == &i.sessions.front() ? kCdFirstLeadOut : kCdLaterLeadOut);
      if (lba >= s.leadOutStart && lba < leadOutEnd) {
        session = &s;
        areaStart = s.leadOutStart;
        relative = lba - s.leadOutStart;
        break;
      }
    }
  }
  if (!session) return false;
  if (pause) *pause = track && index == 0;
  const uint8_t control =
      track ? TrackControl(*track)
            : (session->tracks.empty() ? 0 : TrackControl(session->tracks.back()));
  const auto absolute = static_cast<uint32_t>(lba + msf::kLbaZeroFrames);
  const bool areaFirst = lba == areaStart;
  if (!areaFirst && lba >= 0 && lba % 90 == 0 && session->mcn.size() == 13) {
    q16[0] = static_cast<uint8_t>((control << 4) | 2);
    uint8_t digits[14] = {};
    for (int k = 0; k < 13; ++k) digits[k] = Digit(session->mcn[static_cast<size_t>(k)]);
    for (int k = 0; k < 7; ++k)
      q16[1 + k] = static_cast<uint8_t>((digits[2 * k] << 4) | digits[2 * k + 1]);
    q16[9] = ToBCD(msf::Frame(absolute));
  } else if (!areaFirst && track && lba >= 0 && lba % 90 == 50 && track->isrc.size() == 12) {
    const std::string& s = track->isrc;
    q16[0] = static_cast<uint8_t>((control << 4) | 3);
    uint64_t bits = 0;
    for (int k = 0; k < 5; ++k) bits = (bits << 6) | IsrcCode(s[static_cast<size_t>(k)]);
    bits <<= 2;  // 32 bits: five 6-bit characters and 2 zero bits
    for (int k = 0; k < 4; ++k) q16[1 + k] = static_cast<uint8_t>(bits >> (24 - 8 * k));
    q16[5] = static_cast<uint8_t>((Digit(s[5]) << 4) | Digit(s[6]));
    q16[6] = static_cast<uint8_t>((Digit(s[7]) << 4) | Digit(s[8]));
    q16[7] = static_cast<uint8_t>((Digit(s[9]) << 4) | Digit(s[10]));
    q16[8] = static_cast<uint8_t>(Digit(s[11]) << 4);
    q16[9] = ToBCD(msf::Frame(absolute));
  } else {
    q16[0] = static_cast<uint8_t>((control << 4) | 1);
    q16[1] = track ? ToBCD(static_cast<uint8_t>(track->number)) : 0xAA;
    q16[2] = ToBCD(index);
    StoreMsfBcd(q16 + 3, static_cast<uint32_t>(relative));
    StoreMsfBcd(q16 + 7, absolute);
  }
  StoreBE16(q16 + 10, Crc16Ccitt(q16, 10));
  return true;
}
