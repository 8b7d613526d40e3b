/*
 * Works out which DVD type is loaded, how many blocks are used and free, and which file systems
 * the last track carries. The media type that DVDWriterReadDiscInfo publishes selects the branch
 * in both DVDWriterFreeBlocks and ComputeDiscSpace. Probe must keep its order: disc information,
 * space, table of contents, descriptor scan, then space again, because the volume size found by
 * the scan feeds the figures for DVD-RAM and DVD+RW.
 */
#include "drive/disc_content.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "mmc/mmc_format.h"
#include "platform/endian.h"

namespace {

constexpr uint32_t kBlockSize = 2048;
constexpr uint32_t kDescriptorScanStart = 16;
constexpr uint32_t kDescriptorScanLimit = 32;
constexpr uint32_t kProbeReadyPolls = 5000;
constexpr uint32_t kScanReadyPolls = 10;
// 4 header bytes + 8 for the current/maximum descriptor + 8 * 8 formattable ones = 76; reply
// buffers must be this large.
constexpr uint32_t kFormatCapacitiesLength = 76;

bool ReadTrackOfLastSession(CCDDrive& drive, CTrackInfoRecord* record) {
  const CDiscInfoRecord info = drive.DiscInfo();
  // An invalid record reports mtNotLoaded, so it stops here too and the track number below comes
  // from a valid record.
  if (info.GetMediaType() == mtNotLoaded || info.GetDiscStatus() == dsComplete) return false;
  return drive.ReadTrackInfo(record, 1, info.GetLastTrackInLastSession()) != 0;
}

}  // namespace

uint32_t WriterFreeBlocks(CCDDrive& drive) {
  CTrackInfoRecord record;
  if (!ReadTrackOfLastSession(drive, &record)) return 0;
  return record.GetFreeBlocks();
}

uint32_t WriterNextWritableAddress(CCDDrive& drive) {
  CTrackInfoRecord record;
  if (!ReadTrackOfLastSession(drive, &record)) return 0;
  // 0 can mean failure, an invalid address or a genuine address 0, so callers cannot tell these
  // apart.
  return record.IsNextWritableAddressValid() ? record.GetNextWritableAddress() : 0;
}

namespace {
// READ FORMAT CAPACITIES: 4-byte header, the current/maximum descriptor at 4, then up to 8
// formattable descriptors from byte 12 (blocks in bytes 0..3, format type in byte 4 bits 7..2).
bool ReadFormatCapacities(CCDDrive& drive, uint8_t* reply) {
  uint8_t cdb[16] = {opcode::kReadFormatCapacities};
  StoreBE16(cdb + 7, kFormatCapacitiesLength);
  uint8_t sense[kSenseLength] = {};
  if (drive.Transmit(cdb, 12, reply, kFormatCapacitiesLength, FALSE, sense, kDefaultTimeout))
    return true;
  drive.DecodeSense(sense);
  drive.LogEntry("ReadCapacity Failed.", sense, kSenseLength);
  return false;
}

uint32_t FirstFormattable(const uint8_t* reply, uint8_t formatType) {
  const uint32_t listLength = reply[3];
  // The list length counts the bytes after the header: 24 gives an end of 28, so the descriptors
  // at 12 and 20 are examined and 28 is not.
  for (uint32_t off = 12;
       off + 8 <= kFormatCapacitiesLength && off < 4 + listLength && off < 12 + 8 * 8; off += 8) {
    // The low two bits are not part of the type: 0x98 >> 2 is 0x26.
    if ((reply[off + 4] >> 2) == formatType) return LoadBE32(reply + off);
  }
  return 0;
}
}  // namespace

uint32_t DVDWriterFreeBlocks(CCDDrive& drive) {
  const int32_t media = drive.DiscInfo().GetMediaType();
  if (media != mtDVDPRW && media != mtDVDMRW && media != mtDVDRam) return WriterFreeBlocks(drive);
  uint8_t reply[kFormatCapacitiesLength] = {};
  if (!ReadFormatCapacities(drive, reply)) return 0;
  if (media == mtDVDPRW) return FirstFormattable(reply, 0x26);
  if (media == mtDVDMRW) {
    const uint32_t blocks = FirstFormattable(reply, 0x00);
    if (blocks == 0) return 0;
    const uint32_t capacity = drive.ReadCapacity();
    // Free space is what a full format would offer beyond the recorded capacity: 1000 - 400 = 600.
    // The values are unsigned, so a capacity above blocks must give 0 instead of wrapping.
    return blocks > capacity ? blocks - capacity : 0;
  }
  return LoadBE32(reply + 4);
}

namespace {
constexpr uint32_t kDvdStructureLength = 0x0804;

// The current bit (byte 2 bit 0) of one feature descriptor.
bool FeatureIsCurrent(CCDDrive& drive, uint16_t feature, uint32_t length) {
  uint8_t descriptor[16] = {};
  return drive.GetConfiguration(feature, descriptor, &length) && (descriptor[2] & 1);
}

const char* BookTypeName(uint8_t bookType) {
  switch (bookType) {
    case 0:
      return "DVD-ROM";
    case 1:
      return "DVD-RAM";
    case 2:
      return "DVD-R";
    case 3:
      return "DVD-RW";
    case 9:
      return "DVD+RW";
    case 10:
      return "DVD+R";
    default:
      return "Not Reported";
  }
}
}  // namespace

BOOL DVDWriterReadDiscInfo(CCDDrive& drive) {
  // The whole answer is built in a local record and published once on every path, so a reader
  // on another thread never sees the step-1 guess (mtCD for a DVD) or a cleared record.
  CDiscInfoRecord info;
  drive.ReadDiscInfoInto(&info);
  auto publish = [&](BOOL result) {
    drive.PublishDiscInfo(info);
    return result;
  };
  if (!drive.IsReady()) return publish(0);
  if (FeatureIsCurrent(drive, 0x002A, 9)) {
    info.mediaType = mtDVDPRW;
    drive.LogEntry("CDVDWriter::DetermineMediaType - DVD+RW reported.");
    // GetMediaType hides mediaType while valid is 0, so the two are set together.
    info.valid = 1;
    return publish(1);
  }
  if (FeatureIsCurrent(drive, 0x002B, 9)) {
    info.mediaType = mtDVDPR;
    drive.LogEntry("CDVDWriter::DetermineMediaType - DVD+R reported.");
    info.valid = 1;
    return publish(1);
  }
  if (FeatureIsCurrent(drive, 0x002F, 8)) {
    // The erasable bit of the disc information tells DVD-RW from DVD-R.
    const bool erasable = (info.data[2] >> 4) & 1;
    info.mediaType = erasable ? mtDVDMRW : mtDVDMR;
    drive.LogEntry(erasable ? "CDVDWriter::DetermineMediaType - DVD-RW reported."
                            : "CDVDWriter::DetermineMediaType - DVD-R reported.");
    info.valid = 1;
    return publish(1);
  }
  // Physical format information of layer 0: the book type is in bits 7..4 of the first byte
  // after the 4-byte header.
  uint8_t cdb[16] = {opcode::kReadDvdStructure};
  StoreBE16(cdb + 8, kDvdStructureLength);
  std::vector<uint8_t> reply(kDvdStructureLength, 0);
  uint8_t sense[kSenseLength] = {};
  if (!drive.Transmit(cdb, 12, reply.data(), kDvdStructureLength, FALSE, sense, kDefaultTimeout)) {
    drive.DecodeSense(sense);
    drive.LogEntry("Read DVD Structure Failed.", sense, kSenseLength);
    // The record goes out as ReadDiscInfoInto filled it, so a CD, which has no DVD structure,
    // keeps its media type although the result is 0.
    return publish(0);
  }
  const uint8_t bookType = reply[4] >> 4;
  // The code is stored untranslated, even one without a name: 5 is kept as 5 and logged as Not
  // Reported.
  info.mediaType = bookType;
  info.valid = 1;
  drive.LogEntry(std::string("CDVDWriter::ReadDiscInfo - DVD Book Type: ") +
                 BookTypeName(bookType));
  return publish(1);
}

void DiscContentInfo::Clear() { *this = DiscContentInfo{}; }

// Uses m_volumeSize, so that must be set first. Sums are 64-bit because two 32-bit block counts
// can overflow before narrowing. An invalid record or an unlisted media type leaves all three
// figures 0.
void DiscContentInfo::ComputeDiscSpace(CCDDrive& drive) {
  m_usedBlocks = m_freeBlocks = m_totalBlocks = 0;
  int64_t a = drive.ReadCapacity();
  const int64_t b = drive.GetFreeBlocks();
  const int64_t c = drive.GetNextWritableAddress();
  if (a < c) a = c;
  const CDiscInfoRecord info = drive.DiscInfo();
  if (!info.valid) return;
  switch (info.GetMediaType()) {
    case mtDVDRom:
    case mtDVDMR:
    case mtDVDPR:
      // The next writable address marks the end of the used part: address 600 with 400 free gives
      // a total of 1000.
      m_usedBlocks = static_cast<int32_t>(c);
      m_freeBlocks = static_cast<int32_t>(b);
      m_totalBlocks = static_cast<int32_t>(c + b);
      break;
    case mtDVDRam:
    case mtDVDPRW:
      if (a < b) a = b;
      {
        // The used space is the file system's own size; a volume claiming more than the disc
        // holds (a hostile or damaged descriptor) fills the disc, no more.
        const int64_t used = std::clamp<int64_t>(m_volumeSize, 0, a);
        m_usedBlocks = static_cast<int32_t>(used);
        m_freeBlocks = static_cast<int32_t>(a - used);
      }
      m_totalBlocks = static_cast<int32_t>(a);
      break;
    case mtDVDMRW:
    case mtCDRW:
    case mtCD:
      m_usedBlocks = static_cast<int32_t>(a);
      m_freeBlocks = static_cast<int32_t>(b);
      m_totalBlocks = static_cast<int32_t>(a + b);
      break;
    default:
      break;
  }
}

BOOL DiscContentInfo::Probe(CCDDrive& drive) {
  Clear();
  drive.RefreshDiscInfo();
  // Tested before the long wait so that an empty drive answers at once.
  if (drive.DiscInfo().GetMediaType() == mtNotLoaded) return 0;
  drive.WaitReady(kProbeReadyPolls);
  drive.RefreshDiscInfo();
  // Computed before the table of contents is read, so a blank or audio disc still has space
  // figures when Probe returns 0 below.
  ComputeDiscSpace(drive);

  if (!drive.ReadTableOfContents()) return 0;
  const CTocRecord& toc = drive.GetTocRecord();
  const uint32_t last = toc.GetLastTrack();
  if (last == 0 || toc.IsAudioTrack(last)) return 0;

  Clear();
  ComputeDiscSpace(drive);
  drive.WaitReady(kScanReadyPolls);
  drive.RefreshDiscInfo();
  drive.WaitReady(kScanReadyPolls);
  drive.RefreshDiscInfo();

  // Descriptors are counted from the start of the last track, so a later session's volume is the
  // one found. A start of 11000 scans 11016 to 11047.
  const uint32_t first = toc.GetTrackStart(last) + kDescriptorScanStart;
  uint8_t block[kBlockSize];
  for (uint32_t i = 0; i < kDescriptorScanLimit; ++i) {
    std::memset(block, 0, sizeof block);
    // Failing here skips the final ComputeDiscSpace, so the space figures stay those made with
    // m_volumeSize 0.
    if (!drive.ReadData(first + i, 1, block, kBlockSize)) return 0;
    if (std::memcmp(block + 1, "CD001", 5) == 0) {
      // A primary descriptor does not end the scan, since a supplementary one may follow and add
      // fsJoliet.
      if (block[0] == 1) {
        m_fileSystems |= fsISO9660;
        // The addition is 64-bit: 0xFFFFFFFF + 1 would wrap to 0 in 32 bits, but here it is capped
        // at INT32_MAX.
        m_volumeSize =
            static_cast<int32_t>(std::min<uint64_t>(uint64_t{LoadBE32(block + 84)} + 1, INT32_MAX));
        m_valid = 1;
        m_isoFound = 1;
      } else if (block[0] == 2) {
        m_fileSystems |= fsJoliet;  // any supplementary descriptor counts as Joliet
        m_valid = 1;
        m_isoFound = 1;
        break;
      } else if (block[0] == 0xFF) {
        break;
      }
    } else if (std::memcmp(block + 1, "BEA01", 5) == 0) {
      m_fileSystems |= fsUDF;
      m_valid = 1;
      m_isoFound = 0;
      break;
    } else if (block[1] | block[2] | block[3] | block[4]) {
      m_fileSystems |= fsOther;
      m_valid = 1;
      m_isoFound = 0;
      break;
    }
  }
  ComputeDiscSpace(drive);
  // 32 blocks without a match also return 1; m_valid is then still 0.
  return 1;
}
