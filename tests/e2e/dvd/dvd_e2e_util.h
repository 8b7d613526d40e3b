#pragma once
// Shared pieces of the DVD recorder flows: an emulated dvd-writer reached through the device
// namespace and the drive manager (as a real drive is), recording a track list and waiting for
// the end, and the command trace by opcode.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../../unit/recording/test_poster.h"
#include "diag/log.h"
#include "drive/drive_manager.h"
#include "platform/devices/device_namespace.h"
#include "sim/emulated_recorder.h"
#include "tracks/track_list.h"
#include "writers/dvd_writer.h"

namespace dvd_e2e {

inline constexpr uint8_t kFormatUnit = 0x04;
inline constexpr uint8_t kWrite10 = 0x2A;
inline constexpr uint8_t kReserveTrack = 0x53;
inline constexpr uint8_t kCloseTrackSession = 0x5B;
inline constexpr uint8_t kBlank = 0xA1;

inline uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
         b[at + 3];
}

class DvdRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ORVANE_DRIVES", "", 1);
    CDeviceNamespace::Instance().Reload();
    CDeviceNamespace::Instance().UnmapAll();
  }
  void TearDown() override {
    manager.reset();
    CDeviceNamespace::Instance().UnmapAll();
  }

  // The DVD writer on letter E with the medium loaded; null (and a failure) when it cannot be
  // made. Sessions stay open for more: close disc off, close session on.
  CDVDWriter* Writer(const std::string& medium, const std::string& profile = "dvd-writer") {
    std::string error;
    recorder = CEmulatedRecorder::Open(profile, "", &error);
    EXPECT_TRUE(recorder) << error;
    if (!recorder) return nullptr;
    EXPECT_TRUE(recorder->LoadMedium(medium, &error)) << error;
    EXPECT_TRUE(CDeviceNamespace::Instance().MapTarget('E', recorder).ok());
    manager = std::make_unique<DriveManager>();
    manager->SetDriveCreator(CreateWriterObject);
    EXPECT_TRUE(manager->InitDrives(0, &log, 0));
    if (manager->GetDriveCount() != 1) return nullptr;
    auto* writer = dynamic_cast<CDVDWriter*>(manager->GetDrive(0));
    EXPECT_NE(nullptr, writer) << "the drive factory did not build a CDVDWriter";
    if (writer == nullptr) return nullptr;
    writer->SetPauseFunction([](uint32_t) {});
    writer->SetCloseDisc(FALSE);
    writer->SetCloseSession(TRUE);
    recorder->ClearTrace();
    return writer;
  }

  // Records the list track at once and waits for the flow to end; true for WriteComplete.
  bool Record(CDVDWriter* writer, CTrackList& list) {
    poster.Clear();
    if (!writer->StartWrite(0, &list, &poster, ePriorityClass::kNormal)) return false;
    writer->JoinWorker();
    const auto codes = poster.Codes();
    const bool ok = !codes.empty() && codes.back() == eEngineEvent::kWriteComplete;
    if (!ok) {
      const CWriteErrorRecord& e = writer->GetWriteError();
      ADD_FAILURE() << "recording failed: " << e.text << " (" << e.sense.GetSenseText() << ")";
    }
    return ok;
  }

  std::vector<CSimTraceEntry> TraceOf(uint8_t opcode) const {
    std::vector<CSimTraceEntry> v;
    for (const auto& e : recorder->Trace())
      if (e.Opcode() == opcode) v.push_back(e);
    return v;
  }

  CLog log;
  std::shared_ptr<CEmulatedRecorder> recorder;
  std::unique_ptr<DriveManager> manager;
  CTestPoster poster;
};

}  // namespace dvd_e2e
