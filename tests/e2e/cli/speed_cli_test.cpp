// --speed, --dry-run and the checks of what is about to be recorded, on `burn`, `burn-image` and
// `audio`, run as a user runs them on an emulated DVD writer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/cli_fixture.h"

namespace {

using orvane_test::CRun;

class SpeedCli : public orvane_test::CCliTest {
 public:
  SpeedCli() : CCliTest("speed") {}
  std::string Drives() const override { return "V=sim:dvd-writer@" + state; }
  void SetUp() override {
    CCliTest::SetUp();
    std::filesystem::create_directories(dir + "/src");
    std::ofstream big(dir + "/src/big.bin", std::ios::binary);
    for (int i = 0; i < 3000000; ++i) big.put(static_cast<char>(i * 13 + i / 777));
    big.close();
    // One second of CD audio: 44100 stereo 16-bit frames behind a plain 44-byte header.
    std::ofstream wav(dir + "/tone.wav", std::ios::binary);
    auto le = [&wav](uint32_t v, int bytes) {
      for (int b = 0; b < bytes; ++b) wav.put(static_cast<char>(v >> (8 * b)));
    };
    wav << "RIFF";
    le(36 + 176400, 4);
    wav << "WAVEfmt ";
    le(16, 4), le(1, 2), le(2, 2), le(44100, 4), le(176400, 4), le(4, 2), le(16, 2);
    wav << "data";
    le(176400, 4);
    for (int i = 0; i < 176400; ++i) wav.put(static_cast<char>(i));
  }
  void Load(const std::string& medium) {
    std::string error;
    ASSERT_TRUE(InsertVirtualMedium("dvd-writer", state, medium, &error)) << error;
  }
  std::string Src() const { return "'" + dir + "/src'"; }
};

TEST_F(SpeedCli, NonsenseSpeedsAreRefusedOnEveryRecordingCommand) {
  Load("cd-r");
  ASSERT_EQ(0, Orvane("mkiso -q -o '" + dir + "/disc.iso' " + Src()).code);
  const std::string commands[] = {"burn " + Src(), "burn-image '" + dir + "/disc.iso'",
                                  "audio '" + dir + "/tone.wav'"};
  for (const std::string& command : commands) {
    for (const char* bad : {"-5", "0", "99999", "0x", "fast", "8xx", "1e3"}) {
      SCOPED_TRACE(command + " --speed " + bad);
      const CRun r = Orvane(command + " --speed " + bad);
      EXPECT_EQ(2, r.code);
      EXPECT_NE(std::string::npos,
                r.err.find("--speed: takes Nx (1x to 100x of the medium), max, or kB/s"))
          << r.err;
    }
    for (const char* good : {"8x", "max", "1500", "2.5x"}) {
      SCOPED_TRACE(command + " --speed " + good);
      const CRun r = Orvane(command + " --dry-run --speed " + good);
      EXPECT_EQ(0, r.code) << r.err;
    }
  }
  EXPECT_EQ(0, Medium().DiscStatus()) << "a dry run records nothing";
}

// The layout before anything is written: size, free space after it and the time at the speed;
// the same line opens a real recording.
TEST_F(SpeedCli, DryRunSaysTheLayoutAndTouchesNothing) {
  Load("cd-r");
  const CRun json = Orvane("-q --json burn --dry-run --speed 10x " + Src());
  ASSERT_EQ(0, json.code) << json.err;
  const auto j = nlohmann::json::parse(json.out);
  const int64_t blocks = j["blocks"];
  EXPECT_GT(blocks, 1464);  // 3 000 000 bytes of data
  EXPECT_EQ(1500, j["speed_kbps"]);
  EXPECT_EQ(Medium().FreeBlocks() - blocks, j["free_blocks_after"]);
  EXPECT_EQ((blocks + 375) / 750, j["seconds"]);  // 10x of CD moves 750 blocks a second
  EXPECT_EQ("CD-R", j["medium"]);
  EXPECT_EQ(0, Medium().DiscStatus());

  const CRun plain = Orvane("burn --dry-run " + Src());
  ASSERT_EQ(0, plain.code) << plain.err;
  char want[128];
  std::snprintf(want, sizeof want,
                "burn --dry-run: %lld blocks (%.1f MiB) on the CD-R in drive V:, ",
                static_cast<long long>(blocks), blocks * 2048.0 / 1048576.0);
  EXPECT_EQ(0u, plain.out.find(want)) << plain.out;
  EXPECT_NE(std::string::npos, plain.out.find("at 52x (7800 kB/s); nothing was written"))
      << plain.out;
  EXPECT_EQ(0, Medium().DiscStatus());

  const CRun audio = Orvane("audio --dry-run '" + dir + "/tone.wav'");
  ASSERT_EQ(0, audio.code) << audio.err;
  // The control counts 150 blocks of pre-gap per track besides the track's own.
  EXPECT_EQ(0u, audio.out.find("audio --dry-run: 375 blocks (0.8 MiB) on the CD-R")) << audio.out;

  const CRun real = Orvane("burn --speed 4x " + Src());
  ASSERT_EQ(0, real.code) << real.err;
  EXPECT_EQ(0u, real.out.find("burn: " + std::to_string(blocks) + " blocks")) << real.out;
  EXPECT_NE(std::string::npos, real.out.find("at 4x (600 kB/s)\npreparing to write\n")) << real.out;
  EXPECT_EQ(1, Medium().DiscStatus());
}

// A DVD writer records CDs at 52x at most, as every CD recorder does; a paced virtual drive
// records at the speed set.
TEST_F(SpeedCli, APacedDriveRecordsAtTheSpeedSet) {
  Load("cd-r");
  const CRun media = Orvane("media --json");
  ASSERT_EQ(0, media.code) << media.err;
  EXPECT_EQ(7800, nlohmann::json::parse(media.out)["max_write_speed"]);
  const auto start = std::chrono::steady_clock::now();
  const CRun r = Orvane("burn -q --speed 8x " + Src(), "ORVANE_SIM_PACE=52x");
  ASSERT_EQ(0, r.code) << r.err;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // About 1470 blocks at 8x (600 blocks a second) take 2.4 s; at 52x they would take 0.4 s.
  EXPECT_GT(seconds, 2.0);
}

// The write speeds the drive offers for the medium in the tray, as Nx of that medium and kB/s;
// a drive that refuses GET PERFORMANCE is asked through page 2Ah and lists the same.
TEST_F(SpeedCli, MediaListsTheWriteSpeedsOfTheLoadedMedium) {
  const struct {
    const char* medium;
    const char* env;
    int fastest;  // kB/s
    double x1;    // kB/s of 1x as the host counts it
    int slowest;  // the drive's own 1x (176.4 kB/s on CD)
    const char* plain;
  } rows[] = {
      {"cd-r", "", 7800, 150, 176,
       "write speeds:    52x (7800 kB/s), 47x (7056 kB/s), 37.6x (5645 kB/s),"},
      {"cd-r", "ORVANE_SIM_FAULTS='fail AC 1+ 5/20/00'", 7800, 150, 176, "52x (7800 kB/s), 47x"},
      {"dvd+r", "", 22160, 1385, 1385,
       "write speeds:    16x (22160 kB/s), 12x (16620 kB/s), 8x (11080 kB/s),"},
      {"dvd-r", "ORVANE_SIM_FAULTS='fail AC 1+ 5/20/00'", 22160, 1385, 1385,
       "16x (22160 kB/s), 12x"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.medium) + " " + row.env);
    Load(row.medium);
    const CRun json = Orvane("-q --json media", row.env);
    ASSERT_EQ(0, json.code) << json.err;
    const auto j = nlohmann::json::parse(json.out);
    const auto& speeds = j["write_speeds"];
    ASSERT_GE(speeds.size(), 5u) << json.out;
    EXPECT_EQ(row.fastest, speeds[0]["kbps"]);
    EXPECT_EQ(j["max_write_speed"], speeds[0]["kbps"]);
    for (size_t k = 0; k < speeds.size(); ++k) {
      const int kbps = speeds[k]["kbps"];
      EXPECT_NEAR(kbps / row.x1, speeds[k]["x"].get<double>(), 0.05);
      if (k > 0) {
        EXPECT_LT(kbps, speeds[k - 1]["kbps"].get<int>()) << "fastest first, once each";
      }
    }
    EXPECT_EQ(row.slowest, speeds.back()["kbps"].get<int>()) << "down to 1x";
    const CRun plain = Orvane("media", row.env);
    ASSERT_EQ(0, plain.code) << plain.err;
    EXPECT_NE(std::string::npos, plain.out.find(row.plain)) << plain.out;
  }
  // Without a medium there is none to ask for.
  Load("none");
  const CRun none = Orvane("media");
  EXPECT_NE(std::string::npos, none.out.find("write speeds:    none (no medium)")) << none.out;
}

TEST_F(SpeedCli, AnImageGivenToTheWrongCommandIsNamed) {
  Load("cd-r");
  ASSERT_EQ(0, Orvane("mkiso -q -o '" + dir + "/disc.iso' " + Src()).code);
  const CRun burn = Orvane("burn '" + dir + "/disc.iso'");
  EXPECT_EQ(2, burn.code);
  EXPECT_NE(std::string::npos,
            burn.err.find("is an image file: burn would record it as a file inside "
                          "a new image; 'orvane burn-image "))
      << burn.err;
  EXPECT_EQ(0, Medium().DiscStatus());
  const CRun notImage = Orvane("burn-image '" + dir + "/tone.wav'");
  EXPECT_EQ(2, notImage.code);
  EXPECT_NE(std::string::npos, notImage.err.find("is not a disc image (no ISO 9660 or UDF volume "
                                                 "descriptor at block 16); 'orvane audio "))
      << notImage.err;
  EXPECT_EQ(0, Medium().DiscStatus());
  // --force does what was typed.
  EXPECT_EQ(0, Orvane("burn -q --force '" + dir + "/disc.iso'").code);
  EXPECT_EQ(1, Medium().DiscStatus());
}

}  // namespace
