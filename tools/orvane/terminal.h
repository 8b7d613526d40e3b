#pragma once
// The updating progress line must fit on one row of the terminal: a carriage return goes back
// only to the start of the row the cursor is on, so a line that wraps would be redrawn below
// its own beginning and leave the first part behind.

#include <string>
#include <string_view>

// The columns of the terminal on fd, 0 when unknown (not a terminal, or it does not say).
int TerminalColumns(int fd);
// text cut to at most columns - 1 characters (UTF-8 aware: a character is never split; the last
// column stays free so the cursor never wraps). columns <= 1 leaves text as it is.
std::string FitToColumns(const std::string& text, int columns);

// Text from a disc, a drive or a file made safe for a terminal: control characters (C0, DEL,
// C1) and bytes that are not UTF-8 become \xNN, so that no name can move the cursor, clear the
// screen or start a line of its own.
std::string EscapeControls(std::string_view text);
