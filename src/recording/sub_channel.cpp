/*
 * Encodes the Q sub-channel of single blocks and steps through a cue sheet to choose the frame
 * each block gets. InitSubChannel copies the sheet, prebuilds the table of contents frames and
 * creates one reusable frame each for positions, catalogue and ISRC. NextFrame then calls Advance
 * whenever the address reaches the next position entry, picks a frame, stamps times, P and CRC
 * into it and returns it. BuildRawBlocks places those frames behind the main data. Addresses must
 * be consecutive, because entry changes are matched by equality and the relative time simply
 * counts calls.
 */
#include "recording/sub_channel.h"

#include <cstring>

namespace {

// Lead-in addresses: time 00:00:00 of the lead-in area is LBA -450150.
constexpr int32_t kLeadInOrigin = 450150;

}  // namespace

// Splits a frame count at 75 frames a second and 4500 a minute: 4650 gives 01:02:00. Minutes wrap
// at 100, so each field stays within BCD range.
void CSubChannelFrame::SetTime(uint32_t frames) {
  SetMin(static_cast<uint8_t>(frames / 4500 % 100));
  SetSec(static_cast<uint8_t>(frames / 75 % 60));
  SetFrame(static_cast<uint8_t>(frames % 75));
}

void CSubChannelFrame::SetAbsolute(uint32_t frames) {
  SetAMin(static_cast<uint8_t>(frames / 4500 % 100));
  SetASec(static_cast<uint8_t>(frames / 75 % 60));
  SetAFrame(static_cast<uint8_t>(frames % 75));
}

// Packs two digits to a byte into bytes 1 to 7; the thirteenth digit leaves a zero low nibble.
// Byte 9 is left alone, since NextFrame writes AFRAME there.
void CSubChannelFrame::SetCatalogue(const uint8_t* digits13) {
  uint8_t d[14] = {};
  for (int k = 0; k < 13; ++k)
    d[k] = static_cast<uint8_t>(digits13[k] >= '0' ? digits13[k] - '0' : digits13[k]);
  for (int k = 0; k < 7; ++k)
    m_q[1 + k] = static_cast<uint8_t>((d[2 * k] << 4) | (2 * k + 1 < 13 ? d[2 * k + 1] : 0));
  m_q[8] = 0;
}

void CSubChannelFrame::SetIsrc(const uint8_t* c) {
  // Six-bit codes: digits 0-9 as 0-9, letters A-Z as 17-42.
  auto code = [](uint8_t ch) -> uint32_t {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<uint8_t>(ch - 'a' + 'A');
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'Z') return ch - 'A' + 17u;
    return 0;
  };
  uint32_t bits = 0;
  for (int k = 0; k < 5; ++k) bits = (bits << 6) | code(c[k]);
  // Five six-bit codes make 30 bits; the shift left-aligns them in the 32-bit big-endian field,
  // leaving two zero bits at the end.
  bits <<= 2;
  StoreBE32(m_q + 1, bits);
  auto digit = [](uint8_t ch) { return static_cast<uint8_t>(ch >= '0' ? ch - '0' : ch); };
  m_q[5] = static_cast<uint8_t>((digit(c[5]) << 4) | digit(c[6]));
  m_q[6] = static_cast<uint8_t>((digit(c[7]) << 4) | digit(c[8]));
  m_q[7] = static_cast<uint8_t>((digit(c[9]) << 4) | digit(c[10]));
  m_q[8] = static_cast<uint8_t>(digit(c[11]) << 4);
}

void CSubChannelFrame::ComputeCrc() { StoreBE16(m_q + 10, SubChannelQCrc(m_q)); }

const uint8_t* CPQFrame::Bytes() {
  std::memcpy(m_bytes, m_q, 12);
  m_bytes[12] = m_bytes[13] = m_bytes[14] = 0;
  m_bytes[15] = m_p ? 0x80 : 0x00;
  return m_bytes;
}

const uint8_t* CPWFrame::Bytes() {
  uint8_t q[12];
  std::memcpy(q, m_q, 12);
  // The inversion is done on a copy, so m_q keeps the CRC as computed and repeated calls give the
  // same bytes.
  q[10] = static_cast<uint8_t>(~q[10]);
  q[11] = static_cast<uint8_t>(~q[11]);
  for (int k = 0; k < 96; ++k) {
    // Symbol k takes one bit of Q, most significant first: k = 10 reads mask 20h of byte 1.
    const bool qBit = q[k / 8] & (0x80 >> (k % 8));
    m_bytes[k] = static_cast<uint8_t>((m_p ? 0x80 : 0) | (qBit ? 0x40 : 0) | m_rw[k]);
  }
  return m_bytes;
}

CSubChannelGenerator::~CSubChannelGenerator() = default;

int CSubChannelGenerator::NextPositionEntry(int from) const {
  for (int k = from + 1; k < static_cast<int>(m_entries.size()); ++k)
    if (IsPosition(m_entries[k])) return k;
  return -1;
}

int CSubChannelGenerator::InitSubChannel(const CSubChannelFrame& prototype, int discTypeCode,
                                         const CueSheet& cue, const CMSF& leadInStart) {
  switch (discTypeCode) {
    case 0:
      m_discType = 0x00;
      break;
    case 16:
      m_discType = 0x10;
      break;
    case 32:
      m_discType = 0x20;
      break;
    default:
      return 1;
  }
  m_prototype = prototype.Create(1);
  const uint32_t count = std::min(cue.Count(), CueSheet::kMaxEntries);
  // The extra entry stays zero; its ADR is 0, so the position scans pass over it.
  m_entries.assign(count + 1, Entry{});
  for (uint32_t k = 0; k < count; ++k) std::memcpy(m_entries[k].data(), cue.Entry(k), 8);
  m_catalogue = prototype.Create(2);
  m_isrc = prototype.Create(3);
  m_position = prototype.Create(1);
  m_toc.clear();
  m_current = -1;
  if (!ValidateCueSheet(cue.bytes, count, &m_summary)) return 0;
  if (m_summary.catalogue) m_catalogue->SetCatalogue(m_summary.catalogueDigits.data());

  // One frame per track (its index 1), then A0 (first track, disc type), A1 (last), A2 (lead-out).
  auto tocFrame = [&](uint8_t ctrlAdr, uint8_t point) {
    auto f = prototype.Create(1);
    f->SetCtrl(ctrlAdr);
    f->SetTno(0);
    f->SetIndex(point);
    // The vector owns the frames through pointers, so the raw pointer returned here survives later
    // growth of m_toc.
    m_toc.push_back(std::move(f));
    return m_toc.back().get();
  };
  for (uint32_t k = 0; k < count; ++k) {
    const Entry& e = m_entries[k];
    if (IsPosition(e) && e[1] >= 1 && e[1] <= 99 && e[2] == 1) {
      auto* f = tocFrame(e[0], e[1]);
      f->SetAMin(e[5]);
      f->SetASec(e[6]);
      f->SetAFrame(e[7]);
    }
  }
  auto* a0 = tocFrame(m_summary.firstCtrlAdr, 0xA0);
  a0->SetAMin(m_summary.firstTrack);
  // Written raw because SetASec would turn 10h into 16h.
  a0->SetPSecRaw(m_discType);
  a0->SetAFrame(0);
  auto* a1 = tocFrame(m_summary.lastCtrlAdr, 0xA1);
  a1->SetAMin(m_summary.lastTrack);
  a1->SetASec(0);
  a1->SetAFrame(0);
  auto* a2 = tocFrame(m_summary.leadOutCtrlAdr, 0xA2);
  a2->SetAbsolute(m_summary.leadOutFrames);

  m_address = static_cast<int32_t>(leadInStart.Frames()) - kLeadInOrigin;
  m_relative = 0;
  m_cataloguePresent = m_summary.catalogue;
  m_cataloguePending = m_isrcPresent = m_isrcPending = false;
  m_tocCursor = 0;
  m_tocRepeat = 0;
  m_leadOutLba = static_cast<int32_t>(m_summary.leadOutFrames) - 150;

  m_current = m_summary.leadInEntry;
  const int next = NextPositionEntry(m_current);
  // INT32_MAX stands for no further change.
  m_nextChange = next >= 0 ? static_cast<int32_t>(TimeOf(m_entries[next])) - 150 : INT32_MAX;
  for (const Entry& e : m_entries)
    if (IsPosition(e) && e[1] == m_summary.firstTrack && e[2] == 1) {
      m_nextTrackStart = static_cast<int32_t>(TimeOf(e)) - 150;
      break;
    }
  return 1;
}

void CSubChannelGenerator::Advance() {
  const int next = NextPositionEntry(m_current);
  if (next < 0) return;
  const Entry& n = m_entries[next];
  // An ISRC belongs to one track, so it is looked up again only when the track number changes;
  // moving to another index of the same track keeps it.
  if (n[1] != m_entries[m_current][1]) {
    m_isrcPresent = false;
    for (int k = m_current + 1; k < next; ++k) {
      const Entry& e = m_entries[k];
      // The twelve characters are split over two successive entries, six in each, and both must
      // stand before the position entry of their track.
      if ((e[0] & 0x0F) == 3 && e[1] == n[1] && k + 1 < next) {
        uint8_t chars[12];
        std::memcpy(chars, e.data() + 2, 6);
        std::memcpy(chars + 6, m_entries[k + 1].data() + 2, 6);
        m_isrc->SetIsrc(chars);
        m_isrcPresent = true;
        break;
      }
    }
    m_isrcPending = false;
  }
  if (n[2] == 1) {
    m_relative = 0;
  } else {
    m_relative = 0;
    for (const Entry& e : m_entries)
      if (IsPosition(e) && e[1] == n[1] && e[2] == 1) {
        // Negative in a pre-gap, positive from index 2 on. With index 0 at 03:00:00 and index 1 at
        // 03:02:00 it starts at 13500 - 13650 = -150 and reaches 0 at index 1.
        m_relative = static_cast<int32_t>(TimeOf(n)) - static_cast<int32_t>(TimeOf(e));
        break;
      }
  }
  // Moved only now, because the ISRC search above runs from the old entry to the new one.
  m_current = next;
  m_position->SetCtrl(n[0]);
  m_position->SetTno(n[1]);
  m_position->SetIndex(n[2]);
  m_catalogue->SetCtrl(n[0]);
  m_isrc->SetCtrl(n[0]);
  if (n[1] == 0xAA) {
    m_nextChange = INT32_MAX;
    return;
  }
  const int following = NextPositionEntry(next);
  m_nextChange =
      following >= 0 ? static_cast<int32_t>(TimeOf(m_entries[following])) - 150 : INT32_MAX;
  // Set at index 1 only, so during the following pre-gap the value still points at the index 1
  // about to come.
  if (n[2] == 1) {
    // The index 1 of the following track, or the lead-out after the last track.
    for (int k = next + 1; k < static_cast<int>(m_entries.size()); ++k) {
      const Entry& e = m_entries[k];
      if (IsPosition(e) && e[1] != n[1] && (e[2] == 1 || e[1] == 0xAA)) {
        m_nextTrackStart = static_cast<int32_t>(TimeOf(e)) - 150;
        break;
      }
    }
  }
}

CSubChannelFrame& CSubChannelGenerator::NextFrame(int32_t address) {
  bool newArea = false;
  if (address == m_nextChange) {
    Advance();
    newArea = true;
  }
  CSubChannelFrame* frame = nullptr;
  if (InLeadIn()) {
    frame = m_toc[m_tocCursor].get();
    frame->SetTime(static_cast<uint32_t>(std::max(m_relative, 0)));
    frame->SetP(false);
    // Each contents frame goes out three times in a row before the cursor moves on, so six entries
    // repeat every 18 blocks.
    if (++m_tocRepeat == 3) {
      m_tocRepeat = 0;
      m_tocCursor = (m_tocCursor + 1) % m_toc.size();
    }
  } else {
    const uint32_t absolute = static_cast<uint32_t>(address + 150);
    if (m_cataloguePresent && (m_cataloguePending || address % 90 == 0)) {
      // The first block of a new track or index must carry its position, so a catalogue frame due
      // there waits one block: due at 180, it goes out at 181. The ISRC below is deferred in the
      // same way.
      if (newArea) {
        m_cataloguePending = true;
      } else {
        m_cataloguePending = false;
        frame = m_catalogue.get();
      }
    }
    if (!frame && m_isrcPresent && (m_isrcPending || address % 90 == 50)) {
      if (newArea) {
        m_isrcPending = true;
      } else {
        m_isrcPending = false;
        frame = m_isrc.get();
      }
    }
    if (frame) {
      frame->SetAFrame(static_cast<uint8_t>(absolute % 75));
    } else {
      frame = m_position.get();
      // The magnitude makes the displayed time count down through a pre-gap and up after index 1.
      frame->SetTime(static_cast<uint32_t>(m_relative < 0 ? -m_relative : m_relative));
      frame->SetAbsolute(absolute);
    }
    bool p;
    // P is on for the 150 blocks before the next start and on the start block itself. In the
    // lead-out, relative blocks 0 to 168 are on, 169 to 187 off, and 188 is on again.
    if (m_relative == 0 || (m_nextTrackStart - 150 <= address && address <= m_nextTrackStart)) {
      p = true;
    } else if (address < m_leadOutLba) {
      p = false;
    } else {
      // Lead-out: on for the first two seconds (the remainder is not positive until then),
      // then 19 blocks on and 19 off.
      p = (m_relative - 150) % 38 < 19;
    }
    frame->SetP(p);
  }
  ++m_address;
  ++m_relative;
  // Comes last, since the frame is reused and its time bytes have just changed. The caller must
  // use the returned frame before asking for the next one.
  frame->ComputeCrc();
  return *frame;
}

// The destination needs count * (2352 + frame size) bytes, 2368 or 2448 a block, and must not
// overlap mainData, as memcpy does the copying.
void CSubChannelGenerator::BuildRawBlocks(int32_t address, const uint8_t* mainData, uint32_t count,
                                          uint8_t* destination) {
  const uint32_t size = SubChannelFrameSize();
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* out = destination + static_cast<size_t>(i) * (2352 + size);
    std::memcpy(out, mainData + static_cast<size_t>(i) * 2352, 2352);
    CSubChannelFrame& f = NextFrame(address + static_cast<int32_t>(i));
    std::memcpy(out + 2352, f.Bytes(), size);
  }
}
