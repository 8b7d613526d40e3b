#pragma once
// The medium of the emulated recorder: its kind, capacity, ATIP, sessions and tracks, format
// state, and the blocks recorded on it. Kept in memory, or in a state folder as a small
// metadata file ("medium.json", replaced atomically: temp file, fsync, rename, fsync of the
// folder) beside a sparse data file ("medium.data"). A pressed medium made from an .iso reads
// the .iso itself and never writes.
//
// Not thread-safe: the recorder serialises every call.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_io.h"

enum class eSimMedia : uint8_t {
  kNone = 0,
  kCdRom,
  kAudioCd,
  kCdR,
  kCdRw,
  kDvdRom,
  kDvdR,
  kDvdRw,
  kDvdPlusR,
  kDvdPlusRw,
  kDvdRam,
};

const char* SimMediaName(eSimMedia m);
bool IsCdMedia(eSimMedia m);
bool IsDvdMedia(eSimMedia m);

// Recording model for CD (Orange Book figures, as recorders lay them out):
//  - a track-at-once track ends with 2 run-out blocks, which count in its length; the next
//    track of the session starts after 1 link block and 4 run-in blocks, i.e. 7 blocks after
//    the last block the host wrote;
//  - a closed session ends with a lead-out of 6750 blocks (90 s) for the first session and 2250
//    blocks (30 s) for later ones; the next session's lead-in takes 4500 blocks (60 s) and its
//    first track has a 150-block pre-gap, so its first writable block is lead-out start + 11400
//    (first session) or + 6900 (later sessions).
// DVD-R/-RW sequential and DVD+R: tracks are closed on a 16-block ECC boundary; a closed
// session (border) takes kDvdBorderBlocks more before the next session starts.
constexpr uint32_t kCdRunOut = 2;
constexpr uint32_t kCdLinkRunIn = 5;
constexpr uint32_t kCdFirstLeadOut = 6750;
constexpr uint32_t kCdLaterLeadOut = 2250;
constexpr uint32_t kCdLeadIn = 4500;
constexpr uint32_t kCdPreGap = 150;
constexpr uint32_t kDvdEccBlocks = 16;
constexpr uint32_t kDvdBorderBlocks = 0x4000;  // our model of border-out + border-in (32 MiB)

enum class eSimTrackMode : uint8_t { kData = 0, kAudio = 1 };

struct CSimTrack {
  uint32_t number = 1;
  int32_t start = 0;      // first block (LBA)
  uint32_t written = 0;   // blocks recorded so far (incomplete track) or final length
  uint32_t reserved = 0;  // RESERVE TRACK size, 0 when not reserved
  eSimTrackMode mode = eSimTrackMode::kData;
  bool xa = false;             // data mode 2 (CD-ROM XA)
  bool closed = false;         // complete: its length is final
  bool packetWritten = false;  // written packet/TAO (CD: run-out counted in closed length)
  uint32_t pregap = 0;         // blocks of index 0 just before start (disc-at-once audio)
  std::string isrc;            // 12 characters as recorded in the Q sub-channel; "" when none
};

struct CSimSession {
  std::vector<CSimTrack> tracks;  // the last one of an open session is the incomplete track
  bool closed = false;
  int32_t leadOutStart = 0;  // valid when closed
  // Recorded in the session's lead-in (disc-at-once): the CD-TEXT packs, 18 bytes each in the
  // order of one pass through the set, and the media catalogue number (13 ASCII digits, "" when
  // none). READ TOC format 5 and READ SUB-CHANNEL answer from these.
  std::vector<uint8_t> cdText;
  std::string mcn;
};

struct CSimMediumInfo {
  eSimMedia type = eSimMedia::kNone;
  std::string source;        // template name or image path
  uint32_t capacity = 0;     // blocks from LBA 0 up to the last possible lead-out start
  uint32_t atipLeadIn = 0;   // ATIP lead-in start, absolute frames (MSF)
  uint32_t atipLeadOut = 0;  // ATIP last possible lead-out start, absolute frames
  uint8_t bookType = 0;      // DVD book type (READ DVD STRUCTURE byte 4 bits 7..4)
  bool erasable = false;
  bool pressed = false;    // read-only, recorded at the factory
  bool finalized = false;  // disc closed: no session may follow
  bool formatted = false;  // DVD+RW formatted / DVD-RW restricted overwrite / DVD-RAM
  uint8_t bgFormat = 0;    // DVD+RW background format: 0 none, 1 incomplete, 2 running, 3 done
  uint32_t formattedBlocks = 0;  // overwritable media: formatted capacity
  uint32_t highestWritten = 0;   // overwritable media: one past the highest block written
  // DVD-RW restricted overwrite in the intermediate state a quick format or quick grow leaves:
  // the disc reads as incomplete and appends after what was written, until a session close.
  bool roIntermediate = false;
  // DVD-RW minimally blanked: no incremental recording on it until a full blank or a format;
  // disc at once only.
  bool minimallyBlanked = false;
  std::vector<CSimSession> sessions;
  uint32_t blockSlot = 2048;  // bytes per block in the data file (2352 on CD)
  uint32_t slotOrigin = 0;    // LBA of slot 0 is -slotOrigin (150 on CD, for the pre-gap)
  std::string dataFile;       // path of the data (or pressed image) file; "" = anonymous

  bool IsOverwritable() const;   // DVD+RW, DVD-RAM, DVD-RW restricted overwrite
  int DiscStatus() const;        // 0 empty, 1 incomplete, 2 complete
  int LastSessionState() const;  // 0 empty, 1 incomplete, 3 complete
  uint32_t TrackCount() const;
  const CSimTrack* FindTrack(uint32_t number) const;
  CSimTrack* FindTrack(uint32_t number);
  const CSimTrack* TrackAt(int64_t lba, uint32_t* session) const;
  CSimTrack* OpenTrack();        // the incomplete track of the open session, or null
  int64_t NextWritable() const;  // -1 when nothing may be written
  bool IsIntermediateDvdRw() const {
    return type == eSimMedia::kDvdRw && formatted && roIntermediate;
  }
  uint32_t FreeBlocks() const;
  // Length of a track as reported (closed CD TAO tracks include the run-out).
  uint32_t TrackLength(const CSimTrack& t) const;
  // Blocks of a track that hold data (without the run-out of a closed CD TAO track).
  uint32_t ReadableLength(const CSimTrack& t) const;
  int64_t RecordedEnd() const;  // one past the last readable block
};

class CSimMedium {
 public:
  // Builds a medium from a template or image. stateDir "" keeps data in an anonymous file.
  static std::unique_ptr<CSimMedium> Create(const std::string& medium, const std::string& stateDir,
                                            std::string* error);
  // Loads the medium saved in stateDir; null with *error empty when none is saved.
  static std::unique_ptr<CSimMedium> LoadSaved(const std::string& stateDir, std::string* error);
  // Removes the saved medium of stateDir (the tray is empty afterwards).
  static bool RemoveSaved(const std::string& stateDir, std::string* error);

  CSimMediumInfo& Info() { return m_info; }
  const CSimMediumInfo& Info() const { return m_info; }

  // Block I/O on the data file: `size` bytes of each block slot (size <= blockSlot).
  bool ReadBlocks(int64_t lba, uint32_t count, uint32_t size, uint8_t* out) const;
  bool WriteBlocks(int64_t lba, uint32_t count, uint32_t size, const uint8_t* in);
  // Discards recorded data (blank/format): punches the data file.
  void Discard();

  // Caps the capacity while this object lives (a fault script's early-full disc); not saved.
  void LimitCapacity(uint32_t blocks);

  // Saves the metadata atomically (state folder only). Data are fsynced first.
  bool Save(std::string* error);
  const std::string& StateDir() const { return m_stateDir; }

 private:
  // Create's kinds of medium; each fills m_info and opens m_file, false with a reason on failure.
  bool CreateDataFile(std::string* error);
  bool PressAudioCd(const std::string& list, std::string* error);
  bool PressAudioTrack(const std::string& file, int64_t lba, uint32_t* blocks, std::string* error);
  bool PressImage(const std::string& path, bool forceDvd, std::string* error);

  CSimMediumInfo m_info;
  uint32_t m_nominalCapacity = 0;  // the capacity that is saved
  std::string m_stateDir;
  mutable CFile m_file;  // the data file; reads use positioned calls, so const reads may share it
  bool m_readOnly = false;
  bool m_writeLocked = false;  // the state folder's data file could be opened for reading only
  std::vector<uint8_t> m_slotBuffer;  // WriteBlocks: padded blocks of one call, kept for reuse
};
