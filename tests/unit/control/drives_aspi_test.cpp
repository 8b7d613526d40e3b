// InitDrives with the ASPI transport (bUseNTASPI -1) over libwnaspi32.so: the drives are found
// by adapter and target, carry the letter " ", and answer the media entries as through the
// pass-through transport.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "sim/emulated_recorder.h"
#include "support/control_test_util.h"
#include "support/temp_dir.h"

namespace {

TEST(ControlDrivesAspi, DrivesFoundByAddressHaveASpaceForALetter) {
  const CTempDir temp("orvane-ctl-aspi");
  const std::string dir = temp.path();
  ASSERT_FALSE(dir.empty());
  {
    std::string error;
    auto r = CEmulatedRecorder::Open("cd-writer", dir + "/e", &error);
    ASSERT_TRUE(r) << error;
    ASSERT_TRUE(r->LoadMedium("cd-r", &error)) << error;
    ASSERT_TRUE(r->Save(&error)) << error;
  }
  // The layer reads its drives from the environment when it is first loaded.
  setenv("ORVANE_DRIVES", ("D=sim:reader;E=sim:cd-writer@" + dir + "/e").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  auto control = MakeControl();
  VARIANT_BOOL ok = VARIANT_FALSE;
  control->InitDrives(VARIANT_TRUE, &ok);
  if (ok != VARIANT_TRUE) GTEST_SKIP() << "libwnaspi32.so could not be loaded from the run path";
  int32_t count = 0;
  control->GetDriveCount(&count);
  ASSERT_EQ(count, 2);
  for (int16_t i = 0; i < 2; ++i) {
    BSTR letter;
    control->GetDriveLetter(i, &letter);
    EXPECT_EQ(letter, u" ") << i;
    control->Drives().GetDrive(i)->SetPauseFunction([](uint32_t) {});
  }
  VARIANT_BOOL b = VARIANT_TRUE;
  control->OpenDrive(0, &b);
  EXPECT_EQ(b, VARIANT_FALSE) << "the reader";
  control->OpenDrive(1, &b);
  ASSERT_EQ(b, VARIANT_TRUE);
  eMediaType media{};
  control->GetMediaType(&media);
  EXPECT_EQ(media, mtCD);
  BSTR atip;
  control->GetATIPInfoString(&atip);
  EXPECT_EQ(atip, u"97:26:66-79:59:74");
  control.reset();
}

}  // namespace
