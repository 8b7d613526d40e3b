#pragma once
// CBlockReader: the narrow way the importer and the verifier read a disc: prepare the medium,
// read 2048-byte blocks at an LBA, close. The drive layer implements it over READ(10); tests and
// tools implement it over an .iso file. isofs never sees the drive object itself.
//
// Threading: one caller at a time, on the thread that runs the import or the verification.

#include <cstdint>

#include "platform/automation.h"

// What the medium is prepared for; a drive waits differently before an import and before a
// verification (which also sets the read speed to the maximum).
enum class eReadPreparation { kImport, kVerify };

class CBlockReader {
 public:
  static constexpr uint32_t kBlockSize = 2048;

  virtual ~CBlockReader() = default;
  // Makes the medium ready for reading. A failure is not fatal to the callers: the reads that
  // follow then fail and report it.
  virtual BOOL Open(eReadPreparation purpose) = 0;
  // Reads count blocks starting at lba into buffer, which holds count * kBlockSize bytes.
  // 0 when any block could not be read; the buffer's contents are then undefined.
  virtual BOOL ReadBlocks(uint32_t lba, uint32_t count, uint8_t* buffer) = 0;
  // Number of readable blocks on the medium (the last readable LBA + 1), 0 when unknown.
  virtual uint32_t BlockCount() = 0;
  virtual void Close() = 0;
};
