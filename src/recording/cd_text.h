#pragma once
// CD-TEXT: the text source the encoder asks, and the encoder that turns the texts into the
// 18-byte packs recorded in the R-W sub-channel of the lead-in.
//
// Pack (18 bytes): 0 pack type (80h-8Fh), 1 track number (bit 7: extension), 2 sequence number
// within the block, 3 bit 7 double-byte, bits 6-4 block number, bits 3-0 character position
// (characters of the current string before this pack, 15 at most), 4-15 text, 16-17 CRC-16
// (polynomial 1021h, initial 0) over bytes 0-15, inverted, high byte first. The texts of one
// pack type run track 0 (the disc) to the last track, each ended by a zero byte, cut into
// 12-byte payloads. Each block with texts ends with three size-information packs (8Fh): the
// character code, first and last track, copyright flags, the pack count per type, the last
// sequence number and the language of each of the 8 blocks.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cd_text.h"

class CTrackList;

inline constexpr uint8_t kCDTextLanguageEnglish = 0x09;
inline constexpr uint8_t kCDTextCharsetLatin1 = 0x00;

uint16_t CDTextPackCrc(const uint8_t* pack16);

class CCDTextSource {
 public:
  virtual ~CCDTextSource() = default;
  // The block's language code; the block has no texts when every Text call answers false.
  virtual uint8_t BlockLanguage(int block) const = 0;
  virtual uint8_t FirstTrack() const = 0;
  virtual uint8_t LastTrack() const = 0;
  // The text (in the block's character code) of packType 80h-89h or 8Eh for track 0 (the disc)
  // or a track; false when there is none.
  virtual bool Text(int block, uint8_t packType, int track, std::string* text) const = 0;
};

// The source without texts: the encoder makes no packs from it.
class CEmptyCDTextSource : public CCDTextSource {
 public:
  uint8_t BlockLanguage(int) const override { return 0; }
  uint8_t FirstTrack() const override { return 1; }
  uint8_t LastTrack() const override { return 1; }
  bool Text(int, uint8_t, int, std::string*) const override { return false; }
};

// Block 0 in English and ISO 8859-1: titles, performers, songwriters, composers, arrangers and
// messages of the disc and its tracks as the list carries them, and the catalogue number as the
// disc's UPC/EAN (8Eh). With withTags a track's tag text stands in for an item it has no text
// of its own for. Borrows the list while it is used.
class CTrackListCDTextSource : public CCDTextSource {
 public:
  explicit CTrackListCDTextSource(const CTrackList& list, bool withTags = false)
      : m_list(list), m_withTags(withTags) {}
  uint8_t BlockLanguage(int block) const override {
    return block == 0 ? kCDTextLanguageEnglish : 0;
  }
  uint8_t FirstTrack() const override { return 1; }
  uint8_t LastTrack() const override;
  bool Text(int block, uint8_t packType, int track, std::string* text) const override;

 private:
  const CTrackList& m_list;
  bool m_withTags;
};

// UTF-8 to ISO 8859-1; false with a reason for a character outside Latin-1, a control
// character or a string that is not UTF-8.
bool CDTextLatin1(const std::string& utf8, std::string* latin1, std::string* why);

// Longest text the encoder takes for one item; a pack set for one block holds at most 256 packs.
inline constexpr size_t kCDTextMaxItemLength = 160;

class CCDTextEncoder {
 public:
  // Builds the packs; false, with a reason, when the texts do not fit in a block (256 packs) or
  // a text is longer than kCDTextMaxItemLength.
  bool Encode(const CCDTextSource& source, std::string* error);
  const std::vector<uint8_t>& Packs() const { return m_packs; }
  uint32_t PackCount() const { return static_cast<uint32_t>(m_packs.size() / kCDTextPackSize); }

 private:
  std::vector<uint8_t> m_packs;
};
