#pragma once
// Drive profiles of the emulated recorder: what a model of drive is (identity, capability page
// 2Ah, write parameters page 05h defaults and changeable fields, page 30h, media it reads and
// writes, write types) as data. The recorder has no code branch per profile.

#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim_medium.h"

// Bit per eSimMedia value.
constexpr uint32_t MediaBit(eSimMedia m) { return 1u << static_cast<unsigned>(m); }

struct CDriveProfile {
  std::string name;
  std::string vendor;            // INQUIRY bytes 8..15, padded with blanks
  std::string model;             // bytes 16..31
  std::string revision;          // bytes 32..35
  bool longModeCommands = true;  // false: MODE SENSE(10)/MODE SELECT(10) answer 5/20/00
  uint32_t readsMedia = 0;       // MediaBit set
  uint32_t writesMedia = 0;      // MediaBit set
  // Capability page 2Ah bytes 2..7 (read abilities, write abilities, audio/underrun, CD-DA,
  // lock/eject/loading mechanism in bits 7..5 of byte 6, volume/changer).
  uint8_t capBytes[6] = {};
  uint16_t maxReadKBps = 0;
  uint16_t bufferKB = 0;
  uint16_t maxWriteKBps = 0;
  // Write types accepted in page 05h: bit n = write type n (1 TAO, 2 SAO, 3 raw).
  uint8_t writeTypes = 0;
  // Raw data block types accepted with write type 3: bit n = type n (1, 2, 3).
  uint8_t rawBlockTypes = 0;
  // Whether the drive records R-W sub-channel data the host supplies (raw P-W writing, and the
  // CD-TEXT of a session-at-once lead-in); feature 002Eh says so.
  bool RecordsHostRw() const { return (writeTypes & 0x08) && (rawBlockTypes & 0x0C); }
  bool testWrite = false;
  bool bufferUnderrunFree = false;  // BUFE may be set in page 05h
  bool hasPage30 = false;
  bool page30Switchable = false;
  bool page30DefaultOn = false;
  // The fastest CD recording of a drive that writes DVD faster (kB/s, 1x = 150); 0 when
  // maxWriteKBps holds for CD media too.
  uint16_t maxCdWriteKBps = 0;
};

// The fastest write speed the drive offers for `medium` (kB/s).
uint16_t MaxWriteKBpsFor(const CDriveProfile& p, eSimMedia medium);

// The named profiles: "reader", "cd-writer", "dvd-writer", "legacy-cd-writer", "padded-writer".
std::vector<std::string> DriveProfileNames();
// False when the name is unknown.
bool FindDriveProfile(const std::string& name, CDriveProfile* out);
// The 26 bytes of mode page 2Ah (page code byte first) with the given current speeds.
void BuildCapabilitiesPage(const CDriveProfile& p, uint16_t readSpeed, uint16_t writeSpeed,
                           uint8_t out[26]);
