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

#include "platform/cd_text.h"
#include "platform/crc16.h"
#include "platform/endian.h"
#include "sim/emulated_recorder.h"
#include "sim/recorder_context.h"

using namespace sense_code;
using namespace sim_wire;

namespace {

// Q sub-channel CRC over the 10 Q bytes, as computed (the disc stores it inverted).
uint16_t QCrc(const uint8_t* q) { return Crc16Ccitt(q, 10); }

// A raw block whose sub-channel would put garbage on the disc is refused with 5/26/00 (the data
// sent are not what the write parameters announce) and named in the medium log: a drive would
// record it as it is, and the disc would not play.
constexpr CSenseCode kBadSubChannel = kInvalidParameterList;

bool IsBcd(uint8_t b) { return (b >> 4) <= 9 && (b & 0x0F) <= 9; }
uint8_t Bin(uint8_t bcd) { return static_cast<uint8_t>((bcd >> 4) * 10 + (bcd & 0x0F)); }
int64_t BcdFrames(const uint8_t* msf) {
  if (!IsBcd(msf[0]) || !IsBcd(msf[1]) || !IsBcd(msf[2])) return -1;
  return Bin(msf[0]) * 4500 + Bin(msf[1]) * 75 + Bin(msf[2]);
}

bool IsIsrc(const std::string& s) {
  if (s.size() != 12) return false;
  for (size_t k = 0; k < 12; ++k) {
    const char c = s[k];
    const bool digit = c >= '0' && c <= '9', letter = c >= 'A' && c <= 'Z';
    if ((k < 2 && !letter) || (k < 5 && !letter && !digit) || (k >= 5 && !digit)) return false;
  }
  return true;
}

bool IsMcn(const std::string& s) {
  return s.size() == 13 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Block size of a cue sheet data form as the host sends it (0: the drive generates the data).
int CueFormBlockSize(uint8_t form) {
  switch (form) {
    case 0x00:
      return 2352;  // CD-DA
    case 0x01:
      return 0;  // CD-DA generated (lead-in/out, pre-gap silence)
    case 0x10:
      return 2048;  // mode 1 user data
    case 0x11:
      return 2352;  // mode 1 raw
    case 0x14:
      return 0;  // mode 1 generated
    case 0x20:
      return 2336;  // mode 2 XA / CD-I, sub-header + user data
    case 0x21:
      return 2352;
    case 0x24:
      return 0;
    case 0x30:
      return 2336;  // mode 2 formless
    case 0x31:
      return 2352;
    case 0x34:
      return 0;
    default:
      return -1;
  }
}

// A lead-in entry whose sub-channel form (the top two bits) is 01b: the host sends the lead-in's
// R-W in packed form, 96 bytes a block, the drive generates the main data and Q.
constexpr uint8_t kCueSubChannelMask = 0xC0;
constexpr uint8_t kCuePackedRw = 0x40;
constexpr uint32_t kPackedRwBytes = 96;

}  // namespace

void CEmulatedRecorder::CmdSendCueSheet(CCommandContext& ctx) {
  if (!(m_profile.writesMedia & MediaBit(eSimMedia::kCdR)) || !(m_profile.writeTypes & 0x04))
    return ctx.Fail(kInvalidOpcode);
  if (!RequireMedium(ctx)) return;
  CSimMediumInfo& i = m_medium->Info();
  uint32_t len = LoadBE24(ctx.cdb + 6);
  if ((m_page05[2] & 0x0F) != 2) return ctx.Fail(kCommandSequenceError);
  if (!(i.type == eSimMedia::kCdR || i.type == eSimMedia::kCdRw) ||
      !(m_profile.writesMedia & MediaBit(i.type)))
    return ctx.Fail(kCannotWriteMedium);
  CSimTrack* open = i.OpenTrack();
  if (!open || open->written || open->reserved || i.sessions.back().tracks.size() != 1)
    return ctx.Fail(kCommandSequenceError);  // session-at-once needs an empty session
  if (len == 0 || len % 8 != 0 || len > 8 * 1000) return ctx.Fail(kParameterLengthError);
  const uint8_t* p = ctx.ParameterList(len);
  if (!p) return ctx.Fail(kParameterLengthError);
  size_t n = len / 8;
  std::vector<CCueRegion> regions;
  std::string mcn;
  std::vector<std::pair<uint8_t, std::string>> isrcs;
  // A CD-ROM XA track needs the XA session format in page 05h, and a CD-ROM mode 1 track a
  // session format that is not XA.
  const uint8_t sessionFormat = m_page05[8];
  bool leadIn = false;
  bool hostLeadIn = false;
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
      const uint8_t* f = e + 8;
      if (adr == 2) {
        mcn.assign(reinterpret_cast<const char*>(e + 1), 7);
        mcn.append(reinterpret_cast<const char*>(f + 1), 6);
        if (!IsMcn(mcn) || f[7] != 0) return ctx.Fail(kInvalidParameterList);
      } else {
        std::string code(reinterpret_cast<const char*>(e + 2), 6);
        code.append(reinterpret_cast<const char*>(f + 2), 6);
        // The pair names the track whose entries follow it.
        const uint8_t* next = k + 2 < n ? p + 8 * (k + 2) : nullptr;
        if (!IsIsrc(code) || f[1] != tno || !next || (next[0] & 0x0F) != 1 || next[1] != tno)
          return ctx.Fail(kInvalidParameterList);
        isrcs.emplace_back(tno, code);
      }
      ++k;
      continue;
    }
    if (adr != 1) return ctx.Fail(kInvalidParameterList);
    if (e[5] > 99 || e[6] > 59 || e[7] > 74 || e[4] & 0x3F) return ctx.Fail(kInvalidParameterList);
    // Only the lead-in takes R-W from the host, and only from a drive that records it.
    const bool hostRw =
        tno == 0 && (form & kCueSubChannelMask) == kCuePackedRw && m_profile.RecordsHostRw();
    int blockSize = CueFormBlockSize(hostRw ? form & ~kCueSubChannelMask : form);
    if (blockSize < 0) return ctx.Fail(kInvalidParameterList);
    int64_t frames = msf::Frames(e[5], e[6], e[7]);
    if (tno == 0) {
      if (leadIn || !regions.empty() || index != 0 || blockSize != 0)
        return ctx.Fail(kInvalidParameterList);
      leadIn = true;
      hostLeadIn = hostRw;
      continue;
    }
    if (!leadIn) return ctx.Fail(kInvalidParameterList);
    bool data = ctrl & 0x04;
    if (tno == 0xAA) {
      if (k != n - 1 || index != 1 || !haveIndex1 || blockSize != 0)
        return ctx.Fail(kInvalidParameterList);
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
      const bool xaForm = form >= 0x20 && form < 0x30;
      const bool mode1Form = form >= 0x10 && form < 0x20;
      if ((xaForm && sessionFormat != 0x20) || (mode1Form && sessionFormat == 0x20))
        return ctx.Fail(kInvalidParameterList);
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
  if (!leadIn || regions.size() < 2 || regions.back().tno != 0xAA)
    return ctx.Fail(kInvalidParameterList);
  // The first entry starts where the session's pre-gap starts.
  if (regions.front().start != open->start - static_cast<int64_t>(kCdPreGap))
    return ctx.Fail(kInvalidParameterList);
  if (regions.back().start > i.capacity) return ctx.Fail(kInvalidParameterList);
  regions.back().end = regions.back().start;
  if (hostLeadIn) {
    // The host's lead-in runs from the lead-in start the drive reports up to the pre-gap.
    CCueRegion r;
    r.start = LeadInStartLocked();
    r.end = regions.front().start;
    r.form = kCuePackedRw | 0x01;
    regions.insert(regions.begin(), r);
  }
  m_cue = regions;
  m_daoNext = regions.front().start;
  m_leadInCdText.clear();
  m_leadInCdTextDone = false;
  m_daoActive = true;
  m_daoMcn = mcn;
  m_daoIsrc = isrcs;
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

bool CEmulatedRecorder::TestWriting() const {
  if (!(m_page05[2] & 0x10) || !m_medium) return false;
  const eSimMedia m = m_medium->Info().type;
  return m != eSimMedia::kDvdPlusR && m != eSimMedia::kDvdPlusRw && m != eSimMedia::kDvdRam;
}

void CEmulatedRecorder::CmdWrite10(CCommandContext& ctx) {
  if (!m_profile.writesMedia) return ctx.Fail(kInvalidOpcode);
  if (!RequireMedium(ctx)) return;
  CSimMediumInfo& i = m_medium->Info();
  const int64_t lba = ctx.Lba();
  const uint32_t n = ctx.TransferBlocks();
  if (i.pressed || !(m_profile.writesMedia & MediaBit(i.type))) return ctx.Fail(kCannotWriteMedium);
  if (n == 0) return;
  if (ctx.cmd.direction != eScsiDirection::kToDevice || !ctx.cmd.data)
    return ctx.Fail(kInvalidField);
  uint8_t writeType = m_page05[2] & 0x0F;
  const bool test = TestWriting();
  bool cd = IsCdMedia(i.type);

  if (cd && writeType == 2) {
    if (!m_daoActive) return ctx.Fail(kCommandSequenceError);  // no cue sheet
    return WriteDao(ctx, lba, n);
  }
  if (cd && writeType == 3) return WriteRaw(ctx, lba, n, WriteBlockSize());
  if (cd && writeType != 1) return ctx.Fail(kIllegalModeForTrack);
  if (!cd && writeType != 0 && writeType != 2 && !i.IsOverwritable())
    return ctx.Fail(kIllegalModeForTrack);
  if (i.type == eSimMedia::kDvdRw && !i.formatted && i.minimallyBlanked && writeType != 2)
    return ctx.Fail(kIllegalModeForTrack);  // minimally blanked: disc at once only

  uint32_t size = WriteBlockSize();
  if (size == 0) return ctx.Fail(kIllegalModeForTrack);
  if (static_cast<uint64_t>(n) * size > ctx.cmd.dataLength) return ctx.Fail(kInvalidField);

  if (i.IsOverwritable() || (i.type == eSimMedia::kDvdPlusRw)) {
    if (i.type == eSimMedia::kDvdPlusRw && !i.formatted) return ctx.Fail(kCommandSequenceError);
    uint32_t limit = i.formatted ? i.formattedBlocks : i.capacity;
    if (lba < 0 || lba + n > limit) return ctx.Fail(kLbaOutOfRange);
    // Restricted overwrite records whole ECC blocks (32 KiB) only.
    if (i.type == eSimMedia::kDvdRw && (lba % kDvdEccBlocks != 0 || n % kDvdEccBlocks != 0))
      return ctx.Fail(kInvalidAddressForWrite);
    if (ScriptedWriteFailure(ctx, lba, n)) return;
    ctx.Consumed(uint64_t{n} * size);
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
    if (!t.closed && lba == t.start + static_cast<int64_t>(t.written) && !i.sessions.back().closed)
      target = &t;
  if (test) {
    // Simulation: the blocks are accepted in order from a next writable address, and dropped.
    bool inOrder = target || (m_testNext >= 0 && lba == m_testNext);
    if (!inOrder) return ctx.Fail(kInvalidAddressForWrite);
    if (lba + n > i.capacity) return ctx.Fail(kLbaOutOfRange);
    m_testNext = lba + n;
    ctx.Consumed(uint64_t{n} * size);
    return;
  }
  if (!target) return ctx.Fail(kInvalidAddressForWrite);
  // A CD track's run-out must fit before the last possible lead-out.
  int64_t limit = target->reserved ? target->start + static_cast<int64_t>(target->reserved)
                                   : i.capacity - static_cast<int64_t>(cd ? kCdRunOut : 0);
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
      std::memcpy(user.data() + k * 2048, ctx.cmd.data + k * size + skip,
                  std::min<uint32_t>(2048, size - skip));
    if (!m_medium->WriteBlocks(lba, n, 2048, user.data())) return ctx.Fail(0x03, 0x0C, 0x00);
  }
  target->written += n;
  m_unsaved = true;
  ctx.Consumed(uint64_t{n} * size);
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
  auto sizeOf = [](const CCueRegion& r) {
    return r.tno == 0 ? static_cast<int>(kPackedRwBytes) : CueFormBlockSize(r.form);
  };
  const CCueRegion* region = nullptr;
  for (const auto& r : m_cue)
    if (lba >= r.start && lba < r.end) region = &r;
  if (!region) return ctx.Fail(kInvalidAddressForWrite);
  int size = sizeOf(*region);
  if (size <= 0) return ctx.Fail(kIllegalModeForTrack);
  if (static_cast<uint64_t>(n) * static_cast<uint32_t>(size) > ctx.cmd.dataLength)
    return ctx.Fail(kInvalidField);
  for (uint32_t k = 0; k < n; ++k) {
    const CCueRegion* rk = nullptr;
    for (const auto& r : m_cue)
      if (lba + k >= r.start && lba + k < r.end) rk = &r;
    if (!rk || sizeOf(*rk) != size) return ctx.Fail(kIllegalModeForTrack);
  }
  if (ScriptedWriteFailure(ctx, lba, n)) return;
  bool test = m_page05[2] & 0x10;
  if (region->tno == 0) {
    for (uint32_t k = 0; k < n; ++k) {
      // Packed R-W: the six-bit symbols in the low bits of each byte.
      uint8_t rw[kPackedRwBytes];
      for (uint32_t b = 0; b < kPackedRwBytes; ++b)
        rw[b] = ctx.cmd.data[k * kPackedRwBytes + b] & 0x3F;
      if (!TakeLeadInCdText(lba + k, rw)) return ctx.Fail(kBadSubChannel);
    }
  } else if (!test) {
    uint32_t store = size == 2336 ? 2048 : static_cast<uint32_t>(size);
    if (size == 2336 || region->form == 0x11) {
      // Keep the user data only: mode 1 raw has 16 header bytes, mode 2 an 8-byte sub-header.
      uint32_t skip = region->form == 0x11 ? 16 : 8;
      std::vector<uint8_t> user(static_cast<size_t>(n) * 2048);
      for (uint32_t k = 0; k < n; ++k)
        std::memcpy(user.data() + k * 2048, ctx.cmd.data + k * size + skip, 2048);
      if (!m_medium->WriteBlocks(lba, n, 2048, user.data())) return ctx.Fail(0x03, 0x0C, 0x00);
    } else if (!m_medium->WriteBlocks(lba, n, store, ctx.cmd.data)) {
      return ctx.Fail(0x03, 0x0C, 0x00);
    }
  }
  m_daoNext = lba + n;
  m_unsaved = true;
  ctx.Consumed(uint64_t{n} * static_cast<uint32_t>(size));
}

// Ends a session-at-once or raw recording after its last block: the tracks of the layout become
// the session's tracks and the session is closed (the drive writes lead-in and lead-out).
bool CEmulatedRecorder::FinishDaoSession() {
  CSimMediumInfo& i = m_medium->Info();
  bool test = m_page05[2] & 0x10;
  bool keep = ((m_page05[3] >> 6) & 3) == 3;
  std::vector<CSimTrack> tracks;
  int64_t leadOut = 0;
  std::string mcn;
  std::vector<uint8_t> cdText;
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
      if (k > 0 && m_cue[k - 1].tno == r.tno && m_cue[k - 1].index == 0)
        t.pregap = static_cast<uint32_t>(r.start - m_cue[k - 1].start);
      for (const auto& [number, code] : m_daoIsrc)
        if (number == r.tno) t.isrc = code;
      tracks.push_back(t);
    }
    leadOut = m_cue.back().start;
    m_daoActive = false;
    m_cue.clear();
    mcn = m_daoMcn;
    cdText = m_leadInCdText;
  } else {
    for (const auto& rt : m_rawTracks) {
      if (rt.index1 < 0) continue;
      CSimTrack t;
      t.number = rt.tno;
      t.start = static_cast<int32_t>(rt.index1);
      t.mode = rt.data ? eSimTrackMode::kData : eSimTrackMode::kAudio;
      t.closed = true;
      t.pregap = static_cast<uint32_t>(rt.index1 - rt.first);
      t.isrc = rt.isrc;
      tracks.push_back(t);
    }
    for (size_t k = 0; k < tracks.size(); ++k) {
      int64_t end = k + 1 < tracks.size()
                        ? tracks[k + 1].start - static_cast<int64_t>(tracks[k + 1].pregap)
                        : m_rawLeadOut;
      tracks[k].written = static_cast<uint32_t>(end - tracks[k].start);
    }
    leadOut = m_rawLeadOut;
    m_rawActive = false;
    m_rawTracks.clear();
    mcn = m_rawMcn;
    cdText = m_leadInCdText;
  }
  if (test || tracks.empty()) return true;
  CSimSession& s = i.sessions.back();
  s.tracks = tracks;
  s.mcn = mcn;
  s.cdText = cdText;
  CSimTrack& last = s.tracks.back();
  last.written = static_cast<uint32_t>(leadOut - last.start);
  CloseSessionLayout(keep);
  return SaveLocked();
}

// Raw writing (write type 3): 2352 bytes of main data followed by 16 (P-Q) or 96 (P-W) bytes of
// sub-channel. The drive records the host's sub-channel as it is, so it checks what a disc
// would need: every Q CRC (the 16-byte form carries it as computed, the 96-byte form inverted,
// as it is recorded); in the lead-in, a table of contents that names A0h, A1h, A2h and every
// track between, repeated without change, with the running time and P off, and the CRC of
// every CD-TEXT pack in R-W; in the program area and lead-out, the absolute time, tracks in
// order starting where the table says, and P on in the 150 blocks up to each track's index 1
// and the lead-out, off elsewhere, then 2 s on and 19 on / 19 off through the lead-out. The
// track layout, ISRCs and catalogue number are taken from Q; the session is finished only once
// the whole lead-out is written.
void CEmulatedRecorder::StartRaw(int64_t lba) {
  m_rawActive = true;
  m_rawNext = lba;
  m_rawLeadInStart = lba;
  m_rawLeadInTime = -1;
  m_rawTracks.clear();
  m_rawLeadOut = -1;
  m_rawLeadOutBlocks = 0;
  m_rawToc = {};
  m_rawTocChecked = false;
  m_rawIndex1.clear();
  m_leadInCdText.clear();
  m_leadInCdTextDone = false;
  m_rawMcn.clear();
}

bool CEmulatedRecorder::CheckRawToc(std::string* why) {
  const CTocPoint &a0 = m_rawToc[0xA0], &a1 = m_rawToc[0xA1], &a2 = m_rawToc[0xA2];
  if (!a0.seen || !a1.seen || !a2.seen) {
    *why = "the lead-in's table of contents lacks POINT A0h, A1h or A2h";
    return false;
  }
  if (!IsBcd(a0.pmin) || !IsBcd(a1.pmin)) {
    *why = "A0h/A1h name no track";
    return false;
  }
  const int first = Bin(a0.pmin), last = Bin(a1.pmin);
  if (first < 1 || last < first || (a0.psec != 0x00 && a0.psec != 0x10 && a0.psec != 0x20)) {
    *why = "A0h/A1h: first track " + std::to_string(first) + ", last " + std::to_string(last);
    return false;
  }
  for (int p = 0; p < 0xA0; ++p)
    if (m_rawToc[p].seen &&
        (!IsBcd(static_cast<uint8_t>(p)) || Bin(static_cast<uint8_t>(p)) < first ||
         Bin(static_cast<uint8_t>(p)) > last)) {
      *why = "the table of contents names a track outside A0h-A1h";
      return false;
    }
  int64_t previous = -1;
  for (int t = first; t <= last; ++t) {
    const CTocPoint& e = m_rawToc[ToBCD(static_cast<uint8_t>(t))];
    const uint8_t msf[3] = {e.pmin, e.psec, e.pframe};
    const int64_t frames = BcdFrames(msf);
    if (!e.seen || frames <= previous) {
      *why =
          "the table of contents lacks track " + std::to_string(t) + " or places it out of order";
      return false;
    }
    previous = frames;
    m_rawIndex1.push_back(frames - 150);
  }
  const uint8_t out[3] = {a2.pmin, a2.psec, a2.pframe};
  if (BcdFrames(out) <= previous) {
    *why = "the lead-out (A2h) does not follow the last track";
    return false;
  }
  m_rawIndex1.push_back(BcdFrames(out) - 150);
  return true;
}

bool CEmulatedRecorder::TakeRawSubChannel(int64_t at, const uint8_t* q, bool p, const uint8_t* rw) {
  auto bad = [&](const std::string& what) {
    static const char kHex[] = "0123456789abcdef";
    std::string qText;
    for (int k = 0; k < 10; ++k) qText += {kHex[q[k] >> 4], kHex[q[k] & 15]};
    if (m_mediumLog.size() < 1000)
      m_mediumLog.push_back("raw write refused: " + what + " at LBA " + std::to_string(at) +
                            " (Q " + qText + ")");
    return false;
  };
  const uint8_t adr = q[0] & 0x0F, ctrl = q[0] >> 4;
  if (at < -150) {
    if (adr != 1 || q[1] != 0) return bad("lead-in Q that is no table of contents entry");
    if (p) return bad("P on in the lead-in");
    // The lead-in's running time counts up one frame a block from wherever the writer starts
    // it (wodim does not start it at 0).
    const int64_t time = BcdFrames(q + 3);
    if (at == m_rawLeadInStart) m_rawLeadInTime = time;
    if (time < 0 || time != (m_rawLeadInTime + (at - m_rawLeadInStart)) % 450000)
      return bad("a wrong running time in the lead-in");
    const uint8_t point = q[2];
    if (!(point == 0xA0 || point == 0xA1 || point == 0xA2 || (IsBcd(point) && point != 0)))
      return bad("an unknown POINT in the table of contents");
    CTocPoint e{true, q[0], q[7], q[8], q[9]};
    CTocPoint& seen = m_rawToc[point];
    if (seen.seen && (seen.ctrlAdr != e.ctrlAdr || seen.pmin != e.pmin || seen.psec != e.psec ||
                      seen.pframe != e.pframe))
      return bad("a table of contents entry that changes");
    seen = e;
    return !rw || TakeLeadInCdText(at, rw);
  }
  if (!m_rawTocChecked) {
    std::string why;
    if (!CheckRawToc(&why)) return bad(why);
    m_rawTocChecked = true;
  }
  const int64_t leadOut = m_rawIndex1.back();
  if (adr == 1) {
    if (BcdFrames(q + 7) != at + 150) return bad("a wrong absolute time");
    const uint8_t tno = q[1];
    if (at >= leadOut) {
      if (tno != 0xAA) return bad("no lead-out where the table of contents puts it");
      if (m_rawLeadOut < 0) m_rawLeadOut = at;
    } else {
      if (tno == 0xAA || tno == 0 || !IsBcd(tno))
        return bad("a lead-out or track 0 before the lead-out");
      const uint8_t number = Bin(tno);
      if (m_rawTracks.empty() || m_rawTracks.back().tno != number) {
        const int expected =
            m_rawTracks.empty() ? Bin(m_rawToc[0xA0].pmin) : m_rawTracks.back().tno + 1;
        if (number != expected) return bad("track " + std::to_string(number) + " out of order");
        CRawTrack t;
        t.tno = number;
        t.first = at;
        t.data = ctrl & 0x04;
        m_rawTracks.push_back(t);
      }
      if ((m_rawToc[tno].ctrlAdr >> 4) != ctrl)
        return bad("CTRL that differs from the table of contents");
      if (q[2] == 1 && m_rawTracks.back().index1 < 0) {
        m_rawTracks.back().index1 = at;
        if (at != m_rawIndex1[number - Bin(m_rawToc[0xA0].pmin)])
          return bad("track " + std::to_string(number) +
                     " starting where the table of contents does not put it");
      }
    }
  } else if (adr == 2 || adr == 3) {
    if (!IsBcd(q[9]) || Bin(q[9]) != (at + 150) % 75) return bad("a wrong AFRAME");
    if (adr == 2) {
      std::string mcn;
      for (int k = 0; k < 13; ++k) {
        const uint8_t nibble = (k % 2 == 0) ? q[1 + k / 2] >> 4 : q[1 + k / 2] & 0x0F;
        mcn.push_back(static_cast<char>('0' + nibble));
      }
      if (!IsMcn(mcn) || (q[7] & 0x0F) != 0 || q[8] != 0)
        return bad("a catalogue number that is no 13 digits");
      if (!m_rawMcn.empty() && m_rawMcn != mcn) return bad("a catalogue number that changes");
      m_rawMcn = mcn;
    } else {
      const uint32_t bits = LoadBE32(q + 1);
      std::string code;
      for (int k = 0; k < 5; ++k) {
        const uint32_t c = (bits >> (26 - 6 * k)) & 0x3F;
        code.push_back(c <= 9               ? static_cast<char>('0' + c)
                       : c >= 17 && c <= 42 ? static_cast<char>('A' + c - 17)
                                            : '?');
      }
      for (int k = 0; k < 7; ++k) {
        const uint8_t nibble = (k % 2 == 0) ? q[5 + k / 2] >> 4 : q[5 + k / 2] & 0x0F;
        code.push_back(static_cast<char>('0' + nibble));
      }
      if (!IsIsrc(code) || (bits & 3) != 0 || (q[8] & 0x0F) != 0)
        return bad("an ISRC that is none");
      if (m_rawTracks.empty() || at >= leadOut) return bad("an ISRC outside a track");
      if (!m_rawTracks.back().isrc.empty() && m_rawTracks.back().isrc != code)
        return bad("an ISRC that changes");
      m_rawTracks.back().isrc = code;
    }
  } else {
    return bad("Q of ADR " + std::to_string(adr));
  }
  bool expected = false;
  if (at > leadOut) {
    // C++'s remainder is not positive below 150: the first two seconds are on.
    expected = (at - leadOut - 150) % 38 < 19;
  } else {
    for (int64_t start : m_rawIndex1) expected = expected || (start - 150 <= at && at <= start);
  }
  // A track's index 1 block may carry either value (wodim turns P off there, a flag held one
  // block longer is within the tolerance). Around and in the lead-out players go by Q's AAh, not
  // by P: the last two seconds of the last track (music, P off from wodim) and the lead-out
  // (wodim leaves P off) are taken either way.
  const bool trackStart =
      std::find(m_rawIndex1.begin(), m_rawIndex1.end(), at) != m_rawIndex1.end();
  const bool nearLeadOut = at >= leadOut - 150;
  if (p != expected && !trackStart && !nearLeadOut)
    return bad(std::string("P ") + (p ? "on" : "off"));
  if (at >= leadOut) ++m_rawLeadOutBlocks;
  return true;
}

bool CEmulatedRecorder::TakeLeadInCdText(int64_t at, const uint8_t* rw) {
  if (std::all_of(rw, rw + kPackedRwBytes, [](uint8_t v) { return v == 0; })) return true;
  // Four 18-byte CD-TEXT packs in 96 six-bit symbols.
  uint8_t packs[72];
  for (int g = 0; g < 24; ++g) {
    const uint8_t* sym = rw + 4 * g;
    packs[3 * g] = static_cast<uint8_t>((sym[0] << 2) | (sym[1] >> 4));
    packs[3 * g + 1] = static_cast<uint8_t>(((sym[1] & 0x0F) << 4) | (sym[2] >> 2));
    packs[3 * g + 2] = static_cast<uint8_t>(((sym[2] & 0x03) << 6) | sym[3]);
  }
  for (int k = 0; k < 4; ++k) {
    const uint8_t* pack = packs + 18 * k;
    if (!IsCDTextPackCrcValid(pack)) {
      if (m_mediumLog.size() < 1000)
        m_mediumLog.push_back("lead-in write refused: a bad CD-TEXT pack CRC at LBA " +
                              std::to_string(at));
      return false;
    }
    if (m_leadInCdTextDone) continue;
    if (!m_leadInCdText.empty() && std::equal(pack, pack + 18, m_leadInCdText.begin())) {
      m_leadInCdTextDone = true;
    } else if (m_leadInCdText.size() < 18 * 256 * 8) {
      m_leadInCdText.insert(m_leadInCdText.end(), pack, pack + 18);
    }
  }
  return true;
}

void CEmulatedRecorder::WriteRaw(CCommandContext& ctx, int64_t lba, uint32_t n,
                                 uint32_t blockSize) {
  CSimMediumInfo& i = m_medium->Info();
  if (static_cast<uint64_t>(n) * blockSize > ctx.cmd.dataLength) return ctx.Fail(kInvalidField);
  CSimTrack* open = i.OpenTrack();
  if (!open || i.sessions.back().tracks.size() != 1 || open->written)
    return ctx.Fail(kCommandSequenceError);
  if (!m_rawActive) {
    // A raw recording starts with the first block of the lead-in: on a blank disc where the
    // ATIP puts it, for a later session anywhere before the pre-gap.
    const bool first = i.sessions.size() == 1;
    if (first ? lba != LeadInStartLocked() : lba >= open->start - static_cast<int64_t>(kCdPreGap))
      return ctx.Fail(kInvalidAddressForWrite);
    StartRaw(lba);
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
    uint8_t rw[96] = {};
    bool p = false;
    const int64_t at = lba + k;
    if (blockType == 1) {
      std::memcpy(q, sub, 12);
      p = sub[15] & 0x80;
    } else if (blockType == 2 || blockType == 3) {
      // Packed and raw P-W carry P and Q alike, one bit of each per byte; the R-W symbols
      // follow in the low six bits.
      for (int bit = 0; bit < 96; ++bit) {
        if (sub[bit] & 0x40) q[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
        rw[bit] = sub[bit] & 0x3F;
      }
      p = sub[0] & 0x80;
      for (int bit = 1; bit < 96; ++bit)
        if (static_cast<bool>(sub[bit] & 0x80) != p) {
          m_mediumLog.push_back("raw write refused: P differs within one block at LBA " +
                                std::to_string(at));
          return ctx.Fail(kBadSubChannel);
        }
    }
    if (blockType >= 1 && blockType <= 3) {
      uint16_t stored = static_cast<uint16_t>((q[10] << 8) | q[11]);
      if (blockType != 1) stored = static_cast<uint16_t>(~stored);
      if (QCrc(q) != stored) {
        if (m_mediumLog.size() < 1000)
          m_mediumLog.push_back("raw write refused: bad Q sub-channel CRC at LBA " +
                                std::to_string(at));
        return ctx.Fail(kBadSubChannel);
      }
      if (!TakeRawSubChannel(at, q, p, blockType != 1 ? rw : nullptr))
        return ctx.Fail(kBadSubChannel);
    }
    if (!test && at >= -150 && at < i.capacity && m_rawLeadOut < 0) {
      bool data = !m_rawTracks.empty() && m_rawTracks.back().data;
      // Data blocks keep their 2048 user bytes (mode 1: after the 16-byte sync and header).
      bool mode2 = data && b[15] == 2;
      const uint8_t* main = data ? b + (mode2 ? 24 : 16) : b;
      if (!m_medium->WriteBlocks(at, 1, data ? 2048 : 2352, main))
        return ctx.Fail(0x03, 0x0C, 0x00);
    }
  }
  m_rawNext = lba + n;
  m_unsaved = true;
  ctx.Consumed(uint64_t{n} * blockSize);
}
