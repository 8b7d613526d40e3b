#pragma once
// The MMC cue sheet of SEND CUE SHEET, built from a track list for disc-at-once recording, the
// data form codes that derive from a track's sector type, and the validator that the raw
// sub-channel generator runs before it takes the table of contents from a sheet.
//
// Entry layout (8 bytes, binary values): CTRL/ADR, TNO (0 lead-in, 1..99, AAh lead-out), INDEX,
// DATA form, SCMS, MIN, SEC, FRAME. Times count from 00:00:00 at LBA -150.

#include <array>
#include <cstdint>
#include <string>

#include "platform/endian.h"

class CTrackList;

struct CueSheet {
  static constexpr uint32_t kEntrySize = 8;
  static constexpr uint32_t kMaxEntries = 125;
  static constexpr uint32_t kCountOffset = 1000;  // 32-bit little-endian entry count

  uint8_t bytes[1004] = {};

  uint32_t Count() const { return LoadLE32(bytes + kCountOffset); }
  void SetCount(uint32_t n) { StoreLE32(bytes + kCountOffset, n); }
  uint8_t* Entry(uint32_t i) { return bytes + i * kEntrySize; }
  const uint8_t* Entry(uint32_t i) const { return bytes + i * kEntrySize; }
};

// The form of a track's own entries and the form the drive generates (lead-in, lead-out and the
// pre-gap the host does not send) for a track's sector type.
uint8_t TrackDataForm(uint32_t sectorType);
uint8_t GeneratedDataForm(uint32_t sectorType);

// Block number of a cue time and back: LBA = frames - 150.
inline int32_t CueTimeToLba(const uint8_t* entry) {
  return entry[5] * 4500 + entry[6] * 75 + entry[7] - 150;
}

// What BuildCueSheet needs besides the list: whether CD-TEXT packs go into the lead-in, and the
// disc's lead-in start (absolute frames), which the lead-in entry then carries.
struct CCueSheetOptions {
  bool cdText = false;
  uint32_t leadInStartFrames = 0;
};

// Fills sheet from the list. The first track's index 0 is at 00:00:00 (LBA -150); each track's
// index 1 is where its own content begins after its pre-gap segment (an audio track's leading
// silence or sound), and a later audio track's pre-gap segment is its index 0. When those
// index 0 entries would take the sheet past 125 entries, the silent pre-gaps lose theirs (their
// silence then ends the track before, and *silentMarksLeftOut says so); a pre-gap of sound
// keeps its index 0.
// The stream of the list starts at LBA -(track 1's pre-gap segment); the blocks from -150 up to
// there are blank blocks the host writes before the first track.
// False, with a reason in *error, when the list cannot be described: more than 125 entries
// (ISRCs or pre-gaps of sound on many tracks), more than 99 tracks, or a first pre-gap longer
// than 150 blocks.
bool BuildCueSheetFromList(const CTrackList& list, const CCueSheetOptions& options, CueSheet* sheet,
                           std::string* error, bool* silentMarksLeftOut = nullptr);

// Blocks the host writes from LBA -150 before the first track's own stream begins.
uint32_t HostPreGapBlocks(const CTrackList& list);

// What ValidateCueSheet leaves for the sub-channel generator.
struct CCueSummary {
  int32_t leadInEntry = -1;  // index of the lead-in entry, -1 when none
  uint8_t firstTrack = 0, firstCtrlAdr = 0;
  uint8_t lastTrack = 0, lastCtrlAdr = 0;
  uint32_t leadOutFrames = 0;  // lead-out time as a frame count
  uint8_t leadOutCtrlAdr = 0;
  bool catalogue = false;
  std::array<uint8_t, 13> catalogueDigits{};  // ASCII digits as carried by the sheet
};

// 1 valid, 0 invalid. Checks ADR, time ranges and where the lead-in, lead-out and catalogue
// entries stand; neither the order of times nor of track numbers.
int ValidateCueSheet(const uint8_t* entries, uint32_t count, CCueSummary* summary);
