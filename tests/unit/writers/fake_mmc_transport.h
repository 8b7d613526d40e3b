#pragma once
// A transport that plays a CD recorder for the CD writer's unit tests: it keeps a write
// parameters page (05h) that MODE SENSE returns and MODE SELECT replaces, records every CDB with
// its time-out and the bytes sent, and answers chosen opcodes with scripted sense data.

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "support/fake_transport.h"

struct CSense3 {
  uint8_t key, asc, ascq;
};

class CFakeMmcTransport : public CFakeTransport {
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
    adapters = 1;
    handler = [this](const CSentCommand& c) { return Answer(c); };
  }

  // Replies for the next commands of an opcode, used up in order; GOOD once empty.
  std::map<uint8_t, std::deque<CSense3>> script;
  // Answer every command of this opcode with this sense (a drive that stays busy).
  std::map<uint8_t, CSense3> always;
  // Transport failures without any sense data for the next n commands of an opcode.
  std::map<uint8_t, int> noSense;

  const std::vector<uint8_t>& Page05() const { return m_page05; }
  // The last page 05h the writer selected (page bytes, header removed).
  std::vector<uint8_t> LastSelectedPage() const {
    for (auto it = commands.rbegin(); it != commands.rend(); ++it)
      if (it->cdb[0] == 0x55 && it->sent.size() > 8) return {it->sent.begin() + 8, it->sent.end()};
    return {};
  }

 private:
  CReply Answer(const CSentCommand& c) {
    const uint8_t op = c.cdb[0];
    if (auto it = noSense.find(op); it != noSense.end() && it->second > 0) {
      --it->second;
      return NoSense();
    }
    if (auto it = always.find(op); it != always.end())
      return Check(it->second.key, it->second.asc, it->second.ascq);
    if (auto it = script.find(op); it != script.end() && !it->second.empty()) {
      const CSense3 r = it->second.front();
      it->second.pop_front();
      if (r.key != 0 || r.asc != 0 || r.ascq != 0) return Check(r.key, r.asc, r.ascq);
    }
    if (op == 0x5A && (c.cdb[2] & 0x3F) == 0x05 && c.hadBuffer) {  // MODE SENSE(10), page 05h
      std::vector<uint8_t> out(c.dataLength, 0);
      const uint32_t modeLength = 6 + static_cast<uint32_t>(m_page05.size());
      out[0] = static_cast<uint8_t>(modeLength >> 8);
      out[1] = static_cast<uint8_t>(modeLength);
      std::memcpy(out.data() + 8, m_page05.data(),
                  std::min<size_t>(m_page05.size(), c.dataLength - 8));
      return Good(std::move(out));
    }
    if (op == 0x55 && c.sent.size() > 8 && c.sent[8] == 0x05)  // MODE SELECT(10) of page 05h
      m_page05.assign(c.sent.begin() + 8, c.sent.end());
    return Good();
  }

  std::vector<uint8_t> m_page05;
};
