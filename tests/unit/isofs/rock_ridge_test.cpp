// Rock Ridge entries spread over a record and a chain of continuation areas, and read back:
// what does not fit the record goes to areas that never cross a block, linked by CE entries
// that the parser follows; names and link targets of any length come back whole.

#include "isofs/rock_ridge.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace rock_ridge;

constexpr uint32_t kRegion = 500;  // LBA of the continuation region

struct CCase {
  const char* what;
  std::string name;
  std::string link;
  size_t room;
};

TEST(RockRidgeEntries, LongNamesAndLinksSurviveTheContinuationChain) {
  const CCase cases[] = {
      {"short, all in the record", "a.txt", "", 200},
      {"255-byte name", std::string(255, 'n'), "", 180},
      {"absolute link with . and ..", "l", "/usr/./lib/../share//x", 180},
      {"link longer than a block", "big", std::string(1500, 'a') + "/" + std::string(1600, 'b'),
       180},
      {"no room but for the CE", "x", std::string(300, 'c'), 28},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.what);
    CEntryList list;
    CAttributes a;
    a.mode = c.link.empty() ? 0100644 : 0120777;
    a.links = 1;
    a.uid = 1000;
    a.gid = 100;
    a.serial = 7;
    a.modified = 981173106;
    a.accessed = 981173107;
    a.changed = 981173108;
    list.AddPX(a);
    list.AddTF(a);
    if (!c.link.empty()) list.AddSL(c.link);
    list.AddNM(c.name);

    CContinuationSpace space;
    space.Take(100);  // an earlier record's area: places are shared
    std::vector<CArea> areas;
    std::vector<uint8_t> su;
    Place(list, c.room, space, kRegion, su, &areas);
    EXPECT_LE(su.size(), c.room);
    std::map<uint32_t, std::vector<uint8_t>> blocks;
    for (const CArea& area : areas) {
      EXPECT_LE(area.place.offset + area.bytes.size(), 2048u) << "an area never crosses a block";
      auto& b = blocks[kRegion + area.place.block];
      b.resize(2048);
      std::copy(area.bytes.begin(), area.bytes.end(), b.begin() + area.place.offset);
    }
    const BlockReadFn read = [&](uint32_t lba, uint8_t* out) {
      auto it = blocks.find(lba);
      if (it == blocks.end()) return false;
      std::copy(it->second.begin(), it->second.end(), out);
      return true;
    };
    CParsed got;
    ASSERT_TRUE(Parse(su.data(), su.size(), 0, read, &got));
    EXPECT_EQ(got.name, c.name);
    EXPECT_EQ(got.isLink, !c.link.empty());
    // A reader rebuilds the target from components: "//" and a trailing "/" are not kept.
    std::string want = c.link;
    for (size_t p; (p = want.find("//")) != std::string::npos;) want.erase(p, 1);
    EXPECT_EQ(got.linkTarget, want);
    EXPECT_EQ(got.attributes.mode, a.mode);
    EXPECT_EQ(got.attributes.uid, 1000u);
    EXPECT_EQ(got.attributes.gid, 100u);
    EXPECT_EQ(got.attributes.serial, 7u);
    EXPECT_EQ(got.attributes.modified, a.modified);
    EXPECT_EQ(got.attributes.accessed, a.accessed);
    EXPECT_EQ(got.attributes.changed, a.changed);
  }
}

TEST(RockRidgeEntries, MalformedFieldsAreRefused) {
  CParsed got;
  const BlockReadFn none = [](uint32_t, uint8_t*) { return false; };
  // An entry longer than the field, and one that claims less than its own head.
  const uint8_t overlong[] = {'N', 'M', 40, 1, 0, 'a'};
  EXPECT_FALSE(Parse(overlong, sizeof overlong, 0, none, &got));
  const uint8_t tiny[] = {'P', 'X', 2, 1};
  EXPECT_FALSE(Parse(tiny, sizeof tiny, 0, none, &got));
  // A continuation that cannot be read, or that runs past its block.
  uint8_t ce[28] = {'C', 'E', 28, 1};
  EXPECT_FALSE(Parse(ce, sizeof ce, 0, none, &got));
  ce[12] = 0x00;
  ce[13] = 0x08;  // offset 2048
  EXPECT_FALSE(Parse(
      ce, sizeof ce, 0, [](uint32_t, uint8_t*) { return true; }, &got));
  // A continuation pointing at itself ends after a bounded number of hops.
  uint8_t loop[2048] = {'C', 'E', 28, 1};
  loop[20] = 28;  // length 28, block 0, offset 0: the same entry again
  const BlockReadFn self = [&](uint32_t, uint8_t* out) {
    std::copy(loop, loop + 2048, out);
    return true;
  };
  EXPECT_FALSE(Parse(loop, 28, 0, self, &got));
}

}  // namespace
