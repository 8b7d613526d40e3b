#pragma once
// Reaching the emulated recorder behind a "sim:" or in-process letter of the device namespace,
// for hosts that manage virtual drives (insert a medium, export a session) whichever way the
// drive was named.

#include <memory>
#include <string>

#include "sim/emulated_recorder.h"

// The recorder behind letter (opened on first use and shared with every handle of the letter),
// or null with a reason when the letter is not mapped or is not an emulated recorder.
std::shared_ptr<CEmulatedRecorder> EmulatedRecorderFor(char letter, std::string* error);
