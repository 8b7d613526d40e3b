#pragma once
// A transport that plays a CD recorder for the CD writer's unit tests: it keeps a write
// parameters page (05h) that MODE SENSE returns and MODE SELECT replaces, records every CDB with
// its time-out and the bytes sent, and answers chosen opcodes with scripted sense data.

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "device/interface_layer.h"

struct CSentCdb {
  std::vector<uint8_t> cdb;  // cdbLength bytes
  uint32_t dataLength = 0;
  BOOL toDevice = 0;
  uint32_t timeout = 0;
  std::vector<uint8_t> sent;
};

struct CSense3 {
  uint8_t key, asc, ascq;
};

class CFakeMmcTransport : public CInterfaceLayer {
 public:
  CFakeMmcTransport() {
    // Page 05h, length 50, with bits the writer must leave alone: LS_V (byte 2 bit 5), copy and
    // FP (byte 3 bits 5..4), byte 4 bits 7..4, and a host application code in byte 7.
    m_page05.assign(52, 0);
    m_page05[0] = 0x05;
    m_page05[1] = 0x32;
    m_page05[2] = 0x20 | 0x02;
    m_page05[3] = 0x30 | 0x05;
    m_page05[4] = 0xA0 | 0x01;
    m_page05[7] = 0x11;
    m_page05[8] = 0x10;
    m_page05[10] = 0xFF;
    m_page05[14] = 0x12;
  }

  std::vector<CSentCdb> sent;
  // Replies for the next commands of an opcode, used up in order; GOOD once empty.
  std::map<uint8_t, std::deque<CSense3>> script;
  // Answer every command of this opcode with this sense (a drive that stays busy).
  std::map<uint8_t, CSense3> always;
  // Transport failures without any sense data for the next n commands of an opcode.
  std::map<uint8_t, int> noSense;

  const std::vector<uint8_t>& Page05() const { return m_page05; }
  std::vector<CSentCdb> Sent(uint8_t opcode) const {
    std::vector<CSentCdb> v;
    for (const auto& c : sent)
      if (!c.cdb.empty() && c.cdb[0] == opcode) v.push_back(c);
    return v;
  }
  // The last page 05h the writer selected (page bytes, header removed).
  std::vector<uint8_t> LastSelectedPage() const {
    for (auto it = sent.rbegin(); it != sent.rend(); ++it)
      if (it->cdb[0] == 0x55 && it->sent.size() > 8) return {it->sent.begin() + 8, it->sent.end()};
    return {};
  }

  BOOL Initialize(CLog*) override { return TRUE; }
  BOOL GetDriveAddressByLetter(char letter, CDriveAddress& d) override {
    d.driveLetter = letter;
    return TRUE;
  }
  char GetDriveLetterByAddress(CDriveAddress&) override { return ' '; }
  BOOL ResetDevice(CDriveAddress&, uint32_t) override { return TRUE; }
  BOOL OpenDevice(CDriveAddress&) override { return TRUE; }
  void CloseDevice(CDriveAddress&) override {}
  BOOL Dismount(CDriveAddress&) override { return TRUE; }
  uint8_t GetDeviceType(uint8_t, uint8_t, uint8_t) override { return 5; }
  uint8_t GetAdapterCount() override { return 1; }

  BOOL Execute(const uint8_t* cdb, CDriveAddress&, uint8_t cdbLength, void* data,
               uint32_t dataLength, BOOL toDevice, uint8_t* sense, uint32_t timeout) override {
    CSentCdb c;
    c.cdb.assign(cdb, cdb + cdbLength);
    c.dataLength = dataLength;
    c.toDevice = toDevice;
    c.timeout = timeout;
    if (toDevice && data != nullptr)
      c.sent.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + dataLength);
    sent.push_back(c);
    uint8_t s[16] = {};
    const uint8_t op = cdb[0];
    auto fail = [&](CSense3 r) {
      s[0] = 0x70;
      s[2] = r.key;
      s[7] = 10;
      s[12] = r.asc;
      s[13] = r.ascq;
      if (sense != nullptr) std::memcpy(sense, s, 16);
      return FALSE;
    };
    if (auto it = noSense.find(op); it != noSense.end() && it->second > 0) {
      --it->second;
      if (sense != nullptr) std::memset(sense, 0, 16);
      return FALSE;
    }
    if (auto it = always.find(op); it != always.end()) return fail(it->second);
    if (auto it = script.find(op); it != script.end() && !it->second.empty()) {
      const CSense3 r = it->second.front();
      it->second.pop_front();
      if (r.key != 0 || r.asc != 0 || r.ascq != 0) return fail(r);
    }
    if (op == 0x5A && (cdb[2] & 0x3F) == 0x05 && data != nullptr) {  // MODE SENSE(10), page 05h
      auto* out = static_cast<uint8_t*>(data);
      std::memset(out, 0, dataLength);
      const uint32_t modeLength = 6 + static_cast<uint32_t>(m_page05.size());
      out[0] = static_cast<uint8_t>(modeLength >> 8);
      out[1] = static_cast<uint8_t>(modeLength);
      std::memcpy(out + 8, m_page05.data(), std::min<size_t>(m_page05.size(), dataLength - 8));
    }
    if (op == 0x55 && c.sent.size() > 8 && c.sent[8] == 0x05)  // MODE SELECT(10) of page 05h
      m_page05.assign(c.sent.begin() + 8, c.sent.end());
    if (sense != nullptr) std::memcpy(sense, s, 16);
    return TRUE;
  }

 private:
  std::vector<uint8_t> m_page05;
};
