#include "isofs/iso_names.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/text.h"

size_t CTakenNames::HashOf(std::string_view name) { return std::hash<std::string_view>()(name); }

// A record is the name's length (7 bits a byte, low bits first, high bit = more) and its bytes.
std::string_view CTakenNames::NameAt(uint32_t offset) const {
  size_t length = 0;
  int shift = 0;
  size_t i = offset;
  for (;;) {
    const auto b = static_cast<uint8_t>(m_text[i++]);
    length |= static_cast<size_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) break;
    shift += 7;
  }
  return std::string_view(m_text).substr(i, length);
}

namespace {
void AppendRecord(std::string& text, std::string_view name) {
  size_t n = name.size();
  do {
    const auto b = static_cast<uint8_t>(n & 0x7F);
    n >>= 7;
    text.push_back(static_cast<char>(n ? b | 0x80 : b));
  } while (n);
  text.append(name);
}
size_t RecordSize(std::string_view name) {
  size_t bytes = 1;
  for (size_t n = name.size() >> 7; n; n >>= 7) ++bytes;
  return bytes + name.size();
}
}  // namespace

size_t CTakenNames::Probe(std::string_view name, size_t hash) const {
  const size_t mask = m_slots.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    if (m_slots[i] == kFree || NameAt(m_slots[i]) == name) return i;
  }
}

size_t CTakenNames::Find(std::string_view name, size_t hash) const {
  if (m_used == 0) return kNone;
  const size_t i = Probe(name, hash);
  return m_slots[i] == kFree ? kNone : i;
}

void CTakenNames::Rebuild(size_t capacity) {
  std::vector<uint32_t> old(capacity, kFree);
  old.swap(m_slots);
  std::string text;
  text.reserve(m_text.size() - m_deadBytes);
  std::unordered_map<uint32_t, uint32_t> extra;
  const size_t mask = capacity - 1;
  for (const uint32_t offset : old) {
    if (offset == kFree) continue;
    const std::string_view name = NameAt(offset);
    size_t i = HashOf(name) & mask;
    while (m_slots[i] != kFree) i = (i + 1) & mask;
    m_slots[i] = static_cast<uint32_t>(text.size());
    if (auto it = m_extraUses.find(offset); it != m_extraUses.end()) extra[m_slots[i]] = it->second;
    AppendRecord(text, name);
  }
  m_text.swap(text);
  m_extraUses.swap(extra);
  m_deadBytes = 0;
}

void CTakenNames::Add(std::string_view name) {
  // At most 3 of 4 slots in use keeps the probes short.
  if ((m_used + 1) * 4 > m_slots.size() * 3) Rebuild(std::max<size_t>(8, m_slots.size() * 2));
  uint32_t& slot = m_slots[Probe(name, HashOf(name))];
  if (slot != kFree) {
    ++m_extraUses[slot];
    return;
  }
  slot = static_cast<uint32_t>(m_text.size());
  AppendRecord(m_text, name);
  ++m_used;
}

void CTakenNames::Remove(std::string_view name) {
  size_t hole = Find(name, HashOf(name));
  if (hole == kNone) return;
  m_hints.clear();
  if (auto it = m_extraUses.find(m_slots[hole]); it != m_extraUses.end()) {
    if (--it->second == 0) m_extraUses.erase(it);
    return;
  }
  m_deadBytes += RecordSize(name);
  --m_used;
  // Backward-shift deletion: later names of the same probe run move up, so that no search
  // stops early at the freed slot.
  const size_t mask = m_slots.size() - 1;
  for (size_t j = (hole + 1) & mask; m_slots[j] != kFree; j = (j + 1) & mask) {
    const size_t home = HashOf(NameAt(m_slots[j])) & mask;
    const bool stays = hole < j ? (home > hole && home <= j) : (home > hole || home <= j);
    if (stays) continue;
    m_slots[hole] = m_slots[j];
    hole = j;
  }
  m_slots[hole] = kFree;
  if (m_used == 0) {
    Clear();
  } else if (m_deadBytes > 1024 && m_deadBytes * 2 > m_text.size()) {
    Rebuild(m_slots.size());
  }
}

void CTakenNames::Clear() {
  std::vector<uint32_t>().swap(m_slots);
  std::string().swap(m_text);
  m_used = 0;
  m_deadBytes = 0;
  m_extraUses.clear();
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
    p.limit = std::min<int>(p.limit,
                            kIsoLevel2NameAndExtension - static_cast<int>(p.extension.size() - 1));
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

bool IsJolietForbidden(char c) {
  return static_cast<unsigned char>(c) < 0x20 || std::strchr("*/:;?\\", c) != nullptr;
}

std::string ReplaceJolietForbidden(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (IsJolietForbidden(c)) c = '_';
  return s;
}

std::string MakeJolietName(std::string_view fileName, std::string_view extension) {
  const std::string file = ReplaceJolietForbidden(fileName),
                    extensionText = ReplaceJolietForbidden(extension);
  std::string_view ext = Utf8Prefix(extensionText, kJolietNameBytes);
  std::string name(Utf8Prefix(file, kJolietNameBytes - ext.size()));
  name += ext;
  return name;
}

std::string MakeUniqueJolietName(const CTakenNames& taken, std::string_view fileNameText,
                                 std::string_view extensionText) {
  std::string name = MakeJolietName(fileNameText, extensionText);
  if (!taken.Contains(name)) return name;
  const std::string fileName = ReplaceJolietForbidden(fileNameText);
  const std::string extension = ReplaceJolietForbidden(extensionText);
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

size_t Ucs2Units(std::string_view text) {
  return Ucs2Form(text, kRecordIdentifierWidth).size() / 2;
}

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
