/*
 * Turns numeric codes and a snapshot of the medium into sentences for the user. Nothing here talks
 * to a drive or prints; each function works from its arguments and returns the text. Error and
 * status codes index tables whose row order is the code, while MediumRefusalText weighs type, disc
 * status, profile and free space against the intended use and passes the closing cases on to
 * CloseRefusalText. From those two an empty string means that nothing speaks against the
 * operation.
 */
#include "messages.h"

#include <algorithm>
#include <iterator>

namespace {

// One row of a code table. The code is not stored: it is the row's position, so inserting or
// reordering rows would give existing codes the wrong text.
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

// N is deduced from the table, so the bound follows when a row is added. Write error 3 gives
// "errDriveError (the drive reported an error)"; 13, one past the last row, gives "unknown write
// error 13", as does any other value outside the table with its own number.
template <size_t N>
std::string Text(const CNamed (&table)[N], int64_t value, const char* what) {
  if (value < 0 || value >= static_cast<int64_t>(N))
    return std::string("unknown ") + what + " " + std::to_string(value);
  return std::string(table[value].name) + " (" + table[value].meaning + ")";
}

// mtCD covers pressed CDs as well as CD-R; where the difference matters, MediumRefusalText looks
// at the profile.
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

// Lists each failed file with the short name of its status, then explains each status once in a
// closing bracket. Two files that differ out of five read "verification found differences in 2 of
// 5 files: a: fvsNoMatch, b: fvsNoMatch (fvsNoMatch: the copy on the disc differs from the
// source)".
std::string VerifyMismatchText(const std::vector<CFailedFile>& failed, int32_t compared) {
  std::string line = "verification found differences in " + std::to_string(failed.size()) + " of " +
                     std::to_string(compared) + (compared == 1 ? " file: " : " files: ");
  std::vector<int32_t> statuses;
  for (size_t i = 0; i < failed.size(); ++i) {
    std::string path = failed[i].path;
    for (char& ch : path)
      if (ch == '\\') ch = '/';
    const int32_t s = failed[i].status;
    // Guards the table lookups here and in the legend below. A status outside the table is shown
    // as its number and gets no legend entry.
    const bool known = s >= 0 && s < static_cast<int32_t>(std::size(kVerifyStatuses));
    line += (i ? ", " : "") + path + ": " +
            (known ? kVerifyStatuses[s].name : "status " + std::to_string(s));
    // Keeps the order of first appearance, so the legend follows the file list.
    if (known && std::find(statuses.begin(), statuses.end(), s) == statuses.end())
      statuses.push_back(s);
  }
  for (size_t i = 0; i < statuses.size(); ++i)
    line += std::string(i ? "; " : " (") + kVerifyStatuses[statuses[i]].name + ": " +
            kVerifyStatuses[statuses[i]].meaning;
  // The bracket was opened only if at least one known status was collected.
  if (!statuses.empty()) line += ")";
  return line;
}

std::string DriveProblemText(eDriveProblem problem, const std::string& given) {
  // There is no default, so a compiler that checks enum switches can point out a new enumerator
  // without a text. The return after the switch serves values outside the enumeration.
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

// The coarse name, from the media type alone. It cannot tell a pressed CD from a CD-R or one layer
// from two, which is why MediumName tries the profile first.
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

// Prefers the drive's current profile to the media type: a disc of type mtDVDPR with profile 0x2B
// is named "DVD+R DL" instead of "DVD+R". A profile without a row, such as 0, falls back to the
// type's name.
std::string MediumName(const CMediumState& m) {
  struct CProfileName {
    int32_t profile;
    const char* name;
  };
  static constexpr CProfileName kProfiles[] = {
      {0x08, "CD-ROM"},    {0x09, "CD-R"},     {0x0A, "CD-RW"},  {0x10, "DVD-ROM"},
      {0x11, "DVD-R"},     {0x12, "DVD-RAM"},  {0x13, "DVD-RW"}, {0x14, "DVD-RW"},
      {0x15, "DVD-R DL"},  {0x16, "DVD-R DL"}, {0x1A, "DVD+RW"}, {0x1B, "DVD+R"},
      {0x2A, "DVD+RW DL"}, {0x2B, "DVD+R DL"}, {0x40, "BD-ROM"}, {0x41, "BD-R"},
      {0x42, "BD-R"},      {0x43, "BD-RE"},
  };
  for (const auto& p : kProfiles)
    if (p.profile == m.profile) return p.name;
  return MediumKindText(m.type);
}

namespace {

constexpr int32_t kProfileCdRom = 0x08;
// Both DVD-RW modes, 0x13 and 0x14, carry the same name in the table above, so only the profile
// number shows that a disc is in restricted overwrite mode.
constexpr int32_t kProfileDvdRwRestricted = 0x13;

// "1 closed session", "3 closed sessions": the sessions recorded on an appendable disc whose
// last session is the empty one waiting for the next recording.
std::string ClosedSessions(const CMediumState& m) {
  // The count includes the empty last session, so 4 sessions mean 3 closed ones. A count of 1 or
  // less still gives 1, so the text never speaks of 0 closed sessions.
  const int32_t n = m.sessions > 1 ? m.sessions - 1 : 1;
  return std::to_string(n) + (n == 1 ? " closed session" : " closed sessions");
}

// Why `close` or `close --disc` cannot be done, or "" when the drive is to be asked.
std::string CloseRefusalText(bool closeDisc, const CMediumState& m, const std::string& disc) {
  const std::string name = MediumName(m);
  // Tested first because the texts further down speak of closed sessions, which a blank disc does
  // not have.
  if (m.disc == dsEmpty) return disc + "is blank: there is no session to close";
  if (m.profile == kProfileDvdRwRestricted && closeDisc)
    return disc +
           "is a DVD-RW in restricted overwrite mode: it is rewritten in place and "
           "cannot be finalised ('orvane erase' blanks it)";
  // True when the disc is appendable and its last session is still empty, so no open session is
  // there to be closed. DVD-RW is named separately because Sequential leaves it out, and its
  // restricted overwrite mode is excluded again by the profile.
  const bool lastClosed = m.disc == dsIncomplete && m.lastSession == ssEmpty &&
                          (Sequential(m.type) || m.type == mtDVDMRW) &&
                          m.profile != kProfileDvdRwRestricted;
  // Everything else is left to the drive, including a disc whose last session is open and a plain
  // close on a restricted overwrite DVD-RW.
  if (!lastClosed) return "";
  // A DVD+R finalises after its last closed session; the others only by recording one more.
  const bool finalisesAsItIs = m.type == mtDVDPR;
  const std::string what =
      disc + "is a " + name + " with " + ClosedSessions(m) + " and room for more";
  // With 3 sessions on a DVD+R, a plain close is refused here, naming 2 closed sessions and
  // pointing to --disc; the same disc with closeDisc passes at the next test.
  if (!closeDisc)
    return what + ": there is no open session to close (" +
           (finalisesAsItIs ? "'orvane close --disc' finalises the disc"
                            : "'orvane burn --close-disc' records a last session and finalises "
                              "the disc") +
           ")";
  if (finalisesAsItIs) return "";
  return what + "; a " + name +
         " cannot be finalised without recording, as its empty last session cannot be closed: "
         "'orvane burn --close-disc' records a last session and finalises the disc";
}

}  // namespace

// The tests run from what holds for nearly every use to what concerns a single one, and the first
// that applies supplies the text. A new test therefore has to stand before any broader one that
// would catch the same disc.
std::string MediumRefusalText(eMediumUse use, const CMediumState& m, const std::string& letter,
                              int32_t blocks) {
  const std::string disc = "the disc in drive " + letter + ": ";
  if (m.type == mtNotLoaded) return "no disc in drive " + letter + ": (or it did not become ready)";
  if (m.type == mtDVDRom) return disc + "is a DVD-ROM, which cannot be written";
  // Limited to sequential media, because a complete disc of a rewritable DVD kind is not thereby
  // finished for writing; such a disc goes on to the tests of its use.
  const bool closed = Sequential(m.type) && m.disc == dsComplete;
  const std::string name = MediumName(m);
  // Both closing uses are let past, so that a pressed CD gets the "closed already" answer below,
  // which fits the request better.
  if (closed && m.profile == kProfileCdRom && use != eMediumUse::kClose &&
      use != eMediumUse::kCloseDisc)
    return disc + "is a CD-ROM (a pressed disc), which cannot be written" +
           (use == eMediumUse::kErase ? " or erased" : "");
  // The three recording uses form a chain: audio falls through to the test write case, and that to
  // the plain write case, so each also gets the more general checks after its own.
  switch (use) {
    case eMediumUse::kWriteAudio:
      if (m.type != mtCD && m.type != mtCDRW)
        return disc + "is a " + name + "; an audio CD needs a CD-R or CD-RW";
      [[fallthrough]];
    case eMediumUse::kTestWrite:
      // The use is compared again because audio recordings fall into this case too.
      if (use == eMediumUse::kTestWrite &&
          (m.type == mtDVDPR || m.type == mtDVDPRW || m.type == mtDVDRam))
        return disc + "is a " + name +
               ", which has no test write: a drive may record it for real (leave out --test)";
      [[fallthrough]];
    case eMediumUse::kWrite:
      // Has to precede the general closed test: this disc can be made writable again, so the text
      // names the way.
      if (closed && m.type == mtCDRW)
        return disc +
               "is a closed CD-RW: nothing more can be written to it until it is erased "
               "(orvane erase)";
      // With profile 0 the name comes from the media type, which cannot exclude a pressed disc, so
      // the text allows for both.
      if (closed)
        return disc + "is closed (a finished " + name +
               (m.profile == 0 ? " or a pressed disc" : "") +
               "): nothing more can be written to it";
      // The free space a CD reports is exact; on DVD media (formats, reserved areas) the drive
      // is left to judge.
      if ((m.type == mtCD || m.type == mtCDRW) && blocks > 0 && m.freeBlocks > 0 &&
          blocks > m.freeBlocks)
        return std::to_string(blocks) + " blocks do not fit in the " +
               std::to_string(m.freeBlocks) + " free blocks of the disc in drive " + letter;
      // Also reached when either count is 0, meaning not known, and when the recording fits
      // exactly: 359847 blocks into 359847 free ones pass.
      return "";
    case eMediumUse::kErase:
      // The closed state is not consulted here: a closed CD-RW may be erased, and that is what the
      // write case advises.
      if (Erasable(m.type)) return "";
      return disc + "is a " + name +
             ", which cannot be erased (only CD-RW, DVD-RW, DVD+RW and DVD-RAM can)";
    case eMediumUse::kClose:
    case eMediumUse::kCloseDisc:
      if (closed)
        return disc + "is closed already (a finished " + name + "): there is no session to close";
      // What arrives here is not a closed sequential disc: it is blank, appendable or of a
      // rewritable DVD kind, for instance. An empty answer lets the drive decide.
      return CloseRefusalText(use == eMediumUse::kCloseDisc, m, disc);
  }
  return "";
}

// Words one line about a device with limited access: `readable` selects between "opens for reading
// only" and "cannot be opened".
std::string DeviceAccessText(char letter, const std::string& path, bool readable,
                             const std::string& group) {
  std::string text = std::string("drive ") + letter + ": (" + path + ") ";
  text += readable ? "opens for reading only: recording on it will fail"
                   : "cannot be opened: permission denied, so it is left out";
  // The advice to join a group is given only for a named group other than root; otherwise the line
  // ends after the problem itself.
  if (!group.empty() && group != "root")
    text += " (the device belongs to group " + group + ": join it and log in again)";
  return text;
}
