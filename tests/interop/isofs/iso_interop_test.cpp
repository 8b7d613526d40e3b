// Images built by the library, read back by independent readers: xorriso (ISO9660 tree and
// Joliet tree), bsdtar (both trees), pycdlib (descriptors, path tables, records, El Torito,
// and extraction of both trees), isovfy and isoinfo; and an El Torito boot under qemu.
//
// Every file a reader extracts must be byte-identical to its source, and every file of the tree
// must come out: readers tend to exit 0 on a broken tree, so lists and contents are compared.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "isofs/iso_image.h"
#include "platform/endian.h"
#include "support/checkers.h"
#include "support/interop_util.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

using namespace interop;

namespace {

// The settings of one test image. Build applies them to m_image and keeps them in m_options, from
// which the later checks learn which trees, suffixes and boot entry to expect.
struct COptions {
  bool joliet = true;
  bool level1 = false;
  // Decides whether CheckRecords looks for "name;1" or "name". The lists of extracted files carry
  // no suffix either way.
  bool versions = true;
  bool xa = false;
  // Block of the disc at which the image begins. Any value above 0 makes Build wrap the track in a
  // larger disc file.
  uint32_t start = 0;
  int emulation = -1;  // -1: no boot image
  std::string publisher;
};

// relative path (no version suffix) -> source file
using CExpected = std::map<std::string, std::string>;

// Writes source files, builds an image of them and has independent readers confirm it. A test
// calls File first, then Build, then CheckReaders: Build clones what is in m_src at that moment,
// and CheckReaders needs the m_iso and m_options that Build leaves. The expected names, extents
// and sizes come from m_image's own getters after the image is written, so the checks show that
// what the library reports about its layout is what other programs find on the disc.
class IsoInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string tool =
            orvane_test::MissingTool({"xorriso", "bsdtar", "isovfy", "isoinfo"});
        !tool.empty())
      ORVANE_CHECKER_MISSING() << tool << " is not installed (scripts/install-deps)";
    // The interpreter has the same full path here as in CheckReaders, so the probe asks the very
    // Python that later runs the script.
    if (RunCommand("/usr/bin/python3 -c 'import pycdlib'") != 0)
      ORVANE_CHECKER_MISSING() << "pycdlib is not importable by /usr/bin/python3";
    m_src = m_dir.Dir() / "src";
    fs::create_directories(m_src);
    m_image.SetStructureFilePath((m_dir.Dir() / "structure.tmp").string());
  }

  // Passes a fresh seed for each file. With one shared seed, files of equal size could have equal
  // contents, and a reader returning the wrong file's blocks would go unnoticed.
  void File(const std::string& rel, size_t size) { Write(m_src / rel, Bytes(size, m_seed++)); }

  // Builds the image of the source tree and writes what a reader sees as the disc.
  void Build(const COptions& o) {
    m_options = o;
    m_image.SetJoliet(o.joliet);
    m_image.SetLevel1(o.level1);
    ASSERT_EQ(m_image.CloneDirectory((m_src / "*.*").string(), "\\"), TRUE);
    m_image.SetUseVersionDelimiters(o.versions);
    if (!o.publisher.empty()) m_image.SetIdentifier(eVolumeIdentifier::kPublisher, o.publisher);
    if (o.emulation >= 0) {
      // Indexed by the emulation type: 0 is one 2048-byte block without emulation, 1 to 3 are
      // floppies of 1.2, 1.44 and 2.88 MB, and 4 is a small hard disc. A type above 4 would read
      // past the array.
      static const size_t kSizes[] = {2048, 1228800, 1474560, 2949120, 1474560};
      const fs::path boot = m_dir.Dir() / "boot.img";
      std::string img = Bytes(kSizes[o.emulation], 99);
      if (o.emulation == 4) {
        // A hard-disc image carries a partition table with one active partition.
        img[446] = static_cast<char>(0x80);
        // A non-zero type byte marks the partition entry as in use.
        img[446 + 4] = 0x01;
        // Start sector and sector count of the partition. The image has 1474560 / 512 = 2880
        // sectors; sector 0 holds the table, so the partition starts at 1 and takes the remaining
        // 2879.
        StoreLE32(reinterpret_cast<uint8_t*>(&img[446 + 8]), 1);
        StoreLE32(reinterpret_cast<uint8_t*>(&img[446 + 12]), 2879);
      }
      // The boot signature in the last two bytes of the first 512-byte sector, set after the
      // filler so that the filler cannot overwrite it.
      img[510] = 0x55;
      img[511] = static_cast<char>(0xAA);
      Write(boot, img);
      m_image.BootOptions().emulation = static_cast<uint32_t>(o.emulation);
      // Counted in 512-byte sectors: 4 x 512 = 2048 covers the whole image without emulation,
      // while an emulated disc needs just its first sector loaded.
      m_image.BootOptions().sectorCount = o.emulation == 0 ? 4 : 1;
      ASSERT_EQ(m_image.SetBootImage(TRUE, boot.string()), TRUE);
      m_bootSource = boot.string();
    }
    m_image.SetXA(o.xa);
    m_image.SetInitialLBA(o.start);
    const fs::path track = m_dir.Dir() / "track.iso";
    ASSERT_EQ(m_image.CreateImageFile(track.string()), TRUE);
    // The file must be exactly as long as the library reports, with no missing or trailing blocks.
    // The ull suffix keeps the product in 64 bits.
    ASSERT_EQ(fs::file_size(track), m_image.LengthBlocks() * 2048ull);
    m_iso = track.string();
    if (o.start > 0) {
      // A disc holding the track at its start block, its header area also at block 0 as a
      // rewritable disc would: readers find the descriptors at block 16 as usual.
      const fs::path disc = m_dir.Dir() / "disc.iso";
      // 65536 bytes are 32 blocks: the 16 blocks of the system area and the 16 after them, where
      // the volume descriptors begin.
      const std::string header = ReadAllText(track.string()).substr(0, 65536);
      Write(disc, header);
      // Puts block 0 of the track at disc block o.start and leaves the header at the front in
      // place; the gap between them reads as zeros. With a start of 11400 the track begins at byte
      // 23347200. The extents recorded in the track count from the start of the disc, so the
      // readers can follow them only with the track placed here.
      ASSERT_EQ(
          RunCommand("dd if=" + Quote(track.string()) + " of=" + Quote(disc.string()) +
                     " bs=2048 seek=" + std::to_string(o.start) + " conv=notrunc status=none"),
          0);
      m_iso = disc.string();
    }
  }

  // Expected relative paths of every file in one hierarchy.
  CExpected Expected(bool joliet) {
    // Builds each path from the file upwards, putting a parent's name in front until the root is
    // reached: "file.txt", then "deeper/file.txt", then "sub/deeper/file.txt", in the names of the
    // chosen hierarchy. Directories are left out, so an empty one is not looked for in the
    // extracted trees.
    CExpected e;
    for (const auto& [key, item] : m_image.PathMap()) {
      if (item->IsDirectory()) continue;
      std::string rel;
      for (const CISOItem* i = item;
           i && !(i->IsDirectory() && static_cast<const CISODirItem*>(i)->IsRoot());
           i = i->Parent())
        rel = (joliet ? i->JolietName() : i->ISOName()) + (rel.empty() ? "" : "/" + rel);
      e[rel] = item->SourcePath();
    }
    return e;
  }

  // Every file under `root` against the expected list: same names, same bytes.
  void CompareExtracted(const fs::path& root, const CExpected& want, const std::string& reader) {
    SCOPED_TRACE(reader);
    std::map<std::string, std::string> got;
    // A reader that created no directory leaves the list empty, so its files are reported as
    // missing; iterating over a path that does not exist would throw instead.
    if (fs::exists(root))
      for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) got[fs::relative(e.path(), root).string()] = e.path().string();
    std::vector<std::string> missing, extra;
    for (const auto& [rel, src] : want)
      if (!got.count(rel)) missing.push_back(rel);
    for (const auto& [rel, path] : got)
      if (!want.count(rel)) extra.push_back(rel);
    EXPECT_TRUE(missing.empty()) << reader << " lacks " << missing.size() << " files, first "
                                 << (missing.empty() ? "" : missing.front());
    EXPECT_TRUE(extra.empty()) << reader << " has unexpected "
                               << (extra.empty() ? "" : extra.front());
    size_t differing = 0;
    // Files absent from the extraction were reported above and are not counted a second time here.
    for (const auto& [rel, src] : want)
      if (got.count(rel) && ReadAllText(got[rel]) != ReadAllText(src)) ++differing;
    EXPECT_EQ(differing, 0u) << reader << ": files whose bytes differ from their source";
  }

  // Extracts the ISO9660 tree with three readers and, if there is one, the Joliet tree with the
  // same three, then checks the structures. CheckPycdlibLayout comes after the pycdlib run because
  // it reads the m_view filled from that run's output.
  void CheckReaders() {
    const CExpected iso = Expected(false);
    // With an empty list, a reader that extracted nothing would pass the comparison.
    ASSERT_FALSE(iso.empty());
    const fs::path x = m_dir.Dir() / "x";
    // xorriso and bsdtar would otherwise choose the Joliet tree of an image that has both, so the
    // options of both commands turn it off.
    std::string out;
    // ISO9660 tree.
    ASSERT_EQ(RunCommand("xorriso -osirrox on -joliet off -read_fs ecma119 -indev " + Quote(m_iso) +
                             " -extract / " + Quote((x / "xorriso-iso").string()),
                         &out),
              0)
        << out;
    CompareExtracted(x / "xorriso-iso", iso, "xorriso ecma119");
    // bsdtar changes into the directory given with -C and fails if it does not exist.
    fs::create_directories(x / "bsdtar-iso");
    ASSERT_EQ(RunCommand("bsdtar -x -f " + Quote(m_iso) + " -C " +
                             Quote((x / "bsdtar-iso").string()) + " --options iso9660:!joliet",
                         &out),
              0)
        << out;
    CompareExtracted(x / "bsdtar-iso", iso, "bsdtar iso9660");
    // One run does two jobs: it extracts the trees below x/py and prints the parsed structures as
    // JSON, which the shell redirects to view.json.
    ASSERT_EQ(
        RunCommand("/usr/bin/python3 " +
                   Quote(std::string(ORVANE_SOURCE_DIR) + "/tests/interop/isofs/pycdlib_view.py") +
                   " --extract " + Quote((x / "py").string()) + " " + Quote(m_iso) + " > " +
                   Quote((m_dir.Dir() / "view.json").string())),
        0)
        << ReadAllText((m_dir.Dir() / "view.json").string());
    m_view = json::parse(ReadAllText((m_dir.Dir() / "view.json").string()));
    CompareExtracted(x / "py/iso", iso, "pycdlib iso9660");
    if (m_options.joliet) {
      const CExpected joliet = Expected(true);
      // norock rules out Rock Ridge but still lets xorriso take the Joliet tree.
      ASSERT_EQ(RunCommand("xorriso -osirrox on -read_fs norock -indev " + Quote(m_iso) +
                               " -extract / " + Quote((x / "xorriso-joliet").string()),
                           &out),
                0)
          << out;
      CompareExtracted(x / "xorriso-joliet", joliet, "xorriso joliet");
      fs::create_directories(x / "bsdtar-joliet");
      // Without the option used above, bsdtar picks Joliet by itself.
      ASSERT_EQ(RunCommand(
                    "bsdtar -x -f " + Quote(m_iso) + " -C " + Quote((x / "bsdtar-joliet").string()),
                    &out),
                0)
          << out;
      CompareExtracted(x / "bsdtar-joliet", joliet, "bsdtar joliet");
      CompareExtracted(x / "py/joliet", joliet, "pycdlib joliet");
    }
    CheckIsovfy();
    ASSERT_EQ(RunCommand("isoinfo -d -i " + Quote(m_iso), &out), 0);
    EXPECT_NE(out.find("Volume size is: " + std::to_string(m_image.PVVolumeSpaceSize())),
              std::string::npos)
        << out;
    CheckPycdlibLayout();
  }

  // isovfy exits 0 even when it finds errors: its verdict is in the text, one line per record it
  // objects to. It counts every file-flags bit but the directory bit as an error, so the hidden
  // (existence) bit, a valid flag that every reader here honours by still listing the file, is
  // the one objection accepted, and only for a record of a hidden file.
  void CheckIsovfy() {
    std::string out;
    ASSERT_EQ(RunCommand("isovfy " + Quote(m_iso), &out), 0);
    size_t hidden = 0;
    // Compares the whole flags value with 1, so a directory, whose flags include bit 2, is not
    // counted even if it is hidden.
    for (const auto& [key, item] : m_image.PathMap()) hidden += item->FileFlags() == 1 ? 1 : 0;
    const std::regex header(R"(^(Root at extent .*|\[\d+ \d+\]|No errors found)\s*$)");
    // The group catches the text between the columns and RRlen. It must equal "Flags=(1)" as a
    // whole, so a record with a further objection, or with another flags value, ends in the
    // failure branch.
    const std::regex complaint(R"(^[0-9a-f]+:\s+\d+\s+[0-9a-f]+\s+\d+\s+(.*?)\s*RRlen=\d+\s*$)");
    std::istringstream lines(out);
    std::string line;
    size_t flagged = 0;
    bool verdict = false;
    while (std::getline(lines, line)) {
      if (line.empty()) continue;
      std::smatch m;
      if (std::regex_match(line, header)) {
        verdict = verdict || line.rfind("No errors found", 0) == 0;
      } else if (std::regex_match(line, m, complaint) && m[1] == "Flags=(1)") {
        ++flagged;
      } else {
        ADD_FAILURE() << "isovfy: " << line << "\n" << out;
      }
    }
    EXPECT_LE(flagged, hidden) << out;
    // When isovfy objects to a hidden file it may not print its "No errors found" line, so an
    // accepted objection also counts as a verdict. Output with neither means that isovfy checked
    // nothing this test can recognise.
    EXPECT_TRUE(verdict || flagged > 0) << out;
  }

  // Compares the table pycdlib read, rows of name, extent and parent number, with the directories
  // of m_image. Numbers start at 1 and give the position in the table, so each directory goes to
  // slot number - 1. For a root holding "sub" with "deeper" inside, the numbers are 1, 2 and 3 and
  // the parent numbers 1, 1 and 2.
  void CheckPathTable(const json& table, eHierarchy h) {
    std::vector<const CISODirItem*> dirs;
    // PathMap does not list the root, which is added here because it has a path table entry of its
    // own.
    std::vector<const CISODirItem*> all{&m_image.Root()};
    for (const auto& [key, item] : m_image.PathMap())
      if (item->IsDirectory()) all.push_back(static_cast<const CISODirItem*>(item));
    dirs.resize(all.size());
    for (const CISODirItem* d : all) {
      // Both bounds are checked before the number is used as an index.
      ASSERT_GE(d->PathTableNumber(h), 1u);
      ASSERT_LE(d->PathTableNumber(h), all.size());
      dirs[d->PathTableNumber(h) - 1] = d;
    }
    ASSERT_EQ(table.size(), dirs.size());
    for (size_t i = 0; i < dirs.size(); ++i) {
      const CISODirItem* d = dirs[i];
      const std::string name =
          d->IsRoot() ? "" : (h == eHierarchy::kJoliet ? d->JolietName() : d->ISOName());
      EXPECT_EQ(table[i][0].get<std::string>(), name) << i;
      EXPECT_EQ(table[i][1].get<uint32_t>(), d->DirExtentLBA(h)) << name;
      // The root has no parent directory and is recorded as its own parent, number 1.
      EXPECT_EQ(table[i][2].get<uint32_t>(), d->IsRoot() ? 1u : d->Parent()->PathTableNumber(h))
          << name;
    }
  }

  // Looks up the record of each item under its full path in the given hierarchy and compares
  // extent, size, record length and flags with what the library holds.
  void CheckRecords(const json& records, eHierarchy h) {
    size_t count = 0;
    for (const auto& [key, item] : m_image.PathMap()) {
      std::string path;
      for (const CISOItem* i = item; i && i->Parent(); i = i->Parent())
        path = "/" + (h == eHierarchy::kJoliet ? i->JolietName() : i->ISOName()) + path;
      // Directory identifiers have no version number, so the suffix goes on files alone, in both
      // hierarchies.
      if (!item->IsDirectory() && m_options.versions) path += ";1";
      ASSERT_TRUE(records.contains(path)) << path;
      const json& r = records[path];
      ++count;
      if (item->IsDirectory()) {
        const auto* d = static_cast<const CISODirItem*>(item);
        EXPECT_EQ(r["extent"].get<uint32_t>(), d->DirExtentLBA(h)) << path;
        // A directory's recorded size is that of its whole blocks, unused tail included; a file's
        // is its exact byte count.
        EXPECT_EQ(r["size"].get<uint32_t>(), d->ExtentBlocks(h) * 2048) << path;
      } else {
        EXPECT_EQ(r["extent"].get<uint32_t>(), item->ExtentLBA()) << path;
        EXPECT_EQ(r["size"].get<uint32_t>(), item->FileSize()) << path;
      }
      EXPECT_EQ(r["len"].get<uint32_t>(), item->RecordLength(h)) << path;
      EXPECT_EQ(r["flags"].get<uint32_t>(), item->FileFlags()) << path;
    }
    // Having found all items, equal totals rule out surplus records. They also rule out two items
    // with one recorded path, since these would count twice here but have a single key in the JSON
    // object.
    EXPECT_EQ(records.size(), count);
  }

  void CheckPycdlibLayout() {
    const json& pvd = m_view["pvd"];
    EXPECT_EQ(pvd["space_size"].get<uint32_t>(), m_image.PVVolumeSpaceSize());
    EXPECT_EQ(pvd["path_table_size"].get<uint32_t>(),
              m_image.PathTableSizeBytes(eHierarchy::kPrimary));
    EXPECT_EQ(pvd["l_table"].get<uint32_t>(), m_image.LPathTableLBA(eHierarchy::kPrimary));
    EXPECT_EQ(pvd["m_table"].get<uint32_t>(), m_image.MPathTableLBA(eHierarchy::kPrimary));
    // No test sets a volume name, so the default is expected, padded with spaces to the 32
    // characters of the field: 7 + 25.
    EXPECT_EQ(pvd["volume_identifier"].get<std::string>(), "NEWDISC" + std::string(25, ' '));
    EXPECT_EQ(m_view["xa"].get<bool>(), m_options.xa);
    CheckPathTable(pvd["path_table"], eHierarchy::kPrimary);
    CheckRecords(m_view["records"], eHierarchy::kPrimary);
    if (m_options.joliet) {
      ASSERT_FALSE(m_view["joliet"].is_null());
      const json& svd = m_view["joliet"];
      // One block less than the primary's, as the descriptors are defined; pycdlib takes it.
      EXPECT_EQ(svd["space_size"].get<uint32_t>(), m_image.SVVolumeSpaceSize());
      EXPECT_EQ(svd["path_table_size"].get<uint32_t>(),
                m_image.PathTableSizeBytes(eHierarchy::kJoliet));
      EXPECT_EQ(svd["l_table"].get<uint32_t>(), m_image.LPathTableLBA(eHierarchy::kJoliet));
      EXPECT_EQ(svd["m_table"].get<uint32_t>(), m_image.MPathTableLBA(eHierarchy::kJoliet));
      // The Joliet field has the same 32 bytes but two per character, which leaves 16: 7 + 9.
      EXPECT_EQ(svd["volume_identifier"].get<std::string>(), "NEWDISC" + std::string(9, ' '));
      if (!m_options.publisher.empty()) {
        // The field is padded, so only its beginning is compared. Both sides are UTF-8, which
        // makes the length in bytes the right one for substr.
        EXPECT_EQ(svd["publisher"].get<std::string>().substr(0, m_options.publisher.size()),
                  m_options.publisher);
      }
      CheckPathTable(svd["path_table"], eHierarchy::kJoliet);
      CheckRecords(m_view["joliet_records"], eHierarchy::kJoliet);
    } else {
      EXPECT_TRUE(m_view["joliet"].is_null());
    }
    if (m_options.emulation >= 0) {
      ASSERT_TRUE(m_view.contains("eltorito"));
      const json& e = m_view["eltorito"];
      EXPECT_EQ(e["catalog_extent"].get<uint32_t>(), m_image.BootCatalogLBA());
      EXPECT_EQ(e["load_rba"].get<uint32_t>(), m_image.BootItem().ExtentLBA());
      EXPECT_EQ(e["media_type"].get<int>(), m_options.emulation);
      EXPECT_EQ(e["bootable"].get<int>(), 0x88);
      EXPECT_EQ(e["load_segment"].get<int>(), 0x07C0);
      EXPECT_EQ(e["sector_count"].get<int>(), m_options.emulation == 0 ? 4 : 1);
      std::string out;
      ASSERT_EQ(RunCommand("xorriso -indev " + Quote(m_iso) + " -report_el_torito plain", &out), 0);
      EXPECT_NE(out.find("El Torito boot img :   1  BIOS  y"), std::string::npos) << out;
      // The boot image is reachable only through the catalogue; its bytes are the file's.
      const std::string disc = ReadAllText(m_iso);
      const std::string boot = ReadAllText(m_bootSource);
      // Compares just the length of the source, as the last block may continue after it. m_iso is
      // the file the readers saw, so the extent is a block number in it.
      EXPECT_EQ(disc.substr(m_image.BootItem().ExtentLBA() * 2048ull, boot.size()), boot);
    } else {
      EXPECT_FALSE(m_view.contains("eltorito"));
    }
  }

  // Declared before m_image and so destroyed after it: the image's structure file lies in this
  // directory.
  CTempDir m_dir;
  fs::path m_src;
  CISOImage m_image;
  COptions m_options;
  // The file handed to the readers: track.iso, or disc.iso when the start block is not 0.
  std::string m_iso;
  std::string m_bootSource;
  json m_view;
  unsigned m_seed = 1;
};

// The files go through a callback because File is a protected member of the fixture: the lambda
// written inside a test may call it, this free function may not. The sizes include an empty file,
// exactly one block, and 70000 bytes, which end 368 bytes into the 35th block.
void FlatTree(IsoInterop& t, std::function<void(const std::string&, size_t)> file) {
  (void)t;
  file("readme.txt", 1234);
  file("data.bin", 70000);
  file("empty.dat", 0);
  file("block.bin", 2048);
  file("Makefile", 300);
  file(".hidden", 7);  // recorded with the existence (hidden) bit set
}

TEST_F(IsoInterop, FlatJolietLevel2) {
  FlatTree(*this, [&](const std::string& r, size_t n) { File(r, n); });
  COptions o;
  // The accented letter takes two bytes in UTF-8 and one 16-bit character in Joliet, so the
  // publisher check also covers the conversion.
  o.publisher = "Publisher \xC3\xA9";
  Build(o);
  CheckReaders();
}

TEST_F(IsoInterop, NestedEightDeepLevel1NoJoliet) {
  std::string p;
  for (int i = 1; i <= 8; ++i) {
    p += "level" + std::to_string(i) + "/";
    File(p + "file" + std::to_string(i) + ".txt", 100 * i);
  }
  File("top.txt", 10);
  COptions o;
  o.joliet = false;
  o.level1 = true;
  Build(o);
  // Counts the directories below the root, level1 to level8.
  EXPECT_EQ(m_image.DirectoryDepth(), 8u);
  CheckReaders();
}

TEST_F(IsoInterop, ZeroByteAndWholeBlockFiles) {
  for (int i = 0; i < 5; ++i) File("zero" + std::to_string(i), 0);
  File("exact.bin", 2048);
  File("two.bin", 4096);
  // One byte more than a block, so the file takes a second block for its last byte.
  File("odd.bin", 2049);
  Build(COptions());
  CheckReaders();
}

// Under level 1 the names shorten to eight characters: "documentation0" to "documentation11" all
// begin with "document", and the 36 characters of longName hide the number too. In l2 files and
// directories compete for names in one directory. Twelve of each take the counter to two digits.
TEST_F(IsoInterop, NamesCollidingAtEightThreeAndAtTwentyEight) {
  for (int i = 0; i < 12; ++i) File("l1/documentation" + std::to_string(i) + ".txt", 10 + i);
  const std::string longName = "a_very_long_file_name_that_collides_";
  for (int i = 0; i < 12; ++i) File("l2/" + longName + std::to_string(i) + ".data", 20 + i);
  for (int i = 0; i < 12; ++i) File("l2/" + longName + "dir" + std::to_string(i) + "/x.txt", 5);
  COptions o;
  o.level1 = true;
  Build(o);
  CheckReaders();
}

TEST_F(IsoInterop, NamesCollidingAtTwentyEightLevel2) {
  const std::string longName = "a_very_long_file_name_that_collides_";
  for (int i = 0; i < 12; ++i) File(longName + std::to_string(i) + ".data", 20 + i);
  // The same stems without an extension, next to those with one. The distinct sizes let a swapped
  // pair show up in the records as well.
  for (int i = 0; i < 12; ++i) File(longName + std::to_string(i), 30 + i);
  Build(COptions());
  CheckReaders();
}

// Covers names that differ only in case, names outside ASCII in a file and a directory, and long
// ones. The three of 75 characters exceed the 64 of Joliet and differ only at the 71st. The last
// name has 56 characters but 68 bytes in UTF-8, so it would be cut if the limit were counted in
// bytes.
TEST_F(IsoInterop, MixedCaseAndUtf8Names) {
  File("a.txt", 1);
  File("A.txt", 2);
  File("A.TXT", 3);
  File("ReadMe", 4);
  File("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC.txt", 5);
  File("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E/\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.txt",
       6);
  for (int i = 0; i < 3; ++i) File(std::string(70, 'j') + std::to_string(i) + ".txt", 8 + i);
  File(std::string(40, 'x') +
           "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3"
           "\xA9\xC3\xA9.txt",
       7);
  Build(COptions());
  CheckReaders();
}

TEST_F(IsoInterop, Utf8NamesWithoutJoliet) {
  File("\xC3\xA9t\xC3\xA9.txt", 5);
  File("na\xC3\xAFve/caf\xC3\xA9", 6);
  COptions o;
  o.joliet = false;
  Build(o);
  CheckReaders();
}

// 26-character names with ";1" give 62-byte records and 25-character ones 60 bytes: 30 x 62 +
// 2 x 60 + 68 fills a block exactly; one more name of 26 instead of 25 needs a second block.
TEST_F(IsoInterop, DirectoryRecordsFillOneBlockAndOneMore) {
  // A record takes 33 bytes plus the identifier, rounded up to an even number: 33 + 28 = 61 gives
  // 62, and 33 + 27 = 60 stays. The 68 bytes are the two 34-byte records for the directory itself
  // and its parent.
  for (int i = 0; i < 32; ++i) {
    char name[40];
    std::snprintf(name, sizeof name, "F%02d%s", i,
                  i < 30 ? "xxxxxxxxxxxxxxxxxxxxxxx" : "xxxxxxxxxxxxxxxxxxxxxx");
    File(std::string("exact/") + name, 100);
    std::snprintf(name, sizeof name, "F%02d%s", i,
                  i < 31 ? "xxxxxxxxxxxxxxxxxxxxxxx" : "xxxxxxxxxxxxxxxxxxxxxx");
    File(std::string("over/") + name, 100);
  }
  Build(COptions());
  EXPECT_EQ(m_image.FindDirectory("\\exact")->ExtentBlocks(eHierarchy::kPrimary), 1u);
  // 31 x 62 + 60 + 68 = 2050, two bytes over the block, and a directory record may not cross a
  // block boundary.
  EXPECT_EQ(m_image.FindDirectory("\\over")->ExtentBlocks(eHierarchy::kPrimary), 2u);
  CheckReaders();
}

TEST_F(IsoInterop, VersionSuffixesOff) {
  FlatTree(*this, [&](const std::string& r, size_t n) { File(r, n); });
  File("sub/inner.txt", 10);
  COptions o;
  o.versions = false;
  Build(o);
  CheckReaders();
}

TEST_F(IsoInterop, XASignature) {
  FlatTree(*this, [&](const std::string& r, size_t n) { File(r, n); });
  COptions o;
  o.xa = true;
  Build(o);
  CheckReaders();
}

TEST_F(IsoInterop, StartBlockOtherThanZero) {
  FlatTree(*this, [&](const std::string& r, size_t n) { File(r, n); });
  File("sub/deeper/file.txt", 5000);
  COptions o;
  o.start = 11400;
  Build(o);
  // Extents are blocks of the disc, not of the track, so the root directory lies beyond the start
  // block.
  EXPECT_EQ(m_image.Root().DirExtentLBA(eHierarchy::kPrimary) > 11400, true);
  CheckReaders();
}

class IsoBootInterop : public IsoInterop, public ::testing::WithParamInterface<int> {};

TEST_P(IsoBootInterop, EveryEmulationType) {
  File("readme.txt", 100);
  File("boot/notes.txt", 200);
  COptions o;
  o.emulation = GetParam();
  Build(o);
  CheckReaders();
}

// The values index kSizes in Build and are also the media types expected in the boot catalogue.
INSTANTIATE_TEST_SUITE_P(Emulation, IsoBootInterop, ::testing::Values(0, 1, 2, 3, 4));

}  // namespace
