/*
 * Gives the importer and the verifier block access to a disc in a drive, and imports the volume of
 * the last track. ImportLastSession settles the drive and checks the table of contents first, then
 * lends the importer a reader that lives on the stack for that one call.
 */
#include "control/disc_import.h"

#include <algorithm>

#include "drive/cd_drive.h"
#include "isofs/import_iso_track.h"

BOOL CDriveBlockReader::Open(eReadPreparation purpose) {
  if (purpose == eReadPreparation::kImport) {
    for (int round = 0; round < 2; ++round) {
      m_drive.WaitReady(10);
      m_drive.ReadDiscInfo();
    }
    return TRUE;
  }
  m_drive.WaitReady(1000);
  m_drive.WaitUntilReady();
  m_drive.WaitForDiscInfo();
  m_drive.WaitReady(10);
  m_drive.ReadDiscInfo();
  m_drive.SetReadSpeed(0);
  return TRUE;
}

BOOL CDriveBlockReader::ReadBlocks(uint32_t lba, uint32_t count, uint8_t* buffer) {
  // READ(10) carries a 16-bit block count; larger requests go out in pieces.
  while (count > 0) {
    // For example, 70000 blocks go out as 65535 and then 4465, with lba and buffer moved on
    // between them.
    const uint32_t n = std::min<uint32_t>(count, 0xFFFF);
    if (!m_drive.ReadData(lba, static_cast<uint16_t>(n), buffer, n * kBlockSize)) return FALSE;
    lba += n;
    buffer += static_cast<size_t>(n) * kBlockSize;
    count -= n;
  }
  return TRUE;
}

uint32_t CDriveBlockReader::BlockCount() {
  // A last block of 0 is taken as no answer; 359999 gives 360000 blocks.
  const uint32_t last = m_drive.ReadCapacity();
  return last == 0 ? 0 : last + 1;
}

BOOL ImportLastSession(CCDDrive& drive, CImportISOTrack& importer, CISOImage& image, BOOL joliet) {
  drive.WaitReady(5000);
  drive.ReadDiscInfo();
  if (!drive.ReadTableOfContents()) return FALSE;
  const CTocRecord* toc = drive.GetTableOfContents();
  if (toc == nullptr) return FALSE;
  const uint32_t last = toc->GetLastTrack();
  if (last == 0 || toc->IsAudioTrack(last)) return FALSE;
  CDriveBlockReader reader(drive);
  return importer.Import(&reader, toc->GetTrackStart(last), &image, joliet,
                         drive.DiscInfo().GetMediaType());
}
