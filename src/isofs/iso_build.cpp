// Layout, records, descriptors and the sector stream of the image.
//
// The volume is made of pieces. Each piece first reserves its blocks (Reserve), then writes its
// volume descriptors into the header area (WriteDescriptors) and its structure into the
// structure file (WriteStructure); every piece has reserved before any piece writes.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "isofs/iso_image.h"
#include "isofs/rock_ridge.h"
#include "platform/endian.h"
#include "platform/file_io.h"
#include "platform/local_time.h"
#include "platform/mutex.h"
#include "platform/system_info.h"
#include "platform/text.h"

// Writes the structure file: directory extents block by block (records never cross a block)
// and path tables as a continuous run. The first failed write is sticky: every later call is a
// no-op and Ok() stays false.
class CStructureWriter {
 public:
  explicit CStructureWriter(CBufferedWriter* file) : m_file(file) {}
  bool Ok() const { return m_ok && m_file->Ok(); }

  void AddRecord(const std::vector<uint8_t>& rec) {
    if (m_used + rec.size() > CISOImage::kBlockSize) EmitBlock();
    std::memcpy(m_block + m_used, rec.data(), rec.size());
    m_used += rec.size();
  }
  void AddContinuous(const std::vector<uint8_t>& rec) {
    for (size_t i = 0; i < rec.size();) {
      const size_t n = std::min(rec.size() - i, CISOImage::kBlockSize - m_used);
      std::memcpy(m_block + m_used, rec.data() + i, n);
      m_used += n;
      i += n;
      if (m_used == CISOImage::kBlockSize) EmitBlock();
    }
  }
  // Emits the current block zero-filled after its last record; nothing when it is empty.
  void EmitBlock() {
    if (m_used == 0) return;
    std::memset(m_block + m_used, 0, CISOImage::kBlockSize - m_used);
    if (m_ok && !m_file->Append(m_block, CISOImage::kBlockSize).ok()) m_ok = false;
    m_used = 0;
    ++m_blocks;
  }
  uint64_t Blocks() const { return m_blocks; }

 private:
  CBufferedWriter* m_file;
  bool m_ok = true;
  uint8_t m_block[CISOImage::kBlockSize];
  size_t m_used = 0;
  uint64_t m_blocks = 0;
};

// The primary tree's deep directories, moved for one layout into a directory at the root.
struct CRelocationPlan {
  CISODirItem moved;                    // the relocation directory
  std::vector<CISODirItem*> relocated;  // in the order found
  std::unordered_set<const CISOItem*> isRelocated;
  std::unordered_map<const CISOItem*, std::string> names;  // ISO names inside `moved`
  bool active = false;
};

class CImagePiece {
 public:
  virtual ~CImagePiece() = default;
  virtual void Reserve(CISOImage& image, bool placeFiles) = 0;
  // Called once every piece has reserved: blocks that follow the volume's metadata.
  virtual void ReserveAfterMetadata(CISOImage&, bool) {}
  virtual void WriteDescriptors(CISOImage& image) = 0;
  virtual bool WriteStructure(CISOImage& image, CStructureWriter& out) = 0;
};

namespace {

uint8_t* HeaderBlock(CISOImage& image, uint32_t block) {
  return image.GetHeaderBuffer() + block * CISOImage::kBlockSize;
}

void PutText(uint8_t* field, size_t width, const std::string& text) {
  // Fixed texts: upper-cased into a zero-filled field.
  const std::string up = Utf8ToUpper(text);
  std::memcpy(field, up.data(), std::min(width, up.size()));
}

// A primary-descriptor text field: upper-cased, cut to the width, padded with spaces.
void PutPrimaryText(uint8_t* field, size_t width, const std::string& text) {
  const std::string up = Utf8ToUpper(text);
  const std::string_view cut = Utf8Prefix(up, width);
  std::memset(field, ' ', width);
  if (!cut.empty()) std::memcpy(field, cut.data(), cut.size());
}

// A Joliet-descriptor text field: UCS-2 big-endian, width / 2 characters padded with spaces; an
// odd width leaves its last byte zero.
void PutJolietText(uint8_t* field, size_t width, const std::string& text) {
  const std::vector<uint8_t> units = Ucs2Form(text, width);
  std::memset(field, 0, width);
  if (!units.empty()) std::memcpy(field, units.data(), units.size());
  for (size_t i = units.size(); i + 1 < width; i += 2) {
    field[i] = 0;
    field[i + 1] = ' ';
  }
}

// 16 ASCII digits of local time (hundredths "00") and, at offset 16, that local time's offset
// from UTC in 15-minute steps, so that a reader converting to UTC gets the moment back.
void PutDescriptorDate(uint8_t* field, std::time_t t) {
  const CSystemTime st = ToLocalSystemTime(t);
  char digits[40];
  std::snprintf(digits, sizeof digits, "%04u%02u%02u%02u%02u%02u00", st.year % 10000u,
                st.month % 100u, st.day % 100u, st.hour % 100u, st.minute % 100u, st.second % 100u);
  std::memcpy(field, digits, 16);
  field[16] = static_cast<uint8_t>(static_cast<int8_t>(GmtOffsetMinutes(t) / 15));
}

// "Not specified": sixteen ASCII zeros and offset 0. A volume that expires is one nobody asked for.
void PutUnspecifiedDate(uint8_t* field) {
  std::memset(field, '0', 16);
  field[16] = 0;
}

struct CFieldRule {
  eVolumeIdentifier id;
  size_t offset;
  size_t width;
};
constexpr CFieldRule kIdentifierFields[] = {
    {eVolumeIdentifier::kSystem, 8, 32},          {eVolumeIdentifier::kVolume, 40, 32},
    {eVolumeIdentifier::kVolumeSet, 190, 128},    {eVolumeIdentifier::kPublisher, 318, 128},
    {eVolumeIdentifier::kDataPreparer, 446, 128}, {eVolumeIdentifier::kApplication, 574, 128},
    {eVolumeIdentifier::kCopyrightFile, 702, 37}, {eVolumeIdentifier::kAbstractFile, 739, 37},
    {eVolumeIdentifier::kBiblioFile, 776, 37},
};

// Descriptor byte offsets.
constexpr size_t kVdType = 0, kVdId = 1, kVdVersion = 6, kVdFlags = 7, kVdSpaceSize = 80,
                 kVdEscapes = 88, kVdSetSize = 120, kVdSequence = 124, kVdBlockSize = 128,
                 kVdPathTableSize = 132, kVdLPathTable = 140, kVdMPathTable = 148, kVdRoot = 156,
                 kVdCreation = 813, kVdModification = 830, kVdExpiration = 847, kVdEffective = 864,
                 kVdStructureVersion = 881, kVdXASignature = 1024;

// Boot catalogue offsets.
constexpr size_t kCatHeaderId = 0, kCatPlatform = 1, kCatIdString = 4, kCatChecksum = 28,
                 kCatKey55 = 30, kCatKeyAA = 31, kCatBootIndicator = 32, kCatMediaType = 33,
                 kCatLoadSegment = 34, kCatSystemType = 36, kCatSectorCount = 38, kCatLBA = 40;

}  // namespace

// Boot image and file data, in the order of the path map. With Rock Ridge the file data comes
// after the directories, as readers that stream the volume need a record's continuation area
// before the file's data.
class CFileDataPiece : public CImagePiece {
 public:
  void Reserve(CISOImage& im, bool placeFiles) override {
    const bool later = im.RockRidgeOn();
    if (!placeFiles) {
      const uint32_t boot = im.m_BootOptions.bootImageSet ? im.m_BootItem.m_dwSizeBlocks : 0;
      im.m_dwNextLBA += later ? boot : im.m_dwTotalFileSizeBlocks;
      return;
    }
    im.m_placement.clear();
    im.m_placement.reserve(im.m_dwFileCount +
                           1);  // the files (boot image among them) and the structure
    if (im.m_BootOptions.bootImageSet) {
      im.m_BootItem.m_dwExtentLBA = im.m_dwNextLBA;
      im.m_dwNextLBA += im.m_BootItem.m_dwSizeBlocks;
      im.m_placement.push_back(&im.m_BootItem);
    }
    if (later) return;
    PlaceFiles(im);
    im.m_placement.push_back(&im.m_StructureEntry);
  }
  void ReserveAfterMetadata(CISOImage& im, bool placeFiles) override {
    if (!im.RockRidgeOn()) return;
    if (!placeFiles) {
      const uint32_t boot = im.m_BootOptions.bootImageSet ? im.m_BootItem.m_dwSizeBlocks : 0;
      im.m_dwNextLBA += im.m_dwTotalFileSizeBlocks - boot;
      return;
    }
    im.m_placement.push_back(&im.m_StructureEntry);
    PlaceFiles(im);
  }
  void WriteDescriptors(CISOImage&) override {}
  bool WriteStructure(CISOImage&, CStructureWriter&) override { return true; }

 private:
  static void PlaceFiles(CISOImage& im) {
    for (auto& [key, item] : im.m_pathMap) {
      CISOFileItem* f = item->AsFile();
      if (!f || f->m_bImported || f->m_dwSizeBlocks == 0) continue;
      f->m_dwExtentLBA = im.m_dwNextLBA;
      im.m_dwNextLBA += f->m_dwSizeBlocks;
      im.m_placement.push_back(f);
    }
  }
};

// One hierarchy: directory extents, L and M path tables, and its volume descriptor.
class CHierarchyPiece : public CImagePiece {
 public:
  explicit CHierarchyPiece(eHierarchy h) : m_h(h) {}
  bool Active(const CISOImage& im) const { return m_h == eHierarchy::kPrimary || im.m_bJoliet; }

  void Reserve(CISOImage& im, bool) override {
    if (!Active(im)) return;
    rock_ridge::CContinuationSpace space;
    im.SizeDirectories(im.m_Root, m_h, space);
    // Continuation areas of the Rock Ridge entries that did not fit their records.
    if (m_h == eHierarchy::kPrimary) {
      im.m_dwContinuationLBA = im.m_dwNextLBA;
      im.m_dwContinuationBlocks = space.Blocks();
      im.m_dwNextLBA += space.Blocks();
    }
    im.SizePathTable(m_h, false);
    im.SizePathTable(m_h, true);
  }

  void WriteDescriptors(CISOImage& im) override {
    if (!Active(im)) return;
    const bool joliet = m_h == eHierarchy::kJoliet;
    const uint32_t block = joliet ? 17 + (im.m_BootOptions.bootImageSet ? 1 : 0) : 16;
    uint8_t* d = HeaderBlock(im, block);
    const int h = Index(m_h);
    d[kVdType] = joliet ? 2 : 1;
    PutText(d + kVdId, 5, "CD001");
    d[kVdVersion] = 1;
    d[kVdFlags] = 0;
    for (const CFieldRule& f : kIdentifierFields) {
      const std::string& text = im.GetIdentifier(f.id);
      if (joliet)
        PutJolietText(d + f.offset, f.width, text);
      else
        PutPrimaryText(d + f.offset, f.width, text);
    }
    StoreBoth32(d + kVdSpaceSize, joliet ? im.m_dwSVVolumeSpaceSize : im.m_dwPVVolumeSpaceSize);
    if (joliet) {
      d[kVdEscapes] = 0x25;
      d[kVdEscapes + 1] = 0x2F;
      d[kVdEscapes + 2] = 0x45;
    }
    StoreBoth16(d + kVdSetSize, 1);
    StoreBoth16(d + kVdSequence, 1);
    StoreBoth16(d + kVdBlockSize, CISOImage::kBlockSize);
    StoreBoth32(d + kVdPathTableSize, im.m_dwPathTableSizeBytes[h]);
    StoreLE32(d + kVdLPathTable, im.m_dwLPathTableLBA[h]);
    StoreBE32(d + kVdMPathTable, im.m_dwMPathTableLBA[h]);
    const std::vector<uint8_t> root =
        im.DirectoryRecord(im.m_Root, m_h, CISOImage::eRecordKind::kSelf);
    std::memcpy(d + kVdRoot, root.data(), root.size());
    PutDescriptorDate(d + kVdCreation, im.m_tVolumeDate);
    PutDescriptorDate(d + kVdModification, im.m_tVolumeDate);
    PutUnspecifiedDate(d + kVdExpiration);
    PutDescriptorDate(d + kVdEffective, im.m_tVolumeDate);
    d[kVdStructureVersion] = 1;
    if (im.m_bXA) PutText(d + kVdXASignature, 8, "CD-XA001");
  }

  bool WriteStructure(CISOImage& im, CStructureWriter& out) override {
    if (!Active(im)) return true;
    rock_ridge::CContinuationSpace space;
    std::vector<rock_ridge::CArea> areas;
    if (!im.WriteDirectories(im.m_Root, m_h, out, space, areas)) return false;
    if (m_h == eHierarchy::kPrimary && im.m_dwContinuationBlocks > 0) {
      // Areas come in the order of their places; each block is filled, then emitted.
      std::vector<uint8_t> block(CISOImage::kBlockSize, 0);
      uint32_t current = 0;
      for (const rock_ridge::CArea& a : areas) {
        while (a.place.block > current) {
          out.AddContinuous(block);
          std::fill(block.begin(), block.end(), 0);
          ++current;
        }
        std::memcpy(block.data() + a.place.offset, a.bytes.data(), a.bytes.size());
      }
      for (; current < im.m_dwContinuationBlocks; ++current) {
        out.AddContinuous(block);
        std::fill(block.begin(), block.end(), 0);
      }
    }
    return out.Ok() && im.WritePathTable(m_h, false, out) && im.WritePathTable(m_h, true, out);
  }

 private:
  eHierarchy m_h;
};

// El Torito: the boot record descriptor and the catalogue, both in the header area.
class CBootCatalogPiece : public CImagePiece {
 public:
  void Reserve(CISOImage&, bool) override {}
  void WriteDescriptors(CISOImage& im) override {
    const CBootOptions& o = im.m_BootOptions;
    if (!o.bootImageSet) return;
    uint8_t* r = HeaderBlock(im, 17);
    r[0] = 0;
    PutText(r + 1, 5, "CD001");
    r[6] = 1;
    PutText(r + 7, 32, "EL TORITO SPECIFICATION");
    StoreLE32(r + 71, im.m_dwBootCatalogLBA);

    uint8_t* c = HeaderBlock(im, im.m_dwBootCatalogLBA - im.m_dwInitialLBA);
    c[kCatHeaderId] = 1;
    c[kCatPlatform] = static_cast<uint8_t>(o.platform);
    PutText(c + kCatIdString, 24, "BOOTABLECD");
    c[kCatKey55] = 0x55;
    c[kCatKeyAA] = 0xAA;
    uint16_t sum = 0;
    for (size_t i = 0; i < 32; i += 2) sum = static_cast<uint16_t>(sum + LoadLE16(c + i));
    StoreLE16(c + kCatChecksum, static_cast<uint16_t>(0x10000u - sum));
    c[kCatBootIndicator] = o.bootable ? 0x88 : 0;
    c[kCatMediaType] = static_cast<uint8_t>(o.emulation);
    StoreLE16(c + kCatLoadSegment, o.loadSegment);
    c[kCatSystemType] = o.systemType;
    StoreLE16(c + kCatSectorCount, o.sectorCount);
    StoreLE32(c + kCatLBA, im.m_BootItem.m_dwExtentLBA);
  }
  bool WriteStructure(CISOImage&, CStructureWriter&) override { return true; }
};

namespace {
std::vector<std::unique_ptr<CImagePiece>> MakePieces() {
  std::vector<std::unique_ptr<CImagePiece>> v;
  v.push_back(std::make_unique<CFileDataPiece>());
  v.push_back(std::make_unique<CHierarchyPiece>(eHierarchy::kPrimary));
  v.push_back(std::make_unique<CHierarchyPiece>(eHierarchy::kJoliet));
  v.push_back(std::make_unique<CBootCatalogPiece>());
  return v;
}
}  // namespace

CISOImage::CISOImage() {
  m_dwBlockSize = kBlockSize;
  m_header.reset(new uint8_t[kHeaderBytes]());
  m_nGmtOffset = static_cast<int8_t>(GmtOffsetMinutes(std::time(nullptr)) / 15);
  SetXA(FALSE);
  Reset();
}

void CISOImage::SetXA(BOOL on) {
  m_bXA = on ? TRUE : FALSE;
  m_dwDataMode = m_bXA ? 2 : 1;
  m_dwSectorType = m_bXA ? 4 : 2;
}

// --- records -------------------------------------------------------------------------------

namespace {

constexpr char kMovedIsoName[] = "RR_MOVED";
constexpr char kMovedPosixName[] = ".rr_moved";
constexpr uint8_t kFlagMultiExtent = 0x80;

// Directory record fields.
void PutRecordHead(std::vector<uint8_t>& r, uint32_t extent, uint32_t size, std::time_t date,
                   int8_t gmtOffset, uint8_t flags, const std::vector<uint8_t>& ident) {
  const size_t n = ident.size();
  r.assign(33 + n + (n % 2 == 0 ? 1 : 0), 0);
  r[0] = static_cast<uint8_t>(r.size());
  StoreBoth32(r.data() + 2, extent);
  StoreBoth32(r.data() + 10, size);
  const CSystemTime st = ToLocalSystemTime(date);
  r[18] = static_cast<uint8_t>(st.year - 1900);
  r[19] = static_cast<uint8_t>(st.month);
  r[20] = static_cast<uint8_t>(st.day);
  r[21] = static_cast<uint8_t>(st.hour);
  r[22] = static_cast<uint8_t>(st.minute);
  r[23] = static_cast<uint8_t>(st.second);
  r[24] = static_cast<uint8_t>(gmtOffset);
  r[25] = flags;
  StoreBoth16(r.data() + 28, 1);
  r[32] = static_cast<uint8_t>(n);
  std::memcpy(r.data() + 33, ident.data(), n);
}

uint32_t ExtentCount(uint64_t size) {
  return size <= CISOImage::kMaxFileSize
             ? 1
             : static_cast<uint32_t>((size + CISOImage::kMaxExtentBytes - 1) /
                                     CISOImage::kMaxExtentBytes);
}

// POSIX mode bits as Rock Ridge records them.
constexpr uint32_t kTypeMask = 0170000, kTypeDirectory = 0040000, kTypeRegular = 0100000,
                   kTypeLink = 0120000;

}  // namespace

std::vector<uint8_t> CISOImage::DirectoryRecord(const CISOItem& item, eHierarchy h,
                                                eRecordKind kind) const {
  std::vector<uint8_t> ident;
  if (kind == eRecordKind::kSelf) {
    ident = {0};
  } else if (kind == eRecordKind::kParent) {
    ident = {1};
  } else {
    const bool version = !item.m_bIsDirectory && m_bUseVersionDelimiters;
    if (h == eHierarchy::kPrimary) {
      std::string name = item.m_sISOName + (version ? ";1" : "");
      ident.assign(name.begin(), name.end());
    } else {
      ident = Ucs2Form(item.m_sJolietName + (version ? ";1" : ""), kRecordIdentifierWidth);
    }
  }
  uint32_t extent = 0, size = 0;
  if (item.m_bIsDirectory) {
    const auto& d = static_cast<const CISODirItem&>(item);
    extent = d.m_dwExtentLBA[Index(h)];
    size = d.m_dwExtentBlocks[Index(h)] * kBlockSize;
  } else {
    const auto& f = static_cast<const CISOFileItem&>(item);
    extent = f.m_dwExtentLBA;
    size = static_cast<uint32_t>(std::min<uint64_t>(f.m_qwSize, kMaxFileSize));
  }
  std::vector<uint8_t> r;
  PutRecordHead(r, extent, size, item.m_tDate, m_nGmtOffset, item.m_bFileFlags, ident);
  return r;
}

CISODirItem* CISOImage::ParentIn(const CISODirItem& dir, eHierarchy h) const {
  if (h == eHierarchy::kPrimary && m_pRelocation && m_pRelocation->active) {
    if (&dir == &m_pRelocation->moved) return const_cast<CISODirItem*>(&m_Root);
    if (m_pRelocation->isRelocated.count(&dir)) return &m_pRelocation->moved;
  }
  return dir.m_pParent;
}

const std::string& CISOImage::IsoNameIn(const CISOItem& item, eEntryKind kind) const {
  if (kind == eEntryKind::kRelocated) return m_pRelocation->names.at(&item);
  return item.m_sISOName;
}

std::vector<CISOImage::CEntryRef> CISOImage::EntriesOf(CISODirItem& dir, eHierarchy h) {
  std::vector<CEntryRef> v;
  const bool relocating = h == eHierarchy::kPrimary && m_pRelocation && m_pRelocation->active;
  if (relocating && &dir == &m_pRelocation->moved) {
    for (CISODirItem* d : m_pRelocation->relocated) v.push_back({d, eEntryKind::kRelocated});
    std::stable_sort(v.begin(), v.end(), [this](const CEntryRef& a, const CEntryRef& b) {
      return NameLess(IsoNameIn(*a.item, a.kind), IsoNameIn(*b.item, b.kind));
    });
    return v;
  }
  SortChildren(dir, h);
  v.reserve(dir.m_children.size() + 1);
  for (const auto& child : dir.m_children) {
    const bool stand = relocating && m_pRelocation->isRelocated.count(child.get());
    v.push_back({child.get(), stand ? eEntryKind::kPlaceholder : eEntryKind::kNormal});
  }
  if (relocating && dir.m_bIsRoot) {
    CEntryRef moved{&m_pRelocation->moved, eEntryKind::kNormal};
    auto at =
        std::upper_bound(v.begin(), v.end(), moved, [](const CEntryRef& a, const CEntryRef& b) {
          return NameLess(a.item->m_sISOName, b.item->m_sISOName);
        });
    v.insert(at, moved);
  }
  return v;
}

std::vector<CISODirItem*> CISOImage::ExtentOrder(CISODirItem& dir,
                                                 const std::vector<CEntryRef>& entries) const {
  std::vector<CISODirItem*> order;
  const bool relocating = m_pRelocation && m_pRelocation->active;
  if (relocating && &dir == &m_pRelocation->moved) return m_pRelocation->relocated;
  bool moved = false;
  for (const CEntryRef& e : entries) {
    if (e.kind == eEntryKind::kPlaceholder) continue;
    if (relocating && e.item == &m_pRelocation->moved) {
      moved = true;
    } else if (CISODirItem* d = e.item->AsDirectory()) {
      order.push_back(d);
    }
  }
  if (moved) order.insert(order.begin(), &m_pRelocation->moved);
  return order;
}

void CISOImage::PlanRelocation(CISODirItem& dir, uint32_t depth) {
  for (const auto& child : dir.m_children) {
    CISODirItem* d = child->AsDirectory();
    if (!d) continue;
    if (depth + 1 > kMaxPrimaryDepth) {
      m_pRelocation->relocated.push_back(d);
      m_pRelocation->isRelocated.insert(d);
      PlanRelocation(*d, 2);  // the root, the relocation directory, then d
    } else {
      PlanRelocation(*d, depth + 1);
    }
  }
}

void CISOImage::DropRelocationPlan() { m_pRelocation.reset(); }

void CISOImage::CountLinks(CISODirItem& dir) {
  // Once per layout: every record of a directory and of its children names the count, and a
  // folder of thousands of folders would otherwise be counted for each of them.
  uint32_t n = 2;
  for (const auto& child : dir.m_children)
    if (CISODirItem* d = child->AsDirectory()) {
      ++n;
      CountLinks(*d);
    }
  dir.m_dwLinks = n;
}

void CISOImage::PlanRelocation() {
  if (!m_pRelocation) m_pRelocation = std::make_unique<CRelocationPlan>();
  CRelocationPlan& plan = *m_pRelocation;
  plan.relocated.clear();
  plan.isRelocated.clear();
  plan.names.clear();
  plan.active = false;
  if (!RockRidgeOn() || m_nDirectoryTreeDepth <= static_cast<int32_t>(kMaxPrimaryDepth)) return;
  PlanRelocation(m_Root, 0);
  if (plan.relocated.empty()) return;
  plan.active = true;
  // A name of its own at the root, and names of their own for the directories moved into it,
  // which may come from different parents under one name.
  CISODirItem& moved = plan.moved;
  moved.m_pParent = &m_Root;
  moved.m_dwDepth = 1;
  moved.m_tDate = m_tVolumeDate;
  moved.m_dwSerial = 0xFFFFFFFFu;
  moved.m_sISOName = MakeIsoName(m_Root.m_takenNames, kMovedIsoName, "", m_bLevel1);
  CTakenNames taken;
  for (CISODirItem* d : plan.relocated) {
    std::string name = MakeIsoName(taken, d->m_sISOName, "", m_bLevel1);
    taken.Add(name);
    plan.names[d] = std::move(name);
  }
}

namespace {

rock_ridge::CAttributes AttributesOf(const CISOItem& item, uint32_t links, eRockRidgeMode mode,
                                     uint32_t defaultUid, uint32_t defaultGid, bool fileDates) {
  rock_ridge::CAttributes a;
  const CPosixInfo& p = item.Posix();
  const CISOFileItem* f = item.IsDirectory() ? nullptr : const_cast<CISOItem&>(item).AsFile();
  uint32_t type = item.IsDirectory() ? kTypeDirectory : kTypeRegular;
  if (f && f->IsSymlink()) type = kTypeLink;
  if (f && f->IsDevice() && p.known) type = p.mode & kTypeMask;
  uint32_t perms = item.IsDirectory() ? 0755 : type == kTypeLink ? 0777 : 0644;
  a.uid = defaultUid;
  a.gid = defaultGid;
  a.modified = a.accessed = a.changed = item.Date();
  if (p.known) {
    perms = p.mode & 07777;
    a.uid = p.uid;
    a.gid = p.gid;
    // Without file dates every item carries the time it was added, in every tree.
    if (fileDates || (f && f->IsImported())) {
      if (p.modified) a.modified = p.modified;
      if (p.accessed) a.accessed = p.accessed;
      if (p.changed) a.changed = p.changed;
    }
  }
  if (mode == eRockRidgeMode::kRational) {
    a.uid = a.gid = 0;
    const bool exec = item.IsDirectory() || (perms & 0111) != 0;
    perms = 0444 | (exec ? 0111 : 0);
  }
  a.mode = type | perms;
  a.links = links;
  a.serial = item.Serial();
  return a;
}

uint32_t LinksOf(const CISOItem& item) {
  const CISODirItem* d = item.IsDirectory() ? const_cast<CISOItem&>(item).AsDirectory() : nullptr;
  return d ? d->Links() : 1;
}

}  // namespace

CISOImage::CRecordShape CISOImage::EntryRecords(const CISOItem& item, eHierarchy h,
                                                eRecordKind kind, eEntryKind ek,
                                                const CISODirItem* owner,
                                                rock_ridge::CContinuationSpace& space,
                                                CStructureWriter* out,
                                                std::vector<rock_ridge::CArea>* areas) {
  const CISOFileItem* file =
      item.m_bIsDirectory ? nullptr : static_cast<const CISOFileItem*>(&item);
  const uint64_t size = file ? file->m_qwSize : 0;
  const uint32_t count = kind == eRecordKind::kNormal && file ? ExtentCount(size) : 1;
  const bool rock = UsesRockRidge(h);
  if (!rock && count == 1 && ek == eEntryKind::kNormal) {
    if (out) out->AddRecord(DirectoryRecord(item, h, kind));
    return {1, kind == eRecordKind::kNormal ? item.m_dwRecordLength[Index(h)] : 34u};
  }

  // Scratch of this thread, kept from one record to the next.
  thread_local std::vector<uint8_t> ident;
  thread_local rock_ridge::CEntryList list;
  thread_local std::vector<uint8_t> r;
  thread_local std::string nameScratch;
  ident.clear();
  const bool placeholder = ek == eEntryKind::kPlaceholder;
  if (kind == eRecordKind::kSelf) {
    ident.push_back(0);
  } else if (kind == eRecordKind::kParent) {
    ident.push_back(1);
  } else {
    const bool version = (!item.m_bIsDirectory || placeholder) && m_bUseVersionDelimiters;
    if (h == eHierarchy::kPrimary) {
      const std::string& name = IsoNameIn(item, ek);
      ident.assign(name.begin(), name.end());
      if (version) ident.insert(ident.end(), {';', '1'});
    } else {
      ident = Ucs2Form(item.m_sJolietName + (version ? ";1" : ""), kRecordIdentifierWidth);
    }
  }
  uint32_t extent = 0, dirSize = 0;
  uint8_t flags = item.m_bFileFlags;
  const CISODirItem* dir = item.m_bIsDirectory ? static_cast<const CISODirItem*>(&item) : nullptr;
  if (dir) {
    extent = dir->m_dwExtentLBA[Index(h)];
    dirSize = dir->m_dwExtentBlocks[Index(h)] * kBlockSize;
    // A stand-in is an empty file; its CL entry points at the relocated directory.
    if (placeholder) flags = 0, dirSize = 0;
  } else {
    extent = file->m_dwExtentLBA;
  }

  list.Clear();
  if (rock) {
    const bool moved = m_pRelocation && &item == &m_pRelocation->moved;
    if (kind == eRecordKind::kSelf && dir && dir->m_bIsRoot) list.AddSP();
    if (ek == eEntryKind::kRelocated) list.AddRE();
    const uint32_t links =
        moved ? 2 + static_cast<uint32_t>(m_pRelocation->relocated.size()) : LinksOf(item);
    const rock_ridge::CAttributes attrs =
        AttributesOf(item, links, m_eRockRidge, m_dwDefaultUid, m_dwDefaultGid, m_bUseFileDates);
    list.AddPX(attrs);
    list.AddTF(attrs);
    if (kind == eRecordKind::kNormal) {
      if (file && file->IsDevice()) list.AddPN(file->Device());
      if (file && file->IsSymlink()) list.AddSL(file->LinkTarget());
      list.AddNM(moved ? std::string_view(kMovedPosixName) : item.PosixName(nameScratch));
      if (placeholder) list.AddCL(extent);
    }
    // The ".." of a relocated directory names the parent it really has.
    if (kind == eRecordKind::kParent && owner && m_pRelocation && m_pRelocation->active &&
        m_pRelocation->isRelocated.count(owner))
      list.AddPL(owner->m_pParent->m_dwExtentLBA[Index(h)]);
    if (kind == eRecordKind::kSelf && dir && dir->m_bIsRoot) list.AddER();
  }

  uint32_t length = 0;
  uint64_t left = size;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t piece = file && kind == eRecordKind::kNormal
                               ? static_cast<uint32_t>(std::min<uint64_t>(
                                     left, count > 1 ? kMaxExtentBytes : kMaxFileSize))
                               : dirSize;
    const uint32_t at =
        placeholder ? 0 : extent + static_cast<uint32_t>(k * (kMaxExtentBytes / kBlockSize));
    PutRecordHead(r, at, piece, item.m_tDate, m_nGmtOffset,
                  static_cast<uint8_t>(flags | (k + 1 < count ? kFlagMultiExtent : 0)), ident);
    if (rock) {
      rock_ridge::Place(list, rock_ridge::kMaxRecord - r.size(), space, m_dwContinuationLBA, r,
                        areas);
      if (r.size() % 2) r.push_back(0);
      r[0] = static_cast<uint8_t>(r.size());
    }
    length = static_cast<uint32_t>(r.size());
    left -= piece;
    if (out) out->AddRecord(r);
  }
  return {count, length};
}

CISOImage::~CISOImage() {
  m_pSink = nullptr;
  if (m_bStreamOpen) Close();
}

// --- layout --------------------------------------------------------------------------------

void CISOImage::SortChildren(CISODirItem& dir, eHierarchy h) {
  auto& kids = dir.m_children;
  if (dir.m_bSorted[Index(h)]) return;
  const auto primary = [](const auto& a, const auto& b) {
    return NameLess(a->m_sISOName, b->m_sISOName);
  };
  const auto joliet = [](const auto& a, const auto& b) {
    return NameLess(a->m_sJolietName, b->m_sJolietName);
  };
  // Names are unique in each hierarchy, so the order does not depend on the one before; the two
  // orders mostly agree, and an order already right costs one look.
  bool moved = false;
  if (h == eHierarchy::kPrimary && !std::is_sorted(kids.begin(), kids.end(), primary)) {
    std::stable_sort(kids.begin(), kids.end(), primary);
    moved = true;
  } else if (h == eHierarchy::kJoliet && !std::is_sorted(kids.begin(), kids.end(), joliet)) {
    std::stable_sort(kids.begin(), kids.end(), joliet);
    moved = true;
  }
  dir.m_bSorted[Index(h)] = true;
  if (moved) dir.m_bSorted[1 - Index(h)] = false;
}

void CISOImage::SizeDirectories(CISODirItem& dir, eHierarchy h,
                                rock_ridge::CContinuationSpace& space) {
  const int i = Index(h);
  uint32_t bytes = 0;
  uint32_t blocks = 0;
  auto place = [&](CRecordShape shape) {
    for (uint32_t k = 0; k < shape.count; ++k) {
      if (bytes + shape.length > kBlockSize) {
        ++blocks;
        bytes = 0;
      }
      bytes += shape.length;
    }
  };
  if (UsesRockRidge(h)) {
    place(EntryRecords(dir, h, eRecordKind::kSelf, eEntryKind::kNormal, &dir, space, nullptr,
                       nullptr));
    const CISODirItem* parent = ParentIn(dir, h);
    place(EntryRecords(parent ? *parent : dir, h, eRecordKind::kParent, eEntryKind::kNormal, &dir,
                       space, nullptr, nullptr));
  } else {
    bytes = dir.m_dwExtentStartBytes[i];
  }
  const std::vector<CEntryRef> entries = EntriesOf(dir, h);
  for (const CEntryRef& e : entries)
    place(EntryRecords(*e.item, h, eRecordKind::kNormal, e.kind, &dir, space, nullptr, nullptr));
  if (bytes > 0) ++blocks;
  dir.m_dwExtentLBA[i] = m_dwNextLBA;
  dir.m_dwExtentBlocks[i] = blocks;
  m_dwNextLBA += blocks;
  for (CISODirItem* d : ExtentOrder(dir, entries)) SizeDirectories(*d, h, space);
}

void CISOImage::SizePathTable(eHierarchy h, bool bigEndian) {
  const int i = Index(h);
  uint32_t size = 0;
  for (const auto& [key, dir] : m_dirMap) size += dir->m_dwPathTableRecordLength[i];
  if (h == eHierarchy::kPrimary && m_pRelocation && m_pRelocation->active) {
    // The relocation directory, and the names the relocated ones carry inside it.
    auto recordLength = [](size_t n) { return static_cast<uint32_t>(8 + n + (n % 2)); };
    size += recordLength(m_pRelocation->moved.m_sISOName.size());
    for (CISODirItem* d : m_pRelocation->relocated)
      size += recordLength(m_pRelocation->names.at(d).size()) - d->m_dwPathTableRecordLength[i];
  }
  (bigEndian ? m_dwMPathTableLBA : m_dwLPathTableLBA)[i] = m_dwNextLBA;
  m_dwPathTableSizeBytes[i] = size;
  m_dwNextLBA += (size + kBlockSize - 1) / kBlockSize;
}

uint32_t CISOImage::Layout(bool placeFiles) {
  // Record lengths include ";1" or not: a change of the setting since they were computed
  // would make the sizes disagree with the records written.
  if (m_bLengthsWithVersions != m_bUseVersionDelimiters) {
    ComputeAllLengths(m_Root);
    m_bLengthsWithVersions = m_bUseVersionDelimiters;
  }
  PlanRelocation();
  if (RockRidgeOn()) CountLinks(m_Root);
  m_dwContinuationLBA = m_dwContinuationBlocks = 0;
  const uint32_t initial = m_dwInitialLBA;
  m_dwNextLBA = initial + 16 + 1 + (m_BootOptions.bootImageSet ? 1 : 0) + (m_bJoliet ? 1 : 0) + 1;
  m_dwBootCatalogLBA = m_dwNextLBA;
  m_dwNextLBA = (m_bImportedVolume ? m_dwImportedVolEndLBA : initial) + kHeaderBlocks;

  static const std::vector<std::unique_ptr<CImagePiece>> pieces = MakePieces();
  for (const auto& piece : pieces) piece->Reserve(*this, placeFiles);
  for (const auto& piece : pieces) piece->ReserveAfterMetadata(*this, placeFiles);

  m_dwNextLBA += kMinimumPadding;
  const uint32_t used = m_dwNextLBA - (m_bImportedVolume ? 0 : initial);
  uint32_t rounded = (used + 31) / 32 * 32;
  if (m_bDVDMinimumSize && rounded < kDVDMinimumVolume) rounded = kDVDMinimumVolume;
  m_dwPaddingBlocks = rounded - used + 2 * kMinimumPadding;
  // Addresses in the records are absolute on the disc, so the volume must reach from block 0
  // to the end of this session; a session appended at a later start block counts that block
  // too, or readers refuse every extent beyond the size they were told.
  m_dwPVVolumeSpaceSize = rounded + (m_bImportedVolume ? 0 : initial);
  m_dwSVVolumeSpaceSize = m_dwPVVolumeSpaceSize - 1;
  const uint32_t trackLength = rounded - (m_bImportedVolume ? initial : 0) + kMinimumPadding;
  SetLength(trackLength);
  return (m_dwDirCount || m_dwFileCount) ? trackLength : 0;
}

bool CISOImage::WriteDirectories(CISODirItem& dir, eHierarchy h, CStructureWriter& out,
                                 rock_ridge::CContinuationSpace& space,
                                 std::vector<rock_ridge::CArea>& areas) {
  EntryRecords(dir, h, eRecordKind::kSelf, eEntryKind::kNormal, &dir, space, &out, &areas);
  const CISODirItem* parent = ParentIn(dir, h);
  EntryRecords(parent ? *parent : dir, h, eRecordKind::kParent, eEntryKind::kNormal, &dir, space,
               &out, &areas);
  const std::vector<CEntryRef> entries = EntriesOf(dir, h);
  for (const CEntryRef& e : entries)
    EntryRecords(*e.item, h, eRecordKind::kNormal, e.kind, &dir, space, &out, &areas);
  out.EmitBlock();
  for (CISODirItem* d : ExtentOrder(dir, entries))
    if (!WriteDirectories(*d, h, out, space, areas)) return false;
  return out.Ok();
}

std::vector<uint8_t> CISOImage::PathTableRecord(const CISODirItem& dir, eHierarchy h,
                                                bool bigEndian) const {
  std::vector<uint8_t> ident;
  if (dir.m_bIsRoot) {
    ident = {0};
  } else if (h == eHierarchy::kPrimary) {
    const bool relocated =
        m_pRelocation && m_pRelocation->active && m_pRelocation->isRelocated.count(&dir);
    const std::string& name = relocated ? m_pRelocation->names.at(&dir) : dir.m_sISOName;
    ident.assign(name.begin(), name.end());
  } else {
    ident = Ucs2Form(dir.m_sJolietName, kRecordIdentifierWidth);
  }
  const size_t n = ident.size();
  std::vector<uint8_t> r(8 + n + (n % 2), 0);
  r[0] = static_cast<uint8_t>(n);
  const uint32_t extent = dir.m_dwExtentLBA[Index(h)];
  const CISODirItem* parentDir = dir.m_bIsRoot ? nullptr : ParentIn(dir, h);
  const uint16_t parent =
      static_cast<uint16_t>(parentDir ? parentDir->m_dwPathTableNumber[Index(h)] : 1);
  if (bigEndian) {
    StoreBE32(r.data() + 2, extent);
    StoreBE16(r.data() + 6, parent);
  } else {
    StoreLE32(r.data() + 2, extent);
    StoreLE16(r.data() + 6, parent);
  }
  std::memcpy(r.data() + 8, ident.data(), n);
  return r;
}

bool CISOImage::WritePathTable(eHierarchy h, bool bigEndian, CStructureWriter& out) {
  const int i = Index(h);
  uint32_t number = 1;
  m_Root.m_dwPathTableNumber[i] = number++;
  out.AddContinuous(PathTableRecord(m_Root, h, bigEndian));
  // Level by level; within a level by parent number, then by name.
  std::vector<CISODirItem*> level{&m_Root};
  while (!level.empty()) {
    std::vector<CISODirItem*> next;
    for (CISODirItem* d : level) {
      for (const CEntryRef& e : EntriesOf(*d, h))
        if (e.kind != eEntryKind::kPlaceholder)
          if (CISODirItem* c = e.item->AsDirectory()) {
            c->m_dwPathTableNumber[i] = number++;
            next.push_back(c);
          }
    }
    for (CISODirItem* d : next) out.AddContinuous(PathTableRecord(*d, h, bigEndian));
    level = std::move(next);
  }
  out.EmitBlock();
  return out.Ok();
}

// --- build and stream ----------------------------------------------------------------------

void CISOImage::SendTrackFile(uint32_t code) {
  if (m_pNotifySink) m_pNotifySink->Send(code, m_TrackFile);
}

bool CISOImage::Build() {
  if (m_sStructureFilePath.empty()) return false;
  CBufferedWriter file(1u << 16);
  if (!file.Open(m_sStructureFilePath).ok()) return false;
  std::unique_ptr<CStructureWriter> out(new (std::nothrow) CStructureWriter(&file));
  if (!out) return false;
  Layout(true);
  std::memset(m_header.get(), 0, kHeaderBytes);
  static const std::vector<std::unique_ptr<CImagePiece>> pieces = MakePieces();
  for (const auto& piece : pieces) piece->WriteDescriptors(*this);
  uint8_t* term =
      HeaderBlock(*this, 17 + (m_BootOptions.bootImageSet ? 1 : 0) + (m_bJoliet ? 1 : 0));
  term[0] = 255;
  PutText(term + 1, 5, "CD001");
  term[6] = 1;

  bool ok = true;
  for (const auto& piece : pieces)
    if (ok) ok = piece->WriteStructure(*this, *out);
  ok = ok && out->Ok();
  const uint64_t blocks = out->Blocks();
  if (!file.Close().ok()) ok = false;
  if (ok) m_StructureEntry.m_sSourcePath = m_sStructureFilePath;
  m_StructureEntry.SetSize(static_cast<uint32_t>(blocks * kBlockSize));
  if (!ok) (void)RemoveFile(m_sStructureFilePath);
  return ok;
}

BOOL CISOImage::Open(const std::string& /*path*/) {
  if (m_bStreamOpen) Close();
  m_TrackFile.trackNumber = m_nTrackNumber;
  m_TrackFile.fileIndex = 0;
  m_TrackFile.fileCount = m_dwFileCount;
  m_TrackFile.error = tfeFileNoError;
  m_TrackFile.fileName.clear();
  m_dwHeaderPosition = 0;
  SendTrackFile(kTrackFileStarting);
  if (!Build()) return FALSE;
  m_bStreamOpen = true;
  m_nPlacementIndex = 0;
  m_qwPaddingDelivered = 0;
  m_dwEntryPadding = 0;
  m_pCurrentEntry = nullptr;
  m_bStructureMissing = false;
  OpenEntry();
  m_dBytesDelivered = 0;
  m_dBytesExpected = static_cast<double>(LengthBlocks()) * kBlockSize;
  return TRUE;
}

bool CISOImage::OpenEntrySource(const std::string& path) {
  // Files are placed folder by folder: the folder stays open from one to the next, and each
  // file is opened by its name in it, however deep it lies.
  const CDirHandle* folder = nullptr;
  std::string name;
  if (!m_streamFolder.Enter(path, &folder, &name).ok()) return false;
  return m_EntryReader.OpenAt(*folder, name) != FALSE;
}

void CISOImage::OpenEntry() {
  if (m_nPlacementIndex >= m_placement.size()) {
    m_pCurrentEntry = nullptr;
    return;
  }
  m_pCurrentEntry = m_placement[m_nPlacementIndex];
  m_TrackFile.fileName = m_pCurrentEntry->m_sSourcePath;
  // Files count from 1 wherever the structure goes (before them with Rock Ridge).
  if (m_pCurrentEntry != &m_StructureEntry || !RockRidgeOn()) ++m_TrackFile.fileIndex;
  m_EntryReader.SetRecordedSize(m_pCurrentEntry->m_qwSize);
  if (!OpenEntrySource(m_pCurrentEntry->m_sSourcePath)) {
    m_TrackFile.error = tfeFileOpenError;
    if (m_pCurrentEntry == &m_StructureEntry) m_bStructureMissing = true;
    SendTrackFile(kTrackFileOpenFailed);
  } else if (m_pCurrentEntry != &m_StructureEntry) {
    SendTrackFile(kTrackFileOpened);
  }
}

uint32_t CISOImage::Read(uint8_t* buffer, uint32_t size, int32_t* flag) {
  if (!m_bStreamOpen || size == 0) return 0;
  uint32_t n = 0;
  if (m_dwHeaderPosition < kHeaderBytes) {
    n = std::min(size, kHeaderBytes - m_dwHeaderPosition);
    std::memcpy(buffer, m_header.get() + m_dwHeaderPosition, n);
    m_dwHeaderPosition += n;
  }
  while (n == 0) {
    if (m_dwEntryPadding > 0) {
      // Zeros completing the last block of the entry just finished; a small buffer gets them
      // over several calls.
      n = std::min(size, m_dwEntryPadding);
      std::memset(buffer, 0, n);
      m_dwEntryPadding -= n;
      break;
    }
    if (m_pCurrentEntry) {
      if (m_bStructureMissing && m_pCurrentEntry == &m_StructureEntry && flag) *flag = 1;
      n = m_EntryReader.Read(buffer, size, flag);
      if (n > 0) break;
      if (m_EntryReader.EndedShort() && m_pCurrentEntry != &m_StructureEntry) {
        m_TrackFile.error = tfeFileReadError;
        SendTrackFile(kTrackFileReadFailed);
      }
      const uint64_t s = static_cast<uint64_t>(m_EntryReader.BytesDelivered());
      m_dwEntryPadding = static_cast<uint32_t>(
          s == 0 ? kBlockSize : (s + kBlockSize - 1) / kBlockSize * kBlockSize - s);
      m_EntryReader.Close();
      ++m_nPlacementIndex;
      OpenEntry();
      continue;
    }
    const uint64_t total = static_cast<uint64_t>(m_dwPaddingBlocks) * kBlockSize;
    n = static_cast<uint32_t>(std::min<uint64_t>(size, total - m_qwPaddingDelivered));
    std::memset(buffer, 0, n);
    m_qwPaddingDelivered += n;
    break;
  }
  m_dBytesDelivered += n;
  return n;
}

BOOL CISOImage::Close() {
  if (!m_bStreamOpen) return TRUE;
  if (m_dBytesDelivered == m_dBytesExpected) SendTrackFile(kTrackFileComplete);
  if (m_pCurrentEntry) m_EntryReader.Close();
  m_pCurrentEntry = nullptr;
  m_streamFolder.Close();
  // The placement is scratch of one stream (the next Open lays the files out again); the tree
  // may change before then.
  std::vector<CISOFileItem*>().swap(m_placement);
  if (!m_sStructureFilePath.empty()) (void)RemoveFile(m_sStructureFilePath);
  m_bStreamOpen = false;
  return TRUE;
}

namespace {

// Writes the image file's pieces on a thread of its own while the next piece is gathered, so
// that reading the sources and the kernel's work of storing the last piece overlap. Two buffers
// take turns: one is filled while the other is written.
class CPieceWriter {
 public:
  CPieceWriter(CFile& out, uint32_t pieceBytes)
      : m_out(out), m_spare(new (std::nothrow) uint8_t[pieceBytes]) {
    if (m_spare) m_thread = std::thread([this] { Run(); });
  }
  ~CPieceWriter() {
    {
      CMutexLock lock(m_mutex);
      m_stop = true;
    }
    m_cv.NotifyAll();
    if (m_thread.joinable()) m_thread.join();
  }
  CPieceWriter(const CPieceWriter&) = delete;
  CPieceWriter& operator=(const CPieceWriter&) = delete;
  bool Ready() const { return m_thread.joinable(); }

  // Hands over buffer[0..n) and gives buffer the free one back; false once a write failed.
  bool Put(std::unique_ptr<uint8_t[]>& buffer, uint32_t n) {
    CMutexLock lock(m_mutex);
    while (m_pending > 0) m_cv.Wait(lock);
    if (!m_ok) return false;
    std::swap(buffer, m_spare);
    m_pending = n;
    m_cv.NotifyAll();
    return true;
  }
  // Waits until every piece handed over is in the file; false when a write failed.
  bool Drain() {
    CMutexLock lock(m_mutex);
    while (m_pending > 0) m_cv.Wait(lock);
    return m_ok;
  }

 private:
  void Run() {
    CMutexLock lock(m_mutex);
    for (;;) {
      while (m_pending == 0 && !m_stop) m_cv.Wait(lock);
      if (m_pending == 0) return;
      const uint32_t n = m_pending;
      lock.Unlock();
      const bool ok = m_out.Write(m_spare.get(), n).ok();
      lock.Lock();
      if (!ok) m_ok = false;
      m_pending = 0;
      m_cv.NotifyAll();
    }
  }

  CFile& m_out;
  CMutex m_mutex;
  CCondVar m_cv;
  std::unique_ptr<uint8_t[]> m_spare;  // the buffer being written while m_pending > 0
  uint32_t m_pending GUARDED_BY(m_mutex) = 0;
  bool m_ok GUARDED_BY(m_mutex) = true;
  bool m_stop GUARDED_BY(m_mutex) = false;
  std::thread m_thread;
};

}  // namespace

// The same bytes as a copy through Cache, without its events. Header, structure, padding and
// small files are gathered into 1 MiB pieces, written by a thread of their own; the data of a
// large file is copied by the kernel from the source to the image file (no pass through this
// process), as far as the source still holds it, and the stream delivers the rest.
BOOL CISOImage::CreateImageFile(const std::string& path) {
  if (path.empty()) return FALSE;
  m_sCachePath = path;
  m_sSourcePath.clear();
  m_pCachingListener = nullptr;
  constexpr uint32_t kPiece = 1u << 20;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kPiece]);
  if (!buffer) return FALSE;
  CFile out;
  if (!CFile::Open(path, OpenMode::kCreateTruncate, &out).ok()) return FALSE;
  // Only a regular file is ours to remove after a failure; a device named as the output
  // (/dev/full) stays where it is.
  CFileStat st;
  const bool regular = out.Stat(&st).ok() && st.kind == FileKind::kRegular;
  bool ok = Open(std::string()) == TRUE;
  if (ok) {
    CPieceWriter writer(out, kPiece);
    ok = writer.Ready();
    uint32_t n = 0;  // bytes gathered and not yet handed over
    auto flush = [&]() {
      if (ok && n > 0) ok = writer.Put(buffer, n);
      n = 0;
      return ok;
    };
    int32_t flag = 0;
    bool kernelCopy = true;
    const CISOFileItem* copied = nullptr;  // each entry is offered to the kernel once
    while (ok) {
      CISOFileItem* e = m_pCurrentEntry;
      if (kernelCopy && e && e != copied && m_dwHeaderPosition >= kHeaderBytes &&
          m_dwEntryPadding == 0 && m_EntryReader.IsOpen() &&
          m_EntryReader.BytesExpected() - m_EntryReader.BytesDelivered() >= kPiece) {
        copied = e;
        // The kernel writes at the file's position: everything before must be there.
        if (!flush() || !(ok = writer.Drain())) break;
        bool unsupported = false;
        // A new regular file reads as zeros wherever nothing was written: the holes of a sparse
        // source stay holes in the image.
        m_dBytesDelivered += static_cast<double>(m_EntryReader.CopyTo(out, &unsupported, regular));
        if (unsupported) kernelCopy = false;
        continue;
      }
      const uint32_t got = Read(buffer.get() + n, kPiece - n, &flag);
      n += got;
      if (got == 0 || flag != 0) break;
      if (n == kPiece && !flush()) break;
    }
    if (ok && flag == 0) flush();
    if (ok) ok = writer.Drain();
    if (flag != 0 || m_dBytesDelivered != m_dBytesExpected) ok = false;
    Close();
  }
  if (!out.Close().ok()) ok = false;
  if (!ok && regular) (void)RemoveFile(path);
  return ok ? TRUE : FALSE;
}
