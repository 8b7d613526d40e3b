#include "writers/dvd_writer.h"

#include "drive/disc_content.h"

uint32_t CDVDWriter::GetFreeBlocks() { return DVDWriterFreeBlocks(*this); }
BOOL CDVDWriter::ReadDiscInfo() { return DVDWriterReadDiscInfo(*this); }

std::unique_ptr<CCDDrive> CreateWriterObject(eDriveClass driveClass) {
  switch (driveClass) {
    case eDriveClass::kCDWriterMMC:
      return std::make_unique<CCDWriterMMC>();
    case eDriveClass::kDVDWriter:
      return std::make_unique<CDVDWriter>();
    default:
      return nullptr;
  }
}
