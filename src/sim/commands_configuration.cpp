// The emulated recorder's description of itself and its medium: GET CONFIGURATION (profiles
// and features) and READ DVD STRUCTURE (physical format information).

#include <cstring>
#include <vector>

#include "platform/endian.h"
#include "sim/emulated_recorder.h"
#include "sim/recorder_context.h"

using namespace sense_code;
using namespace sim_wire;

namespace {

// MMC profile numbers reported by GET CONFIGURATION.
uint16_t ProfileNumber(eSimMedia m, bool dvdRwRestricted) {
  switch (m) {
    case eSimMedia::kCdRom:
    case eSimMedia::kAudioCd:
      return 0x0008;
    case eSimMedia::kCdR:
      return 0x0009;
    case eSimMedia::kCdRw:
      return 0x000A;
    case eSimMedia::kDvdRom:
      return 0x0010;
    case eSimMedia::kDvdR:
      return 0x0011;
    case eSimMedia::kDvdRam:
      return 0x0012;
    case eSimMedia::kDvdRw:
      // DVD-RW has two profiles, 0013h for restricted overwrite and 0014h for sequential
      // recording, so the medium type alone does not settle the number.
      return dvdRwRestricted ? 0x0013 : 0x0014;
    case eSimMedia::kDvdPlusRw:
      return 0x001A;
    case eSimMedia::kDvdPlusR:
      return 0x001B;
    default:
      // Zero also stands for "no current profile" in the reply header.
      return 0;
  }
}

}  // namespace

// Builds the complete feature list for this drive and medium first, in ascending code order, and
// only then picks what the request type asks for. Whether a feature is listed depends on the drive
// profile; its current bit depends on the loaded medium.
void CEmulatedRecorder::CmdGetConfiguration(CCommandContext& ctx) {
  uint8_t rt = ctx.cdb[1] & 0x03;
  if (rt == 3) return ctx.Fail(kInvalidField);
  uint16_t startFeature = LoadBE16(ctx.cdb + 2);
  uint16_t alloc = LoadBE16(ctx.cdb + 7);
  // There is no RequireMedium here: the command also answers without a disc, and an open tray
  // counts as no disc.
  eSimMedia m = (m_medium && !m_trayOpen) ? m_medium->Info().type : eSimMedia::kNone;
  bool readable = m != eSimMedia::kNone && (m_profile.readsMedia & MediaBit(m));
  // The type test must come first: m is kNone when m_medium is null, so the pointer is not
  // followed then.
  bool restricted = m == eSimMedia::kDvdRw && m_medium->Info().formatted;
  uint16_t current = readable ? ProfileNumber(m, restricted) : 0;
  auto writes = [&](eSimMedia x) { return (m_profile.writesMedia & MediaBit(x)) != 0; };
  auto reads = [&](eSimMedia x) { return (m_profile.readsMedia & MediaBit(x)) != 0; };
  bool cdWriter = writes(eSimMedia::kCdR);
  bool dvd = reads(eSimMedia::kDvdRom);
  bool isCdRec = m == eSimMedia::kCdR || m == eSimMedia::kCdRw;

  struct CFeature {
    uint16_t code;
    bool current;
    std::vector<uint8_t> data;
    uint8_t version = 0;
    bool persistent = false;
  };
  std::vector<CFeature> features;
  {
    // Profile list, highest profile number first; the loaded medium's profile is current.
    std::vector<uint16_t> profiles;
    const eSimMedia all[] = {eSimMedia::kDvdPlusR, eSimMedia::kDvdPlusRw, eSimMedia::kDvdRw,
                             eSimMedia::kDvdRw,    eSimMedia::kDvdRam,    eSimMedia::kDvdR,
                             eSimMedia::kDvdRom,   eSimMedia::kCdRw,      eSimMedia::kCdR,
                             eSimMedia::kCdRom};
    // The position in the table matters: k == 3 is the second kDvdRw row, which gives 0013h after
    // the 0014h of the row before it. Adding or moving rows above it means changing that index.
    for (size_t k = 0; k < sizeof all / sizeof all[0]; ++k) {
      eSimMedia x = all[k];
      // The two ROM profiles need only reading. The others are listed when the drive writes or
      // reads the medium, except DVD-RW, which has to be writable.
      bool listed = (x == eSimMedia::kCdRom || x == eSimMedia::kDvdRom)
                        ? reads(x)
                        : writes(x) || (reads(x) && x != eSimMedia::kDvdRw);
      if (!listed) continue;
      uint16_t num =
          ProfileNumber(x, k == 3);  // the first kDvdRw row is sequential, the second restricted
      if (x == eSimMedia::kDvdRw && !writes(x)) continue;
      profiles.push_back(num);
    }
    std::vector<uint8_t> d;
    for (uint16_t num : profiles) {
      uint8_t e[4] = {};
      StoreBE16(e, num);
      // With no readable medium current is 0, which matches none of the listed numbers, so no
      // profile is marked.
      e[2] = num == current ? 1 : 0;
      d.insert(d.end(), e, e + 4);
    }
    features.push_back({0x0000, true, d, 0, true});
  }
  features.push_back({0x0001, true, {0, 0, 0, 2, 1, 0, 0, 0}, 1, true});  // core: ATAPI, DBE
  features.push_back({0x0002, true, {0x02, 0, 0, 0}, 1, true});           // morphing: async events
  // The mask EDh clears bits 1 and 4 of the capability byte and passes the others on.
  features.push_back(
      {0x0003, true, {static_cast<uint8_t>(m_profile.capBytes[4] & 0xED), 0, 0, 0}, 0, true});
  {
    std::vector<uint8_t> d(8, 0);
    StoreBE32(d.data(), 2048);
    // Blocking is 16 sectors on DVD, where an ECC block is the unit of reading, and 1 otherwise.
    StoreBE16(d.data() + 4, dvd && IsDvdMedia(m) ? 16 : 1);
    features.push_back({0x0010, readable, d, 0, false});
  }
  features.push_back({0x001D, readable && IsCdMedia(m), {}, 0, false});
  features.push_back(
      {0x001E, readable && IsCdMedia(m), {0x01, 0, 0, 0}, 2, false});  // CD-Text read
  if (dvd) features.push_back({0x001F, readable && IsDvdMedia(m), {0, 0, 0, 0}, 1, false});
  bool overwritable = readable && m_medium->Info().IsOverwritable();
  if (writes(eSimMedia::kDvdRam) || writes(eSimMedia::kDvdPlusRw)) {
    std::vector<uint8_t> d(12, 0);
    // The field holds the last block address, hence the minus one; it stays zero without an
    // overwritable medium.
    if (overwritable) StoreBE32(d.data(), m_medium->Info().formattedBlocks - 1);
    StoreBE32(d.data() + 4, 2048);
    StoreBE16(d.data() + 8, 16);
    // A restricted-overwrite DVD-RW is overwritable too, but it is reported through feature 0026h
    // below, so it does not make this one current.
    features.push_back({0x0020, overwritable && m != eSimMedia::kDvdRw, d, 0, false});
  }
  if (cdWriter || writes(eSimMedia::kDvdR)) {
    // Incremental streaming writable: data block types 0, 8, 10 supported; BUF; one link size,
    // 16 blocks (an ECC block) on DVD-R/-RW, 7 on CD.
    const uint8_t link = m == eSimMedia::kDvdR || m == eSimMedia::kDvdRw ? 16 : 7;
    std::vector<uint8_t> d = {
        0x05, 0x01, static_cast<uint8_t>(m_profile.bufferUnderrunFree ? 0x01 : 0), 1, link, 0,
        0,    0};
    // A minimally blanked DVD-RW has no incremental recording.
    const bool incremental =
        m == eSimMedia::kDvdRw && !restricted && !m_medium->Info().minimallyBlanked;
    bool cur = readable && (isCdRec || m == eSimMedia::kDvdR || incremental);
    features.push_back({0x0021, cur, d, 1, false});
  }
  if (writes(eSimMedia::kDvdRw) || writes(eSimMedia::kDvdPlusRw) || writes(eSimMedia::kDvdRam)) {
    bool cur = readable &&
               (m == eSimMedia::kDvdRw || m == eSimMedia::kDvdPlusRw || m == eSimMedia::kDvdRam);
    features.push_back({0x0023, cur, {0, 0, 0, 0}, 0, false});
    features.push_back({0x0024, readable && m == eSimMedia::kDvdRam, {0x80, 0, 0, 0}, 0, false});
  }
  if (writes(eSimMedia::kDvdRw))
    features.push_back({0x0026, readable && restricted, {0, 0, 0, 0}, 0, false});
  if (writes(eSimMedia::kDvdPlusRw))
    features.push_back(
        {0x002A, readable && m == eSimMedia::kDvdPlusRw, {0x01, 0x00, 0, 0}, 0, false});
  if (writes(eSimMedia::kDvdPlusR))
    features.push_back({0x002B, readable && m == eSimMedia::kDvdPlusR, {0x01, 0, 0, 0}, 0, false});
  if (cdWriter) {
    // The three flags share byte 0 of the TAO and mastering features; a drive with all of them
    // gives 40h + 04h + 02h = 46h.
    uint8_t buf = m_profile.bufferUnderrunFree ? 0x40 : 0;
    uint8_t test = m_profile.testWrite ? 0x04 : 0;
    uint8_t rw = writes(eSimMedia::kCdRw) ? 0x02 : 0;
    // TAO: data types 0 (audio), 8, 10, 12, 13 in bytes 6..7 (bit n = block type n).
    std::vector<uint8_t> tao = {static_cast<uint8_t>(buf | test | rw), 0, 0x35, 0x01};
    features.push_back({0x002D, readable && isCdRec, tao, 2, false});
    // Bit 2 of writeTypes stands for session-at-once and bit 3 for raw; a drive with neither does
    // not list the mastering feature at all.
    if (m_profile.writeTypes & 0x0C) {
      uint8_t sao = (m_profile.writeTypes & 0x04) ? 0x20 : 0;
      uint8_t raw = (m_profile.writeTypes & 0x08) ? 0x18 : 0;  // raw and raw multi-session
      uint8_t sub = m_profile.RecordsHostRw() ? 0x01 : 0;
      std::vector<uint8_t> cm = {static_cast<uint8_t>(buf | sao | raw | test | rw | sub), 0, 0x03,
                                 0xE8};
      features.push_back({0x002E, readable && isCdRec, cm, 0, false});
    }
  }
  if (writes(eSimMedia::kDvdR)) {
    uint8_t d0 = static_cast<uint8_t>((m_profile.bufferUnderrunFree ? 0x40 : 0) |
                                      (m_profile.testWrite ? 0x04 : 0) |
                                      (writes(eSimMedia::kDvdRw) ? 0x02 : 0));
    // A formatted DVD-RW is in restricted overwrite, so this sequential write feature is not
    // current for it.
    features.push_back(
        {0x002F,
         readable && (m == eSimMedia::kDvdR || (m == eSimMedia::kDvdRw && !restricted)),
         {d0, 0, 0, 0},
         1,
         false});
  }

  std::vector<uint8_t> r(8, 0);
  StoreBE16(r.data() + 6, current);
  for (const auto& f : features) {
    // Type 2 asks for exactly one feature, and gets the bare header if the drive lacks it; types 0
    // and 1 start at the given code and go up.
    if (rt == 2 ? f.code != startFeature : f.code < startFeature) continue;
    if (rt == 1 && !f.current) continue;
    uint8_t h[4];
    StoreBE16(h, f.code);
    // Version sits above the two flag bits: version 1, persistent and current gives 04h + 02h +
    // 01h = 07h.
    h[2] =
        static_cast<uint8_t>((f.version << 2) | (f.persistent ? 0x02 : 0) | (f.current ? 0x01 : 0));
    // One byte is enough: the longest data is the profile list, at most 10 entries of 4 bytes.
    h[3] = static_cast<uint8_t>(f.data.size());
    r.insert(r.end(), h, h + 4);
    r.insert(r.end(), f.data.begin(), f.data.end());
  }
  // The length does not count its own 4 bytes and is taken from the whole list, whatever the
  // allocation length; a bare header gives 4.
  StoreBE32(r.data(), static_cast<uint32_t>(r.size() - 4));
  ctx.Reply(r, alloc);
}

// Formats 01h, 0Eh and FFh are answered in their own branches; 00h and 10h fall through to the
// physical format information at the end. The order of the checks decides the sense: an unknown
// format is an invalid field even with a CD loaded, while a known one then fails as an unreadable
// medium format.
void CEmulatedRecorder::CmdReadDvdStructure(CCommandContext& ctx) {
  if (!(m_profile.readsMedia & MediaBit(eSimMedia::kDvdRom))) return ctx.Fail(kInvalidOpcode);
  if (!RequireMedium(ctx)) return;
  const CSimMediumInfo& i = m_medium->Info();
  const uint8_t format = ctx.cdb[7];
  if (format != 0x00 && format != 0x01 && format != 0x0E && format != 0x10 && format != 0xFF)
    return ctx.Fail(kInvalidField);
  if (!IsDvdMedia(i.type)) return ctx.Fail(kCannotReadMediumFormat);
  if (ctx.cdb[6] != 0) return ctx.Fail(kInvalidField);  // single layer
  const bool prePits = i.type == eSimMedia::kDvdR || i.type == eSimMedia::kDvdRw;
  // Format 10h: the physical format information recorded in the pre-pits of DVD-R/-RW, which
  // for a disc of this model is the same as format 00h.
  if (format == 0x10 && !prePits) return ctx.Fail(kInvalidField);
  if (format == 0xFF) {
    // The structures this drive reads from the medium: code, readable (RDS), length.
    std::vector<uint8_t> r(4, 0);
    for (const auto& [code, length] : std::initializer_list<std::pair<uint8_t, uint16_t>>{
             {0x00, 2048 + 4}, {0x01, 4 + 4}, {0x0E, 40 + 4}, {0x10, 2048 + 4}, {0xFF, 0}}) {
      // Keeps the list in step with the checks in this method, which refuse these two formats on
      // discs without pre-pits.
      if ((code == 0x0E || code == 0x10) && !prePits) continue;
      const uint8_t e[4] = {code, 0x40, static_cast<uint8_t>(length >> 8),
                            static_cast<uint8_t>(length)};
      r.insert(r.end(), e, e + 4);
    }
    // The length leaves out its own 2 bytes: five entries on a DVD-R make 24 bytes and a length of
    // 22, three on other discs make 16 and 14.
    StoreBE16(r.data(), static_cast<uint16_t>(r.size() - 2));
    return ctx.Reply(r, LoadBE16(ctx.cdb + 8));
  }
  if (format == 0x01) {
    // Copyright information: no protection system, playable in every region.
    const uint8_t r[8] = {0, 6, 0, 0, 0x00, 0x00, 0, 0};
    return ctx.Reply(r, sizeof r, LoadBE16(ctx.cdb + 8));
  }
  if (format == 0x0E) {
    // Pre-recorded information in the lead-in (the land pre-pits of DVD-R/-RW): fields 1 to 5,
    // the last address of the data area and the maker's identification in fields 3 and 4.
    if (!prePits) return ctx.Fail(kInvalidField);
    std::vector<uint8_t> r(4 + 40, 0);
    StoreBE16(r.data(), static_cast<uint16_t>(r.size() - 2));
    uint8_t* f = r.data() + 4;
    // Each field takes 8 bytes and begins with its own number, so field n starts at 8 * (n - 1).
    for (uint8_t k = 0; k < 5; ++k) f[8 * k] = static_cast<uint8_t>(k + 1);
    f[2] = i.erasable ? 0x10 : 0x00;
    // Block 0 lies at physical sector 030000h, so a capacity of 1000h blocks ends at 030FFFh.
    StoreBE24(f + 3, 0x030000 + i.capacity - 1);
    // Fields 3 and 4 start at offsets 16 and 24; the text goes in behind the number byte, and its
    // 6 characters leave the last byte of the field zero.
    std::memcpy(f + 8 * 2 + 1, "ORVANE", 6);
    std::memcpy(f + 8 * 3 + 1, "SIM001", 6);
    return ctx.Reply(r, LoadBE16(ctx.cdb + 8));
  }
  std::vector<uint8_t> r(4 + 2048, 0);
  // 2048 bytes of data plus the 2 reserved header bytes; the length field itself is not counted.
  StoreBE16(r.data(), 2050);
  uint8_t* p = r.data() + 4;
  p[0] = static_cast<uint8_t>((i.bookType << 4) | (i.type == eSimMedia::kDvdRam ? 0x06 : 0x02));
  p[1] = 0x02;  // 120 mm, maximum rate 10.08 Mbit/s
  // One bit tells the kind of layer: 01h embossed, 02h recordable, 04h rewritable.
  uint8_t layerType = i.type == eSimMedia::kDvdRom ? 0x01 : (i.erasable ? 0x04 : 0x02);
  p[2] = layerType;  // one layer, parallel track path
  p[3] = 0x10;
  StoreBE32(p + 4, 0x030000);  // first physical sector of the data area
  StoreBE32(p + 8, 0x030000 + i.capacity - 1);
  ctx.Reply(r, LoadBE16(ctx.cdb + 8));
}
