#pragma once
// Checks the medium of the opened drive before an operation starts, through the control's media
// entries, and says plainly why it cannot be done (no disc, a closed CD-R, an erase of a
// write-once disc) instead of letting the drive answer with sense codes.

#include <string>

#include "host.h"
#include "messages.h"

// True when nothing speaks against the operation; otherwise "orvane: <what> failed: <why>" on
// stderr and false. Call after CHost::OpenDrive.
bool MediumAllows(CHost& host, eMediumUse use, const std::string& what);
