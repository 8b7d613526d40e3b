#pragma once
// CD-TEXT as the lead-in carries it (READ TOC format 5, .cdt files): 18-byte packs of pack
// type, track number, sequence number, block and character position, 12 payload bytes and a
// CRC-16 (polynomial 0x1021) over the first 16 bytes, stored inverted. CCDTextReader turns the
// packs into texts per block, pack type and track (track 0 is the disc).
//
// Plain value; no drive access.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

inline constexpr size_t kCDTextPackSize = 18;
// Text pack types: 0x80 title, 0x81 performer, 0x82 songwriter, 0x83 composer, 0x84 arranger,
// 0x85 message, 0x86 disc identification, 0x87 genre, 0x8E UPC/EAN or ISRC; 0x8F size
// information.
inline constexpr uint8_t kCDTextPackTitle = 0x80;
inline constexpr uint8_t kCDTextPackPerformer = 0x81;
inline constexpr uint8_t kCDTextPackSongwriter = 0x82;
inline constexpr uint8_t kCDTextPackComposer = 0x83;
inline constexpr uint8_t kCDTextPackArranger = 0x84;
inline constexpr uint8_t kCDTextPackMessage = 0x85;
inline constexpr uint8_t kCDTextPackCodes = 0x8E;
inline constexpr uint8_t kCDTextPackSizeInfo = 0x8F;

// Whether the pack's stored CRC is the inverted CRC of its first 16 bytes.
bool IsCDTextPackCrcValid(const uint8_t* pack18);

class CCDTextReader {
 public:
  // Decodes the packs (a whole number of 18-byte packs; a trailing part is ignored). Packs with a
  // bad CRC are skipped, as a player skips them. Texts of blocks in a single-byte character
  // code (ISO 8859-1, ASCII) are kept as UTF-8; double-byte blocks are not decoded.
  void Decode(const std::vector<uint8_t>& packs);

  // Block numbers 0..7 that carry texts, in order.
  std::vector<uint8_t> Blocks() const;
  // The language code of a block from its size information (0 when it has none; 0x09 English).
  uint8_t Language(uint8_t block) const;
  // The text of a pack type for a track (0: the disc) as UTF-8, "" when there is none.
  std::string Text(uint8_t block, uint8_t packType, uint8_t track) const;
  // The same text as the packs carry it (ISO 8859-1 or ASCII bytes).
  std::string RawText(uint8_t block, uint8_t packType, uint8_t track) const;
  // Packs accepted and packs skipped for a bad CRC.
  size_t GoodPacks() const { return m_goodPacks; }
  size_t BadPacks() const { return m_badPacks; }

 private:
  struct CBlock {
    uint8_t language = 0;
    uint8_t charCode = 0;
    std::map<uint16_t, std::string> texts;  // (pack type << 8) | track, bytes as carried
  };
  std::map<uint8_t, CBlock> m_blocks;
  size_t m_goodPacks = 0;
  size_t m_badPacks = 0;
};
