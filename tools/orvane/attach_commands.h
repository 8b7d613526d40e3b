#pragma once
// orvane virtual attach / detach (cmd_attach.cpp), registered with the other virtual commands.

#include "host.h"

// Serves drive `letter` to the kernel until detach or a stop signal; the exit code.
int RunVirtualAttach(CHost& host, char letter);
// Ends the attachment of drive `letter`; the exit code.
int RunVirtualDetach(CHost& host, char letter);
