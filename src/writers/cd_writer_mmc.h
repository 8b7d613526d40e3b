#pragma once
// CCDWriterMMC: the CD writer. It answers the free space and next writable address of the
// loaded medium from READ TRACK INFORMATION; the recording operations are added by the CD
// writer's own work and are not here yet.
//
// Lifetime and threading as CCDDrive.

#include "recording/cd_writer.h"

class CCDWriterMMC : public CCDWriter {
 public:
  CCDWriterMMC() = default;
  explicit CCDWriterMMC(const CCDDrive& probed) : CCDWriter(probed) {}
  ~CCDWriterMMC() override = default;

  // 0 without a medium or on a complete disc; else from the last track of the last session.
  uint32_t GetFreeBlocks() override;
  uint32_t GetNextWritableAddress() override;
};
