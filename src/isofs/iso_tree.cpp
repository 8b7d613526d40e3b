// The image tree: insertion, cloning, removal, renames, enumeration and reset.

#include <algorithm>
#include <cstring>

#include "isofs/iso_image.h"
#include "platform/file_io.h"
#include "platform/file_system.h"
#include "platform/local_time.h"
#include "platform/system_info.h"
#include "platform/text.h"

// Keeps the tree of directories and files an image will hold, with two maps beside it: m_pathMap
// finds an item by its full key, m_dirMap a directory. Parents own their children; the maps hold
// plain pointers, and an item in the tree reads its path from the key of its own m_pathMap node.
// An insertion finds or makes the parent directories, names the item, enters it in the maps, sets
// lengths and counters, and notifies the sink last. Removal, renames and a clone finish with
// Layout(false), while a plain insertion leaves that to the caller. The root stands in m_dirMap
// only.
CISOItem::~CISOItem() = default;
CISODirItem::~CISODirItem() = default;
CISOFileItem::~CISOFileItem() = default;

// The cast is unchecked: m_bIsDirectory is the sole type tag, so it must agree with the class the
// item was created as.
CISODirItem* CISOItem::AsDirectory() {
  return m_bIsDirectory ? static_cast<CISODirItem*>(this) : nullptr;
}
CISOFileItem* CISOItem::AsFile() {
  return m_bIsDirectory ? nullptr : static_cast<CISOFileItem*>(this);
}

// One shared empty string with a lasting address, for pointers such as m_pDestPath of the boot
// item, which has no map node to point into.
const std::string& CISOItem::NoText() {
  static const std::string empty;
  return empty;
}

namespace {

constexpr char kSep = '\\';

// Empty components vanish, so leading, doubled and trailing separators do not matter: "\a\\b\"
// gives "a" and "b", and both "" and "\" give an empty list, which callers take as the root.
std::vector<std::string> SplitComponents(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find(kSep, i);
    if (j == std::string::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// A component that would let a reader leave the volume's tree, or that no reader can show:
// ".", "..", anything with '/' or a NUL byte.
bool IsBadComponent(const std::string& c) {
  return c == "." || c == ".." || c.find('/') != std::string::npos ||
         c.find('\0') != std::string::npos;
}

// Brings a directory path to the one spelling used as a map key: "a\b\" and "\a\b" both become
// "\a\b", and an empty path becomes "\".
std::string DirectoryKey(const std::string& path) {
  std::string key;
  for (const std::string& c : SplitComponents(path)) key += kSep + c;
  return key.empty() ? std::string(1, kSep) : key;
}

// The root's path already ends in the separator, so adding another would give "\\a", a key no
// lookup uses. Below the root, "\a" and "b" give "\a\b".
std::string ChildPath(const CISODirItem& parent, const std::string& name) {
  return parent.IsRoot() ? parent.DestPath() + name : parent.DestPath() + kSep + name;
}

std::string LastComponent(const std::string& path) {
  const size_t p = path.rfind(kSep);
  return p == std::string::npos ? path : path.substr(p + 1);
}

std::time_t Now() { return std::time(nullptr); }

// Static because m_Root points at this string for its path: the root has no node in m_pathMap to
// borrow one from.
const std::string& RootPath() {
  static const std::string root(1, kSep);
  return root;
}

}  // namespace

// The copy is made before scratch goes out of scope, since the view may point into it.
std::string CISOItem::PosixName() const {
  std::string scratch;
  return std::string(PosixName(scratch));
}

// Prefers the raw host bytes, then the last component of the key, and turns NUL back into a
// backslash only where one occurs, so the usual name costs no copy. The view points into
// m_pRawName, the map key or scratch, and is good only until that one changes.
std::string_view CISOItem::PosixName(std::string& scratch) const {
  if (m_pRawName) return *m_pRawName;
  const std::string_view path = DestPath();
  const size_t p = path.rfind(kSep);
  const std::string_view name = p == std::string_view::npos ? path : path.substr(p + 1);
  if (name.find('\0') == std::string_view::npos) return name;
  scratch = NameFromKey(std::string(name));
  return scratch;
}

// Undoes the replacement CloneInto makes: a host name holding a backslash is kept in a key with
// NUL in its place, because a backslash there would read as a separator.
std::string NameFromKey(std::string component) {
  std::replace(component.begin(), component.end(), '\0', kSep);
  return component;
}

// Stores the raw bytes only if escaping changed them and the item really sits under that escape.
// Otherwise PosixName, which prefers the raw name, would report a name that does not belong to the
// item.
void CISOImage::KeepRawName(const std::string& dest, const std::string& raw) {
  CISOItem* item = FindItem(dest);
  const std::string escaped = EscapeNonUtf8(raw);
  if (!item || escaped == raw || LastComponent(dest) != escaped) return;
  item->m_pRawName = std::make_unique<std::string>(raw);
}

namespace {
CPosixInfo PosixOf(const CFileStat& st) {
  CPosixInfo p;
  p.known = true;
  p.mode = st.typeMode;
  p.uid = st.owner;
  p.gid = st.group;
  p.modified = st.modified;
  p.accessed = st.accessed;
  p.changed = st.changed;
  return p;
}
CPosixInfo PosixOf(const CFileAttributes& a) {
  CPosixInfo p;
  p.known = true;
  p.mode = a.mode;
  p.uid = a.uid;
  p.gid = a.gid;
  p.modified = a.modified;
  p.accessed = a.accessed;
  p.changed = a.changed;
  return p;
}
}  // namespace

std::string CISOFileItem::Extension() const {
  std::string fileName, extension;
  SplitName(PosixName(), &fileName, &extension);
  // A name that is only an extension (".profile") is a file name without one.
  return fileName.empty() ? std::string() : extension;
}

// The item borrows its path from the map node, whose key keeps its address while other entries
// come and go. The key must be free: emplace leaves an existing entry alone, so a second item
// would borrow the path of an entry that leads to the first.
void CISOImage::AddToPathMap(CISOItem& item, const std::string& path) {
  auto [it, added] = m_pathMap.emplace(path, &item);
  (void)added;  // callers check the key is free
  item.m_pDestPath = &it->first;
}

// The item must be in the map, for extract gives an empty node otherwise, and newPath must be
// free. oldPath receives the former key, which the renames need for m_dirMap and for the
// notification.
void CISOImage::MovePathMapEntry(CISOItem& item, const std::string& newPath, std::string* oldPath) {
  // The node keeps its address, so the item's path stays valid across the move.
  auto node = m_pathMap.extract(item.DestPath());
  *oldPath = std::move(node.key());
  node.key() = newPath;
  // If newPath were taken, the node would not go in and would be destroyed here, leaving the
  // item's path pointer dangling. Both renames check the key first.
  m_pathMap.insert(std::move(node));
}

// Null takes the sink away; the result only tells whether one is set now.
BOOL CISOImage::SetNotificationSink(CISONotifySink* sink) {
  m_pSink = sink;
  return sink ? TRUE : FALSE;
}

// Works from the names and m_bUseVersionDelimiters as they stand, so it has to run again after
// either changes.
void CISOImage::ComputeLengths(CISOItem& item) const {
  const bool version = !item.m_bIsDirectory && m_bUseVersionDelimiters;
  const size_t n = item.m_sISOName.size() + (version ? 2 : 0);
  // A record is 33 bytes plus the name, padded to an even length. The file README.TXT with ";1"
  // has n = 12 and takes 46 bytes; a directory ABC has n = 3 and takes 36.
  item.m_dwRecordLength[Index(eHierarchy::kPrimary)] =
      static_cast<uint32_t>(n % 2 ? n + 33 : n + 34);
  const size_t j = Ucs2Units(item.m_sJolietName + (version ? ";1" : ""));
  // The Joliet name takes two bytes per unit, so the pad byte is needed every time, hence 34.
  // README.TXT;1 has 12 units and takes 58 bytes.
  item.m_dwRecordLength[Index(eHierarchy::kJoliet)] = static_cast<uint32_t>(2 * j + 34);
  if (CISODirItem* d = item.AsDirectory()) {
    if (d->m_bIsRoot) {
      // The root's identifier is a single byte in a path table: 8 fixed bytes, that byte and one
      // of padding.
      d->m_dwPathTableRecordLength[0] = d->m_dwPathTableRecordLength[1] = 10;
    } else {
      const size_t p = d->m_sISOName.size();
      // 8 fixed bytes plus the name, padded to even: a name of 3 characters takes 12 bytes, one of
      // 8 takes 16. The Joliet form below is even already.
      d->m_dwPathTableRecordLength[Index(eHierarchy::kPrimary)] =
          static_cast<uint32_t>(p + 8 + (p % 2));
      d->m_dwPathTableRecordLength[Index(eHierarchy::kJoliet)] =
          static_cast<uint32_t>(2 * Ucs2Units(d->m_sJolietName) + 8);
    }
  }
}

// Covers what lies below dir but not dir itself. The version suffix counts in the record length of
// each file, so a change of that setting reaches the whole tree.
void CISOImage::ComputeAllLengths(CISODirItem& dir) {
  for (auto& child : dir.m_children) {
    ComputeLengths(*child);
    if (CISODirItem* d = child->AsDirectory()) ComputeAllLengths(*d);
  }
}

// Gives an item its two names and keeps the parent's sets of taken names in step. currentIsoName
// is null for a new item, which has no old names to give back; on a rename it is the ISO name to
// free.
void CISOImage::NameItem(CISOItem& item, CISODirItem& parent, const std::string& fileName,
                         const std::string& extension, const std::string* currentIsoName) {
  std::string iso = MakeIsoNameAndRemember(parent.m_takenNames, fileName, extension, m_bLevel1);
  parent.m_bSorted[0] = parent.m_bSorted[1] = false;  // a new name or a new child
  // The old ISO name is freed only after the new one was made, so a rename whose translation comes
  // out the same moves on to a counter. The Joliet name below is freed first, so there an item may
  // get its own name again.
  if (currentIsoName) parent.m_takenNames.Remove(*currentIsoName);
  parent.m_takenNames.Add(iso);
  item.m_sISOName = std::move(iso);
  // Names are unique keys within a directory, so Joliet names can only meet after the 64-byte
  // cut; two siblings of one name would leave a reader of that tree with only one of them.
  if (currentIsoName) parent.m_takenJoliet.Remove(item.m_sJolietName);
  item.m_sJolietName = MakeUniqueJolietName(parent.m_takenJoliet, fileName, extension);
  parent.m_takenJoliet.Add(item.m_sJolietName);
}

// Returns the directory under key, making it if needed; null means a file has that key. key must
// be the parent's path with name added, with backslashes of the name already replaced by NUL,
// since nothing here compares the two.
CISODirItem* CISOImage::EnsureChildDirectory(CISODirItem& parent, const std::string& name,
                                             const std::string& key) {
  auto it = m_dirMap.find(key);
  if (it != m_dirMap.end()) return it->second;
  if (m_pathMap.count(key)) return nullptr;  // a file holds this key
  auto dir = std::make_unique<CISODirItem>();
  CISODirItem* d = dir.get();
  d->m_pParent = &parent;
  d->m_tDate = Now();
  d->m_dwSerial = m_dwNextSerial++;
  d->m_dwDepth = parent.m_dwDepth + 1;
  NameItem(*d, parent, name, std::string(), nullptr);
  ComputeLengths(*d);
  parent.m_children.push_back(std::move(dir));
  m_dirMap.emplace(key, d);
  AddToPathMap(*d, key);
  ++m_dwDirCount;
  if (static_cast<int32_t>(d->m_dwDepth) > m_nDirectoryTreeDepth)
    m_nDirectoryTreeDepth = static_cast<int32_t>(d->m_dwDepth);
  // Comes last, so that the sink sees a directory that is named, counted and found through both
  // maps.
  Notify(&CISONotifySink::ItemAdded, d);
  return d;
}

// Walks down from the root, making what is missing: "\a\b" visits the keys "\a" and "\a\b". An
// empty path gives the root.
CISODirItem* CISOImage::EnsureDirectoryPath(const std::string& path) {
  const std::vector<std::string> parts = SplitComponents(path);
  // The whole path is checked before the first directory is made, so a bad component at the end
  // leaves nothing behind. A file met on the way stops the walk later, and directories made up to
  // there stay.
  for (const std::string& c : parts)
    if (IsBadComponent(c)) return nullptr;
  CISODirItem* current = &m_Root;
  std::string key;
  int position = 0;
  for (const std::string& c : parts) {
    key += kSep + c;
    ++position;
    current = EnsureChildDirectory(*current, c, key);
    if (!current) return nullptr;
    if (position > m_nDirectoryTreeDepth) m_nDirectoryTreeDepth = position;
  }
  return current;
}

// The part shared by the insertions: ownership, serial, names and path map entry. The caller must
// have found dest free, and still has to set date, size and source or extent, then call
// ComputeLengths, count the file and notify.
CISOFileItem* CISOImage::AddFile(CISODirItem* parent, const std::string& dest,
                                 const std::string& fileName, const std::string& extension) {
  auto file = std::make_unique<CISOFileItem>();
  CISOFileItem* f = file.get();
  f->m_pParent = parent;
  f->m_dwSerial = m_dwNextSerial++;
  NameItem(*f, *parent, fileName, extension, nullptr);
  parent->m_children.push_back(std::move(file));
  AddToPathMap(*f, dest);
  return f;
}

// An empty source asks for a directory. Otherwise the host file is checked for kind, size,
// readability and room on the image before the tree is touched.
BOOL CISOImage::InsertItem(const std::string& source, const std::string& dest) {
  if (source.empty()) return EnsureDirectoryPath(dest) ? TRUE : FALSE;
  const auto attrs = GetFileAttributes(source);
  if (!attrs) return FALSE;
  // Refuse a source that cannot become a file of the image before anything changes.
  if (attrs->isDirectory || attrs->size > MaxFileSize() || !IsReadableFile(source)) return FALSE;
  // Rounds up to whole blocks: kBlockSize bytes need one, kBlockSize + 1 need two. An empty file
  // is reckoned as one.
  const uint64_t blocks = attrs->size == 0 ? 1 : (attrs->size + kBlockSize - 1) / kBlockSize;
  if (m_dwTotalFileSizeBlocks + blocks > kMaxDataBlocks) return FALSE;

  // The key splits at its last separator: "\a\b.txt" gives the directory "\a" and the name
  // "b.txt". Without a separator the directory part is empty, which means the root.
  const size_t sep = dest.rfind(kSep);
  const std::string dirPart = sep == std::string::npos ? std::string() : dest.substr(0, sep);
  const std::string last = sep == std::string::npos ? dest : dest.substr(sep + 1);
  if (!last.empty() && IsBadComponent(last)) return FALSE;
  std::string fileName, extension;
  SplitName(last, &fileName, &extension);

  auto existing = m_pathMap.find(dest);
  if (existing != m_pathMap.end()) {
    CISOItem* item = existing->second;
    // Only a file taken over from an earlier volume may be replaced; a directory or a file that
    // came from the host blocks the key.
    if (item->m_bIsDirectory || !item->IsImported()) return FALSE;
    // Set before the question because the sink reads the new source from the item. A refusal
    // clears it again, as an imported file has no host source.
    item->m_sSourcePath = source;
    const BOOL yes = m_pSink ? m_pSink->ReplaceImportedFile(item) : TRUE;
    if (!yes) {
      item->m_sSourcePath.clear();
      return FALSE;
    }
    // Destroys the old item, so neither item nor existing may be used below. The new file is then
    // inserted like any other, with a new serial and its own ItemAdded.
    if (!RemoveItem(dest)) return FALSE;
  }

  CISODirItem* parent = EnsureDirectoryPath(dirPart);
  if (!parent) return FALSE;
  // A destination ending in a separator names no file: "\docs\" only makes the directory docs and
  // counts as success.
  if (fileName.empty() && extension.empty()) return TRUE;
  // SplitName cuts at the last dot, so ".profile" arrives as an empty name with the extension
  // ".profile". The whole is taken as the file name instead, for the ISO and Joliet names are
  // built on one.
  if (fileName.empty()) {
    fileName = extension;
    extension.clear();
  }
  if (m_pathMap.count(dest)) return FALSE;  // the key names a directory

  CISOFileItem* f = AddFile(parent, dest, fileName, extension);
  f->m_tDate = m_bUseFileDates ? attrs->modified : Now();
  f->SetSize(attrs->size);
  f->m_sSourcePath = source;
  f->m_bFileFlags = attrs->isHidden ? 1 : 0;
  f->m_posix = PosixOf(*attrs);
  // The raw bytes are kept only when the destination uses the escape of the source's own name. If
  // the caller chose another name, that one stands.
  if (const std::string base(BaseName(source)); EscapeNonUtf8(base) == last && base != last)
    f->m_pRawName = std::make_unique<std::string>(base);
  ComputeLengths(*f);
  // This total covers data that comes from the host. InsertImportedFile leaves it alone, and
  // RemoveTree skips the subtraction for imported files, so the two sides must change together.
  m_dwTotalFileSizeBlocks += f->m_dwSizeBlocks;
  ++m_dwFileCount;
  Notify(&CISONotifySink::ItemAdded, f);
  return TRUE;
}

// Adds a file whose data already lies on the disc at extentLBA; no host file is opened and no
// source is set. It never replaces: a taken key is refused.
BOOL CISOImage::InsertImportedFile(const std::string& dest, std::time_t date, uint64_t size,
                                   uint32_t extentLBA, BOOL hidden, const CImportedExtras* extras) {
  const size_t sep = dest.rfind(kSep);
  const std::string dirPart = sep == std::string::npos ? std::string() : dest.substr(0, sep);
  const std::string last = sep == std::string::npos ? dest : dest.substr(sep + 1);
  if (last.empty() || IsBadComponent(last) || m_pathMap.count(dest)) return FALSE;
  std::string fileName, extension;
  SplitName(last, &fileName, &extension);
  if (fileName.empty()) {
    fileName = extension;
    extension.clear();
  }
  CISODirItem* parent = EnsureDirectoryPath(dirPart);
  if (!parent || m_pathMap.count(dest)) return FALSE;
  CISOFileItem* f = AddFile(parent, dest, fileName, extension);
  f->m_tDate = date;
  if (extras) {
    f->m_posix = extras->posix;
    // Ordinary files leave m_pSpecial null; only links and devices get the extra block.
    if (!extras->linkTarget.empty() || extras->isDevice) {
      f->m_pSpecial = std::make_unique<CISOFileItem::CSpecial>();
      f->m_pSpecial->linkTarget = extras->linkTarget;
      f->m_pSpecial->isDevice = extras->isDevice;
      f->m_pSpecial->device = extras->device;
    }
  }
  f->SetSize(size);
  f->m_dwExtentLBA = extentLBA;
  // This mark is what later lets InsertItem replace the file and keeps RemoveTree from subtracting
  // its blocks.
  f->m_bImported = TRUE;
  f->m_bFileFlags = hidden ? 1 : 0;
  ComputeLengths(*f);
  ++m_dwFileCount;
  Notify(&CISONotifySink::ItemAdded, f);
  return TRUE;
}

BOOL CISOImage::InsertSymlink(const std::string& dest, const std::string& target,
                              const CPosixInfo& posix, std::time_t modified) {
  const size_t sep = dest.rfind(kSep);
  const std::string dirPart = sep == std::string::npos ? std::string() : dest.substr(0, sep);
  const std::string last = sep == std::string::npos ? dest : dest.substr(sep + 1);
  // Without Rock Ridge the image has no place for a link target. Checking this and the key first
  // means a refusal here makes no directories.
  if (!RockRidgeOn() || target.empty() || last.empty() || IsBadComponent(last) ||
      m_pathMap.count(dest))
    return FALSE;
  CISODirItem* parent = EnsureDirectoryPath(dirPart);
  if (!parent) return FALSE;
  return InsertSymlinkUnder(*parent, last, dest, target, posix, modified) ? TRUE : FALSE;
}

// For callers that already hold the parent. The key is not split into components, so CloneInto may
// pass one with NUL for a backslash, which EnsureDirectoryPath would refuse; name is the readable
// form. The checks are repeated because CloneInto does not go through InsertSymlink.
bool CISOImage::InsertSymlinkUnder(CISODirItem& parent, const std::string& name,
                                   const std::string& key, const std::string& target,
                                   const CPosixInfo& posix, std::time_t modified) {
  if (!RockRidgeOn() || target.empty() || name.empty() || m_pathMap.count(key)) return false;
  std::string fileName, extension;
  SplitName(name, &fileName, &extension);
  if (fileName.empty()) {
    fileName = extension;
    extension.clear();
  }
  CISOFileItem* f = AddFile(&parent, key, fileName, extension);
  f->m_pSpecial = std::make_unique<CISOFileItem::CSpecial>();
  f->m_pSpecial->linkTarget = target;
  f->m_tDate = m_bUseFileDates ? modified : Now();
  f->m_posix = posix;
  // The separate argument wins over the time inside posix, even when m_bUseFileDates is off and
  // m_tDate is the current time.
  f->m_posix.modified = modified;
  f->SetSize(0);
  // A leading dot means hidden, as is usual on Unix. name[0] exists because an empty name was
  // refused above.
  f->m_bFileFlags = name[0] == '.' ? 1 : 0;
  ComputeLengths(*f);
  ++m_dwFileCount;
  Notify(&CISONotifySink::ItemAdded, f);
  return true;
}

// Replaces the whole record, then lets modified win over the time in posix. m_tDate stays as it
// was.
BOOL CISOImage::SetDirectoryPosix(const std::string& dest, const CPosixInfo& posix,
                                  std::time_t modified) {
  CISODirItem* d = FindDirectory(dest);
  if (!d) return FALSE;
  d->m_posix = posix;
  d->m_posix.modified = modified;
  return TRUE;
}

// One folder of a running Clone: its directory in the tree (made when the first item goes into
// it, for the destination itself), its key, and the folders being cloned down to it.
struct CISOImage::CCloneFrame {
  CISODirItem* dir = nullptr;
  std::string key;                                   // "" for the root
  // One list shared by the frames of a clone and owned by CloneDirectory. CloneInto pushes a
  // folder before going down and pops it on return, so it holds just the chain from the top to the
  // current folder.
  std::vector<std::pair<uint64_t, uint64_t>>* open;  // device and inode of each folder
};

// The quick way in for CloneInto: it uses the stat already made and the open directory instead of
// looking up the full path again. name is the host's bytes for opening, shown the escaped form for
// the ISO and Joliet names, key the place in the tree.
bool CISOImage::InsertClonedFile(CISODirItem& parent, const std::string& name,
                                 const std::string& shown, const std::string& key,
                                 const CDirHandle& dir, const std::string& source,
                                 const CFileStat& st) {
  if (st.size > MaxFileSize()) return false;
  const uint64_t blocks = st.size == 0 ? 1 : (st.size + kBlockSize - 1) / kBlockSize;
  if (m_dwTotalFileSizeBlocks + blocks > kMaxDataBlocks) return false;
  // The permission bits answer for nearly every file; only a file they refuse is tried.
  if (!ModeAllowsRead(st)) {
    CFile probe;
    if (!CFile::OpenAt(dir, name, OpenMode::kRead, &probe).ok()) return false;
  }
  // A key already taken (an imported file among them) goes the long way.
  if (m_pathMap.count(key)) return InsertItem(source, key) != FALSE;
  std::string fileName, extension;
  // Split from shown and not from key, whose last component may hold NUL where the name has a
  // backslash.
  SplitName(shown, &fileName, &extension);
  if (fileName.empty()) {
    fileName = extension;
    extension.clear();
  }
  CISOFileItem* f = AddFile(&parent, key, fileName, extension);
  f->m_tDate = m_bUseFileDates ? st.modified : Now();
  f->SetSize(st.size);
  f->m_sSourcePath = source;
  f->m_bFileFlags = name[0] == '.' ? 1 : 0;
  f->m_posix = PosixOf(st);
  ComputeLengths(*f);
  m_dwTotalFileSizeBlocks += f->m_dwSizeBlocks;
  ++m_dwFileCount;
  Notify(&CISONotifySink::ItemAdded, f);
  return true;
}

// Clones one folder and calls itself for each folder inside. A failure ends only the entry or
// folder it concerns: it is noted in m_cloneLeftOut and the loop goes on with the next entry.
void CISOImage::CloneInto(const CDirHandle& dir, CCloneFrame& frame, const std::string& mask) {
  auto leaveOut = [this](const std::string& source, const std::string& dest, eLeftOut reason,
                         FileKind kind, std::string why) {
    m_cloneLeftOut.push_back(CLeftOut{source, dest, reason, kind, std::move(why)});
  };
  std::vector<CDirEntry> entries;
  if (const Status s = dir.List(&entries); !s.ok()) {
    leaveOut(dir.Path(), frame.key.empty() ? RootPath() : frame.key, eLeftOut::kUnreadableFolder,
             FileKind::kDirectory, s.message());
    return;
  }
  // The mask applies at each level and to folders too, so a folder whose name does not match is
  // passed over with its contents.
  std::erase_if(entries, [&](const CDirEntry& e) { return !MatchMask(e.name, mask); });
  // The order decides which of two colliding names gets the counter: make it the name order,
  // not the order the file system happens to list.
  std::sort(entries.begin(), entries.end(),
            [](const CDirEntry& a, const CDirEntry& b) { return a.name < b.name; });
  // Makes the destination only when something is about to go into it, and may return null if a
  // file is in the way. Frames of inner folders arrive with dir set, so EnsureDirectoryPath sees
  // only the destination key; it would refuse an inner key that holds NUL.
  auto parent = [&]() -> CISODirItem* {
    if (!frame.dir) frame.dir = frame.key.empty() ? &m_Root : EnsureDirectoryPath(frame.key);
    return frame.dir;
  };
  for (const CDirEntry& e : entries) {
    const std::string source = dir.PathOf(e.name);
    // A name that is not UTF-8 enters the tree under its escape, and Rock Ridge records its
    // bytes; in a key a backslash of a name is a NUL byte, which no path given to the tree can
    // hold.
    const std::string shown = EscapeNonUtf8(e.name);
    // The root's frame key is "", not "\", so that adding the separator gives "\name" there as
    // well.
    std::string childDest = frame.key;
    childDest += kSep;
    const size_t at = childDest.size();
    childDest += shown;
    // Starts at the new component, so the separators before it survive: a host name "a\b" cloned
    // into "\docs" gets the key "\docs\a", NUL, "b".
    std::replace(childDest.begin() + static_cast<std::ptrdiff_t>(at), childDest.end(), kSep, '\0');
    auto keepRaw = [&](CISOItem* item) {
      if (item && shown != e.name && !item->m_pRawName)
        item->m_pRawName = std::make_unique<std::string>(e.name);
    };
    if (std::any_of(e.name.begin(), e.name.end(), [](char ch) {
          const auto u = static_cast<unsigned char>(ch);
          return u < 0x20 || u >= 0x80 || std::strchr("*:;?\\", ch) != nullptr;
        }))
      leaveOut(source, childDest, eLeftOut::kNamed, e.kind, "");
    CFileStat st;
    if (e.kind == FileKind::kSymlink) {
      // A link is taken for what it points to only while that stays inside the folder being
      // cloned (or when links are followed on request): a link to "/" or to a file elsewhere
      // would bring in what the user never chose. Any other link is recorded as a link where
      // Rock Ridge can hold one, else left out.
      if (!dir.Stat(e.name, &st, true).ok()) {
        // A link to nothing: Rock Ridge records it as the link it is.
        CFileStat self;
        std::string target;
        // parent() stands last because it may create the destination, which should happen only
        // once the link has been read. When links are followed on request, a dangling one is
        // reported instead of recorded.
        if (RockRidgeOn() && !m_bFollowLinks && dir.Stat(e.name, &self, false).ok() &&
            dir.ReadLink(e.name, &target).ok() && parent()) {
          CPosixInfo posix = PosixOf(self);
          posix.mode = 0120777;
          if (InsertSymlinkUnder(*parent(), shown, childDest, target, posix, self.modified)) {
            keepRaw(FindItem(childDest));
            continue;
          }
        }
        leaveOut(source, childDest, eLeftOut::kDanglingLink, FileKind::kSymlink, "");
        continue;
      }
      // st describes what the link points to. A link that passes this test therefore goes on below
      // as an ordinary file or folder.
      if (!m_bFollowLinks && !IsInsideFolder(source, m_sCloneRoot)) {
        CFileStat self;
        std::string target;
        bool recorded = false;
        if (RockRidgeOn() && dir.Stat(e.name, &self, false).ok() &&
            dir.ReadLink(e.name, &target).ok() && parent()) {
          CPosixInfo posix = PosixOf(st);
          posix.mode = 0120777;  // a link's own mode: every permission, type link
          posix.uid = self.owner;
          recorded = InsertSymlinkUnder(*parent(), shown, childDest, target, posix, self.modified);
          if (recorded) keepRaw(FindItem(childDest));
        }
        if (!recorded)
          leaveOut(source, childDest, RockRidgeOn() ? eLeftOut::kRefused : eLeftOut::kLinkOut,
                   st.kind, "");
        continue;
      }
    } else if (const Status s = dir.Stat(e.name, &st, false); !s.ok()) {
      continue;  // vanished meanwhile
    }
    if (st.kind == FileKind::kDirectory) {
      // A link back to a folder being cloned would recurse for ever.
      const std::pair<uint64_t, uint64_t> id{st.device, st.inode};
      // Device and inode identify a folder whatever path led to it. Inside "a", a link back to "a"
      // has the pair already on the list and is skipped. A folder reached twice side by side is
      // cloned twice, since its pair was popped in between.
      if (std::find(frame.open->begin(), frame.open->end(), id) != frame.open->end()) continue;
      // Goes straight to EnsureChildDirectory, as childDest may hold NUL. A directory already in
      // the tree is reused, so cloning onto it merges the contents and overwrites its POSIX data.
      CISODirItem* made = parent() ? EnsureChildDirectory(*parent(), shown, childDest) : nullptr;
      if (!made) {
        leaveOut(source, childDest, eLeftOut::kRefused, st.kind, "");
        continue;
      }
      made->m_posix = PosixOf(st);
      keepRaw(made);
      CDirHandle child;
      if (const Status s = dir.OpenChild(e.name, &child); !s.ok()) {
        // The directory is already in the tree by now and stays there empty; the entry tells that
        // its contents are missing.
        leaveOut(source, childDest, eLeftOut::kUnreadableFolder, st.kind, s.message());
        continue;
      }
      CCloneFrame inner{made, childDest, frame.open};
      frame.open->push_back(id);
      CloneInto(child, inner, mask);
      frame.open->pop_back();
    } else if (st.kind != FileKind::kRegular) {
      // FIFOs, sockets and devices hold no file data (and opening a FIFO would wait for a
      // writer).
      leaveOut(source, childDest, eLeftOut::kSpecial, st.kind, "");
    } else if (!parent() ||
               !InsertClonedFile(*parent(), e.name, shown, childDest, dir, source, st)) {
      leaveOut(source, childDest, eLeftOut::kRefused, st.kind, "");
    } else {
      keepRaw(FindItem(childDest));
    }
  }
}

BOOL CISOImage::CloneDirectory(const std::string& sourcePattern, const std::string& dest) {
  const std::string mask(BaseName(sourcePattern));
  const std::string folder(DirName(sourcePattern));
  const std::string key = DirectoryKey(dest);
  m_cloneLeftOut.clear();
  std::vector<std::pair<uint64_t, uint64_t>> open;
  CCloneFrame frame{FindDirectory(key), key == RootPath() ? std::string() : key, &open};
  CDirHandle root;
  const std::string top = folder.empty() ? std::string(".") : folder;
  if (const Status s = CDirHandle::Open(top, &root); !s.ok()) {
    m_cloneLeftOut.push_back(
        CLeftOut{top, key, eLeftOut::kUnreadableFolder, FileKind::kDirectory, s.message()});
  } else {
    CFileStat st;
    // Puts the top folder itself on the list, so that a link back to it from below is recognised
    // too.
    if (root.StatSelf(&st).ok()) open.emplace_back(st.device, st.inode);
    // Links are judged by whether they stay inside this folder, so its resolved path is used, and
    // the path as given only if it cannot be resolved.
    const std::string real = CanonicalPath(top);
    m_sCloneRoot = real.empty() ? top : real;
    CloneInto(root, frame, mask);
  }
  // A single layout for the whole clone; the insertions for fresh keys do not run one of their
  // own.
  Layout(false);
  return TRUE;
}

// Takes the item out of its parent and frees its ISO and Joliet names for siblings. Both maps
// still point at it, so RemoveTree must follow before the returned owner lets go. An item without
// a parent, such as the root, gives null.
std::unique_ptr<CISOItem> CISOImage::Detach(CISOItem* item) {
  CISODirItem* parent = item->m_pParent;
  if (!parent) return nullptr;
  auto& kids = parent->m_children;
  auto it = std::find_if(kids.begin(), kids.end(),
                         [&](const std::unique_ptr<CISOItem>& p) { return p.get() == item; });
  if (it == kids.end()) return nullptr;
  std::unique_ptr<CISOItem> owned = std::move(*it);
  kids.erase(it);
  parent->m_takenNames.Remove(item->m_sISOName);
  parent->m_takenJoliet.Remove(item->m_sJolietName);
  return owned;
}

// Works from the leaves up, so the sink hears of a folder's contents before the folder. The caller
// keeps item alive; the children are destroyed only after their own notifications.
void CISOImage::RemoveTree(CISOItem* item) {
  if (CISODirItem* d = item->AsDirectory()) {
    for (auto& child : d->m_children) RemoveTree(child.get());
    d->m_children.clear();
    m_dirMap.erase(d->DestPath());
    // The entry holds the item's path: it goes after the notification.
    auto entry = m_pathMap.extract(d->DestPath());
    --m_dwDirCount;
    Notify(&CISONotifySink::ItemRemoved, d);
  } else {
    CISOFileItem* f = item->AsFile();
    auto entry = m_pathMap.extract(f->DestPath());
    if (!f->m_bImported) m_dwTotalFileSizeBlocks -= f->m_dwSizeBlocks;
    --m_dwFileCount;
    Notify(&CISONotifySink::ItemRemoved, f);
  }
}

// The root has no entry in m_pathMap and so cannot be removed this way.
BOOL CISOImage::RemoveItem(const std::string& dest) {
  auto it = m_pathMap.find(dest);
  if (it == m_pathMap.end()) return FALSE;
  std::unique_ptr<CISOItem> owned = Detach(it->second);
  if (!owned) return FALSE;
  RemoveTree(owned.get());
  owned.reset();
  Layout(false);
  return TRUE;
}

namespace {
// A new name is a single component: with a separator in it, a rename would put the item under
// another path while it stayed with its old parent.
bool IsBadNewName(const std::string& name) {
  return name.empty() || name.find(kSep) != std::string::npos || IsBadComponent(name);
}
}  // namespace

// dest must be the exact key, with no normalising. Renaming a file to the name it already has
// returns FALSE, because its own key counts as taken.
BOOL CISOImage::RenameFile(const std::string& dest, const std::string& newName) {
  auto it = m_pathMap.find(dest);
  if (it == m_pathMap.end() || it->second->m_bIsDirectory || IsBadNewName(newName)) return FALSE;
  CISOFileItem* f = it->second->AsFile();
  CISODirItem* parent = f->m_pParent;
  const std::string newPath = ChildPath(*parent, newName);
  // The tree gives a key to one item only: a directory at the new path blocks the rename too.
  if (m_pathMap.count(newPath)) return FALSE;

  std::string fileName, extension;
  SplitName(newName, &fileName, &extension);
  if (fileName.empty()) {
    fileName = extension;
    extension.clear();
  }
  const std::string current = f->m_sISOName;
  NameItem(*f, *parent, fileName, extension, &current);
  // The raw bytes belonged to the old name; if kept, PosixName would go on returning them.
  f->m_pRawName.reset();
  std::string oldPath;
  MovePathMapEntry(*f, newPath, &oldPath);
  ComputeLengths(*f);

  // Points at a local string, so it has to be cleared again before the function returns.
  f->m_pOldDestPath = &oldPath;
  Notify(&CISONotifySink::ItemRenamed, f);
  f->m_pOldDestPath = nullptr;
  Layout(false);
  return TRUE;
}

// Gives everything below dir its new path. dir must have its own new path by now, and must not be
// the root, as a separator is added to it: after "\a" became "\x", the child "\a\b.txt" becomes
// "\x\b.txt". ISO and Joliet names depend only on the siblings and stay.
void CISOImage::UpdateDescendants(CISODirItem& dir) {
  for (auto& child : dir.m_children) {
    CISOItem* c = child.get();
    // Out of the map while its subtree moves; the node keeps its address and so the item's path.
    auto entry = m_pathMap.extract(c->DestPath());
    std::string oldPath = std::move(entry.key());
    // The child keeps the name it was given; its Joliet name may have been cut and would not be
    // unique among its siblings.
    entry.key() = dir.DestPath() + kSep + LastComponent(oldPath);
    c->m_pOldDestPath = &oldPath;
    Notify(&CISONotifySink::DestPathChanged, c);
    c->m_pOldDestPath = nullptr;
    if (CISODirItem* d = c->AsDirectory()) {
      // Runs after the child's key was changed, because the next level builds its paths from
      // c->DestPath(), which reads that key in the extracted node.
      UpdateDescendants(*d);
      m_dirMap.erase(oldPath);
      m_dirMap[d->DestPath()] = d;
    }
    m_pathMap.insert(std::move(entry));
  }
}

// Unlike RenameFile, accepts loose spellings of dest, since DirectoryKey normalises it.
BOOL CISOImage::RenameDirectory(const std::string& dest, const std::string& newName) {
  auto it = m_dirMap.find(DirectoryKey(dest));
  if (it == m_dirMap.end() || it->second->m_bIsRoot || IsBadNewName(newName)) return FALSE;
  CISODirItem* d = it->second;
  CISODirItem* parent = d->m_pParent;
  const std::string newPath = ChildPath(*parent, newName);
  if (m_dirMap.count(newPath) || m_pathMap.count(newPath)) return FALSE;

  std::string oldPath;
  MovePathMapEntry(*d, newPath, &oldPath);
  m_dirMap.erase(oldPath);
  const std::string current = d->m_sISOName;
  // The whole name goes in as the file name, so a dot in a directory name starts no extension.
  NameItem(*d, *parent, newName, std::string(), &current);
  d->m_pRawName.reset();
  ComputeLengths(*d);
  m_dirMap[newPath] = d;
  // Needs the new path set by MovePathMapEntry above. The sink therefore hears DestPathChanged for
  // the contents first, then ItemRenamed and DestPathChanged for the directory itself.
  UpdateDescendants(*d);

  d->m_pOldDestPath = &oldPath;
  Notify(&CISONotifySink::ItemRenamed, d);
  Notify(&CISONotifySink::DestPathChanged, d);
  d->m_pOldDestPath = nullptr;
  Layout(false);
  return TRUE;
}

BOOL CISOImage::ItemExists(const std::string& dest) const {
  return m_pathMap.count(dest) ? TRUE : FALSE;
}

// Looks up the key exactly as given and does not know the root. FindDirectory normalises the path
// and finds the root as well.
CISOItem* CISOImage::FindItem(const std::string& dest) const {
  auto it = m_pathMap.find(dest);
  return it == m_pathMap.end() ? nullptr : it->second;
}

CISODirItem* CISOImage::FindDirectory(const std::string& dest) const {
  auto it = m_dirMap.find(DirectoryKey(dest));
  return it == m_dirMap.end() ? nullptr : it->second;
}

// Reports the direct children only; a caller that wants the whole tree calls again for each
// directory.
BOOL CISOImage::Enumerate(const std::string& dest) {
  CISODirItem* d = FindDirectory(dest);
  if (!d) return FALSE;
  for (auto& child : d->m_children) Notify(&CISONotifySink::EnumeratedItem, child.get());
  return TRUE;
}

void CISOImage::Clear() { Reset(); }

// Brings the image back to an empty root. The sink gets one ImageReset at the end instead of an
// ItemRemoved per item. Settings such as m_bLevel1, m_bUseFileDates and m_bFollowLinks are not
// touched here, but version delimiters are switched on again.
void CISOImage::Reset() {
  m_Root.m_children.clear();
  m_Root.m_takenNames.Clear();
  m_Root.m_takenJoliet.Clear();
  m_pathMap.clear();
  m_dirMap.clear();
  m_placement.clear();
  m_pCurrentEntry = nullptr;
  DropRelocationPlan();

  const std::time_t now = Now();
  m_Root.m_sISOName = m_Root.m_sJolietName = RootPath();
  m_Root.m_pDestPath = &RootPath();
  m_Root.m_tDate = now;
  m_Root.m_dwRecordLength[0] = m_Root.m_dwRecordLength[1] = 0;
  m_Root.m_dwExtentStartBytes[0] = m_Root.m_dwExtentStartBytes[1] = CISODirItem::kExtentStartBytes;
  m_Root.m_dwPathTableRecordLength[0] = m_Root.m_dwPathTableRecordLength[1] = 10;
  m_Root.m_dwExtentBlocks[0] = m_Root.m_dwExtentBlocks[1] = 0;
  m_Root.m_dwExtentLBA[0] = m_Root.m_dwExtentLBA[1] = 0;
  m_Root.m_dwPathTableNumber[0] = m_Root.m_dwPathTableNumber[1] = 0;
  m_Root.m_dwDepth = 0;
  m_Root.m_bIsRoot = TRUE;
  m_Root.m_dwSerial = 1;
  m_Root.m_posix = CPosixInfo();
  // The root has serial 1, so the first item added gets 2.
  m_dwNextSerial = 2;
  // Without this entry FindDirectory could not find the root.
  m_dirMap[m_Root.DestPath()] = &m_Root;

  m_dwFileCount = m_dwDirCount = m_dwTotalFileSizeBlocks = 0;
  m_nDirectoryTreeDepth = 0;
  m_dwInitialLBA = 0;
  m_dwImportedVolEndLBA = 0;
  m_bImportedVolume = FALSE;
  m_dwNextLBA = m_dwBootCatalogLBA = 0;
  for (int h = 0; h < kHierarchyCount; ++h)
    m_dwPathTableSizeBytes[h] = m_dwLPathTableLBA[h] = m_dwMPathTableLBA[h] = 0;
  m_dwPVVolumeSpaceSize = m_dwSVVolumeSpaceSize = 0;
  m_dwPaddingBlocks = kMinimumPadding;
  SetLength(0);

  m_tVolumeDate = now;
  ResetIdentifiers();
  m_BootOptions = CBootOptions();
  // The counters were zeroed above, so the boot image's blocks and file count need no separate
  // subtraction.
  m_BootItem.m_sSourcePath.clear();
  m_BootItem.SetSize(0);
  m_bUseVersionDelimiters = TRUE;
  if (m_pSink) m_pSink->ImageReset();
}

void CISOImage::ResetIdentifiers() {
  for (auto& s : m_identifiers) s.clear();
  m_identifiers[static_cast<int>(eVolumeIdentifier::kVolume)] = "NEWDISC";
  m_identifiers[static_cast<int>(eVolumeIdentifier::kApplication)] = "VARNHOLT";
}

// The boot image is counted among the files and data blocks but is not in the tree or its maps. An
// earlier one is taken out of the counters first, so a call that then fails leaves the image
// without a boot image. The path is stored even when enable is false or the file is refused.
BOOL CISOImage::SetBootImage(BOOL enable, const std::string& path) {
  if (m_BootOptions.bootImageSet) {
    m_dwTotalFileSizeBlocks -= m_BootItem.m_dwSizeBlocks;
    --m_dwFileCount;
    m_BootOptions.bootImageSet = FALSE;
    Layout(false);
  }
  m_BootOptions.bootImageSet = FALSE;
  m_BootOptions.bootable = FALSE;
  m_BootOptions.bootImagePath = path;
  if (!enable) return TRUE;
  const auto attrs = GetFileAttributes(path);
  if (!attrs || attrs->isDirectory || attrs->size > kMaxFileSize || !IsReadableFile(path))
    return FALSE;
  m_BootItem.m_bIsDirectory = FALSE;
  m_BootItem.m_tDate = m_bUseFileDates ? attrs->modified : Now();
  m_BootItem.m_dwExtentLBA = 0;
  m_BootItem.SetSize(static_cast<uint32_t>(attrs->size));
  m_BootItem.m_pParent = nullptr;
  // With no map node to borrow a path from, the boot item points at the shared empty string.
  m_BootItem.m_pDestPath = &CISOItem::NoText();
  m_BootItem.m_sISOName.clear();
  m_BootItem.m_sJolietName.clear();
  m_BootItem.m_sSourcePath = path;
  m_BootItem.m_dwRecordLength[0] = m_BootItem.m_dwRecordLength[1] = 0;
  m_BootItem.m_bImported = FALSE;
  m_dwTotalFileSizeBlocks += m_BootItem.m_dwSizeBlocks;
  m_BootOptions.bootImageSet = TRUE;
  m_BootOptions.bootable = TRUE;
  ++m_dwFileCount;
  Layout(false);
  return TRUE;
}
