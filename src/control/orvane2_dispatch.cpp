// Late-bound access to Orvane2: names to dispids and Invoke over the dispatch table.
#include "control/orvane2_dispatch.h"

#include "control/orvane2.h"

namespace {
// Turns a member's name into its dispid and runs the member by that number, both over the rows of
// the dispatch table. Names match without regard to ASCII case. Invoke tests flags and argument
// count before it calls a row's function, because those functions index args without a test of
// their own.
char16_t FoldAscii(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

bool NameEquals(std::u16string_view a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (FoldAscii(a[i]) != FoldAscii(static_cast<char16_t>(static_cast<unsigned char>(b[i]))))
      return false;
  // Both must end together, so GetDisc does not match GetDiscType.
  return i == a.size() && b[i] == 0;
}
}  // namespace

HRESULT Orvane2::GetIDsOfNames(std::u16string_view name, DISPID* dispid) {
  if (!dispid) return E_POINTER;
  *dispid = DISPID_UNKNOWN;
  for (const CDispatchEntry& e : Orvane2DispatchTable()) {
    if (NameEquals(name, e.name)) {
      *dispid = e.dispid;
      return S_OK;
    }
  }
  return DISP_E_UNKNOWNNAME;
}

HRESULT Orvane2::Invoke(DISPID dispid, uint16_t flags, const std::vector<Variant>& args,
                        Variant* result) {
  Variant scratch;
  Variant* out = result ? result : &scratch;
  *out = Variant();
  const CDispatchEntry* e = FindDispatchEntry(dispid);
  if (!e) return DISP_E_MEMBERNOTFOUND;
  if (e->kind == eDispatchKind::kProperty) {
    // With both flags set, the argument count decides: one argument puts, none gets.
    if ((flags & DISPATCH_PROPERTYPUT) && args.size() == 1) return e->put(*this, args[0]);
    if ((flags & DISPATCH_PROPERTYGET) && args.empty()) return e->get(*this, out);
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYGET)) return DISP_E_BADPARAMCOUNT;
    return DISP_E_MEMBERNOTFOUND;
  }
  // Script hosts call argument-free methods as property gets too.
  if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_MEMBERNOTFOUND;
  if (args.size() != e->argCount) return DISP_E_BADPARAMCOUNT;
  return e->call(*this, args, out);
}
