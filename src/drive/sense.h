#pragma once
// CSenseRecord: the drive's last error, decoded from 16 bytes of fixed-format sense data into
// an eCDError code and a short text. The mapping is one ordered rule table (sense.cpp).
//
// Lifetime: a plain value; copying copies every field. Not thread-safe by itself.

#include <cstdint>
#include <string>

#include "drive/drive_types.h"

// Sense byte 2 is FFh when the operating system call itself failed; bytes 12/13 then hold the
// high and low byte of the OS error number.
inline constexpr uint8_t kOsFailureSenseKey = 0xFF;
inline constexpr uint32_t kSenseLength = 16;

class CSenseRecord {
 public:
  CSenseRecord() { ClearSense(); }

  // Key = byte 2 (taken whole, flag bits included), ASC = byte 12, ASCQ = byte 13.
  void Decode(const uint8_t* sense16);
  void ClearSense();
  // The mapping alone; first matching rule wins, cdUnknownError when none does.
  static eCDError Map(uint8_t key, uint8_t asc, uint8_t ascq);

  eCDError GetErrorCode() const { return m_errorCode; }
  uint8_t GetSenseKey() const { return m_senseKey; }
  uint8_t GetASC() const { return m_asc; }
  uint8_t GetASCQ() const { return m_ascq; }
  // "SENSE KEY: %lX ASC: %lX ASCQ: %lX"
  const std::string& GetSenseText() const { return m_senseText; }
  const uint8_t* GetRawSense() const { return m_raw; }

 private:
  eCDError m_errorCode = cdNoAdditionalErrorData;
  uint8_t m_senseKey = 0;
  uint8_t m_asc = 0;
  uint8_t m_ascq = 0;
  std::string m_senseText;
  uint8_t m_raw[kSenseLength] = {};
};
