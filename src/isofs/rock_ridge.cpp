// Rock Ridge entries: building, spreading over record and continuation areas, and parsing.

#include "isofs/rock_ridge.h"

#include <algorithm>
#include <cstring>

#include "platform/automation.h"
#include "platform/endian.h"
#include "platform/local_time.h"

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
  // Years 1900 to 2155 are the ones the form holds; others are clamped as the library gives them.
  constexpr std::time_t k1900 = -2208988800, k2156 = 5869584000;
  int year = 0, month = 1, day = 0, hour = 0, minute = 0, second = 0;
  if (t >= k1900 && t < k2156) {
    const CSystemTime st = ToUtcSystemTime(t);
    year = st.year - 1900, month = st.month, day = st.day;
    hour = st.hour, minute = st.minute, second = st.second;
  } else if (std::tm tm{}; gmtime_r(&t, &tm)) {
    year = tm.tm_year, month = tm.tm_mon + 1, day = tm.tm_mday;
    hour = tm.tm_hour, minute = tm.tm_min, second = tm.tm_sec;
  }
  p[0] = static_cast<uint8_t>(std::clamp(year, 0, 255));
  p[1] = static_cast<uint8_t>(month);
  p[2] = static_cast<uint8_t>(day);
  p[3] = static_cast<uint8_t>(hour);
  p[4] = static_cast<uint8_t>(minute);
  p[5] = static_cast<uint8_t>(second);
  p[6] = 0;
}

}  // namespace

uint8_t* CEntryList::Begin(const char* sig, size_t length) {
  const size_t at = m_bytes.size();
  m_bytes.resize(at + length, 0);
  m_ends.push_back(static_cast<uint32_t>(at + length));
  uint8_t* e = m_bytes.data() + at;
  e[0] = static_cast<uint8_t>(sig[0]);
  e[1] = static_cast<uint8_t>(sig[1]);
  e[2] = static_cast<uint8_t>(length);
  e[3] = 1;
  return e;
}

// SP: check bytes BE EF and no bytes skipped; first entry of the root's "." record.
void CEntryList::AddSP() {
  uint8_t* e = Begin("SP", 7);
  e[4] = 0xBE;
  e[5] = 0xEF;
  e[6] = 0;
}

// ER: identifier, descriptor and source lengths, extension version 1, then the three texts.
void CEntryList::AddER() {
  const size_t id = std::strlen(kExtensionId), des = std::strlen(kExtensionDescriptor),
               src = std::strlen(kExtensionSource);
  uint8_t* e = Begin("ER", 8 + id + des + src);
  e[4] = static_cast<uint8_t>(id);
  e[5] = static_cast<uint8_t>(des);
  e[6] = static_cast<uint8_t>(src);
  e[7] = 1;
  std::memcpy(e + 8, kExtensionId, id);
  std::memcpy(e + 8 + id, kExtensionDescriptor, des);
  std::memcpy(e + 8 + id + des, kExtensionSource, src);
}

// PX: mode, links, uid, gid, serial number, each both-endian.
void CEntryList::AddPX(const CAttributes& a) {
  uint8_t* e = Begin("PX", kPXLength);
  Both32(e + 4, a.mode);
  Both32(e + 12, a.links);
  Both32(e + 20, a.uid);
  Both32(e + 28, a.gid);
  Both32(e + 36, a.serial);
}

// TF: flags, then the times the flags name in flag order (modify, access, attribute change).
void CEntryList::AddTF(const CAttributes& a) {
  uint8_t* e = Begin("TF", 5 + 3 * 7);
  e[4] = kTFModify | kTFAccess | kTFAttributes;
  PutShortTime(e + 5, a.modified);
  PutShortTime(e + 12, a.accessed);
  PutShortTime(e + 19, a.changed);
}

// NM: flags, then a piece of the name; every piece but the last carries CONTINUE.
void CEntryList::AddNM(std::string_view name) {
  size_t i = 0;
  do {
    const size_t n = std::min(kNMPiece, name.size() - i);
    uint8_t* e = Begin("NM", 5 + n);
    e[4] = i + n < name.size() ? kContinue : 0;
    std::memcpy(e + 5, name.data() + i, n);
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
    uint8_t* e = Begin("SL", 5 + entries[k].size());
    e[4] = k + 1 < entries.size() ? kContinue : 0;
    std::memcpy(e + 5, entries[k].data(), entries[k].size());
  }
}

// PN: the device number's high and low 32 bits, both-endian.
void CEntryList::AddPN(uint64_t device) {
  uint8_t* e = Begin("PN", 20);
  Both32(e + 4, static_cast<uint32_t>(device >> 32));
  Both32(e + 12, static_cast<uint32_t>(device));
}

void CEntryList::AddRE() { Begin("RE", 4); }

void CEntryList::AddCL(uint32_t lba) { Both32(Begin("CL", 12) + 4, lba); }

void CEntryList::AddPL(uint32_t lba) { Both32(Begin("PL", 12) + 4, lba); }

CContinuationSpace::CPlace CContinuationSpace::Take(uint32_t length) {
  if (m_used + length > kBlock) {
    ++m_block;
    m_used = 0;
  }
  const CPlace place{m_block, m_used};
  m_used += length;
  return place;
}

void Place(const CEntryList& list, size_t room, CContinuationSpace& space, uint32_t regionLBA,
           std::vector<uint8_t>& su, std::vector<CArea>* areas) {
  const size_t count = list.Count();
  const uint8_t* bytes = list.Bytes();
  size_t next = 0;
  // Appends the entries from next on to out while they fit in limit bytes after base; true when
  // a CE must follow them.
  auto fill = [&](std::vector<uint8_t>& out, size_t base, size_t limit) {
    const size_t from = next;
    bool more = false;
    if (out.size() - base + list.TotalBytes() - list.Start(next) <= limit) {
      next = count;
    } else {
      size_t used = out.size() - base;
      while (next < count && used + list.Size(next) + kCELength <= limit) used += list.Size(next++);
      more = true;
    }
    const size_t end = next == count ? list.TotalBytes() : list.Start(next);
    if (from < count) out.insert(out.end(), bytes + list.Start(from), bytes + end);
    return more;
  };
  auto putCE = [](uint8_t* p) {
    p[0] = 'C';
    p[1] = 'E';
    p[2] = kCELength;
    p[3] = 1;
  };
  const size_t base = su.size();
  if (!fill(su, base, room)) return;
  // The CE of the record, then the areas, each but the last ending in a CE of its own. Areas are
  // built in a list of their own so that the previous CE stays addressable while they grow.
  const size_t suCE = su.size();
  su.resize(su.size() + kCELength, 0);
  putCE(su.data() + suCE);
  std::vector<CArea> local;
  for (bool more = true; more;) {
    CArea area;
    std::vector<uint8_t>& b = area.bytes;
    more = fill(b, 0, kBlock);
    if (more) b.resize(b.size() + kCELength, 0);
    area.place = space.Take(static_cast<uint32_t>(b.size()));
    // Link the previous CE to this area.
    uint8_t* prev = local.empty()
                        ? su.data() + suCE
                        : local.back().bytes.data() + local.back().bytes.size() - kCELength;
    Both32(prev + 4, regionLBA + area.place.block);
    Both32(prev + 12, area.place.offset);
    Both32(prev + 20, static_cast<uint32_t>(b.size()));
    if (more) putCE(b.data() + b.size() - kCELength);
    local.push_back(std::move(area));
  }
  if (areas)
    for (auto& a : local) areas->push_back(std::move(a));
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
