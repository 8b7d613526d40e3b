#include "isofs/iso_names.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

struct CNameCase {
  const char* fileName;
  const char* extension;
  bool level1;
  const char* iso;
};

// Each table is one directory: names are made in order, each one taking its place.
void RunDirectory(const std::vector<CNameCase>& cases) {
  CTakenNames taken;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fileName) + c.extension);
    const std::string iso = MakeIsoNameAndRemember(taken, c.fileName, c.extension, c.level1);
    EXPECT_EQ(iso, c.iso);
    taken.Add(iso);
  }
}

TEST(IsoNames, SingleNamesLevel2) {
  const std::vector<CNameCase> cases = {
      {"FILE_1", ".TXT", false, "FILE_1.TXT"},
      {"report", ".txt", false, "REPORT.TXT"},
      {"index", ".html", false, "INDEX.HTM"},
      {"my file-2", ".doc", false, "MY_FILE_2.DOC"},
      {"archive.tar", ".gz", false, "ARCHIVE_TAR.GZ"},
      {"Setup.Files", "", false, "SETUP_FILES"},
      {".profile", "", false, "_PROFILE"},
      {"name", ".", false, "NAME."},
      {"\xC3\xA9t\xC3\xA9", ".txt", false,
       "\x5F\x5FT\x5F\x5F.TXT"},  // each byte of a non-ISO character
      {"abcdefghijklmnopqrstuvwxyz0123456789", "", false, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01"},
      {"abcdefghijklmnopqrstuvwxyz0123456789", ".ab", false, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01.AB"},
      // With a three-letter extension the name keeps 27 so that name and extension stay within 30.
      {"abcdefghijklmnopqrstuvwxyz0123456789", ".txt", false, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0.TXT"},
  };
  RunDirectory(cases);
}

TEST(IsoNames, DuplicatesTakeCountersThatReplaceTheEnd) {
  RunDirectory({{"report", ".txt", false, "REPORT.TXT"},
                {"report", ".TXT", false, "REPORT_1.TXT"},
                {"Report", ".txt", false, "REPORT_2.TXT"}});
  RunDirectory({{"a", ".html", false, "A.HTM"}, {"a", ".htm", false, "A_1.HTM"}});
  RunDirectory({{"documentation", ".txt", true, "DOCUMENT.TXT"},
                {"documentation", ".txt", true, "DOCUME_1.TXT"},
                {"documentary", ".txt", true, "DOCUME_2.TXT"}});
  RunDirectory(
      {{"abcdefghijklmnopqrstuvwxyz0123456789", "", false, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01"},
       {"abcdefghijklmnopqrstuvwxyz0123456789", "", false, "ABCDEFGHIJKLMNOPQRSTUVWXYZ_1"}});
  // A name already valid, then the same name produced by a collision elsewhere.
  RunDirectory({{"A_1", ".TXT", false, "A_1.TXT"},
                {"a", ".txt", false, "A.TXT"},
                {"a", ".txt", false, "A_2.TXT"}});
}

TEST(IsoNames, ExhaustedCountersReuseTheLastCandidate) {
  CTakenNames taken;
  for (int i = 0; i <= 32765; ++i) taken.Add(i == 0 ? "X" : "X_" + std::to_string(i));
  EXPECT_EQ(MakeIsoName(taken, "x", "", false), "X_32765");
}

// The remembered counters must give exactly what a scan from the first counter gives, also after
// names were freed in between.
TEST(IsoNames, RememberedCountersMatchAFullScan) {
  std::mt19937 rng(7);
  CTakenNames taken;  // used with remembered counters
  CTakenNames plain;  // the same names, always scanned from the first counter
  std::vector<std::string> names;
  const char* bases[] = {"aaaaaaaaa", "aaaaaaab", "b", "aaaaaa_1"};
  for (int step = 0; step < 3000; ++step) {
    if (!names.empty() && rng() % 5 == 0) {
      const size_t k = rng() % names.size();
      taken.Remove(names[k]);
      plain.Remove(names[k]);
      names.erase(names.begin() + static_cast<long>(k));
      continue;
    }
    const char* base = bases[rng() % 4];
    const std::string want = MakeIsoName(plain, base, ".txt", true);
    const std::string got = MakeIsoNameAndRemember(taken, base, ".txt", true);
    ASSERT_EQ(got, want) << "step " << step;
    taken.Add(got);
    plain.Add(got);
    names.push_back(got);
  }
}

// The taken-name set against a plain counted map: many names of few hash places, uses taken
// twice, and removals that free slots in the middle of probe runs and make the set compact its
// text; every name of the model is asked after every step.
TEST(TakenNames, MatchesACountedMapThroughAddsAndRemoves) {
  std::mt19937 rng(11);
  CTakenNames taken;
  std::map<std::string, int> model;
  for (int step = 0; step < 6000; ++step) {
    const std::string name = "N" + std::to_string(rng() % 400) + std::string(rng() % 3, '_');
    if (rng() % 3 == 0) {
      taken.Remove(name);
      auto it = model.find(name);
      if (it != model.end() && --it->second == 0) model.erase(it);
    } else {
      taken.Add(name);
      ++model[name];
    }
    ASSERT_EQ(taken.Size(), model.size()) << "step " << step;
    if (step % 50 == 0) {
      for (const auto& [n, count] : model) ASSERT_TRUE(taken.Contains(n)) << n << " step " << step;
    }
    ASSERT_EQ(taken.Contains(name), model.count(name) != 0) << name << " step " << step;
  }
  // Emptied one use at a time: a name taken twice stays until its second removal.
  for (const auto& [n, count] : model) {
    for (int i = 0; i < count; ++i) {
      EXPECT_TRUE(taken.Contains(n));
      taken.Remove(n);
    }
    EXPECT_FALSE(taken.Contains(n));
  }
  EXPECT_EQ(taken.Size(), 0u);
  // Lengths that need more than one length byte, next to their own prefixes.
  const std::string longName(300, 'L');
  for (const std::string& n :
       {std::string(""), longName, longName.substr(0, 128), longName.substr(0, 127)})
    taken.Add(n);
  EXPECT_EQ(taken.Size(), 4u);
  EXPECT_TRUE(taken.Contains(longName));
  EXPECT_FALSE(taken.Contains(longName.substr(0, 200)));
  taken.Remove(longName);
  EXPECT_FALSE(taken.Contains(longName));
  EXPECT_TRUE(taken.Contains(longName.substr(0, 128)));
  EXPECT_TRUE(taken.Contains(""));
}

TEST(JolietNames, CutKeepsExtensionAndWholeCharacters) {
  const struct {
    std::string fileName, extension, joliet;
  } cases[] = {
      {"report", ".txt", "report.txt"},
      {".profile", "", ".profile"},
      {std::string(70, 'a'), ".html", std::string(59, 'a') + ".html"},
      // 30 two-byte characters = 60 bytes; 64 - 4 leaves 60: all kept. One more: cut before it.
      {std::string(60, 'x') + "\xC3\xA9", ".txt", std::string(60, 'x') + ".txt"},
      {std::string(59, 'x') + "\xC3\xA9", ".txt", std::string(59, 'x') + ".txt"},
      {std::string(58, 'x') + "\xC3\xA9", ".txt", std::string(58, 'x') + "\xC3\xA9.txt"},
      {"a", "." + std::string(80, 'e'), "." + std::string(63, 'e')},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeJolietName(c.fileName, c.extension), c.joliet);
}

// Joliet names may not hold * / : ; ? \ or U+0000..U+001F; each becomes "_", in the name and in
// the extension, and a sibling that then meets another's name still gets one of its own.
TEST(JolietNames, CharactersJolietForbidsBecomeUnderscores) {
  const struct {
    std::string fileName, extension, joliet;
  } cases[] = {
      {"semi;colon", ".txt", "semi_colon.txt"},
      {"what?*", ".t:t", "what__.t_t"},
      {"back\\slash", "", "back_slash"},
      {std::string("nul\0tab\tesc\x1B", 12), ".\x1F", "nul_tab_esc_._"},
      {"del\x7F-and-\xC3\xA9", ".txt", "del\x7F-and-\xC3\xA9.txt"},  // allowed as they are
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MakeJolietName(c.fileName, c.extension), c.joliet) << c.fileName;
    CTakenNames none;
    EXPECT_EQ(MakeUniqueJolietName(none, c.fileName, c.extension), c.joliet);
  }
  CTakenNames taken;
  taken.Add("a_b.txt");
  EXPECT_EQ(MakeUniqueJolietName(taken, "a;b", ".txt"), "a_b_1.txt");
}

TEST(Ucs2, BigEndianUnitsWithinTheWidth) {
  EXPECT_EQ(Ucs2Form("Ab", 255), (std::vector<uint8_t>{0, 'A', 0, 'b'}));
  EXPECT_EQ(Ucs2Form("\xC3\xA9", 255), (std::vector<uint8_t>{0x00, 0xE9}));
  EXPECT_EQ(Ucs2Form("abcdef", 5).size(), 4u);
  // A character outside the BMP is a surrogate pair and is never cut in half.
  EXPECT_EQ(Ucs2Form("\xF0\x9F\x98\x80", 255), (std::vector<uint8_t>{0xD8, 0x3D, 0xDE, 0x00}));
  EXPECT_EQ(Ucs2Form("a\xF0\x9F\x98\x80", 4), (std::vector<uint8_t>{0, 'a'}));
}

TEST(NameOrder, PlainUnsignedBytes) {
  EXPECT_TRUE(NameLess("A", "B"));
  EXPECT_TRUE(NameLess("B", "a"));
  EXPECT_TRUE(NameLess("A", "A_1"));
  EXPECT_TRUE(NameLess("A.TXT", "A_1.TXT"));
  EXPECT_TRUE(NameLess("z", "\xC3\xA9"));
  EXPECT_FALSE(NameLess("a", "a"));
}

}  // namespace
