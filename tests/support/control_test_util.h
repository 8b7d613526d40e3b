/*
 * Builds a ready control and reaches its properties as a late-bound client does, resolving the
 * name to a DISPID and passing that to Invoke.
 */
#pragma once
// Helpers shared by the control's tests.

#include <gtest/gtest.h>

#include <memory>

#include "control/orvane2.h"
#include "control/orvane2_dispatch.h"
#include "platform/text.h"

inline std::unique_ptr<Orvane2> MakeControl() {
  auto c = std::make_unique<Orvane2>();
  // ASSERT_EQ needs a void function, so a failure here is only recorded and the caller still gets
  // the object.
  EXPECT_EQ(c->FinalConstruct(), S_OK);
  return c;
}

inline Variant GetProp(Orvane2& c, const char16_t* name) {
  DISPID id = 0;
  EXPECT_EQ(c.GetIDsOfNames(name, &id), S_OK);
  Variant v;
  EXPECT_EQ(c.Invoke(id, DISPATCH_PROPERTYGET, {}, &v), S_OK);
  return v;
}

inline void PutProp(Orvane2& c, const char16_t* name, const Variant& value) {
  DISPID id = 0;
  EXPECT_EQ(c.GetIDsOfNames(name, &id), S_OK);
  EXPECT_EQ(c.Invoke(id, DISPATCH_PROPERTYPUT, {value}, nullptr), S_OK);
}
