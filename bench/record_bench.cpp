// The recording benchmark's driver: builds the image of a folder and records it track at once
// through the CD writer onto a blank CD-R in the emulated recorder, reached as a real drive is
// (device namespace, pass-through layer, drive manager). Prints one line of key=value figures:
// wall seconds, CPU seconds of the whole process (all threads) while the recording ran, peak
// resident memory, blocks written and how the flow ended.
//
//   record_bench -s SOURCE [-d STATEDIR] [-p PACE] [-t SECONDS]
// PACE is a speed factor (1 = 75 blocks/s), "top" for the recorder's top write speed, or 0 for
// none (the default). With -t the recording is cancelled after SECONDS. Without STATEDIR the
// medium lives in memory (a memory file, not part of the process's resident set); with it the
// medium is kept on disk and synchronised there as the recorder saves it, which then costs
// the recording the disc's flush time.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "diag/log.h"
#include "drive/drive_manager.h"
#include "isofs/iso_image.h"
#include "platform/devices/device_namespace.h"
#include "platform/system_info.h"
#include "recording/engine_event.h"
#include "sim/emulated_recorder.h"
#include "tracks/track_list.h"
#include "writers/dvd_writer.h"

namespace {

// Keeps the last event; the benchmark needs only the outcome and the progress.
class CLastEventPoster : public CEngineEventPoster {
 public:
  void SetWindow(EventWindow* window) override { m_window = window; }
  EventWindow* GetWindow() const override { return m_window; }
  BOOL PostEvent(const CEngineEvent& record) override {
    std::lock_guard lock(m_mutex);
    m_last = record;
    if (record.code == eEngineEvent::kTrackWriteStatus) {
      m_written = record.blocksWritten;
      if (record.blocksToWrite != 0 && record.blocksWritten == record.blocksToWrite)
        m_trackDone = std::chrono::steady_clock::now();
    }
    return TRUE;
  }
  BOOL SendCaching(const CCachingRecord&) override { return TRUE; }
  CEngineEvent Last() const {
    std::lock_guard lock(m_mutex);
    return m_last;
  }
  uint32_t Written() const {
    std::lock_guard lock(m_mutex);
    return m_written;
  }
  // When the last block of the track was written (epoch when it never was).
  std::chrono::steady_clock::time_point TrackDone() const {
    std::lock_guard lock(m_mutex);
    return m_trackDone;
  }

 private:
  mutable std::mutex m_mutex;
  EventWindow* m_window = nullptr;
  CEngineEvent m_last;
  uint32_t m_written = 0;
  std::chrono::steady_clock::time_point m_trackDone{};
};

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long PeakKiB() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

int Usage() {
  std::fprintf(stderr, "usage: record_bench -s SOURCE [-d STATEDIR] [-p PACE|top] [-t SECONDS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string source, stateDir, pace = "0";
  double seconds = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string v = argv[++i];
    if (a == "-s")
      source = v;
    else if (a == "-d")
      stateDir = v;
    else if (a == "-p")
      pace = v;
    else if (a == "-t")
      seconds = std::strtod(v.c_str(), nullptr);
    else
      return Usage();
  }
  if (source.empty()) return Usage();

  std::string error;
  std::shared_ptr<CEmulatedRecorder> recorder =
      CEmulatedRecorder::Open("cd-writer", stateDir, &error);
  if (!recorder || !recorder->LoadMedium("cd-r", &error)) {
    std::fprintf(stderr, "emulated recorder: %s\n", error.c_str());
    return 1;
  }
  recorder->SetTraceEnabled(false);
  CSimTiming timing = recorder->Timing();
  // The recorder's top speed as its capabilities page reports it, in 176.4 kB/s (1x) units.
  timing.paceFactor =
      pace == "top" ? recorder->Profile().maxWriteKBps / 176.4 : std::strtod(pace.c_str(), nullptr);
  recorder->SetTiming(timing);

  setenv("ORVANE_DRIVES", "", 1);
  CDeviceNamespace::Instance().Reload();
  CDeviceNamespace::Instance().UnmapAll();
  if (!CDeviceNamespace::Instance().MapTarget('E', recorder).ok()) {
    std::fprintf(stderr, "cannot map the emulated recorder\n");
    return 1;
  }
  CLog log;
  DriveManager manager;
  manager.SetDriveCreator(CreateWriterObject);
  if (!manager.InitDrives(0, &log, 0) || manager.GetDriveCount() != 1) {
    std::fprintf(stderr, "no drive found\n");
    return 1;
  }
  auto* writer = dynamic_cast<CCDWriterMMC*>(manager.GetDrive(0));
  if (writer == nullptr) {
    std::fprintf(stderr, "the drive is not a CD writer\n");
    return 1;
  }
  writer->SetCloseSession(TRUE);
  writer->SetCloseDisc(FALSE);

  CISOImage image;
  image.SetJoliet(TRUE);
  const std::string structure = CreateUniqueTempFile(GetTempFolder(), "cdrxi");
  image.SetStructureFilePath(structure);
  image.CloneDirectory(source + "/*.*", "\\");
  CTrackList list;
  list.Insert(&image, 0);
  CLastEventPoster poster;

  const double cpu0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  if (!writer->StartWrite(0, &list, &poster, ePriorityClass::kNormal)) {
    std::fprintf(stderr, "the recording did not start\n");
    std::remove(structure.c_str());
    return 1;
  }
  if (seconds > 0) {
    const auto until = t0 + std::chrono::duration<double>(seconds);
    while (writer->IsBusy() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    writer->Cancel();
  }
  writer->JoinWorker();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = CpuSeconds() - cpu0;
  // The data phase alone: from the start to the last block on the disc, without the session
  // close and the drive's release that follow.
  const auto done = poster.TrackDone();
  const double track =
      done.time_since_epoch().count() != 0 ? std::chrono::duration<double>(done - t0).count() : 0;
  std::remove(structure.c_str());

  const CEngineEvent last = poster.Last();
  const char* outcome = last.code == eEngineEvent::kWriteComplete    ? "complete"
                        : last.code == eEngineEvent::kWriteCancelled ? "cancelled"
                                                                     : "error";
  std::printf(
      "outcome=%s seconds=%.3f track_seconds=%.3f cpu_seconds=%.3f cpu_percent=%.2f "
      "peak_kib=%ld blocks=%u image_blocks=%u pace=%.2f\n",
      outcome, wall, track, cpu, wall > 0 ? 100.0 * cpu / wall : 0.0, PeakKiB(), poster.Written(),
      image.LengthBlocks(), timing.paceFactor);
  if (last.code == eEngineEvent::kWriteError) {
    std::fprintf(stderr, "write error: %s (%s)\n", writer->GetWriteError().text.c_str(),
                 writer->GetWriteError().sense.GetSenseText().c_str());
    return 1;
  }
  return 0;
}
