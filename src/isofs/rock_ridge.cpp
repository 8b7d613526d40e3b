// Rock Ridge entries: building, spreading over record and continuation areas, and parsing.

#include "isofs/rock_ridge.h"

#include <algorithm>
#include <cstring>

#include "platform/automation.h"
#include "platform/endian.h"

namespace rock_ridge {

namespace {

constexpr char kExtensionId[] = "IEEE_P1282";
constexpr char kExtensionDescriptor[] =
    "THE IEEE P1282 PROTOCOL PROVIDES SUPPORT FOR POSIX FILE SYSTEM SEMANTICS.";
constexpr char kExtensionSource[] =
    "PLEASE CONTACT THE IEEE STANDARDS DEPARTMENT, PISCATAWAY, NJ, USA FOR THE P1282 "
    "SPECIFICATION.";
// A name or link component piece: what an entry holds after its own head.
constexpr size_t kNMPiece = kMaxEntry - 5;
constexpr size_t kSLPiece = kMaxEntry - 5 - 2;
// Continuation hops a reader follows before it calls the chain a loop.
constexpr int kMaxContinuations = 32;
constexpr size_t kBlock = 2048;

void Both32(uint8_t* p, uint32_t v) { StoreBoth32(p, v); }

// 7-byte form in UTC (offset 0), which needs no knowledge of the zone the disc is read in.
void PutShortTime(uint8_t* p, std::time_t t) {
  std::tm tm{};
  const std::tm* g = std::gmtime(&t);
  if (g) tm = *g;
  const int year = std::clamp(tm.tm_year, 0, 255);
  p[0] = static_cast<uint8_t>(year);
  p[1] = static_cast<uint8_t>(tm.tm_mon + 1);
  p[2] = static_cast<uint8_t>(tm.tm_mday);
  p[3] = static_cast<uint8_t>(tm.tm_hour);
  p[4] = static_cast<uint8_t>(tm.tm_min);
  p[5] = static_cast<uint8_t>(tm.tm_sec);
  p[6] = 0;
}

}  // namespace

std::vector<uint8_t>& CEntryList::Begin(const char* sig, size_t length) {
  std::vector<uint8_t>& e = m_entries.emplace_back(length, 0);
  e[0] = static_cast<uint8_t>(sig[0]);
  e[1] = static_cast<uint8_t>(sig[1]);
  e[2] = static_cast<uint8_t>(length);
  e[3] = 1;
  return e;
}

size_t CEntryList::TotalBytes() const {
  size_t n = 0;
  for (const auto& e : m_entries) n += e.size();
  return n;
}

// SP: check bytes BE EF and no bytes skipped; first entry of the root's "." record.
void CEntryList::AddSP() {
  std::vector<uint8_t>& e = Begin("SP", 7);
  e[4] = 0xBE;
  e[5] = 0xEF;
  e[6] = 0;
}

// ER: identifier, descriptor and source lengths, extension version 1, then the three texts.
void CEntryList::AddER() {
  const size_t id = std::strlen(kExtensionId), des = std::strlen(kExtensionDescriptor),
               src = std::strlen(kExtensionSource);
  std::vector<uint8_t>& e = Begin("ER", 8 + id + des + src);
  e[4] = static_cast<uint8_t>(id);
  e[5] = static_cast<uint8_t>(des);
  e[6] = static_cast<uint8_t>(src);
  e[7] = 1;
  std::memcpy(e.data() + 8, kExtensionId, id);
  std::memcpy(e.data() + 8 + id, kExtensionDescriptor, des);
  std::memcpy(e.data() + 8 + id + des, kExtensionSource, src);
}

// PX: mode, links, uid, gid, serial number, each both-endian.
void CEntryList::AddPX(const CAttributes& a) {
  std::vector<uint8_t>& e = Begin("PX", kPXLength);
  Both32(e.data() + 4, a.mode);
  Both32(e.data() + 12, a.links);
  Both32(e.data() + 20, a.uid);
  Both32(e.data() + 28, a.gid);
  Both32(e.data() + 36, a.serial);
}

// TF: flags, then the times the flags name in flag order (modify, access, attribute change).
void CEntryList::AddTF(const CAttributes& a) {
  std::vector<uint8_t>& e = Begin("TF", 5 + 3 * 7);
  e[4] = kTFModify | kTFAccess | kTFAttributes;
  PutShortTime(e.data() + 5, a.modified);
  PutShortTime(e.data() + 12, a.accessed);
  PutShortTime(e.data() + 19, a.changed);
}

// NM: flags, then a piece of the name; every piece but the last carries CONTINUE.
void CEntryList::AddNM(const std::string& name) {
  size_t i = 0;
  do {
    const size_t n = std::min(kNMPiece, name.size() - i);
    std::vector<uint8_t>& e = Begin("NM", 5 + n);
    e[4] = i + n < name.size() ? kContinue : 0;
    std::memcpy(e.data() + 5, name.data() + i, n);
    i += n;
  } while (i < name.size());
}

// SL: flags (CONTINUE when the link goes on in the next SL), then component records: flags
// (CONTINUE, CURRENT, PARENT, ROOT), length, content. A long component is cut into pieces.
void CEntryList::AddSL(const std::string& target) {
  std::vector<std::vector<uint8_t>> components;
  auto add = [&](uint8_t flags, const char* p, size_t n) {
    std::vector<uint8_t> c(2 + n);
    c[0] = flags;
    c[1] = static_cast<uint8_t>(n);
    if (n) std::memcpy(c.data() + 2, p, n);
    components.push_back(std::move(c));
  };
  size_t i = 0;
  if (!target.empty() && target[0] == '/') {
    add(kRoot, nullptr, 0);
    while (i < target.size() && target[i] == '/') ++i;
  }
  while (i < target.size()) {
    size_t j = target.find('/', i);
    if (j == std::string::npos) j = target.size();
    const std::string_view part(target.data() + i, j - i);
    if (part == ".") {
      add(kCurrent, nullptr, 0);
    } else if (part == "..") {
      add(kParent, nullptr, 0);
    } else {
      for (size_t k = 0; k < part.size(); k += kSLPiece) {
        const size_t n = std::min(kSLPiece, part.size() - k);
        add(k + n < part.size() ? kContinue : 0, part.data() + k, n);
      }
    }
    i = j;
    while (i < target.size() && target[i] == '/') ++i;
  }
  if (components.empty()) add(kCurrent, nullptr, 0);

  std::vector<std::vector<uint8_t>> entries;
  std::vector<uint8_t> body;
  for (const auto& c : components) {
    if (5 + body.size() + c.size() > kMaxEntry) {
      entries.push_back(std::move(body));
      body.clear();
    }
    body.insert(body.end(), c.begin(), c.end());
  }
  entries.push_back(std::move(body));
  for (size_t k = 0; k < entries.size(); ++k) {
    std::vector<uint8_t>& e = Begin("SL", 5 + entries[k].size());
    e[4] = k + 1 < entries.size() ? kContinue : 0;
    std::memcpy(e.data() + 5, entries[k].data(), entries[k].size());
  }
}

// PN: the device number's high and low 32 bits, both-endian.
void CEntryList::AddPN(uint64_t device) {
  std::vector<uint8_t>& e = Begin("PN", 20);
  Both32(e.data() + 4, static_cast<uint32_t>(device >> 32));
  Both32(e.data() + 12, static_cast<uint32_t>(device));
}

void CEntryList::AddRE() { Begin("RE", 4); }

void CEntryList::AddCL(uint32_t lba) { Both32(Begin("CL", 12).data() + 4, lba); }

void CEntryList::AddPL(uint32_t lba) { Both32(Begin("PL", 12).data() + 4, lba); }

CContinuationSpace::CPlace CContinuationSpace::Take(uint32_t length) {
  if (m_used + length > kBlock) {
    ++m_block;
    m_used = 0;
  }
  const CPlace place{m_block, m_used};
  m_used += length;
  return place;
}

std::vector<uint8_t> Place(const CEntryList& list, size_t room, CContinuationSpace& space,
                           uint32_t regionLBA, std::vector<CArea>* areas) {
  const auto& entries = list.Entries();
  std::vector<uint8_t> su;
  size_t next = 0;
  auto fill = [&](std::vector<uint8_t>& out, size_t limit) {
    size_t rest = 0;
    for (size_t k = next; k < entries.size(); ++k) rest += entries[k].size();
    if (out.size() + rest <= limit) {
      for (; next < entries.size(); ++next)
        out.insert(out.end(), entries[next].begin(), entries[next].end());
      return false;
    }
    while (next < entries.size() && out.size() + entries[next].size() + kCELength <= limit) {
      out.insert(out.end(), entries[next].begin(), entries[next].end());
      ++next;
    }
    return true;  // a CE follows
  };
  // Where the CE entry that must point at the next area sits, and in which buffer.
  std::vector<uint8_t>* ceOwner = nullptr;
  size_t ceAt = 0;
  auto addCE = [&](std::vector<uint8_t>& out) {
    ceAt = out.size();
    out.resize(out.size() + kCELength, 0);
    out[ceAt] = 'C';
    out[ceAt + 1] = 'E';
    out[ceAt + 2] = kCELength;
    out[ceAt + 3] = 1;
    ceOwner = &out;
  };
  if (fill(su, room)) addCE(su);
  // Areas are built in a list of their own so that ceOwner stays valid while they grow.
  std::vector<CArea> local;
  local.reserve(8);
  size_t suCE = ceOwner ? ceAt : SIZE_MAX;
  while (ceOwner) {
    CArea area;
    std::vector<uint8_t>& bytes = area.bytes;
    const bool more = fill(bytes, kBlock);
    if (more) bytes.resize(bytes.size() + kCELength, 0);
    area.place = space.Take(static_cast<uint32_t>(bytes.size()));
    // Link the previous CE to this area.
    std::vector<uint8_t>& prev = local.empty() ? su : local.back().bytes;
    const size_t at = local.empty() ? suCE : local.back().bytes.size() - kCELength;
    Both32(prev.data() + at + 4, regionLBA + area.place.block);
    Both32(prev.data() + at + 12, area.place.offset);
    Both32(prev.data() + at + 20, static_cast<uint32_t>(bytes.size()));
    if (more) {
      const size_t c = bytes.size() - kCELength;
      bytes[c] = 'C';
      bytes[c + 1] = 'E';
      bytes[c + 2] = kCELength;
      bytes[c + 3] = 1;
    }
    local.push_back(std::move(area));
    if (!more) ceOwner = nullptr;
  }
  if (areas)
    for (auto& a : local) areas->push_back(std::move(a));
  return su;
}

bool DecodeTime(const uint8_t* p, bool longForm, std::time_t* out) {
  int64_t year, month, day, hour, minute, second, offset;
  if (longForm) {
    auto digits = [&](size_t at, size_t n, int64_t* v) {
      *v = 0;
      for (size_t k = 0; k < n; ++k) {
        const uint8_t c = p[at + k];
        if (c < '0' || c > '9') return false;
        *v = *v * 10 + (c - '0');
      }
      return true;
    };
    if (!digits(0, 4, &year) || !digits(4, 2, &month) || !digits(6, 2, &day) ||
        !digits(8, 2, &hour) || !digits(10, 2, &minute) || !digits(12, 2, &second))
      return false;
    offset = static_cast<int8_t>(p[16]);
  } else {
    year = 1900 + p[0];
    month = p[1];
    day = p[2];
    hour = p[3];
    minute = p[4];
    second = p[5];
    offset = static_cast<int8_t>(p[6]);
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return false;
  const int64_t t =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
      hour * 3600 + minute * 60 + second - offset * 15 * 60;
  *out = static_cast<std::time_t>(t);
  return true;
}

namespace {

bool ParseArea(const uint8_t* p, size_t length, CParsed* out, bool* haveCE, uint32_t* ceBlock,
               uint32_t* ceOffset, uint32_t* ceLength, bool* nameContinues, bool* linkContinues,
               bool* componentContinues) {
  size_t i = 0;
  while (i + 4 <= length) {
    const uint8_t* e = p + i;
    const size_t len = e[2];
    if (len < 4 || i + len > length) return false;
    const char s0 = static_cast<char>(e[0]), s1 = static_cast<char>(e[1]);
    auto is = [&](const char* sig) { return s0 == sig[0] && s1 == sig[1]; };
    if (is("ST")) break;
    if (is("SP") && len >= 7) {
      out->hasSP = e[4] == 0xBE && e[5] == 0xEF;
      out->skip = e[6];
    } else if (is("CE") && len >= 28) {
      *haveCE = true;
      *ceBlock = LoadLE32(e + 4);
      *ceOffset = LoadLE32(e + 12);
      *ceLength = LoadLE32(e + 20);
    } else if (is("PX") && len >= 36) {
      out->hasRockRidge = out->hasPX = true;
      out->attributes.mode = LoadLE32(e + 4);
      out->attributes.links = LoadLE32(e + 12);
      out->attributes.uid = LoadLE32(e + 20);
      out->attributes.gid = LoadLE32(e + 28);
      if (len >= 44) out->attributes.serial = LoadLE32(e + 36);
    } else if (is("TF") && len >= 5) {
      out->hasRockRidge = true;
      const uint8_t flags = e[4];
      const bool longForm = flags & kTFLongForm;
      const size_t width = longForm ? 17 : 7;
      size_t at = 5;
      for (int bit = 0; bit < 7; ++bit) {
        if (!(flags & (1u << bit))) continue;
        if (at + width > len) return false;
        std::time_t t = 0;
        const bool ok = DecodeTime(e + at, longForm, &t);
        if (ok && bit == 1) out->attributes.modified = t, out->hasModified = true;
        if (ok && bit == 2) out->attributes.accessed = t, out->hasAccessed = true;
        if (ok && bit == 3) out->attributes.changed = t, out->hasChanged = true;
        at += width;
      }
    } else if (is("NM") && len >= 5) {
      out->hasRockRidge = true;
      const uint8_t flags = e[4];
      if (flags & kCurrent) out->current = true;
      if (flags & kParent) out->parent = true;
      if (!out->hasName || *nameContinues) {
        out->name.append(reinterpret_cast<const char*>(e + 5), len - 5);
      }
      out->hasName = true;
      *nameContinues = flags & kContinue;
    } else if (is("SL") && len >= 5) {
      out->hasRockRidge = true;
      if (out->isLink && !*linkContinues) {
        // A second link in one record: keep the first.
      } else {
        out->isLink = true;
        size_t c = 5;
        while (c + 2 <= len) {
          const uint8_t cf = e[c];
          const size_t cl = e[c + 1];
          if (c + 2 + cl > len) return false;
          std::string& t = out->linkTarget;
          const bool glued = *componentContinues;
          if (!glued && !t.empty() && t.back() != '/') t += '/';
          if (cf & kRoot) {
            // Assigned piecewise: GCC 12 warns of an overlap in assign(const char*) here.
            t.clear();
            t += '/';
          } else if (cf & kCurrent) {
            t += ".";
          } else if (cf & kParent) {
            t += "..";
          } else {
            t.append(reinterpret_cast<const char*>(e + c + 2), cl);
          }
          *componentContinues = cf & kContinue;
          c += 2 + cl;
        }
        *linkContinues = e[4] & kContinue;
      }
    } else if (is("PN") && len >= 20) {
      out->hasRockRidge = out->hasDevice = true;
      out->device = (static_cast<uint64_t>(LoadLE32(e + 4)) << 32) | LoadLE32(e + 12);
    } else if (is("RE")) {
      out->hasRockRidge = out->relocated = true;
    } else if (is("CL") && len >= 12) {
      out->hasRockRidge = out->hasChild = true;
      out->childLBA = LoadLE32(e + 4);
    } else if (is("PL") && len >= 12) {
      out->hasRockRidge = out->hasParent = true;
      out->parentLBA = LoadLE32(e + 4);
    }
    i += len;
  }
  return true;
}

}  // namespace

bool Parse(const uint8_t* su, size_t length, uint8_t skip, const BlockReadFn& read, CParsed* out) {
  bool nameContinues = false, linkContinues = false, componentContinues = false;
  if (skip > length) return true;
  const uint8_t* p = su + skip;
  size_t n = length - skip;
  std::vector<uint8_t> block(kBlock);
  for (int hop = 0;; ++hop) {
    bool haveCE = false;
    uint32_t ceBlock = 0, ceOffset = 0, ceLength = 0;
    if (!ParseArea(p, n, out, &haveCE, &ceBlock, &ceOffset, &ceLength, &nameContinues,
                   &linkContinues, &componentContinues))
      return false;
    if (!haveCE) return true;
    if (hop >= kMaxContinuations) return false;
    if (ceOffset >= kBlock || ceLength > kBlock - ceOffset) return false;
    if (!read(ceBlock, block.data())) return false;
    p = block.data() + ceOffset;
    n = ceLength;
  }
}

}  // namespace rock_ridge
