#include "medium_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "virtual_setup.h"

namespace {

constexpr int kNotLoadedPolls = 20;
constexpr int kNotLoadedPauseMs = 250;

// A virtual drive keeps its disc in its state folder; when that folder cannot be written the
// emulated recorder could only fail each command with a write fault the user cannot place. The
// folder is named instead, before anything is sent to the drive.
std::string StateFolderProblem(const std::string& letter) {
  if (letter.empty()) return "";
  CEmulatedDriveRef ref;
  std::string ignored;
  if (!FindEmulatedDrive(letter[0], &ref, &ignored) || ref.stateDir.empty()) return "";
  if (::access(ref.stateDir.c_str(), W_OK | X_OK) == 0) return "";
  return "virtual drive " + letter + " keeps its disc in " + ref.stateDir +
         ", which cannot be written (" + std::strerror(errno) + "); the disc was left as it was";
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
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || ::access(file.c_str(), R_OK) != 0)
    return "cannot read " + file + ": " + std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return file + " is a folder, not an image file";
  if (S_ISREG(st.st_mode) && st.st_size == 0) return file + " is empty";
  return "";
}

bool MediumAllows(CHost& host, eMediumUse use, const std::string& what, int32_t blocks) {
  IOrvane2& c = host.Control();
  CMediumState m;
  // A disc just put in answers "not loaded" until the drive has spun it up.
  for (int attempt = 0; attempt < kNotLoadedPolls; ++attempt) {
    c.GetMediaType(&m.type);  // reads the disc information again
    if (m.type != mtNotLoaded) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kNotLoadedPauseMs));
  }
  c.GetDiscStatus(&m.disc);
  c.GetLastSessionStatus(&m.lastSession);
  c.GetSessionCount(&m.sessions);
  c.GetCurrentProfile(&m.profile);
  c.GetDiscFreeSpaceBlocks(&m.freeBlocks);
  std::string why = MediumRefusalText(use, m, host.OpenedLetter(), blocks);
  if (why.empty()) why = StateFolderProblem(host.OpenedLetter());
  if (why.empty()) return true;
  CHost::Error(what + " failed: " + why);
  return false;
}
