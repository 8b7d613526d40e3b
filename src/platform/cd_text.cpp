#include "platform/cd_text.h"

#include "platform/crc16.h"
#include "platform/text.h"

bool IsCDTextPackCrcValid(const uint8_t* p) {
  const uint16_t crc = static_cast<uint16_t>(~Crc16Ccitt(p, 16));
  return p[16] == static_cast<uint8_t>(crc >> 8) && p[17] == static_cast<uint8_t>(crc);
}

namespace {

bool IsTextPackType(uint8_t type) {
  return (type >= 0x80 && type <= 0x87) || type == kCDTextPackCodes;
}

}  // namespace

void CCDTextReader::Decode(const std::vector<uint8_t>& packs) {
  m_blocks.clear();
  m_goodPacks = m_badPacks = 0;
  // Payload bytes per block and pack type, in sequence order, with the track number of the
  // first pack of each run: a text starts at that track and each NUL moves on to the next one.
  struct CRun {
    uint8_t firstTrack = 0;
    bool started = false;
    bool doubleByte = false;
    std::string bytes;
  };
  std::map<uint16_t, CRun> runs;            // (block << 8) | pack type
  std::map<uint8_t, std::string> sizeInfo;  // block -> 36 bytes of the three 0x8F packs
  for (size_t at = 0; at + kCDTextPackSize <= packs.size(); at += kCDTextPackSize) {
    const uint8_t* p = packs.data() + at;
    if (!IsCDTextPackCrcValid(p)) {
      ++m_badPacks;
      continue;
    }
    ++m_goodPacks;
    const uint8_t type = p[0];
    const uint8_t block = (p[3] >> 4) & 0x07;
    if (type == kCDTextPackSizeInfo) {
      sizeInfo[block].append(reinterpret_cast<const char*>(p + 4), 12);
      continue;
    }
    if (!IsTextPackType(type)) continue;
    CRun& run = runs[static_cast<uint16_t>((block << 8) | type)];
    if (!run.started) {
      run.started = true;
      run.firstTrack = p[1] & 0x7F;
      run.doubleByte = p[3] & 0x80;
    }
    run.bytes.append(reinterpret_cast<const char*>(p + 4), 12);
  }
  for (const auto& [block, info] : sizeInfo) {
    CBlock& b = m_blocks[block];
    if (info.size() >= 36) {
      b.charCode = static_cast<uint8_t>(info[0]);
      b.language = static_cast<uint8_t>(info[28 + block]);
    }
  }
  for (const auto& [key, run] : runs) {
    const uint8_t block = static_cast<uint8_t>(key >> 8);
    const uint8_t type = static_cast<uint8_t>(key);
    CBlock& b = m_blocks[block];
    if (run.doubleByte || b.charCode >= 0x80) continue;
    // Genre packs start with a 2-byte genre code before their text.
    const std::string bytes =
        type == 0x87 && run.bytes.size() >= 2 ? run.bytes.substr(2) : run.bytes;
    uint32_t track = run.firstTrack;
    std::string previous;
    size_t from = 0;
    while (from < bytes.size() && track < 100) {
      size_t nul = bytes.find('\0', from);
      if (nul == std::string::npos) nul = bytes.size();
      std::string text = bytes.substr(from, nul - from);
      // A lone TAB repeats the previous track's text.
      if (text == "\t") text = previous;
      if (!text.empty()) b.texts[static_cast<uint16_t>((type << 8) | track)] = text;
      previous = text;
      from = nul + 1;
      ++track;
    }
  }
}

std::vector<uint8_t> CCDTextReader::Blocks() const {
  std::vector<uint8_t> out;
  for (const auto& [block, b] : m_blocks)
    if (!b.texts.empty()) out.push_back(block);
  return out;
}

uint8_t CCDTextReader::Language(uint8_t block) const {
  const auto it = m_blocks.find(block);
  return it == m_blocks.end() ? 0 : it->second.language;
}

std::string CCDTextReader::RawText(uint8_t block, uint8_t packType, uint8_t track) const {
  const auto it = m_blocks.find(block);
  if (it == m_blocks.end()) return "";
  const auto t = it->second.texts.find(static_cast<uint16_t>((packType << 8) | track));
  return t == it->second.texts.end() ? "" : t->second;
}

std::string CCDTextReader::Text(uint8_t block, uint8_t packType, uint8_t track) const {
  return Latin1ToUtf8(RawText(block, packType, track));
}
