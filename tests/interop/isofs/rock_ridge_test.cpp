// Rock Ridge of images the library builds, read back by xorriso, bsdtar, isoinfo and pycdlib:
// modes, owners, modification times, 255-byte names, symbolic links (relative, absolute,
// dangling) and a tree deeper than ISO9660 allows (relocated with RE/CL/PL), in the plain and
// the "rational" form. Files of 4 GiB and more (level 3, several extents) are checked by size
// and by the bytes around their extent boundaries.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <map>
#include <nlohmann/json.hpp>

#include "isofs/iso_image.h"
#include "platform/system_info.h"
#include "support/checkers.h"
#include "support/interop_util.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace interop;

namespace {

// One fixed time goes onto the source files through utime and into the links through
// InsertSymlink, so a single value checks both ways a time reaches the image.
constexpr std::time_t kMtime = 981173106;                      // 2001-02-03 04:05:06 UTC
// 251 + 4 = 255 is the longest name that common Linux file systems take, so the source file can
// still be created under it.
const std::string kLongName = std::string(251, 'n') + ".txt";  // 255 bytes
// d1/d2/.../d12: a directory 12 levels down, past ISO9660's 8.
std::string DeepDir() {
  // The result has no leading slash: fs::path's operator/ would drop m_src if the right side were
  // absolute. Callers that need an image path put the "/" in front themselves.
  std::string p;
  for (int i = 1; i <= 12; ++i) p += (p.empty() ? "" : "/") + std::string("d") + std::to_string(i);
  return p;
}

// Walks the Rock Ridge tree with pycdlib: path -> [mode, uid, gid, mtime, link target].
constexpr const char* kPycdlibWalk = R"PY(
import json, sys, pycdlib
iso = pycdlib.PyCdlib()
iso.open(sys.argv[1])
out = {}
def walk(path):
    for c in iso.list_children(rr_path=path):
        if c.is_dot() or c.is_dotdot():
            continue
        rr = c.rock_ridge
        name = rr.name().decode()
        full = (path.rstrip('/') + '/' + name)
        link = rr.symlink_path().decode() if rr.is_symlink() else ''
        mtime = rr.dr_entries.tf_record.modification_time if rr.dr_entries.tf_record else None
        when = None
        if mtime is not None:
            import calendar
            when = calendar.timegm((mtime.years_since_1900 + 1900, mtime.month, mtime.day_of_month,
                                    mtime.hour, mtime.minute, mtime.second)) - mtime.gmtoffset * 15 * 60
        out[full] = [rr.get_file_mode(), rr.dr_entries.px_record.posix_user_id,
                     rr.dr_entries.px_record.posix_group_id, when, link]
        if c.is_dir():
            walk(full)
walk('/')
print(json.dumps(out))
)PY";

// Fixture of the small-tree tests: SetUp lays out the sources once per test, Build turns them into
// an image, and Pycdlib reads an image back as JSON.
class RockRidge : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test works with an empty
    // scratch path.
    ASSERT_FALSE(m_scratch.path().empty());
    m_src = m_scratch.Dir() / "src";
    Write(m_src / "exec.sh", "#!/bin/sh\n");
    ::chmod((m_src / "exec.sh").c_str(), 0751);
    // Modes that matter are set by chmod, so the umask has no say in them. The long-named file and
    // the leaf get no chmod, and 0100644 is expected of them as created.
    Write(m_src / "secret.txt", "s");
    ::chmod((m_src / "secret.txt").c_str(), 0600);
    Write(m_src / kLongName, "long");
    // The leaf sits below twelve folders, which forces the relocation the tests look for.
    Write(m_src / DeepDir() / "leaf.txt", "deep");
    // Times are set last because writing a file moves its modification time. The leaf is not
    // stamped, and no test compares its time.
    for (const fs::path& p : {m_src / "exec.sh", m_src / "secret.txt", m_src / kLongName}) {
      struct utimbuf t {
        kMtime, kMtime
      };
      ::utime(p.c_str(), &t);
    }
  }

  // The image of the source folder with three links, in Rock Ridge mode `mode`.
  std::string Build(eRockRidgeMode mode) {
    // Each call builds a fresh image from the same sources, so the two modes differ in nothing but
    // the SetRockRidge argument.
    CISOImage image;
    // The structure file is a temporary the image works with until CreateImageFile is done; it is
    // unlinked only after that.
    image.SetStructureFilePath(CreateUniqueTempFile(GetTempFolder(), "cdrxi"));
    image.SetUseFileDates(TRUE);
    image.SetLevel1(FALSE);
    image.SetRockRidge(mode);
    // The sources belong to the user running the test. With the same ids as default owner, every
    // entry can be compared with getuid and getgid.
    image.SetDefaultOwner(static_cast<uint32_t>(::getuid()), static_cast<uint32_t>(::getgid()));
    // The pattern also takes names without a dot: the tests find d1 in the image. The second
    // argument is the image's root, written with a backslash.
    image.CloneDirectory((m_src / "*.*").string(), "\\");
    CPosixInfo link;
    link.known = true;
    // 0120777 is the symbolic link type 0120000 plus permissions 0777; the file type is part of
    // the mode and has to be given.
    link.mode = 0120777;
    link.uid = static_cast<uint32_t>(::getuid());
    link.gid = static_cast<uint32_t>(::getgid());
    // The links exist only in the image, not in the source folder. Their targets are plain text,
    // which is why one of them can point to nothing.
    EXPECT_TRUE(image.InsertSymlink("\\rel", "exec.sh", link, kMtime));
    EXPECT_TRUE(image.InsertSymlink("\\abs", "/etc/os-release", link, kMtime));
    EXPECT_TRUE(image.InsertSymlink("\\dangling", "../no/such/file", link, kMtime));
    // The name depends on the mode, so images of both forms could lie side by side in the scratch
    // folder.
    const std::string iso =
        (m_scratch.Dir() / (mode == eRockRidgeMode::kRational ? "r.iso" : "p.iso")).string();
    // EXPECT is used here because ASSERT returns without a value, which a function returning a
    // string cannot do.
    EXPECT_TRUE(image.CreateImageFile(iso));
    ::unlink(image.StructureFilePath().c_str());
    return iso;
  }

  json Pycdlib(const std::string& iso) {
    const fs::path script = m_scratch.Dir() / "walk.py";
    Write(script, kPycdlibWalk);
    std::string out;
    EXPECT_EQ(RunCommand("/usr/bin/python3 " + Quote(script.string()) + " " + Quote(iso), &out), 0)
        << out;
    // With exceptions off, unreadable output gives a discarded value instead of a throw. Callers
    // catch that by asserting is_object before they look anything up.
    return json::parse(out, nullptr, false);
  }

  CTempDir m_scratch;
  fs::path m_src;
};

TEST_F(RockRidge, PycdlibReadsModesOwnersTimesNamesAndLinks) {
  if (RunCommand("/usr/bin/python3 -c 'import pycdlib'") != 0)
    ORVANE_CHECKER_MISSING() << "pycdlib is not importable";
  const json tree = Pycdlib(Build(eRockRidgeMode::kOn));
  ASSERT_TRUE(tree.is_object());
  const uint32_t uid = static_cast<uint32_t>(::getuid()), gid = static_cast<uint32_t>(::getgid());
  // Modes include the file type: 0100751 is a regular file (0100000) with 0751. The leaf is
  // expected at its original path, although its folder is stored elsewhere.
  const struct {
    std::string path;
    uint32_t mode;
    std::string link;
  } cases[] = {
      {"/exec.sh", 0100751, ""},
      {"/secret.txt", 0100600, ""},
      {"/" + kLongName, 0100644, ""},
      {"/rel", 0120777, "exec.sh"},
      {"/abs", 0120777, "/etc/os-release"},
      {"/dangling", 0120777, "../no/such/file"},
      {"/" + DeepDir() + "/leaf.txt", 0100644, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // This has to be fatal: tree is const, and operator[] on a const json object must not be given
    // a missing key.
    ASSERT_TRUE(tree.contains(c.path)) << tree.dump();
    const json& e = tree[c.path];
    // The mask keeps the 16 bits of type and permissions, so 0100751 passes through it unchanged.
    EXPECT_EQ(e[0].get<uint32_t>() & 0177777, c.mode);
    EXPECT_EQ(e[1].get<uint32_t>(), uid);
    EXPECT_EQ(e[2].get<uint32_t>(), gid);
    EXPECT_EQ(e[4].get<std::string>(), c.link);
  }
  // One time comes from a source file's date, the other from the argument of InsertSymlink.
  EXPECT_EQ(tree["/exec.sh"][3].get<int64_t>(), kMtime);
  EXPECT_EQ(tree["/rel"][3].get<int64_t>(), kMtime);
  // The relocation directory stays out of sight under its dot name; d8 is where it was.
  EXPECT_TRUE(tree.contains("/d1/d2/d3/d4/d5/d6/d7/d8"));
  // The search is case-sensitive: it looks for the upper-case ISO9660 spelling among the Rock
  // Ridge paths.
  for (auto it = tree.begin(); it != tree.end(); ++it)
    EXPECT_EQ(it.key().find("RR_MOVED"), std::string::npos) << it.key();
}

TEST_F(RockRidge, RationalModesAreReadableByAllAndOwnedByRoot) {
  if (RunCommand("/usr/bin/python3 -c 'import pycdlib'") != 0)
    ORVANE_CHECKER_MISSING() << "pycdlib is not importable";
  const json tree = Pycdlib(Build(eRockRidgeMode::kRational));
  ASSERT_TRUE(tree.is_object());
  // Rational modes drop write permission and give read to all. exec.sh goes from 0751 to 0555
  // because it is executable, secret.txt from 0600 to 0444; folders and links get 0555 with their
  // own type bits.
  const std::map<std::string, uint32_t> want = {
      {"/exec.sh", 0100555}, {"/secret.txt", 0100444}, {"/d1", 040555}, {"/rel", 0120555}};
  for (const auto& [path, mode] : want) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(tree.contains(path));
    EXPECT_EQ(tree[path][0].get<uint32_t>(), mode);
    // Build passed the real user and group as default owner, so zeros here show that the rational
    // form overrides them.
    EXPECT_EQ(tree[path][1].get<uint32_t>(), 0u);
    EXPECT_EQ(tree[path][2].get<uint32_t>(), 0u);
  }
}

TEST_F(RockRidge, XorrisoBsdtarAndIsoinfoSeeTheSameTree) {
  if (const std::string tool = orvane_test::MissingTool({"xorriso", "bsdtar", "isoinfo"});
      !tool.empty())
    ORVANE_CHECKER_MISSING() << tool << " is not installed (scripts/install-deps)";
  const std::string iso = Build(eRockRidgeMode::kOn);
  const std::string deep = DeepDir() + "/leaf.txt";
  std::string out;

  ASSERT_EQ(RunCommand("xorriso -indev " + Quote(iso) + " -rockridge on -find / -exec lsdl", &out),
            0)
      << out;
  // The strings are wrapped in std::string because a braced list in a range-for needs a single
  // element type. The single quotes are part of xorriso's listing.
  for (const std::string& want :
       {std::string("-rwxr-x--x"), std::string("-rw-------"), "'/" + kLongName + "'",
        std::string("'/rel' -> 'exec.sh'"), std::string("'/abs' -> '/etc/os-release'"),
        std::string("'/dangling' -> '../no/such/file'"), "'/" + deep + "'"})
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;

  ASSERT_EQ(RunCommand("bsdtar -tvf " + Quote(iso), &out), 0) << out;
  // bsdtar prints names without quotes, so the same tree is looked for in a different form.
  for (const std::string& want :
       {std::string("rel -> exec.sh"), std::string("abs -> /etc/os-release"),
        std::string("dangling -> ../no/such/file"), kLongName, deep, std::string("-rwxr-x--x")})
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
  EXPECT_EQ(out.find("RR_MOVED"), std::string::npos) << out;

  // Extracted with its modes and bytes.
  const fs::path x = m_scratch.Dir() / "x";
  // bsdtar -C changes into the folder and does not create it.
  fs::create_directories(x);
  // -p restores the modes without applying the umask; under a umask of 027, 0751 would otherwise
  // come out as 0750.
  ASSERT_EQ(RunCommand("bsdtar -xpf " + Quote(iso) + " -C " + Quote(x.string()), &out), 0) << out;
  EXPECT_EQ(ReadAllText((x / deep).string()), "deep");
  // read_symlink returns the stored text without following it, so it works on a link whose target
  // does not exist.
  EXPECT_EQ(fs::read_symlink(x / "dangling"), "../no/such/file");
  struct stat st {};
  ASSERT_EQ(::stat((x / "exec.sh").c_str(), &st), 0);
  // The mask takes off the file type, leaving the permission and set-id bits.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(st.st_mtime, kMtime);

  // isoinfo follows the ISO9660 tree with Rock Ridge names, not the relocation links: the deep
  // directory shows where it was moved to.
  ASSERT_EQ(RunCommand("isoinfo -R -f -i " + Quote(iso), &out), 0) << out;
  // The newline added in the search ties the match to the end of a line, so "/rel" cannot match
  // the start of a longer name.
  for (const std::string& want :
       {"/" + kLongName, std::string("/.rr_moved/d8/d9/d10/d11/d12/leaf.txt"), std::string("/rel")})
    EXPECT_NE(out.find(want + "\n"), std::string::npos) << want << "\n" << out;
}

// Sparse sources of 5 and 9 GiB with marks around their extent boundaries; the image keeps the
// holes, so nothing here writes gigabytes.
TEST(RockRidgeLarge, FilesOfFiveAndNineGiBComeBackWhole) {
  if (const std::string tool = orvane_test::MissingTool({"xorriso", "bsdtar"}); !tool.empty())
    ORVANE_CHECKER_MISSING() << tool << " is not installed (scripts/install-deps)";
  CTempDir scratch;
  const fs::path src = scratch.Dir() / "src";
  fs::create_directories(src);
  constexpr uint64_t kGiB = 1ull << 30;
  const uint64_t piece = CISOImage::kMaxExtentBytes;
  // Extent lengths in ISO9660 are 32-bit, so 5 GiB needs at least two extents and 9 GiB at least
  // three. The larger file therefore has a middle extent with a boundary on either side.
  const struct {
    const char* name;
    uint64_t size;
  } files[] = {{"five.bin", 5 * kGiB}, {"nine.bin", 9 * kGiB}};
  // Marks: the first bytes, the bytes around each extent boundary, the last bytes.
  auto marks = [&](uint64_t size) {
    // Each mark is 8 bytes long. One placed at b - 4 puts four bytes at the end of an extent and
    // four at the start of the next, so a gap or overlap between them shows. Offsets come out in
    // ascending order, as the stream reader below needs.
    std::vector<uint64_t> at{0};
    for (uint64_t b = piece; b < size; b += piece) at.push_back(b - 4);
    at.push_back(size - 8);
    return at;
  };
  for (const auto& f : files) {
    const fs::path p = src / f.name;
    { std::ofstream(p).close(); }
    // Growing an empty file leaves a hole, which takes up no data blocks.
    fs::resize_file(p, f.size);
    // Opening for both in and out keeps the contents; out alone would truncate the file and lose
    // the size just set.
    std::fstream io(p, std::ios::in | std::ios::out | std::ios::binary);
    for (uint64_t at : marks(f.size)) {
      io.seekp(static_cast<std::streamoff>(at));
      const std::string m = std::to_string(at % 100000000);
      io.write(("@" + m + "#").substr(0, 8).c_str(), 8);
    }
  }
  CISOImage image;
  image.SetStructureFilePath(CreateUniqueTempFile(GetTempFolder(), "cdrxi"));
  image.SetLevel1(FALSE);
  // Set before the folder is cloned, because files are taken in or left out at that step; the
  // count is checked right after it.
  image.SetMultiExtent(TRUE);
  image.SetRockRidge(eRockRidgeMode::kOn);
  image.CloneDirectory((src / "*.*").string(), "\\");
  ASSERT_EQ(image.FileCount(), 2u) << "level 3 takes files of 4 GiB and more";
  const std::string iso = (scratch.Dir() / "big.iso").string();
  ASSERT_TRUE(image.CreateImageFile(iso));
  struct stat st {};
  ASSERT_EQ(::stat(iso.c_str(), &st), 0);
  // st_blocks counts units of 512 bytes whatever the file system's block size. The files add up to
  // 14 GiB, while less than 64 MiB may be allocated.
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 64ull << 20) << "the holes stay holes";

  std::string out;
  ASSERT_EQ(RunCommand("xorriso -indev " + Quote(iso) + " -rockridge on -lsl /", &out), 0) << out;
  // 5 * 2^30 = 5368709120 and 9 * 2^30 = 9663676416. A size cut to 32 bits, or that of one extent
  // alone, would show a smaller number.
  EXPECT_NE(out.find("5368709120"), std::string::npos) << out;
  EXPECT_NE(out.find("9663676416"), std::string::npos) << out;
  ASSERT_EQ(RunCommand("bsdtar -tvf " + Quote(iso), &out), 0) << out;
  EXPECT_NE(out.find("5368709120"), std::string::npos) << out;
  EXPECT_NE(out.find("9663676416"), std::string::npos) << out;

  // The bytes: bsdtar streams the 5 GiB file, xorriso extracts the 9 GiB one (sparse); a small
  // reader compares every mark and the length.
  const fs::path check = scratch.Dir() / "check.py";
  // Arguments are the source, the copy or "-" for standard input, then the marks. A pipe cannot
  // seek, so the reader skips forward in pieces of up to 16 MiB and finds the length by counting
  // to the end. sys.exit with a text gives a non-zero status, which is what the test sees.
  Write(check, R"PY(
import sys
src, got = sys.argv[1], sys.argv[2]
a = open(src, 'rb'); b = open(got, 'rb') if got != '-' else sys.stdin.buffer
size = a.seek(0, 2)
marks = [int(x) for x in sys.argv[3:]]
pos = 0
for m in marks:
    if got == '-':
        skip = m - pos
        while skip > 0:
            n = len(b.read(min(skip, 1 << 24)))
            if n == 0: sys.exit('short at %d' % (m - skip))
            skip -= n
        data = b.read(8); pos = m + 8
    else:
        b.seek(m); data = b.read(8)
    a.seek(m)
    if data != a.read(8): sys.exit('differs at %d' % m)
if got == '-':
    rest = 0
    while True:
        n = len(b.read(1 << 24))
        if n == 0: break
        rest += n
    if pos + rest != size: sys.exit('length %d, not %d' % (pos + rest, size))
elif b.seek(0, 2) != size: sys.exit('length differs')
)PY");
  // Every offset is preceded by a space, so the list can be appended straight to the last argument
  // of a command.
  auto list = [&](uint64_t size) {
    std::string s;
    for (uint64_t m : marks(size)) s += " " + std::to_string(m);
    return s;
  };
  // The status is that of the last command in the pipe, the Python reader. If bsdtar stops early,
  // it shows as a short read or a wrong length.
  ASSERT_EQ(
      RunCommand("sh -c " + Quote("bsdtar -xOf " + Quote(iso) + " five.bin | /usr/bin/python3 " +
                                  Quote(check.string()) + " " + Quote((src / "five.bin").string()) +
                                  " -" + list(files[0].size)),
                 &out, 120),
      0)
      << out;
  const fs::path nine = scratch.Dir() / "nine.out";
  // With sparse=1m, long runs of zeros are written as holes, so the extracted 9 GiB file takes
  // little disk space.
  ASSERT_EQ(RunCommand("xorriso -osirrox on:sparse=1m -indev " + Quote(iso) +
                           " -extract /nine.bin " + Quote(nine.string()),
                       &out, 120),
            0)
      << out;
  // The copy is a regular file this time, so the reader seeks to each mark instead of reading
  // everything before it.
  ASSERT_EQ(RunCommand("/usr/bin/python3 " + Quote(check.string()) + " " +
                           Quote((src / "nine.bin").string()) + " " + Quote(nine.string()) +
                           list(files[1].size),
                       &out),
            0)
      << out;
}

}  // namespace
