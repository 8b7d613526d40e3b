/*
 * Lays out a disc-at-once recording as a cue sheet of eight-byte entries and reads such a sheet
 * back. BuildCueSheetFromList first counts the entries the track list needs and refuses a list
 * that does not fit, then writes catalogue number, lead-in, tracks and lead-out in disc order.
 * ValidateCueSheet walks finished entries in that same order and gathers what it finds in a
 * summary, so a change to the layout on one side has to be matched on the other. No state is kept
 * between calls.
 */
#include "recording/cue_sheet.h"

#include <cstring>

#include "tracks/track_list.h"

namespace {

constexpr uint32_t kPreGapBlocks = 150;

// Splits frames into binary minute, second and frame at 75 frames a second: 4650 becomes 1, 2, 0.
void PutTime(uint8_t* e, uint32_t frames) {
  e[5] = static_cast<uint8_t>(frames / 4500);
  e[6] = static_cast<uint8_t>((frames / 75) % 60);
  e[7] = static_cast<uint8_t>(frames % 75);
}

void PutEntry(uint8_t* e, uint8_t ctrlAdr, uint8_t tno, uint8_t index, uint8_t form,
              uint32_t frames) {
  e[0] = ctrlAdr;
  e[1] = tno;
  e[2] = index;
  e[3] = form;
  e[4] = 0;
  PutTime(e, frames);
}

bool IsDataTrack(const CTrack* t) { return t->SectorType() != 0; }

}  // namespace

// Types 0 and 1 share form 0x00, yet IsDataTrack counts type 1 as data, so the control bits of the
// entry tell the two apart.
uint8_t TrackDataForm(uint32_t sectorType) {
  switch (sectorType) {
    case 0:
    case 1:
      return 0x00;
    case 2:
    case 7:
      return 0x10;
    case 3:
      return 0x30;
    case 4:
    case 5:
    case 6:
    case 8:
      return 0x20;
    default:
      return 0x00;
  }
}

uint8_t GeneratedDataForm(uint32_t sectorType) {
  switch (sectorType) {
    case 0:
      return 0x01;
    case 1:
    case 2:
    case 7:
      return 0x14;
    case 3:
      return 0x34;
    case 4:
    case 5:
    case 6:
    case 8:
      return 0x24;
    default:
      return 0x00;
  }
}

// Blocks still missing to the 150 before track 1: an own pre-gap of 100 leaves 50, and an empty
// list gives the full 150.
uint32_t HostPreGapBlocks(const CTrackList& list) {
  CTrack* first = list.Get(1);
  const uint32_t own = first ? first->PreGapBlocks() : 0;
  return own >= kPreGapBlocks ? 0 : kPreGapBlocks - own;
}

bool BuildCueSheetFromList(const CTrackList& list, const CCueSheetOptions& options, CueSheet* sheet,
                           std::string* error, bool* silentMarksLeftOut) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  *sheet = CueSheet();
  // The sheet is already reset here, so a refused list leaves it empty rather than half filled.
  const auto& tracks = list.Tracks();
  if (tracks.empty()) return fail("no tracks");
  if (tracks.size() > 99) return fail("a disc holds at most 99 tracks");
  const uint32_t firstPreGap = tracks.front()->PreGapBlocks();
  if (firstPreGap > kPreGapBlocks)
    return fail("the first track's pre-gap is longer than 2 seconds");

  // The fixed three are the lead-in, the lead-out and track 1's index 0; each track adds its index
  // 1.
  uint32_t needed = 3 + static_cast<uint32_t>(tracks.size());
  uint32_t silentMarks = 0;
  if (list.CatalogueNumberPresent()) needed += 2;
  for (CTrack* t : tracks) {
    if (IsDataTrack(t)) continue;
    if (t->IsrcPresent()) needed += 2;
    // The first track is left out because its index 0 is in the fixed three.
    if (t != tracks.front() && t->PreGapBlocks() > 0)
      (t->PreGapCarriesSound() ? needed : silentMarks) += 1;
  }
  // Index 0 marks of silent pre-gaps are optional and go in all together or not at all. Those of
  // pre-gaps with sound count as needed.
  const bool markSilent = needed + silentMarks <= CueSheet::kMaxEntries;
  if (silentMarksLeftOut) *silentMarksLeftOut = !markSilent && silentMarks > 0;
  if (needed > CueSheet::kMaxEntries)
    return fail("the cue sheet would need " + std::to_string(needed) +
                " entries; a drive takes at most " + std::to_string(CueSheet::kMaxEntries) +
                " (fewer ISRCs, pre-gaps of sound or tracks)");

  // Times of list block b: the list's stream starts at LBA -firstPreGap, time 00:00:00 is LBA -150.
  const uint32_t origin = kPreGapBlocks - firstPreGap;
  // With a first pre-gap of 100 the origin is 50, so a track 1 starting at block 0 has its index 1
  // at 50 + 100 = 150, which is 00:02:00.
  auto timeOf = [&](uint32_t block) { return origin + block; };

  uint32_t n = 0;
  const uint8_t discCtrl = IsDataTrack(tracks.front()) ? 0x40 : 0x00;
  if (list.CatalogueNumberPresent()) {
    const auto& d = list.CatalogueNumber();
    uint8_t* a = sheet->Entry(n++);
    uint8_t* b = sheet->Entry(n++);
    a[0] = b[0] = static_cast<uint8_t>(discCtrl | 2);
    // The 13 digits are stored as numbers and sent as ASCII, seven in the first entry and six in
    // the second.
    for (int k = 0; k < 7; ++k) a[1 + k] = static_cast<uint8_t>('0' + d[k]);
    for (int k = 0; k < 6; ++k) b[1 + k] = static_cast<uint8_t>('0' + d[7 + k]);
    b[7] = 0;
  }
  PutEntry(sheet->Entry(n++), static_cast<uint8_t>(discCtrl | 1), 0, 0,
           options.cdText ? 0x41 : GeneratedDataForm(tracks.front()->SectorType()),
           options.cdText ? options.leadInStartFrames : 0);

  for (CTrack* t : tracks) {
    const bool data = IsDataTrack(t);
    const uint8_t form = TrackDataForm(t->SectorType());
    uint8_t ctrl = t->CopyPermitted() ? 0x20 : 0x00;
    if (data) {
      // Pre-emphasis and four-channel bits are set for audio only; a copy-permitted data track
      // ends up with 0x60, or 0x61 once the address bit is added.
      ctrl |= 0x40;
    } else {
      if (t->PreEmphasis()) ctrl |= 0x10;
      if (t->FourChannel() == 1) ctrl |= 0x80;
    }
    const uint8_t tno = static_cast<uint8_t>(t->TrackNumber());
    if (!data && t->IsrcPresent()) {
      // Country and owner as stored, year and serial digits as ASCII digits.
      const auto& isrc = t->Isrc();
      char c[12];
      for (int k = 0; k < 12; ++k)
        c[k] = k < 5 ? static_cast<char>(isrc[k]) : static_cast<char>('0' + isrc[k]);
      // Both halves must stay adjacent and ahead of the track's index entries; ValidateCueSheet
      // rejects an unpaired one.
      uint8_t* a = sheet->Entry(n++);
      uint8_t* b = sheet->Entry(n++);
      a[0] = b[0] = static_cast<uint8_t>(ctrl | 3);
      a[1] = b[1] = tno;
      std::memcpy(a + 2, c, 6);
      std::memcpy(b + 2, c + 6, 6);
    }
    const uint32_t start = t->Start().Frames();
    const uint32_t preGap = t->PreGapBlocks();
    // Track 1 gets index 0 at time 0 even when its own pre-gap is shorter than 150 blocks or
    // absent.
    if (tno == 1) {
      PutEntry(sheet->Entry(n++), static_cast<uint8_t>(ctrl | 1), 1, 0, form, 0);
    } else if (!data && preGap > 0 && (markSilent || t->PreGapCarriesSound())) {
      PutEntry(sheet->Entry(n++), static_cast<uint8_t>(ctrl | 1), tno, 0, form, timeOf(start));
    }
    // Without an index 0 entry the start still includes the pre-gap, so index 1 keeps its time
    // whether or not the mark was written.
    PutEntry(sheet->Entry(n++), static_cast<uint8_t>(ctrl | 1), tno, 1, form,
             timeOf(start + preGap));
  }
  const CTrack* last = tracks.back();
  const uint32_t total = last->Start().Frames() + last->LengthBlocks();
  PutEntry(sheet->Entry(n++), IsDataTrack(last) ? 0x41 : 0x01, 0xAA, 1,
           GeneratedDataForm(last->SectorType()), timeOf(total));
  sheet->SetCount(n);
  return true;
}

// Returns 1 for a well-formed sheet and 0 otherwise. On 0 the summary may hold values from the
// entries read before the failure.
int ValidateCueSheet(const uint8_t* entries, uint32_t count, CCueSummary* summary) {
  *summary = CCueSummary();
  bool leadIn = false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = entries + i * CueSheet::kEntrySize;
    switch (e[0] & 0x0F) {
      case 1: {
        if (e[5] >= 100 || e[6] >= 60 || e[7] > 74) return 0;
        const uint8_t tno = e[1];
        if (tno == 0) {
          // The lead-in is the first entry, or the third when a catalogue pair precedes it.
          if (!(i == 0 || (i == 2 && summary->catalogue))) return 0;
          leadIn = true;
          summary->leadInEntry = static_cast<int32_t>(i);
        } else if (tno == 0xAA) {
          // 0xAA is handled before the track range test, which would refuse it as 100 or more. The
          // lead-out has to be the last entry.
          if (i != count - 1) return 0;
          summary->leadOutFrames = e[5] * 4500u + e[6] * 75u + e[7];
          summary->leadOutCtrlAdr = e[0];
        } else {
          if (tno >= 100) return 0;
          if (summary->firstTrack == 0) {
            summary->firstTrack = tno;
            summary->firstCtrlAdr = e[0];
          }
          summary->lastTrack = tno;
          summary->lastCtrlAdr = e[0];
        }
        break;
      }
      case 2: {
        // The count is tested before the second half is read, so a truncated pair never reads past
        // the entries.
        if (i != 0 || i + 1 >= count || (entries[(i + 1) * CueSheet::kEntrySize] & 0x0F) != 2)
          return 0;
        const uint8_t* f = e + CueSheet::kEntrySize;
        summary->catalogue = true;
        for (int k = 0; k < 7; ++k) summary->catalogueDigits[k] = e[1 + k];
        for (int k = 0; k < 6; ++k) summary->catalogueDigits[7 + k] = f[1 + k];
        // Steps over the second half, which has just been consumed with the first.
        ++i;
        break;
      }
      case 3:
        if (i + 1 >= count || (entries[(i + 1) * CueSheet::kEntrySize] & 0x0F) != 3) return 0;
        ++i;
        break;
      default:
        return 0;
    }
  }
  // A lead-out time of zero doubles as "no lead-out seen", so a sheet with no entries fails here
  // too.
  if (!leadIn || summary->leadOutFrames == 0 || summary->firstTrack == 0) return 0;
  return 1;
}
