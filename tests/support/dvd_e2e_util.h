#pragma once
// Shared pieces of the DVD recorder flows: an emulated dvd-writer reached through the device
// namespace and the drive manager (as a real drive is), recording a track list and waiting for
// the end, and the command trace by opcode.

#include <gtest/gtest.h>

#include <string>

#include "mmc/mmc_format.h"
#include "support/emulated_writer.h"
#include "tracks/track_list.h"
#include "writers/dvd_writer.h"

namespace dvd_e2e {

using orvane_test::Be32;

class DvdRecorderTest : public orvane_test::CEmulatedWriterTest {
 protected:
  // The DVD writer on letter E with the medium loaded; null (and a failure) when it cannot be
  // made. Sessions stay open for more: close disc off, close session on.
  CDVDWriter* Writer(const std::string& medium, const std::string& profile = "dvd-writer",
                     const orvane_test::CTargetWrap& wrap = {}) {
    auto* writer = MakeWriter<CDVDWriter>(medium, profile, wrap);
    EXPECT_NE(nullptr, writer) << "the drive factory did not build a CDVDWriter";
    if (writer == nullptr) return nullptr;
    writer->SetCloseDisc(FALSE);
    writer->SetCloseSession(TRUE);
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
};

}  // namespace dvd_e2e
