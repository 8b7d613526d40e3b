// Previous-session import: descriptor search, header-area copy, identifiers, the M path table
// and the directories of the old volume, turned into directories and imported file items.

#include "isofs/import_iso_track.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <iterator>
#include <new>
#include <set>
#include <vector>

#include "isofs/iso_image.h"
#include "isofs/rock_ridge.h"
#include "platform/endian.h"
#include "platform/text.h"

namespace {

// Volume descriptor byte offsets (big-endian copies of the both-endian fields).
constexpr size_t kVdType = 0, kVdId = 1, kVdSpaceSizeBE = 84, kVdBlockSizeBE = 130,
                 kVdPathTableSizeBE = 136, kVdMPathTable = 148;
constexpr uint8_t kTypePrimary = 1, kTypeSupplementary = 2, kTypeTerminator = 255;

// Path-table record: identifier length, extended attribute length, extent (big-endian in the M
// table), parent number, identifier.
constexpr size_t kPtIdLength = 0, kPtExtent = 2, kPtParent = 6, kPtHead = 8;

// Directory record offsets.
constexpr size_t kDrLength = 0, kDrExtentBE = 6, kDrSizeBE = 14, kDrYear = 18, kDrMonth = 19,
                 kDrDay = 20, kDrHour = 21, kDrMinute = 22, kDrSecond = 23, kDrFlags = 25,
                 kDrIdLength = 32, kDrId = 33;
constexpr uint8_t kFlagHidden = 0x01, kFlagDirectory = 0x02, kFlagMultiExtent = 0x80;
constexpr size_t kDrExtentLE = 2, kDrSizeLE = 10;
constexpr size_t kVdRootRecord = 156;

// The descriptor identifiers: where they sit and how wide they are.
struct CIdentifierField {
  eVolumeIdentifier id;
  size_t offset;
  size_t width;
};
constexpr CIdentifierField kIdentifierFields[] = {
    {eVolumeIdentifier::kSystem, 8, 32},          {eVolumeIdentifier::kVolume, 40, 32},
    {eVolumeIdentifier::kVolumeSet, 190, 128},    {eVolumeIdentifier::kPublisher, 318, 128},
    {eVolumeIdentifier::kDataPreparer, 446, 128}, {eVolumeIdentifier::kApplication, 574, 128},
    {eVolumeIdentifier::kCopyrightFile, 702, 37}, {eVolumeIdentifier::kAbstractFile, 739, 37},
    {eVolumeIdentifier::kBiblioFile, 776, 37},
};

[[noreturn]] void Fail(eImportError e) { throw e; }

// UCS-2 big-endian units, at most maxUnits of them, ending early at a zero unit.
std::string Ucs2ToText(const uint8_t* p, size_t bytes, size_t maxUnits) {
  std::u16string units;
  for (size_t i = 0; i + 1 < bytes && units.size() < maxUnits; i += 2) {
    const char16_t u = static_cast<char16_t>(LoadBE16(p + i));
    if (u == 0) break;
    units.push_back(u);
  }
  return Utf16ToUtf8(units);
}

// A name that cannot be a component of a destination path: empty, a path separator, a NUL.
bool IsUnusableName(const std::string& name) {
  return name.empty() || name.find('\\') != std::string::npos ||
         name.find('\0') != std::string::npos;
}

// The recorded local time, or now when the day or month is out of range.
std::time_t RecordDate(const uint8_t* r) {
  const int month = r[kDrMonth], day = r[kDrDay];
  if (day < 1 || day > 31 || month < 1 || month > 12) return std::time(nullptr);
  std::tm tm{};
  tm.tm_year = r[kDrYear];
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = r[kDrHour];
  tm.tm_min = r[kDrMinute];
  tm.tm_sec = r[kDrSecond];
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  return t == static_cast<std::time_t>(-1) ? std::time(nullptr) : t;
}

uint64_t BlocksOf(uint64_t bytes) {
  return bytes == 0 ? 1
                    : (static_cast<uint64_t>(bytes) + CBlockReader::kBlockSize - 1) /
                          CBlockReader::kBlockSize;
}

}  // namespace

CImportISOTrack::CImportISOTrack() = default;
CImportISOTrack::~CImportISOTrack() = default;

BOOL CImportISOTrack::Import(CBlockReader* reader, uint32_t startLBA, CISOImage* image, BOOL joliet,
                             int32_t mediaType) {
  m_eLastError = eImportError::kStarted;
  if (!reader || !image) {
    m_eLastError = eImportError::kNoDriveOrImage;
    return FALSE;
  }
  m_pReader = reader;
  m_pImage = image;
  m_dwStartLBA = startLBA;
  m_bJoliet = joliet ? TRUE : FALSE;
  m_nMediaType = mediaType;
  BOOL ok = TRUE;
  try {
    Run();
  } catch (eImportError e) {
    m_eLastError = e;
    ok = FALSE;
  } catch (const std::exception&) {
    // bad_alloc or length_error: the tree did not fit in memory.
    m_eLastError = eImportError::kNoMemory;
    ok = FALSE;
  }
  m_block.reset();
  m_pReader->Close();
  m_pReader = nullptr;
  m_pImage = nullptr;
  return ok;
}

void CImportISOTrack::Run() {
  m_directories.clear();
  m_dwBlockSize = CBlockReader::kBlockSize;
  m_dwReadPosition = 0;
  m_block.reset(new (std::nothrow) uint8_t[m_dwBlockSize]);
  if (!m_block) Fail(eImportError::kNoMemory);
  if (m_dwStartLBA > UINT32_MAX - 16) Fail(eImportError::kReadFailed);
  m_dwCurrentLBA = m_dwStartLBA + 16;

  m_pReader->Open(eReadPreparation::kImport);
  m_dwMediumBlocks = m_pReader->BlockCount();
  m_bRockRidge = false;
  m_nSuspSkip = 0;
  if (m_pImage->RockRidgeOn()) {
    // A Rock Ridge tree has the complete names, so it wins over the Joliet one.
    const BOOL wanted = m_bJoliet;
    m_bJoliet = FALSE;
    FindDescriptor();
    const std::vector<uint8_t> primary(m_block.get(), m_block.get() + m_dwBlockSize);
    m_bRockRidge = PrimaryHasRockRidge(primary.data());
    m_dwCurrentLBA = m_dwStartLBA + 16;
    if (!m_bRockRidge) m_bJoliet = wanted;
  }
  FindDescriptor();
  const std::vector<uint8_t> descriptor(m_block.get(), m_block.get() + m_dwBlockSize);
  const uint8_t* d = descriptor.data();

  m_pImage->Reset();
  if (!m_pReader->ReadBlocks(0, CISOImage::kHeaderBlocks, m_pImage->GetHeaderBuffer()))
    Fail(eImportError::kReadFailed);

  const uint32_t spaceSize = LoadBE32(d + kVdSpaceSizeBE);
  // The end of the old volume becomes the start of the new one on media rewritten in place; a
  // size that cannot be followed by a block would start the new session at block 0.
  m_bInPlace = m_nMediaType == kMediaTypeDVDRam || m_nMediaType == kMediaTypeDVDPlusRW;
  if (m_bInPlace && spaceSize == UINT32_MAX) Fail(eImportError::kBadPathTable);
  m_dwImportedVolEnd = spaceSize + 1;
  // What the import builds is bounded by the volume's own size (and the medium's): directories
  // that share blocks, or a directory claiming gigabytes of empty blocks, cannot make it read,
  // and insert, more than the volume holds.
  m_qwDirectoryBlocksLeft =
      m_dwMediumBlocks != 0 ? std::min(spaceSize, m_dwMediumBlocks) : spaceSize;
  m_directoryRuns.clear();
  m_pImage->SetImportedVolEndLBA(m_dwImportedVolEnd);
  m_pImage->SetImportedVolume(m_bInPlace ? TRUE : FALSE);

  CopyIdentifiers(d);

  const uint32_t blockSize = LoadBE16(d + kVdBlockSizeBE);
  m_dwPathTableSize = LoadBE32(d + kVdPathTableSizeBE);
  m_dwMPathTableLBA = LoadBE32(d + kVdMPathTable);
  if (m_dwPathTableSize == 0 || m_dwMPathTableLBA == 0) Fail(eImportError::kBadPathTable);
  // Blocks are read 2048 bytes at a time; any other logical block size would misread every
  // extent and overrun a smaller buffer.
  if (blockSize != CBlockReader::kBlockSize) Fail(eImportError::kBadPathTable);
  m_dwBlockSize = blockSize;
  m_block.reset(new (std::nothrow) uint8_t[m_dwBlockSize]);
  if (!m_block) Fail(eImportError::kNoMemory);

  if (m_bRockRidge) {
    ReadRockTree(d);
    return;
  }
  ReadPathTable();
  for (const auto& [number, dir] : m_directories) ReadDirectory(dir);
}

namespace {

// Where the System Use field of a directory record starts: after the identifier and its pad.
size_t SystemUseStart(const uint8_t* r) {
  const size_t n = r[kDrIdLength];
  return kDrId + n + (n % 2 == 0 ? 1 : 0);
}

CPosixInfo PosixFrom(const rock_ridge::CParsed& rr) {
  CPosixInfo p;
  if (!rr.hasPX) return p;
  p.known = true;
  p.mode = rr.attributes.mode;
  p.uid = rr.attributes.uid;
  p.gid = rr.attributes.gid;
  if (rr.hasModified) p.modified = rr.attributes.modified;
  if (rr.hasAccessed) p.accessed = rr.attributes.accessed;
  if (rr.hasChanged) p.changed = rr.attributes.changed;
  return p;
}

}  // namespace

bool CImportISOTrack::PrimaryHasRockRidge(const uint8_t* descriptor) {
  const uint8_t* root = descriptor + kVdRootRecord;
  const uint32_t extent = LoadLE32(root + kDrExtentLE);
  if (m_dwMediumBlocks != 0 && extent >= m_dwMediumBlocks) return false;
  std::vector<uint8_t> block(CBlockReader::kBlockSize);
  if (!m_pReader->ReadBlocks(extent, 1, block.data())) return false;
  const uint8_t* self = block.data();
  const size_t length = self[kDrLength];
  if (length < kDrId + 1 || length > block.size()) return false;
  const size_t su = SystemUseStart(self);
  if (su >= length) return false;
  rock_ridge::CParsed rr;
  // Only the SP entry matters here; a continuation is not followed.
  if (!rock_ridge::Parse(
          self + su, length - su, 0, [](uint32_t, uint8_t*) { return false; }, &rr) &&
      !rr.hasSP)
    return false;
  m_nSuspSkip = rr.skip;
  return rr.hasSP;
}

void CImportISOTrack::ReadRockTree(const uint8_t* descriptor) {
  const uint8_t* rootRecord = descriptor + kVdRootRecord;
  struct CPending {
    uint32_t extent;
    uint32_t size;  // 0: take it from the directory's own "." record
    std::string dest;
    std::string raw;  // the directory's own name as recorded
  };
  std::vector<CPending> pending{
      {LoadLE32(rootRecord + kDrExtentLE), LoadLE32(rootRecord + kDrSizeLE), "", ""}};
  std::set<uint32_t> visited;
  const rock_ridge::BlockReadFn readBlock = [this](uint32_t lba, uint8_t* out) {
    if (m_dwMediumBlocks != 0 && lba >= m_dwMediumBlocks) return false;
    return m_pReader->ReadBlocks(lba, 1, out) == TRUE;
  };
  // A file recorded in several extents: the records before the last carry the multi-extent flag.
  struct CPieces {
    bool open = false;
    uint32_t first = 0, next = 0;
    uint64_t size = 0;
  };

  while (!pending.empty()) {
    CPending dir = std::move(pending.back());
    pending.pop_back();
    // Every directory once: a CL pointing back up would otherwise loop for ever.
    if (!visited.insert(dir.extent).second) Fail(eImportError::kDirectoryFailed);
    if (m_dwMediumBlocks != 0 && dir.extent >= m_dwMediumBlocks)
      Fail(eImportError::kDirectoryFailed);
    if (!m_pImage->InsertItem(std::string(), dir.dest)) Fail(eImportError::kDirectoryFailed);
    if (!dir.dest.empty()) m_pImage->KeepRawName(dir.dest, dir.raw);
    m_dwCurrentLBA = dir.extent;
    ReadDirectoryBlock();
    uint32_t blocks = 0;
    bool first = true;
    CPieces pieces;
    for (uint32_t block = 0;; ++block) {
      if (block > 0) {
        if (block >= blocks) break;
        ReadDirectoryBlock();
        if (m_block[0] == 0) break;  // a block without records ends the directory
      }
      while (m_dwReadPosition < m_dwBlockSize) {
        const uint8_t* r = m_block.get() + m_dwReadPosition;
        const uint32_t length = r[kDrLength];
        if (length == 0) break;
        if (length < kDrId || m_dwReadPosition + length > m_dwBlockSize ||
            kDrId + static_cast<uint32_t>(r[kDrIdLength]) > length)
          Fail(eImportError::kDirectoryFailed);
        m_dwReadPosition += length;
        // The continuation areas are read into a block of their own; the directory's block
        // stays in place.
        const size_t su = std::min<size_t>(SystemUseStart(r), length);
        rock_ridge::CParsed rr;
        if (!rock_ridge::Parse(r + su, length - su, m_nSuspSkip, readBlock, &rr))
          Fail(eImportError::kDirectoryFailed);
        const uint8_t flags = r[kDrFlags];
        if (first) {
          // ".": the directory's own size and attributes.
          first = false;
          const uint32_t size = dir.size ? dir.size : LoadLE32(r + kDrSizeLE);
          blocks = size / m_dwBlockSize;
          if (blocks == 0 || (m_dwMediumBlocks != 0 && blocks > m_dwMediumBlocks - dir.extent))
            Fail(eImportError::kDirectoryFailed);
          if (rr.hasPX)
            m_pImage->SetDirectoryPosix(dir.dest.empty() ? "\\" : dir.dest, PosixFrom(rr),
                                        rr.hasModified ? rr.attributes.modified : RecordDate(r));
          continue;
        }
        if (r[kDrIdLength] == 1 && (r[kDrId] == 0 || r[kDrId] == 1)) continue;  // ".."
        if (rr.relocated) continue;  // shown where its CL stands

        std::string name = rr.hasName && !rr.current && !rr.parent ? rr.name : std::string();
        if (name.empty() || IsUnusableName(name) || name.find('/') != std::string::npos ||
            name == "." || name == "..") {
          name = NameFromDisc(r + kDrId, r[kDrIdLength]);
          const size_t version = name.find(';');
          if (version != std::string::npos) name.resize(version);
          if (!(flags & kFlagDirectory) && !name.empty() && name.back() == '.') name.pop_back();
        }
        if (IsUnusableName(name)) Fail(eImportError::kDirectoryFailed);
        const std::string dest = dir.dest + '\\' + EscapeNonUtf8(name);
        if (dest.size() > kMaxDestinationPathBytes) Fail(eImportError::kDirectoryFailed);

        if (flags & kFlagDirectory) {
          pending.push_back({LoadLE32(r + kDrExtentLE), LoadLE32(r + kDrSizeLE), dest, name});
          continue;
        }
        if (rr.hasChild) {
          pending.push_back({rr.childLBA, 0, dest, name});
          continue;
        }
        const uint32_t extent = LoadLE32(r + kDrExtentLE);
        const uint32_t size = LoadLE32(r + kDrSizeLE);
        if (flags & kFlagMultiExtent) {
          // Only pieces that follow each other in whole blocks make one file of the tree.
          if (pieces.open && extent != pieces.next) Fail(eImportError::kDirectoryFailed);
          if (size % m_dwBlockSize != 0) Fail(eImportError::kDirectoryFailed);
          if (!pieces.open) pieces = CPieces{true, extent, extent, 0};
          pieces.next = extent + size / m_dwBlockSize;
          pieces.size += size;
          continue;
        }
        uint32_t start = extent;
        uint64_t total = size;
        if (pieces.open) {
          if (extent != pieces.next) Fail(eImportError::kDirectoryFailed);
          start = pieces.first;
          total += pieces.size;
          pieces = CPieces{};
        }
        const uint64_t end = static_cast<uint64_t>(start) +
                             (total == 0 ? 1 : (total + m_dwBlockSize - 1) / m_dwBlockSize);
        const bool hasData = !rr.isLink && !rr.hasDevice;
        if (hasData && m_dwMediumBlocks != 0 && end > m_dwMediumBlocks)
          Fail(eImportError::kDirectoryFailed);
        if (hasData && m_bInPlace && end > m_dwImportedVolEnd) Fail(eImportError::kDirectoryFailed);
        CImportedExtras extras;
        extras.posix = PosixFrom(rr);
        if (rr.isLink) extras.linkTarget = rr.linkTarget.empty() ? std::string(".") : rr.linkTarget;
        if (rr.hasDevice && !rr.isLink) {
          extras.isDevice = true;
          extras.device = rr.device;
        }
        const std::time_t date = rr.hasModified ? rr.attributes.modified : RecordDate(r);
        if (!m_pImage->InsertImportedFile(dest, date, total, start,
                                          (flags & kFlagHidden) ? TRUE : FALSE, &extras))
          Fail(eImportError::kDirectoryFailed);
        m_pImage->KeepRawName(dest, name);
      }
      if (blocks == 0) Fail(eImportError::kDirectoryFailed);
    }
  }
}

void CImportISOTrack::CopyIdentifiers(const uint8_t* d) {
  for (const CIdentifierField& f : kIdentifierFields) {
    const uint8_t* field = d + f.offset;
    std::string text;
    if (m_bJoliet) {
      text = Ucs2ToText(field, f.width, f.width / 2);
    } else {
      // The recorded bytes as they stand, trailing spaces included, up to a zero byte.
      const void* zero = std::memchr(field, 0, f.width);
      const size_t n =
          zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - field) : f.width;
      text.assign(reinterpret_cast<const char*>(field), n);
    }
    m_pImage->SetIdentifier(f.id, text);
  }
}

void CImportISOTrack::ReadDirectoryBlock() {
  if (m_qwDirectoryBlocksLeft == 0) Fail(eImportError::kDirectoryFailed);
  --m_qwDirectoryBlocksLeft;
  const uint32_t lba = m_dwCurrentLBA;
  auto after = m_directoryRuns.upper_bound(lba);
  if (after != m_directoryRuns.begin()) {
    auto run = std::prev(after);
    if (lba < run->second) Fail(eImportError::kDirectoryFailed);
    if (run->second == lba) {
      ++run->second;
    } else {
      m_directoryRuns.emplace_hint(after, lba, lba + 1);
    }
  } else {
    m_directoryRuns.emplace_hint(after, lba, lba + 1);
  }
  ReadBlock();
}

void CImportISOTrack::ReadBlock() {
  if (!m_pReader->ReadBlocks(m_dwCurrentLBA, 1, m_block.get())) Fail(eImportError::kReadFailed);
  m_dwReadPosition = 0;
  ++m_dwCurrentLBA;
}

void CImportISOTrack::FindDescriptor() {
  const uint8_t wanted = m_bJoliet ? kTypeSupplementary : kTypePrimary;
  for (;;) {
    ReadBlock();
    const uint8_t* b = m_block.get();
    if (std::memcmp(b + kVdId, "CD001", 5) != 0) Fail(eImportError::kNoSignature);
    if (b[kVdType] == wanted) return;
    if (b[kVdType] == kTypeTerminator) Fail(eImportError::kTerminatorReached);
    if (m_dwCurrentLBA == 0) Fail(eImportError::kReadFailed);  // wrapped past the last LBA
  }
}

void CImportISOTrack::TakeContinuous(uint8_t* out, size_t n) {
  while (n > 0) {
    if (m_dwReadPosition == m_dwBlockSize) ReadBlock();
    const size_t k = std::min<size_t>(n, m_dwBlockSize - m_dwReadPosition);
    std::memcpy(out, m_block.get() + m_dwReadPosition, k);
    m_dwReadPosition += static_cast<uint32_t>(k);
    out += k;
    n -= k;
  }
}

std::string CImportISOTrack::NameFromDisc(const uint8_t* p, size_t n) const {
  if (m_bJoliet) return Ucs2ToText(p, n, n / 2 + 1);
  return std::string(reinterpret_cast<const char*>(p), n);
}

void CImportISOTrack::ReadPathTable() {
  if (m_dwMediumBlocks != 0 &&
      (m_dwMPathTableLBA >= m_dwMediumBlocks ||
       (static_cast<uint64_t>(m_dwPathTableSize) + m_dwBlockSize - 1) / m_dwBlockSize >
           m_dwMediumBlocks - m_dwMPathTableLBA))
    Fail(eImportError::kBadPathTable);
  m_dwCurrentLBA = m_dwMPathTableLBA;
  ReadBlock();

  std::set<uint32_t> extents;
  uint32_t number = 1;
  uint64_t bytes = 0;
  uint8_t record[kPtHead + 256];
  while (bytes < m_dwPathTableSize) {
    TakeContinuous(record, kPtHead);
    const size_t idLength = record[kPtIdLength];
    size_t length = kPtHead + idLength;
    if (length < 10) length = 10;
    length += length % 2;
    if (bytes + length > m_dwPathTableSize) Fail(eImportError::kBadPathTable);
    TakeContinuous(record + kPtHead, length - kPtHead);

    CDirectoryRecord dir;
    dir.number = number;
    dir.extentLBA = LoadBE32(record + kPtExtent);
    const uint32_t parent = LoadBE16(record + kPtParent);
    if (number > 1) {
      dir.name = NameFromDisc(record + kPtHead, idLength);
      if (IsUnusableName(dir.name)) Fail(eImportError::kBadPathTable);
      // Only the directories before this one are known yet: a parent among them is the only
      // kind there can be, and any other number is a loop or a dangling link.
      auto it = m_directories.find(parent);
      if (it == m_directories.end()) Fail(eImportError::kBadPathTable);
      dir.parent = &it->second;
      dir.destPath = it->second.destPath + '\\' + EscapeNonUtf8(dir.name);
      if (dir.destPath.size() > kMaxDestinationPathBytes) Fail(eImportError::kBadPathTable);
    }
    // Two directories never share an extent; a table that says so would make one extent be
    // read and inserted over and over.
    if (!extents.insert(dir.extentLBA).second) Fail(eImportError::kBadPathTable);
    m_directories.emplace(number, std::move(dir));
    bytes += length;
    ++number;
  }
}

void CImportISOTrack::ReadDirectory(const CDirectoryRecord& dir) {
  if (!m_pImage->InsertItem(std::string(), dir.destPath)) Fail(eImportError::kDirectoryFailed);
  m_pImage->KeepRawName(dir.destPath, dir.name);
  if (m_dwMediumBlocks != 0 && dir.extentLBA >= m_dwMediumBlocks)
    Fail(eImportError::kDirectoryFailed);
  m_dwCurrentLBA = dir.extentLBA;
  ReadDirectoryBlock();

  // One record at the read position: its length must cover the fixed part and the identifier
  // and stay inside the block (records never cross a block). nullptr at the block's end.
  auto nextRecord = [this]() -> const uint8_t* {
    if (m_dwReadPosition >= m_dwBlockSize) return nullptr;
    const uint8_t* r = m_block.get() + m_dwReadPosition;
    const uint32_t length = r[kDrLength];
    if (length == 0) return nullptr;
    if (length < kDrId || m_dwReadPosition + length > m_dwBlockSize ||
        kDrId + static_cast<uint32_t>(r[kDrIdLength]) > length)
      Fail(eImportError::kDirectoryFailed);
    m_dwReadPosition += length;
    return r;
  };

  const uint8_t* self = nextRecord();
  if (!self) Fail(eImportError::kDirectoryFailed);
  const uint32_t blockCount = LoadBE32(self + kDrSizeBE) / m_dwBlockSize;
  if (m_dwMediumBlocks != 0 && blockCount > m_dwMediumBlocks - dir.extentLBA)
    Fail(eImportError::kDirectoryFailed);
  if (!nextRecord()) Fail(eImportError::kDirectoryFailed);

  // A file recorded in several extents: every record but the last carries the multi-extent
  // flag; only pieces that follow each other in whole blocks make one file of the tree.
  bool piecesOpen = false;
  uint32_t piecesFirst = 0, piecesNext = 0;
  uint64_t piecesSize = 0;
  for (uint32_t block = 0; block < blockCount; ++block) {
    if (block > 0) {
      ReadDirectoryBlock();
      if (m_block[0] == 0) break;  // a block without records ends the directory
    }
    while (const uint8_t* r = nextRecord()) {
      const uint8_t flags = r[kDrFlags];
      // Directories come from the path table; hidden ones carry the directory bit too.
      if (flags & kFlagDirectory) continue;
      const std::time_t date = RecordDate(r);
      const uint32_t pieceSize = LoadBE32(r + kDrSizeBE);
      const uint32_t pieceExtent = LoadBE32(r + kDrExtentBE);
      if (piecesOpen && pieceExtent != piecesNext) Fail(eImportError::kDirectoryFailed);
      if (flags & kFlagMultiExtent) {
        if (pieceSize % m_dwBlockSize != 0) Fail(eImportError::kDirectoryFailed);
        if (!piecesOpen) piecesFirst = pieceExtent, piecesSize = 0, piecesOpen = true;
        piecesNext = pieceExtent + pieceSize / m_dwBlockSize;
        piecesSize += pieceSize;
        continue;
      }
      const uint64_t size = piecesOpen ? piecesSize + pieceSize : pieceSize;
      const uint32_t extent = piecesOpen ? piecesFirst : pieceExtent;
      piecesOpen = false;
      std::string name = NameFromDisc(r + kDrId, r[kDrIdLength]);
      const size_t version = name.find(';');
      if (version != std::string::npos) name.resize(version);
      if (IsUnusableName(name)) Fail(eImportError::kDirectoryFailed);
      // The data must lie on the medium, and on media rewritten in place before the end of the
      // old volume, where the new session begins.
      const uint64_t end = static_cast<uint64_t>(extent) + BlocksOf(size);
      if (m_dwMediumBlocks != 0 && end > m_dwMediumBlocks) Fail(eImportError::kDirectoryFailed);
      if (m_bInPlace && end > m_dwImportedVolEnd) Fail(eImportError::kDirectoryFailed);
      const std::string dest = dir.destPath + '\\' + EscapeNonUtf8(name);
      if (dest.size() > kMaxDestinationPathBytes) Fail(eImportError::kDirectoryFailed);
      if (!m_pImage->InsertImportedFile(dest, date, size, extent,
                                        (flags & ~kFlagMultiExtent) == kFlagHidden ? TRUE : FALSE))
        Fail(eImportError::kDirectoryFailed);
      m_pImage->KeepRawName(dest, name);
    }
  }
}
