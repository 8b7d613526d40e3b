#pragma once
// CTrack: the base of every track (the image and the audio tracks): number, block size, position
// as time codes, the cue-sheet flags, and the accessors only the image uses.
//
// Threading as for CTrackSource. The notification sink is borrowed and must outlive the track's
// streaming passes.

#include <array>
#include <cstdint>
#include <string>

#include "tracks/msf.h"
#include "tracks/track_events.h"
#include "tracks/track_source.h"

// CD-TEXT items of a track or of the disc, by pack type 80h (title) to 85h (message); texts in
// the engine's UTF-8, empty when absent.
enum eCDTextItem : int {
  kCDTextTitle = 0,
  kCDTextPerformer,
  kCDTextSongwriter,
  kCDTextComposer,
  kCDTextArranger,
  kCDTextMessage,
  kCDTextItemCount
};
using CCDTextItems = std::array<std::string, kCDTextItemCount>;

class CTrack : public CTrackSource {
 public:
  static constexpr uint32_t kAudioBlockSize = 2352;
  static constexpr uint32_t kDataBlockSize = 2048;
  static constexpr uint32_t kDefaultHeaderSizeBlocks = 32;

  CTrack() = default;
  ~CTrack() override;

  // 7. Stores the sink; 0 (and nothing stored) for an absent one.
  virtual BOOL SetNotifySink(CTrackEventSender* sink);
  // 8. Size of the named file in blocks of blockSize, rounded up; 0 when it cannot be opened.
  virtual uint32_t FileSizeBlocks(const std::string& path, uint32_t blockSize);
  // 9.
  virtual uint32_t BlockSize();
  // 10.-15. Used only by the image.
  virtual void SetHeaderSizeBlocks(uint32_t blocks);
  virtual uint32_t GetHeaderSizeBlocks();
  virtual void SetDVDMinimumSize(BOOL on);
  virtual BOOL GetDVDMinimumSize();
  virtual uint8_t* GetHeaderBuffer();
  virtual uint32_t GetImportedVolEndLBA();
  // 16. start = block, end = start + length, length = end - start; returns end.
  virtual uint32_t SetStart(uint32_t block);
  // Blocks the track's stream begins with before its index 1 (an audio track's pre-gap
  // segment), and whether they carry sound rather than silence.
  virtual uint32_t PreGapBlocks() { return 0; }
  virtual bool PreGapCarriesSound() const { return false; }

  int16_t TrackNumber() const { return m_nTrackNumber; }
  void SetTrackNumber(int16_t n) { m_nTrackNumber = n; }
  uint32_t DataMode() const { return m_dwDataMode; }
  void SetDataMode(uint32_t mode) { m_dwDataMode = mode; }
  void SetBlockSize(uint32_t size) { m_dwBlockSize = size; }
  uint32_t SectorType() const { return m_dwSectorType; }
  void SetSectorType(uint32_t type) { m_dwSectorType = type; }

  // Length in blocks; sets the time code and the integer copy together.
  void SetLength(uint32_t blocks) {
    m_dwTrackLengthBlocks = blocks;
    m_Length.SetFrames(blocks);
  }
  uint32_t LengthBlocks() const { return m_Length.Frames(); }
  uint32_t TrackLengthBlocks() const { return m_dwTrackLengthBlocks; }
  const CMSF& Start() const { return m_Start; }
  const CMSF& Length() const { return m_Length; }
  const CMSF& End() const { return m_End; }

  uint32_t InitialLBA() const { return m_dwInitialLBA; }
  void SetInitialLBA(uint32_t lba) { m_dwInitialLBA = lba; }

  BOOL CopyPermitted() const { return m_bCopyPermitted; }
  void SetCopyPermitted(BOOL on) { m_bCopyPermitted = on; }
  BOOL PreEmphasis() const { return m_bPreEmphasis; }
  void SetPreEmphasis(BOOL on) { m_bPreEmphasis = on; }
  uint8_t FourChannel() const { return m_bFourChannel; }
  void SetFourChannel(uint8_t on) { m_bFourChannel = on; }
  BOOL IsrcPresent() const { return m_bIsrcPresent; }
  // Country (2) and owner (3) as characters, then year (2) and serial (5) as digit values 0-9.
  const std::array<uint8_t, 12>& Isrc() const { return m_Isrc; }
  void SetIsrc(const std::array<uint8_t, 12>& isrc) {
    m_Isrc = isrc;
    m_bIsrcPresent = TRUE;
  }
  void ClearIsrc() {
    m_Isrc = {};
    m_bIsrcPresent = FALSE;
  }

  const CCDTextItems& CDText() const { return m_CDText; }
  void SetCDText(eCDTextItem item, const std::string& text) { m_CDText[item] = text; }
  // Texts from the sound file's own tags: recorded disc at once for an item the track has no
  // text of its own for, never with track at once.
  const CCDTextItems& TagCDText() const { return m_TagCDText; }
  void SetTagCDText(eCDTextItem item, const std::string& text) { m_TagCDText[item] = text; }

  const CTrackFileRecord& TrackFileRecord() const { return m_TrackFile; }
  CTrackEventSender* NotifySink() const { return m_pNotifySink; }

 protected:
  int16_t m_nTrackNumber = 0;
  uint32_t m_dwDataMode = 0;
  uint32_t m_dwBlockSize = kAudioBlockSize;
  uint32_t m_dwTrackLengthBlocks = 0;
  uint32_t m_dwSectorType = 0;
  CMSF m_Start;
  CMSF m_Length;
  CMSF m_End;
  uint32_t m_dwInitialLBA = 0;
  BOOL m_bCopyPermitted = FALSE;
  BOOL m_bPreEmphasis = FALSE;
  uint8_t m_bFourChannel = 0;
  BOOL m_bIsrcPresent = FALSE;
  std::array<uint8_t, 12> m_Isrc{};
  CCDTextItems m_CDText;
  CCDTextItems m_TagCDText;
  CTrackFileRecord m_TrackFile;
  CTrackEventSender* m_pNotifySink = nullptr;  // not owned
  uint32_t m_dwHeaderSizeBlocks = kDefaultHeaderSizeBlocks;
  BOOL m_bDVDMinimumSize = FALSE;
  uint32_t m_dwImportedVolEndLBA = 0;
};
