// `orvane ls` on discs made to hurt the import: a 10 MB volume whose path table names 200,000
// directories over one extent of 60 files (12 million entries claimed), and sparse 4 GiB volumes
// whose directories claim far more blocks than they hold. Each ends at once, as the user's
// `orvane` runs it: a refusal with the import's message and exit 1, or the true listing; never an
// abort, and never a read of every block the volume claims (the drive's trace counts the READs).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/endian.h"
#include "support/cli_fixture.h"

namespace {

using orvane_test::CRun;

constexpr uint32_t kBlock = 2048;
constexpr uint32_t kPvd = 16 * kBlock;

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Path table records (M form): identifier, extent, parent number.
struct CPathEntry {
  std::string id;
  uint32_t extent;
};
std::vector<uint8_t> PathTable(uint32_t root, const std::vector<CPathEntry>& dirs) {
  std::vector<uint8_t> t;
  auto add = [&](const std::string& id, uint32_t extent) {
    std::vector<uint8_t> r(8 + id.size() + id.size() % 2, 0);
    r[0] = static_cast<uint8_t>(id.size());
    StoreBE32(r.data() + 2, extent);
    StoreBE16(r.data() + 6, 1);
    std::copy(id.begin(), id.end(), r.begin() + 8);
    t.insert(t.end(), r.begin(), r.end());
  };
  add(std::string(1, '\0'), root);
  for (const CPathEntry& d : dirs) add(d.id, d.extent);
  return t;
}

// A directory block holding only "." (claiming `claimedBlocks`) and "..".
std::vector<uint8_t> EmptyDirectory(uint32_t self, uint32_t parent, uint32_t claimedBlocks) {
  std::vector<uint8_t> b(kBlock, 0);
  for (int i = 0; i < 2; ++i) {
    uint8_t* r = b.data() + 34 * i;
    r[0] = 34;
    StoreBoth32(r + 2, i == 0 ? self : parent);
    StoreBoth32(r + 10, claimedBlocks * kBlock);
    r[18] = 123, r[19] = 11, r[20] = 14;
    r[25] = 2;
    StoreBoth16(r + 28, 1);
    r[32] = 1;
    r[33] = static_cast<uint8_t>(i);
  }
  return b;
}

class HostileLs : public orvane_test::CCliTest {
 public:
  HostileLs() : CCliTest("hostile-ls") {}
  std::string Drives() const override { return "V=sim:dvd-writer@" + state; }
  void SetUp() override {
    CCliTest::SetUp();
    std::filesystem::create_directories(dir + "/src/d");
    for (int i = 1; i <= 60; ++i)
      std::ofstream(dir + "/src/d/file" + std::to_string(i) + ".txt") << i;
    const CRun made =
        Orvane("mkiso -q --no-rock --no-joliet -o '" + dir + "/base.iso' '" + dir + "/src'");
    ASSERT_EQ(0, made.code) << made.err;
    base = ReadAll(dir + "/base.iso");
    ASSERT_GT(base.size(), 20u * kBlock);
    root = LoadBE32(&base[kPvd + 156 + 6]);
    const size_t mpt = LoadBE32(&base[kPvd + 148]) * kBlock;
    folder = LoadBE32(&base[mpt + 10 + 2]);  // the second record: D
  }

  // Writes `image` (the base with its descriptor patched) as a file of `bytes` bytes, sparse
  // past what is written; the path table goes to block `at`, the volume claims the whole file.
  void Write(const std::string& path, uint64_t bytes, const std::vector<uint8_t>& table,
             uint32_t at,
             const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& blocks = {}) {
    std::vector<uint8_t> head = base;
    const uint32_t volume = static_cast<uint32_t>(bytes / kBlock);
    StoreBoth32(&head[kPvd + 80], volume);
    StoreLE32(&head[kPvd + 132], static_cast<uint32_t>(table.size()));
    StoreBE32(&head[kPvd + 136], static_cast<uint32_t>(table.size()));
    StoreBE32(&head[kPvd + 148], at);
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(head.data()),
                static_cast<std::streamsize>(head.size()));
    }
    std::filesystem::resize_file(path, bytes);
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(at) * kBlock);
    out.write(reinterpret_cast<const char*>(table.data()),
              static_cast<std::streamsize>(table.size()));
    for (const auto& [lba, data] : blocks) {
      out.seekp(static_cast<std::streamoff>(lba) * kBlock);
      out.write(reinterpret_cast<const char*>(data.data()),
                static_cast<std::streamsize>(data.size()));
    }
  }

  // `orvane ls` on the image as a pressed disc, with the number of READ(10) commands it sent.
  CRun Ls(const std::string& image, size_t* reads) {
    Insert(image);
    const std::string trace = dir + "/trace.txt";
    std::filesystem::remove(trace);
    const CRun r = Orvane("ls", "ORVANE_SCSI_TRACE='" + trace + "'");
    *reads = 0;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("28", 0) == 0) ++*reads;
    return r;
  }

  std::vector<uint8_t> base;
  uint32_t root = 0, folder = 0;
};

TEST_F(HostileLs, ATenMegabyteVolumeClaimingMillionsOfEntriesIsRefused) {
  std::vector<CPathEntry> dirs;
  for (int k = 0; k < 200000; ++k) dirs.push_back({"D" + std::to_string(100000 + k), folder});
  const std::string image = dir + "/fan-out.iso";
  Write(image, 10u << 20, PathTable(root, dirs), 3000);
  size_t reads = 0;
  const CRun ls = Ls(image, &reads);
  EXPECT_EQ(1, ls.code) << ls.err;
  EXPECT_EQ("orvane: ls failed: drive V: the last session could not be read\n", ls.err);
  EXPECT_EQ("", ls.out);
  EXPECT_LT(reads, 5000u);
}

// 3000 directories side by side, each claiming a million blocks: every one would read the
// blocks of all those after it.
TEST_F(HostileLs, DirectoriesThatClaimEachOthersBlocksAreRefused) {
  std::vector<CPathEntry> dirs;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> blocks;
  for (uint32_t k = 0; k < 3000; ++k) {
    dirs.push_back({"D" + std::to_string(1000 + k), 100000 + k});
    blocks.push_back({100000 + k, EmptyDirectory(100000 + k, root, 1000000)});
  }
  const std::string image = dir + "/sparse.iso";
  Write(image, 4ull << 30, PathTable(root, dirs), 3000, blocks);
  size_t reads = 0;
  const CRun ls = Ls(image, &reads);
  EXPECT_EQ(1, ls.code) << ls.err;
  EXPECT_EQ("orvane: ls failed: drive V: the last session could not be read\n", ls.err);
  EXPECT_LT(reads, 20000u) << "the import read blocks that belong to other directories";
}

// The same directories 600 blocks apart: each claims blocks that hold nothing, which end it.
TEST_F(HostileLs, EmptyBlocksAfterADirectoryEndItAndTheListingIsTrue) {
  std::vector<CPathEntry> dirs;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> blocks;
  for (uint32_t k = 0; k < 3000; ++k) {
    const uint32_t at = 100000 + 600 * k;
    dirs.push_back({"D" + std::to_string(1000 + k), at});
    blocks.push_back({at, EmptyDirectory(at, root, 500)});
  }
  const std::string image = dir + "/spaced.iso";
  Write(image, 4ull << 30, PathTable(root, dirs), 3000, blocks);
  size_t reads = 0;
  const CRun ls = Ls(image, &reads);
  ASSERT_EQ(0, ls.code) << ls.err;
  size_t folders = 0;
  for (size_t at = ls.out.find("/D"); at != std::string::npos; at = ls.out.find("/D", at + 1))
    ++folders;
  EXPECT_EQ(3000u, folders) << ls.out.substr(0, 2000);
  EXPECT_LT(reads, 20000u);
}

}  // namespace
