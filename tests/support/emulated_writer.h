#pragma once
// The emulated recorder reached as a real drive is: mapped to letter E in the device namespace,
// found by the drive manager, which builds the writer object for it. A fixture base for the
// writer-level flow tests, and the same steps as free functions for fixtures that keep their own
// members. Also the command trace by opcode and the big-endian field reader the CDB checks use.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "diag/log.h"
#include "drive/drive_manager.h"
#include "platform/devices/device_namespace.h"
#include "sim/emulated_recorder.h"
#include "support/test_poster.h"
#include "writers/dvd_writer.h"

namespace orvane_test {

inline uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
         b[at + 3];
}

// An emulated recorder whose medium lives in memory, holding `medium` ("none": an empty tray).
inline std::shared_ptr<CEmulatedRecorder> Recorder(const std::string& profile,
                                                   const std::string& medium = "none") {
  std::string error;
  std::shared_ptr<CEmulatedRecorder> r = CEmulatedRecorder::Open(profile, "", &error);
  EXPECT_TRUE(r) << error;
  if (r && medium != "none") {
    EXPECT_TRUE(r->LoadMedium(medium, &error)) << error;
  }
  return r;
}

// No drives from the environment and no letter mapped: each test maps its own recorder.
inline void ResetDeviceNamespace() {
  setenv("ORVANE_DRIVES", "", 1);
  CDeviceNamespace::Instance().Reload();
  CDeviceNamespace::Instance().UnmapAll();
}

inline std::vector<CSimTraceEntry> TraceOf(const CEmulatedRecorder& recorder, uint8_t opcode) {
  std::vector<CSimTraceEntry> v;
  for (const auto& e : recorder.Trace())
    if (e.Opcode() == opcode) v.push_back(e);
  return v;
}

// The recorder of `profile` with `medium` loaded on letter E, found by a new drive manager; the
// drive it built as a W, with pauses skipped, or null (with a failure for what could not be made)
// when there is none or it is no W. The trace starts empty.
// `wrap`, when given, puts a target of the test's own between the drive and the recorder (a
// drive that answers some command otherwise).
using CTargetWrap = std::function<std::shared_ptr<IScsiTarget>(std::shared_ptr<CEmulatedRecorder>)>;
template <class W>
W* OpenEmulatedWriter(const std::string& profile, const std::string& medium, CLog& log,
                      std::shared_ptr<CEmulatedRecorder>& recorder,
                      std::unique_ptr<DriveManager>& manager, const CTargetWrap& wrap = {}) {
  std::string error;
  recorder = CEmulatedRecorder::Open(profile, "", &error);
  EXPECT_TRUE(recorder) << error;
  if (!recorder) return nullptr;
  EXPECT_TRUE(recorder->LoadMedium(medium, &error)) << error;
  std::shared_ptr<IScsiTarget> target = recorder;
  if (wrap) target = wrap(recorder);
  EXPECT_TRUE(CDeviceNamespace::Instance().MapTarget('E', target).ok());
  manager = std::make_unique<DriveManager>();
  manager->SetDriveCreator(CreateWriterObject);
  EXPECT_TRUE(manager->InitDrives(0, &log, 0));
  if (manager->GetDriveCount() != 1) return nullptr;
  auto* writer = dynamic_cast<W*>(manager->GetDrive(0));
  if (writer != nullptr) writer->SetPauseFunction([](uint32_t) {});
  recorder->ClearTrace();
  return writer;
}

class CEmulatedWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetDeviceNamespace(); }
  void TearDown() override {
    manager.reset();
    CDeviceNamespace::Instance().UnmapAll();
  }

  template <class W>
  W* MakeWriter(const std::string& medium, const std::string& profile,
                const CTargetWrap& wrap = {}) {
    return OpenEmulatedWriter<W>(profile, medium, log, recorder, manager, wrap);
  }
  std::vector<CSimTraceEntry> TraceOf(uint8_t opcode) const {
    return orvane_test::TraceOf(*recorder, opcode);
  }

  CLog log;
  std::shared_ptr<CEmulatedRecorder> recorder;
  std::unique_ptr<DriveManager> manager;
  CTestPoster poster;
};

}  // namespace orvane_test
