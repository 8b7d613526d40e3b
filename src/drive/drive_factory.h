#pragma once
// The drive factory: turns a probed, initialised CCDDrive into the object that stands for the
// drive from then on (a plain CCDDrive, a CD writer or a DVD writer), using a built-in table of
// drive models that forces the CD writer class, then the drive's capabilities.
//
// The writer classes live above this folder, so the factory does not construct them itself: the
// caller injects a creator (the control wires in the one the writers folder provides). The
// option tables are constants; the functions are thread-safe.

#include <cstddef>
#include <functional>
#include <memory>

#include "drive/cd_drive.h"

enum class eDriveClass { kCDDrive, kCDWriterMMC, kDVDWriter };

// Builds an empty object of the writer class asked for; null when it cannot.
using DriveObjectCreator = std::function<std::unique_ptr<CCDDrive>(eDriveClass)>;

struct CDriveOption {
  const char* family;
  const char* vendor;
  const char* model;
};

// The 184 rows of the drive option table, ended by an all-null row.
extern const CDriveOption kDriveOptionTable[];
extern const size_t kDriveOptionCount;  // rows without the end marker

struct CDriveFamily {
  const char* family;
  eDriveClass driveClass;
};
extern const CDriveFamily kDriveFamilyTable[];
extern const size_t kDriveFamilyCount;

// The row whose vendor equals `vendor` exactly and whose model occurs in `model`, the longest
// such model winning (the earlier row on a tie); null when none matches.
const CDriveOption* FindDriveOption(const std::string& vendor, const std::string& model);

// The class the factory would build for the probed drive.
eDriveClass ChooseDriveClass(const CCDDrive& probe);

// A new object of the chosen class carrying the probe's whole state; null when the creator is
// missing for a writer class or could not build the object.
std::unique_ptr<CCDDrive> CreateDriveObject(const CCDDrive& probe,
                                            const DriveObjectCreator& creator);
