/*
 * Holds the emulated drive models as a constant table and answers lookups on it. A caller picks an
 * entry by name with FindDriveProfile and gets its own copy, which then parameterises the command
 * handlers: media masks, write types and speed limits decide what they accept. MaxWriteKBpsFor and
 * BuildCapabilitiesPage work purely on the profile they are handed, so they need no earlier call
 * and keep no state. The table is the one shared object, and it is const.
 */
#include "sim/drive_profile.h"

#include <algorithm>
#include <cstring>

#include "platform/endian.h"

namespace {

constexpr uint32_t kCdRead = MediaBit(eSimMedia::kCdRom) | MediaBit(eSimMedia::kAudioCd) |
                             MediaBit(eSimMedia::kCdR) | MediaBit(eSimMedia::kCdRw);
// The kDvdRom bit also serves as the test for a DVD drive: without it CmdReadDvdStructure answers
// kInvalidOpcode.
constexpr uint32_t kDvdRead = MediaBit(eSimMedia::kDvdRom) | MediaBit(eSimMedia::kDvdR) |
                              MediaBit(eSimMedia::kDvdRw) | MediaBit(eSimMedia::kDvdPlusR) |
                              MediaBit(eSimMedia::kDvdPlusRw) | MediaBit(eSimMedia::kDvdRam);
// Leaves out the pressed types kCdRom and kAudioCd, so a write mask stays a subset of the matching
// read mask.
constexpr uint32_t kCdWrite = MediaBit(eSimMedia::kCdR) | MediaBit(eSimMedia::kCdRw);
constexpr uint32_t kDvdWrite = MediaBit(eSimMedia::kDvdR) | MediaBit(eSimMedia::kDvdRw) |
                               MediaBit(eSimMedia::kDvdPlusR) | MediaBit(eSimMedia::kDvdPlusRw) |
                               MediaBit(eSimMedia::kDvdRam);

// Page 2Ah byte 6: bit 0 lock supported, bit 3 eject supported, bits 7..5 = 001b tray.
constexpr uint8_t kTrayLockEject = 0x29;

// Page 2Ah byte 2: read CD-R 01h, CD-RW 02h, method 2 04h, DVD-ROM 08h, DVD-R 10h, DVD-RAM 20h.
// Byte 3: write CD-R 01h, CD-RW 02h, test write 04h, DVD-R 10h, DVD-RAM 20h. Byte 4: audio play
// 01h, mode 2 form 1/2 30h, multi-session 40h, BUF 80h. Byte 5: CD-DA commands 01h, accurate
// stream 02h, R-W 04h. Byte 7: separate volume 01h, separate mute 02h.
const std::vector<CDriveProfile>& Profiles() {
  // Built once, on the first call. Related facts are repeated per entry and must be changed
  // together: test write is both testWrite and bit 04h of capBytes[1], underrun protection both
  // bufferUnderrunFree and bit 80h of capBytes[2]. Initialisers must follow the member order of
  // CDriveProfile; an omitted maxCdWriteKBps stays 0.
  static const std::vector<CDriveProfile> kProfiles = {
      {.name = "reader",
       .vendor = "ORVANESI",
       .model = "VIRTUAL-CDROM-48",
       .revision = "1.00",
       .longModeCommands = true,
       .readsMedia = kCdRead,
       .writesMedia = 0,
       .capBytes = {0x07, 0x00, 0x71, 0x03, kTrayLockEject, 0x03},
       .maxReadKBps = 7056,
       .bufferKB = 128,
       .maxWriteKBps = 0,
       .writeTypes = 0,
       .rawBlockTypes = 0,
       .testWrite = false,
       .bufferUnderrunFree = false,
       .hasPage30 = false,
       .page30Switchable = false,
       .page30DefaultOn = false},
      {.name = "cd-writer",
       .vendor = "ORVANESI",
       .model = "VIRTUAL-CDRW-52X",
       .revision = "1.00",
       .longModeCommands = true,
       .readsMedia = kCdRead,
       .writesMedia = kCdWrite,
       .capBytes = {0x07, 0x07, 0xF1, 0x07, kTrayLockEject, 0x03},
       .maxReadKBps = 7800,
       .bufferKB = 2048,
       .maxWriteKBps = 7800,
       .writeTypes = 0x0E /* TAO, SAO, raw */,
       .rawBlockTypes = 0x0E /* 1, 2, 3 */,
       .testWrite = true,
       .bufferUnderrunFree = true,
       .hasPage30 = true,
       .page30Switchable = true,
       .page30DefaultOn = true},
      {.name = "dvd-writer",
       .vendor = "ORVANESI",
       .model = "VIRTUAL-DVDRW-16",
       .revision = "1.00",
       .longModeCommands = true,
       .readsMedia = kCdRead | kDvdRead,
       .writesMedia = kCdWrite | kDvdWrite,
       .capBytes = {0x3F, 0x37, 0xF1, 0x07, kTrayLockEject, 0x03},
       .maxReadKBps = 22160,
       .bufferKB = 2048,
       .maxWriteKBps = 22160,
       .writeTypes = 0x0F /* packet/incremental, TAO, SAO, raw */,
       .rawBlockTypes = 0x0E,
       .testWrite = true,
       .bufferUnderrunFree = true,
       .hasPage30 = false,
       .page30Switchable = false,
       .page30DefaultOn = false,
       .maxCdWriteKBps = 7800 /* 52x: no CD recorder writes faster */},
      {.name = "legacy-cd-writer",
       .vendor = "ORVANESI",
       .model = "VIRTUAL-CDR-4X6B",
       .revision = "0.90",
       .longModeCommands = false,
       .readsMedia = kCdRead,
       .writesMedia = kCdWrite,
       .capBytes = {0x03, 0x03, 0x71, 0x01, kTrayLockEject, 0x03},
       .maxReadKBps = 1058,
       .bufferKB = 512,
       .maxWriteKBps = 706,
       .writeTypes = 0x0A /* TAO, raw: no session-at-once */,
       .rawBlockTypes = 0x0A /* 1 and 3 */,
       .testWrite = false,
       .bufferUnderrunFree = false,
       .hasPage30 = false,
       .page30Switchable = false,
       .page30DefaultOn = false},
      {.name = "padded-writer",
       .vendor = "ORVANE",
       .model = "PADDED CDRW",
       .revision = "2.1",
       .longModeCommands = true,
       .readsMedia = kCdRead,
       .writesMedia = kCdWrite,
       .capBytes = {0x07, 0x07, 0x71, 0x03, kTrayLockEject, 0x03},
       .maxReadKBps = 5292,
       .bufferKB = 1024,
       .maxWriteKBps = 3528,
       .writeTypes = 0x0E,
       .rawBlockTypes = 0x0A /* 1 and 3 */,
       .testWrite = true,
       .bufferUnderrunFree = false,
       .hasPage30 = true /* protection always on, not switchable */,
       .page30Switchable = false,
       .page30DefaultOn = true},
  };
  return kProfiles;
}

}  // namespace

std::vector<std::string> DriveProfileNames() {
  std::vector<std::string> names;
  for (const auto& p : Profiles()) names.push_back(p.name);
  return names;
}

// Exact, case-sensitive match by linear scan. On a miss *out is left untouched, so check the
// result before using it; out must not be null.
bool FindDriveProfile(const std::string& name, CDriveProfile* out) {
  for (const auto& p : Profiles())
    if (p.name == name) {
      *out = p;
      return true;
    }
  return false;
}

uint16_t MaxWriteKBpsFor(const CDriveProfile& p, eSimMedia medium) {
  // The CD limit applies only when set and lower than the general one: "dvd-writer" gives 7800 for
  // CD-R but 22160 for DVD-R, while "legacy-cd-writer" has 0 here and gives 706.
  if (IsCdMedia(medium) && p.maxCdWriteKBps != 0 && p.maxCdWriteKBps < p.maxWriteKBps)
    return p.maxCdWriteKBps;
  return p.maxWriteKBps;
}

void BuildCapabilitiesPage(const CDriveProfile& p, uint16_t readSpeed, uint16_t writeSpeed,
                           uint8_t out[26]) {
  // Bytes 16, 17 and 22 to 25 are not stored below, so they reach the host as the zeros set here.
  std::memset(out, 0, 26);
  out[0] = 0x2A;
  out[1] = 24;  // page length: bytes 2..25
  // capBytes[n] lands in page byte n + 2, so the tray and lock bits of capBytes[4] become byte 6.
  std::memcpy(out + 2, p.capBytes, 6);
  // Multi-byte fields are big-endian: 7056 (1B90h) is stored as 1Bh, 90h.
  StoreBE16(out + 8, p.maxReadKBps);
  StoreBE16(out + 10, 256);  // volume levels
  StoreBE16(out + 12, p.bufferKB);
  // The current speeds are stored as passed, without clamping; CmdSetCdSpeed is where a request is
  // limited to the profile's maximum.
  StoreBE16(out + 14, readSpeed);
  StoreBE16(out + 18, p.maxWriteKBps);
  StoreBE16(out + 20, writeSpeed);
}
