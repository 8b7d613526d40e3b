#pragma once
// CImportISOTrack: takes the file system of the last data track of a disc over into the image
// tree, so that a new session can keep the old files at their old extents. It reads the volume
// descriptors, the M path table and every directory through a CBlockReader.
//
// The disc is untrusted: every length, number and name is checked before it is used, and a
// fault ends the import with its eImportError code. Runs on the caller's thread; the reader and
// the image are borrowed for the duration of Import only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "isofs/block_reader.h"
#include "platform/automation.h"

class CISOImage;

// Why the last import failed. Thrown inside one import and turned into its 0 result there.
enum class eImportError : int32_t {
  kTerminatorReached = 0,  // the descriptor set ended before a descriptor of the wanted type
  kBadPathTable = 1,       // path table size or location 0, or a path table that cannot be used
  kDirectoryFailed = 2,    // a directory could not be read or one of its items not inserted
  kImageFileOpen = 3,      // reserved for importing from an image file
  kNoMemory = 4,           // a block buffer could not be allocated
  kImageFileRead = 5,      // reserved for importing from an image file
  kReadFailed = 6,         // a block could not be read
  kNoSignature = 7,        // a volume descriptor without "CD001"
  kStarted = 8,            // set when an import starts and kept when it succeeds
  kNoDriveOrImage = 9,     // no reader or no image was given
};

class CImportISOTrack {
 public:
  // The medium types (eMediaType values) on which a new session rewrites the volume in place.
  static constexpr int32_t kMediaTypeDVDRam = 1;
  static constexpr int32_t kMediaTypeDVDPlusRW = 9;
  // A destination path longer than this is refused: nothing could open it, and a chain of
  // nested directories must not make the paths grow quadratically.
  static constexpr size_t kMaxDestinationPathBytes = 4096;

  // One directory of the old volume, as the M path table lists it.
  struct CDirectoryRecord {
    std::string name;
    std::string destPath;  // "" for the root, "\NAME" for the first level
    const CDirectoryRecord* parent = nullptr;
    uint32_t extentLBA = 0;
    uint32_t number = 0;  // 1-based path-table number
  };

  CImportISOTrack();
  ~CImportISOTrack();
  CImportISOTrack(const CImportISOTrack&) = delete;
  CImportISOTrack& operator=(const CImportISOTrack&) = delete;

  // Imports the volume whose descriptors start at startLBA + 16. joliet selects the Joliet
  // hierarchy (supplementary descriptor, UCS-2 names) instead of the primary one; while the
  // image has Rock Ridge on, a primary tree with Rock Ridge is read instead, with its names,
  // attributes and links. mediaType is
  // the loaded medium's eMediaType value. 1 on success; otherwise 0 and LastError() says why.
  // The image is reset once the wanted descriptor is found; a failure after that leaves the
  // items imported so far.
  BOOL Import(CBlockReader* reader, uint32_t startLBA, CISOImage* image, BOOL joliet,
              int32_t mediaType);
  eImportError LastError() const { return m_eLastError; }
  // The directories of the last import, by path-table number.
  const std::map<uint32_t, CDirectoryRecord>& Directories() const { return m_directories; }

 private:
  void Run();
  void FindDescriptor();
  void CopyIdentifiers(const uint8_t* descriptor);
  void ReadPathTable();
  void ReadDirectory(const CDirectoryRecord& dir);
  // Rock Ridge: whether the primary tree carries it (an SP entry in the root's "." record), and
  // the walk that reads it by following directory records, as its names live there.
  bool PrimaryHasRockRidge(const uint8_t* descriptor);
  void ReadRockTree(const uint8_t* descriptor);
  // ReadBlock for a directory, within the volume's budget of directory blocks.
  void ReadDirectoryBlock();
  void ReadBlock();
  // Copies n bytes of a stream that continues across blocks (the path table).
  void TakeContinuous(uint8_t* out, size_t n);
  std::string NameFromDisc(const uint8_t* p, size_t n) const;

  CBlockReader* m_pReader = nullptr;  // borrowed during Import
  CISOImage* m_pImage = nullptr;      // borrowed during Import
  uint32_t m_dwStartLBA = 0;
  uint32_t m_dwCurrentLBA = 0;
  BOOL m_bJoliet = FALSE;
  int32_t m_nMediaType = 0;
  uint32_t m_dwBlockSize = CBlockReader::kBlockSize;
  std::unique_ptr<uint8_t[]> m_block;
  uint32_t m_dwReadPosition = 0;
  uint32_t m_dwPathTableSize = 0;
  uint32_t m_dwMPathTableLBA = 0;
  uint32_t m_dwMediumBlocks = 0;  // 0 when the reader does not know
  // Directory blocks the import may still read: every directory block lies in the volume and
  // is read once, so a volume that makes the import read more than it holds is refused.
  uint64_t m_qwDirectoryBlocksLeft = 0;
  // The blocks read as directories, as runs (first block -> block after the last). No block
  // belongs to two directories: one read again means directories that share blocks.
  std::map<uint32_t, uint32_t> m_directoryRuns;
  uint32_t m_dwImportedVolEnd = 0;  // only checked on media rewritten in place
  bool m_bInPlace = false;
  bool m_bRockRidge = false;  // the primary tree's Rock Ridge is read
  uint8_t m_nSuspSkip = 0;    // bytes before the first System Use entry, from SP
  std::map<uint32_t, CDirectoryRecord> m_directories;
  eImportError m_eLastError = eImportError::kStarted;
};
