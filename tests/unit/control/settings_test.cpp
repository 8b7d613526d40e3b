/*
 * Pins down how a control's settings behave between a put and the next get: their defaults, how
 * odd values are stored, which flags they set on the image, and when they mark the control dirty.
 * Properties are reached both through dispatch and through the typed put and get methods, which
 * must agree. Later tests cover state tied to the system: the cache folder, the temporary
 * structure file, and construction when no descriptor is free. Those change the process
 * environment or its limits and put them back before they end.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/file_system.h"
#include "platform/system_info.h"
#include "support/control_test_util.h"
#include "support/temp_dir.h"

namespace {

struct DefaultCase {
  const char16_t* name;
  Variant value;
};

TEST(ControlSettings, DefaultsOfEveryProperty) {
  auto c = MakeControl();
  const DefaultCase cases[] = {
      {u"VolumeIdentifier", Variant::Str(u"NEWDISC")},
      {u"VolumeSystemIdentifier", Variant::Str(u"")},
      {u"VolumeSetIdentifier", Variant::Str(u"")},
      {u"VolumePublisherIdentifier", Variant::Str(u"")},
      {u"VolumeDataPreparerIdentifier", Variant::Str(u"")},
      {u"VolumeApplicationIdentifier", Variant::Str(u"VARNHOLT")},
      {u"VolumeCopyrightFileIdentifier", Variant::Str(u"")},
      {u"VolumeAbstractFileIdentifier", Variant::Str(u"")},
      {u"VolumeBiblioFileIdentifier", Variant::Str(u"")},
      {u"TestWrite", Variant::FromBool(0)},
      {u"CacheImage", Variant::FromBool(0)},
      {u"CloseDisc", Variant::FromBool(0)},
      {u"WriteType", Variant::I4(wtpDataMode1)},
      {u"UseFileDates", Variant::FromBool(-1)},
      {u"VolumeType", Variant::I4(vtyISO9660_JOLIET)},
      {u"ISOComplianceLevel", Variant::I4(lvISO9660Level_1)},
      {u"BufferSizeBlocks", Variant::I4(2048)},
      {u"CloseSession", Variant::FromBool(-1)},
      {u"DVDHighCompatibilityMode", Variant::FromBool(0)},
      {u"AutoVerify", Variant::FromBool(0)},
      {u"UseVersionDelimiters", Variant::FromBool(-1)},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(Utf16ToUtf8(tc.name));
    EXPECT_EQ(GetProp(*c, tc.name), tc.value);
  }
  // Both flags follow from the defaults of VolumeType and ISOComplianceLevel, so construction has
  // to set them on the image as well as store the numbers.
  EXPECT_TRUE(c->Image().GetJoliet());
  EXPECT_TRUE(c->Image().GetLevel1());
  EXPECT_EQ(c->IsDirty(), S_FALSE);
}

// Only -1 is true; what is stored and read back is -1 or 0.
TEST(ControlSettings, BooleanPropertiesTakeOnlyMinusOneAsTrue) {
  const char16_t* names[] = {u"TestWrite",    u"CacheImage",          u"CloseDisc",
                             u"UseFileDates", u"CloseSession",        u"DVDHighCompatibilityMode",
                             u"AutoVerify",   u"UseVersionDelimiters"};
  // Pairs of the value put and the value read back. The closing -1 shows that a property can be
  // switched on again after 1 and 7 were taken as false.
  const struct {
    VARIANT_BOOL in;
    VARIANT_BOOL out;
  } values[] = {{-1, -1}, {0, 0}, {1, 0}, {7, 0}, {-1, -1}};
  auto c = MakeControl();
  for (const char16_t* name : names) {
    for (const auto& v : values) {
      SCOPED_TRACE(Utf16ToUtf8(name) + " <- " + std::to_string(v.in));
      PutProp(*c, name, Variant::FromBool(v.in));
      EXPECT_EQ(GetProp(*c, name), Variant::FromBool(v.out));
    }
  }
  // The typed entries follow the same rule as the dispatch path.
  VARIANT_BOOL b = 5;
  c->put_TestWrite(1);
  c->get_TestWrite(&b);
  EXPECT_EQ(b, 0);
  c->put_TestWrite(-1);
  c->get_TestWrite(&b);
  EXPECT_EQ(b, -1);
}

TEST(ControlSettings, ImageFlagsFollowVolumeTypeAndComplianceLevel) {
  auto c = MakeControl();
  // The number 7 is kept as given: the put does not check the value against a list of write types.
  c->put_WriteType(static_cast<eWriteType>(7));
  eWriteType wt = wtpCDDA;
  c->get_WriteType(&wt);
  EXPECT_EQ(wt, 7);

  // Joliet goes off for 0 and on for the other values tried, even 5 and -1. The final 0 checks
  // that the flag is cleared again after having been on.
  const struct {
    int32_t volumeType;
    BOOL joliet;
  } volumeTypes[] = {{0, FALSE}, {1, TRUE}, {5, TRUE}, {-1, TRUE}, {0, FALSE}};
  for (const auto& tc : volumeTypes) {
    c->put_VolumeType(static_cast<eVolumeType>(tc.volumeType));
    eVolumeType back = vtyISO9660_ONLY;
    c->get_VolumeType(&back);
    EXPECT_EQ(back, tc.volumeType);
    EXPECT_EQ(c->Image().GetJoliet(), tc.joliet) << tc.volumeType;
  }
  // Level 1 alone turns the flag on; 0, 2 and 3 turn it off. The number itself is stored unchanged
  // in each case.
  const struct {
    int32_t level;
    BOOL level1;
  } levels[] = {{1, TRUE}, {2, FALSE}, {3, FALSE}, {0, FALSE}, {1, TRUE}};
  for (const auto& tc : levels) {
    c->put_ISOComplianceLevel(static_cast<eISOComplianceLevel>(tc.level));
    eISOComplianceLevel back = lvISO9660Level_2;
    c->get_ISOComplianceLevel(&back);
    EXPECT_EQ(back, tc.level);
    EXPECT_EQ(c->Image().GetLevel1(), tc.level1) << tc.level;
  }
  // A negative size is stored and returned as it is, so code that uses the value cannot count on a
  // positive number.
  c->put_BufferSizeBlocks(-5);
  int32_t blocks = 0;
  c->get_BufferSizeBlocks(&blocks);
  EXPECT_EQ(blocks, -5);
}

TEST(ControlSettings, IdentifiersGoToTheImageAndNullTextIsEmpty) {
  auto c = MakeControl();
  c->put_VolumePublisherIdentifier(u"Gr\u00FC\u00DFe");
  // The image keeps UTF-8, where each of the two non-ASCII letters takes two bytes. The literal is
  // split because "e" is a hexadecimal digit and would otherwise become part of the \x9F escape.
  EXPECT_EQ(c->Image().GetIdentifier(eVolumeIdentifier::kPublisher),
            "Gr\xC3\xBC\xC3\x9F"
            "e");
  c->put_VolumeIdentifier(std::u16string_view());  // a null text
  // Filled beforehand, so the check proves that the get replaced the text with an empty one.
  BSTR s = u"x";
  c->get_VolumeIdentifier(&s);
  EXPECT_EQ(s, u"");
  PutProp(*c, u"VolumeSetIdentifier", Variant());  // an empty Variant through dispatch
  EXPECT_EQ(GetProp(*c, u"VolumeSetIdentifier"), Variant::Str(u""));
}

// Every put of a persisted property marks the control dirty; no get, no method and no put of a
// property the document does not hold does.
TEST(ControlSettings, DirtyFlagOnEveryPutOnly) {
  auto c = MakeControl();
  // Its content is never read; saving into it with TRUE is the way to clear the dirty flag.
  CMemoryStream sink;
  for (const CDispatchEntry& e : Orvane2DispatchTable()) {
    SCOPED_TRACE(e.name);
    // Clears the flag left by the previous entry, so each entry is judged by its own calls.
    ASSERT_EQ(c->Save(sink, TRUE), S_OK);
    ASSERT_EQ(c->IsDirty(), S_FALSE);
    Variant v;
    // Methods are skipped here, since they need arguments of their own; several are called one by
    // one after the loop.
    if (e.kind == eDispatchKind::kProperty) {
      ASSERT_EQ(c->Invoke(e.dispid, DISPATCH_PROPERTYGET, {}, &v), S_OK);
      EXPECT_EQ(c->IsDirty(), S_FALSE) << "get";
      // Puts back the value just read. The flag records that a put took place, not that the value
      // changed.
      ASSERT_EQ(c->Invoke(e.dispid, DISPATCH_PROPERTYPUT, {v}, nullptr), S_OK);
      EXPECT_EQ(c->IsDirty(), e.persisted ? S_OK : S_FALSE) << "put of the same value";
    }
  }
  ASSERT_EQ(c->Save(sink, TRUE), S_OK);
  BSTR s;
  VARIANT_BOOL ok;
  c->GetVersion(&s);
  c->GetLibraryBuild(&s);
  c->GetCacheFilePath(&s);
  c->SetCacheFilePath(u"/", &ok);
  c->SetLogging(u"", VARIANT_FALSE, &ok);
  EXPECT_EQ(c->IsDirty(), S_FALSE);
  ASSERT_EQ(c->Save(sink, FALSE), S_OK);
  c->put_AutoVerify(0);
  ASSERT_EQ(c->Save(sink, FALSE), S_OK);
  EXPECT_EQ(c->IsDirty(), S_OK) << "a save without clearDirty keeps the flag";
}

TEST(ControlSettings, VersionTextsBeforeAnyDrive) {
  auto c = MakeControl();
  BSTR v, b;
  EXPECT_EQ(c->GetVersion(&v), S_OK);
  EXPECT_EQ(c->GetLibraryBuild(&b), S_OK);
  EXPECT_EQ(v, u"1.002");
  EXPECT_EQ(b, u"2.002");
  EXPECT_EQ(c->GetVersion(nullptr), E_POINTER);
}

class CacheFolderTest : public ::testing::Test {
 protected:
  CTempDir m_temp{"orvane-cache"};
  void SetUp() override {
    m_dir = m_temp.path();
    ASSERT_FALSE(m_dir.empty());
  }
  std::string m_dir;
};

TEST_F(CacheFolderTest, OnlyAnExistingDirectoryIsTaken) {
  auto c = MakeControl();
  BSTR folder;
  c->GetCacheFilePath(&folder);
  EXPECT_EQ(folder, Utf8ToUtf16(GetTempFolder()));

  const std::string file = m_dir + "/plain-file";
  std::ofstream(file) << "x";
  // The order matters: the valid folder comes fourth and a refused path follows it, so the check
  // after the loop sees whether the refusal disturbed the stored folder.
  const struct {
    std::string path;
    VARIANT_BOOL answer;
  } cases[] = {
      {file, VARIANT_FALSE}, {m_dir + "/missing", VARIANT_FALSE},
      {"", VARIANT_FALSE},   {m_dir, VARIANT_TRUE},
      {file, VARIANT_FALSE},  // a failure after a success keeps the folder set before
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.path);
    // Starts at 3, which is neither answer, so a call that left it unwritten would fail. A refused
    // path is reported through this value while the call itself returns S_OK.
    VARIANT_BOOL ok = 3;
    EXPECT_EQ(c->SetCacheFilePath(Utf8ToUtf16(tc.path), &ok), S_OK);
    EXPECT_EQ(ok, tc.answer);
  }
  c->GetCacheFilePath(&folder);
  EXPECT_EQ(folder, Utf8ToUtf16(m_dir)) << "stored as given, no separator added";
  VARIANT_BOOL ok = 3;
  EXPECT_EQ(c->SetCacheFilePath(std::u16string_view(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
}

// The structure file is made empty in the cache folder at construction and removed with the
// control.
TEST_F(CacheFolderTest, StructureFileLivesAsLongAsTheControl) {
  const char* old = std::getenv("TMPDIR");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv.
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", m_dir.c_str(), 1);
  std::string name;
  {
    // TMPDIR has to be changed before this line, since the file's place is chosen while the
    // control is being made.
    auto c = MakeControl();
    name = c->GetStructureFileName();
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(std::string(DirName(name)), m_dir);
    EXPECT_EQ(std::string(BaseName(name)).substr(0, 5), "cdrxi");
    const auto attrs = GetFileAttributes(name);
    ASSERT_TRUE(attrs);
    EXPECT_EQ(attrs->size, 0u);
  }
  EXPECT_FALSE(GetFileAttributes(name));
  if (old)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

// Without a descriptor for its event window the control cannot be made, and says why.
TEST(ControlConstruction, FailsWithTheOsErrorWhenTheEventWindowCannotBeMade) {
  // Built directly, so that the result of FinalConstruct can be examined.
  Orvane2 c;
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Lower the limit to the lowest free descriptor: no new one can be opened.
  const int probe = ::dup(0);
  ASSERT_GE(probe, 0);
  ::close(probe);
  struct rlimit low = saved;
  // A process may hold descriptors below the limit only. If the lowest free one is 3, a limit of 3
  // allows 0 to 2, which are all taken, and the next open fails with EMFILE. Lowering just the
  // soft limit lets it be raised again without privileges.
  low.rlim_cur = static_cast<rlim_t>(probe);
  if (::setrlimit(RLIMIT_NOFILE, &low) != 0) GTEST_SKIP() << "cannot lower RLIMIT_NOFILE";
  // The result is kept and the limit restored before the check, so that reporting a failure does
  // not itself run short of descriptors.
  const HRESULT hr = c.FinalConstruct();
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(hr, HResultFromOsError(EMFILE));
}

}  // namespace
