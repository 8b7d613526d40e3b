#pragma once
// CISOImage: the ISO9660/Joliet/El Torito image, which is also the data track. It holds the tree
// (items, both maps, counters), the naming and volume settings, the layout, the header area with
// the descriptors and boot catalogue, and streams the whole volume block by block.
//
// The volume is built from pieces (file data, primary tree, Joliet tree, El Torito catalogue):
// every piece reserves its blocks before any byte is produced, so the layout is fixed first and
// the stream then only copies. Memory while streaming does not depend on file sizes.
//
// Threading: tree operations run on the host's thread and call the notification sink at once.
// Open/Read/Close run on the engine's reader thread (or the caller's, for image files); the tree
// must not change while the image is open.

#include <array>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "isofs/iso_item.h"
#include "isofs/iso_notify.h"
#include "platform/automation.h"
#include "platform/file_io.h"
#include "tracks/track.h"

// The nine descriptor identifiers, in the order of the control's properties.
enum class eVolumeIdentifier {
  kVolume = 0,
  kSystem,
  kVolumeSet,
  kPublisher,
  kDataPreparer,
  kApplication,
  kCopyrightFile,
  kAbstractFile,
  kBiblioFile,
};
inline constexpr int kVolumeIdentifierCount = 9;

// El Torito boot options.
struct CBootOptions {
  BOOL bootImageSet = FALSE;
  BOOL bootable = FALSE;
  uint32_t platform = 0;   // 0 x86, 1 PowerPC, 2 Mac
  uint32_t emulation = 2;  // 0 none, 1 1.2 MB, 2 1.44 MB, 3 2.88 MB floppy, 4 hard disc
  uint16_t loadSegment = 0x07C0;
  uint16_t sectorCount = 1;  // virtual 512-byte sectors loaded at boot
  uint8_t systemType = 6;
  std::string bootImagePath;
};

class CStructureWriter;
struct CRelocationPlan;
namespace rock_ridge {
class CContinuationSpace;
struct CArea;
}  // namespace rock_ridge

// Rock Ridge on the primary tree: off, on with the sources' attributes, or "rational" (owner
// and group 0, everything readable, no write bits, execute for all where anyone had it).
enum class eRockRidgeMode : int32_t { kOff = 0, kOn = 1, kRational = 2 };

// What an import knows of a file beyond the ISO9660 record.
struct CImportedExtras {
  CPosixInfo posix;
  std::string linkTarget;  // a symbolic link when not empty
  bool isDevice = false;
  uint64_t device = 0;
};

// What the last Clone found in the sources and did not take (and names it took that a host may
// want to mention), in the order it met them.
enum class eLeftOut : int32_t {
  kRefused = 0,  // a file the tree did not take (unreadable, too large, name or path taken)
  kUnreadableFolder = 1,  // a folder whose entries could not be listed
  kLinkOut = 2,       // a link out of the sources, not followed and not recorded (no Rock Ridge)
  kDanglingLink = 3,  // a link to nothing
  kSpecial = 4,       // a FIFO, socket or device node: no file data
  kNamed = 5,         // taken, under a name that is not plain UTF-8 text (a host may say so)
};
struct CLeftOut {
  std::string source;  // the source path
  std::string dest;    // the destination path it would have had
  eLeftOut reason = eLeftOut::kRefused;
  FileKind kind = FileKind::kOther;  // of the source (links followed)
  std::string why;                   // the system's reason, when one was given
};

class CISOImage : public CTrack {
 public:
  static constexpr uint32_t kBlockSize = 2048;
  static constexpr uint32_t kHeaderBlocks = 32;
  static constexpr uint32_t kHeaderBytes = kHeaderBlocks * kBlockSize;
  static constexpr uint32_t kMinimumPadding = 160;
  static constexpr uint32_t kDVDMinimumVolume = 524288;
  static constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;  // 4 GiB and more is refused
  // Addresses on a disc are signed 32-bit block numbers: file data that would reach past them
  // cannot be laid out, and is refused rather than wrapped.
  static constexpr uint64_t kMaxDataBlocks = 0x7FFFFFFFull - 0x100000ull;
  // With multi-extent files (level 3) a file is recorded in pieces of this many bytes (the
  // largest whole number of blocks a record's 32-bit size holds), the last one shorter.
  static constexpr uint64_t kMaxExtentBytes = 0xFFFFF800ull;
  static constexpr uint64_t kMaxMultiExtentFileSize = 1ull << 42;
  // Directories deeper than this (the root at 0) cannot be in a standard ISO9660 tree; with Rock
  // Ridge they move into a directory at the root and a link stands in their place.
  static constexpr uint32_t kMaxPrimaryDepth = 7;

  CISOImage();
  ~CISOImage() override;

  // --- settings -------------------------------------------------------------------------
  void SetIdentifier(eVolumeIdentifier which, const std::string& text) {
    m_identifiers[static_cast<int>(which)] = text;
  }
  const std::string& GetIdentifier(eVolumeIdentifier which) const {
    return m_identifiers[static_cast<int>(which)];
  }
  void SetJoliet(BOOL on) { m_bJoliet = on ? TRUE : FALSE; }
  BOOL GetJoliet() const { return m_bJoliet; }
  void SetLevel1(BOOL on) { m_bLevel1 = on ? TRUE : FALSE; }
  BOOL GetLevel1() const { return m_bLevel1; }
  void SetUseFileDates(BOOL on) { m_bUseFileDates = on ? TRUE : FALSE; }
  BOOL GetUseFileDates() const { return m_bUseFileDates; }
  void SetUseVersionDelimiters(BOOL on) { m_bUseVersionDelimiters = on ? TRUE : FALSE; }
  BOOL GetUseVersionDelimiters() const { return m_bUseVersionDelimiters; }
  // Files of 4 GiB and more in several extents (ISO9660 level 3).
  void SetMultiExtent(BOOL on) { m_bMultiExtent = on ? TRUE : FALSE; }
  BOOL GetMultiExtent() const { return m_bMultiExtent; }
  uint64_t MaxFileSize() const { return m_bMultiExtent ? kMaxMultiExtentFileSize : kMaxFileSize; }
  void SetRockRidge(eRockRidgeMode mode) { m_eRockRidge = mode; }
  eRockRidgeMode GetRockRidge() const { return m_eRockRidge; }
  bool RockRidgeOn() const { return m_eRockRidge != eRockRidgeMode::kOff; }
  // Owner and group of the directories the image makes itself and of items without attributes.
  void SetDefaultOwner(uint32_t uid, uint32_t gid) { m_dwDefaultUid = uid, m_dwDefaultGid = gid; }
  // Identifier defaults: volume "NEWDISC", application "VARNHOLT", the rest empty.
  void ResetIdentifiers();
  // Mode 2 XA (data mode 2, sector type 4) or Mode 1 (data mode 1, sector type 2).
  void SetXA(BOOL on);
  BOOL GetXA() const { return m_bXA; }

  // --- tree -----------------------------------------------------------------------------
  // 1 when a sink was given; a null sink silences every notification.
  BOOL SetNotificationSink(CISONotifySink* sink);
  CISONotifySink* NotificationSink() const { return m_pSink; }
  // An empty source creates the directory path; otherwise a file at exactly `dest`.
  BOOL InsertItem(const std::string& source, const std::string& dest);
  // Clones what `sourcePattern` (folder + mask) matches, recursively, under `dest`. Always 1.
  // The folders are read relative to one another, so no depth or path length limits them; a
  // name is taken whole: a backslash in it is a character, held in the item's key as a NUL byte
  // (see NameFromKey), so that no path given to the tree names that item.
  BOOL CloneDirectory(const std::string& sourcePattern, const std::string& dest);
  // What the last Clone left out.
  const std::vector<CLeftOut>& CloneLeftOut() const { return m_cloneLeftOut; }
  // Whether Clone takes what every symbolic link points to. Off (the default), a link is
  // followed only while it stays inside the folder being cloned; others are recorded as links
  // with Rock Ridge and left out without it.
  void SetFollowLinks(BOOL on) { m_bFollowLinks = on ? TRUE : FALSE; }
  BOOL GetFollowLinks() const { return m_bFollowLinks; }
  BOOL RemoveItem(const std::string& dest);
  BOOL RenameFile(const std::string& dest, const std::string& newName);
  BOOL RenameDirectory(const std::string& dest, const std::string& newName);
  BOOL ItemExists(const std::string& dest) const;
  BOOL Enumerate(const std::string& dest);
  void Clear();
  // Clears without touching the naming and volume-type settings; used by Clear and the import.
  void Reset();
  BOOL InsertImportedFile(const std::string& dest, std::time_t date, uint64_t size,
                          uint32_t extentLBA, BOOL hidden, const CImportedExtras* extras = nullptr);
  // A symbolic link at dest (recorded with Rock Ridge; without it the link is left out of the
  // volume), with the link's own attributes.
  BOOL InsertSymlink(const std::string& dest, const std::string& target, const CPosixInfo& posix,
                     std::time_t modified);
  // A name that is not UTF-8 enters the tree under its escape (EscapeNonUtf8); this gives the
  // item at dest, whose last component is that escape of `raw`, the bytes Rock Ridge records.
  void KeepRawName(const std::string& dest, const std::string& raw);
  // Gives the directory at dest the attributes Rock Ridge records for it.
  BOOL SetDirectoryPosix(const std::string& dest, const CPosixInfo& posix, std::time_t modified);
  uint32_t FileCount() const { return m_dwFileCount; }
  uint32_t DirCount() const { return m_dwDirCount; }
  uint32_t DirectoryDepth() const { return static_cast<uint32_t>(m_nDirectoryTreeDepth); }
  uint32_t TotalFileSizeBlocks() const { return m_dwTotalFileSizeBlocks; }
  // Track length of a layout without file placement, 0 for an empty tree.
  uint32_t VolumeSizeBlocks() { return Layout(false); }
  CISODirItem& Root() { return m_Root; }
  CISOItem* FindItem(const std::string& dest) const;
  CISODirItem* FindDirectory(const std::string& dest) const;
  const std::map<std::string, CISOItem*>& PathMap() const { return m_pathMap; }

  // --- boot -----------------------------------------------------------------------------
  // Drops any boot image, stores the path, and with enable sets the file as the boot image.
  BOOL SetBootImage(BOOL enable, const std::string& path);
  CBootOptions& BootOptions() { return m_BootOptions; }
  const CISOFileItem& BootItem() const { return m_BootItem; }

  // --- layout ---------------------------------------------------------------------------
  // Assigns every block; with placeFiles also the file extents. Returns the track length, or 0
  // when the tree holds no file and no directory.
  uint32_t Layout(bool placeFiles);
  uint32_t NextLBA() const { return m_dwNextLBA; }
  uint32_t BootCatalogLBA() const { return m_dwBootCatalogLBA; }
  uint32_t PathTableSizeBytes(eHierarchy h) const { return m_dwPathTableSizeBytes[Index(h)]; }
  uint32_t LPathTableLBA(eHierarchy h) const { return m_dwLPathTableLBA[Index(h)]; }
  uint32_t MPathTableLBA(eHierarchy h) const { return m_dwMPathTableLBA[Index(h)]; }
  uint32_t PVVolumeSpaceSize() const { return m_dwPVVolumeSpaceSize; }
  uint32_t SVVolumeSpaceSize() const { return m_dwSVVolumeSpaceSize; }
  uint32_t PaddingBlocks() const { return m_dwPaddingBlocks; }
  int8_t GmtOffset() const { return m_nGmtOffset; }
  void SetImportedVolume(BOOL on) { m_bImportedVolume = on ? TRUE : FALSE; }
  BOOL GetImportedVolume() const { return m_bImportedVolume; }
  void SetImportedVolEndLBA(uint32_t lba) { m_dwImportedVolEndLBA = lba; }

  // --- records (also used by the descriptors and tests) ----------------------------------
  enum class eRecordKind { kNormal, kSelf, kParent };
  // Directory record of item in hierarchy h; for kSelf/kParent, item is the directory described.
  std::vector<uint8_t> DirectoryRecord(const CISOItem& item, eHierarchy h, eRecordKind kind) const;
  std::vector<uint8_t> PathTableRecord(const CISODirItem& dir, eHierarchy h, bool bigEndian) const;
  // Blocks of Rock Ridge continuation areas after the primary directories (0 without).
  uint32_t ContinuationLBA() const { return m_dwContinuationLBA; }
  uint32_t ContinuationBlocks() const { return m_dwContinuationBlocks; }

  // --- stream ---------------------------------------------------------------------------
  // The temporary file the directories and path tables are written into at every build.
  void SetStructureFilePath(const std::string& path) { m_sStructureFilePath = path; }
  const std::string& StructureFilePath() const { return m_sStructureFilePath; }
  BOOL Open(const std::string& path) override;
  uint32_t Read(uint8_t* buffer, uint32_t size, int32_t* flag) override;
  BOOL Close() override;
  uint32_t BlockSize() override { return kBlockSize; }
  uint8_t* GetHeaderBuffer() override { return m_header.get(); }
  uint32_t GetImportedVolEndLBA() override { return m_dwImportedVolEndLBA; }
  // Writes the whole track into an .iso file. A failed copy leaves no partial file behind.
  BOOL CreateImageFile(const std::string& path);
  // The volume dates (creation, modification, expiration, effective): the last reset.
  std::time_t VolumeDate() const { return m_tVolumeDate; }

 private:
  friend class CImagePiece;
  friend class CFileDataPiece;
  friend class CHierarchyPiece;
  friend class CBootCatalogPiece;

  // Tree helpers.
  CISODirItem* EnsureDirectoryPath(const std::string& path);
  // The directory `name` in parent, with the key `key`, made when missing; null when a file
  // holds the key.
  CISODirItem* EnsureChildDirectory(CISODirItem& parent, const std::string& name,
                                    const std::string& key);
  // A file `name` under parent at `key` from a source examined as st; false when the tree
  // cannot take it.
  // `name` as the source folder holds it, `shown` as the tree takes it.
  bool InsertClonedFile(CISODirItem& parent, const std::string& name, const std::string& shown,
                        const std::string& key, const CDirHandle& dir, const std::string& source,
                        const CFileStat& st);
  bool InsertSymlinkUnder(CISODirItem& parent, const std::string& name, const std::string& key,
                          const std::string& target, const CPosixInfo& posix, std::time_t modified);
  CISOFileItem* AddFile(CISODirItem* parent, const std::string& dest, const std::string& fileName,
                        const std::string& extension);
  void NameItem(CISOItem& item, CISODirItem& parent, const std::string& fileName,
                const std::string& extension, const std::string* currentIsoName);
  void ComputeLengths(CISOItem& item) const;
  void ComputeAllLengths(CISODirItem& dir);
  void RemoveTree(CISOItem* item);
  std::unique_ptr<CISOItem> Detach(CISOItem* item);
  // Gives item the key `path` in the path map (whose key the item's DestPath then is).
  void AddToPathMap(CISOItem& item, const std::string& path);
  // Moves item's path map entry to newPath; its previous path goes into *oldPath.
  void MovePathMapEntry(CISOItem& item, const std::string& newPath, std::string* oldPath);
  void UpdateDescendants(CISODirItem& dir);
  struct CCloneFrame;
  void CloneInto(const CDirHandle& dir, CCloneFrame& frame, const std::string& mask);
  void Notify(void (CISONotifySink::*op)(CISOItem*), CISOItem* item) {
    if (m_pSink && item) (m_pSink->*op)(item);
  }

  // Layout helpers. A child as a hierarchy shows it: itself, or (primary tree with Rock Ridge)
  // a stand-in for a relocated directory, or a relocated directory inside the relocation
  // directory.
  enum class eEntryKind : uint8_t { kNormal, kPlaceholder, kRelocated };
  struct CEntryRef {
    CISOItem* item;
    eEntryKind kind;
  };
  struct CRecordShape {
    uint32_t count;
    uint32_t length;
  };
  std::vector<CEntryRef> EntriesOf(CISODirItem& dir, eHierarchy h);
  // The directories below dir in the order their extents follow each other: the entries' order,
  // except that the relocation directory comes before the root's other directories and holds
  // the relocated ones in the order of the tree they came from. Readers that go through the
  // volume once (libarchive) find each relocated directory only that way.
  std::vector<CISODirItem*> ExtentOrder(CISODirItem& dir,
                                        const std::vector<CEntryRef>& entries) const;
  bool UsesRockRidge(eHierarchy h) const { return h == eHierarchy::kPrimary && RockRidgeOn(); }
  // The directory that holds dir in hierarchy h, null for the root.
  CISODirItem* ParentIn(const CISODirItem& dir, eHierarchy h) const;
  const std::string& IsoNameIn(const CISOItem& item, eEntryKind kind) const;
  // The records of one entry: their number and length, written to out when it is given (with
  // the continuation areas they use appended to areas).
  CRecordShape EntryRecords(const CISOItem& item, eHierarchy h, eRecordKind kind, eEntryKind ek,
                            const CISODirItem* owner, rock_ridge::CContinuationSpace& space,
                            CStructureWriter* out, std::vector<rock_ridge::CArea>* areas);
  void PlanRelocation();
  void CountLinks(CISODirItem& dir);
  // Forgets the last layout's relocations (their directories may be gone).
  void DropRelocationPlan();
  void PlanRelocation(CISODirItem& dir, uint32_t depth);
  void SizeDirectories(CISODirItem& dir, eHierarchy h, rock_ridge::CContinuationSpace& space);
  void SizePathTable(eHierarchy h, bool bigEndian);
  void SortChildren(CISODirItem& dir, eHierarchy h);
  bool WriteDirectories(CISODirItem& dir, eHierarchy h, CStructureWriter& out,
                        rock_ridge::CContinuationSpace& space,
                        std::vector<rock_ridge::CArea>& areas);
  bool WritePathTable(eHierarchy h, bool bigEndian, CStructureWriter& out);
  void BuildDescriptors();
  bool Build();

  // Stream helpers.
  void OpenEntry();
  bool OpenEntrySource(const std::string& path);
  void SendTrackFile(uint32_t code);

  // Settings.
  std::array<std::string, kVolumeIdentifierCount> m_identifiers;
  BOOL m_bJoliet = TRUE;
  BOOL m_bLevel1 = TRUE;
  BOOL m_bUseFileDates = FALSE;
  BOOL m_bUseVersionDelimiters = TRUE;
  BOOL m_bLengthsWithVersions = TRUE;  // the delimiter setting the stored record lengths assume
  BOOL m_bXA = FALSE;
  BOOL m_bMultiExtent = FALSE;
  eRockRidgeMode m_eRockRidge = eRockRidgeMode::kOff;
  BOOL m_bFollowLinks = FALSE;
  std::string m_sCloneRoot;  // the folder a running Clone started from, links resolved
  std::vector<CLeftOut> m_cloneLeftOut;
  uint32_t m_dwDefaultUid = 0;
  uint32_t m_dwDefaultGid = 0;
  std::time_t m_tVolumeDate = 0;

  // Tree.
  CISODirItem m_Root;
  std::map<std::string, CISODirItem*> m_dirMap;  // every directory, root included
  std::map<std::string, CISOItem*> m_pathMap;    // every item but the root
  CISOFileItem m_BootItem;
  CBootOptions m_BootOptions;
  uint32_t m_dwFileCount = 0;
  uint32_t m_dwDirCount = 0;
  int32_t m_nDirectoryTreeDepth = 0;
  uint32_t m_dwTotalFileSizeBlocks = 0;
  uint32_t m_dwNextSerial = 2;        // the root is 1
  CISONotifySink* m_pSink = nullptr;  // not owned

  // Layout.
  uint32_t m_dwImportedVolEndLBA = 0;
  BOOL m_bImportedVolume = FALSE;
  uint32_t m_dwNextLBA = 0;
  uint32_t m_dwBootCatalogLBA = 0;
  uint32_t m_dwPathTableSizeBytes[kHierarchyCount] = {0, 0};
  uint32_t m_dwLPathTableLBA[kHierarchyCount] = {0, 0};
  uint32_t m_dwMPathTableLBA[kHierarchyCount] = {0, 0};
  uint32_t m_dwPVVolumeSpaceSize = 0;
  uint32_t m_dwSVVolumeSpaceSize = 0;
  uint32_t m_dwPaddingBlocks = kMinimumPadding;
  int8_t m_nGmtOffset = 0;
  uint32_t m_dwContinuationLBA = 0;
  uint32_t m_dwContinuationBlocks = 0;
  std::unique_ptr<CRelocationPlan> m_pRelocation;  // the primary tree's relocations, per layout
  std::vector<CISOFileItem*> m_placement;          // boot image, files, then the structure entry

  // Header area and stream.
  std::unique_ptr<uint8_t[]> m_header;
  std::string m_sStructureFilePath;
  CISOFileItem m_StructureEntry;
  uint32_t m_dwHeaderPosition = 0;
  size_t m_nPlacementIndex = 0;
  CISOFileItem* m_pCurrentEntry = nullptr;
  CFileItemSource m_EntryReader;  // streams the current entry's data
  CFolderOpener m_streamFolder;   // the folder of the entry last opened
  uint32_t m_dwEntryPadding = 0;  // zero bytes still owed after the current entry's data
  uint64_t m_qwPaddingDelivered = 0;
  bool m_bStreamOpen = false;
  bool m_bStructureMissing = false;  // the structure file could not be reopened for streaming
};
