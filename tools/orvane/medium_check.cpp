#include "medium_check.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/file_io.h"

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
  if (!StatPath(file, &st).ok() || !CanRead(file)) return "cannot read " + file + ": " + AccessProblem(file, kAccessRead);
  if (st.kind == FileKind::kDirectory) return file + " is a folder, not an image file";
  if (st.kind == FileKind::kRegular && st.size == 0) return file + " is empty";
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
  c.GetDiscFreeSpaceBlocks(&m.freeBlocks);
  std::string why = MediumRefusalText(use, m, host.OpenedLetter(), blocks);
  if (why.empty()) why = StateFolderProblem(host.OpenedLetter());
  if (why.empty()) return true;
  CHost::Error(what + " failed: " + why);
  return false;
}
