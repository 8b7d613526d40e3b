/*
 * Tests file access against real files, links, FIFOs and devices in a temporary folder. Reads are
 * bounded and limited to regular files. Atomic writes go to a ".part" file beside the target,
 * which takes the target's place on success and is gone after a failure. Disk faults are simulated
 * by putting a CFaultFileEnv in force through CScopedFileEnv, so that the old content can be
 * checked afterwards. The remaining tests cover temporary files, folder walks, containment, locks,
 * attributes and mappings.
 */
#include "platform/file_io.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace {

// Gives each test a fresh folder of its own; Path, Put and Get take names relative to it.
class FileIo : public ::testing::Test {
 protected:
  CTempDir m_temp{"orvane-fileio"};
  void SetUp() override {
    dir = m_temp.path();
    // A fatal failure in SetUp keeps the test body from running, so no test builds paths on an
    // empty folder name.
    ASSERT_FALSE(dir.empty());
  }
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  void Put(const std::string& name, const std::string& text) const {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the next step.
    std::ofstream(Path(name), std::ios::binary) << text;
  }
  std::string Get(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir;
};

TEST_F(FileIo, BoundedReaderTakesOnlyRegularFilesWithinTheBound) {
  Put("small", "hello");
  Put("big", std::string(5000, 'x'));
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(Path("folder"));

  std::string out;
  ASSERT_TRUE(ReadFileBounded(Path("small"), 100, &out).ok());
  EXPECT_EQ(out, "hello");
  // The bound is inclusive: 5000 bytes pass with 5000 and are refused with 4999 below.
  ASSERT_TRUE(ReadFileBounded(Path("big"), 5000, &out).ok());
  EXPECT_EQ(out.size(), 5000u);

  const struct {
    std::string path;
    size_t bound;
    std::string says;
  } refused[] = {
      {Path("big"), 4999, "too large"},
      {Path("fifo"), 100, "a FIFO"},  // refused at once, not waited on
      {Path("folder"), 100, "a folder"},
      {"/dev/zero", 100, "a character device"},
      {Path("missing"), 100, "No such file"},
      {"/proc/self/mem", 100, "Input/output error"},  // a regular file that cannot be read
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.path);
    const Status s = ReadFileBounded(r.path, r.bound, &out);
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.message().find(r.says), std::string::npos) << s.message();
    // Before the first refusal out still holds the 5000 bytes read above, so this shows that a
    // failed read clears it.
    EXPECT_TRUE(out.empty());
  }
  // A file whose size says 0 but which holds more (as /proc files do) is still bounded.
  ASSERT_TRUE(ReadFileBounded("/proc/self/status", 1 << 20, &out).ok());
  EXPECT_FALSE(out.empty());
  EXPECT_FALSE(ReadFileBounded("/proc/self/status", 10, &out).ok());
}

TEST_F(FileIo, AtomicReplaceKeepsSpecialFilesAndFollowsLinks) {
  Put("old", "old content");
  ASSERT_TRUE(WriteFileAtomic(Path("old"), "new").ok());
  EXPECT_EQ(Get("old"), "new");
  ASSERT_TRUE(WriteFileAtomic(Path("fresh"), "made").ok());
  EXPECT_EQ(Get("fresh"), "made");

  // A link is followed: the file it names changes, the link stays a link.
  Put("target", "t");
  // The relative target is resolved from the link's own folder, not from the working directory.
  std::filesystem::create_symlink("target", Path("link"));
  ASSERT_TRUE(WriteFileAtomic(Path("link"), "through the link").ok());
  EXPECT_TRUE(std::filesystem::is_symlink(Path("link")));
  EXPECT_EQ(Get("target"), "through the link");
  std::filesystem::create_symlink("not-yet", Path("dangling"));
  // A link to a missing file is followed too, and the file it names is created.
  ASSERT_TRUE(WriteFileAtomic(Path("dangling"), "x").ok());
  EXPECT_EQ(Get("not-yet"), "x");

  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(Path("folder"));
  // A node of our own, so that a mistake never replaces the machine's /dev/null.
  const std::string null =
      ::mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? Path("null") : "/dev/tty";
  // Making a device node needs privileges, so /dev/tty is used where mknod fails. The last case
  // shows that allowing block devices does not let a character device through.
  const struct {
    std::string path;
    CReplaceOptions options;
    std::string says;
  } refused[] = {
      {Path("fifo"), {}, "a FIFO"},
      {Path("folder"), {}, "a folder"},
      {null, {}, "a character device"},
      {null, {.allowBlockDevice = true}, "a character device"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.path);
    const Status s = WriteFileAtomic(r.path, "x", r.options);
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.message().find(r.says), std::string::npos) << s.message();
  }
  EXPECT_EQ(KindOf(Path("fifo"), false), FileKind::kFifo);
  // A refused target leaves no part file beside it.
  EXPECT_FALSE(std::filesystem::exists(Path("fifo.part")));
  EXPECT_FALSE(std::filesystem::exists(Path("folder.part")));
}

TEST_F(FileIo, FullDiskLeavesTheOldFileAndNoPart) {
  Put("out", "precious");
  CFaultFileEnv full;
  // The first three bytes are accepted and the write then fails as on a full disk, so the failure
  // comes with a part file already begun.
  full.FailWritesAfter(3);
  {
    CScopedFileEnv use(&full);
    const Status s = WriteFileAtomic(Path("out"), std::string(10000, 'n'));
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.message().find("No space left"), std::string::npos) << s.message();
  }
  EXPECT_EQ(full.BytesWritten(), 3u);
  EXPECT_EQ(Get("out"), "precious");
  EXPECT_FALSE(std::filesystem::exists(Path("out.part")));

  // A file-size limit and a failed flush end the same way.
  CFaultFileEnv limit;
  limit.FailWritesAfter(0, EFBIG);
  CFaultFileEnv flush;
  // Here the writes succeed and the flush fails, so the old file survives only if the replacement
  // waits for the flush.
  flush.FailSyncs(EIO);
  for (CFaultFileEnv* env : {&limit, &flush}) {
    CScopedFileEnv use(env);
    EXPECT_FALSE(WriteFileAtomic(Path("out"), "replacement").ok());
    EXPECT_EQ(Get("out"), "precious");
    EXPECT_FALSE(std::filesystem::exists(Path("out.part")));
  }
}

TEST_F(FileIo, AtomicFileUncommittedLeavesNothingBehind) {
  {
    // Goes out of scope without a commit, which must remove the part file and leave the target
    // uncreated.
    CAtomicFile f;
    ASSERT_TRUE(f.Begin(Path("out")).ok());
    EXPECT_EQ(f.WritePath(), Path("out.part"));
    ASSERT_TRUE(f.Write("half").ok());
  }
  EXPECT_FALSE(std::filesystem::exists(Path("out.part")));
  EXPECT_FALSE(std::filesystem::exists(Path("out")));
  // A part name held by something else is neither followed nor removed.
  Put("elsewhere", "keep");
  std::filesystem::create_symlink("elsewhere", Path("out.part"));
  CAtomicFile f;
  // The part name is taken by a link; opening through it would overwrite "elsewhere", so Begin has
  // to refuse.
  EXPECT_FALSE(f.Begin(Path("out")).ok());
  EXPECT_EQ(Get("elsewhere"), "keep");
  EXPECT_TRUE(std::filesystem::is_symlink(Path("out.part")));
}

TEST_F(FileIo, TempFileRemovesItself) {
  std::string path;
  {
    CTempFile t;
    ASSERT_TRUE(t.Create(dir, "tst"));
    // Copied out because the object is gone when the path is checked.
    path = t.Path();
    EXPECT_EQ(KindOf(path), FileKind::kRegular);
  }
  EXPECT_EQ(KindOf(path), FileKind::kMissing);
  CTempFile kept;
  ASSERT_TRUE(kept.Create(dir, "tst"));
  path = kept.Keep();
  EXPECT_EQ(KindOf(path), FileKind::kRegular);
  CTempFile none;
  EXPECT_FALSE(none.Create(Path("missing-folder"), "tst"));
  // After a failed Create the object holds no file.
  EXPECT_TRUE(none.Empty());
}

TEST_F(FileIo, WalkVisitsParentsFirstAndDoesNotEnterLinks) {
  std::filesystem::create_directories(Path("tree/a/b"));
  Put("tree/a/b/f", "1");
  Put("tree/top", "2");
  // A link to the root would drag in the whole machine if the walk entered it; it is expected as a
  // plain name without the folder slash.
  std::filesystem::create_directory_symlink("/", Path("tree/root-link"));
  std::vector<std::string> seen;
  ASSERT_TRUE(WalkDirectory(Path("tree"), [&](const std::string& rel, const CFileStat& st) {
                seen.push_back(rel + (st.kind == FileKind::kDirectory ? "/" : ""));
                return true;
              }).ok());
  // Folder entries come in no fixed order, so the names are sorted before comparing. The root of
  // the walk is not among them.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"a/", "a/b/", "a/b/f", "root-link", "top"}));
  EXPECT_FALSE(WalkDirectory(Path("nothing"), [](const std::string&, const CFileStat&) {
                 return true;
               }).ok());
}

TEST_F(FileIo, InsideFolderSeesThroughDotsAndLinks) {
  std::filesystem::create_directories(Path("state"));
  std::filesystem::create_directory_symlink("/etc", Path("state/out"));
  // The file does not exist, yet its path counts as inside.
  EXPECT_TRUE(IsInsideFolder(Path("state/medium.data"), Path("state")));
  // Resolves to "x" beside the folder, although the text begins with the folder's path.
  EXPECT_FALSE(IsInsideFolder(Path("state/../x"), Path("state")));
  EXPECT_FALSE(IsInsideFolder(Path("state/out/passwd"), Path("state")));
  // A folder is not inside itself.
  EXPECT_FALSE(IsInsideFolder(Path("state"), Path("state")));
  EXPECT_FALSE(IsInsideFolder("/etc/passwd", Path("state")));
}

}  // namespace

TEST_F(FileIo, TryLockSeesAnotherHolderUntilItUnlocks) {
  CFile a, b;
  ASSERT_TRUE(CFile::Open(Path("lock"), OpenMode::kCreate, &a).ok());
  // Opened second because a's kCreate makes the file that kRead needs.
  ASSERT_TRUE(CFile::Open(Path("lock"), OpenMode::kRead, &b).ok());
  bool acquired = false;
  ASSERT_TRUE(a.TryLock(true, &acquired).ok());
  EXPECT_TRUE(acquired);
  // A lock held elsewhere is not an error: the call succeeds at once and reports it through
  // acquired.
  ASSERT_TRUE(b.TryLock(true, &acquired).ok());
  EXPECT_FALSE(acquired);
  a.Unlock();
  ASSERT_TRUE(b.TryLock(true, &acquired).ok());
  EXPECT_TRUE(acquired);
}

TEST_F(FileIo, AttributesAreWrittenInPlaceAndReadByFirstLine) {
  Put("attr", "0x40000\nsecond line\n");
  EXPECT_EQ(ReadFirstLine(Path("attr")), "0x40000");
  ASSERT_TRUE(WriteAttribute(Path("attr"), "1").ok());
  EXPECT_EQ(Get("attr"), "1x40000\nsecond line\n");  // one write at the start, not truncated
  const Status missing = WriteAttribute(Path("missing"), "1");
  EXPECT_FALSE(missing.ok());
  EXPECT_NE(missing.message().find("cannot open " + Path("missing")), std::string::npos);
  // A missing file reads as an empty line, so the caller cannot tell it from a file whose first
  // line is empty.
  EXPECT_EQ(ReadFirstLine(Path("missing")), "");
}

TEST_F(FileIo, MappedRegionSharesTheFileBytes) {
  CFile f;
  ASSERT_TRUE(CFile::OpenAnonymous("orvane-map", &f).ok());
  // The new file is empty, and touching a mapped page beyond the end of a file raises SIGBUS, so
  // the size is set before mapping.
  ASSERT_TRUE(f.Truncate(4096).ok());
  CMappedRegion map;
  ASSERT_TRUE(CMappedRegion::Map(f, 4096, &map).ok());
  ASSERT_EQ(map.Size(), 4096u);
  std::memcpy(map.Data() + 100, "ring", 4);
  char back[4] = {};
  size_t got = 0;
  // Reads through the file what was stored through the mapping, which works because the mapping is
  // shared and not a private copy.
  ASSERT_TRUE(f.ReadAt(100, back, 4, &got).ok());
  EXPECT_EQ(std::string(back, got), "ring");
}
