// File verification: each recorded file read back in chunks of 32 blocks and compared with its
// source, with a status report per chunk and one at the end of every file.

#include "isofs/file_verify.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "isofs/iso_image.h"
#include "tracks/file_source.h"

namespace {

// Links and device nodes have no data of their own to compare.
bool IsVerified(const CISOItem* item) {
  if (item->IsDirectory() || item->IsImported()) return false;
  const CISOFileItem* f = const_cast<CISOItem*>(item)->AsFile();
  return !f->IsSymlink() && !f->IsDevice();
}

// Fills up to n bytes from the source; stops early only at its end or on a read error.
size_t ReadFull(CBufferedFileReader& file, uint8_t* buffer, size_t n) {
  size_t got = 0;
  while (got < n) {
    const size_t k = file.Read(buffer + got, n - got);
    if (k == 0) break;
    got += k;
  }
  return got;
}

}  // namespace

void CFileVerifier::Report(CISOItem* item, uint64_t compared, uint64_t size, eVerifyStatus status) {
  if (m_pSink)
    m_pSink->VerifyStatus(item, compared, size, status, m_dwCurrentFile, m_dwFilesToCompare,
                          &m_nCancel);
}

BOOL CFileVerifier::Verify(CBlockReader* reader, CISOImage* image) {
  m_dwFilesToCompare = m_dwCurrentFile = m_dwFilesCompared = m_dwFilesMatched = 0;
  m_nCancel = 0;
  if (!reader || !image) return FALSE;
  m_pReader = reader;
  m_pSink = image->NotificationSink();

  // Preparation failures are not checked here: the reads then fail and say so per file.
  m_pReader->Open(eReadPreparation::kVerify);
  for (const auto& [key, item] : image->PathMap())
    if (IsVerified(item)) ++m_dwFilesToCompare;
  if (m_pSink) m_pSink->VerifyStart(m_dwFilesToCompare);

  std::unique_ptr<uint8_t[]> source(new (std::nothrow) uint8_t[kChunkBytes]);
  std::unique_ptr<uint8_t[]> disc(new (std::nothrow) uint8_t[kChunkBytes]);
  for (const auto& [key, item] : image->PathMap()) {
    if (!IsVerified(item)) continue;
    ++m_dwCurrentFile;
    ++m_dwFilesCompared;
    if (source && disc && VerifyFile(item, source.get(), disc.get())) ++m_dwFilesMatched;
    if (m_nCancel) break;
  }
  if (m_pSink) m_pSink->VerifyComplete(m_dwFilesCompared, m_dwFilesMatched);
  m_pReader->Close();
  m_folders.Close();
  m_pReader = nullptr;
  m_pSink = nullptr;
  return m_dwFilesMatched == m_dwFilesToCompare ? TRUE : FALSE;
}

bool CFileVerifier::VerifyFile(CISOItem* item, uint8_t* sourceBuffer, uint8_t* discBuffer) {
  CBufferedFileReader file;
  const CDirHandle* folder = nullptr;
  std::string name;
  if (!m_folders.Enter(item->SourcePath(), &folder, &name).ok() || !file.OpenIn(*folder, name)) {
    Report(item, 0, 0, fvsReadingSourceError);
    return false;
  }
  const uint64_t size = item->FileSize();
  if (file.Size() != size) {
    Report(item, size, file.Size(), fvsIncorrectByteCount);
    return false;
  }

  uint32_t lba = item->ExtentLBA();
  uint64_t compared = 0;
  while (compared < size) {
    // Never more than the recorded size: a source that grew since would compare its new tail
    // against whatever follows the file on the disc.
    const size_t want = std::min<size_t>(kChunkBytes, size - compared);
    const size_t got = ReadFull(file, sourceBuffer, want);
    // A source that ends early without an error would otherwise keep the loop reading the
    // disc for ever.
    if (got == 0 || file.Failed()) {
      Report(item, compared, size, fvsReadingSourceError);
      return false;
    }
    // Only the blocks that hold the chunk: the last chunk of a file near the end of the track
    // must not read past it.
    const uint32_t blocks =
        static_cast<uint32_t>((got + CBlockReader::kBlockSize - 1) / CBlockReader::kBlockSize);
    if (!m_pReader->ReadBlocks(lba, blocks, discBuffer)) {
      Report(item, compared, size, fvsReadingDiscError);
      return false;
    }
    lba += kChunkBlocks;
    if (std::memcmp(sourceBuffer, discBuffer, got) != 0) {
      Report(item, compared, size, fvsNoMatch);
      return false;
    }
    Report(item, compared, size, fvsComparing);
    compared += got;
  }
  Report(item, compared, size, fvsMatched);
  return true;
}
