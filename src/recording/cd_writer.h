#pragma once
// CCDWriter: the writer base. It is a CCDDrive that can record; the write flows, the error
// record and the worker threads are added here by the recording engine. For now it carries only
// its class identity and the drive state copied from the probed drive: it has no write
// operation, so nothing can claim to have written.
//
// Lifetime and threading as CCDDrive.

#include "drive/cd_drive.h"

class CCDWriter : public CCDDrive {
 public:
  CCDWriter() = default;
  explicit CCDWriter(const CCDDrive& probed) : CCDDrive(probed) {}
  ~CCDWriter() override = default;
};
