/*
 * Judges the disc in the opened drive before a command starts, and words what the user is told
 * before and after a recording. MediumAllows polls the control until a disc answers, gathers its
 * state in a CMediumState and lets MediumRefusalText decide; when that has no objection, the state
 * folder of a virtual drive is tested too. The snapshot it copies to `seen` has the form
 * SayRecordingPlan takes, so a caller can check first and announce the plan from the same figures.
 */
#include "medium_check.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/file_io.h"
#include "speed.h"
#include "virtual_setup.h"

namespace {

// Together these bound the wait: 20 polls of 250 ms, about 5 seconds. The pause also follows the
// last poll, so an empty drive costs the full time.
constexpr int kNotLoadedPolls = 20;
constexpr int kNotLoadedPauseMs = 250;

// A virtual drive keeps its disc in its state folder; when that folder cannot be written the
// emulated recorder could only fail each command with a write fault the user cannot place. The
// folder is named instead, before anything is sent to the drive.
std::string StateFolderProblem(const std::string& letter) {
  if (letter.empty()) return "";
  CEmulatedDriveRef ref;
  std::string ignored;
  // A drive that is not found among the emulated ones passes without a reason. The lookup's own
  // message is dropped, as not being virtual is no problem here.
  if (!FindEmulatedDrive(letter[0], &ref, &ignored) || ref.stateDir.empty()) return "";
  // Creating or replacing a file in a folder takes search permission as well as write permission,
  // so both are asked for.
  const std::string why = AccessProblem(ref.stateDir, kAccessWrite | kAccessSearch);
  if (why.empty()) return "";
  return "virtual drive " + letter + " keeps its disc in " + ref.stateDir +
         ", which cannot be written (" + why + "); the disc was left as it was";
}

}  // namespace

void SayWhereTheDiscIs(CHost& host, bool audio) {
  const std::string& letter = host.OpenedLetter();
  if (host.Options().json || letter.empty()) return;
  CEmulatedDriveRef ref;
  std::string ignored;
  if (!FindEmulatedDrive(letter[0], &ref, &ignored) || ref.stateDir.empty()) return;
  host.Say("the disc is in virtual drive " + letter + " (" + ref.stateDir +
           "); 'orvane virtual export " + letter +
           (audio ? " disc' hands it back as disc.bin and disc.cue"
                  : " disc.iso' hands it back as an image file"));
}

std::string ImageFileProblem(const std::string& file) {
  CFileStat st;
  if (!StatPath(file, &st).ok() || !CanRead(file))
    return "cannot read " + file + ": " + AccessProblem(file, kAccessRead);
  // A folder can be readable and so pass the test above; its kind has to be looked at separately.
  if (st.kind == FileKind::kDirectory) return file + " is a folder, not an image file";
  // Size is judged for regular files only, since a pipe or a device can report 0 and still deliver
  // data.
  if (st.kind == FileKind::kRegular && st.size == 0) return file + " is empty";
  return "";
}

bool MediumAllows(CHost& host, eMediumUse use, const std::string& what, int32_t blocks,
                  CMediumState* seen) {
  IOrvane2& c = host.Control();
  CMediumState m;
  // A disc just put in answers "not loaded" until the drive has spun it up.
  for (int attempt = 0; attempt < kNotLoadedPolls; ++attempt) {
    c.GetMediaType(&m.type);  // reads the disc information again
    if (m.type != mtNotLoaded) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kNotLoadedPauseMs));
  }
  // Asked after the loop, so the answers belong to the disc that finally became ready. With no
  // disc they are asked as well, and MediumRefusalText then goes by the type alone.
  c.GetDiscStatus(&m.disc);
  c.GetLastSessionStatus(&m.lastSession);
  c.GetSessionCount(&m.sessions);
  c.GetCurrentProfile(&m.profile);
  c.GetDiscFreeSpaceBlocks(&m.freeBlocks);
  // Copied before the verdict, so the caller has the medium even when the answer is false.
  if (seen) *seen = m;
  std::string why = MediumRefusalText(use, m, host.OpenedLetter(), blocks);
  if (why.empty()) why = StateFolderProblem(host.OpenedLetter());
  if (why.empty()) return true;
  CHost::Error(what + " failed: " + why);
  return false;
}

void SayRecordingPlan(CHost& host, const std::string& what, const CMediumState& m, int32_t blocks,
                      uint32_t blockBytes, const CSpeed& speed, bool dryRun) {
  // A range test: it relies on the DVD types lying together between these two enumerators. A DVD
  // type outside the range would be timed with the CD formula.
  const bool dvd = m.type >= mtDVDRom && m.type <= mtDVDPR;
  int32_t kbps = SpeedKBps(speed, dvd);
  if (kbps == 0) host.Control().GetMaxWriteSpeed(&kbps);  // "max": the drive's fastest here
  // 1x moves 75 blocks a second on CD (150 kB/s of data) and 1385 kB/s on DVD.
  const double perSecond = kbps <= 0 ? 0 : dvd ? kbps * 1000.0 / 2048.0 : kbps / 2.0;
  // At 7800 kB/s a CD takes 3900 blocks a second, so 39000 blocks give 10 seconds. -1 stands for
  // an unknown speed: null in the JSON, no time in the line.
  const double seconds = perSecond > 0 ? blocks / perSecond : -1;
  // The cast comes first because the product can pass 32 bits: 2295104 blocks of 2048 bytes are
  // 4700372992 bytes, more than 4294967296.
  const double mib = static_cast<double>(blocks) * blockBytes / 1048576.0;
  const int64_t freeAfter = static_cast<int64_t>(m.freeBlocks) - blocks;
  if (dryRun && host.Options().json) {
    nlohmann::ordered_json j;
    j["drive"] = host.OpenedLetter();
    j["medium"] = MediumName(m);
    j["blocks"] = blocks;
    j["mib"] = std::round(mib * 10) / 10;
    j["free_blocks_after"] =
        m.freeBlocks > 0 ? nlohmann::ordered_json(freeAfter) : nlohmann::ordered_json(nullptr);
    j["speed_kbps"] = kbps;
    j["seconds"] = seconds >= 0 ? nlohmann::ordered_json(std::lround(seconds))
                                : nlohmann::ordered_json(nullptr);
    std::cout << j.dump() << std::endl;
    return;
  }
  if (host.Options().json) return;
  char size[64];
  std::snprintf(size, sizeof size, "%d blocks (%.1f MiB)", blocks, mib);
  std::string line = what + (dryRun ? " --dry-run: " : ": ") + size + " on the " + MediumName(m) +
                     " in drive " + host.OpenedLetter() + ":";
  if (m.freeBlocks > 0) {
    char free[80];
    std::snprintf(free, sizeof free, ", %lld blocks (%.1f MiB) free after it",
                  static_cast<long long>(freeAfter),
                  freeAfter * static_cast<double>(blockBytes) / 1048576.0);
    line += free;
  }
  if (seconds >= 0) {
    // Rounded to whole seconds before the split, so 59.6 seconds reads 01:00 and not 00:60.
    // Minutes are not carried into hours: 3700 seconds reads 61:40.
    const long s = std::lround(seconds);
    char time[48];
    std::snprintf(time, sizeof time, ", about %02ld:%02ld at ", s / 60, s % 60);
    line += time + SpeedText(kbps, dvd);
  }
  if (dryRun) {
    std::cout << line << "; nothing was written" << std::endl;  // the result, even with -q
    return;
  }
  host.Say(line);
}
