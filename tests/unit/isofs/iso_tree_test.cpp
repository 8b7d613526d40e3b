/*
 * Checks the image's tree of files and directories: how inserting, renaming, removing, cloning and
 * enumerating change the paths, counts, generated names and notifications. A test typically builds
 * a small tree through the image, drains the sink to drop the setup's notifications, performs the
 * step in question, and then compares the log and the tree's state. A missing drain would mix
 * setup entries into the expected list. Paths start at the root and use backslashes, doubled in
 * the literals.
 */
#include <gtest/gtest.h>

#include "iso_test_util.h"

namespace {

using Log = std::vector<std::string>;

class IsoTree : public ::testing::Test, public CImageFixture {
 protected:
  void SetUp() override {
    image.SetNotificationSink(&sink);
    // Drops anything logged while the sink was attached, so a test starts with an empty log.
    sink.Take();
  }
  CLogSink sink;
};

TEST_F(IsoTree, InsertCreatesParentsFirstAndCounts) {
  const std::string src = MakeFile("c.txt", 10);
  ASSERT_EQ(image.InsertItem(src, "\\A\\B\\c.txt"), TRUE);
  // Parents come first, so a host that mirrors the tree already knows the directory each new item
  // belongs to.
  EXPECT_EQ(sink.Take(), (Log{"added \\A", "added \\A\\B", "added \\A\\B\\c.txt"}));
  // Depth counts directory levels only: \A\B gives 2, and c.txt adds none.
  EXPECT_EQ(image.DirectoryDepth(), 2u);
  EXPECT_EQ(image.DirCount(), 2u);
  EXPECT_EQ(image.FileCount(), 1u);
  EXPECT_EQ(image.ItemExists("\\A\\B"), TRUE);
  // The root is not found as an item, although it is the parent of the top-level ones.
  EXPECT_EQ(image.ItemExists("\\"), FALSE);
  // Directory paths are the same whatever the separators around them.
  ASSERT_EQ(image.InsertItem("", "A\\\\B\\C\\"), TRUE);
  // An empty source asks for a directory. The path is read as \A\B\C, and since \A and \A\B exist,
  // only the last part is new and reported.
  EXPECT_EQ(sink.Take(), (Log{"added \\A\\B\\C"}));
  EXPECT_EQ(image.DirectoryDepth(), 3u);
}

TEST_F(IsoTree, RefusedInsertionsLeaveTheTreeUnchanged) {
  const std::string src = MakeFile("f.txt", 10);
  ASSERT_EQ(image.InsertItem(src, "\\d\\f.txt"), TRUE);
  sink.Take();
  const struct {
    std::string source, dest;
  } cases[] = {
      {src, "\\d\\f.txt"},                  // a non-imported file is there already
      {dir.File("missing"), "\\x\\m.txt"},  // no source
      {dir.path(), "\\x\\folder"},          // a directory given as a file
      {src, "\\x\\..\\up.txt"},             // ".." component
      {src, "\\x\\.\\here.txt"},
      {src, "\\x\\."},             // a name that is only a dot
      {src, "\\x\\a/b.txt"},       // '/' would be a separator for readers
      {src, "\\d"},                // the key of a directory
      {src, "\\d\\f.txt\\g.txt"},  // a file in the way of a directory
  };
  // The destinations are tried on the same tree, so a case that wrongly left something behind
  // would show in the checks after the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dest);
    EXPECT_EQ(image.InsertItem(c.source, c.dest), FALSE);
  }
  // Parents must not be created before the whole insertion is known to be possible. Six of the
  // nine cases lie under \x, and none may leave that directory or a notification behind.
  EXPECT_EQ(sink.Take(), Log{});
  EXPECT_EQ(image.FileCount(), 1u);
  EXPECT_EQ(image.DirCount(), 1u);
  EXPECT_EQ(image.ItemExists("\\x"), FALSE);
}

TEST_F(IsoTree, DotNamesAndEmptyNames) {
  const std::string src = MakeFile("p", 5);
  ASSERT_EQ(image.InsertItem(src, "\\.profile"), TRUE);
  CISOItem* p = image.FindItem("\\.profile");
  ASSERT_NE(p, nullptr);
  // The leading dot is not kept in the ISO name: it becomes an underscore and the letters become
  // capitals. The Joliet name keeps the original spelling.
  EXPECT_EQ(p->ISOName(), "_PROFILE");
  EXPECT_EQ(p->JolietName(), ".profile");
  EXPECT_EQ(p->FileFlags(), 0);  // the source "p" is not hidden
  // A trailing separator names only the directory.
  ASSERT_EQ(image.InsertItem(src, "\\only\\"), TRUE);
  EXPECT_EQ(image.FileCount(), 1u);
  EXPECT_EQ(image.ItemExists("\\only"), TRUE);
}

TEST_F(IsoTree, ZeroByteFileCountsOneBlockAndEmptyTreeHasNoVolume) {
  EXPECT_EQ(image.VolumeSizeBlocks(), 0u);
  ASSERT_EQ(image.InsertItem(MakeFile("z", 0), "\\z"), TRUE);
  EXPECT_EQ(image.TotalFileSizeBlocks(), 1u);
  ASSERT_EQ(image.InsertItem(MakeFile("y", 4097), "\\y"), TRUE);
  // 4097 bytes need three blocks of 2048, since two hold only 4096. With the one block of the
  // empty file that makes 4.
  EXPECT_EQ(image.TotalFileSizeBlocks(), 4u);
  EXPECT_GT(image.VolumeSizeBlocks(), 0u);
}

TEST_F(IsoTree, ImportedFileIsReplacedOnlyWithTheHostsYes) {
  ASSERT_EQ(image.InsertImportedFile("\\old\\a.txt", 1000, 5000, 400, FALSE), TRUE);
  EXPECT_EQ(image.FileCount(), 1u);
  // An imported file counts as a file but adds no blocks to this total, whatever its size.
  EXPECT_EQ(image.TotalFileSizeBlocks(), 0u);
  sink.Take();
  const std::string src = MakeFile("new.txt", 20);
  sink.replaceAnswer = FALSE;
  EXPECT_EQ(image.InsertItem(src, "\\old\\a.txt"), FALSE);
  // After a no, the question is the only entry: nothing was removed or added, and the item still
  // has no source path.
  EXPECT_EQ(sink.Take(), (Log{"replace? \\old\\a.txt from " + src}));
  EXPECT_EQ(image.FindItem("\\old\\a.txt")->SourcePath(), "");
  sink.replaceAnswer = TRUE;
  ASSERT_EQ(image.InsertItem(src, "\\old\\a.txt"), TRUE);
  // After a yes, the replacement is reported as a removal followed by an insertion. The directory
  // \old stays, so it is not reported again.
  EXPECT_EQ(sink.Take(), (Log{"replace? \\old\\a.txt from " + src, "removed \\old\\a.txt",
                              "added \\old\\a.txt"}));
  EXPECT_EQ(image.FindItem("\\old\\a.txt")->IsImported(), FALSE);
  EXPECT_EQ(image.FileCount(), 1u);
  // The 20 bytes now come from a local file, so the total rises from 0 to 1 while the file count
  // stays at 1.
  EXPECT_EQ(image.TotalFileSizeBlocks(), 1u);
}

TEST_F(IsoTree, RemoveReportsDescendantsBeforeTheDirectory) {
  ASSERT_EQ(image.InsertItem(MakeFile("a", 5000), "\\D\\a"), TRUE);
  ASSERT_EQ(image.InsertItem(MakeFile("b", 10), "\\D\\S\\b"), TRUE);
  ASSERT_EQ(image.InsertImportedFile("\\D\\i", 0, 100000, 900, FALSE), TRUE);
  ASSERT_EQ(image.InsertItem(MakeFile("k", 10), "\\keep"), TRUE);
  sink.Take();
  // 5000 bytes take 3 blocks, b and k take 1 each, and the imported file takes none.
  EXPECT_EQ(image.TotalFileSizeBlocks(), 3u + 1 + 1);
  EXPECT_EQ(image.RemoveItem("\\"), FALSE);
  EXPECT_EQ(image.RemoveItem("\\nothing"), FALSE);
  ASSERT_EQ(image.RemoveItem("\\D"), TRUE);
  const Log log = sink.Take();
  // Five entries: the files a, b and i, and the directories \D\S and \D.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log.back(), "removed \\D");
  // The order among siblings is left open. What is fixed is that a directory is reported after its
  // content, so a host can drop items from the leaves upwards.
  EXPECT_LT(std::find(log.begin(), log.end(), "removed \\D\\S\\b") - log.begin(),
            std::find(log.begin(), log.end(), "removed \\D\\S") - log.begin());
  EXPECT_EQ(image.TotalFileSizeBlocks(), 1u);
  EXPECT_EQ(image.FileCount(), 1u);
  EXPECT_EQ(image.DirCount(), 0u);
  EXPECT_EQ(image.DirectoryDepth(), 2u);  // never decreases
  EXPECT_EQ(image.ItemExists("\\D\\S\\b"), FALSE);
  // The freed name can be taken again.
  ASSERT_EQ(image.InsertItem("", "\\D"), TRUE);
  // A name still held by the removed directory would have forced a numbered one here.
  EXPECT_EQ(image.FindItem("\\D")->ISOName(), "D");
}

TEST_F(IsoTree, RenameDirectoryMovesDescendantsParentFirst) {
  ASSERT_EQ(image.InsertItem(MakeFile("r", 10), "\\Docs\\r.txt"), TRUE);
  ASSERT_EQ(image.InsertItem(MakeFile("n", 10), "\\Docs\\2004\\n.txt"), TRUE);
  ASSERT_EQ(image.InsertItem("", "\\Other"), TRUE);
  sink.Take();
  // Refused in turn: a name that a sibling holds, the root itself, and a name containing a
  // separator. None of them may log anything, or the list taken below would be too long.
  EXPECT_EQ(image.RenameDirectory("\\Docs", "Other"), FALSE);
  EXPECT_EQ(image.RenameDirectory("\\", "x"), FALSE);
  EXPECT_EQ(image.RenameDirectory("\\Docs", "a\\b"), FALSE);
  ASSERT_EQ(image.RenameDirectory("\\Docs", "Papers"), TRUE);
  const Log log = sink.Take();
  // The directory itself is reported twice, as renamed and then as moved, and both come after the
  // moves of its descendants.
  const Log want = {"moved \\Docs\\r.txt -> \\Papers\\r.txt",
                    "moved \\Docs\\2004 -> \\Papers\\2004",
                    "moved \\Docs\\2004\\n.txt -> \\Papers\\2004\\n.txt",
                    "renamed \\Docs -> \\Papers", "moved \\Docs -> \\Papers"};
  // Children are visited in their current order; the subdirectory and its file stay together.
  ASSERT_EQ(log.size(), want.size());
  // The last two entries have fixed places. Of the first three, only the subdirectory coming
  // before its own file is required, because r.txt may be visited before or after 2004.
  EXPECT_EQ(log.back(), want[4]);
  EXPECT_EQ(log[3], want[3]);
  EXPECT_LT(std::find(log.begin(), log.end(), want[1]), std::find(log.begin(), log.end(), want[2]));
  EXPECT_NE(std::find(log.begin(), log.end(), want[0]), log.end());
  EXPECT_EQ(image.ItemExists("\\Papers\\2004\\n.txt"), TRUE);
  EXPECT_EQ(image.ItemExists("\\Docs\\r.txt"), FALSE);
  // Directories are also found through FindDirectory, so that lookup has to follow the rename for
  // nested directories too.
  EXPECT_NE(image.FindDirectory("\\Papers\\2004"), nullptr);
  EXPECT_EQ(image.FindDirectory("\\Docs\\2004"), nullptr);
  EXPECT_EQ(image.FindItem("\\Papers")->ISOName(), "PAPERS");
}

TEST_F(IsoTree, RenameFileKeepsItsOwnNameTakenAndRefusesTakenPaths) {
  ASSERT_EQ(image.InsertItem(MakeFile("a", 1), "\\a.txt"), TRUE);
  ASSERT_EQ(image.InsertItem(MakeFile("b", 1), "\\b.txt"), TRUE);
  ASSERT_EQ(image.InsertItem("", "\\dir"), TRUE);
  sink.Take();
  // Refused in turn: a name held by a file, a name held by a directory, a path that is a
  // directory, and a name of dots only.
  EXPECT_EQ(image.RenameFile("\\a.txt", "b.txt"), FALSE);
  EXPECT_EQ(image.RenameFile("\\a.txt", "dir"), FALSE);
  EXPECT_EQ(image.RenameFile("\\dir", "x"), FALSE);
  EXPECT_EQ(image.RenameFile("\\a.txt", ".."), FALSE);
  // A.TXT itself still counts as taken while the new name is made.
  ASSERT_EQ(image.RenameFile("\\a.txt", "A.txt"), TRUE);
  // A file rename gives the single entry "renamed", without the "moved" that a directory rename
  // adds. Paths differ by case, so \A.txt does not collide with \a.txt.
  EXPECT_EQ(sink.Take(), (Log{"renamed \\a.txt -> \\A.txt"}));
  EXPECT_EQ(image.FindItem("\\A.txt")->ISOName(), "A_1.TXT");
  EXPECT_EQ(image.FindItem("\\A.txt")->OldDestPath(), "");
}

// Items keep no path of their own: after moves, renames and removals every item's path is its
// key in the path map and its parent's path plus its name.
TEST_F(IsoTree, PathsFollowTheKeysThroughMovesRenamesAndRemovals) {
  const std::string src = MakeFile("f", 10);
  for (const char* dest : {"\\A\\x.txt", "\\A\\B\\y.txt", "\\A\\B\\C\\z", "\\A\\gone", "\\top.doc"})
    ASSERT_EQ(image.InsertItem(src, dest), TRUE) << dest;
  // The inner directory is renamed before the outer one, so one file goes through three changes:
  // \A\B\y.txt, \A\Bee\y.txt, \Ay\Bee\y.txt, and finally \Ay\Bee\why.txt.
  ASSERT_EQ(image.RenameDirectory("\\A\\B", "Bee"), TRUE);
  ASSERT_EQ(image.RenameDirectory("\\A", "Ay"), TRUE);
  ASSERT_EQ(image.RenameFile("\\Ay\\Bee\\y.txt", "why.txt"), TRUE);
  ASSERT_EQ(image.RemoveItem("\\Ay\\gone"), TRUE);
  std::vector<std::string> keys;
  for (const auto& [key, item] : image.PathMap()) {
    keys.push_back(key);
    EXPECT_EQ(item->DestPath(), key);
    EXPECT_EQ(image.FindItem(key), item);
    const CISODirItem* parent = item->Parent();
    ASSERT_NE(parent, nullptr);
    const std::string last = key.substr(key.rfind('\\') + 1);
    // The root's path is already a single backslash, so joining it like other parents would give
    // two.
    EXPECT_EQ(parent->IsRoot() ? "\\" + last : parent->DestPath() + "\\" + last, key);
  }
  // The map is in byte order, where capitals sort before small letters: \Ay\Bee\C comes before
  // \Ay\Bee\why.txt.
  EXPECT_EQ(keys, (std::vector<std::string>{"\\Ay", "\\Ay\\Bee", "\\Ay\\Bee\\C", "\\Ay\\Bee\\C\\z",
                                            "\\Ay\\Bee\\why.txt", "\\Ay\\x.txt", "\\top.doc"}));
  EXPECT_EQ(image.Root().DestPath(), "\\");
}

TEST_F(IsoTree, ExtensionIsTheLastDotPartOfTheName) {
  const std::string src = MakeFile("f", 10);
  // A dot that starts the name begins no extension, while a dot that ends it gives an extension of
  // just the dot.
  const struct {
    const char* dest;
    const char* extension;
  } cases[] = {{"\\a.txt", ".txt"},
               {"\\d\\arch.tar.gz", ".gz"},
               {"\\.profile", ""},
               {"\\noext", ""},
               {"\\name.", "."}};
  for (const auto& c : cases) {
    ASSERT_EQ(image.InsertItem(src, c.dest), TRUE) << c.dest;
    EXPECT_EQ(image.FindItem(c.dest)->AsFile()->Extension(), c.extension) << c.dest;
  }
  // The extension has to follow the current name, not the one given at insertion.
  ASSERT_EQ(image.RenameFile("\\a.txt", "a.html"), TRUE);
  EXPECT_EQ(image.FindItem("\\a.html")->AsFile()->Extension(), ".html");
}

TEST_F(IsoTree, JolietNamesCutAlikeStayApart) {
  const std::string stem(70, 'n');
  const std::string src = MakeFile("s", 1);
  for (const char* tail : {"1", "2", "3"})
    ASSERT_EQ(image.InsertItem(src, "\\" + stem + tail + ".txt"), TRUE);
  // The full name has 70 + 1 + 4 = 75 characters and is cut to 64: 60 of the stem plus ".txt". The
  // digit that told the three files apart is lost.
  EXPECT_EQ(image.FindItem("\\" + stem + "1.txt")->JolietName(), std::string(60, 'n') + ".txt");
  // The number takes its room from the stem, so the length stays at 64: 58 + 2 + 4.
  EXPECT_EQ(image.FindItem("\\" + stem + "2.txt")->JolietName(), std::string(58, 'n') + "_1.txt");
  EXPECT_EQ(image.FindItem("\\" + stem + "3.txt")->JolietName(), std::string(58, 'n') + "_2.txt");
  // A freed Joliet name is free again.
  ASSERT_EQ(image.RemoveItem("\\" + stem + "1.txt"), TRUE);
  ASSERT_EQ(image.InsertItem(src, "\\" + stem + "4.txt"), TRUE);
  EXPECT_EQ(image.FindItem("\\" + stem + "4.txt")->JolietName(), std::string(60, 'n') + ".txt");
}

TEST_F(IsoTree, EnumerateListsChildrenOnly) {
  ASSERT_EQ(image.InsertItem(MakeFile("a", 1), "\\x\\a"), TRUE);
  ASSERT_EQ(image.InsertItem(MakeFile("b", 1), "\\b"), TRUE);
  sink.Take();
  ASSERT_EQ(image.Enumerate("\\"), TRUE);
  Log log = sink.Take();
  // Sorted because the order of enumeration is not part of what is checked; \x\a must be absent,
  // being a grandchild.
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (Log{"enum \\b", "enum \\x"}));
  EXPECT_EQ(image.Enumerate("\\nope"), FALSE);
}

TEST_F(IsoTree, ClearResetsEverythingAndSwitchesVersionsBackOn) {
  ASSERT_EQ(image.InsertItem(MakeFile("a", 1), "\\x\\a"), TRUE);
  image.SetUseVersionDelimiters(FALSE);
  image.SetIdentifier(eVolumeIdentifier::kVolume, "MINE");
  image.SetInitialLBA(500);
  image.SetJoliet(TRUE);
  sink.Take();
  image.Clear();
  // Clearing is reported once for the whole image, not as a removal of each item.
  EXPECT_EQ(sink.Take(), Log{"reset"});
  EXPECT_EQ(image.GetUseVersionDelimiters(), TRUE);
  EXPECT_EQ(image.GetJoliet(), TRUE);  // not a reset setting
  EXPECT_EQ(image.GetIdentifier(eVolumeIdentifier::kVolume), "NEWDISC");
  EXPECT_EQ(image.InitialLBA(), 0u);
  // The depth also returns to 0, unlike after RemoveItem, which leaves it as it was.
  EXPECT_EQ(image.FileCount() + image.DirCount() + image.DirectoryDepth(), 0u);
  EXPECT_EQ(image.ItemExists("\\x"), FALSE);
  EXPECT_EQ(image.InsertItem(MakeFile("a", 1), "\\x\\a"), TRUE);
}

TEST_F(IsoTree, CloneInsertsMatchesRecursivelyInNameOrder) {
  CTempDir src;
  ::mkdir((src.path() + "/sub").c_str(), 0700);
  ::mkdir((src.path() + "/sub/deeper").c_str(), 0700);
  // Written before a.htm, although a.htm comes first in name order, so creation order alone would
  // not explain the names expected below.
  WriteFile(src.File("a.html"), Pattern(3, 0));
  WriteFile(src.File("a.htm"), Pattern(3, 0));
  WriteFile(src.File("sub/x.txt"), Pattern(3, 0));
  WriteFile(src.File("sub/deeper/y.txt"), Pattern(3, 0));
  WriteFile(src.File("sub/skip.bin"), Pattern(3, 0));
  // A link back up would recurse for ever.
  ASSERT_EQ(::symlink(src.path().c_str(), src.File("sub/loop").c_str()), 0);
  ASSERT_EQ(image.CloneDirectory(src.path() + "/*.*", "\\"), TRUE);
  // Both extensions become HTM in the ISO name, so the file inserted first gets the plain name and
  // the other a number.
  EXPECT_EQ(image.FindItem("\\a.htm")->ISOName(), "A.HTM");
  EXPECT_EQ(image.FindItem("\\a.html")->ISOName(), "A_1.HTM");
  // The pattern *.* also matches names without a dot, such as sub and deeper; otherwise y.txt
  // would not be reached.
  EXPECT_EQ(image.ItemExists("\\sub\\deeper\\y.txt"), TRUE);
  EXPECT_EQ(image.ItemExists("\\sub\\loop"), FALSE);
  image.Clear();
  ASSERT_EQ(image.CloneDirectory(src.path() + "/*.txt", "\\T"), TRUE);
  // Only matching names, and folders that do not match are not entered.
  EXPECT_EQ(image.FileCount(), 0u);
  ASSERT_EQ(image.CloneDirectory(src.path() + "/sub/*.txt", "\\T"), TRUE);
  EXPECT_EQ(image.ItemExists("\\T\\x.txt"), TRUE);
  EXPECT_EQ(image.ItemExists("\\T\\skip.bin"), FALSE);
}

TEST_F(IsoTree, BootImageCountsAsAFileButIsNeverEnumerated) {
  const std::string boot = MakeFile("boot.img", 2048);
  // A missing file is refused and the option stays off, yet the path that was given is kept and
  // can be read back.
  EXPECT_EQ(image.SetBootImage(TRUE, dir.File("none")), FALSE);
  EXPECT_EQ(image.BootOptions().bootImageSet, FALSE);
  EXPECT_EQ(image.BootOptions().bootImagePath, dir.File("none"));
  ASSERT_EQ(image.SetBootImage(TRUE, boot), TRUE);
  EXPECT_EQ(image.FileCount(), 1u);
  EXPECT_EQ(image.TotalFileSizeBlocks(), 1u);
  sink.Take();
  ASSERT_EQ(image.Enumerate("\\"), TRUE);
  // The boot image is in the counts but not among the root's children, so a host listing the tree
  // does not see it.
  EXPECT_EQ(sink.Take(), Log{});
  ASSERT_EQ(image.SetBootImage(FALSE, ""), TRUE);
  // Switching the boot image off takes back both the file and its block.
  EXPECT_EQ(image.FileCount(), 0u);
  EXPECT_EQ(image.TotalFileSizeBlocks(), 0u);
}

}  // namespace
