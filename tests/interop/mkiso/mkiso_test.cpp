// `orvane mkiso` run as a user runs it: exit codes, error lines, and the images it writes read
// back by independent readers (bsdtar, xorriso, isoinfo).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <utime.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "support/checkers.h"
#include "support/deep_tree.h"
#include "support/interop_util.h"

namespace {

using namespace interop;

// Quoted because it is pasted into shell command lines, where a space in the build path would
// split it.
std::string Orvane() { return Quote(ORVANE_CLI_PATH); }

// Every regular file below root, by its path relative to root, with its bytes.
std::map<std::string, std::string> FilesUnder(const fs::path& root) {
  std::map<std::string, std::string> files;
  // Folders are not recorded, so an empty one has to be checked separately. The iterator does not
  // descend into links to folders.
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = ReadAllText(e.path());
  return files;
}

// isoinfo shows Joliet names in a one-byte character set; every name here fits Latin-1.
std::string Latin1(const std::string& utf8) {
  // Joins two-byte UTF-8 sequences into one byte. "ü" is C3 BC: (C3 & 1F) << 6 gives C0, BC & 3F
  // gives 3C, together FC. This holds up to U+00FF; longer sequences do not fit the scheme.
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0xC0 && i + 1 < utf8.size())
      out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    else
      out += static_cast<char>(c);
  }
  return out;
}

// Order and repeats are lost in the set and empty lines are dropped, so listings compare equal
// whatever order a reader prints them in.
std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) lines.insert(l);
  return lines;
}

// Fixture with a source tree, some extra sources beside it, and two maps of what an image of them
// should hold: one as Joliet shows it and one as Rock Ridge does.
class Mkiso : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_scratch.path().empty());
    m_root = m_scratch.path();
    m_src = m_root / "src";
    // 74 characters, ten more than a Joliet name may have, so the two trees must differ in this
    // name.
    const std::string longName = std::string(70, 'l') + ".txt";
    // The sizes cover the cases around a 2048-byte sector: none, exactly one, part of one, and
    // 3000 bytes, which end inside the second. The names add a nested folder and letters outside
    // ASCII.
    m_expected = {
        {"readme.txt", Bytes(3000, 1)}, {"empty.dat", ""},
        {"exact.bin", Bytes(2048, 2)},  {"sub/deeper/note.txt", Bytes(10, 3)},
        {"grüße.txt", Bytes(77, 4)},    {longName, Bytes(64, 5)},
    };
    // The files are written while the map still has the source names; further down it is changed
    // to what the image shows.
    for (const auto& [path, bytes] : m_expected) Write(m_src / path, bytes);
    m_rock = m_expected;
    // The Joliet tree cuts names to 64 characters, keeping the extension; Rock Ridge keeps them.
    m_expected[std::string(60, 'l') + ".txt"] = m_expected[longName];
    // The old key can go only after its bytes have been copied to the cut name, which is 60 + 4 =
    // 64 characters long.
    m_expected.erase(longName);
    // These lie outside src, so they reach an image only when a command line names them.
    Write(m_root / "extra.bin", Bytes(5000, 6));
    Write(m_root / "folder2" / "inner.txt", Bytes(20, 7));
    fs::create_directories(m_root / "folder2" / "emptydir");
    // These three paths belong to the arguments of ReadersFindEveryFileWithItsBytes: a file given
    // a new name, a file put under docs/ with its own name, and the contents of folder2 placed in
    // more.
    m_expected["extras/renamed.bin"] = Bytes(5000, 6);
    m_expected["docs/extra.bin"] = Bytes(5000, 6);
    m_expected["more/inner.txt"] = Bytes(20, 7);
    for (const char* p : {"extras/renamed.bin", "docs/extra.bin", "more/inner.txt"})
      m_rock[p] = m_expected[p];
  }

  // Runs in the scratch folder, so tests can use short relative paths and find the same paths in
  // error lines. The arguments go to the shell unquoted: it splits them at spaces, and a caller
  // must quote what should stay together.
  int Run(const std::string& args, std::string* out = nullptr) {
    return RunCommand(
        "sh -c " + Quote("cd " + Quote(m_root.string()) + " && " + Orvane() + " " + args), out);
  }

  CTempDir m_scratch;
  fs::path m_root, m_src;
  std::map<std::string, std::string> m_expected;  // the Joliet tree
  std::map<std::string, std::string> m_rock;      // the Rock Ridge tree
};

TEST_F(Mkiso, ReadersFindEveryFileWithItsBytes) {
  if (const std::string tool = orvane_test::MissingTool({"bsdtar", "xorriso", "isoinfo"});
      !tool.empty())
    ORVANE_CHECKER_MISSING() << tool << " is not installed (scripts/install-deps)";
  std::string out;
  // src is given without a destination, so its contents land in the image's root. The trailing
  // slash in docs/= keeps the file's own name.
  ASSERT_EQ(Run("mkiso -q -o out.iso src extras/renamed.bin=extra.bin more=folder2 "
                "docs/=extra.bin",
                &out),
            0)
      << out;
  EXPECT_EQ(out, "") << "-q prints nothing";
  // No partly written image may be left under the .part name once the run has succeeded.
  EXPECT_FALSE(fs::exists(m_root / "out.iso.part"));
  const std::string iso = (m_root / "out.iso").string();

  const fs::path byTar = m_root / "x-bsdtar";
  fs::create_directories(byTar);
  ASSERT_EQ(RunCommand("bsdtar -xf " + Quote(iso) + " -C " + Quote(byTar.string()), &out), 0)
      << out;
  // bsdtar shows the Rock Ridge names, hence m_rock with the full 74-character name. Comparing
  // whole maps also catches files that should not be there.
  EXPECT_EQ(FilesUnder(byTar), m_rock);
  EXPECT_TRUE(fs::is_directory(byTar / "more" / "emptydir")) << "an empty folder is kept";

  const fs::path byXorriso = m_root / "x-xorriso";
  ASSERT_EQ(RunCommand("xorriso -osirrox on -indev " + Quote(iso) + " -extract / " +
                           Quote(byXorriso.string()),
                       &out),
            0)
      << out;
  EXPECT_EQ(FilesUnder(byXorriso), m_rock);

  // The Joliet tree is listed in Latin-1, which is why the expected names are converted before the
  // comparison.
  ASSERT_EQ(RunCommand("isoinfo -j iso8859-1 -J -f -i " + Quote(iso), &out), 0) << out;
  std::set<std::string> want;
  for (const auto& [path, bytes] : m_expected) {
    std::string p = "/" + Latin1(path);
    want.insert(p);
    // Adds each parent folder of the file: "/sub/deeper/note.txt" gives "/sub/deeper", then
    // "/sub". The path starts with a slash, so the search ends at position 0, and s - 1 is not
    // reached with s at 0.
    for (size_t s = p.rfind('/'); s != 0; s = p.rfind('/', s - 1)) want.insert(p.substr(0, s));
  }
  // This folder holds no file, so the loop above cannot derive it.
  want.insert("/more/emptydir");
  // isoinfo shows the Joliet names with their ";1" suffix.
  std::set<std::string> got;
  for (std::string l : Lines(out)) {
    // Folders carry no version suffix and pass through unchanged.
    if (l.size() > 2 && l.compare(l.size() - 2, 2, ";1") == 0) l.resize(l.size() - 2);
    got.insert(l);
  }
  EXPECT_EQ(got, want);
}

TEST_F(Mkiso, OptionsReachTheDescriptorsAndNames) {
  if (!HaveTool("isoinfo"))
    ORVANE_CHECKER_MISSING() << "isoinfo is not installed (scripts/install-deps)";
  std::string out;
  // src holds no COPY.TXT, ABS.TXT or BIB.TXT. The run is still expected to succeed, so these
  // options record a name and do not require the file.
  ASSERT_EQ(Run("mkiso -q -o ids.iso -V BACKUP_2026 --publisher ACME --preparer PREP "
                "--application APP --system LINUX --volset SET1 --copyright COPY.TXT "
                "--abstract ABS.TXT --biblio BIB.TXT src",
                &out),
            0)
      << out;
  ASSERT_EQ(RunCommand("isoinfo -d -i " + Quote((m_root / "ids.iso").string()), &out), 0);
  // The last string shows that Joliet is on without being asked for.
  for (const char* line : {"Volume id: BACKUP_2026", "Publisher id: ACME", "Data preparer id: PREP",
                           "Application id: APP", "System id: LINUX", "Volume set id: SET1",
                           "Copyright File id: COPY.TXT", "Abstract File id: ABS.TXT",
                           "Bibliographic File id: BIB.TXT", "Joliet with UCS level 3 found"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;

  // Naming options, read in the ISO9660 tree.
  Write(m_root / "names" / "readme_first.text", "n");
  // Level 1 cuts to 8 + 3 characters: readme_first.text becomes README_F.TEX. Level 2 keeps the
  // longer base name, but the extension is still cut to three.
  const struct {
    const char* options;
    const char* name;
    bool joliet;
  } cases[] = {{"", "/README_F.TEX;1", true},
               {"--no-version", "/README_F.TEX", true},
               {"--level 2", "/README_FIRST.TEX;1", true},
               {"--level 2 --no-version --no-joliet", "/README_FIRST.TEX", false}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.options);
    // Each round writes to the same name, so an image that already exists is replaced.
    ASSERT_EQ(Run(std::string("mkiso -q -o names.iso ") + tc.options + " names", &out), 0) << out;
    const std::string iso = Quote((m_root / "names.iso").string());
    ASSERT_EQ(RunCommand("isoinfo -f -i " + iso, &out), 0);
    // The folder holds a single file, so the entire listing is one line and can be compared
    // exactly.
    EXPECT_EQ(Lines(out), std::set<std::string>{tc.name});
    RunCommand("isoinfo -d -i " + iso, &out);
    EXPECT_EQ(out.find("Joliet with UCS level") != std::string::npos, tc.joliet);
  }

  // File dates: the source's last-write time by default, the time of adding without.
  struct utimbuf old {
    981158400, 981158400
  };  // 2001-02-03 00:00:00 UTC
  // Done after the naming checks, since those do not look at dates.
  ASSERT_EQ(::utime((m_root / "names" / "readme_first.text").c_str(), &old), 0);
  for (const auto& [options, has2001] : {std::pair{"", true}, std::pair{"--no-file-dates", false},
                                         std::pair{"--file-dates", true}}) {
    ASSERT_EQ(Run(std::string("mkiso -q -o dates.iso ") + options + " names", &out), 0) << out;
    RunCommand("isoinfo -l -i " + Quote((m_root / "dates.iso").string()), &out);
    // Only the year is searched for. Midnight UTC on 3 February is still 2 February further west,
    // but the year is the same in every zone.
    EXPECT_EQ(out.find(" 2001 ") != std::string::npos, has2001) << options << "\n" << out;
  }
}

// The volume dates say which zone their digits are in: pycdlib reads the offset byte and, from
// it and the digits, the moment the image was made. The expiration date is "not specified".
TEST_F(Mkiso, VolumeDatesCarryTheOffsetOfTheLocalTime) {
  if (RunCommand("/usr/bin/python3 -c 'import pycdlib'") != 0)
    ORVANE_CHECKER_MISSING() << "python3-pycdlib is not installed (scripts/install-deps)";
  // The offset is in quarter hours, so one unit is 900 seconds. For 22 that makes 19800 seconds,
  // or 5:30 hours, which are taken off the local digits to get UTC.
  const std::string view =
      "import calendar, json, sys, pycdlib\n"
      "p = pycdlib.PyCdlib(); p.open(sys.argv[1])\n"
      "def utc(d):\n"
      "    return calendar.timegm((d.year, d.month, d.dayofmonth, d.hour, d.minute, d.second)) - "
      "d.gmtoffset * 900\n"
      "v = p.pvd\n"
      "e = v.volume_expiration_date\n"
      "print(json.dumps({'offsets': [v.volume_creation_date.gmtoffset, "
      "v.volume_modification_date.gmtoffset,\n"
      "  v.volume_effective_date.gmtoffset], 'created': utc(v.volume_creation_date),\n"
      "  'expires': [e.year, e.month, e.dayofmonth, e.hour, e.minute, e.second, e.gmtoffset]}))\n";
  Write(m_root / "view.py", view);
  // POSIX zone strings need no zone database: IST-5:30 is UTC+5:30, EST+5 is UTC-5.
  for (const auto& [zone, quarters] : {std::pair{"IST-5:30", 22}, std::pair{"EST+5", -20}}) {
    SCOPED_TRACE(zone);
    std::string out;
    // Taken before the run, so that together with the time after it the creation date has a lower
    // and an upper bound.
    const std::time_t before = std::time(nullptr);
    // TZ is set for the mkiso process alone. The reader calculates with timegm, so its own zone
    // does not enter the result.
    ASSERT_EQ(RunCommand("sh -c " + Quote("cd " + Quote(m_root.string()) + " && TZ=" + zone + " " +
                                          Orvane() + " mkiso -q -o tz.iso src"),
                         &out),
              0)
        << out;
    ASSERT_EQ(RunCommand("/usr/bin/python3 " + Quote((m_root / "view.py").string()) + " " +
                             Quote((m_root / "tz.iso").string()),
                         &out),
              0)
        << out;
    const auto j = nlohmann::json::parse(out);
    // 5.5 hours are 22 quarters and -5 hours are -20. All three dates must carry the same offset.
    EXPECT_EQ(j["offsets"], nlohmann::json::array({quarters, quarters, quarters})) << out;
    const int64_t created = j["created"];
    // Two seconds of slack allow for rounding. Digits and offset that do not belong together would
    // miss by hours, not seconds.
    EXPECT_GE(created, before - 2);
    EXPECT_LE(created, std::time(nullptr) + 2);
    // The offset byte must be zero as well, even though the run has a zone other than UTC.
    EXPECT_EQ(j["expires"], nlohmann::json::array({0, 0, 0, 0, 0, 0, 0})) << out;
  }
}

TEST_F(Mkiso, BootOptionsReachTheCatalogue) {
  if (!HaveTool("xorriso"))
    ORVANE_CHECKER_MISSING() << "xorriso is not installed (scripts/install-deps)";
  Write(m_root / "small.img", Bytes(2048, 8));
  // 1474560 = 80 tracks * 2 sides * 18 sectors * 512 bytes, the size of a 1.44 MB floppy. By that
  // size alone mkiso picks the emulation in the second case.
  Write(m_root / "floppy.img", Bytes(1474560, 9));
  // Without emulation the default is 4 sectors of 512 bytes, with emulation 1. The third case
  // shows that a named emulation wins over the file's size, the last that sector count and segment
  // can be set, the segment in hexadecimal.
  const struct {
    const char* options;
    const char* row;  // xorriso's row: platform, bootable, emulation, load segment, type, sectors
  } cases[] = {
      {"--boot small.img", "BIOS  y   none  0x07c0  0x06      4"},
      {"--boot floppy.img", "BIOS  y  fd1.4  0x07c0  0x06      1"},
      {"--boot floppy.img --boot-emulation 2.88", "BIOS  y  fd2.8  0x07c0  0x06      1"},
      {"--boot small.img --boot-emulation hd --boot-platform ppc",
       "PPC  y     hd  0x07c0  0x06      1"},
      {"--boot small.img --boot-platform mac --boot-sectors 8 --boot-segment 0x1000",
       "Mac  y   none  0x1000  0x06      8"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.options);
    std::string out;
    ASSERT_EQ(Run(std::string("mkiso -q -o boot.iso ") + tc.options + " src", &out), 0) << out;
    // The status of xorriso is not looked at; without its report the row is not found and the
    // check below fails.
    RunCommand(
        "xorriso -indev " + Quote((m_root / "boot.iso").string()) + " -report_el_torito plain",
        &out);
    EXPECT_NE(out.find(tc.row), std::string::npos) << out;
  }
}

TEST_F(Mkiso, ErrorsNameWhatFailedAndLeaveNoImage) {
  // An output path that is already a folder, for the case that must not write over it.
  fs::create_directories(m_root / "adir");
  // A sparse file of 4 GiB: more than an ISO9660 file can hold, inside a folder and alone.
  Write(m_root / "huge" / "fine.txt", "fine");
  {
    std::ofstream(m_root / "huge" / "huge.bin").close();
    // 4 << 30 is 4294967296, one more than a 32-bit length can hold, which makes it the smallest
    // size to be refused. As a hole it takes no disk space.
    fs::resize_file(m_root / "huge" / "huge.bin", 4ull << 30);
  }
  // Code 2 stands for a command line that is wrong in itself, code 1 for one that is well formed
  // but fails on its files. The text is only a part of the line, so the rest of the wording may
  // change.
  const struct {
    const char* args;
    int code;
    const char* says;  // part of the error line
  } cases[] = {
      {"mkiso -o out.iso src missing_src", 1, "cannot add missing_src"},
      {"mkiso -o out.iso src/readme.txt src/readme.txt", 1,
       "is already in the image as /readme.txt"},
      {"mkiso -o out.iso ../up=src", 1, "may not hold"},
      {"mkiso -o out.iso --boot missing.img src", 1, "boot image missing.img"},
      {"mkiso -o out.iso src huge", 1, "cannot add huge/huge.bin: it is 4 GiB or larger"},
      {"mkiso -o out.iso big=huge/huge.bin", 1, "cannot add huge/huge.bin: it is 4 GiB or larger"},
      {"mkiso -o no/such/folder/out.iso src", 1, "cannot write no/such/folder/out.iso"},
      {"mkiso -o adir src", 1, "adir is a folder"},
      {"mkiso -o out.iso", 2, "SOURCE"},
      {"mkiso src", 2, "--output"},
      {"mkiso -o out.iso --level 4 src", 2, "--level"},
      {"mkiso -o out.iso --no-rock --rational src", 2, "--rational"},
      {"mkiso -o out.iso --boot extra.bin --boot-emulation 1.3 src", 2, "--boot-emulation"},
      {"mkiso -o out.iso --boot-sectors 4 src", 2, "--boot"},
      {"mkiso -o out.iso --boot extra.bin --boot-segment xyz src", 2, "--boot-segment"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.args);
    std::string out;
    EXPECT_EQ(Run(tc.args, &out), tc.code) << out;
    EXPECT_NE(out.find(tc.says), std::string::npos) << out;
    // Checked after every case, those with another output path included. None of the runs
    // succeeds, so the file cannot come from an earlier one.
    EXPECT_FALSE(fs::exists(m_root / "out.iso"));
    EXPECT_FALSE(fs::exists(m_root / "out.iso.part"));
  }
}

TEST_F(Mkiso, JsonPrintsOneReadingEventPerFile) {
  std::string out;
  // Standard error is thrown away so that the captured text holds nothing but JSON lines.
  ASSERT_EQ(RunCommand("sh -c " + Quote("cd " + Quote(m_root.string()) + " && " + Orvane() +
                                        " mkiso --json -o j.iso src 2>/dev/null"),
                       &out),
            0);
  std::set<std::string> files;
  int index = 0;
  for (const std::string& line : Lines(out)) {
    const auto j = nlohmann::json::parse(line, nullptr, false);
    // Fatal, because the lookups that follow need a valid object.
    ASSERT_FALSE(j.is_discarded()) << line;
    EXPECT_EQ(j.value("event", ""), "ReadingTrackFile") << line;
    EXPECT_TRUE(j.contains("index") && j.contains("track")) << line;
    files.insert(j.value("file", ""));
    // Lines sorts the events as text and loses their order, so the highest index is collected
    // instead of the last.
    index = std::max(index, j.value("index", 0));
  }
  // src holds six files, the empty one included, and each must be reported under its own path. The
  // highest index is 6, so the count starts at 1.
  EXPECT_EQ(files.size(), 6u) << out;
  EXPECT_EQ(index, 6);
  EXPECT_TRUE(files.count("src/readme.txt")) << out;
}

// Links that lead out of the sources are not followed (a link to "/" must not make mkiso read
// the machine): without Rock Ridge they are left out with a warning line each, with it they are
// recorded as links. A link inside the sources is followed; FIFOs and device nodes are left
// out, each with its line.
TEST_F(Mkiso, LinksOutOfTheSourcesAndSpecialFilesAreNamedNotFollowed) {
  if (!HaveTool("bsdtar"))
    ORVANE_CHECKER_MISSING() << "bsdtar is not installed (scripts/install-deps)";
  const fs::path linked = m_root / "linked";
  Write(linked / "real.txt", Bytes(300, 8));
  // A relative target counts from the folder of the link, so this one stays inside linked, while
  // ../extra.bin leads to the file beside it.
  fs::create_symlink("real.txt", linked / "inside");
  fs::create_symlink("/", linked / "root");
  fs::create_symlink("../extra.bin", linked / "outside");
  fs::create_symlink("nowhere", linked / "dangling");
  // Opening a FIFO for reading waits for a writer, so a run that tried to read this one would
  // hang.
  ASSERT_EQ(0, ::mkfifo((linked / "fifo").c_str(), 0644));
  // Creating a device node needs privileges, so the result is kept and the matching warning is
  // expected only where it worked. On Linux, device 1, 3 is the null device.
  const bool device = ::mknod((linked / "null").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;

  std::string out;
  ASSERT_EQ(Run("mkiso --no-rock -o plain.iso linked", &out), 0) << out;
  const std::string w = "orvane: warning: linked/";
  // Wrapped in std::string through w, so all elements have one type. Most of them give only the
  // start of the reason.
  for (const std::string& line :
       {w + "root left out: a link that leads out of the sources (--follow-links takes what it "
            "points to)",
        w + "outside left out: a link that leads out", w + "dangling left out: a link to nothing",
        w + "fifo left out: a FIFO holds no file data"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  if (device) {
    EXPECT_NE(out.find(w + "null left out: a character device"), std::string::npos) << out;
  }
  const fs::path plain = m_root / "x-plain";
  fs::create_directories(plain);
  ASSERT_EQ(RunCommand("sh -c " + Quote("cd " + Quote(m_root.string()) +
                                        " && bsdtar -xf plain.iso -C " + Quote(plain.string())),
                       &out),
            0)
      << out;
  // The followed link arrives as a regular file with the bytes of real.txt. The exact comparison
  // also shows that nothing came in through the other links.
  EXPECT_EQ(FilesUnder(plain), (std::map<std::string, std::string>{{"real.txt", Bytes(300, 8)},
                                                                   {"inside", Bytes(300, 8)}}));

  // Rock Ridge records the links out and the link to nothing as links; nothing is read through
  // them.
  ASSERT_EQ(Run("mkiso -o rock.iso linked", &out), 0) << out;
  // Recorded links need no warning, while the FIFO is left out in this form too.
  EXPECT_EQ(out.find("root left out"), std::string::npos) << out;
  EXPECT_EQ(out.find("dangling left out"), std::string::npos) << out;
  EXPECT_NE(out.find(w + "fifo left out"), std::string::npos) << out;
  const fs::path rock = m_root / "x-rock";
  fs::create_directories(rock);
  ASSERT_EQ(RunCommand("sh -c " + Quote("cd " + Quote(m_root.string()) +
                                        " && bsdtar -xf rock.iso -C " + Quote(rock.string())),
                       &out),
            0)
      << out;
  // Fatal, because read_symlink throws when the path is not a link.
  ASSERT_TRUE(fs::is_symlink(rock / "root"));
  EXPECT_EQ(fs::read_symlink(rock / "root"), "/");
  ASSERT_TRUE(fs::is_symlink(rock / "outside"));
  EXPECT_EQ(fs::read_symlink(rock / "outside"), "../extra.bin");
  ASSERT_TRUE(fs::is_symlink(rock / "dangling"));
  EXPECT_EQ(fs::read_symlink(rock / "dangling"), "nowhere");

  // Asked for, a link is followed wherever it leads.
  fs::remove(linked / "root");
  // The link to "/" must be gone before this run: with --follow-links mkiso would go on to read
  // the whole machine. The dangling link stays and does not make the run fail.
  ASSERT_EQ(Run("mkiso --no-rock --follow-links -o follow.iso linked", &out), 0) << out;
  const fs::path follow = m_root / "x-follow";
  fs::create_directories(follow);
  ASSERT_EQ(RunCommand("sh -c " + Quote("cd " + Quote(m_root.string()) +
                                        " && bsdtar -xf follow.iso -C " + Quote(follow.string())),
                       &out),
            0)
      << out;
  // The bytes are those of extra.bin, which lies outside linked.
  EXPECT_EQ(ReadAllText((follow / "outside").string()), Bytes(5000, 6));
}

// Two sources that hold one image path: an error naming both, unless --on-clash says which
// one the image keeps or that the later one is renamed.
TEST_F(Mkiso, TwoSourcesOfOneNameAreAnErrorOrSettledAsAsked) {
  if (!HaveTool("bsdtar"))
    ORVANE_CHECKER_MISSING() << "bsdtar is not installed (scripts/install-deps)";
  // The two files differ in size and content, so the result shows which of them was kept.
  // other.txt has no rival and must arrive under each policy.
  Write(m_root / "a" / "same.txt", Bytes(100, 1));
  Write(m_root / "b" / "same.txt", Bytes(200, 2));
  Write(m_root / "b" / "other.txt", Bytes(50, 3));
  std::string out;
  EXPECT_EQ(Run("mkiso --no-rock -o clash.iso a b", &out), 1) << out;
  EXPECT_NE(out.find("orvane: cannot add b/same.txt: a/same.txt is already in the image as "
                     "/same.txt (--on-clash keep-first|keep-last|rename)"),
            std::string::npos)
      << out;
  EXPECT_FALSE(fs::exists(m_root / "clash.iso"));
  // The same file reached twice, through its folder and by name, is a clash as well.
  EXPECT_EQ(Run("mkiso --no-rock -o clash.iso a a/same.txt", &out), 1) << out;

  // The renamed file is the later one, and its number goes before the extension: same~2.txt.
  struct CCase {
    const char* policy;
    std::map<std::string, std::string> files;
  } cases[] = {
      {"keep-first", {{"same.txt", Bytes(100, 1)}, {"other.txt", Bytes(50, 3)}}},
      {"keep-last", {{"same.txt", Bytes(200, 2)}, {"other.txt", Bytes(50, 3)}}},
      {"rename",
       {{"same.txt", Bytes(100, 1)}, {"same~2.txt", Bytes(200, 2)}, {"other.txt", Bytes(50, 3)}}},
  };
  for (const CCase& k : cases) {
    SCOPED_TRACE(k.policy);
    // Image and extraction folder are named after the policy, so files from one round cannot
    // appear in the next.
    const std::string iso = std::string(k.policy) + ".iso";
    ASSERT_EQ(
        Run(std::string("mkiso --no-rock --on-clash ") + k.policy + " -o " + iso + " a b", &out), 0)
        << out;
    const fs::path x = m_root / ("x-" + std::string(k.policy));
    fs::create_directories(x);
    ASSERT_EQ(RunCommand("sh -c " + Quote("cd " + Quote(m_root.string()) + " && bsdtar -xf " + iso +
                                          " -C " + Quote(x.string())),
                         &out),
              0)
        << out;
    EXPECT_EQ(FilesUnder(x), k.files);
  }
}

// A backslash is a character of a Linux name, never a folder separator: a file and a folder with
// one in their names keep them whole in Rock Ridge; Joliet, which may not hold one, shows "_".
TEST_F(Mkiso, ABackslashStaysPartOfTheName) {
  if (!HaveTool("bsdtar"))
    ORVANE_CHECKER_MISSING() << "bsdtar is not installed (scripts/install-deps)";
  const fs::path in = m_root / "slashes";
  // The doubled backslash in the source text is a single one in the file name.
  Write(in / "back\\slash.txt", Bytes(120, 1));
  Write(in / "a\\b" / "c.txt", Bytes(80, 2));
  // If a\b were split, c.txt would need a/b to be a folder, but here it is a file, so the mistake
  // could not go unnoticed.
  Write(in / "a" / "b", Bytes(40, 3));  // what a split name would meet
  const struct {
    const char* options;
    std::map<std::string, std::string> files;
  } cases[] = {
      {"",
       {{"back\\slash.txt", Bytes(120, 1)}, {"a\\b/c.txt", Bytes(80, 2)}, {"a/b", Bytes(40, 3)}}},
      {"--no-rock ",
       {{"back_slash.txt", Bytes(120, 1)}, {"a_b/c.txt", Bytes(80, 2)}, {"a/b", Bytes(40, 3)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    std::string out;
    // A non-empty option brings its own trailing space, because -o follows directly.
    ASSERT_EQ(Run(std::string("mkiso ") + c.options + "-o slashes.iso slashes", &out), 0) << out;
    // The folders are a\b and a. A split name would change this count.
    EXPECT_NE(out.find("3 files, 2 folders"), std::string::npos) << out;
    // Each form gets its own folder, as the exact comparison below would also see files left by
    // the other.
    const fs::path x = m_root / (std::string("x-slashes") + (c.options[0] ? "-plain" : ""));
    fs::create_directories(x);
    ASSERT_EQ(RunCommand("sh -c " + Quote("cd " + Quote(m_root.string()) +
                                          " && bsdtar -xf slashes.iso -C " + Quote(x.string())),
                         &out),
              0)
        << out;
    EXPECT_EQ(FilesUnder(x), c.files);
  }
}

// Folders are read relative to one another: a tree whose paths are longer than the system takes
// at once is recorded whole, files and all.
TEST_F(Mkiso, PathsLongerThanTheSystemLimitAreRecorded) {
  if (!HaveTool("isoinfo"))
    ORVANE_CHECKER_MISSING() << "isoinfo is not installed (scripts/install-deps)";
  const std::string part = orvane_test::CDeepTree::Part();
  constexpr int kDepth = 24;  // 24 * 201 bytes: past PATH_MAX (4096)
  // The helper builds the tree because a path this long cannot be handed to the system in one
  // call.
  orvane_test::CDeepTree tree((m_root / "deep").string(), kDepth);
  ASSERT_TRUE(tree.Ok());
  // One file lies at 11 * 201 = 2211 bytes, still within the limit, and one at the bottom beyond
  // it, so both sides of the limit are covered.
  ASSERT_TRUE(tree.Put(11, "middle.txt", Bytes(2500, 11)));
  ASSERT_TRUE(tree.Put(kDepth, "bottom.txt", Bytes(3500, 12)));

  std::string out;
  EXPECT_EQ(Run("mkiso -o deep.iso deep", &out), 0) << out;
  // One folder per level; the source folder deep becomes the root and is not counted.
  EXPECT_NE(out.find("2 files, 24 folders"), std::string::npos) << out;
  // The Joliet tree cuts each name to 64 characters, which brings its paths within isoinfo's
  // reach: each file is found at its depth and read back whole.
  ASSERT_EQ(RunCommand("isoinfo -J -f -i " + Quote((m_root / "deep.iso").string()), &out), 0)
      << out;
  // 65 bytes per level with the slash, so all 24 levels make 1560 bytes instead of 4824.
  const std::string cut = "/" + part.substr(0, 64);
  auto at = [&](int depth) {
    std::string p;
    for (int i = 0; i < depth; ++i) p += cut;
    return p;
  };
  const std::map<std::string, std::string> files{{at(11) + "/middle.txt", Bytes(2500, 11)},
                                                 {at(kDepth) + "/bottom.txt", Bytes(3500, 12)}};
  for (const auto& [path, bytes] : files) {
    EXPECT_TRUE(Lines(out).count(path + ";1")) << path;
    std::string data;
    // The path is quoted because the semicolon of the version suffix would end the command in a
    // shell.
    RunCommand(
        "isoinfo -J -i " + Quote((m_root / "deep.iso").string()) + " -x " + Quote(path + ";1"),
        &data);
    // Compared with == inside EXPECT_TRUE, so a failure prints the sizes and not thousands of raw
    // bytes.
    EXPECT_TRUE(data == bytes) << path << ": " << data.size() << " bytes read back";
  }

  // The manifest reads them in their folders too: both are listed with their checksums.
  EXPECT_EQ(Run("mkiso -q --checksums -o sums.iso deep", &out), 0) << out;
  std::string sums;
  // The backslash keeps the shell from taking the semicolon as the end of the command.
  RunCommand("isoinfo -J -i " + Quote((m_root / "sums.iso").string()) + " -x /SHA256SUMS\\;1",
             &sums);
  // The manifest lists full source names, not the cut Joliet ones, relative to the source folder
  // and without a leading slash.
  std::string full;
  for (int i = 0; i < kDepth; ++i) full += (i ? "/" : "") + part;
  // Each level takes the name plus one slash, so the first 11 * 201 characters end in a slash and
  // middle.txt can follow directly.
  const std::pair<std::string, std::string> listed[] = {
      {full.substr(0, 11 * (part.size() + 1)) + "middle.txt", Bytes(2500, 11)},
      {full + "/bottom.txt", Bytes(3500, 12)}};
  for (const auto& [path, bytes] : listed) {
    // The stream is a temporary that closes at the end of the statement, so the bytes are on file
    // before sha256sum reads them.
    std::ofstream(m_root / "copy.bin", std::ios::binary) << bytes;
    std::string hash;
    RunCommand("sha256sum " + Quote((m_root / "copy.bin").string()), &hash);
    // A SHA-256 sum is 64 hexadecimal digits; the rest of the output names copy.bin and is cut
    // off. Two spaces, the path and a newline complete the line, so a shortened path would not
    // match.
    EXPECT_NE(sums.find(hash.substr(0, 64) + "  " + path + "\n"), std::string::npos)
        << path.size() << "-byte path; the manifest: " << sums.size() << " bytes";
  }
}

}  // namespace
