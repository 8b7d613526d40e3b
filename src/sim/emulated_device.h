#pragma once
// The emulated recorder behind a "sim:" letter of the device namespace. Linking orvane_sim
// registers the recorder's opener with the namespace (emulated_device.cpp), so every program
// that links the emulator opens "sim:" letters; the namespace itself does not depend on it.

#include <memory>
#include <string>

#include "sim/emulated_recorder.h"

// The recorder behind letter (opened on first use and shared with every handle of the letter),
// or null with a reason when the letter is not mapped or is not a "sim:" letter.
std::shared_ptr<CEmulatedRecorder> EmulatedRecorderFor(char letter, std::string* error);
