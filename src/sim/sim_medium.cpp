/*
 * Models the disc inside the emulated recorder: a description of sessions and tracks beside a data
 * file that holds the blocks in slots of one size. A disc comes from Create (blank template,
 * pressed audio or image) or from LoadSaved, and the query methods then derive status, lengths and
 * addresses from the description. Block I/O moves bytes only; the caller has to update the track
 * and written counts itself. Nothing outlives the process until Save runs, which flushes the data,
 * replaces the metadata and then deletes data files no longer named. Discard relies on that order,
 * because it switches to a new data file and leaves the old one for Save to remove.
 */
#include "sim/sim_medium.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "mmc/mmc_format.h"
#include "platform/endian.h"
#include "platform/system_info.h"
#include "sim/wave_reader.h"

namespace {

// 80-minute CD-R/RW: last possible lead-out start 79:59:74 = frame 359999 = LBA 359849.
constexpr uint32_t kCd80LeadOut = msf::Frames(79, 59, 74);
// The lead-out is counted in absolute frames and the capacity in LBAs, which start 150 frames
// later: 359999 - 150 = 359849. This is also the largest image that PressImage turns into a CD-ROM
// by itself.
constexpr uint32_t kCd80Capacity = kCd80LeadOut - 150;
constexpr uint32_t kCdrLeadIn = msf::Frames(97, 26, 66);
constexpr uint32_t kCdrwLeadIn = msf::Frames(97, 23, 10);
// Single-layer DVD capacities in 2048-byte blocks.
constexpr uint32_t kDvdMinusRCapacity = 2298496;
constexpr uint32_t kDvdMinusRwCapacity = 2297888;
constexpr uint32_t kDvdPlusCapacity = 2295104;
constexpr uint32_t kDvdRamCapacity = 2236704;

// The presence of this file decides whether a folder holds a medium: LoadSaved takes its absence
// as an empty drive, not as an error.
const char* kMetaName = "medium.json";

struct CTemplate {
  const char* name;
  eSimMedia type;
  uint32_t capacity;
  uint32_t leadIn;
  uint32_t leadOut;
  uint8_t book;
  bool erasable;
};

// Create compares the whole medium string with these names before it tries a prefix or a path, so
// a name added here hides an image file of the same name given without a prefix.
constexpr CTemplate kTemplates[] = {
    {"cd-r", eSimMedia::kCdR, kCd80Capacity, kCdrLeadIn, kCd80LeadOut, 0, false},
    {"cd-rw", eSimMedia::kCdRw, kCd80Capacity, kCdrwLeadIn, kCd80LeadOut, 0, true},
    {"dvd-r", eSimMedia::kDvdR, kDvdMinusRCapacity, 0, 0, 2, false},
    {"dvd-rw", eSimMedia::kDvdRw, kDvdMinusRwCapacity, 0, 0, 3, true},
    {"dvd+r", eSimMedia::kDvdPlusR, kDvdPlusCapacity, 0, 0, 10, false},
    {"dvd+rw", eSimMedia::kDvdPlusRw, kDvdPlusCapacity, 0, 0, 9, true},
    {"dvd-ram", eSimMedia::kDvdRam, kDvdRamCapacity, 0, 0, 1, true},
};

// The pattern has to stay in step with IsOwnDataFileName; a name that function does not accept
// would never be cleaned up. Callers open the name with kCreateExclusive, so an existing file is
// not meant to be reused.
std::string NewDataFileName() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return "medium." +
         std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) + "." +
         std::to_string(::getpid()) + ".data";
}

// Leaves one open session with one default track, not an empty list, because OpenTrack and
// NextWritable take the last track of the last session. The format fields and highestWritten are
// not touched here.
void ResetSequential(CSimMediumInfo& i) {
  i.sessions.clear();
  CSimSession s;
  s.tracks.push_back(CSimTrack{});
  i.sessions.push_back(s);
  i.finalized = false;
}

// A data file this code made: "medium.<microseconds>.<pid>.data".
bool IsOwnDataFileName(const std::string& n) {
  if (n.size() < 11 || n.rfind("medium.", 0) != 0 || n.substr(n.size() - 5) != ".data")
    return false;
  // Cuts off the 7 characters of the prefix and the 5 of the suffix: "medium.17.42.data" has 17
  // characters and leaves the 5 of "17.42".
  const std::string mid = n.substr(7, n.size() - 12);
  const size_t dot = mid.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == mid.size()) return false;
  // The first dot is the only non-digit let through, so a second dot also refuses the name.
  for (size_t k = 0; k < mid.size(); ++k)
    if (k != dot && (mid[k] < '0' || mid[k] > '9')) return false;
  return true;
}

// Removes the data files of earlier media in dir, all but `keep`.
void RemoveOldDataFiles(const std::string& dir, const std::string& keep) {
  // Cleanup is best effort: a folder that cannot be listed or a file that cannot be removed only
  // leaves a stale file for the next run. The strict name test keeps other files of the folder out
  // of it, and an empty `keep` removes every data file that matches.
  std::vector<CDirEntry> entries;
  if (!ListDirectory(dir, &entries).ok()) return;
  for (const CDirEntry& e : entries)
    if (e.kind == FileKind::kRegular && IsOwnDataFileName(e.name) && e.name != keep)
      (void)RemoveFile(JoinPath(dir, e.name));
}

// A saved medium is a few kilobytes; a disc has at most 99 sessions, and no format more than a
// few hundred tracks. Past these a state file is not one this code wrote, and reading it would
// only cost time.
constexpr size_t kMaxMetaBytes = 4u << 20;
constexpr size_t kMaxSavedSessions = 999;
constexpr size_t kMaxSavedTracks = 999;

// A blank medium of a template: its capacity, ATIP times, book type and layout.
void FormBlank(CSimMediumInfo& i, const CTemplate& t) {
  i.type = t.type;
  i.capacity = t.capacity;
  i.atipLeadIn = t.leadIn;
  i.atipLeadOut = t.leadOut;
  i.bookType = t.book;
  i.erasable = t.erasable;
  // A CD slot has room for a raw 2352-byte block, so audio and data blocks can share one file. The
  // origin of 150 puts LBA -150 in slot 0, which makes the area before LBA 0 addressable.
  if (IsCdMedia(t.type)) {
    i.blockSlot = 2352;
    i.slotOrigin = 150;
  }
  ResetSequential(i);
  // DVD-RAM starts out formatted over its full capacity, so DiscStatus reports 2 for it even
  // before the first write.
  if (t.type == eSimMedia::kDvdRam) {
    i.formatted = true;
    i.formattedBlocks = t.capacity;
  }
}

}  // namespace

// These strings are also the "type" field of the saved metadata. Changing one makes LoadSaved
// refuse media saved under the old spelling.
const char* SimMediaName(eSimMedia m) {
  switch (m) {
    case eSimMedia::kNone:
      return "none";
    case eSimMedia::kCdRom:
      return "cd-rom";
    case eSimMedia::kAudioCd:
      return "audio-cd";
    case eSimMedia::kCdR:
      return "cd-r";
    case eSimMedia::kCdRw:
      return "cd-rw";
    case eSimMedia::kDvdRom:
      return "dvd-rom";
    case eSimMedia::kDvdR:
      return "dvd-r";
    case eSimMedia::kDvdRw:
      return "dvd-rw";
    case eSimMedia::kDvdPlusR:
      return "dvd+r";
    case eSimMedia::kDvdPlusRw:
      return "dvd+rw";
    case eSimMedia::kDvdRam:
      return "dvd-ram";
  }
  return "none";
}

bool IsCdMedia(eSimMedia m) {
  return m == eSimMedia::kCdRom || m == eSimMedia::kAudioCd || m == eSimMedia::kCdR ||
         m == eSimMedia::kCdRw;
}
// Defined by exclusion: a new enumerator counts as DVD unless it is added to IsCdMedia.
bool IsDvdMedia(eSimMedia m) { return m != eSimMedia::kNone && !IsCdMedia(m); }

// ---------------------------------------------------------------------------------------------
// Medium model

bool CSimMediumInfo::IsOverwritable() const {
  // Splits the model in two. For overwritable media the queries below work from formattedBlocks
  // and highestWritten; for the others they work from the tracks. A DVD-RW changes sides when
  // `formatted` changes.
  return type == eSimMedia::kDvdPlusRw || type == eSimMedia::kDvdRam ||
         (type == eSimMedia::kDvdRw && formatted);
}

// Returns the disc status codes of READ DISC INFORMATION: 0 blank, 1 incomplete, 2 complete. The
// order of the tests matters: a finalized disc is complete whatever its tracks say, and the
// intermediate DVD-RW state has to be caught before the general overwritable case.
int CSimMediumInfo::DiscStatus() const {
  if (pressed || finalized) return 2;
  if (IsIntermediateDvdRw()) return 1;
  if (IsOverwritable()) return (formatted || highestWritten > 0) ? 2 : 0;
  if (type == eSimMedia::kDvdPlusRw) return 0;
  // Blank means one open session whose single track is neither written nor reserved; a reservation
  // alone already makes the disc incomplete.
  if (sessions.size() == 1 && !sessions[0].closed && sessions[0].tracks.size() == 1 &&
      sessions[0].tracks[0].written == 0 && sessions[0].tracks[0].reserved == 0)
    return 0;
  return 1;
}

// Uses the session state codes, where complete is 3 and not 2, hence the mapping from DiscStatus
// for overwritable media. The result can differ from the disc's: with a closed session followed by
// an open one whose only track is untouched, this returns 0 while DiscStatus returns 1.
int CSimMediumInfo::LastSessionState() const {
  if (pressed || finalized) return 3;
  if (IsIntermediateDvdRw()) return 1;
  if (IsOverwritable() || type == eSimMedia::kDvdPlusRw) return DiscStatus() == 2 ? 3 : 0;
  if (sessions.empty()) return 0;
  const CSimSession& s = sessions.back();
  if (s.closed) return 3;
  if (s.tracks.size() == 1 && s.tracks[0].written == 0 && s.tracks[0].reserved == 0) return 0;
  return 1;
}

uint32_t CSimMediumInfo::TrackCount() const {
  uint32_t n = 0;
  for (const auto& s : sessions) n += static_cast<uint32_t>(s.tracks.size());
  return n;
}

// Matches the stored track number, not a position in the lists; null when no track carries it.
const CSimTrack* CSimMediumInfo::FindTrack(uint32_t number) const {
  for (const auto& s : sessions)
    for (const auto& t : s.tracks)
      if (t.number == number) return &t;
  return nullptr;
}

CSimTrack* CSimMediumInfo::FindTrack(uint32_t number) {
  // Reuses the const search. Dropping const is legal here because the object itself was reached
  // through a non-const call.
  return const_cast<CSimTrack*>(static_cast<const CSimMediumInfo*>(this)->FindTrack(number));
}

// The order of the cases sets the result: an overwritable medium counts as one extent, a closed
// track is as long as what was written even if more had been reserved, and an open reserved track
// has its reserved size.
uint32_t CSimMediumInfo::TrackLength(const CSimTrack& t) const {
  if (IsOverwritable()) return formatted ? formattedBlocks : capacity;
  if (t.closed) return t.written;
  if (t.reserved) return t.reserved;
  // The incomplete track extends to the end of the medium.
  int64_t len = static_cast<int64_t>(capacity) - t.start;
  // With capacity 359849, a track starting at 10000 has 349849 blocks. LimitCapacity can put the
  // capacity below the start, so the difference is taken signed and a negative one becomes 0.
  return len > 0 ? static_cast<uint32_t>(len) : 0;
}

uint32_t CSimMediumInfo::ReadableLength(const CSimTrack& t) const {
  if (IsOverwritable()) return TrackLength(t);
  // The last kCdRunOut blocks of a closed packet-written CD track are counted in `written` but are
  // not readable. Reserved tracks keep their full written length, and the size test stops the
  // unsigned subtraction from wrapping.
  if (t.closed && t.packetWritten && IsCdMedia(type) && !t.reserved && t.written >= kCdRunOut)
    return t.written - kCdRunOut;
  return t.written;
}

// Searches by readable length, so a gap between tracks, an empty track or run-out blocks give
// null. The session number is 1-based and is left unset when nothing is found.
const CSimTrack* CSimMediumInfo::TrackAt(int64_t lba, uint32_t* session) const {
  for (size_t s = 0; s < sessions.size(); ++s)
    for (const auto& t : sessions[s].tracks) {
      uint32_t len = ReadableLength(t);
      if (lba >= t.start && lba < t.start + static_cast<int64_t>(len)) {
        if (session) *session = static_cast<uint32_t>(s + 1);
        return &t;
      }
    }
  return nullptr;
}

// Only the last track of the last session can be open for appending. The pointer goes into a
// vector, so adding a track to that session or a session to the disc may invalidate it.
CSimTrack* CSimMediumInfo::OpenTrack() {
  if (sessions.empty() || sessions.back().closed || finalized || pressed) return nullptr;
  CSimTrack& t = sessions.back().tracks.back();
  return t.closed ? nullptr : &t;
}

// Gives -1 when nothing can be appended. On overwritable media highestWritten is itself the next
// address; FreeBlocks uses the same number as the count of blocks taken.
int64_t CSimMediumInfo::NextWritable() const {
  if (pressed || finalized || sessions.empty() || sessions.back().closed) return -1;
  if (IsOverwritable()) return highestWritten;
  const CSimTrack& t = sessions.back().tracks.back();
  if (t.closed) return -1;
  return t.start + static_cast<int64_t>(t.written);
}

uint32_t CSimMediumInfo::FreeBlocks() const {
  if (IsOverwritable()) {
    uint32_t total = formatted ? formattedBlocks : capacity;
    return total > highestWritten ? total - highestWritten : 0;
  }
  // For a sequential disc of 359849 blocks with one open track from 0 and 1000 written, this
  // leaves 358849. A next address at or past a lowered capacity gives 0 instead of wrapping.
  int64_t nwa = NextWritable();
  if (nwa < 0) return 0;
  return nwa < capacity ? static_cast<uint32_t>(capacity - nwa) : 0;
}

// One past the highest recorded block. Untouched tracks are skipped, so an open track that starts
// beyond a gap does not move the end; run-out blocks do count, since `written` is used and not
// ReadableLength.
int64_t CSimMediumInfo::RecordedEnd() const {
  if (IsOverwritable()) return formatted ? formattedBlocks : highestWritten;
  int64_t end = 0;
  for (const auto& s : sessions)
    for (const auto& t : s.tracks) {
      uint32_t len = t.written;
      if (len) end = std::max<int64_t>(end, t.start + len);
    }
  return end;
}

// ---------------------------------------------------------------------------------------------
// Creation

std::unique_ptr<CSimMedium> CSimMedium::Create(const std::string& medium,
                                               const std::string& stateDir, std::string* error) {
  if (medium == "none" || medium.empty()) {
    if (error) *error = "no medium to create";
    return nullptr;
  }
  auto m = std::unique_ptr<CSimMedium>(new CSimMedium());
  m->m_stateDir = stateDir;
  m->m_info.source = medium;
  bool ok = false;
  bool blank = false;
  for (const CTemplate& t : kTemplates)
    if (medium == t.name) {
      FormBlank(m->m_info, t);
      ok = m->CreateDataFile(error);
      blank = true;
    }
  // A template name ends the choice here even when its data file could not be created. Without
  // this empty branch the name would go on to PressImage and the real error would be replaced.
  if (blank) {
  } else if (medium.rfind("audio-cd:", 0) == 0) {
    ok = m->PressAudioCd(medium.substr(9), error);
  } else if (medium.rfind("cd-rom:", 0) == 0) {
    ok = m->PressImage(medium.substr(7), false, error);
  } else if (medium.rfind("dvd-rom:", 0) == 0) {
    ok = m->PressImage(medium.substr(8), true, error);
  } else {
    // Anything else is taken as an image path. A file named like a template can still be pressed
    // through a prefix, as in "cd-rom:cd-r".
    ok = m->PressImage(medium, false, error);
  }
  if (ok) return m;
  // The data file of a medium that is refused goes with it.
  if (!m->m_readOnly && !m->m_info.dataFile.empty()) {
    // The handle is dropped before the file is removed. The m_readOnly test above protects the
    // user's own image: PressImage sets that flag before it stores the image path in dataFile.
    m->m_file = CFile();
    (void)RemoveFile(JoinPath(stateDir, m->m_info.dataFile));
  }
  return nullptr;
}

bool CSimMedium::CreateDataFile(std::string* error) {
  CSimMediumInfo& i = m_info;
  Status s;
  // Without a state folder the blocks live in an anonymous file, the name stays empty and Save has
  // nothing to do.
  if (m_stateDir.empty()) {
    s = CFile::OpenAnonymous("orvane-sim-medium", &m_file);
    i.dataFile.clear();
  } else {
    s = MakeDirectories(m_stateDir);
    const std::string name = NewDataFileName();
    if (s.ok()) s = CFile::Open(JoinPath(m_stateDir, name), OpenMode::kCreateExclusive, &m_file);
    // The name is stored only once the file is open, so the cleanup in Create acts only on a file
    // that was made here.
    if (s.ok()) i.dataFile = name;
  }
  if (!s.ok() && error) *error = "cannot create the medium data file: " + s.message();
  return s.ok();
}

// Pressed audio CD: the PCM of each file of the comma-separated list back to back, track 1 at
// LBA 0.
bool CSimMedium::PressAudioCd(const std::string& list, std::string* error) {
  CSimMediumInfo& i = m_info;
  i.type = eSimMedia::kAudioCd;
  i.pressed = true;
  i.blockSlot = 2352;
  i.slotOrigin = 150;
  i.capacity = kCd80Capacity;
  std::vector<std::string> files;
  // The loop runs up to and including list.size() and leaves by setting pos one past it. Empty
  // items are dropped: "a.wav,,b.wav" gives two files. A comma cannot be part of a file name.
  for (size_t pos = 0; pos <= list.size();) {
    size_t comma = list.find(',', pos);
    std::string file =
        list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    pos = comma == std::string::npos ? list.size() + 1 : comma + 1;
    if (!file.empty()) files.push_back(file);
  }
  // Every file is checked, and the whole is measured, before a byte is copied.
  uint64_t totalBlocks = 0;
  for (const std::string& file : files) {
    CWaveReader wav;
    if (!wav.Open(file, error)) return false;
    // Each file is rounded up to whole blocks by itself, because each track starts on a block:
    // 2353 bytes take 2 blocks.
    totalBlocks += (wav.DataBytes() + 2351) / 2352;
  }
  if (totalBlocks > kCd80Capacity || files.size() > 99) {
    if (error) *error = "the audio files do not fit on an 80-minute CD";
    return false;
  }
  // Has to come before the copying, since PressAudioTrack writes through WriteBlocks, which fails
  // without an open data file.
  if (!CreateDataFile(error)) return false;
  CSimSession s;
  s.closed = true;
  int64_t lba = 0;
  uint32_t number = 1;
  for (const std::string& file : files) {
    CSimTrack t;
    t.number = number++;
    t.start = static_cast<int32_t>(lba);
    t.mode = eSimTrackMode::kAudio;
    t.closed = true;
    if (!PressAudioTrack(file, lba, &t.written, error)) return false;
    lba += t.written;
    if (lba > kCd80Capacity || number > 99) {
      if (error) *error = "the audio files do not fit on an 80-minute CD";
      return false;
    }
    s.tracks.push_back(t);
  }
  if (s.tracks.empty()) {
    if (error) *error = "audio-cd: needs at least one .wav file";
    return false;
  }
  s.leadOutStart = static_cast<int32_t>(lba);
  i.sessions.push_back(s);
  i.finalized = true;
  return true;
}

bool CSimMedium::PressAudioTrack(const std::string& file, int64_t lba, uint32_t* blocks,
                                 std::string* error) {
  CWaveReader wav;
  if (!wav.Open(file, error)) return false;
  std::vector<uint8_t> block(2352);
  *blocks = 0;
  for (;;) {
    size_t got = wav.Read(block.data(), block.size());
    if (got == 0) break;
    // The buffer still holds the previous block, so the rest of a short one is cleared to silence.
    // A file with 5000 bytes of PCM becomes 3 blocks, the last with 296 bytes of sound and 2056
    // zeros.
    if (got < block.size()) std::memset(block.data() + got, 0, block.size() - got);
    if (!WriteBlocks(lba + *blocks, 1, 2352, block.data())) {
      if (error) *error = "cannot write the medium data file";
      return false;
    }
    ++*blocks;
    if (got < 2352) break;
  }
  // A short or empty read ends the loop for an error as well as for the end of the data; only this
  // test tells them apart.
  if (!wav.Ok()) {
    if (error) *error = "cannot read " + file;
    return false;
  }
  if (*blocks == 0) {
    if (error) *error = file + ": no audio data";
    return false;
  }
  return true;
}

// A pressed data disc read from an existing image: a CD-ROM unless it is larger than an
// 80-minute CD or forceDvd asks for a DVD-ROM.
bool CSimMedium::PressImage(const std::string& path, bool forceDvd, std::string* error) {
  CSimMediumInfo& i = m_info;
  CFileStat st;
  if (!StatPath(path, &st).ok() || st.kind != FileKind::kRegular) {
    if (error)
      *error = "unknown medium \"" + i.source + "\" (not a template and not an image file)";
    return false;
  }
  // A partial last block counts as a whole one: 2049 bytes make 2 blocks, and ReadBlocks fills the
  // missing tail with zeros. The upper bound below keeps the count within the int32_t of
  // leadOutStart.
  uint64_t blocks = (st.size + 2047) / 2048;
  if (blocks == 0 || blocks > 0x7FFFFFFF) {
    if (error) *error = path + ": empty or too large for a disc";
    return false;
  }
  if (const Status s = CFile::Open(path, OpenMode::kRead, &m_file); !s.ok()) {
    if (error) *error = "cannot open " + s.message();
    return false;
  }
  // The image is used in place, not copied. This flag makes WriteBlocks refuse and Discard do
  // nothing, and it keeps Create from deleting the file.
  m_readOnly = true;
  // Saved as an absolute path because LoadSaved opens it as it stands, perhaps from a process with
  // another working directory.
  i.dataFile = AbsolutePath(path);
  i.source = i.dataFile;
  i.pressed = true;
  i.type = (forceDvd || blocks > kCd80Capacity) ? eSimMedia::kDvdRom : eSimMedia::kCdRom;
  i.capacity = static_cast<uint32_t>(blocks);
  // Slots of 2048 bytes from origin 0 match a plain image, where block n lies at byte n * 2048.
  i.blockSlot = 2048;
  i.slotOrigin = 0;
  CSimSession s;
  s.closed = true;
  CSimTrack t;
  t.closed = true;
  t.written = static_cast<uint32_t>(blocks);
  s.tracks.push_back(t);
  s.leadOutStart = static_cast<int32_t>(blocks);
  i.sessions.push_back(s);
  i.finalized = true;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Block I/O

bool CSimMedium::ReadBlocks(int64_t lba, uint32_t count, uint32_t size, uint8_t* out) const {
  // Returns the first `size` bytes of each slot; `out` must have room for count * size. Capacity
  // and track limits are not checked here, that is up to the caller. On failure `out` may be
  // partly filled.
  if (!m_file || size > m_info.blockSlot) return false;
  // On a CD, LBA 0 is slot 150 and so byte 352800 of the file; LBA -150 is the first slot, and
  // -151 is refused.
  int64_t slot = lba + m_info.slotOrigin;
  if (slot < 0) return false;
  for (uint32_t k = 0; k < count; ++k) {
    const uint64_t off = static_cast<uint64_t>(slot + k) * m_info.blockSlot;
    uint8_t* p = out + static_cast<size_t>(k) * size;
    size_t got = 0;
    if (!m_file.ReadAt(off, p, size, &got).ok()) return false;
    // Beyond the end of a sparse file: unwritten blocks read as zeros.
    if (got < size) std::memset(p + got, 0, size - got);
  }
  return true;
}

// Stores bytes without touching `written`, `highestWritten` or the capacity, and fails on a
// pressed image or a medium opened without write permission.
bool CSimMedium::WriteBlocks(int64_t lba, uint32_t count, uint32_t size, const uint8_t* in) {
  if (!m_file || m_readOnly || m_writeLocked || size > m_info.blockSlot) return false;
  int64_t slot = lba + m_info.slotOrigin;
  if (slot < 0) return false;
  if (size == m_info.blockSlot)
    return m_file
        .WriteAt(static_cast<uint64_t>(slot) * m_info.blockSlot, in,
                 static_cast<size_t>(count) * size)
        .ok();
  // Blocks smaller than their slot are laid out zero-padded in one buffer and written with one
  // call: a command's worth of blocks costs one system call, not one per block.
  const size_t bytes = static_cast<size_t>(count) * m_info.blockSlot;
  // assign() clears the whole buffer each time, so the padding never carries bytes of an earlier
  // command. Two 2048-byte blocks in 2352-byte slots take 4704 bytes, the second starting at 2352.
  m_slotBuffer.assign(bytes, 0);
  for (uint32_t k = 0; k < count; ++k)
    std::memcpy(m_slotBuffer.data() + static_cast<size_t>(k) * m_info.blockSlot,
                in + static_cast<size_t>(k) * size, size);
  return m_file.WriteAt(static_cast<uint64_t>(slot) * m_info.blockSlot, m_slotBuffer.data(), bytes)
      .ok();
}

void CSimMedium::LimitCapacity(uint32_t blocks) {
  // The full capacity is remembered at the first limit only, so a second one cannot replace it
  // with an already lowered value; Save writes the remembered number. Limits only ever lower the
  // capacity: after 500, a limit of 1000 changes nothing.
  if (!m_nominalCapacity) m_nominalCapacity = m_info.capacity;
  m_info.capacity = std::min(m_info.capacity, blocks);
}

// Drops the recorded blocks only; sessions, tracks and counters are for the caller to reset. A
// pressed disc is left alone.
void CSimMedium::Discard() {
  if (m_readOnly) return;
  if (m_stateDir.empty()) {
    // With the file cut to nothing, ReadBlocks supplies zeros for each block.
    if (m_file) (void)m_file.Truncate(0);
    return;
  }
  // A new data file; the old one is removed by the next successful Save, so a crash before
  // that leaves the old metadata with its old data.
  std::string name = NewDataFileName();
  // Opened into a local first, so that a failure leaves m_file and dataFile together on the old
  // contents.
  CFile fresh;
  if (!CFile::Open(JoinPath(m_stateDir, name), OpenMode::kCreateExclusive, &fresh).ok()) return;
  m_file = std::move(fresh);
  m_info.dataFile = name;
}

// ---------------------------------------------------------------------------------------------
// Persistence

namespace {

// LoadSaved requires these keys except "pregap" and "isrc", which it defaults when they are
// absent. A renamed key therefore makes existing saved media unreadable.
nlohmann::json TrackToJson(const CSimTrack& t) {
  return {{"number", t.number},
          {"start", t.start},
          {"written", t.written},
          {"reserved", t.reserved},
          {"audio", t.mode == eSimTrackMode::kAudio},
          {"xa", t.xa},
          {"closed", t.closed},
          {"packet", t.packetWritten},
          {"pregap", t.pregap},
          {"isrc", t.isrc}};
}

// CD-TEXT packs are binary, and the JSON library's dump() throws on strings that are not valid
// UTF-8, so they are stored as hex.
std::string HexOf(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

// Takes either letter case: "0fA0" gives the bytes 0x0F and 0xA0. An empty string is valid and
// gives no bytes; an odd length or a foreign character fails, and *out may then be half filled.
bool BytesOfHex(const std::string& hex, std::vector<uint8_t>* out) {
  if (hex.size() % 2 != 0) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out->clear();
  for (size_t k = 0; k < hex.size(); k += 2) {
    int hi = nibble(hex[k]), lo = nibble(hex[k + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return true;
}

}  // namespace

// The order is what protects a saved disc: blocks are flushed first, then the metadata that
// describes them is replaced, and old data files go last. Returning early on an error leaves the
// previous metadata and the file it names in place.
bool CSimMedium::Save(std::string* error) {
  if (m_stateDir.empty()) return true;
  if (m_file && !m_readOnly) {
    if (const Status s = m_file.DataSync(); !s.ok()) {
      if (error) *error = "cannot flush the medium data: " + s.message();
      return false;
    }
  }
  nlohmann::json j;
  const CSimMediumInfo& i = m_info;
  j["version"] = 1;
  j["type"] = SimMediaName(i.type);
  j["source"] = i.source;
  // A capacity lowered by LimitCapacity is not saved, so the next load sees the full disc.
  j["capacity"] = m_nominalCapacity ? m_nominalCapacity : i.capacity;
  j["atip_lead_in"] = i.atipLeadIn;
  j["atip_lead_out"] = i.atipLeadOut;
  j["book_type"] = i.bookType;
  j["erasable"] = i.erasable;
  j["pressed"] = i.pressed;
  j["finalized"] = i.finalized;
  j["formatted"] = i.formatted;
  j["bg_format"] = i.bgFormat;
  j["formatted_blocks"] = i.formattedBlocks;
  j["highest_written"] = i.highestWritten;
  j["ro_intermediate"] = i.roIntermediate;
  j["minimally_blanked"] = i.minimallyBlanked;
  j["block_slot"] = i.blockSlot;
  j["slot_origin"] = i.slotOrigin;
  j["data_file"] = i.dataFile;
  j["read_only_data"] = m_readOnly;
  nlohmann::json sessions = nlohmann::json::array();
  for (const auto& s : i.sessions) {
    nlohmann::json js;
    js["closed"] = s.closed;
    js["lead_out_start"] = s.leadOutStart;
    js["cd_text"] = HexOf(s.cdText);
    js["mcn"] = s.mcn;
    js["tracks"] = nlohmann::json::array();
    for (const auto& t : s.tracks) js["tracks"].push_back(TrackToJson(t));
    sessions.push_back(js);
  }
  j["sessions"] = sessions;
  std::string text = j.dump(1);

  CReplaceOptions replace;
  // The process id keeps two processes saving into the same folder from sharing one temporary
  // file.
  replace.partSuffix = ".tmp." + std::to_string(::getpid());
  if (const Status s = WriteFileAtomic(JoinPath(m_stateDir, kMetaName), text, replace); !s.ok()) {
    if (error) *error = "cannot save the medium metadata: " + s.message();
    return false;
  }
  // Data files of earlier media (before a blank, format or new medium) are no longer referenced.
  RemoveOldDataFiles(m_stateDir, m_readOnly ? std::string() : i.dataFile);
  return true;
}

// Null has two meanings, told apart by *error: empty means no medium was saved, text means that
// the saved one is refused. That is why the string is cleared first.
std::unique_ptr<CSimMedium> CSimMedium::LoadSaved(const std::string& stateDir, std::string* error) {
  if (error) error->clear();
  const std::string meta = JoinPath(stateDir, kMetaName);
  auto fail = [&](const std::string& why) -> std::unique_ptr<CSimMedium> {
    if (error) *error = meta + ": " + why;
    return nullptr;
  };
  std::string text;
  if (const Status s = ReadFileBounded(meta, kMaxMetaBytes, &text); !s.ok()) {
    if (s.code() == StatusCode::kNotFound) return nullptr;  // no medium saved
    if (error) *error = "cannot read the drive's state: " + s.message();
    return nullptr;
  }
  // Parsing with exceptions off returns a discarded value for malformed text, which the next test
  // turns into a refusal.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || j.value("version", 0) != 1)
    return fail("not a medium metadata file");
  auto m = std::unique_ptr<CSimMedium>(new CSimMedium());
  m->m_stateDir = stateDir;
  CSimMediumInfo& i = m->m_info;
  // at() throws on a missing key and get() on a wrong JSON type; the one catch below turns both
  // into a refusal, so the fields need no checks of their own for that.
  try {
    std::string type = j.at("type").get<std::string>();
    bool known = false;
    // Relies on the enumerators being consecutive with kDvdRam last; one added after it would not
    // be recognized on load.
    for (int k = 0; k <= static_cast<int>(eSimMedia::kDvdRam); ++k)
      if (type == SimMediaName(static_cast<eSimMedia>(k))) {
        i.type = static_cast<eSimMedia>(k);
        known = true;
      }
    if (!known || i.type == eSimMedia::kNone) return fail("unknown medium type " + type);
    i.source = j.at("source").get<std::string>();
    i.capacity = j.at("capacity").get<uint32_t>();
    i.atipLeadIn = j.at("atip_lead_in").get<uint32_t>();
    i.atipLeadOut = j.at("atip_lead_out").get<uint32_t>();
    i.bookType = j.at("book_type").get<uint8_t>();
    i.erasable = j.at("erasable").get<bool>();
    i.pressed = j.at("pressed").get<bool>();
    i.finalized = j.at("finalized").get<bool>();
    i.formatted = j.at("formatted").get<bool>();
    i.bgFormat = j.at("bg_format").get<uint8_t>();
    i.formattedBlocks = j.at("formatted_blocks").get<uint32_t>();
    i.highestWritten = j.at("highest_written").get<uint32_t>();
    // These two may be absent and then count as false, unlike the fields read with at().
    i.roIntermediate = j.value("ro_intermediate", false);
    i.minimallyBlanked = j.value("minimally_blanked", false);
    i.blockSlot = j.at("block_slot").get<uint32_t>();
    i.slotOrigin = j.at("slot_origin").get<uint32_t>();
    i.dataFile = j.at("data_file").get<std::string>();
    m->m_readOnly = j.at("read_only_data").get<bool>();
    if (i.blockSlot != 2048 && i.blockSlot != 2352) return fail("bad block size");
    size_t tracks = 0;
    if (j.at("sessions").size() > kMaxSavedSessions) return fail("more sessions than a disc holds");
    for (const auto& js : j.at("sessions")) {
      CSimSession s;
      s.closed = js.at("closed").get<bool>();
      s.leadOutStart = js.at("lead_out_start").get<int32_t>();
      // A CD-TEXT pack is 18 bytes, so 36 bytes are two packs and 20 are refused.
      if (!BytesOfHex(js.value("cd_text", std::string()), &s.cdText) || s.cdText.size() % 18 != 0)
        return fail("bad CD-TEXT packs");
      s.mcn = js.value("mcn", std::string());
      // A running total over the sessions, checked before the tracks of this one are read.
      tracks += js.at("tracks").size();
      if (tracks > kMaxSavedTracks) return fail("more tracks than a disc holds");
      for (const auto& jt : js.at("tracks")) {
        CSimTrack t;
        t.number = jt.at("number").get<uint32_t>();
        t.start = jt.at("start").get<int32_t>();
        t.written = jt.at("written").get<uint32_t>();
        t.reserved = jt.at("reserved").get<uint32_t>();
        t.mode = jt.at("audio").get<bool>() ? eSimTrackMode::kAudio : eSimTrackMode::kData;
        t.xa = jt.at("xa").get<bool>();
        t.closed = jt.at("closed").get<bool>();
        t.packetWritten = jt.at("packet").get<bool>();
        t.pregap = jt.value("pregap", 0u);
        t.isrc = jt.value("isrc", std::string());
        s.tracks.push_back(t);
      }
      // OpenTrack and NextWritable call back() on the track list, which is undefined for an empty
      // one. The test for no sessions further down serves the code that assumes a last session.
      if (s.tracks.empty()) return fail("session without tracks");
      i.sessions.push_back(s);
    }
  } catch (const std::exception& e) {
    return fail(std::string("bad field: ") + e.what());
  }
  if (i.sessions.empty()) return fail("no sessions");
  // A recorder writes only into its own folder: the data file it writes is a plain name there
  // (no folder part, no link leading out). Only a pressed disc's image, which is never written,
  // may lie elsewhere.
  std::string data;
  if (m->m_readOnly) {
    data = i.dataFile;
  } else {
    if (i.dataFile.empty() || i.dataFile.find('/') != std::string::npos || i.dataFile == "." ||
        i.dataFile == "..")
      return fail("the data file \"" + i.dataFile +
                  "\" is not a file of the state folder; the drive is refused");
    data = JoinPath(stateDir, i.dataFile);
    if (KindOf(data, false) == FileKind::kSymlink && !IsInsideFolder(data, stateDir))
      return fail("the data file " + data + " leads out of the state folder; the drive is refused");
  }
  Status opened =
      CFile::Open(data, m->m_readOnly ? OpenMode::kRead : OpenMode::kReadWrite, &m->m_file);
  if (!opened.ok() && !m->m_readOnly && opened.code() == StatusCode::kPermissionDenied) {
    // A state folder the user may only read still shows its disc; writes to it fail.
    opened = CFile::Open(data, OpenMode::kRead, &m->m_file);
    // Kept apart from m_readOnly, which marks a pressed image: setting that one would make Save
    // record the medium as such and remove its data file as unreferenced.
    m->m_writeLocked = opened.ok();
  }
  if (!opened.ok()) return fail("cannot open the data file: " + opened.message());
  CFileStat dataStat;
  // Asks the open handle and not the path, so the kind tested is that of the file really in use.
  if (!m->m_file.Stat(&dataStat).ok() || dataStat.kind != FileKind::kRegular)
    return fail("the data file " + data + " is " + FileKindName(dataStat.kind) +
                "; the drive is refused");
  return m;
}

// Metadata goes first. Stopping halfway then leaves only unnamed data files, which a later Save
// clears; the reverse order could leave metadata naming a missing file, which LoadSaved refuses.
bool CSimMedium::RemoveSaved(const std::string& stateDir, std::string* error) {
  if (stateDir.empty()) return true;
  const std::string meta = JoinPath(stateDir, kMetaName);
  if (const Status s = RemoveFile(meta); !s.ok()) {
    if (error) *error = s.message();
    return false;
  }
  (void)SyncDirectory(stateDir);
  RemoveOldDataFiles(stateDir, std::string());
  return true;
}
