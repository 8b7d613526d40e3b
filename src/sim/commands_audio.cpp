// The emulated recorder's audio play: PLAY AUDIO(12), PAUSE/RESUME and READ SUB-CHANNEL.

#include <chrono>
#include <cstring>
#include <vector>

#include "platform/endian.h"
#include "sim/emulated_recorder.h"
#include "sim/recorder_context.h"

using namespace sense_code;
using namespace sim_wire;

// No timer runs during play: the position is worked out from the clock whenever a command asks, so
// a handler that looks at m_audioStatus or m_playPos calls this first.
void CEmulatedRecorder::AdvancePlay() {
  if (m_audioStatus != 0x11) return;
  auto now = std::chrono::steady_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_playSince).count();
  int64_t frames = ms * 75 / 1000;
  if (frames <= 0) return;
  // Only the time of whole frames is used up, so frequent polling loses nothing: after 100 ms, 7
  // frames are counted, m_playSince moves on 93 ms and the other 7 ms count next time.
  m_playSince += std::chrono::milliseconds(frames * 1000 / 75);
  m_playPos += frames;
  if (m_playPos >= m_playEnd) {
    m_playPos = m_playEnd;
    m_audioStatus = 0x13;  // play completed
  }
}

void CEmulatedRecorder::CmdPlayAudio(CCommandContext& ctx) {
  if (!RequireMedium(ctx)) return;
  const CSimMediumInfo& i = m_medium->Info();
  int64_t lba = static_cast<int32_t>(LoadBE32(ctx.cdb + 2));
  uint32_t len = ctx.cdb[0] == opcode::kPlayAudio10 ? LoadBE16(ctx.cdb + 7) : LoadBE32(ctx.cdb + 6);
  // A zero length succeeds and leaves a running or paused play as it was.
  if (len == 0) return;
  // lba is 64 bits wide, so adding a 32-bit length cannot wrap past the check.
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
  // Brings the position up to now before it is frozen; a play that has just reached its end
  // becomes 13h here, and pausing it is then refused.
  AdvancePlay();
  bool resume = ctx.cdb[8] & 0x01;
  if (resume) {
    if (m_audioStatus != 0x12) return ctx.Fail(kCommandSequenceError);
    m_audioStatus = 0x11;
    // Restarting the clock keeps the paused time out of the position.
    m_playSince = std::chrono::steady_clock::now();
  } else {
    if (m_audioStatus != 0x11) return ctx.Fail(kCommandSequenceError);
    m_audioStatus = 0x12;
  }
}

void CEmulatedRecorder::CmdReadSubChannel(CCommandContext& ctx) {
  if (!RequireMedium(ctx)) return;
  AdvancePlay();
  bool useMsf = ctx.cdb[1] & 0x02;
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
    // If no track holds the position, the bytes after the format code stay zero.
    const CSimTrack* t = i.TrackAt(m_playPos, &session);
    if (t) {
      d[1] = static_cast<uint8_t>(0x10 | (t->mode == eSimTrackMode::kAudio ? 0 : 4));
      d[2] = static_cast<uint8_t>(t->number);
      d[3] = 1;
      StoreAddress(d + 4, m_playPos, useMsf);
      int64_t rel = m_playPos - t->start;
      if (useMsf)
        msf::Store(d + 8, static_cast<uint32_t>(rel));
      else
        StoreBE32(d + 8, static_cast<uint32_t>(rel));
    }
    r.insert(r.end(), d, d + 12);
  } else if (subQ) {
    const std::vector<uint8_t> d = SubChannelCode(format, ctx.cdb[6]);
    r.insert(r.end(), d.begin(), d.end());
  }
  // The length leaves out the 4-byte header: 12 for format 1, 0 when no sub-channel data was asked
  // for.
  StoreBE16(r.data() + 2, static_cast<uint16_t>(r.size() - 4));
  // Completed and error states are reported once.
  if (m_audioStatus == 0x13 || m_audioStatus == 0x14) m_audioStatus = 0x15;
  ctx.Reply(r, LoadBE16(ctx.cdb + 7));
}
