#pragma once
// The transport the unit tests put under a drive or a writer: it records every CDB (with the
// drive's address, length, direction, time-out and the bytes sent) and answers from queued
// replies first, then through a handler chosen by the test, so a test can play a drive that
// refuses one command form, stays becoming ready, or returns canned pages.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "device/interface_layer.h"

struct CSentCommand {
  char letter = ' ';
  uint8_t adapter = 0, target = 0;
  std::vector<uint8_t> cdb;
  uint32_t dataLength = 0;
  BOOL toDevice = 0;
  bool hadBuffer = false;
  bool hadSense = false;
  uint32_t timeout = 0;
  std::vector<uint8_t> sent;  // the bytes handed to the device (writes)
};

struct CReply {
  bool ok = true;
  std::vector<uint8_t> data;  // copied into the caller's buffer (reads)
  uint8_t key = 0, asc = 0, ascq = 0;
  bool noSense = false;           // a failure of the carrier: all sense bytes zero
  std::vector<uint8_t> rawSense;  // when given: the 16 sense bytes as they are
};

inline CReply Good(std::vector<uint8_t> data = {}) {
  CReply r;
  r.data = std::move(data);
  return r;
}
inline CReply Check(uint8_t key, uint8_t asc, uint8_t ascq) {
  CReply r;
  r.ok = false;
  r.key = key, r.asc = asc, r.ascq = ascq;
  return r;
}
// A failure that comes back without any sense data.
inline CReply NoSense() {
  CReply r;
  r.ok = false;
  r.noSense = true;
  return r;
}

class CFakeTransport : public CInterfaceLayer {
 public:
  std::vector<CSentCommand> commands;
  std::deque<CReply> replies;  // answers the next commands in order, before the handler
  std::function<CReply(const CSentCommand&)> handler = [](const CSentCommand&) { return Good(); };
  int opens = 0, closes = 0;
  bool letterOk = true;
  bool initializeOk = true;
  // Peripheral device types by (adapter, target); 31 elsewhere.
  std::map<std::pair<int, int>, uint8_t> deviceTypes;
  uint8_t adapters = 0;
  std::vector<std::pair<int, int>> typeQueries;

  BOOL Initialize(CLog*) override { return initializeOk ? TRUE : FALSE; }
  BOOL GetDriveAddressByLetter(char letter, CDriveAddress& d) override {
    d.driveLetter = letter;
    d.hostAdapter = d.target = d.lun = 0;
    return letterOk;
  }
  char GetDriveLetterByAddress(CDriveAddress& d) override {
    return static_cast<char>('M' + d.target);
  }
  BOOL ResetDevice(CDriveAddress&, uint32_t) override { return TRUE; }
  BOOL OpenDevice(CDriveAddress&) override {
    ++opens;
    return TRUE;
  }
  void CloseDevice(CDriveAddress&) override { ++closes; }
  BOOL Dismount(CDriveAddress&) override { return TRUE; }
  uint8_t GetDeviceType(uint8_t ha, uint8_t target, uint8_t) override {
    typeQueries.emplace_back(ha, target);
    auto it = deviceTypes.find({ha, target});
    return it == deviceTypes.end() ? 31 : it->second;
  }
  uint8_t GetAdapterCount() override { return adapters; }

  BOOL Execute(const uint8_t* cdb, CDriveAddress& drive, uint8_t cdbLength, void* data,
               uint32_t dataLength, BOOL toDevice, uint8_t* sense,
               uint32_t timeoutSeconds) override {
    CSentCommand c;
    c.letter = drive.driveLetter;
    c.adapter = drive.hostAdapter;
    c.target = drive.target;
    c.cdb.assign(cdb, cdb + cdbLength);
    c.dataLength = dataLength;
    c.toDevice = toDevice;
    c.hadBuffer = data != nullptr;
    c.hadSense = sense != nullptr;
    c.timeout = timeoutSeconds;
    auto* bytes = static_cast<uint8_t*>(data);
    if (toDevice && bytes) c.sent.assign(bytes, bytes + dataLength);
    commands.push_back(c);
    CReply r;
    if (!replies.empty()) {
      r = std::move(replies.front());
      replies.pop_front();
    } else {
      r = handler(c);
    }
    if (!toDevice && bytes && !r.data.empty())
      std::memcpy(bytes, r.data.data(), std::min<size_t>(r.data.size(), dataLength));
    if (sense) {
      std::memset(sense, 0, 16);
      if (!r.rawSense.empty()) {
        std::memcpy(sense, r.rawSense.data(), std::min<size_t>(16, r.rawSense.size()));
      } else if (!r.ok && !r.noSense) {
        sense[0] = 0x70;
        sense[2] = r.key;
        sense[7] = 10;
        sense[12] = r.asc;
        sense[13] = r.ascq;
      }
    }
    return r.ok ? TRUE : FALSE;
  }

  size_t CountOpcode(uint8_t op) const {
    size_t n = 0;
    for (const auto& c : commands) n += !c.cdb.empty() && c.cdb[0] == op;
    return n;
  }
  std::vector<CSentCommand> Sent(uint8_t op) const {
    std::vector<CSentCommand> v;
    for (const auto& c : commands)
      if (!c.cdb.empty() && c.cdb[0] == op) v.push_back(c);
    return v;
  }
};
