#pragma once
// Taking the last session of the disc in the open drive into the control's image, for the
// subcommands that read it (ls) or append to it (burn --append); through IOrvane2 only.

#include <string>

#include "host.h"

// ImportISOTrack of the Joliet tree (joliet) or the ISO 9660 one. On failure one error line
// "<what> failed: drive L: <why>" naming what the medium queries tell, and false.
bool ImportDiscSession(CHost& host, bool joliet, const std::string& what);

// Whether the last session carries a Joliet tree (a fresh probe of the medium).
bool DiscHasJoliet(CHost& host);
