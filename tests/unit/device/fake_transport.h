#pragma once
// A transport for unit tests: records every CDB it is given, with the data that went to the
// device, and answers from a script of canned replies (data, GOOD or failure, sense).

#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "device/interface_layer.h"

struct CRecordedCommand {
  std::vector<uint8_t> cdb;
  uint32_t dataLength = 0;
  BOOL toDevice = 0;
  bool hadBuffer = false;
  bool hadSense = false;
  uint32_t timeout = 0;
  std::vector<uint8_t> sent;  // the bytes handed to the device (writes)
};

struct CCannedReply {
  BOOL ok = TRUE;
  std::vector<uint8_t> data;  // copied into the caller's buffer (reads)
  std::vector<uint8_t> sense = std::vector<uint8_t>(16, 0);
};

class CFakeTransport : public CInterfaceLayer {
 public:
  std::vector<CRecordedCommand> commands;
  std::deque<CCannedReply> replies;

  BOOL Initialize(CLog*) override { return FALSE; }
  BOOL GetDriveAddressByLetter(char, CDriveAddress&) override { return FALSE; }
  char GetDriveLetterByAddress(CDriveAddress&) override { return ' '; }
  BOOL ResetDevice(CDriveAddress&, uint32_t) override { return FALSE; }
  BOOL OpenDevice(CDriveAddress&) override { return FALSE; }
  void CloseDevice(CDriveAddress&) override {}
  BOOL Dismount(CDriveAddress&) override { return FALSE; }
  uint8_t GetDeviceType(uint8_t, uint8_t, uint8_t) override { return 31; }
  uint8_t GetAdapterCount() override { return 0; }

  BOOL Execute(const uint8_t* cdb, CDriveAddress&, uint8_t cdbLength, void* data,
               uint32_t dataLength, BOOL toDevice, uint8_t* sense,
               uint32_t timeoutSeconds) override {
    CRecordedCommand c;
    c.cdb.assign(cdb, cdb + cdbLength);
    c.dataLength = dataLength;
    c.toDevice = toDevice;
    c.hadBuffer = data != nullptr;
    c.hadSense = sense != nullptr;
    c.timeout = timeoutSeconds;
    auto* bytes = static_cast<uint8_t*>(data);
    if (toDevice && bytes != nullptr) c.sent.assign(bytes, bytes + dataLength);
    commands.push_back(c);
    CCannedReply r;
    if (!replies.empty()) {
      r = replies.front();
      replies.pop_front();
    }
    if (!toDevice && bytes != nullptr && !r.data.empty())
      std::memcpy(bytes, r.data.data(), std::min<size_t>(r.data.size(), dataLength));
    if (sense != nullptr) std::memcpy(sense, r.sense.data(), 16);
    return r.ok;
  }
};
