#pragma once
// Local time in the SYSTEMTIME shape, and the offset from GMT.

#include <ctime>

#include "platform/automation.h"

CSystemTime GetLocalTime();
CSystemTime ToLocalSystemTime(std::time_t t);
// Offset of local time from GMT at t, in minutes (east positive).
int GmtOffsetMinutes(std::time_t t);
