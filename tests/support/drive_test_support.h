#pragma once
// Shared pieces of the drive-layer unit tests: canned INQUIRY and mode-page replies, and a
// small scripted drive (INQUIRY, page 2Ah, features, page 30h) behind CFakeTransport.

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "support/fake_transport.h"

inline std::vector<uint8_t> InquiryReply(const char* vendor8, const char* model16,
                                         const char* rev4) {
  std::vector<uint8_t> d(36, ' ');
  d[0] = 5;
  d[1] = 0x80;
  d[2] = 0, d[3] = 2, d[4] = 31, d[5] = d[6] = d[7] = 0;
  std::memcpy(d.data() + 8, vendor8, std::min<size_t>(8, std::strlen(vendor8)));
  std::memcpy(d.data() + 16, model16, std::min<size_t>(16, std::strlen(model16)));
  std::memcpy(d.data() + 32, rev4, std::min<size_t>(4, std::strlen(rev4)));
  return d;
}

inline std::vector<uint8_t> ModeSense10Reply(const std::vector<uint8_t>& page) {
  std::vector<uint8_t> d(8 + page.size(), 0);
  d[1] = static_cast<uint8_t>(page.size() + 6);
  std::copy(page.begin(), page.end(), d.begin() + 8);
  return d;
}

// A feature descriptor reply of GET CONFIGURATION: 8-byte header, then the descriptor.
inline std::vector<uint8_t> FeatureReply(uint16_t code, bool current, std::vector<uint8_t> data) {
  std::vector<uint8_t> d(8 + 4 + data.size(), 0);
  const uint32_t len = static_cast<uint32_t>(d.size() - 4);
  d[3] = static_cast<uint8_t>(len);
  d[8] = code >> 8, d[9] = code & 0xFF;
  d[10] = current ? 1 : 0;
  d[11] = static_cast<uint8_t>(data.size());
  std::copy(data.begin(), data.end(), d.begin() + 12);
  return d;
}

struct CDriveScript {
  std::vector<uint8_t> inquiry;
  std::vector<uint8_t> capabilities = std::vector<uint8_t>(26, 0);
  std::map<uint16_t, std::vector<uint8_t>> features;  // feature data bytes (after the 4-byte head)
  std::vector<uint8_t> underrunCurrent;               // empty: page 30h refused
  std::vector<uint8_t> underrunChangeable;            // empty: refused
  bool inquiryFails = false;

  CReply Answer(const CSentCommand& c) const {
    switch (c.cdb[0]) {
      case 0x12:
        return inquiryFails ? Check(4, 0x3E, 0x01) : Good(inquiry);
      case 0x5A: {
        const uint8_t page = c.cdb[2] & 0x3F, pc = c.cdb[2] >> 6;
        if (page == 0x2A) return Good(ModeSense10Reply(capabilities));
        if (page == 0x05) return Good(ModeSense10Reply(std::vector<uint8_t>{0x05, 0x32}));
        if (page == 0x30) {
          const auto& p = pc == 1 ? underrunChangeable : underrunCurrent;
          if (p.empty()) return Check(5, 0x24, 0);
          return Good(ModeSense10Reply(p));
        }
        return Check(5, 0x24, 0);
      }
      case 0x46: {
        const uint16_t code = static_cast<uint16_t>(c.cdb[2] << 8 | c.cdb[3]);
        auto it = features.find(code);
        if (it == features.end()) return Good(std::vector<uint8_t>(8, 0));
        return Good(FeatureReply(code, true, it->second));
      }
      default:
        return Good();
    }
  }
};

// Page 2Ah with the given read/write ability bytes.
inline std::vector<uint8_t> CapsPage(uint8_t reads, uint8_t writes, uint8_t audio = 0) {
  std::vector<uint8_t> p(26, 0);
  p[0] = 0x2A, p[1] = 24, p[2] = reads, p[3] = writes, p[4] = audio;
  p[8] = 0x1B, p[9] = 0x90, p[18] = 0x1B, p[19] = 0x90;
  return p;
}
