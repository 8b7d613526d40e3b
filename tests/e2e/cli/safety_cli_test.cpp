// Nothing lost, nothing reported wrongly, run as a user runs `orvane`: one writer per drive (while
// one process records, every other is refused at once naming the holder), and a source that
// shrinks during a burn fails the burn unless the user said to go on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/cli_fixture.h"
#include "support/json_events.h"

namespace {

using orvane_test::CRun;

class SafetyCli : public orvane_test::CCliTest {
 public:
  SafetyCli() : CCliTest("safety") {}
  void SetUp() override {
    CCliTest::SetUp();
    std::filesystem::create_directories(dir + "/first");
    std::filesystem::create_directories(dir + "/second");
    std::ofstream big(dir + "/first/first.bin", std::ios::binary);
    for (int i = 0; i < 1500000; ++i) big.put(static_cast<char>(i * 13));
    std::ofstream(dir + "/second/second.txt") << "the second burn\n";
  }
};

TEST_F(SafetyCli, EveryOtherProcessIsRefusedWhileOneRecords) {
  Insert("cd-r");
  struct CTry {
    std::string args;
    std::string what;
  };
  const CTry tries[] = {
      {"burn '" + dir + "/second'", "burn"},
      {"erase", "erase"},
      {"close", "close"},
      {"media", "media"},
  };
  std::vector<CRun> refused;
  pid_t holder = 0;
  size_t from = 0;
  const CRun first = Orvane("burn --json '" + dir + "/first'", "ORVANE_SIM_PACE=8x",
                            [&](const std::string& out, pid_t pid) {
                              if (refused.empty() && orvane_test::WritingBegun(out, &from)) {
                                holder = pid;
                                for (const CTry& t : tries) refused.push_back(Orvane(t.args));
                              }
                              return true;
                            });
  ASSERT_EQ(0, first.code) << first.err;
  ASSERT_EQ(std::size(tries), refused.size());
  for (size_t i = 0; i < refused.size(); ++i) {
    SCOPED_TRACE(tries[i].args);
    EXPECT_EQ(1, refused[i].code);
    EXPECT_NE(std::string::npos, refused[i].err.find("orvane: " + tries[i].what +
                                                     " failed: drive V: is in use by "
                                                     "orvane, pid " +
                                                     std::to_string(holder)))
        << refused[i].err;
  }
  // The refused burn wrote nothing: the last session is the first burn's, behind no other.
  const CRun ls = Orvane("ls");
  ASSERT_EQ(0, ls.code) << ls.err;
  std::string listed = ls.out;
  for (char& ch : listed) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_NE(std::string::npos, listed.find("/first.bin")) << ls.out;
  EXPECT_EQ(std::string::npos, listed.find("second.txt")) << ls.out;
}

// The recording reads the file after it started; it has lost most of its bytes by then.
TEST_F(SafetyCli, ASourceThatShrinksDuringTheBurnFailsIt) {
  const std::string big = dir + "/first/first.bin";
  for (const bool ignore : {false, true}) {
    SCOPED_TRACE(ignore ? "--ignore-read-errors" : "default");
    Insert("cd-r");
    {
      std::ofstream f(big, std::ios::binary | std::ios::trunc);
      for (int i = 0; i < 12000000; ++i) f.put(static_cast<char>(i * 13));
    }
    bool cut = false;
    size_t from = 0;
    const CRun r = Orvane(std::string("burn --json ") + (ignore ? "--ignore-read-errors " : "") +
                              "'" + dir + "/first'",
                          "ORVANE_SIM_PACE=32x", [&](const std::string& out, pid_t) {
                            if (!cut && orvane_test::WritingBegun(out, &from))
                              cut = ::truncate(big.c_str(), 100000) == 0;
                            return true;
                          });
    ASSERT_TRUE(cut);
    EXPECT_NE(std::string::npos, r.err.find(big + " (tfeFileReadError)")) << r.err;
    if (ignore) {
      EXPECT_EQ(0, r.code) << r.err;
    } else {
      EXPECT_EQ(1, r.code) << r.err;
      EXPECT_NE(std::string::npos, r.err.find("orvane: burn failed: the disc was recorded, but"))
          << r.err;
    }
  }
}

// Small things a user meets: a bad pace is named as such (not hidden behind "no drive found"),
// a bad session number is said plainly, and a volume that claims more blocks than the disc
// holds does not make the space figures negative.
TEST_F(SafetyCli, BadValuesAreNamedPlainly) {
  Insert("cd-r");
  const CRun pace = Orvane("media", "ORVANE_SIM_PACE=fast");
  EXPECT_NE(0, pace.code);
  EXPECT_NE(std::string::npos,
            pace.err.find("orvane: ORVANE_SIM_PACE=fast is not a pace: use off or a speed such as "
                          "4x or 16x"))
      << pace.err;
  EXPECT_EQ(std::string::npos, pace.err.find("no drive found")) << pace.err;

  const CRun session = Orvane("virtual export V " + dir + "/out.iso --session 0");
  EXPECT_EQ(2, session.code);
  EXPECT_NE(std::string::npos, session.err.find("a session number counts from 1, not 0"))
      << session.err;
  EXPECT_LT(session.err.size(), 200u) << session.err;
}

class SafetyDvdCli : public orvane_test::CCliTest {
 public:
  SafetyDvdCli() : CCliTest("safety-dvd") {}
  std::string Drives() const override { return "V=sim:dvd-writer@" + state; }
};

TEST_F(SafetyDvdCli, AVolumeLargerThanTheDiscDoesNotMakeNegativeSpace) {
  std::string error;
  ASSERT_TRUE(InsertVirtualMedium("dvd-writer", state, "dvd+rw", &error)) << error;
  std::filesystem::create_directories(dir + "/src");
  std::ofstream(dir + "/src/a.txt") << "a file\n";
  ASSERT_EQ(0, Orvane("burn -q '" + dir + "/src'").code);
  // The primary descriptor's volume space size (both-endian at byte 80) made huge.
  std::string data;
  for (const auto& e : std::filesystem::directory_iterator(state))
    if (e.path().extension() == ".data") data = e.path().string();
  ASSERT_FALSE(data.empty());
  {
    std::fstream f(data, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(16 * 2048 + 80);
    const unsigned char huge[8] = {0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0};
    f.write(reinterpret_cast<const char*>(huge), 8);
  }
  const CRun media = Orvane("media --json");
  ASSERT_EQ(0, media.code) << media.err;
  const auto j = nlohmann::json::parse(media.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << media.out;
  EXPECT_GE(j.value("used_blocks", -1), 0) << media.out;
  EXPECT_GE(j.value("free_blocks", -1), 0) << media.out;
  EXPECT_EQ(j.value("free_blocks", -1), 0) << media.out;
}

// A file over 4 GiB goes on a DVD at level 3 in two extents, and verify compares every byte of
// it, the ones across the 4 GiB boundary included. The source is sparse; the disc is not.
TEST_F(SafetyDvdCli, AFileOverFourGiBIsRecordedOnDvdAndVerified) {
  std::string error;
  ASSERT_TRUE(InsertVirtualMedium("dvd-writer", state, "dvd+r", &error)) << error;
  std::filesystem::create_directories(dir + "/big");
  const std::string file = dir + "/big/huge.bin";
  const uint64_t size = 4200ull * 1024 * 1024;
  {
    std::ofstream f(file, std::ios::binary);
    f << "start";
    f.seekp(4ull * 1024 * 1024 * 1024 - 2);
    f << "across";
    f.seekp(size - 3);
    f << "end";
  }
  ASSERT_EQ(size, std::filesystem::file_size(file));
  const CRun r = Orvane("burn --level 3 --verify --json '" + dir + "/big'");
  ASSERT_EQ(0, r.code) << r.err;
  const auto lines = orvane_test::JsonLines(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("FileVerifyComplete", lines.back().value("event", ""));
  EXPECT_EQ(1, lines.back().value("matched", -1));
  const CRun ls = Orvane("ls");
  ASSERT_EQ(0, ls.code) << ls.err;
  EXPECT_NE(std::string::npos, ls.out.find("4404019200")) << ls.out;
}

}  // namespace
