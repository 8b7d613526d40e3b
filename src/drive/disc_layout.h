#pragma once
// CDiscLayout: what a disc's lead-in and sub-channel say about it, read through the drive as
// any reader reads it: the tracks of the table of contents (READ TOC format 0) with their
// sessions (format 2), each track's pre-gap (found in the Q sub-channel, READ CD), its ISRC
// and the media catalogue number (READ SUB-CHANNEL), and the CD-TEXT packs (format 5).
//
// Built on demand by its caller; plain value afterwards. Read sends commands on the calling
// thread and expects the caller to hold the device for the group.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/automation.h"
#include "platform/cd_text.h"

class CCDDrive;

struct CLayoutTrack {
  uint32_t number = 0;
  uint8_t control = 0;   // Q CTRL: 0x4 data, 0x2 copy permitted, 0x1 pre-emphasis, 0x8 4-channel
  uint32_t session = 1;  // 1 when the drive gave no full TOC
  int32_t start = 0;     // index 1 (LBA)
  uint32_t length = 0;   // up to the next track's index 1 (or the session's lead-out)
  // Blocks of index 0 before start: track 1's 150 before LBA 0 (and any program-area blocks
  // before its index 1); for later tracks what the Q sub-channel shows, 0 when the drive
  // cannot read it.
  uint32_t preGap = 0;
  std::string isrc;  // 12 characters, "" for none

  bool IsAudio() const { return (control & 0x04) == 0; }
};

class CDiscLayout {
 public:
  // 0 when the table of contents cannot be read (blank disc, no medium); the other parts are
  // optional and stay empty when the drive cannot tell them.
  BOOL Read(CCDDrive& drive);

  const std::vector<CLayoutTrack>& Tracks() const { return m_tracks; }
  int32_t LeadOut() const { return m_leadOut; }
  const std::string& CatalogNumber() const { return m_catalog; }
  // The raw packs as the drive answered them (a whole number of 18-byte packs).
  const std::vector<uint8_t>& CDTextPacks() const { return m_cdTextPacks; }
  const CCDTextReader& CDText() const { return m_cdText; }
  // Whether the pre-gaps were found in the sub-channel (false: the drive cannot read Q).
  bool PreGapsRead() const { return m_preGapsRead; }

 private:
  uint32_t FindPreGap(CCDDrive& drive, size_t k);
  int QTrackAt(CCDDrive& drive, int32_t lba, int32_t floor);

  std::vector<CLayoutTrack> m_tracks;
  int32_t m_leadOut = 0;
  std::string m_catalog;
  std::vector<uint8_t> m_cdTextPacks;
  CCDTextReader m_cdText;
  bool m_preGapsRead = false;
};
