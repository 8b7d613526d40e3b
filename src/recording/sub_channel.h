#pragma once
// Sub-channel frames and the generator that turns a cue sheet into the P and Q sub-channel of
// every block of a raw disc-at-once recording: the table of contents in the lead-in, positions,
// catalogue number and ISRC in the program area, and the lead-out.
//
// Q (12 bytes): CTRL/ADR, then by mode: 1 TNO INDEX MIN SEC FRAME ZERO AMIN ASEC AFRAME (in the
// lead-in TNO 0, POINT and PMIN PSEC PFRAME), 2 thirteen catalogue digits, 3 the ISRC; byte 9 is
// AFRAME in every mode; bytes 10-11 the CRC-16 (polynomial 1021h, initial 0) over bytes 0-9.
// CPQFrame (16 bytes): Q as computed, 3 zero bytes, the P flag (80h). CPWFrame (96 bytes): one
// byte per symbol, bit 7 P, bit 6 Q (byte k of Q in the bits of bytes 8k..8k+7, most significant
// first) with the CRC inverted as it is recorded on the disc; bits 5-0 carry R-W.
//
// Not thread-safe; the writer's worker thread owns its generator.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/crc16.h"
#include "recording/cue_sheet.h"
#include "tracks/msf.h"

inline uint16_t SubChannelQCrc(const uint8_t* q10) { return Crc16Ccitt(q10, 10); }

class CSubChannelFrame {
 public:
  virtual ~CSubChannelFrame() = default;
  // A new frame of the same type for Q mode 1, 2 or 3 (ADR of the same number).
  virtual std::unique_ptr<CSubChannelFrame> Create(int mode) const = 0;
  virtual uint32_t Size() const = 0;
  // The frame's bytes as they follow the 2352 main-data bytes; valid after ComputeCrc.
  virtual const uint8_t* Bytes() = 0;

  void SetP(bool on) { m_p = on; }
  bool P() const { return m_p; }
  void SetCtrl(uint8_t ctrl) { m_q[0] = static_cast<uint8_t>((ctrl & 0xF0) | (m_q[0] & 0x0F)); }
  // Each takes 0..99 as BCD and stores larger values (POINT A0h-A2h, TNO AAh) as they are.
  void SetTno(uint8_t v) { m_q[1] = Bcd(v); }
  void SetIndex(uint8_t v) { m_q[2] = Bcd(v); }  // POINT in the lead-in
  void SetMin(uint8_t v) { m_q[3] = Bcd(v); }
  void SetSec(uint8_t v) { m_q[4] = Bcd(v); }
  void SetFrame(uint8_t v) { m_q[5] = Bcd(v); }
  void SetAMin(uint8_t v) { m_q[7] = Bcd(v); }  // PMIN in the lead-in
  void SetASec(uint8_t v) { m_q[8] = Bcd(v); }
  void SetAFrame(uint8_t v) { m_q[9] = Bcd(v); }
  void SetPSecRaw(uint8_t v) { m_q[8] = v; }  // the disc type of POINT A0h is not BCD
  void SetTime(uint32_t frames);              // MIN SEC FRAME
  void SetAbsolute(uint32_t frames);          // AMIN ASEC AFRAME
  // Mode 2: thirteen ASCII digits (or values 0-9).
  void SetCatalogue(const uint8_t* digits13);
  // Mode 3: twelve ASCII characters: country (2) and owner (3), year (2) and serial (5) digits.
  void SetIsrc(const uint8_t* chars12);
  void ComputeCrc();
  const uint8_t* Q() const { return m_q; }

 protected:
  explicit CSubChannelFrame(int mode) { m_q[0] = static_cast<uint8_t>(mode & 0x0F); }
  static uint8_t Bcd(uint8_t v) {
    return v <= 99 ? static_cast<uint8_t>(((v / 10) << 4) | (v % 10)) : v;
  }

  uint8_t m_q[12] = {};
  bool m_p = false;
};

class CPQFrame : public CSubChannelFrame {
 public:
  explicit CPQFrame(int mode = 1) : CSubChannelFrame(mode) {}
  std::unique_ptr<CSubChannelFrame> Create(int mode) const override {
    return std::make_unique<CPQFrame>(mode);
  }
  uint32_t Size() const override { return 16; }
  const uint8_t* Bytes() override;

 private:
  uint8_t m_bytes[16] = {};
};

class CPWFrame : public CSubChannelFrame {
 public:
  explicit CPWFrame(int mode = 1) : CSubChannelFrame(mode) {}
  std::unique_ptr<CSubChannelFrame> Create(int mode) const override {
    return std::make_unique<CPWFrame>(mode);
  }
  uint32_t Size() const override { return 96; }
  const uint8_t* Bytes() override;
  // R-W symbols (6 bits each) put into bits 5-0 of the 96 bytes; cleared by passing null.
  void SetRW(const uint8_t* symbols96) {
    if (symbols96) {
      for (int k = 0; k < 96; ++k) m_rw[k] = static_cast<uint8_t>(symbols96[k] & 0x3F);
    } else {
      std::fill(std::begin(m_rw), std::end(m_rw), 0);
    }
  }

 private:
  uint8_t m_bytes[96] = {};
  uint8_t m_rw[96] = {};
};

class CSubChannelGenerator {
 public:
  CSubChannelGenerator() = default;
  virtual ~CSubChannelGenerator();

  // discTypeCode 0, 16 or 32 gives the disc type 00h, 10h or 20h (PSEC of POINT A0h); any other
  // value returns 1 and sets nothing up. Returns 0 for a cue sheet ValidateCueSheet refuses.
  // leadInStart: the disc's lead-in start time; the lead-in begins at its frames - 450150.
  int InitSubChannel(const CSubChannelFrame& prototype, int discTypeCode, const CueSheet& cue,
                     const CMSF& leadInStart);
  // The frame of the block at address; addresses are asked for one after the other.
  CSubChannelFrame& NextFrame(int32_t address);
  // count blocks: 2352 bytes of main data each, followed by its frame.
  void BuildRawBlocks(int32_t address, const uint8_t* mainData, uint32_t count,
                      uint8_t* destination);

  uint32_t SubChannelFrameSize() const { return m_prototype ? m_prototype->Size() : 0; }
  const CCueSummary& CueSummary() const { return m_summary; }
  size_t TocEntries() const { return m_toc.size(); }
  // True while the frames being generated are those of the lead-in.
  bool InLeadIn() const { return m_current >= 0 && m_entries[m_current][1] == 0; }

 private:
  using Entry = std::array<uint8_t, 8>;
  static uint32_t TimeOf(const Entry& e) { return e[5] * 4500u + e[6] * 75u + e[7]; }
  static bool IsPosition(const Entry& e) { return (e[0] & 0x0F) == 1; }
  int NextPositionEntry(int from) const;
  void Advance();

  std::unique_ptr<CSubChannelFrame> m_prototype;
  std::vector<Entry> m_entries;
  uint8_t m_discType = 0;
  CCueSummary m_summary;
  int m_current = -1;
  int32_t m_address = 0;
  int32_t m_relative = 0;
  int32_t m_nextChange = 0;
  int32_t m_nextTrackStart = 0;
  int32_t m_leadOutLba = 0;
  std::vector<std::unique_ptr<CSubChannelFrame>> m_toc;
  size_t m_tocCursor = 0;
  int m_tocRepeat = 0;
  std::unique_ptr<CSubChannelFrame> m_position, m_catalogue, m_isrc;
  bool m_cataloguePresent = false, m_cataloguePending = false;
  bool m_isrcPresent = false, m_isrcPending = false;
};
