// libFuzzer target for CImportISOTrack: a disc that is a real volume (primary and Joliet trees,
// nested directories, files of several sizes) with bytes changed where the input says, or the
// input itself as the disc. Any disc must end in 1 or an error code, inside the image tree:
// never a crash, a hang or a read past the buffers (ASan).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "isofs/block_reader.h"
#include "isofs/import_iso_track.h"
#include "isofs/iso_image.h"
#include "isofs/iso_item.h"
#include "platform/system_info.h"

namespace {

class CFuzzReader : public CBlockReader {
 public:
  CFuzzReader(const std::vector<uint8_t>& disc, bool knowsCapacity)
      : m_disc(disc), m_knowsCapacity(knowsCapacity) {}
  BOOL Open(eReadPreparation) override { return TRUE; }
  BOOL ReadBlocks(uint32_t lba, uint32_t count, uint8_t* buffer) override {
    const uint64_t end = (static_cast<uint64_t>(lba) + count) * kBlockSize;
    if (end > m_disc.size()) return FALSE;
    std::memcpy(buffer, m_disc.data() + static_cast<size_t>(lba) * kBlockSize,
                static_cast<size_t>(count) * kBlockSize);
    return TRUE;
  }
  uint32_t BlockCount() override {
    return m_knowsCapacity ? static_cast<uint32_t>(m_disc.size() / kBlockSize) : 0;
  }
  void Close() override {}

 private:
  const std::vector<uint8_t>& m_disc;
  bool m_knowsCapacity;
};

// The volume the patches apply to, built once with the image library.
std::vector<uint8_t> BaseDisc() {
  const std::string dir = GetTempFolder() + "orvane-import-fuzz-seed";
  std::string mk = "mkdir -p '" + dir + "/d1/d2/d3'";
  if (std::system(mk.c_str()) != 0) std::abort();
  const char* files[][2] = {{"a.txt", "alpha"},
                            {"d1/b.bin", "bravo bravo"},
                            {"d1/d2/c.dat", "charlie"},
                            {"d1/d2/d3/long name for joliet.txt", "delta"}};
  CISOImage image;
  image.SetJoliet(TRUE);
  for (const auto& f : files) {
    const std::string path = dir + "/" + f[0];
    std::ofstream(path, std::ios::binary) << std::string(3000, f[1][0]) << f[1];
  }
  image.CloneDirectory(dir + "/*.*", "\\");
  const std::string structure = CreateUniqueTempFile(GetTempFolder(), "cdrxi");
  image.SetStructureFilePath(structure);
  const std::string iso = dir + "/seed.iso";
  if (!image.CreateImageFile(iso)) std::abort();
  std::remove(structure.c_str());
  std::ifstream in(iso, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> base = BaseDisc();
  static CISOImage* image = [] {
    auto* im = new CISOImage();
    im->SetStructureFilePath(CreateUniqueTempFile(GetTempFolder(), "cdrxi"));
    return im;
  }();
  if (size < 2) return 0;
  const uint8_t mode = data[0], flags = data[1];
  std::vector<uint8_t> disc;
  if (mode & 1) {
    // The input is the disc from block 16 on, where the descriptors start.
    disc.assign(16 * 2048, 0);
    disc.insert(disc.end(), data + 2, data + size);
    disc.resize((disc.size() + 2047) / 2048 * 2048);
  } else {
    // Patches of 4 bytes: a 24-bit offset into the first blocks of the volume and a value.
    disc = base;
    for (size_t at = 2; at + 4 <= size; at += 4) {
      const uint32_t offset =
          (uint32_t{data[at]} << 16 | uint32_t{data[at + 1]} << 8 | data[at + 2]) %
          static_cast<uint32_t>(disc.size());
      disc[offset] = data[at + 3];
    }
  }
  const int32_t media[] = {255, 1, 9, 2};
  CFuzzReader reader(disc, (flags & 2) == 0);
  CImportISOTrack importer;
  const BOOL ok =
      importer.Import(&reader, 0, image, (flags & 1) ? TRUE : FALSE, media[(flags >> 2) & 3]);
  if (!ok && importer.LastError() == eImportError::kStarted)
    std::abort();  // a failure names its code
  if (ok && reader.BlockCount() != 0) {
    // What was imported lies on the medium.
    for (const auto& [path, item] : image->PathMap()) {
      if (item->IsDirectory()) continue;
      const uint64_t blocks =
          item->FileSize() == 0 ? 1 : (uint64_t{item->FileSize()} + 2047) / 2048;
      if (uint64_t{item->ExtentLBA()} + blocks > reader.BlockCount()) std::abort();
    }
  }
  return 0;
}
