#pragma once
// CISOItem: one node of the image tree, a directory or a file. Both carry the names of the two
// hierarchies, the destination path that is their key in the tree, and the lengths of their
// directory records; directories own their children, files carry their source and extent.
//
// Trees of tens of thousands of items are common, so an item keeps what only it knows: the
// destination path is the key of the item's entry in the image's path map (the item points at
// it, the text exists once), the extension is read from that path, and the reader that streams a
// file's data belongs to the image, which opens one file at a time.
//
// Items belong to their CISOImage, which creates, changes and deletes them on the host's thread;
// pointers handed to the notification sink are valid only during the call.

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "isofs/iso_names.h"
#include "platform/automation.h"
#include "tracks/file_source.h"

// The two hierarchies of the volume.
enum class eHierarchy : int { kPrimary = 0, kJoliet = 1 };
inline constexpr int kHierarchyCount = 2;
inline constexpr int Index(eHierarchy h) { return static_cast<int>(h); }

// What Rock Ridge records of an item beyond its name: the POSIX attributes of its source (or of
// the old session's record for an imported item). Items without a source get defaults when the
// image is written.
struct CPosixInfo {
  bool known = false;  // false: no source attributes; the writer uses its defaults
  uint32_t mode = 0;   // st_mode, file type bits included
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::time_t modified = 0;
  std::time_t accessed = 0;
  std::time_t changed = 0;  // attribute change (ctime)
};

class CISODirItem;
class CISOFileItem;
class CISOImage;

// A component of a key as the name it stands for: a cloned name's backslash is a NUL byte in
// the key, which would otherwise read as a separator.
std::string NameFromKey(std::string component);
class CFileDataPiece;
class CHierarchyPiece;
class CBootCatalogPiece;

class CISOItem {
 public:
  virtual ~CISOItem();
  CISOItem(const CISOItem&) = delete;
  CISOItem& operator=(const CISOItem&) = delete;

  const std::string& ISOName() const { return m_sISOName; }
  const std::string& JolietName() const { return m_sJolietName; }
  const std::string& SourcePath() const { return m_sSourcePath; }
  const std::string& DestPath() const { return *m_pDestPath; }
  CISODirItem* Parent() const { return m_pParent; }
  BOOL IsDirectory() const { return m_bIsDirectory; }
  std::time_t Date() const { return m_tDate; }
  // The previous path during a rename or move notification, empty otherwise.
  const std::string& OldDestPath() const { return m_pOldDestPath ? *m_pOldDestPath : NoText(); }
  uint32_t RecordLength(eHierarchy h) const { return m_dwRecordLength[Index(h)]; }
  uint8_t FileFlags() const { return m_bFileFlags; }
  const CPosixInfo& Posix() const { return m_posix; }
  // Unique within the image; Rock Ridge gives it as the file serial number.
  uint32_t Serial() const { return m_dwSerial; }
  // The full name as the host gave it: the last component of the destination path, or the
  // name's own bytes when they are not UTF-8 (the path then holds their escape).
  std::string PosixName() const;
  // The same without a copy where none is needed: a view of the item's own text, or of scratch
  // when the name had to change.
  std::string_view PosixName(std::string& scratch) const;

  // File values, 0 for directories.
  virtual uint64_t FileSize() const { return 0; }
  virtual uint32_t ExtentLBA() const { return 0; }
  virtual BOOL IsImported() const { return FALSE; }

  CISODirItem* AsDirectory();
  CISOFileItem* AsFile();

 protected:
  explicit CISOItem(BOOL isDirectory) : m_bIsDirectory(isDirectory) {}
  static const std::string& NoText();
  friend class CISOImage;
  friend class CFileDataPiece;
  friend class CHierarchyPiece;
  friend class CBootCatalogPiece;

  std::string m_sISOName;
  std::string m_sJolietName;
  std::string m_sSourcePath;
  const std::string* m_pDestPath = &NoText();  // the key of the item's path map entry
  CISODirItem* m_pParent = nullptr;
  std::time_t m_tDate = 0;
  const std::string* m_pOldDestPath = nullptr;  // set only while a notification runs
  uint32_t m_dwRecordLength[kHierarchyCount] = {0, 0};
  BOOL m_bIsDirectory;
  uint8_t m_bFileFlags = 0;
  uint32_t m_dwSerial = 0;
  CPosixInfo m_posix;
  std::unique_ptr<std::string> m_pRawName;  // only for a name that is not UTF-8
};

class CISODirItem : public CISOItem {
 public:
  static constexpr uint32_t kExtentStartBytes = 68;  // the "." and ".." records

  CISODirItem() : CISOItem(TRUE) { m_bFileFlags = 2; }
  ~CISODirItem() override;

  const std::vector<std::unique_ptr<CISOItem>>& Children() const { return m_children; }
  uint32_t ExtentBlocks(eHierarchy h) const { return m_dwExtentBlocks[Index(h)]; }
  uint32_t DirExtentLBA(eHierarchy h) const { return m_dwExtentLBA[Index(h)]; }
  uint32_t PathTableRecordLength(eHierarchy h) const { return m_dwPathTableRecordLength[Index(h)]; }
  uint32_t PathTableNumber(eHierarchy h) const { return m_dwPathTableNumber[Index(h)]; }
  uint32_t Depth() const { return m_dwDepth; }
  // As the last layout counted them (Rock Ridge on).
  uint32_t Links() const { return m_dwLinks; }
  BOOL IsRoot() const { return m_bIsRoot; }

 protected:
  friend class CISOImage;
  friend class CFileDataPiece;
  friend class CHierarchyPiece;
  friend class CBootCatalogPiece;

  std::vector<std::unique_ptr<CISOItem>> m_children;
  CTakenNames m_takenNames;   // ISO names of the children
  CTakenNames m_takenJoliet;  // Joliet names of the children
  uint32_t m_dwExtentBlocks[kHierarchyCount] = {0, 0};
  uint32_t m_dwExtentStartBytes[kHierarchyCount] = {kExtentStartBytes, kExtentStartBytes};
  uint32_t m_dwExtentLBA[kHierarchyCount] = {0, 0};
  uint32_t m_dwPathTableRecordLength[kHierarchyCount] = {10, 10};
  uint32_t m_dwDepth = 0;
  BOOL m_bIsRoot = FALSE;
  uint32_t m_dwPathTableNumber[kHierarchyCount] = {0, 0};
  // The links Rock Ridge gives the directory: its entry, its ".", and the ".." of each child
  // directory; counted at every layout.
  uint32_t m_dwLinks = 2;
  // The children are in the order of that hierarchy's names (a layout sorted them and no child
  // came or was renamed since).
  bool m_bSorted[kHierarchyCount] = {false, false};
};

class CISOFileItem : public CISOItem {
 public:
  CISOFileItem() : CISOItem(FALSE) {}
  ~CISOFileItem() override;

  uint64_t FileSize() const override { return m_qwSize; }
  uint32_t ExtentLBA() const override { return m_dwExtentLBA; }
  BOOL IsImported() const override { return m_bImported; }
  uint32_t SizeBlocks() const { return m_dwSizeBlocks; }
  // The extension (with its dot) of the last component of the destination path, or empty.
  std::string Extension() const;
  // A symbolic link (recorded as one with Rock Ridge, never followed) or a device node: such
  // items have no data on the disc.
  bool IsSymlink() const { return m_pSpecial && !m_pSpecial->linkTarget.empty(); }
  const std::string& LinkTarget() const { return m_pSpecial ? m_pSpecial->linkTarget : NoText(); }
  bool IsDevice() const { return m_pSpecial && m_pSpecial->isDevice; }
  uint64_t Device() const { return m_pSpecial ? m_pSpecial->device : 0; }

 protected:
  friend class CISOImage;
  friend class CFileDataPiece;
  friend class CHierarchyPiece;
  friend class CBootCatalogPiece;

  void SetSize(uint64_t size) {
    m_qwSize = size;
    // A 0-byte file still takes a block; a link or a device has no data at all.
    m_dwSizeBlocks = m_pSpecial ? 0 : size == 0 ? 1 : static_cast<uint32_t>((size + 2047) / 2048);
  }

  struct CSpecial {
    std::string linkTarget;
    bool isDevice = false;
    uint64_t device = 0;
  };

  uint32_t m_dwExtentLBA = 0;
  uint64_t m_qwSize = 0;
  uint32_t m_dwSizeBlocks = 1;
  BOOL m_bImported = FALSE;
  std::unique_ptr<CSpecial> m_pSpecial;  // only for links and devices
};
