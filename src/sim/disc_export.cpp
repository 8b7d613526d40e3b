// Export of a recorded medium: a data session as FILE.iso, an audio disc as BASE.bin + BASE.cue
// (the .cue names the .bin by its base name, so the pair must stay side by side).
//
// A data session is exported as a reader sees the disc with that session mounted: the address
// space from block 0 to the end of the session's first data track (a CD track's two run-out
// blocks are not part of it), with that session's volume descriptor set (from its block 16 to
// its terminator) at block 16, where every reader looks. The directory records of a later
// session address the whole disc, so the image opens with the session's tree and reaches the
// files of earlier sessions it still lists. A session without such descriptors is exported as
// its own blocks. Session -1 exports the address space as it is.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "mmc/mmc_format.h"
#include "platform/cd_text.h"
#include "platform/file_io.h"
#include "platform/file_system.h"
#include "sim/emulated_recorder.h"
#include "sim/raw_sector.h"

namespace {

// Where a reader looks for the volume descriptors of a session, from its first block, and the
// header area they may take at most.
constexpr int64_t kVolumeDescriptorStart = 16;
constexpr int64_t kHeaderBlocks = 32;

bool HasSuffix(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Streams blocks to a file; the part file is renamed over the target only when complete.
class CExportFile {
 public:
  explicit CExportFile(bool force) {
    m_options.allowBlockDevice = force;
    m_options.sync = false;
  }
  bool Open(const std::string& path, std::string* error) {
    const Status s = m_file.Begin(path, m_options);
    if (!s.ok() && error) *error = s.message();
    return s.ok();
  }
  bool Write(const uint8_t* p, size_t n) {
    const Status s = m_file.Write(p, n);
    if (!s.ok()) m_why = s.message();
    return s.ok();
  }
  bool Commit(std::string* error) {
    if (!m_why.empty()) {
      if (error) *error = m_why;
      return false;
    }
    const Status s = m_file.Commit();
    if (!s.ok() && error) *error = s.message();
    return s.ok();
  }
  // Why the last write failed ("" when none did).
  const std::string& Why() const { return m_why; }

 private:
  CReplaceOptions m_options;
  CAtomicFile m_file;
  std::string m_why;
};

// A text for a cue sheet line: double quotes become single ones and control characters blanks,
// so that the line stays one quoted field.
std::string CueText(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '"' ? '\'' : (static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
  return out;
}

// An audio or mixed disc as BASE.bin + BASE.cue, and BASE.cdt when the first session's lead-in
// carries CD-TEXT. The .bin holds every track in 2352-byte blocks: an audio track from its
// recorded pre-gap (index 0 of a disc-at-once track) to its end, a data track as the disc holds
// its blocks (MODE1/2352, or MODE2/2352 for CD-ROM XA: sync, header, EDC and error correction
// made from the user data), so that one block size serves every reader; the link blocks
// between track-at-once tracks and sessions, which the host never wrote, are left out. Track
// 1's pre-gap before LBA 0 is the 2 seconds every reader assumes. The .cue gives INDEX 00 where
// a track has index 0 blocks, and the disc's CATALOG, TITLE/PERFORMER/SONGWRITER of the
// CD-TEXT's first block (in its own ISO 8859-1, as cue sheet readers take them), and each
// track's ISRC.
bool ExportAudioDisc(const CSimMedium& medium, const std::string& base, bool force,
                     std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  const CSimMediumInfo& i = medium.Info();
  const std::string binName(BaseName(base + ".bin"));
  const std::string cdtName(BaseName(base + ".cdt"));
  if (binName.find('"') != std::string::npos) return fail("the file name may not contain '\"'");
  struct CArea {
    const CSimTrack* track;
    int64_t index0;  // first block of the track's area; == track->start when it has no index 0
    int64_t end;
  };
  std::vector<CArea> areas;
  std::string mcn;
  for (const auto& s : i.sessions) {
    if (mcn.empty()) mcn = s.mcn;
    int64_t prevEnd = -1;
    for (const auto& t : s.tracks) {
      if (!t.closed) break;
      const int64_t end = t.start + static_cast<int64_t>(t.written);
      const bool audio = t.mode == eSimTrackMode::kAudio;
      int64_t index0 = audio ? t.start - static_cast<int64_t>(t.pregap) : t.start;
      if (&s == &i.sessions.front() && &t == &s.tracks.front())
        index0 = std::min<int64_t>(t.start, 0);
      index0 = std::max<int64_t>(index0, 0);
      // The previous area ends where this one's index 0 begins.
      if (!areas.empty() && prevEnd >= 0 && areas.back().end > index0) areas.back().end = index0;
      areas.push_back({&t, index0, end});
      prevEnd = end;
    }
  }
  if (std::none_of(areas.begin(), areas.end(),
                   [](const CArea& a) { return a.track->mode == eSimTrackMode::kAudio; }))
    return fail("the disc has no complete audio track");
  const std::vector<uint8_t>& packs = i.sessions.front().cdText;
  CCDTextReader text;
  text.Decode(packs);
  const std::vector<uint8_t> blocks = text.Blocks();
  auto textLines = [&](uint8_t track, const char* indent) {
    std::string lines;
    if (blocks.empty()) return lines;
    const struct {
      uint8_t type;
      const char* keyword;
    } kinds[] = {{kCDTextPackTitle, "TITLE"},
                 {kCDTextPackPerformer, "PERFORMER"},
                 {kCDTextPackSongwriter, "SONGWRITER"}};
    for (const auto& k : kinds) {
      const std::string t = text.RawText(blocks.front(), k.type, track);
      if (!t.empty()) lines += std::string(indent) + k.keyword + " \"" + CueText(t) + "\"\n";
    }
    return lines;
  };

  std::string cue;
  if (mcn.size() == 13) cue += "CATALOG " + mcn + "\n";
  if (!packs.empty()) cue += "CDTEXTFILE \"" + CueText(cdtName) + "\"\n";
  cue += textLines(0, "");
  cue += "FILE \"" + binName + "\" BINARY\n";
  CExportFile bin(force);
  if (!bin.Open(base + ".bin", error)) return false;
  std::vector<uint8_t> buf(2352 * 64), user(kUserDataSize * 64);
  uint32_t offset = 0;  // frames from the start of the .bin
  for (const CArea& a : areas) {
    const bool audio = a.track->mode == eSimTrackMode::kAudio;
    char line[64];
    std::snprintf(line, sizeof line, "  TRACK %02u %s\n", a.track->number,
                  audio         ? "AUDIO"
                  : a.track->xa ? "MODE2/2352"
                                : "MODE1/2352");
    cue += line;
    cue += textLines(static_cast<uint8_t>(a.track->number), "    ");
    if (audio && a.track->isrc.size() == 12) cue += "    ISRC " + CueText(a.track->isrc) + "\n";
    if (a.index0 < a.track->start) cue += "    INDEX 00 " + msf::Text(offset) + "\n";
    cue += "    INDEX 01 " + msf::Text(offset + static_cast<uint32_t>(a.track->start - a.index0)) +
           "\n";
    for (int64_t at = a.index0; at < a.end;) {
      const auto n = static_cast<uint32_t>(std::min<int64_t>(64, a.end - at));
      if (audio) {
        if (!medium.ReadBlocks(at, n, 2352, buf.data())) return fail("cannot read the disc");
      } else {
        if (!medium.ReadBlocks(at, n, kUserDataSize, user.data()))
          return fail("cannot read the disc");
        for (uint32_t k = 0; k < n; ++k)
          (a.track->xa ? EncodeMode2Form1Sector : EncodeMode1Sector)(
              at + k, user.data() + k * kUserDataSize, buf.data() + k * kRawSectorSize);
      }
      if (!bin.Write(buf.data(), n * 2352)) return fail(bin.Why());
      at += n;
    }
    offset += static_cast<uint32_t>(a.end - a.index0);
  }
  if (!bin.Commit(error)) return false;
  if (!packs.empty()) {
    CExportFile cdt(force);
    if (!cdt.Open(base + ".cdt", error)) return false;
    (void)cdt.Write(packs.data(), packs.size());
    if (!cdt.Commit(error)) return false;
  }
  CExportFile cueFile(force);
  if (!cueFile.Open(base + ".cue", error)) return false;
  (void)cueFile.Write(reinterpret_cast<const uint8_t*>(cue.data()), cue.size());
  return cueFile.Commit(error);
}

}  // namespace

bool CEmulatedRecorder::Export(const std::string& out, int session, std::string* error,
                               bool force) const {
  CMutexLock lock(m_mutex);
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (!m_medium) return fail("no medium in the drive");
  const CSimMediumInfo& i = m_medium->Info();
  if (out.empty()) return fail("no output file given");

  bool anyAudio = false, anyData = false;
  for (const auto& s : i.sessions)
    for (const auto& t : s.tracks)
      if (t.closed || t.written) (t.mode == eSimTrackMode::kAudio ? anyAudio : anyData) = true;
  if (i.IsOverwritable()) anyData = i.highestWritten > 0 || i.pressed;

  if (anyAudio && (!anyData || HasSuffix(out, ".cue") || HasSuffix(out, ".bin"))) {
    if (session > 1) return fail("an audio disc is exported whole; --session does not apply");
    std::string base = out;
    if (HasSuffix(base, ".cue") || HasSuffix(base, ".bin")) base.resize(base.size() - 4);
    return ExportAudioDisc(*m_medium, base, force, error);
  }

  if (!anyData) return fail("the disc has no recorded data session");
  int64_t start = 0, end = 0;
  if (session < 0) {
    // The whole disc from block 0: every session at its own address, gaps as zeros.
    end = i.IsOverwritable() ? i.highestWritten : i.RecordedEnd();
  } else if (i.IsOverwritable()) {
    if (session > 1) return fail("the medium has one session");
    end = i.highestWritten;
  } else {
    int want = session;
    if (want <= 0) {
      for (size_t s = 0; s < i.sessions.size(); ++s)
        for (const auto& t : i.sessions[s].tracks)
          if (t.mode == eSimTrackMode::kData && (t.closed || t.written))
            want = static_cast<int>(s + 1);
    }
    if (want < 1 || want > static_cast<int>(i.sessions.size()))
      return fail("no session " + std::to_string(session));
    const CSimTrack* found = nullptr;
    for (const auto& t : i.sessions[want - 1].tracks)
      if (t.mode == eSimTrackMode::kData && (t.closed || t.written) && !found) found = &t;
    if (!found) return fail("session " + std::to_string(want) + " has no data track");
    start = found->start;
    uint32_t len = found->written;
    if (found->closed && found->packetWritten && IsCdMedia(i.type) && !found->reserved &&
        len >= kCdRunOut)
      len -= kCdRunOut;
    end = start + len;
  }
  // The chosen session's descriptors, which take the place of the first session's at block 16.
  std::vector<uint8_t> descriptors;
  if (start > 0) {
    uint8_t block[2048];
    for (int64_t at = start + kVolumeDescriptorStart; at < end && at < start + kHeaderBlocks;
         ++at) {
      if (!m_medium->ReadBlocks(at, 1, 2048, block)) return fail("cannot read the disc");
      if (std::memcmp(block + 1, "CD001", 5) != 0) break;
      descriptors.insert(descriptors.end(), block, block + 2048);
      if (block[0] == 0xFF) break;  // the set terminator
    }
  }
  // A session without ISO 9660 descriptors (raw data) is exported as its own blocks.
  const int64_t from = descriptors.empty() ? start : 0;
  const int64_t descriptorEnd =
      kVolumeDescriptorStart + static_cast<int64_t>(descriptors.size() / 2048);
  CExportFile iso(force);
  if (!iso.Open(out, error)) return false;
  std::vector<uint8_t> buf(2048 * 256);
  for (int64_t at = from; at < end;) {
    uint32_t n = static_cast<uint32_t>(std::min<int64_t>(256, end - at));
    if (!m_medium->ReadBlocks(at, n, 2048, buf.data())) return fail("cannot read the disc");
    for (int64_t b = std::max<int64_t>(at, kVolumeDescriptorStart);
         b < std::min<int64_t>(at + n, descriptorEnd); ++b)
      std::memcpy(buf.data() + (b - at) * 2048,
                  descriptors.data() + (b - kVolumeDescriptorStart) * 2048, 2048);
    if (!iso.Write(buf.data(), n * 2048u)) return fail(iso.Why());
    at += n;
  }
  return iso.Commit(error);
}
