#include "drive/disc_layout.h"

#include <algorithm>

#include "drive/cd_drive.h"
#include "platform/endian.h"

namespace {

constexpr int32_t kTrackOnePreGap = 150;
// A Q frame of mode 2 or 3 (catalogue, ISRC) replaces a position frame now and then; the
// search looks this many blocks back for the nearest position frame.
constexpr int kNonPositionFramesTried = 4;

}  // namespace

BOOL CDiscLayout::Read(CCDDrive& drive) {
  m_tracks.clear();
  m_leadOut = 0;
  m_catalog.clear();
  m_cdTextPacks.clear();
  m_cdText = CCDTextReader();
  m_preGapsRead = false;

  if (!drive.ReadTableOfContents()) return 0;
  const uint8_t* toc = drive.GetTocRecord().data;
  const uint32_t length = std::min<uint32_t>(LoadBE16(toc) + 2u, kTocLength);
  for (uint32_t at = 4; at + 8 <= length; at += 8) {
    const uint8_t* d = toc + at;
    const int32_t start = static_cast<int32_t>(LoadBE32(d + 4));
    if (d[2] == 0xAA) {
      m_leadOut = start;
      break;
    }
    CLayoutTrack t;
    t.number = d[2];
    t.control = d[1] & 0x0F;
    t.start = start;
    m_tracks.push_back(t);
  }
  if (m_tracks.empty()) return 0;

  // Sessions and each session's lead-out, from the full TOC (POINT 1..99 and A2 per session).
  std::vector<uint8_t> full;
  std::vector<std::pair<uint32_t, int32_t>> sessionLeadOuts;
  if (drive.ReadTocFormat(2, &full)) {
    for (size_t at = 0; at + 11 <= full.size(); at += 11) {
      const uint8_t* e = full.data() + at;
      const uint8_t point = e[3];
      const int32_t pos = e[8] * 4500 + e[9] * 75 + e[10] - 150;
      if (point >= 1 && point <= 99) {
        for (CLayoutTrack& t : m_tracks)
          if (t.number == point) t.session = e[0];
      } else if (point == 0xA2) {
        sessionLeadOuts.emplace_back(e[0], pos);
      }
    }
  }
  for (size_t k = 0; k < m_tracks.size(); ++k) {
    CLayoutTrack& t = m_tracks[k];
    int32_t end = k + 1 < m_tracks.size() ? m_tracks[k + 1].start : m_leadOut;
    const bool lastOfSession = k + 1 == m_tracks.size() || m_tracks[k + 1].session != t.session;
    if (lastOfSession)
      for (const auto& [session, leadOut] : sessionLeadOuts)
        if (session == t.session && leadOut > t.start) end = leadOut;
    t.length = end > t.start ? static_cast<uint32_t>(end - t.start) : 0;
  }

  m_preGapsRead = true;
  for (size_t k = 0; k < m_tracks.size(); ++k) {
    CLayoutTrack& t = m_tracks[k];
    if (k == 0) {
      t.preGap = static_cast<uint32_t>(t.start + kTrackOnePreGap);
    } else if (t.session != m_tracks[k - 1].session) {
      t.preGap = kTrackOnePreGap;  // after the session's lead-in, as every session begins
    } else {
      t.preGap = m_preGapsRead ? FindPreGap(drive, k) : 0;
    }
  }

  for (CLayoutTrack& t : m_tracks)
    if (t.IsAudio() && t.number <= 99) drive.ReadTrackISRC(static_cast<uint8_t>(t.number), &t.isrc);
  drive.ReadMediaCatalogNumber(&m_catalog);
  if (drive.ReadTocFormat(5, &m_cdTextPacks)) {
    m_cdTextPacks.resize(m_cdTextPacks.size() / kCDTextPackSize * kCDTextPackSize);
    m_cdText.Decode(m_cdTextPacks);
  } else {
    m_cdTextPacks.clear();
  }
  return 1;
}

// The track number (binary) the Q sub-channel gives for a block, looking back past catalogue
// and ISRC frames to the nearest position frame (which the block then shares its track with,
// as a new index area always opens with a position frame). -1 when the drive cannot say.
int CDiscLayout::QTrackAt(CCDDrive& drive, int32_t lba, int32_t floor) {
  for (int tries = 0; tries < kNonPositionFramesTried && lba >= floor; ++tries, --lba) {
    uint8_t q[16];
    if (!drive.ReadSubChannelQ(lba, q)) return -1;
    if ((q[0] & 0x0F) == 1) return FromBCD(q[1]);
  }
  return -1;
}

// Track k's index 0 lies between the previous track's index 1 and its own index 1; the Q
// sub-channel names track k from its first index 0 block on, so the boundary is found by
// halving.
uint32_t CDiscLayout::FindPreGap(CCDDrive& drive, size_t k) {
  const CLayoutTrack& t = m_tracks[k];
  const int32_t floor = m_tracks[k - 1].start;
  int32_t hi = t.start - 1;  // the last block before index 1
  if (hi < floor) return 0;
  const int at = QTrackAt(drive, hi, floor);
  if (at < 0) {
    m_preGapsRead = false;
    return 0;
  }
  if (static_cast<uint32_t>(at) != t.number) return 0;
  // Invariant: hi belongs to track k, lo to the previous track.
  int32_t lo = floor;
  while (hi - lo > 1) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int n = QTrackAt(drive, mid, floor);
    if (n < 0) {
      m_preGapsRead = false;
      return 0;
    }
    if (static_cast<uint32_t>(n) == t.number)
      hi = mid;
    else
      lo = mid;
  }
  return static_cast<uint32_t>(t.start - hi);
}
