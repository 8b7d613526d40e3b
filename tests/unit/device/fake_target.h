/*
 * Execute records the call, takes the next scripted answer from the front of the queue and copies
 * its data to the caller. Tests queue answers before issuing commands and read the calls
 * afterwards. The mutex guards both containers, while two atomic counters detect commands that run
 * at the same time.
 */
#pragma once
// An in-process SCSI target for unit tests: records each command it receives (with the bytes
// sent to it) and answers from a script; by default GOOD with no data.

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/scsi_target.h"

struct CTargetCall {
  std::vector<uint8_t> cdb;
  bool dataPointerNull = true;
  uint32_t dataLength = 0;
  eScsiDirection direction = eScsiDirection::kNone;
  uint32_t timeoutSeconds = 0;
  std::vector<uint8_t> sent;
};

struct CTargetAnswer {
  CScsiOutcome outcome;
  std::vector<uint8_t> data;  // for reads
};

class CFakeTarget : public IScsiTarget {
 public:
  std::mutex mutex;
  std::vector<CTargetCall> calls;     // GUARDED_BY(mutex)
  std::deque<CTargetAnswer> answers;  // GUARDED_BY(mutex)
  std::atomic<int> inFlight{0};
  std::atomic<int> overlaps{0};

  CScsiOutcome Execute(const CScsiCommand& c) override {
    // fetch_add returns the earlier value, so anything but zero means another Execute has not
    // finished yet.
    if (inFlight.fetch_add(1) != 0) overlaps.fetch_add(1);
    CTargetCall call;
    call.cdb.assign(c.cdb, c.cdb + c.cdbLength);
    call.dataPointerNull = c.data == nullptr;
    call.dataLength = c.dataLength;
    call.direction = c.direction;
    call.timeoutSeconds = c.timeoutSeconds;
    if (c.direction == eScsiDirection::kToDevice && c.data)
      call.sent.assign(c.data, c.data + c.dataLength);
    CTargetAnswer a;
    {
      std::lock_guard<std::mutex> lock(mutex);
      calls.push_back(call);
      if (!answers.empty()) {
        a = answers.front();
        answers.pop_front();
      }
    }
    // Copies the smaller of the two sizes, so a long script entry cannot overrun the caller's
    // buffer.
    if (c.direction == eScsiDirection::kFromDevice && c.data && !a.data.empty())
      std::memcpy(c.data, a.data.data(), std::min<size_t>(a.data.size(), c.dataLength));
    inFlight.fetch_sub(1);
    return a.outcome;
  }

  size_t CallCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls.size();
  }
};

// Builds fixed-format sense: byte 7 counts the bytes after the first eight, hence 8 + 10 = 18.
inline CScsiOutcome CheckCondition(uint8_t key, uint8_t asc, uint8_t ascq) {
  CScsiOutcome o;
  o.status = 0x02;
  o.sense[0] = 0x70;
  o.sense[2] = key;
  o.sense[7] = 10;
  o.sense[12] = asc;
  o.sense[13] = ascq;
  o.senseLength = 18;
  return o;
}
