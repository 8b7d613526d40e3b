#pragma once
// CDVDWriter: the DVD writer. It tells the DVD media apart (current DVD features, else the book
// type of READ DVD STRUCTURE) and takes free space on rewritable DVDs from READ FORMAT
// CAPACITIES; everything else is as the CD writer. The recording operations are added by the
// DVD writer's own work.
//
// CreateWriterObject is the creator the drive factory is given: it builds an empty writer of the
// class the factory chose. Lifetime and threading as CCDDrive.

#include <memory>

#include "drive/drive_factory.h"
#include "writers/cd_writer_mmc.h"

class CDVDWriter : public CCDWriterMMC {
 public:
  CDVDWriter() = default;
  explicit CDVDWriter(const CCDDrive& probed) : CCDWriterMMC(probed) {}
  // The worker calls this class's overrides, so it ends before this part is destroyed.
  ~CDVDWriter() override { StopWorker(); }

  uint32_t GetFreeBlocks() override;
  BOOL ReadDiscInfo() override;
};

// A CCDWriterMMC or a CDVDWriter; null for any other class.
std::unique_ptr<CCDDrive> CreateWriterObject(eDriveClass driveClass);
