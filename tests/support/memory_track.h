#pragma once
// A data track over an in-memory stream for the recording tests; every track restarts the byte
// pattern of CMemorySource at offset 0.

#include "support/memory_source.h"
#include "tracks/track.h"

class CMemoryTrack : public CTrack {
 public:
  explicit CMemoryTrack(uint32_t blocks, uint32_t blockSize = kDataBlockSize, uint32_t dataMode = 1)
      : stream(static_cast<uint64_t>(blocks) * blockSize) {
    SetBlockSize(blockSize);
    SetDataMode(dataMode);
    SetLength(blocks);
  }
  BOOL Open(const std::string& path) override { return stream.Open(path); }
  uint32_t Read(uint8_t* buffer, uint32_t size, int32_t* flag) override {
    int32_t local = 0;
    const uint32_t n = stream.Read(buffer, size, &local);
    if (flag != nullptr && local) *flag = 1;
    return n;
  }
  BOOL Close() override { return stream.Close(); }

  CMemorySource stream;
};
