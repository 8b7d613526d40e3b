#include "isofs/iso_names.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/text.h"

uint32_t CTakenNames::HashOf(std::string_view name) {
  const size_t h = std::hash<std::string_view>()(name);
  return static_cast<uint32_t>(h ^ (static_cast<uint64_t>(h) >> 32));
}

size_t CTakenNames::Probe(std::string_view name, uint32_t hash) const {
  const size_t mask = m_slots.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const CSlot& s = m_slots[i];
    if (s.count == 0) return i;
    if (s.hash == hash && s.length == name.size() &&
        std::memcmp(m_text.data() + s.offset, name.data(), name.size()) == 0)
      return i;
  }
}

size_t CTakenNames::Find(std::string_view name, uint32_t hash) const {
  if (m_used == 0) return kNone;
  const size_t i = Probe(name, hash);
  return m_slots[i].count == 0 ? kNone : i;
}

void CTakenNames::Rebuild(size_t capacity) {
  std::vector<CSlot> old(capacity);
  old.swap(m_slots);
  std::string text;
  text.reserve(m_text.size() - m_deadBytes);
  const size_t mask = capacity - 1;
  for (const CSlot& s : old) {
    if (s.count == 0) continue;
    size_t i = s.hash & mask;
    while (m_slots[i].count != 0) i = (i + 1) & mask;
    m_slots[i] = s;
    m_slots[i].offset = static_cast<uint32_t>(text.size());
    text.append(m_text, s.offset, s.length);
  }
  m_text.swap(text);
  m_deadBytes = 0;
}

void CTakenNames::Add(std::string_view name) {
  // At most 70 % of the slots in use keeps the probes short.
  if ((m_used + 1) * 10 > m_slots.size() * 7) Rebuild(std::max<size_t>(8, m_slots.size() * 2));
  const uint32_t hash = HashOf(name);
  CSlot& s = m_slots[Probe(name, hash)];
  if (s.count != 0) {
    ++s.count;
    return;
  }
  s.offset = static_cast<uint32_t>(m_text.size());
  s.length = static_cast<uint32_t>(name.size());
  s.hash = hash;
  s.count = 1;
  m_text.append(name);
  ++m_used;
}

void CTakenNames::Remove(std::string_view name) {
  size_t hole = Find(name, HashOf(name));
  if (hole == kNone) return;
  m_hints.clear();
  if (--m_slots[hole].count != 0) return;
  m_deadBytes += m_slots[hole].length;
  --m_used;
  // Backward-shift deletion: later names of the same probe run move up, so that no search
  // stops early at the freed slot.
  const size_t mask = m_slots.size() - 1;
  for (size_t j = (hole + 1) & mask; m_slots[j].count != 0; j = (j + 1) & mask) {
    const size_t home = m_slots[j].hash & mask;
    const bool stays = hole < j ? (home > hole && home <= j) : (home > hole || home <= j);
    if (stays) continue;
    m_slots[hole] = m_slots[j];
    hole = j;
  }
  m_slots[hole] = CSlot();
  if (m_used == 0) {
    std::vector<CSlot>().swap(m_slots);
    std::string().swap(m_text);
    m_deadBytes = 0;
  } else if (m_deadBytes > 1024 && m_deadBytes * 2 > m_text.size()) {
    Rebuild(m_slots.size());
  }
}

void CTakenNames::Clear() {
  std::vector<CSlot>().swap(m_slots);
  std::string().swap(m_text);
  m_used = 0;
  m_deadBytes = 0;
  m_hints.clear();
}

int CTakenNames::Hint(const std::string& base) const {
  auto it = m_hints.find(base);
  return it == m_hints.end() ? 0 : it->second;
}

std::string TranslateIsoChars(std::string_view text) {
  std::string s = Utf8ToUpper(text);
  for (char& c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!ok) c = '_';
  }
  return s;
}

namespace {

struct CIsoNameParts {
  std::string name;       // translated file name, uncut
  std::string extension;  // "", or a dot and up to 3 characters
  int limit;
};

CIsoNameParts Parts(std::string_view fileName, std::string_view extension, bool level1) {
  CIsoNameParts p;
  p.limit = level1 ? kIsoLevel1NameLength : kIsoLevel2NameLength;
  p.name = TranslateIsoChars(fileName);
  if (!extension.empty()) {
    p.extension = "." + TranslateIsoChars(extension.substr(1));
    if (p.extension.size() > 1 + kIsoExtensionLength) p.extension.resize(1 + kIsoExtensionLength);
  }
  // A level-2 file identifier holds at most 30 characters of name and extension together
  // (";1" and the dot aside); a 28-character name leaves room for an extension of 2 only.
  if (!level1 && !p.extension.empty())
    p.limit = std::min<int>(p.limit, kIsoLevel2NameAndExtension - static_cast<int>(p.extension.size() - 1));
  return p;
}

// Candidate for counter index i: 0 has no suffix, i > 0 ends in "_i".
std::string Candidate(const CIsoNameParts& p, int index) {
  std::string suffix = index == 0 ? std::string() : "_" + std::to_string(index);
  const size_t keep =
      static_cast<size_t>(std::max<int>(0, p.limit - static_cast<int>(suffix.size())));
  std::string c = p.name.substr(0, keep);
  c += suffix;
  c += p.extension;
  return c;
}

// Every candidate uses at most the first `limit` characters of the name, so names that agree
// there (DOCUMENTATION_1 and DOCUMENTARY at level 1) share their counters.
std::string BaseKey(const CIsoNameParts& p) {
  return std::to_string(p.limit) + '\0' + p.name.substr(0, static_cast<size_t>(p.limit)) + '\0' +
         p.extension;
}

// The counters run 1..32766, and counter k tries the suffix of k - 1, so the last index tried is
// 32765; when all are taken that last candidate is used anyway.
constexpr int kLastIndex = kHighestDuplicateCounter - 1;

std::string Find(const CTakenNames& taken, const CIsoNameParts& p, int from, int* found) {
  for (int i = from; i <= kLastIndex; ++i) {
    std::string c = Candidate(p, i);
    if (!taken.Contains(c)) {
      *found = i;
      return c;
    }
  }
  *found = kLastIndex;
  return Candidate(p, kLastIndex);
}

}  // namespace

std::string MakeIsoName(const CTakenNames& taken, std::string_view fileName,
                        std::string_view extension, bool level1) {
  const CIsoNameParts p = Parts(fileName, extension, level1);
  int found = 0;
  return Find(taken, p, taken.Hint(BaseKey(p)), &found);
}

std::string MakeIsoNameAndRemember(CTakenNames& taken, std::string_view fileName,
                                   std::string_view extension, bool level1) {
  const CIsoNameParts p = Parts(fileName, extension, level1);
  const std::string key = BaseKey(p);
  int found = 0;
  std::string name = Find(taken, p, taken.Hint(key), &found);
  // Every index below `found` is taken; the one found is about to be. A base met for the first
  // time costs one look-up without a hint, so only bases that collided keep one (most names of
  // a big tree never collide).
  if (found > 0) taken.SetHint(key, std::min(found + 1, kLastIndex));
  return name;
}

std::string MakeJolietName(std::string_view fileName, std::string_view extension) {
  std::string_view ext = Utf8Prefix(extension, kJolietNameBytes);
  std::string name(Utf8Prefix(fileName, kJolietNameBytes - ext.size()));
  name += ext;
  return name;
}

std::string MakeUniqueJolietName(const CTakenNames& taken, std::string_view fileName,
                                 std::string_view extension) {
  std::string name = MakeJolietName(fileName, extension);
  if (!taken.Contains(name)) return name;
  std::string_view ext = Utf8Prefix(extension, kJolietNameBytes / 2);
  for (int k = 1; k <= kHighestDuplicateCounter; ++k) {
    const std::string suffix = "_" + std::to_string(k);
    std::string c(Utf8Prefix(fileName, kJolietNameBytes - ext.size() - suffix.size()));
    c += suffix;
    c += ext;
    if (!taken.Contains(c)) return c;
  }
  return name;
}

std::vector<uint8_t> Ucs2Form(std::string_view text, size_t width) {
  const std::u16string units = Utf8ToUtf16(text);
  size_t count = std::min(units.size(), width / 2);
  // Never leave half a surrogate pair at the cut.
  if (count > 0 && count < units.size() && units[count - 1] >= 0xD800 && units[count - 1] < 0xDC00)
    --count;
  std::vector<uint8_t> out(count * 2);
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = static_cast<uint8_t>(units[i] >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(units[i]);
  }
  return out;
}

size_t Ucs2Units(std::string_view text) { return Ucs2Form(text, kRecordIdentifierWidth).size() / 2; }

void SplitName(std::string_view name, std::string* fileName, std::string* extension) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    *fileName = std::string(name);
    extension->clear();
  } else {
    *fileName = std::string(name.substr(0, dot));
    *extension = std::string(name.substr(dot));
  }
}
