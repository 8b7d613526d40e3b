#pragma once
// --speed of the recording commands: "Nx" (a multiple of the loaded medium's 1x: 150 kB/s on
// CD, 1385 kB/s on DVD), "max" (the drive's fastest) or a number of kB/s, checked when the
// command line is read and handed to the drive (SetWriteSpeed) before the operation starts.

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

#include "host.h"

struct CSpeed {
  bool given = false;  // --speed was on the command line
  bool max = true;     // "max" (or no --speed)
  double factor = 0;   // "Nx"
  int32_t kbps = 0;    // a plain number
};

// 1x of the medium in kB/s.
inline constexpr int32_t kCdKBpsAt1x = 150;
inline constexpr int32_t kDvdKBpsAt1x = 1385;

// False with *why ("takes Nx ...", for "--speed: " to precede) for anything else than Nx (1 to
// 100), max, or 150 to 65535 kB/s.
bool ParseSpeed(const std::string& text, CSpeed* out, std::string* why);
// The kB/s to ask the drive for: 0 (its fastest) for max.
int32_t SpeedKBps(const CSpeed& speed, bool dvd);
// kB/s as a multiple of the medium's 1x, to a tenth: 1200 on CD is 8.
double SpeedFactor(int32_t kbps, bool dvd);
// "8x (1200 kB/s)" for a speed of the medium.
std::string SpeedText(int32_t kbps, bool dvd);

// Adds --speed to a recording command; the text is checked when the command line is parsed.
void AddSpeedOption(CLI::App* cmd, std::string* text);
// Parses an accepted --speed text (empty: max).
CSpeed SpeedOf(const std::string& text);

// Hands the speed to the opened drive (nothing when none was given); false with the error line
// "<what> failed: the drive refused the write speed ..." when the drive refuses it.
bool ApplySpeed(CHost& host, const std::string& what, const CSpeed& speed);
