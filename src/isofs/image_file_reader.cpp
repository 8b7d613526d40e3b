/*
 * Serves a file's bytes as numbered 2048-byte blocks: OpenFile fixes the block count, and
 * ReadBlocks checks requests against it before reading.
 */
#include "isofs/image_file_reader.h"

#include <algorithm>
#include <cstdint>

bool CImageFileReader::OpenFile(const std::string& path, std::string* error) {
  if (Status s = CFile::Open(path, OpenMode::kRead, &m_file); !s.ok()) {
    *error = s.message();
    return false;
  }
  CFileStat st;
  if (Status s = m_file.Stat(&st); !s.ok()) {
    *error = s.message();
    return false;
  }
  if (st.kind != FileKind::kRegular) {
    *error = path + " is " + FileKindName(st.kind) + ", not an image file";
    return false;
  }
  // A partial block at the end is not counted: 5000 bytes give 2 blocks.
  m_blocks = static_cast<uint32_t>(std::min<uint64_t>(st.size / kBlockSize, UINT32_MAX));
  return true;
}

BOOL CImageFileReader::ReadBlocks(uint32_t lba, uint32_t count, uint8_t* buffer) {
  // Adding in 64 bits keeps a large lba from wrapping past the limit.
  if (!m_file.IsOpen() || static_cast<uint64_t>(lba) + count > m_blocks) return FALSE;
  size_t got = 0;
  const size_t n = static_cast<size_t>(count) * kBlockSize;
  if (!m_file.ReadAt(static_cast<uint64_t>(lba) * kBlockSize, buffer, n, &got).ok() || got != n)
    return FALSE;
  return TRUE;
}
