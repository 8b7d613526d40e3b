#pragma once
// The texts of the host's error lines: every way a recording, a verification or the choice of a
// drive can fail, said so that a person knows what failed and why. Pure functions of the codes,
// so that each text can be checked on its own; the callers add "orvane: <command> failed: ".

#include <cstdint>
#include <string>
#include <vector>

#include "control/iorvane2.h"

// An eWriteErrorType by name and meaning: "errNoTracksQueued (nothing to record: ...)".
std::string WriteErrorText(int32_t type);
// An eVerifyStatus of a file that did not verify, by name and meaning:
// "fvsNoMatch (the copy on the disc differs from the source)".
std::string VerifyStatusText(int32_t status);

// The files that did not verify, one line: "verification found differences in 2 of 5 files:
// /a.txt: fvsNoMatch, /b.txt: fvsNoMatch (fvsNoMatch: the copy on the disc differs from the
// source)". Image paths are shown with '/'; each status is explained once.
struct CFailedFile {
  std::string path;  // the image path, as the control gives it
  int32_t status = 0;
};
std::string VerifyMismatchText(const std::vector<CFailedFile>& failed, int32_t compared);

// What goes wrong before any operation starts: finding, naming and opening the drive.
enum class eDriveProblem {
  kInitFailed,   // InitDrives said no
  kBadLetter,    // -d is not one letter
  kNoSuchDrive,  // -d names no drive
  kNotWriter,    // -d names a reader
  kNoDrives,     // no drive at all
  kNoWriter,     // drives, but none writes
};
// `given` is what the user typed for -d (or the drive's letter); unused where none applies.
std::string DriveProblemText(eDriveProblem problem, const std::string& given);

// What the user asked of the medium.
// kTestWrite: a recording with --test, which only CD and DVD-R/-RW media can simulate.
// kClose closes the open session and leaves the disc appendable; kCloseDisc finalises it.
enum class eMediumUse { kWrite, kTestWrite, kWriteAudio, kErase, kClose, kCloseDisc };

struct CMediumState {
  eMediaType type = mtNotLoaded;
  eDiscStatus disc = dsUnknown;
  int32_t freeBlocks = 0;  // 0 when the drive did not say
  int32_t profile = 0;     // the drive's current profile, 0 when it did not say
  eSessionStatus lastSession = ssEmpty;
  int32_t sessions = 0;  // as the disc information counts them (an empty last one included)
};

// Why the medium in drive `letter` cannot take the operation, or "" when nothing speaks against
// it (the drive then has the last word). Said before the start, so that a missing disc, a closed
// CD-R, an erase of a write-once disc or a recording too large for a CD (`blocks` it needs, 0
// when unknown) is named plainly instead of by the drive's sense codes.
std::string MediumRefusalText(eMediumUse use, const CMediumState& medium, const std::string& letter,
                              int32_t blocks = 0);

// The medium type as people name it: "CD-R", "DVD+RW".
const char* MediumKindText(eMediaType type);
// The medium as the drive's current profile names it ("CD-ROM", "CD-R", "DVD-RW"); by its media
// type when the drive gave no profile.
std::string MediumName(const CMediumState& medium);

// A drive node the user may not open as a recording needs: `readable` when it opens for reading
// only; `group` is the node's group ("" when unknown), the usual way to be let in.
std::string DeviceAccessText(char letter, const std::string& path, bool readable,
                             const std::string& group);
