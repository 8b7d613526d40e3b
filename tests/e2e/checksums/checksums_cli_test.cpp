// `--checksums` on mkiso and burn, and `orvane check` on an image and on a disc: the manifest is
// what sha256sum says of the sources, read back by bsdtar; a changed byte is found and named.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/cli_fixture.h"
#include "support/file_text.h"

namespace {

using orvane_test::CRun;
namespace fs = std::filesystem;

void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The files a JSON check reported on.
size_t FilesChecked(const std::string& out) {
  size_t n = 0;
  for (size_t at = 0; (at = out.find("\"FileVerifyStatus\"", at)) != std::string::npos; ++at) ++n;
  return n;
}

class Checksums : public orvane_test::CCliTest {
 protected:
  Checksums() : CCliTest("checksums") {}
  void SetUp() override {
    CCliTest::SetUp();
    src = dir + "/src";
    WriteText(src + "/notes.txt", "hello disc\n");
    std::mt19937 gen(7);
    std::string bytes(300000, '\0');
    for (char& c : bytes) c = static_cast<char>(gen());
    WriteText(src + "/sub/deeper/data.bin", bytes);
    WriteText(src + "/empty", "");
  }
  // sha256sum's own lines for the sources, sorted as the manifest is.
  std::string ExpectedManifest() {
    return orvane_test::RunShell(
               "cd '" + src + "' && sha256sum empty notes.txt sub/deeper/data.bin", {})
        .out;
  }
  std::string src;
};

TEST_F(Checksums, MkisoWritesTheManifestThatSha256sumWouldAndCheckFindsAChangedByte) {
  const std::string iso = dir + "/sums.iso";
  CRun r = Orvane("mkiso -o '" + iso + "' --checksums '" + src + "'");
  ASSERT_EQ(0, r.code) << r.err;
  // An independent reader takes the manifest off the image; sha256sum checks the sources with it.
  const std::string out = dir + "/out";
  fs::create_directories(out);
  r = orvane_test::RunShell("bsdtar -xf '" + iso + "' -C '" + out + "'", {});
  ASSERT_EQ(0, r.code) << r.err;
  EXPECT_EQ(ReadAllText(out + "/SHA256SUMS"), ExpectedManifest());
  EXPECT_EQ(0,
            orvane_test::RunShell("cd '" + out + "' && sha256sum --quiet -c SHA256SUMS", {}).code);

  r = Orvane("check '" + iso + "'");
  EXPECT_EQ(0, r.code) << r.err;
  EXPECT_NE(r.out.find("every file matches"), std::string::npos) << r.out;

  // One byte of data.bin changed in the image: named, exit 3; the other files still match.
  std::string image = ReadAllText(iso);
  const std::string probe = ReadAllText(src + "/sub/deeper/data.bin").substr(1000, 64);
  const size_t at = image.find(probe);
  ASSERT_NE(at, std::string::npos);
  image[at] = static_cast<char>(image[at] ^ 0x40);
  std::ofstream(iso, std::ios::binary | std::ios::trunc) << image;
  r = Orvane("check '" + iso + "'");
  EXPECT_EQ(3, r.code) << r.err;
  EXPECT_NE(r.out.find("sub/deeper/data.bin: DIFFERS"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("notes.txt"), std::string::npos) << r.out;
}

TEST_F(Checksums, CheckRefusesWhatHasNoManifest) {
  const std::string plain = dir + "/plain.iso";
  ASSERT_EQ(0, Orvane("mkiso -o '" + plain + "' '" + src + "'").code);
  struct Case {
    const char* name;
    std::string file;
    const char* error;
  } cases[] = {
      {"no manifest", plain, "not written with --checksums"},
      {"not an image", src + "/notes.txt", "no ISO9660 volume"},
      {"a folder", src, "not an image file"},
      {"missing", dir + "/none.iso", "none.iso"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const CRun r = Orvane("check '" + k.file + "'");
    EXPECT_EQ(1, r.code);
    EXPECT_NE(r.err.find(k.error), std::string::npos) << r.err;
  }
}

TEST_F(Checksums, ADiscKeepsTheChecksumsOfEverySessionWhenAppended) {
  Insert("cd-r");
  CRun r = Orvane("burn --checksums '" + src + "'");
  ASSERT_EQ(0, r.code) << r.err;
  r = Orvane("check --json");
  EXPECT_EQ(0, r.code) << r.err;
  EXPECT_EQ(3u, FilesChecked(r.out)) << r.out;

  const std::string more = dir + "/more";
  WriteText(more + "/later.txt", "second session\n");
  r = Orvane("burn --append --checksums '" + more + "'");
  ASSERT_EQ(0, r.code) << r.err;
  r = Orvane("check --json");
  EXPECT_EQ(0, r.code) << r.err << r.out;
  // The first session's three files and the new one, each checked.
  EXPECT_EQ(4u, FilesChecked(r.out)) << r.out;
  EXPECT_NE(r.out.find("\"differing\":0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"file\":\"sub/deeper/data.bin\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"file\":\"later.txt\""), std::string::npos) << r.out;
}

}  // namespace
