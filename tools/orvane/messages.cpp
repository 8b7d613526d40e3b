#include "messages.h"

#include <algorithm>
#include <iterator>

namespace {

struct CNamed {
  const char* name;
  const char* meaning;
};

// eWriteErrorType, by value.
constexpr CNamed kWriteErrors[] = {
    {"errReadBufferInitFailed", "the source of the recording could not be opened or read"},
    {"errWriteBufferInitFailed", "no memory for the write buffer"},
    {"errFileError", "a source file could not be read"},
    {"errDriveError", "the drive reported an error"},
    {"errNoTracksQueued", "nothing to record: no file, folder or track was added"},
    {"errInvalidFormat", "the drive cannot record this kind of disc, or there is no disc"},
    {"errNoError", "no error was given"},
    {"errBufferReadError", "the data could not be read fast enough from the buffer"},
    {"errInvalidWriteMode", "the drive refused the write mode"},
    {"errCDTextEncodeError", "the CD-Text could not be encoded"},
    {"errSubChannelInitError", "the subchannel data could not be prepared"},
    {"errInvalidTrackType", "a track of a kind this recording cannot hold"},
    {"errVolumeOWUpdate", "the volume descriptors of the overwritable disc could not be updated"},
};

// eVerifyStatus, by value.
constexpr CNamed kVerifyStatuses[] = {
    {"fvsReadingSourceError", "the source file could not be read"},
    {"fvsReadingDiscError", "the file could not be read back from the disc"},
    {"fvsNoMatch", "the copy on the disc differs from the source"},
    {"fvsMatched", "the copy on the disc matches the source"},
    {"fvsComparing", "still being compared"},
    {"fvsIncorrectByteCount", "the copy on the disc has a different size"},
};

template <size_t N>
std::string Text(const CNamed (&table)[N], int64_t value, const char* what) {
  if (value < 0 || value >= static_cast<int64_t>(N))
    return std::string("unknown ") + what + " " + std::to_string(value);
  return std::string(table[value].name) + " (" + table[value].meaning + ")";
}

bool WriteOnce(eMediaType t) { return t == mtCD || t == mtDVDMR || t == mtDVDPR; }
bool Erasable(eMediaType t) {
  return t == mtCDRW || t == mtDVDMRW || t == mtDVDPRW || t == mtDVDRam;
}
// Sequentially recorded media: once closed, nothing more goes on them (CD-RW until erased).
bool Sequential(eMediaType t) { return WriteOnce(t) || t == mtCDRW; }

}  // namespace

std::string WriteErrorText(int32_t type) { return Text(kWriteErrors, type, "write error"); }

std::string VerifyStatusText(int32_t status) {
  return Text(kVerifyStatuses, status, "verify status");
}

std::string VerifyMismatchText(const std::vector<CFailedFile>& failed, int32_t compared) {
  std::string line = "verification found differences in " + std::to_string(failed.size()) + " of " +
                     std::to_string(compared) + (compared == 1 ? " file: " : " files: ");
  std::vector<int32_t> statuses;
  for (size_t i = 0; i < failed.size(); ++i) {
    std::string path = failed[i].path;
    for (char& ch : path)
      if (ch == '\\') ch = '/';
    const int32_t s = failed[i].status;
    const bool known = s >= 0 && s < static_cast<int32_t>(std::size(kVerifyStatuses));
    line += (i ? ", " : "") + path + ": " +
            (known ? kVerifyStatuses[s].name : "status " + std::to_string(s));
    if (known && std::find(statuses.begin(), statuses.end(), s) == statuses.end())
      statuses.push_back(s);
  }
  for (size_t i = 0; i < statuses.size(); ++i)
    line += std::string(i ? "; " : " (") + kVerifyStatuses[statuses[i]].name + ": " +
            kVerifyStatuses[statuses[i]].meaning;
  if (!statuses.empty()) line += ")";
  return line;
}

std::string DriveProblemText(eDriveProblem problem, const std::string& given) {
  switch (problem) {
    case eDriveProblem::kInitFailed:
      return "cannot look for drives: the drive scan failed (no usable device transport)";
    case eDriveProblem::kBadLetter:
      return "bad drive letter '" + given + "' (-d takes one letter such as E)";
    case eDriveProblem::kNoSuchDrive:
      return "no drive " + given + ": (see 'orvane drives' for the letters)";
    case eDriveProblem::kNotWriter:
      return "drive " + given +
             ": is not a writer (a reader); this command needs a writer (see "
             "'orvane drives')";
    case eDriveProblem::kNoDrives:
      return "no drive found (add a virtual one with: orvane virtual new L --profile dvd-writer)";
    case eDriveProblem::kNoWriter:
      return "no writer among the drives (see 'orvane drives')";
  }
  return "drive problem";
}

const char* MediumKindText(eMediaType type) {
  switch (type) {
    case mtDVDRom:
      return "DVD-ROM";
    case mtDVDRam:
      return "DVD-RAM";
    case mtDVDMR:
      return "DVD-R";
    case mtDVDMRW:
      return "DVD-RW";
    case mtDVDPRW:
      return "DVD+RW";
    case mtDVDPR:
      return "DVD+R";
    case mtCDRW:
      return "CD-RW";
    case mtNotLoaded:
      return "no disc";
    case mtCD:
      return "CD-R";
  }
  return "disc of unknown type";
}

std::string MediumRefusalText(eMediumUse use, const CMediumState& m, const std::string& letter,
                              int32_t blocks) {
  const std::string disc = "the disc in drive " + letter + ": ";
  if (m.type == mtNotLoaded) return "no disc in drive " + letter + ": (or it did not become ready)";
  if (m.type == mtDVDRom) return disc + "is a DVD-ROM, which cannot be written";
  const bool closed = Sequential(m.type) && m.disc == dsComplete;
  switch (use) {
    case eMediumUse::kWriteAudio:
      if (m.type != mtCD && m.type != mtCDRW)
        return disc + "is a " + MediumKindText(m.type) + "; an audio CD needs a CD-R or CD-RW";
      [[fallthrough]];
    case eMediumUse::kTestWrite:
      if (use == eMediumUse::kTestWrite &&
          (m.type == mtDVDPR || m.type == mtDVDPRW || m.type == mtDVDRam))
        return disc + "is a " + MediumKindText(m.type) +
               ", which has no test write: a drive may record it for real (leave out --test)";
      [[fallthrough]];
    case eMediumUse::kWrite:
      if (closed && m.type == mtCDRW)
        return disc +
               "is a closed CD-RW: nothing more can be written to it until it is erased "
               "(orvane erase)";
      if (closed)
        return disc + "is closed (a finished " + MediumKindText(m.type) +
               " or a pressed disc): nothing more can be written to it";
      // The free space a CD reports is exact; on DVD media (formats, reserved areas) the drive
      // is left to judge.
      if ((m.type == mtCD || m.type == mtCDRW) && blocks > 0 && m.freeBlocks > 0 &&
          blocks > m.freeBlocks)
        return std::to_string(blocks) + " blocks do not fit in the " +
               std::to_string(m.freeBlocks) + " free blocks of the disc in drive " + letter;
      return "";
    case eMediumUse::kErase:
      if (Erasable(m.type)) return "";
      return disc + "is a " + MediumKindText(m.type) +
             ", which cannot be erased (only CD-RW, DVD-RW, DVD+RW and DVD-RAM can)";
    case eMediumUse::kClose:
      if (closed) return disc + "is closed already: there is no session to close";
      if (m.disc == dsEmpty) return disc + "is blank: there is no session to close";
      return "";
  }
  return "";
}

std::string DeviceAccessText(char letter, const std::string& path, bool readable,
                             const std::string& group) {
  std::string text = std::string("drive ") + letter + ": (" + path + ") ";
  text += readable ? "opens for reading only: recording on it will fail"
                   : "cannot be opened: permission denied, so it is left out";
  if (!group.empty() && group != "root")
    text += " (the device belongs to group " + group + ": join it and log in again)";
  return text;
}
