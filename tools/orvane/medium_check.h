#pragma once
// Checks the medium of the opened drive before an operation starts, through the control's media
// entries, and says plainly why it cannot be done (no disc, a closed CD-R, an erase of a
// write-once disc) instead of letting the drive answer with sense codes.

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

// True when nothing speaks against the operation; otherwise "orvane: <what> failed: <why>" on
// stderr and false. Call after CHost::OpenDrive, and after CheckDisc where a command has that
// (it gives a disc time to become ready and names a closed CD or a lack of space first); this
// adds the DVD cases, a blank disc to close, audio on a DVD and a state folder that cannot be
// written.
bool MediumAllows(CHost& host, eMediumUse use, const std::string& what);
