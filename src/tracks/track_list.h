#pragma once
// CTrackList: an ordered list of tracks read as one continuous stream (stream mode), or a cache
// or image file read in their place (read-from-file mode; the file's last partial block is
// completed with zeros to the first track's block size). Positions are 1-based track numbers.
//
// Not locked: the host edits a list on its thread and must not do so while the engine streams it.
// A list that owns its tracks deletes them when they are removed or cleared; otherwise the tracks
// are borrowed and must outlive their membership.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tracks/file_source.h"
#include "tracks/track.h"

class CTrackList : public CTrackSource {
 public:
  CTrackList() = default;
  ~CTrackList() override;

  BOOL Open(const std::string& path) override;
  uint32_t Read(uint8_t* buffer, uint32_t size, int32_t* flag) override;
  BOOL Close() override;

  void Clear();
  int16_t Count() const { return static_cast<int16_t>(m_tracks.size()); }
  // Appends for a position <= 0 or > Count(), else inserts before the track at position.
  BOOL Insert(CTrack* track, int16_t position);
  BOOL Remove(int16_t position);
  BOOL Move(int16_t from, int16_t to);
  CTrack* Get(int16_t position) const;
  const std::vector<CTrack*>& Tracks() const { return m_tracks; }
  // Sum of the track lengths in blocks; also sets the total bytes.
  uint32_t TotalBlocks();
  double TotalBytes() const { return m_dTotalBytes; }
  // Start addresses contiguous from block 0 and numbers 1, 2, 3 ...
  void Renumber();

  void SetOwnsTracks(BOOL on) { m_bOwnsTracks = on; }
  BOOL OwnsTracks() const { return m_bOwnsTracks; }
  void SetReadFromFile(BOOL on) { m_bReadFromFile = on; }
  BOOL ReadFromFile() const { return m_bReadFromFile; }
  void SetFilePath(const std::string& path) { m_sFilePath = path; }
  const std::string& FilePath() const { return m_sFilePath; }
  CFileSource& FileSource() { return m_FileSource; }
  void SetDeleteAfterDAO(BOOL on) { m_bDeleteAfterDAO = on; }
  BOOL DeleteAfterDAO() const { return m_bDeleteAfterDAO; }
  void SetCacheBeforeWrite(BOOL on) { m_bCacheBeforeWrite = on; }
  BOOL CacheBeforeWrite() const { return m_bCacheBeforeWrite; }

  BOOL CatalogueNumberPresent() const { return m_bCatalogueNumberPresent; }
  // 13 digits as values 0-9.
  const std::array<uint8_t, 13>& CatalogueNumber() const { return m_CatalogueNumber; }
  void SetCatalogueNumber(const std::array<uint8_t, 13>& digits) {
    m_CatalogueNumber = digits;
    m_bCatalogueNumberPresent = TRUE;
  }
  void ClearCatalogueNumber() {
    m_CatalogueNumber = {};
    m_bCatalogueNumberPresent = FALSE;
  }
  // The disc's CD-TEXT (track 0 of the text set).
  const CCDTextItems& DiscCDText() const { return m_DiscCDText; }
  void SetDiscCDText(eCDTextItem item, const std::string& text) { m_DiscCDText[item] = text; }
  // True when the disc or any track has a text; with withTags a track's tag texts count too.
  bool HasCDText(bool withTags = false) const;

 private:
  std::vector<CTrack*> m_tracks;
  BOOL m_bOwnsTracks = FALSE;
  BOOL m_bReadFromFile = FALSE;
  std::string m_sFilePath;
  CFileSource m_FileSource;
  BOOL m_bDeleteAfterDAO = FALSE;
  BOOL m_bCacheBeforeWrite = FALSE;
  size_t m_nCurrent = 0;  // index of the current track while streaming
  CTrack* m_pCurrent = nullptr;
  bool m_bOpened = false;  // a stream pass is under way (Open was called, Close not yet)
  double m_dTotalBytes = 0;
  BOOL m_bCatalogueNumberPresent = FALSE;
  std::array<uint8_t, 13> m_CatalogueNumber{};
  CCDTextItems m_DiscCDText;
};
