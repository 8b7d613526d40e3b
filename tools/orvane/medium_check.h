#pragma once
// Checks the medium of the opened drive before an operation starts, through the control's media
// entries, and says plainly why it cannot be done (no disc, a closed CD-R, an erase of a
// write-once disc, too little space) instead of letting the drive answer with sense codes.

#include <string>

#include "host.h"
#include "messages.h"

// Why FILE cannot be recorded as an image ("cannot read X: No such file or directory", "X is a
// folder, not an image file", "X is empty"), or "" when it can be.
std::string ImageFileProblem(const std::string& file);

// After a recording on a virtual drive, one line saying where its disc is and how to get it
// back as a file: an image, or for an audio disc a .bin and a .cue (nothing with -q or --json,
// or for a real drive).
void SayWhereTheDiscIs(CHost& host, bool audio = false);

// The one check of the disc before an operation starts: true when nothing speaks against it;
// otherwise "orvane: <what> failed: <why>" on stderr and false. Call after CHost::OpenDrive. A
// disc just put in is given a few seconds to become ready before the tray is called empty; then
// the medium's type, status and (for a recording of `blocks`, 0 when unknown) free space are
// weighed by MediumRefusalText, and a virtual drive's state folder must be writable.
// *seen (when given) receives the medium as it was weighed.
bool MediumAllows(CHost& host, eMediumUse use, const std::string& what, int32_t blocks = 0,
                  CMediumState* seen = nullptr);

// The line said before a recording starts (and all that --dry-run does): its size, the free
// space after it and the time at the chosen speed, for `blocks` of `blockBytes` on `medium`.
// "burn: 1234 blocks (2.4 MiB) on the CD-R in drive V:, 358615 blocks (700.4 MiB) free after it,
// about 00:16 at 52x (7800 kB/s)". With --json a dry run prints it as one JSON document; a real
// recording then says nothing here (its events follow).
struct CSpeed;
void SayRecordingPlan(CHost& host, const std::string& what, const CMediumState& medium,
                      int32_t blocks, uint32_t blockBytes, const CSpeed& speed, bool dryRun);
