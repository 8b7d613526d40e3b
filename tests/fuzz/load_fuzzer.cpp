// libFuzzer target for Orvane2::Load: any input is either refused with the settings left
// exactly as they were, or accepted.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "control/orvane2.h"

namespace {

std::vector<uint8_t> SaveBytes(Orvane2& c) {
  CMemoryStream s;
  if (c.Save(s, FALSE) != S_OK) std::abort();
  return s.Bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Orvane2* control = [] {
    auto* c = new Orvane2();
    if (c->FinalConstruct() != S_OK) std::abort();
    c->put_VolumeIdentifier(u"BASELINE");
    c->put_BufferSizeBlocks(77);
    return c;
  }();
  static const std::vector<uint8_t> baseline = SaveBytes(*control);

  CMemoryStream in(std::vector<uint8_t>(data, data + size));
  if (control->Load(in) != S_OK) {
    if (SaveBytes(*control) != baseline) std::abort();  // a refused stream changed settings
    return 0;
  }
  CMemoryStream restore(baseline);
  if (control->Load(restore) != S_OK) std::abort();
  return 0;
}
