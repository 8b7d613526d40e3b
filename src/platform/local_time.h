#pragma once
// Local time in the SYSTEMTIME shape, and the offset from GMT.

#include <ctime>

#include "platform/automation.h"

CSystemTime GetLocalTime();
CSystemTime ToLocalSystemTime(std::time_t t);
// The same fields in UTC, without the library's lock.
CSystemTime ToUtcSystemTime(std::time_t t);
// Offset of local time from GMT at t, in minutes (east positive).
int GmtOffsetMinutes(std::time_t t);
