#pragma once
// DiscContentInfo: which file systems the last data track of the medium carries and how much of
// the medium is used, free and in total. Built on demand by the control; not kept in the drive.
//
// Also the space rules the writers use for GetFreeBlocks / GetNextWritableAddress, kept here so
// the writer classes stay thin and the rules are tested against the drive layer alone.

#include <cstdint>

#include "drive/cd_drive.h"

class DiscContentInfo {
 public:
  // Clears the record, then reads disc information, the TOC and the volume descriptors of the
  // last track. 0 when no medium, no data track, or a read failed; the values set before a
  // failure stay.
  BOOL Probe(CCDDrive& drive);

  BOOL HasFileSystem(uint32_t fsFlags) const { return m_valid && (m_fileSystems & fsFlags) != 0; }
  BOOL IsImportable() const { return HasFileSystem(fsISO9660) || HasFileSystem(fsJoliet); }
  uint32_t GetFileSystems() const { return m_fileSystems; }
  int32_t GetVolumeSize() const { return m_volumeSize; }
  BOOL IsValid() const { return m_valid; }
  BOOL IsISOFound() const { return m_isoFound; }
  int32_t GetUsedBlocks() const { return m_usedBlocks; }
  int32_t GetFreeBlocks() const { return m_freeBlocks; }
  int32_t GetTotalBlocks() const { return m_totalBlocks; }

 private:
  void Clear();
  void ComputeDiscSpace(CCDDrive& drive);

  uint32_t m_fileSystems = 0;
  int32_t m_volumeSize = 0;
  BOOL m_valid = 0;
  BOOL m_isoFound = 0;
  int32_t m_usedBlocks = 0;
  int32_t m_freeBlocks = 0;
  int32_t m_totalBlocks = 0;
};

// CD writer rule: 0 without a medium or on a complete disc; otherwise from READ TRACK
// INFORMATION of the last track in the last session.
uint32_t WriterFreeBlocks(CCDDrive& drive);
uint32_t WriterNextWritableAddress(CCDDrive& drive);
// DVD writer rule for GetFreeBlocks: READ FORMAT CAPACITIES for DVD+RW, DVD-RW and DVD-RAM,
// the CD writer rule for every other medium.
uint32_t DVDWriterFreeBlocks(CCDDrive& drive);
// DVD writer rule for ReadDiscInfo: the drive's READ DISC INFORMATION, then the current DVD
// feature (DVD+RW, DVD+R, DVD-R/-RW write) or else the book type of READ DVD STRUCTURE decides
// the media type. A CD keeps mtCD / mtCDRW.
BOOL DVDWriterReadDiscInfo(CCDDrive& drive);
