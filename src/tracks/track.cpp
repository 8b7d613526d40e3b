/*
 * Supplies the default behaviour tracks share: plain property access, file sizes in blocks, and
 * placement by start block and length.
 */
#include "tracks/track.h"

#include "platform/file_system.h"

CTrack::~CTrack() = default;

BOOL CTrack::SetNotifySink(CTrackEventSender* sink) {
  // A null keeps the earlier sink, so this call cannot detach one.
  if (!sink) return FALSE;
  m_pNotifySink = sink;
  return TRUE;
}

uint32_t CTrack::FileSizeBlocks(const std::string& path, uint32_t blockSize) {
  auto attrs = GetFileAttributes(path);
  if (!attrs || attrs->isDirectory || blockSize == 0) return 0;
  // Rounds up: 2049 bytes in 2048-byte blocks give 4096 / 2048 = 2.
  return static_cast<uint32_t>((attrs->size + blockSize - 1) / blockSize);
}

uint32_t CTrack::BlockSize() { return m_dwBlockSize; }
void CTrack::SetHeaderSizeBlocks(uint32_t blocks) { m_dwHeaderSizeBlocks = blocks; }
uint32_t CTrack::GetHeaderSizeBlocks() { return m_dwHeaderSizeBlocks; }
void CTrack::SetDVDMinimumSize(BOOL on) { m_bDVDMinimumSize = on ? TRUE : FALSE; }
BOOL CTrack::GetDVDMinimumSize() { return m_bDVDMinimumSize; }
uint8_t* CTrack::GetHeaderBuffer() { return nullptr; }
uint32_t CTrack::GetImportedVolEndLBA() { return m_dwImportedVolEndLBA; }

uint32_t CTrack::SetStart(uint32_t block) {
  m_Start.SetFrames(block);
  // The end is exclusive: start 100 and length 50 return 150, which CTrackList::Renumber passes on
  // as the next track's start. A later SetLength leaves m_End unchanged until this runs again.
  m_End.SetFrames(block + m_Length.Frames());
  m_Length.SetFrames(m_End.Frames() - m_Start.Frames());
  return m_End.Frames();
}
