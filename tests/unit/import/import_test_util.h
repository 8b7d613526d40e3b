#pragma once
// Helpers for the import and verification tests: a CBlockReader over an .iso file held in
// memory (with read faults on demand), a scratch folder, image building with the isofs library,
// and a notification sink that records what it is told.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "isofs/block_reader.h"
#include "isofs/iso_image.h"
#include "isofs/iso_notify.h"
#include "platform/system_info.h"
#include "support/seeded_bytes.h"
#include "support/temp_dir.h"

namespace import_test {

// The disc as bytes; reads of blocks in [failFrom, failTo) fail.
class CMemoryBlockReader : public CBlockReader {
 public:
  explicit CMemoryBlockReader(std::vector<uint8_t> disc) : m_disc(std::move(disc)) {}
  BOOL Open(eReadPreparation purpose) override {
    ++opens;
    lastPurpose = purpose;
    return TRUE;
  }
  BOOL ReadBlocks(uint32_t lba, uint32_t count, uint8_t* buffer) override {
    ++reads;
    const uint64_t end = static_cast<uint64_t>(lba) + count;
    if (end > BlockCount()) return FALSE;
    if (lba < failTo && end > failFrom) return FALSE;
    std::memcpy(buffer, m_disc.data() + static_cast<size_t>(lba) * kBlockSize,
                static_cast<size_t>(count) * kBlockSize);
    return TRUE;
  }
  uint32_t BlockCount() override {
    return reportCapacity ? static_cast<uint32_t>(m_disc.size() / kBlockSize) : 0;
  }
  void Close() override { ++closes; }

  std::vector<uint8_t>& Disc() { return m_disc; }
  uint32_t failFrom = 0, failTo = 0;
  bool reportCapacity = true;
  int opens = 0, closes = 0;
  uint64_t reads = 0;
  eReadPreparation lastPurpose = eReadPreparation::kImport;

 private:
  std::vector<uint8_t> m_disc;
};

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Deterministic contents of a given size, different per seed.
inline std::string Pattern(size_t size, uint32_t seed) {
  return orvane_test::SeededBytes(size, seed);
}

// Writes the image as an .iso into the scratch folder and returns its bytes.
inline std::vector<uint8_t> BuildIso(CISOImage& image, const CTempDir& scratch,
                                     const std::string& name = "disc.iso") {
  image.SetStructureFilePath(CreateUniqueTempFile(scratch.path() + "/", "cdrxs"));
  const std::string iso = scratch.File(name);
  EXPECT_TRUE(image.CreateImageFile(iso));
  return ReadFileBytes(iso);
}

// Records every notification; a status hook may look at (and cancel) the run.
class CRecordingSink : public CISONotifySink {
 public:
  struct CStatus {
    std::string dest;
    uint64_t compared, size;
    eVerifyStatus status;
    uint32_t current, count;
  };
  void ItemAdded(CISOItem* item) override { added.push_back(item->DestPath()); }
  void ItemRemoved(CISOItem* item) override { removed.push_back(item->DestPath()); }
  void ItemRenamed(CISOItem*) override {}
  void DestPathChanged(CISOItem*) override {}
  void EnumeratedItem(CISOItem*) override {}
  BOOL ReplaceImportedFile(CISOItem*) override { return TRUE; }
  void ImageReset() override { ++resets; }
  void VerifyStart(uint32_t fileCount) override { starts.push_back(fileCount); }
  void VerifyStatus(CISOItem* item, uint64_t compared, uint64_t size, eVerifyStatus status,
                    uint32_t current, uint32_t count, int16_t* cancel) override {
    statuses.push_back({item->DestPath(), compared, size, status, current, count});
    if (onStatus) onStatus(statuses.back(), cancel);
  }
  void VerifyComplete(uint32_t compared, uint32_t matched) override {
    completes.emplace_back(compared, matched);
  }

  std::vector<std::string> added, removed;
  int resets = 0;
  std::vector<uint32_t> starts;
  std::vector<CStatus> statuses;
  std::vector<std::pair<uint32_t, uint32_t>> completes;
  std::function<void(const CStatus&, int16_t*)> onStatus;
};

// Byte offset of the first occurrence of needle in the disc, or npos.
inline size_t Find(const std::vector<uint8_t>& disc, const std::string& needle, size_t from = 0) {
  auto it = std::search(disc.begin() + static_cast<std::ptrdiff_t>(from), disc.end(),
                        needle.begin(), needle.end());
  return it == disc.end() ? std::string::npos : static_cast<size_t>(it - disc.begin());
}

}  // namespace import_test

namespace import_test {
inline std::string ReadFileBytesAsString(const std::string& path) {
  const std::vector<uint8_t> b = ReadFileBytes(path);
  return std::string(b.begin(), b.end());
}
}  // namespace import_test
