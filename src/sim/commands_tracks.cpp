// The emulated recorder's track and session layout: CLOSE TRACK/SESSION, RESERVE TRACK, SEND OPC
// INFORMATION and SYNCHRONIZE CACHE, and where the next session starts.
//
// Closing a session whose track is still open answers 5/72/03 (on CD a track-at-once track is
// complete once SYNCHRONIZE CACHE ended it). A track-at-once CD track of fewer than 300 blocks
// cannot be ended: SYNCHRONIZE CACHE and CLOSE TRACK answer 5/2C/00 (COMMAND SEQUENCE ERROR) and
// leave it open, so the host may still write the blocks it lacks; closing the session over it
// then answers 5/72/03 as for any incomplete track. The refusal is at the end of the track
// because only there does the drive know the track's length; a sequence error, not an illegal
// mode, because nothing about the blocks written is wrong.

#include <algorithm>
#include <cstring>

#include "platform/endian.h"
#include "sim/emulated_recorder.h"
#include "sim/recorder_context.h"

using namespace sense_code;
using namespace sim_wire;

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
  if (!s.tracks.empty() && !s.tracks.back().closed && s.tracks.back().written == 0 &&
      s.tracks.back().reserved == 0)
    s.tracks.pop_back();
  const CSimTrack& last = s.tracks.back();
  s.leadOutStart = last.start + static_cast<int32_t>(last.written);
  s.closed = true;
  uint32_t nextNumber = last.number + 1;
  int64_t next = NextSessionStart(s.leadOutStart);
  if (!keepAppendable || next + 300 >= i.capacity ||
      nextNumber > 99 * (IsCdMedia(i.type) ? 1 : 100)) {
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
  const bool testMode = TestWriting();

  // Which functions the medium knows.
  bool cd = IsCdMedia(i.type);
  bool seqDvd = i.type == eSimMedia::kDvdR || (i.type == eSimMedia::kDvdRw && !i.formatted);
  bool plusR = i.type == eSimMedia::kDvdPlusR;
  bool overwritable = i.IsOverwritable();
  bool known = (function == 1 || function == 2) && (cd || seqDvd || plusR || overwritable);
  known = known || ((function == 5 || function == 6) && plusR) || (function == 3 && overwritable);
  // DVD+RW: function 000b stops a background format too (growisofs' "stop de-icing").
  const bool stopFormat = i.type == eSimMedia::kDvdPlusRw && (function == 3 || function == 0);
  known = known || stopFormat;
  if (i.type == eSimMedia::kDvdRam) known = false;
  if (!known) return ctx.Fail(kInvalidField);

  if (overwritable) {
    // DVD+RW: function 3 stops background formatting so the disc is readable elsewhere; the
    // format resumes (status 1, restart) on the next FORMAT UNIT. Function 2 completes it (a
    // real drive formats the rest of the disc first). DVD-RW restricted overwrite: a session
    // close ends the intermediate state, the disc reads as complete.
    if (i.type == eSimMedia::kDvdPlusRw) {
      if (stopFormat && i.bgFormat == 2) i.bgFormat = 1;
      if (function == 2 && (i.bgFormat == 1 || i.bgFormat == 2)) i.bgFormat = 3;
    }
    if (i.type == eSimMedia::kDvdRw && function == 2) i.roIntermediate = false;
    if (!SaveLocked()) return ctx.Fail(kWriteError);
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
    if (t->closed || !inOpenSession || i.sessions.back().closed)
      return;                                         // already complete: nothing to do
    if (t->written == 0 && t->reserved == 0) return;  // the empty invisible track
    if (cd && t->reserved == 0 && t->written < msf::kMinTrackFrames)
      return ctx.Fail(kCommandSequenceError);
    CloseTrackLayout(*t);
    if (!SaveLocked()) return ctx.Fail(kWriteError);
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
      if (!SaveLocked()) return ctx.Fail(kWriteError);
      StartBusy(0x08, immediate);
      return;
    }
    return ctx.Fail(kCommandSequenceError);  // nothing recorded in this session
  }
  bool keep;
  if (plusR)
    keep = function == 2;
  else
    keep = ((m_page05[3] >> 6) & 3) == 3;
  CloseSessionLayout(keep);
  if (!SaveLocked()) return ctx.Fail(kWriteError);
  StartBusy(0x08, immediate);
}

void CEmulatedRecorder::CmdReserveTrack(CCommandContext& ctx) {
  if (!m_profile.writesMedia) return ctx.Fail(kInvalidOpcode);
  if (!RequireMedium(ctx)) return;
  CSimMediumInfo& i = m_medium->Info();
  if (ctx.cdb[1] & 0x01) return ctx.Fail(kInvalidField);  // reservation by address: not supported
  uint32_t size = LoadBE32(ctx.cdb + 5);
  if (i.pressed || i.IsOverwritable() || !(m_profile.writesMedia & MediaBit(i.type)))
    return ctx.Fail(kCannotWriteMedium);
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
  if (!SaveLocked()) return ctx.Fail(kWriteError);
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

void CEmulatedRecorder::CmdSyncCache(CCommandContext& ctx) {
  if (!RequireMedium(ctx)) return;
  // A CD recorder writing track at once ends the track it was given when the cache is
  // synchronised: it writes the run-out, the track becomes complete and the next writable
  // address moves behind it. This is what lets a host write track after track with a cache
  // sync between them, and close the session with no CLOSE TRACK of its own. A reserved track
  // or one written in another write type stays incomplete until CLOSE TRACK.
  CSimMediumInfo& i = m_medium->Info();
  const bool tao = (m_page05[2] & 0x0F) == 1;
  const bool test = TestWriting();
  if (IsCdMedia(i.type) && tao && !test && !i.pressed) {
    CSimTrack* open = i.OpenTrack();
    if (open && open->written > 0 && open->reserved == 0) {
      if (open->written < msf::kMinTrackFrames) return ctx.Fail(kCommandSequenceError);
      CloseTrackLayout(*open);
    }
  }
  // DVD-R/-RW written disc at once: once the reserved track is written whole, the drive ends
  // the recording at the flush as it does, with the lead-out: track and session close, and
  // with multi-session 00b the disc.
  const bool seqDvd = i.type == eSimMedia::kDvdR || (i.type == eSimMedia::kDvdRw && !i.formatted);
  if (seqDvd && (m_page05[2] & 0x0F) == 2 && !test && !i.finalized && !i.sessions.back().closed) {
    CSimTrack* open = i.OpenTrack();
    for (auto& t : i.sessions.back().tracks)
      if (!t.closed && t.reserved && t.written >= t.reserved) open = &t;
    if (open && open->reserved && open->written >= open->reserved) {
      CloseTrackLayout(*open);
      CloseSessionLayout(((m_page05[3] >> 6) & 3) == 3);
    }
  }
  bool saved = true;
  // A disc-at-once recording is finished by the flush that follows its last block: every block
  // up to the cue sheet's lead-out, or for a raw one the whole lead-out as well (90 s for a
  // first session, 30 s for a later one). A flush before that, once blocks went to the disc,
  // leaves the drive without the data the session needs: the laser stops in the middle, the
  // command answers 3/0C/09 (LOSS OF STREAMING) and the recording is over, its session never
  // finished (the disc reads as before). A flush before the first block changes nothing.
  const uint32_t leadOut = i.sessions.size() == 1 ? kCdFirstLeadOut : kCdLaterLeadOut;
  bool endedShort = false;
  auto note = [&](const std::string& what) {
    if (m_mediumLog.size() < 1000) m_mediumLog.push_back(what);
  };
  if (m_daoActive && m_daoNext >= m_cue.back().start) {
    saved = FinishDaoSession();
  } else if (m_daoActive && m_daoNext > m_cue.front().start) {
    note("disc-at-once recording stopped at LBA " + std::to_string(m_daoNext) +
         ", short of the lead-out at LBA " + std::to_string(m_cue.back().start));
    m_daoActive = false;
    m_cue.clear();
    endedShort = true;
  }
  if (m_rawActive && m_rawLeadOut >= 0 && m_rawLeadOutBlocks >= leadOut) {
    saved = FinishDaoSession() && saved;
  } else if (m_rawActive) {
    note("raw recording stopped at LBA " + std::to_string(m_rawNext) +
         (m_rawLeadOut < 0 ? ", before its lead-out"
                           : ", " + std::to_string(m_rawLeadOutBlocks) + " blocks into its " +
                                 std::to_string(leadOut) + "-block lead-out"));
    m_rawActive = false;
    m_rawTracks.clear();
    endedShort = true;
  }
  if (!SaveLocked() || !saved) return ctx.Fail(kWriteError);
  if (endedShort) return ctx.Fail(kLossOfStreaming);
}
