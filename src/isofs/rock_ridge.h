#pragma once
// Rock Ridge (RRIP 1.12 over SUSP 1.12): the System Use entries that give ISO9660 directory
// records POSIX names, attributes, times, symbolic links and device numbers, how they are spread
// over a record and its continuation areas, and how they are read back from any writer's disc.
//
// Entry layout, common to all: signature (2 bytes), length (1), version 1 (1), data. Numbers in
// the data are both-endian: 4 bytes little-endian, then the same 4 big-endian.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace rock_ridge {

// Longest entry and the fixed sizes of the entries this writer uses.
inline constexpr size_t kMaxEntry = 255;
inline constexpr size_t kCELength = 28;
inline constexpr size_t kPXLength = 44;
// The largest directory record: its length is one byte and kept even.
inline constexpr size_t kMaxRecord = 254;

// TF flags.
inline constexpr uint8_t kTFModify = 0x02, kTFAccess = 0x04, kTFAttributes = 0x08,
                         kTFLongForm = 0x80;
// NM and SL component flags.
inline constexpr uint8_t kContinue = 0x01, kCurrent = 0x02, kParent = 0x04, kRoot = 0x08;

// What one directory record says in Rock Ridge.
struct CAttributes {
  uint32_t mode = 0;
  uint32_t links = 1;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint32_t serial = 0;
  std::time_t modified = 0, accessed = 0, changed = 0;
};

// The entries of one record, in the order they are recorded. Each entry is whole. The entries
// lie one after another in one buffer, which Clear keeps for the next record.
class CEntryList {
 public:
  void Clear() { m_bytes.clear(), m_ends.clear(); }
  void AddSP();
  void AddER();
  void AddPX(const CAttributes& a);
  void AddTF(const CAttributes& a);
  void AddNM(std::string_view name);
  void AddSL(const std::string& target);
  void AddPN(uint64_t device);
  void AddRE();
  void AddCL(uint32_t lba);
  void AddPL(uint32_t lba);
  size_t Count() const { return m_ends.size(); }
  // Entry k starts at Start(k) in Bytes(); the entries from k on end with the buffer.
  size_t Start(size_t k) const { return k == 0 ? 0 : m_ends[k - 1]; }
  size_t Size(size_t k) const { return m_ends[k] - Start(k); }
  const uint8_t* Bytes() const { return m_bytes.data(); }
  size_t TotalBytes() const { return m_bytes.size(); }

 private:
  uint8_t* Begin(const char* sig, size_t length);
  std::vector<uint8_t> m_bytes;
  std::vector<uint32_t> m_ends;
};

// Where continuation areas go: packed one after another into the blocks of one region, an area
// never crossing a block. The same sequence of Take calls gives the same places, so a layout
// pass can count the blocks and the write replay the places.
class CContinuationSpace {
 public:
  struct CPlace {
    uint32_t block;
    uint32_t offset;
  };
  CPlace Take(uint32_t length);
  uint32_t Blocks() const { return m_used ? m_block + 1 : m_block; }
  void Clear() { m_block = m_used = 0; }

 private:
  uint32_t m_block = 0;
  uint32_t m_used = 0;
};

// One continuation area to be written: its place in the region and its bytes.
struct CArea {
  CContinuationSpace::CPlace place;
  std::vector<uint8_t> bytes;
};

// Spreads entries over the record's System Use field (at most room bytes, appended to su) and as
// many continuation areas as needed, linking them with CE entries that point into the region at
// regionLBA. The areas are appended to areas when it is given.
void Place(const CEntryList& list, size_t room, CContinuationSpace& space, uint32_t regionLBA,
           std::vector<uint8_t>& su, std::vector<CArea>* areas);

// What a reader found in a record's System Use field and its continuation areas.
struct CParsed {
  bool hasSP = false;
  uint8_t skip = 0;           // bytes before the first entry of every System Use field, from SP
  bool hasRockRidge = false;  // any RRIP entry
  bool hasName = false;
  std::string name;
  bool current = false, parent = false;  // NM naming "." or ".."
  bool hasPX = false;
  CAttributes attributes;
  bool hasModified = false, hasAccessed = false, hasChanged = false;
  bool isLink = false;
  std::string linkTarget;
  bool hasDevice = false;
  uint64_t device = 0;
  bool relocated = false;  // RE: the real directory is elsewhere, reached through a CL
  bool hasChild = false;   // CL: this record stands for the directory at childLBA
  uint32_t childLBA = 0;
  bool hasParent = false;  // PL
  uint32_t parentLBA = 0;
};

// Reads one block of the volume; false when it cannot be read.
using BlockReadFn = std::function<bool(uint32_t lba, uint8_t* block)>;

// Parses the System Use field su[0..length) after skipping `skip` bytes, following CE entries
// through read (at most a few dozen, each inside one block). False for a malformed entry or an
// unreadable continuation.
bool Parse(const uint8_t* su, size_t length, uint8_t skip, const BlockReadFn& read, CParsed* out);

// A time from a TF entry: 7-byte form (years since 1900, month, day, hour, minute, second,
// offset in 15-minute units) or 17-byte form (digits and the offset). False when invalid.
bool DecodeTime(const uint8_t* p, bool longForm, std::time_t* out);

}  // namespace rock_ridge
