#include "tracks/track_list.h"

#include <algorithm>

CTrackList::~CTrackList() { Clear(); }

void CTrackList::Clear() {
  if (m_bOwnsTracks)
    for (CTrack* t : m_tracks) delete t;
  m_tracks.clear();
  m_bOpened = false;
  m_pCurrent = nullptr;
  m_nCurrent = 0;
}

BOOL CTrackList::Insert(CTrack* track, int16_t position) {
  if (!track) return FALSE;
  if (position <= 0 || position > Count())
    m_tracks.push_back(track);
  else
    m_tracks.insert(m_tracks.begin() + (position - 1), track);
  Renumber();
  return TRUE;
}

BOOL CTrackList::Remove(int16_t position) {
  if (position < 1 || position > Count()) return FALSE;
  CTrack* t = m_tracks[static_cast<size_t>(position - 1)];
  m_tracks.erase(m_tracks.begin() + (position - 1));
  if (t == m_pCurrent) m_pCurrent = nullptr;
  m_bOpened = false;
  if (m_bOwnsTracks) delete t;
  Renumber();
  return TRUE;
}

BOOL CTrackList::Move(int16_t from, int16_t to) {
  if (from < 1 || from > Count() || to < 1 || to > Count()) return FALSE;
  CTrack* t = m_tracks[static_cast<size_t>(from - 1)];
  m_tracks.erase(m_tracks.begin() + (from - 1));
  m_tracks.insert(m_tracks.begin() + (to - 1), t);
  Renumber();
  return TRUE;
}

CTrack* CTrackList::Get(int16_t position) const {
  if (position < 1 || position > Count()) return nullptr;
  return m_tracks[static_cast<size_t>(position - 1)];
}

uint32_t CTrackList::TotalBlocks() {
  uint32_t blocks = 0;
  double bytes = 0;
  for (CTrack* t : m_tracks) {
    blocks += t->LengthBlocks();
    bytes += static_cast<double>(t->LengthBlocks()) * t->BlockSize();
  }
  m_dTotalBytes = bytes;
  return blocks;
}

void CTrackList::Renumber() {
  uint32_t start = 0;
  int16_t number = 1;
  for (CTrack* t : m_tracks) {
    start = t->SetStart(start);
    t->SetTrackNumber(number++);
  }
}

BOOL CTrackList::Open(const std::string& /*path*/) {
  if (m_bReadFromFile) {
    // The file stands for the tracks and is recorded in their blocks.
    m_FileSource.SetPadToBlockSize(m_tracks.empty() ? 0 : m_tracks.front()->BlockSize());
    return m_FileSource.Open(m_sFilePath);
  }
  m_nCurrent = 0;
  m_pCurrent = nullptr;
  if (m_tracks.empty()) return FALSE;
  m_pCurrent = m_tracks.front();
  m_bOpened = true;
  if (!m_pCurrent->Open(std::string())) {
    m_pCurrent = nullptr;
    return FALSE;
  }
  TotalBlocks();
  m_dBytesExpected = m_dTotalBytes;
  m_dBytesDelivered = 0;
  return TRUE;
}

uint32_t CTrackList::Read(uint8_t* buffer, uint32_t size, int32_t* flag) {
  if (m_bReadFromFile) return m_FileSource.Read(buffer, size, flag);
  if (!m_pCurrent) return 0;
  uint32_t n = m_pCurrent->Read(buffer, size, flag);
  // A track that delivers nothing (an empty one included) hands over to the next; an empty track
  // in the middle must not end the whole list early.
  while (n == 0) {
    ++m_nCurrent;
    m_pCurrent = m_nCurrent < m_tracks.size() ? m_tracks[m_nCurrent] : nullptr;
    if (!m_pCurrent) break;
    m_pCurrent->Open(std::string());
    n = m_pCurrent->Read(buffer, size, flag);
  }
  m_dBytesDelivered += n;
  return n;
}

BOOL CTrackList::Close() {
  if (m_bReadFromFile) return m_FileSource.Close();
  // Tracks are not closed when the stream moves past them, so a list read to its end has no
  // current track any more; every track opened in this pass is closed here instead, which lets
  // the image send its completion record and remove its structure file.
  const size_t opened = std::min(m_nCurrent + 1, m_tracks.size());
  if (m_bOpened)
    for (size_t i = 0; i < opened; ++i) m_tracks[i]->Close();
  m_bOpened = false;
  m_pCurrent = nullptr;
  m_dBytesDelivered = 0;
  m_dBytesExpected = 0;
  return TRUE;
}

bool CTrackList::HasCDText(bool withTags) const {
  auto any = [](const CCDTextItems& items) {
    for (const auto& t : items)
      if (!t.empty()) return true;
    return false;
  };
  if (any(m_DiscCDText)) return true;
  for (const CTrack* t : m_tracks)
    if (any(t->CDText()) || (withTags && any(t->TagCDText()))) return true;
  return false;
}
