#pragma once
// CFileVerifier: reads every recorded file of the image back from the disc at the extent the
// last layout gave it and compares it byte for byte with its source file, reporting progress
// through the image's notification sink (verify start, status, complete).
//
// Runs synchronously on the caller's thread; the reader and the image are borrowed for the
// duration of Verify, and the tree must not change meanwhile. The host stops a run through the
// cancel flag of any status report; the file in progress is finished first.

#include <cstdint>

#include "isofs/block_reader.h"
#include "isofs/iso_notify.h"
#include "platform/automation.h"
#include "platform/file_io.h"

class CISOImage;
class CISOItem;

class CFileVerifier {
 public:
  static constexpr uint32_t kChunkBlocks = 32;
  static constexpr uint32_t kChunkBytes = kChunkBlocks * CBlockReader::kBlockSize;

  // Compares every file of the image that is not imported, in the order their data was laid
  // out. 1 when every one of them was compared and matched; the counts below tell the rest.
  BOOL Verify(CBlockReader* reader, CISOImage* image);

  uint32_t FilesToCompare() const { return m_dwFilesToCompare; }
  uint32_t FilesCompared() const { return m_dwFilesCompared; }
  uint32_t FilesMatched() const { return m_dwFilesMatched; }

 private:
  bool VerifyFile(CISOItem* item, uint8_t* sourceBuffer, uint8_t* discBuffer);
  void Report(CISOItem* item, uint64_t compared, uint64_t size, eVerifyStatus status);

  CBlockReader* m_pReader = nullptr;  // borrowed during Verify
  CISONotifySink* m_pSink = nullptr;  // the image's sink, may be null
  CFolderOpener m_folders;            // sources are opened in their folders, however deep
  uint32_t m_dwFilesToCompare = 0;
  uint32_t m_dwCurrentFile = 0;
  uint32_t m_dwFilesCompared = 0;
  uint32_t m_dwFilesMatched = 0;
  int16_t m_nCancel = 0;
};
