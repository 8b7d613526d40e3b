#pragma once
// The command trace: when ORVANE_SCSI_TRACE names a file, every command a device handle sends is
// appended to it as one line, so that what a real drive answered can be replayed later against
// the emulated recorder (tests/hw/replay). The line is
//
//   <cdb hex> dir=<n|i|o> len=<dataLength> st=<status hex> host=<errno> resid=<residual>
//   sense=<hex or -> data=<hex or -> drive=<letter>
//
// data holds the bytes a data-in command returned, or the parameter bytes a data-out command
// sent; the data of the WRITE family (WRITE(10), WRITE(12), WRITE AND VERIFY(10)) is left out
// ("-"), it is the recording itself and would make the trace as large as the disc. The drive
// letter tells the drives of one trace apart: the host probes every drive before most commands.

#include <memory>
#include <string>

#include "platform/scsi_target.h"

// Formats the line of one command (with its trailing newline) as the trace writes it.
std::string FormatTraceLine(const CScsiCommand& command, const CScsiOutcome& outcome, char letter);

// Returns target wrapped in a tracing target when ORVANE_SCSI_TRACE is set and not empty, and
// target itself otherwise (no cost when tracing is off). The file is opened on the first command
// traced in the process (O_APPEND, 0644) and kept open; when it cannot be opened nothing is
// traced and commands go on unchanged.
std::shared_ptr<IScsiTarget> TraceCommands(std::shared_ptr<IScsiTarget> target, char letter);
