// What the engine reads of each answer, one table per opcode (and format or page). Offsets are
// from the start of the data-in buffer unless a table says otherwise; positions that depend on
// a count in the answer are computed from the answer below the tables. Where the engine cleared
// its buffer before the command, bytes the device did not return read as zero, and so do they
// here. Sources of each table: the parser named in its comment.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "mmc_replay.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kTocLength = 804;  // the engine reads the TOC into a buffer of this size

struct CField {
  const char* name;
  uint32_t offset;
  uint32_t length;      // bytes; 0: everything returned from offset on
  uint8_t mask = 0xFF;  // for one-byte fields: the bits read
  bool model = false;   // a property of the drive model, not of the medium
};

// READ DISC INFORMATION (51h): CDiscInfoRecord (drive/disc_info.h), DVDWriterReadDiscInfo.
const CField kDiscInfo[] = {
    {"disc status", 2, 1, 0x03},
    {"last session status", 2, 1, 0x0C},
    {"erasable", 2, 1, 0x10},
    {"sessions (LSB)", 4, 1},
    {"last track in last session (LSB)", 6, 1},
    {"background format status", 7, 1, 0x03},
    {"disc type", 8, 1},
    {"sessions (MSB)", 9, 1},
    {"last track in last session (MSB)", 11, 1},
    {"last lead-in start (MSF)", 17, 3},
};

// READ TRACK INFORMATION (52h): CTrackInfoRecord; the address only counts when marked valid
// (WriterNextWritableAddress), see TrackInfoView.
const CField kTrackInfo[] = {
    {"next writable address valid", 7, 1, 0x01},
    {"next writable address", 12, 4},
    {"free blocks", 16, 4},
};

// READ CAPACITY (25h): CCDDrive::ReadCapacity reads the last block address only.
const CField kReadCapacity[] = {{"last block address", 0, 4}};

// READ TOC format 0 (43h): CTocRecord; per-track fields are added for tracks 1..last.
const CField kTocHeader[] = {{"last track", 3, 1}};
// READ TOC format 4, ATIP: FormatATIP.
const CField kAtip[] = {
    {"ATIP lead-in start (MSF)", 8, 3},
    {"ATIP last lead-out (MSF)", 12, 3},
};

// READ DVD STRUCTURE format 0 (ADh): DVDWriterReadDiscInfo reads the book type.
const CField kPhysicalFormat[] = {{"book type", 4, 1, 0xF0}};

// READ FORMAT CAPACITIES (23h): DVDWriterFreeBlocks / FirstFormattable; descriptors added below.
const CField kFormatCapacities[] = {
    {"capacity list length", 3, 1},
    {"current/maximum blocks", 4, 4},
};

// GET CONFIGURATION (46h) of one feature, RT=2: CCDDrive::GetConfiguration sizes its second read
// by the data length and copies the descriptor from byte 8; RunFeatureProbe and
// FeatureIsCurrent read the current bit and the first flag byte. Whether a drive has a feature
// is its model; whether the feature is current is the medium's. See FeatureView.
const CField kFeature[] = {
    {"feature data length", 0, 4, 0xFF, true},
    {"feature code", 8, 2, 0xFF, true},
    {"feature current", 10, 1, 0x01},
    {"feature flags", 12, 1, 0xFF, true},
};

// MODE SENSE page 2Ah (CCDDrive::GetDriveCapabilitiesPage, capabilities.cpp kPageBits), offsets
// from the page start: every capability and speed is the drive model's.
const CField kPage2A[] = {
    {"page code", 0, 1, 0x3F},
    {"read capabilities", 2, 1, 0x3F, true},
    {"write capabilities", 3, 1, 0x37, true},
    {"audio and underrun capabilities", 4, 1, 0xFF, true},
    {"CD-DA and sub-channel capabilities", 5, 1, 0xFF, true},
    {"lock, eject and loading mechanism", 6, 1, 0xEF, true},
    {"volume and changer capabilities", 7, 1, 0x3F, true},
    {"max read speed", 8, 2, 0xFF, true},
    {"buffer size", 12, 2, 0xFF, true},
    {"current read speed", 14, 2, 0xFF, true},
    {"max write speed", 18, 2, 0xFF, true},
    {"current write speed", 20, 2, 0xFF, true},
};
// Page 05h: the writers change the fields they set and send the rest back as read, so what
// counts is that the page is there with its own code and length.
const CField kPage05[] = {
    {"page code", 0, 1, 0x3F},
    {"page length", 1, 1},
};
// Page 30h (RunFeatureProbe, CCDWriterMMC): the switchable underrun protection bits.
const CField kPage30[] = {
    {"page code", 0, 1, 0x3F},
    {"underrun protection supported", 2, 1, 0x01, true},
    {"underrun protection enabled", 3, 1, 0x01, true},
};

// REQUEST SENSE (03h): the sense decoding of drive/sense.cpp, which keeps byte 2 whole.
const CField kRequestSense[] = {
    {"sense key", 2, 1},
    {"ASC", 12, 1},
    {"ASCQ", 13, 1},
};

// READ SUB-CHANNEL current position (42h): CCDDrive's audio position.
const CField kSubChannel[] = {
    {"audio status", 1, 1},
    {"track", 6, 1},
    {"absolute address", 8, 4},
};

// READ(10) (28h) and READ CD (BEh): the import, the verifier and the disc probe read the blocks.
const CField kBlocks[] = {{"block data", 0, 0}};

uint8_t At(const Bytes& b, size_t i) { return i < b.size() ? b[i] : 0; }
uint32_t BE32(const Bytes& b, size_t i) {
  return (uint32_t(At(b, i)) << 24) | (uint32_t(At(b, i + 1)) << 16) |
         (uint32_t(At(b, i + 2)) << 8) | At(b, i + 3);
}

std::string Hex(const Bytes& b, size_t from, size_t n, uint8_t mask) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", At(b, from + i) & mask);
    s += buf;
  }
  return s;
}

// Adds the comparison of one field; a whole-buffer field shows the first differing byte.
void Add(std::vector<CFieldValue>& out, const CField& f, uint32_t base, const Bytes& peer,
         const Bytes& emu, const std::string& name) {
  CFieldValue v;
  v.name = name;
  v.model = f.model;
  if (f.length == 0) {
    const size_t n = std::max(peer.size(), emu.size());
    size_t i = base + f.offset;
    while (i < n && At(peer, i) == At(emu, i)) ++i;
    if (i >= n) {
      v.peer = v.emulator = "same " + std::to_string(n) + " bytes";
    } else {
      v.name += " at byte " + std::to_string(i) + " (block " + std::to_string(i / 2048) + ")";
      v.peer = Hex(peer, i, std::min<size_t>(8, n - i), 0xFF);
      v.emulator = Hex(emu, i, std::min<size_t>(8, n - i), 0xFF);
    }
  } else {
    const uint8_t mask = f.length == 1 ? f.mask : 0xFF;
    v.peer = Hex(peer, base + f.offset, f.length, mask);
    v.emulator = Hex(emu, base + f.offset, f.length, mask);
  }
  out.push_back(std::move(v));
}

template <size_t N>
void AddAll(std::vector<CFieldValue>& out, const CField (&table)[N], uint32_t base,
            const Bytes& peer, const Bytes& emu) {
  for (const CField& f : table) Add(out, f, base, peer, emu, f.name);
}

// What the engine keeps of a GET CONFIGURATION answer: nothing of the descriptor when the data
// length says there is none.
Bytes FeatureView(Bytes b) {
  if (BE32(b, 0) <= 7 && b.size() > 8) std::fill(b.begin() + 8, b.end(), 0);
  return b;
}

// An invalid next writable address is not read.
Bytes TrackInfoView(Bytes b) {
  if ((At(b, 7) & 1) == 0 && b.size() > 12)
    std::fill(b.begin() + 12, b.begin() + std::min<size_t>(16, b.size()), 0);
  return b;
}

}  // namespace

std::vector<CFieldValue> CompareFields(const Bytes& cdb, const Bytes& peerIn, const Bytes& emuIn) {
  std::vector<CFieldValue> out;
  if (cdb.empty()) return out;
  Bytes peer = peerIn;
  Bytes emu = emuIn;
  switch (cdb[0]) {
    case 0x03:
      AddAll(out, kRequestSense, 0, peer, emu);
      break;
    case 0x1A:
    case 0x5A: {
      // DBD is set: the page follows the header at once (8 or 4 bytes).
      const uint32_t header = cdb[0] == 0x5A ? 8 : 4;
      const uint8_t page = cdb.size() > 2 ? cdb[2] & 0x3F : 0;
      if (page == 0x2A) AddAll(out, kPage2A, header, peer, emu);
      if (page == 0x05) AddAll(out, kPage05, header, peer, emu);
      if (page == 0x30) AddAll(out, kPage30, header, peer, emu);
      break;
    }
    case 0x23: {
      AddAll(out, kFormatCapacities, 0, peer, emu);
      // Formattable descriptors from byte 12, as many as the peer's list length holds (at most 8).
      const uint32_t listEnd = 4 + At(peer, 3);
      for (uint32_t off = 12, i = 1; off + 8 <= listEnd && i <= 8; off += 8, ++i) {
        const std::string n = "formattable descriptor " + std::to_string(i);
        Add(out, {"", off, 4}, 0, peer, emu, n + " blocks");
        Add(out, {"", off + 4, 1, 0xFC}, 0, peer, emu, n + " format type");
      }
      break;
    }
    case 0x25:
      AddAll(out, kReadCapacity, 0, peer, emu);
      break;
    case 0x28:
    case 0xBE:
      AddAll(out, kBlocks, 0, peer, emu);
      break;
    case 0x42:
      if (cdb.size() > 3 && cdb[3] == 0x01) AddAll(out, kSubChannel, 0, peer, emu);
      break;
    case 0x43: {
      const uint8_t format = cdb.size() > 2 ? cdb[2] & 0x0F : 0;
      if (format == 0) {
        AddAll(out, kTocHeader, 0, peer, emu);
        // CTocRecord indexes track k at 4 + (k - 1) * 8, up to the last track the peer names.
        const uint32_t last = std::max(At(peer, 3), At(emu, 3));
        for (uint32_t k = 1; k <= last && 4 + k * 8 <= kTocLength; ++k) {
          const uint32_t off = 4 + (k - 1) * 8;
          const std::string n = "track " + std::to_string(k);
          Add(out, {"", off + 1, 1, 0x04}, 0, peer, emu, n + " data bit");
          Add(out, {"", off + 4, 4}, 0, peer, emu, n + " start");
        }
      } else if (format == 4) {
        AddAll(out, kAtip, 0, peer, emu);
      }
      break;
    }
    case 0x46:
      AddAll(out, kFeature, 0, FeatureView(peer), FeatureView(emu));
      break;
    case 0x51:
      AddAll(out, kDiscInfo, 0, peer, emu);
      break;
    case 0x52:
      AddAll(out, kTrackInfo, 0, TrackInfoView(peer), TrackInfoView(emu));
      break;
    case 0xAD:
      if (cdb.size() > 7 && cdb[7] == 0) AddAll(out, kPhysicalFormat, 0, peer, emu);
      break;
    default:
      break;  // INQUIRY (identity only), and commands whose status is all that is read
  }
  return out;
}

std::string OpcodeName(uint8_t op) {
  switch (op) {
    case 0x00:
      return "TEST UNIT READY";
    case 0x01:
      return "REZERO UNIT";
    case 0x03:
      return "REQUEST SENSE";
    case 0x04:
      return "FORMAT UNIT";
    case 0x12:
      return "INQUIRY";
    case 0x15:
      return "MODE SELECT(6)";
    case 0x1A:
      return "MODE SENSE(6)";
    case 0x1B:
      return "START STOP UNIT";
    case 0x1E:
      return "PREVENT ALLOW MEDIUM REMOVAL";
    case 0x23:
      return "READ FORMAT CAPACITIES";
    case 0x25:
      return "READ CAPACITY";
    case 0x28:
      return "READ(10)";
    case 0x2A:
      return "WRITE(10)";
    case 0x2E:
      return "WRITE AND VERIFY(10)";
    case 0x35:
      return "SYNCHRONIZE CACHE";
    case 0x42:
      return "READ SUB-CHANNEL";
    case 0x43:
      return "READ TOC/PMA/ATIP";
    case 0x46:
      return "GET CONFIGURATION";
    case 0x4B:
      return "PAUSE/RESUME";
    case 0x51:
      return "READ DISC INFORMATION";
    case 0x52:
      return "READ TRACK INFORMATION";
    case 0x53:
      return "RESERVE TRACK";
    case 0x54:
      return "SEND OPC INFORMATION";
    case 0x55:
      return "MODE SELECT(10)";
    case 0x5A:
      return "MODE SENSE(10)";
    case 0x5B:
      return "CLOSE TRACK/SESSION";
    case 0x5D:
      return "SEND CUE SHEET";
    case 0xA1:
      return "BLANK";
    case 0xA5:
      return "PLAY AUDIO(12)";
    case 0xAA:
      return "WRITE(12)";
    case 0xAD:
      return "READ DVD STRUCTURE";
    case 0xBB:
      return "SET CD SPEED";
    case 0xBE:
      return "READ CD";
    default: {
      char buf[16];
      std::snprintf(buf, sizeof buf, "OPCODE %02Xh", op);
      return buf;
    }
  }
}
