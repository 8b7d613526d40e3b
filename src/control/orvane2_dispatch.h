#pragma once
// The dispatch table of IOrvane2: one row per property (dispids 2 to 22, in persistence order)
// and per method (numbered after them). GetIDsOfNames, Invoke and the persistence code all
// read this one list; new entries append their rows at the end of the table.

#include <cstdint>
#include <span>
#include <vector>

#include "control/iorvane2.h"

enum class eDispatchKind { kProperty, kMethod };

struct CDispatchEntry {
  DISPID dispid;
  const char* name;
  eDispatchKind kind;
  // Properties: the variant type of the value (VT_BSTR, VT_BOOL or VT_I4), saved and loaded in
  // table order when persisted is true.
  uint16_t vt;
  bool persisted;
  // Property get: the value into *result.
  HRESULT (*get)(IOrvane2& self, Variant* result);
  // Property put: the new value.
  HRESULT (*put)(IOrvane2& self, const Variant& value);
  // Method: arguments in order; the out argument into *result.
  HRESULT (*call)(IOrvane2& self, const std::vector<Variant>& args, Variant* result);
  // Number of arguments a method takes (the out argument not counted).
  uint8_t argCount;
};

std::span<const CDispatchEntry> Orvane2DispatchTable();
const CDispatchEntry* FindDispatchEntry(DISPID dispid);
