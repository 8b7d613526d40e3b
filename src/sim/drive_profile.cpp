#include "sim/drive_profile.h"

#include <algorithm>
#include <cstring>

#include "platform/endian.h"

namespace {

constexpr uint32_t kCdRead = MediaBit(eSimMedia::kCdRom) | MediaBit(eSimMedia::kAudioCd) |
                             MediaBit(eSimMedia::kCdR) | MediaBit(eSimMedia::kCdRw);
constexpr uint32_t kDvdRead = MediaBit(eSimMedia::kDvdRom) | MediaBit(eSimMedia::kDvdR) |
                              MediaBit(eSimMedia::kDvdRw) | MediaBit(eSimMedia::kDvdPlusR) |
                              MediaBit(eSimMedia::kDvdPlusRw) | MediaBit(eSimMedia::kDvdRam);
constexpr uint32_t kCdWrite = MediaBit(eSimMedia::kCdR) | MediaBit(eSimMedia::kCdRw);
constexpr uint32_t kDvdWrite = MediaBit(eSimMedia::kDvdR) | MediaBit(eSimMedia::kDvdRw) |
                               MediaBit(eSimMedia::kDvdPlusR) | MediaBit(eSimMedia::kDvdPlusRw) |
                               MediaBit(eSimMedia::kDvdRam);

// Page 2Ah byte 6: bit 0 lock supported, bit 3 eject supported, bits 7..5 = 001b tray.
constexpr uint8_t kTrayLockEject = 0x29;

CDriveProfile MakeProfiles(int i) {
  CDriveProfile p;
  switch (i) {
    case 0:
      p.name = "reader";
      p.vendor = "ORVANESI";
      p.model = "VIRTUAL-CDROM-48";
      p.revision = "1.00";
      p.readsMedia = kCdRead;
      p.capBytes[0] = 0x07;  // reads CD-R, CD-RW, fixed-packet method 2
      p.capBytes[1] = 0x00;
      p.capBytes[2] = 0x71;  // audio play, mode 2 form 1/2, multi-session
      p.capBytes[3] = 0x03;  // CD-DA commands, accurate stream
      p.capBytes[4] = kTrayLockEject;
      p.capBytes[5] = 0x03;
      p.maxReadKBps = 7056;  // 48x
      p.bufferKB = 128;
      break;
    case 1:
      p.name = "cd-writer";
      p.vendor = "ORVANESI";
      p.model = "VIRTUAL-CDRW-52X";
      p.revision = "1.00";
      p.readsMedia = kCdRead;
      p.writesMedia = kCdWrite;
      p.capBytes[0] = 0x07;
      p.capBytes[1] = 0x07;  // writes CD-R, CD-RW, test write
      p.capBytes[2] = 0xF1;  // + BUF (underrun-free recording)
      p.capBytes[3] = 0x07;
      p.capBytes[4] = kTrayLockEject;
      p.capBytes[5] = 0x03;
      p.maxReadKBps = 7800;
      p.bufferKB = 2048;
      p.maxWriteKBps = 7800;
      p.writeTypes = 0x0E;     // TAO, SAO, raw
      p.rawBlockTypes = 0x0E;  // 1, 2, 3
      p.testWrite = true;
      p.bufferUnderrunFree = true;
      p.hasPage30 = true;
      p.page30Switchable = true;
      p.page30DefaultOn = true;
      break;
    case 2:
      p.name = "dvd-writer";
      p.vendor = "ORVANESI";
      p.model = "VIRTUAL-DVDRW-16";
      p.revision = "1.00";
      p.readsMedia = kCdRead | kDvdRead;
      p.writesMedia = kCdWrite | kDvdWrite;
      p.capBytes[0] = 0x3F;  // + DVD-ROM, DVD-R, DVD-RAM reading
      p.capBytes[1] = 0x37;  // + DVD-R, DVD-RAM writing
      p.capBytes[2] = 0xF1;
      p.capBytes[3] = 0x07;
      p.capBytes[4] = kTrayLockEject;
      p.capBytes[5] = 0x03;
      p.maxReadKBps = 22160;  // 16x DVD
      p.bufferKB = 2048;
      p.maxWriteKBps = 22160;
      p.writeTypes = 0x0F;  // packet/incremental (DVD), TAO, SAO, raw
      p.rawBlockTypes = 0x0E;
      p.testWrite = true;
      p.bufferUnderrunFree = true;
      p.hasPage30 = false;
      break;
    case 3:
      p.name = "legacy-cd-writer";
      p.vendor = "ORVANESI";
      p.model = "VIRTUAL-CDR-4X6B";
      p.revision = "0.90";
      p.longModeCommands = false;
      p.readsMedia = kCdRead;
      p.writesMedia = kCdWrite;
      p.capBytes[0] = 0x03;
      p.capBytes[1] = 0x03;  // CD-R, CD-RW, no test write
      p.capBytes[2] = 0x71;
      p.capBytes[3] = 0x01;
      p.capBytes[4] = kTrayLockEject;
      p.capBytes[5] = 0x03;
      p.maxReadKBps = 1058;
      p.bufferKB = 512;
      p.maxWriteKBps = 706;
      p.writeTypes = 0x06;     // TAO, SAO
      p.rawBlockTypes = 0x02;  // raw P-Q only, never used without write type 3
      break;
    case 4:
      p.name = "padded-writer";
      p.vendor = "ORVANE";
      p.model = "PADDED CDRW";
      p.revision = "2.1";
      p.readsMedia = kCdRead;
      p.writesMedia = kCdWrite;
      p.capBytes[0] = 0x07;
      p.capBytes[1] = 0x07;
      p.capBytes[2] = 0x71;
      p.capBytes[3] = 0x03;
      p.capBytes[4] = kTrayLockEject;
      p.capBytes[5] = 0x03;
      p.maxReadKBps = 5292;
      p.bufferKB = 1024;
      p.maxWriteKBps = 3528;
      p.writeTypes = 0x0E;
      p.rawBlockTypes = 0x0A;  // 1 and 3
      p.testWrite = true;
      p.hasPage30 = true;        // present, underrun protection always on, not switchable
      p.page30Switchable = false;
      p.page30DefaultOn = true;
      break;
    default:
      break;
  }
  return p;
}

constexpr int kProfileCount = 5;

}  // namespace

std::vector<std::string> DriveProfileNames() {
  std::vector<std::string> names;
  for (int i = 0; i < kProfileCount; ++i) names.push_back(MakeProfiles(i).name);
  return names;
}

bool FindDriveProfile(const std::string& name, CDriveProfile* out) {
  for (int i = 0; i < kProfileCount; ++i) {
    CDriveProfile p = MakeProfiles(i);
    if (p.name == name) {
      *out = p;
      return true;
    }
  }
  return false;
}

void BuildCapabilitiesPage(const CDriveProfile& p, uint16_t readSpeed, uint16_t writeSpeed,
                           uint8_t out[26]) {
  std::memset(out, 0, 26);
  out[0] = 0x2A;
  out[1] = 24;  // page length: bytes 2..25
  std::memcpy(out + 2, p.capBytes, 6);
  StoreBE16(out + 8, p.maxReadKBps);
  StoreBE16(out + 10, 256);  // volume levels
  StoreBE16(out + 12, p.bufferKB);
  StoreBE16(out + 14, readSpeed);
  StoreBE16(out + 18, p.maxWriteKBps);
  StoreBE16(out + 20, writeSpeed);
}
