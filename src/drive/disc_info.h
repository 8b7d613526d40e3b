#pragma once
// The raw records the drive keeps about its medium: disc information (READ DISC INFORMATION),
// table of contents (READ TOC format 0), ATIP (READ TOC format 4) and track information
// (READ TRACK INFORMATION), each with the accessors the upper layers read.
//
// Plain values; the drive object owns one of each (the track record is the caller's).

#include <cstdint>
#include <cstring>
#include <string>

#include "drive/drive_types.h"
#include "platform/automation.h"

inline constexpr uint32_t kDiscInfoLength = 134;
inline constexpr uint32_t kTocLength = 804;
inline constexpr uint32_t kAtipLength = 32;
inline constexpr uint32_t kTrackInfoLength = 36;

struct CDiscInfoRecord {
  uint8_t data[kDiscInfoLength] = {};
  BOOL valid = 0;
  int32_t mediaType = mtNotLoaded;

  void Reset() {
    std::memset(data, 0, sizeof data);
    valid = 0;
    mediaType = mtNotLoaded;
  }
  eDiscStatus GetDiscStatus() const {
    return valid ? static_cast<eDiscStatus>(data[2] & 0x03) : dsUnknown;
  }
  eSessionStatus GetLastSessionStatus() const {
    return valid ? static_cast<eSessionStatus>((data[2] >> 2) & 0x03) : ssEmpty;
  }
  BOOL IsErasable() const { return valid ? (data[2] >> 4) & 1 : 0; }
  eDiscType GetDiscType() const {
    if (!valid || mediaType == mtDVDRam) return dtUnknown;
    return static_cast<eDiscType>(data[8]);
  }
  int32_t GetMediaType() const { return valid ? mediaType : static_cast<int32_t>(mtNotLoaded); }
  uint32_t GetSessionCount() const { return valid ? data[9] * 256u + data[4] : 0; }
  uint32_t GetLastTrackInLastSession() const { return valid ? data[11] * 256u + data[6] : 0; }
  // Lead-in start of the last session as a frame count (M*4500 + S*75 + F).
  uint32_t GetLastLeadInStartFrames() const {
    return valid ? data[17] * 4500u + data[18] * 75u + data[19] : 0;
  }
  uint8_t GetBackgroundFormatStatus() const { return valid ? data[7] & 0x03 : 0; }
  // Whether another session may be added: rewritable DVDs always, write-once media and CDs
  // only while the last session is still empty.
  BOOL IsAppendable() const {
    if (!valid) return 0;
    switch (mediaType) {
      case mtDVDRam:
      case mtDVDMRW:
      case mtDVDPRW:
        return 1;
      case mtDVDMR:
      case mtDVDPR:
      case mtCDRW:
      case mtCD:
        return GetLastSessionStatus() == ssEmpty ? 1 : 0;
      default:
        return 0;
    }
  }
};

struct CTocRecord {
  uint8_t data[kTocLength] = {};

  uint8_t GetLastTrack() const { return data[3]; }
  // Descriptor k (k >= 1) is the k-th descriptor of the response: track numbers start at 1.
  uint32_t GetTrackStart(uint32_t k) const;
  uint32_t GetTrackLength(uint32_t k) const { return GetTrackStart(k + 1) - GetTrackStart(k); }
  BOOL IsAudioTrack(uint32_t k) const;
};

struct CAtipRecord {
  uint8_t data[kAtipLength] = {};
};

struct CTrackInfoRecord {
  uint8_t data[kTrackInfoLength] = {};
  BOOL valid = 0;

  BOOL IsNextWritableAddressValid() const { return data[7] & 1; }
  uint32_t GetNextWritableAddress() const;
  uint32_t GetFreeBlocks() const;
};

// "MM:SS:FF-MM:SS:FF": lead-in start and last possible lead-out start of the ATIP.
std::string FormatATIP(const CAtipRecord& atip);
