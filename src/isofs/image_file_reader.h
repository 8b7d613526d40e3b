#pragma once
// CImageFileReader: an image file (.iso) read as a medium of 2048-byte blocks, for the importer
// and the checksum check of `orvane check FILE.iso`.

#include <string>

#include "isofs/block_reader.h"
#include "platform/file_io.h"

class CImageFileReader : public CBlockReader {
 public:
  // Opens the file (a regular file or a block device); false with `error` saying why.
  bool OpenFile(const std::string& path, std::string* error);
  BOOL Open(eReadPreparation) override { return m_file.IsOpen() ? TRUE : FALSE; }
  // Blocks past the end of the file cannot be read.
  BOOL ReadBlocks(uint32_t lba, uint32_t count, uint8_t* buffer) override;
  uint32_t BlockCount() override { return m_blocks; }
  void Close() override {}

 private:
  CFile m_file;
  uint32_t m_blocks = 0;
};
