// `orvane burn --append` onto a disc whose session xorriso made with Rock Ridge: the new session
// keeps the old tree's names, modes, times and links (read back by xorriso and bsdtar from the
// whole disc, as a reader of the last session sees it) and `orvane ls` shows them.
//
// xorriso -outdev x.iso -rockridge on -joliet on -map src /   made the first session.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/checkers.h"
#include "support/cli_fixture.h"

namespace {

namespace fs = std::filesystem;
using orvane_test::CRun;

class RockAppend : public orvane_test::CCliTest {
 protected:
  RockAppend() : CCliTest("rockappend") {}

  static void Write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  static int Shell(const std::string& cmd, std::string* out = nullptr) {
    orvane_test::CRunOptions o;
    o.mergeErr = true;
    const CRun r = orvane_test::RunShell("timeout 60 " + cmd, o);
    if (out) *out = r.out;
    return r.code;
  }
};

TEST_F(RockAppend, AnAppendKeepsTheRockRidgeTreeXorrisoWrote) {
  if (const std::string tool = orvane_test::MissingTool({"xorriso", "bsdtar"}); !tool.empty())
    ORVANE_CHECKER_MISSING() << tool << " is not installed (scripts/install-deps)";
  // A name that fits its record: bsdtar refuses a continuation area placed after the data of its
  // file, and the data of an old session's file always lies before the new session's records.
  const std::string longName = std::string(120, 'x') + ".txt";
  const fs::path src = dir + "/src";
  Write(src / "docs" / "plan.txt", "plan");
  ::chmod((src / "docs" / "plan.txt").c_str(), 0640);
  Write(src / longName, "long");
  fs::create_symlink("docs/plan.txt", src / "link");
  struct utimbuf t {
    981173106, 981173106
  };
  ::utime((src / "docs" / "plan.txt").c_str(), &t);
  const std::string first = dir + "/x.iso";
  std::string out;
  ASSERT_EQ(
      Shell("xorriso -outdev " + orvane_test::ShellQuote(first) +
                " -rockridge on -joliet on -map " + orvane_test::ShellQuote(src.string()) + " /",
            &out),
      0)
      << out;

  Insert("cd-r");
  CRun r = Orvane("burn-image -q -d V " + first);
  ASSERT_EQ(r.code, 0) << r.err;
  Write(dir + "/add/new.txt", "new");
  const std::string newLong = std::string(251, 'y') + ".txt";
  Write(dir + "/add/" + newLong, "255");
  r = Orvane("burn -q -d V --append " + dir + "/add");
  ASSERT_EQ(r.code, 0) << r.err;

  r = Orvane("ls -d V --json");
  ASSERT_EQ(r.code, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.out;
  std::map<std::string, nlohmann::json> files;
  for (const auto& f : doc["files"]) files[f.value("path", "")] = f;
  ASSERT_TRUE(files.count("/docs/plan.txt")) << r.out;
  EXPECT_EQ(files["/docs/plan.txt"].value("mode", ""), "-rw-r-----");
  EXPECT_EQ(files["/link"].value("link", ""), "docs/plan.txt");
  EXPECT_TRUE(files.count("/" + longName)) << r.out;
  EXPECT_TRUE(files.count("/new.txt")) << r.out;
  EXPECT_TRUE(files.count("/" + newLong)) << r.out;

  // The whole disc with the last session's descriptors at block 16, as a reader mounting the
  // disc sees it.
  std::string error;
  const std::string whole = dir + "/whole.iso", last = dir + "/last.iso";
  ASSERT_TRUE(ExportVirtualMedium("cd-writer", state, whole, -1, &error)) << error;
  ASSERT_TRUE(ExportVirtualMedium("cd-writer", state, last, 0, &error)) << error;
  {
    std::ifstream in(last, std::ios::binary);
    std::string vds(16 * 2048, '\0');
    in.seekg(16 * 2048);
    in.read(vds.data(), static_cast<std::streamsize>(vds.size()));
    std::fstream io(whole, std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(16 * 2048);
    io.write(vds.data(), static_cast<std::streamsize>(vds.size()));
  }
  ASSERT_EQ(Shell("xorriso -indev " + whole + " -rockridge on -find / -exec lsdl", &out), 0) << out;
  for (const std::string& want : {std::string("-rw-r-----"), std::string("'/docs/plan.txt'"),
                                  std::string("'/link' -> 'docs/plan.txt'"), "'/" + longName + "'",
                                  std::string("'/new.txt'"), std::string("Feb  3  2001")})
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
  const fs::path x = dir + "/x";
  fs::create_directories(x);
  ASSERT_EQ(Shell("bsdtar -xpf " + whole + " -C " + x.string(), &out), 0) << out;
  std::ifstream plan(x / "docs" / "plan.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(plan), {}), "plan");
  EXPECT_EQ(fs::read_symlink(x / "link"), "docs/plan.txt");
  struct stat st {};
  ASSERT_EQ(::stat((x / "docs" / "plan.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtime, 981173106);
  std::ifstream longer(x / newLong);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(longer), {}), "255");
  std::ifstream added(x / "new.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(added), {}), "new");
}

}  // namespace
