#pragma once
// Reading a disc's file system through a drive: CDriveBlockReader is the importer's and the
// verifier's view of the medium (made ready the way each of them needs, then read with
// READ(10)); ImportLastSession picks the last data track from the table of contents and imports
// its volume into an image.
//
// The drive is borrowed and must outlive the reader; both issue commands on the calling thread
// and must not overlap a recording on the same drive.

#include <cstdint>

#include "isofs/block_reader.h"
#include "platform/automation.h"

class CCDDrive;
class CISOImage;
class CImportISOTrack;

class CDriveBlockReader : public CBlockReader {
 public:
  explicit CDriveBlockReader(CCDDrive& drive) : m_drive(drive) {}

  // Import: ready (10 polls) and disc information, twice. Verify: ready (1000 polls), the
  // becoming-ready wait, disc information, ready (10 polls), disc information, maximum read
  // speed. Failures are left to the reads that follow.
  BOOL Open(eReadPreparation purpose) override;
  BOOL ReadBlocks(uint32_t lba, uint32_t count, uint8_t* buffer) override;
  // READ CAPACITY's last block + 1; 0 when the drive cannot tell.
  uint32_t BlockCount() override;
  void Close() override {}

 private:
  CCDDrive& m_drive;
};

// Waits for the drive (up to 5000 polls), reads the disc information and the table of contents
// and imports the volume of the last track. 0 without touching the image when the table cannot
// be read, lists no track, or ends with an audio track; otherwise the importer's result.
BOOL ImportLastSession(CCDDrive& drive, CImportISOTrack& importer, CISOImage& image, BOOL joliet);
