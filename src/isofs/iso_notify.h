#pragma once
// CISONotifySink: how the image tells its owner about changes to the tree and about the file
// verification. The control implements it and raises the host's events at once.
//
// Called on the host's thread, inside the image operation that caused it; item pointers are
// valid only during the call.

#include <cstdint>

#include "platform/automation.h"

class CISOItem;

// eVerifyStatus as the host sees it.
enum eVerifyStatus : int32_t {
  fvsReadingSourceError = 0,
  fvsReadingDiscError = 1,
  fvsNoMatch = 2,
  fvsMatched = 3,
  fvsComparing = 4,
  fvsIncorrectByteCount = 5,
};

class CISONotifySink {
 public:
  virtual ~CISONotifySink() = default;
  virtual void ItemAdded(CISOItem* item) = 0;
  virtual void ItemRemoved(CISOItem* item) = 0;
  // OldDestPath() holds the previous path during the call.
  virtual void ItemRenamed(CISOItem* item) = 0;
  virtual void DestPathChanged(CISOItem* item) = 0;
  virtual void EnumeratedItem(CISOItem* item) = 0;
  // May a host file replace this imported file? SourcePath() holds the new source.
  virtual BOOL ReplaceImportedFile(CISOItem* item) = 0;
  virtual void ImageReset() = 0;
  virtual void VerifyStart(uint32_t fileCount) = 0;
  // cancel is in/out: non-zero asks to stop after the file in progress.
  virtual void VerifyStatus(CISOItem* item, uint64_t bytesCompared, uint64_t fileSize,
                            eVerifyStatus status, uint32_t currentFile, uint32_t fileCount,
                            int16_t* cancel) = 0;
  virtual void VerifyComplete(uint32_t filesCompared, uint32_t filesMatched) = 0;
};
