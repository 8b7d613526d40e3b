#pragma once
// Name translation for the image: the ISO9660 name (level 1 or 2, duplicate counters), the Joliet
// name, the UCS-2 big-endian form written into records and descriptors, and the byte order in
// which names sort. Names are in the host code page (UTF-8 here).
//
// CTakenNames is the per-directory set of ISO names in use. It also remembers, per base name, the
// counter below which every candidate was taken, so that a directory of thousands of colliding
// names finds its first free counter without rescanning from 1 each time. Not locked.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

inline constexpr int kIsoLevel1NameLength = 8;
inline constexpr int kIsoLevel2NameLength = 28;
inline constexpr int kIsoExtensionLength = 3;
inline constexpr int kIsoLevel2NameAndExtension = 30;
inline constexpr int kHighestDuplicateCounter = 32766;
inline constexpr size_t kJolietNameBytes = 64;
inline constexpr size_t kRecordIdentifierWidth = 255;

class CTakenNames {
 public:
  bool Contains(std::string_view name) const { return Find(name, HashOf(name)) != kNone; }
  // Takes one more use of name.
  void Add(std::string_view name);
  // Forgets one use of name. Freed names may be below a remembered counter, so the hints go.
  void Remove(std::string_view name);
  void Clear();
  // Number of different names in use.
  size_t Size() const { return m_used; }

  // First counter index (0 = no suffix, i = "_i") worth trying for this base, and its update.
  int Hint(const std::string& base) const;
  void SetHint(const std::string& base, int index) { m_hints[base] = index; }

 private:
  // Every directory of the image has two of these sets, so they are kept flat: the names lie
  // back to back in one text (each after its length), and an open-addressed table (linear
  // probing) holds their offsets. A name taken more than once is rare; its further uses are
  // counted on the side.
  static constexpr uint32_t kFree = 0xFFFFFFFFu;
  static constexpr size_t kNone = static_cast<size_t>(-1);
  static size_t HashOf(std::string_view name);
  std::string_view NameAt(uint32_t offset) const;
  // The slot holding name, or kNone.
  size_t Find(std::string_view name, size_t hash) const;
  // The slot holding name or the free slot where it would go; the table must not be empty.
  size_t Probe(std::string_view name, size_t hash) const;
  // New table of `capacity` slots (a power of two) over a text of the live names only.
  void Rebuild(size_t capacity);

  std::vector<uint32_t> m_slots;
  std::string m_text;
  size_t m_used = 0;                                   // slots in use
  size_t m_deadBytes = 0;                              // bytes of m_text whose names were freed
  std::unordered_map<uint32_t, uint32_t> m_extraUses;  // offset -> uses beyond the first
  std::unordered_map<std::string, int> m_hints;
};

// Upper-cases, then replaces every byte outside 0-9, A-Z and '_' by '_'.
std::string TranslateIsoChars(std::string_view text);

// The ISO name of a file name and extension (extension with its dot, or empty) among the names
// already taken in the directory. level1 limits the name to 8 characters, else 28.
std::string MakeIsoName(const CTakenNames& taken, std::string_view fileName,
                        std::string_view extension, bool level1);
// Same, and records the hint for the next name of the same base in `taken`.
std::string MakeIsoNameAndRemember(CTakenNames& taken, std::string_view fileName,
                                   std::string_view extension, bool level1);

// Whether a Joliet name may not hold c: * / : ; ? \ and the controls U+0000..U+001F.
bool IsJolietForbidden(char c);
// text with each character a Joliet name may not hold replaced by "_".
std::string ReplaceJolietForbidden(std::string_view text);

// The first (64 - extension length) bytes of the file name, never splitting a character, then the
// extension (itself kept to 64 bytes); characters a Joliet name may not hold become "_".
std::string MakeJolietName(std::string_view fileName, std::string_view extension);

// The Joliet name, made unique among `taken`: a cut that gives the name of a sibling ends in
// "_k" before the extension instead (k = 1, 2, ...), still within 64 bytes.
std::string MakeUniqueJolietName(const CTakenNames& taken, std::string_view fileName,
                                 std::string_view extension);

// UCS-2 big-endian of text for a field of `width` bytes: at most width / 2 units, a character
// outside the BMP taking two. Returns the bytes (2 per unit).
std::vector<uint8_t> Ucs2Form(std::string_view text, size_t width);
// Number of UTF-16 units Ucs2Form would write for a record identifier.
size_t Ucs2Units(std::string_view text);

// Plain unsigned byte order; a prefix sorts first.
inline bool NameLess(std::string_view a, std::string_view b) { return a < b; }

// Splits the last component of a name into file name and extension (from the last dot).
void SplitName(std::string_view name, std::string* fileName, std::string* extension);
