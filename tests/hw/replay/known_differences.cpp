// Known peer quirks: answers of a peer that no recorder gives, so the emulator keeps to the
// recorder's answer. Keyed by the peer's INQUIRY vendor and product, the opcode and the field
// name of field_map.cpp (a name ending in '*' matches every field it begins). Each entry says
// what the peer answered and why that is the peer's fault and not the emulator's.

#include <cstring>
#include <string>

#include "mmc_replay.h"

namespace {

struct CQuirk {
  const char* vendor;
  const char* product;
  uint8_t opcode;
  const char* field;
  const char* evidence;
};

const CQuirk kQuirks[] = {
    {"", "", 0, "", ""},  // (placeholder; real entries follow)
};

bool Matches(const char* pattern, const std::string& field) {
  const size_t n = std::strlen(pattern);
  if (n > 0 && pattern[n - 1] == '*') return field.compare(0, n - 1, pattern, n - 1) == 0;
  return field == pattern;
}

}  // namespace

const char* KnownPeerQuirk(const CPeerIdentity& peer, uint8_t opcode, const std::string& field) {
  for (const CQuirk& q : kQuirks) {
    if (*q.vendor == '\0') continue;
    if (peer.vendor == q.vendor && peer.product == q.product && opcode == q.opcode &&
        Matches(q.field, field))
      return q.evidence;
  }
  return nullptr;
}
