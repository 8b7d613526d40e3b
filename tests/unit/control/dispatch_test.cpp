/*
 * Checks the control's late-bound side: the layout of its dispatch table, the lookup of names,
 * calls through Invoke, and interface queries with their reference count. Table rows are read
 * directly, while Invoke is given literal ids, and its effects are read back through typed
 * getters, result variants or the saved property stream. Tests that need a control make their own,
 * so no state passes between them. Within a test the order matters, since later checks rest on
 * earlier calls, such as the path that id 26 accepts and id 25 returns.
 */
#include <set>

#include "support/control_test_util.h"

namespace {

TEST(ControlDispatch, TableCoversEveryPropertyOnceInDispidOrder) {
  std::set<DISPID> seen;
  // Advances only on persisted properties, so these must rise without a gap from 2, whatever other
  // rows stand between them. After one gap the following persisted rows fail as well.
  DISPID expected = 2;
  for (const CDispatchEntry& e : Orvane2DispatchTable()) {
    EXPECT_TRUE(seen.insert(e.dispid).second) << e.name;
    if (e.kind == eDispatchKind::kProperty && e.persisted) {
      EXPECT_EQ(e.dispid, expected++) << e.name;
      EXPECT_TRUE(e.get && e.put);
    } else if (e.kind == eDispatchKind::kProperty) {
      // Properties added later are not persisted and come after every method of the Parts.
      EXPECT_GE(e.dispid, 120) << e.name;
      EXPECT_TRUE(e.get && e.put);
    } else {
      EXPECT_GT(e.dispid, 22) << e.name;
      EXPECT_TRUE(e.call);
    }
  }
  EXPECT_EQ(expected, 23) << "properties 2 to 22";
}

TEST(ControlDispatch, NamesAreCaseInsensitive) {
  auto c = MakeControl();
  const struct {
    const char16_t* name;
    DISPID id;
  } cases[] = {
      {u"VolumeIdentifier", 2}, {u"volumeidentifier", 2},      {u"VOLUMEIDENTIFIER", 2},
      {u"testWRITE", 11},       {u"UseVersionDelimiters", 22}, {u"getversion", 23},
      {u"SETLOGGING", 27},
  };
  for (const auto& tc : cases) {
    DISPID id = 0;
    EXPECT_EQ(c->GetIDsOfNames(tc.name, &id), S_OK) << Utf16ToUtf8(tc.name);
    EXPECT_EQ(id, tc.id) << Utf16ToUtf8(tc.name);
  }
  // Near misses: a name one letter short, one letter long or with a space must not match.
  for (const char16_t* bad : {u"", u"VolumeIdentifie", u"VolumeIdentifierX", u"Test Write"}) {
    // Starts at 0 so that the check for DISPID_UNKNOWN proves the failing call wrote it.
    DISPID id = 0;
    EXPECT_EQ(c->GetIDsOfNames(bad, &id), DISP_E_UNKNOWNNAME) << Utf16ToUtf8(bad);
    EXPECT_EQ(id, DISPID_UNKNOWN);
  }
  // Every row's own name resolves to its dispid.
  for (const CDispatchEntry& e : Orvane2DispatchTable()) {
    DISPID id = 0;
    EXPECT_EQ(c->GetIDsOfNames(Utf8ToUtf16(e.name), &id), S_OK);
    EXPECT_EQ(id, e.dispid);
  }
}

TEST(ControlDispatch, InvokeReachesTheTypedEntries) {
  auto c = MakeControl();
  ASSERT_EQ(c->Invoke(2, DISPATCH_PROPERTYPUT, {Variant::Str(u"DISC_1")}, nullptr), S_OK);
  BSTR s;
  c->get_VolumeIdentifier(&s);
  EXPECT_EQ(s, u"DISC_1");

  // Numbers convert to the property's type; a boolean given as the number 1 is still false.
  ASSERT_EQ(c->Invoke(18, DISPATCH_PROPERTYPUT, {Variant::I2(64)}, nullptr), S_OK);
  ASSERT_EQ(c->Invoke(11, DISPATCH_PROPERTYPUT, {Variant::I4(1)}, nullptr), S_OK);
  ASSERT_EQ(c->Invoke(12, DISPATCH_PROPERTYPUT, {Variant::I4(-1)}, nullptr), S_OK);
  int32_t blocks = 0;
  // 9 is neither of the two boolean values, so a getter that wrote nothing would be noticed.
  VARIANT_BOOL b1 = 9, b2 = 9;
  c->get_BufferSizeBlocks(&blocks);
  c->get_TestWrite(&b1);
  c->get_CacheImage(&b2);
  EXPECT_EQ(blocks, 64);
  EXPECT_EQ(b1, 0);
  EXPECT_EQ(b2, -1);

  Variant r;
  ASSERT_EQ(c->Invoke(23, DISPATCH_METHOD, {}, &r), S_OK);
  EXPECT_EQ(r, Variant::Str(u"1.002"));
  // Late-bound callers may set both flags when they use a method's result, so the pair must reach
  // a method too.
  ASSERT_EQ(c->Invoke(24, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(r, Variant::Str(u"2.002"));
  // A refused path is not a failed call: Invoke answers S_OK and the result variant holds false.
  ASSERT_EQ(c->Invoke(26, DISPATCH_METHOD, {Variant::Str(u"/no/such/folder")}, &r), S_OK);
  EXPECT_EQ(r, Variant::FromBool(0));
  ASSERT_EQ(c->Invoke(26, DISPATCH_METHOD, {Variant::Str(u"/")}, &r), S_OK);
  EXPECT_EQ(r, Variant::FromBool(-1));
  ASSERT_EQ(c->Invoke(25, DISPATCH_METHOD, {}, &r), S_OK);
  EXPECT_EQ(r, Variant::Str(u"/"));
}

TEST(ControlDispatch, InvokeRefusesWhatDoesNotFit) {
  auto c = MakeControl();
  // Each row breaks one rule: an unknown id, a flag that does not suit the kind of member, a wrong
  // number of arguments, or a value that does not convert. 1e12, for instance, is beyond the
  // 32-bit range of property 18.
  const struct {
    DISPID id;
    uint16_t flags;
    std::vector<Variant> args;
    HRESULT hr;
  } cases[] = {
      {1, DISPATCH_PROPERTYGET, {}, DISP_E_MEMBERNOTFOUND},
      {999, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
      {2, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
      {2, DISPATCH_PROPERTYPUT, {}, DISP_E_BADPARAMCOUNT},
      {2, DISPATCH_PROPERTYGET, {Variant::I4(1)}, DISP_E_BADPARAMCOUNT},
      {2, DISPATCH_PROPERTYPUT, {Variant::I4(5)}, DISP_E_TYPEMISMATCH},
      {11, DISPATCH_PROPERTYPUT, {Variant::Str(u"yes")}, DISP_E_TYPEMISMATCH},
      {18, DISPATCH_PROPERTYPUT, {Variant::R8(1e12)}, DISP_E_TYPEMISMATCH},
      {23, DISPATCH_METHOD, {Variant::I4(1)}, DISP_E_BADPARAMCOUNT},
      {23, DISPATCH_PROPERTYPUT, {}, DISP_E_MEMBERNOTFOUND},
      {27, DISPATCH_METHOD, {Variant::Str(u"x")}, DISP_E_BADPARAMCOUNT},
      {27, DISPATCH_METHOD, {Variant::I4(3), Variant::FromBool(0)}, DISP_E_TYPEMISMATCH},
  };
  CMemoryStream before;
  // TRUE also clears the dirty flag, which gives the IsDirty check at the end a clean start.
  ASSERT_EQ(c->Save(before, TRUE), S_OK);
  for (const auto& tc : cases) {
    // Filled beforehand to show that a refused call empties the result.
    Variant r = Variant::I4(77);
    EXPECT_EQ(c->Invoke(tc.id, tc.flags, tc.args, &r), tc.hr) << tc.id;
    EXPECT_TRUE(r.empty()) << tc.id;
  }
  CMemoryStream after;
  // FALSE leaves the dirty flag alone; with TRUE the IsDirty check below would pass even if a
  // refused call had set it.
  ASSERT_EQ(c->Save(after, FALSE), S_OK);
  EXPECT_EQ(before.Bytes(), after.Bytes()) << "a refused call changes nothing";
  EXPECT_EQ(c->IsDirty(), S_FALSE);
}

TEST(ControlDispatch, QueryInterfaceAndCounting) {
  auto c = MakeControl();
  void* p = nullptr;
  ASSERT_EQ(c->QueryInterface(IID_IOrvane2, &p), S_OK);
  EXPECT_EQ(p, static_cast<IOrvane2*>(c.get()));
  ASSERT_EQ(c->QueryInterface(IID_IPersistStream, &p), S_OK);
  EXPECT_EQ(p, static_cast<IPersistStream*>(c.get()));
  ASSERT_EQ(c->QueryInterface(IID_IConnectionPoint, &p), S_OK);
  EXPECT_EQ(c->QueryInterface(IID_IClassFactory, &p), E_NOINTERFACE);
  // p still held the connection point from the query before, so the failing query must have reset
  // it.
  EXPECT_EQ(p, nullptr);
  // The three successful queries added one each and the refused one nothing, so the count began at
  // 0. c still owns the object, so the last Release must not delete it.
  EXPECT_EQ(c->Release(), 2u);
  EXPECT_EQ(c->Release(), 1u);
  EXPECT_EQ(c->Release(), 0u);
}

}  // namespace
