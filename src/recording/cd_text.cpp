/*
 * Turns the texts of a disc and its tracks into CD-TEXT packs. The encoder asks its source block
 * by block, type by type and track by track; the track-list source answers from the list, passing
 * titles and the like through CDTextLatin1. Encode works in two passes, because the size
 * information of a block names the last sequence number of every block: the text packs come first,
 * and the size packs are added once all the counts are known.
 */
#include "recording/cd_text.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/endian.h"
#include "recording/sub_channel.h"
#include "tracks/track_list.h"

uint16_t CDTextPackCrc(const uint8_t* pack16) {
  return static_cast<uint16_t>(~Crc16Ccitt(pack16, 16));
}

bool CDTextLatin1(const std::string& utf8, std::string* latin1, std::string* why) {
  latin1->clear();
  for (size_t k = 0; k < utf8.size();) {
    const uint8_t c = static_cast<uint8_t>(utf8[k]);
    uint32_t cp = 0;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0 && k + 1 < utf8.size() && (utf8[k + 1] & 0xC0) == 0x80) {
      cp = ((c & 0x1Fu) << 6) | (static_cast<uint8_t>(utf8[k + 1]) & 0x3Fu);
      len = 2;
      if (cp < 0x80) cp = 0xFFFF;  // overlong
    } else if ((c & 0xC0) == 0xC0) {
      // The value only has to exceed FFh; len then grows over the continuation bytes so that the
      // message quotes the whole character.
      cp = 0x10000;  // three or four bytes: beyond Latin-1 whatever it is
      len = 2;
      while (k + len < utf8.size() && (utf8[k + len] & 0xC0) == 0x80) ++len;
    } else {
      if (why) *why = "\"" + utf8 + "\" is not UTF-8 text";
      return false;
    }
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
      if (why) *why = "\"" + utf8 + "\" holds a control character, which CD-TEXT cannot carry";
      return false;
    }
    if (cp > 0xFF) {
      if (why)
        *why = "\"" + utf8 + "\" holds \"" + utf8.substr(k, len) +
               "\", which CD-TEXT in ISO 8859-1 cannot carry";
      return false;
    }
    latin1->push_back(static_cast<char>(cp));
    k += len;
  }
  return true;
}

uint8_t CTrackListCDTextSource::LastTrack() const {
  // An empty list still reports track 1, so the range from the first to the last track is never
  // empty.
  return static_cast<uint8_t>(std::max<int>(1, m_list.Count()));
}

bool CTrackListCDTextSource::Text(int block, uint8_t packType, int track, std::string* text) const {
  if (block != 0) return false;
  if (packType == 0x8E) {
    // Catalogue number and ISRCs are given only when the list reports CD-TEXT, so on their own
    // they produce no packs.
    if (!m_list.HasCDText(m_withTags)) return false;
    if (track == 0) {
      if (!m_list.CatalogueNumberPresent()) return false;
      text->clear();
      // The digits are held as values 0 to 9, not as characters.
      for (uint8_t d : m_list.CatalogueNumber()) text->push_back(static_cast<char>('0' + d));
      return true;
    }
    const CTrack* t = m_list.Get(static_cast<int16_t>(track));
    if (!t || !t->IsrcPresent()) return false;
    text->clear();
    // The first five ISRC positions are held as characters, the other seven as digit values.
    for (int k = 0; k < 12; ++k)
      text->push_back(k < 5 ? static_cast<char>(t->Isrc()[k])
                            : static_cast<char>('0' + t->Isrc()[k]));
    return true;
  }
  if (packType < 0x80 || packType >= 0x80 + kCDTextItemCount) return false;
  const int item = packType - 0x80;
  const std::string* utf8 = nullptr;
  if (track == 0) {
    utf8 = &m_list.DiscCDText()[item];
  } else if (const CTrack* t = m_list.Get(static_cast<int16_t>(track))) {
    utf8 = &t->CDText()[item];
    if (utf8->empty() && m_withTags) utf8 = &t->TagCDText()[item];
  }
  if (!utf8 || utf8->empty()) return false;
  // A text that Latin-1 cannot hold is answered like a missing one, and the reason is dropped.
  return CDTextLatin1(*utf8, text, nullptr);
}

// A source without texts succeeds with no packs. On failure the packs are emptied, so no partial
// set remains, and error may be null.
bool CCDTextEncoder::Encode(const CCDTextSource& source, std::string* error) {
  m_packs.clear();
  const uint8_t first = source.FirstTrack(), last = source.LastTrack();
  struct Block {
    std::vector<uint8_t> packs;
    std::array<uint8_t, 16> counts{};
    uint8_t language = 0;
  };
  std::array<Block, 8> blocks;
  int seq = 0;
  auto fail = [&](const std::string& why) {
    m_packs.clear();
    if (error) *error = why;
    return false;
  };
  static const uint8_t kTypes[] = {0x80, 0x81, 0x82, 0x83, 0x84, 0x85,
                                   0x86, 0x87, 0x88, 0x89, 0x8E};
  for (int b = 0; b < 8; ++b) {
    Block& block = blocks[b];
    block.language = source.BlockLanguage(b);
    for (uint8_t type : kTypes) {
      // Indexed by track number, with 0 for the disc.
      std::vector<std::string> texts(last + 1u);
      bool any = false;
      for (int t = 0; t <= last; ++t) {
        if (t != 0 && t < first) continue;
        std::string s;
        if (source.Text(b, type, t, &s)) {
          if (s.size() > kCDTextMaxItemLength)
            return fail("the CD-TEXT item \"" + s.substr(0, 20) + "...\" is longer than " +
                        std::to_string(kCDTextMaxItemLength) + " characters");
          texts[t] = s;
          any = true;
        }
      }
      if (!any) continue;
      // The strings of tracks 0, first..last, each with its zero byte, and for every byte the
      // track it belongs to and its position in that track's string.
      std::vector<uint8_t> stream;
      std::vector<std::pair<uint8_t, uint8_t>> owner;
      for (int t = 0; t <= last; ++t) {
        if (t != 0 && t < first) continue;
        // The extra step past the last character adds the zero byte. A track without this item
        // still adds a lone zero, which keeps the strings in step with the track numbers.
        for (size_t k = 0; k <= texts[t].size(); ++k) {
          stream.push_back(k < texts[t].size() ? static_cast<uint8_t>(texts[t][k]) : 0);
          owner.emplace_back(static_cast<uint8_t>(t),
                             static_cast<uint8_t>(std::min<size_t>(k, 15)));
        }
      }
      // A pack is labelled with the owner of its first byte. With the disc title "Greatest Hits"
      // (13 characters and a zero), the second pack starts at its 's', so it says track 0,
      // position 12, although track 1 begins two bytes later.
      for (size_t at = 0; at < stream.size(); at += 12) {
        if (seq > 255) return fail("the CD-TEXT does not fit in the lead-in (more than 256 packs)");
        // Zeroed first, so a short last payload is padded with zeros.
        uint8_t pack[kCDTextPackSize] = {};
        pack[0] = type;
        pack[1] = owner[at].first;
        pack[2] = static_cast<uint8_t>(seq++);
        pack[3] = static_cast<uint8_t>((b << 4) | owner[at].second);
        std::memcpy(pack + 4, stream.data() + at, std::min<size_t>(12, stream.size() - at));
        StoreBE16(pack + 16, CDTextPackCrc(pack));
        block.packs.insert(block.packs.end(), pack, pack + kCDTextPackSize);
        ++block.counts[type - 0x80];
      }
    }
    if (!block.packs.empty()) {
      // The slot for type 8Fh: the three size packs are counted here, before they exist.
      block.counts[0x0F] = 3;
      seq += 3;  // the size information packs close the block
      // seq is the next free number, so 256 means that 0 to 255 are all taken and is still
      // allowed.
      if (seq > 256) return fail("the CD-TEXT does not fit in the lead-in (more than 256 packs)");
    }
  }
  // Size information: needs the last sequence number and language of every block.
  uint8_t lastSeq[8] = {}, languages[8] = {};
  // Repeats the numbering of the first pass from the pack counts: ten text packs and three size
  // packs make 13, so the last number is 12.
  int running = 0;
  for (int b = 0; b < 8; ++b) {
    if (blocks[b].packs.empty()) continue;
    running += static_cast<int>(blocks[b].packs.size() / kCDTextPackSize) + 3;
    lastSeq[b] = static_cast<uint8_t>(running - 1);
    languages[b] = blocks[b].language;
  }
  for (int b = 0; b < 8; ++b) {
    Block& block = blocks[b];
    if (block.packs.empty()) continue;
    // Three payloads of 12 bytes, so the fields cross pack borders: the second pack holds the last
    // eight counts and the first four sequence numbers.
    uint8_t info[36] = {};
    info[0] = kCDTextCharsetLatin1;
    info[1] = first;
    info[2] = last;
    info[3] = 0;
    std::memcpy(info + 4, block.counts.data(), 16);
    std::memcpy(info + 20, lastSeq, 8);
    std::memcpy(info + 28, languages, 8);
    // The size packs take the three numbers reserved above: with 12 as the last, they are 10, 11
    // and 12.
    uint8_t nextSeq = static_cast<uint8_t>(lastSeq[b] - 2);
    for (int k = 0; k < 3; ++k) {
      uint8_t pack[kCDTextPackSize] = {};
      pack[0] = 0x8F;
      // Size packs carry their own index, 0 to 2, where text packs carry the track number.
      pack[1] = static_cast<uint8_t>(k);
      pack[2] = static_cast<uint8_t>(nextSeq + k);
      pack[3] = static_cast<uint8_t>(b << 4);
      std::memcpy(pack + 4, info + 12 * k, 12);
      StoreBE16(pack + 16, CDTextPackCrc(pack));
      block.packs.insert(block.packs.end(), pack, pack + kCDTextPackSize);
    }
    m_packs.insert(m_packs.end(), block.packs.begin(), block.packs.end());
  }
  return true;
}
