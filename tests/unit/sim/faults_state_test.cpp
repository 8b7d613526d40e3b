// The fault script (from code, text, a file in the state folder, the environment), pacing
// settings, and the saved state across processes.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/endian.h"
#include "support/sim_test_util.h"

namespace fs = std::filesystem;

namespace {

TEST(SimFaults, TextFormParsesAndRejects) {
  CFaultScript s;
  std::string error;
  ASSERT_TRUE(
      CFaultScript::Parse("fail 2a 3 3/0c/00\n# comment\nnot-ready 4; refuse-write-type 2\n"
                          "refuse-opc\ncapacity 5000\nfail-write-at 77 3/0C/09\nfail 00 2+ 2/04/01",
                          &s, &error))
      << error;
  ASSERT_EQ(s.failures.size(), 2u);
  EXPECT_EQ(s.failures[0].opcode, 0x2A);
  EXPECT_EQ(s.failures[0].nth, 3u);
  EXPECT_EQ(s.failures[0].key, 3);
  EXPECT_EQ(s.failures[0].asc, 0x0C);
  EXPECT_TRUE(s.failures[1].andLater);
  EXPECT_EQ(s.notReadyPolls, 4u);
  EXPECT_EQ(s.refusedWriteTypes, std::vector<uint8_t>{2});
  EXPECT_TRUE(s.refuseOpc);
  EXPECT_EQ(s.capacityLimit, 5000u);
  ASSERT_EQ(s.writeFailures.size(), 1u);
  EXPECT_EQ(s.writeFailures[0].first, 77);
  for (const char* bad : {"fail 2a 0 3/0c/00", "fail 2a 1 3/0c", "fail 2a 1 30/0c/00",
                          "fail 1ff 1 3/0c/00", "not-ready -1", "refuse-write-type x", "capacity 0",
                          "explode", "fail-write-at 1 3/0c", "refuse-opc now"}) {
    CFaultScript t;
    EXPECT_FALSE(CFaultScript::Parse(bad, &t, &error)) << bad;
    EXPECT_NE(error.find("line 1"), std::string::npos) << bad;
  }
}

TEST(SimFaults, ScriptedFailuresHitTheNthCommand) {
  auto r = MakeRecorder("cd-writer", "cd-r");
  std::string error;
  ASSERT_TRUE(r->SetFaultScriptText(
      "fail 2a 3 3/0c/00; fail-write-at 200 3/0C/09; refuse-opc; refuse-write-type 2; "
      "capacity 1000",
      &error))
      << error;
  ASSERT_TRUE(SetWriteParameters(*r, {}).Good());
  ASSERT_TRUE(WriteBlocks(*r, 0, 10).Good());
  ASSERT_TRUE(WriteBlocks(*r, 10, 10).Good());
  EXPECT_EQ(WriteBlocks(*r, 20, 10).Sense(), "3/0C/00");   // the third WRITE(10)
  ASSERT_TRUE(WriteBlocks(*r, 20, 10).Good());             // and only that one
  EXPECT_EQ(WriteBlocks(*r, 30, 971).Sense(), "5/21/00");  // the disc fills up early
  EXPECT_EQ(WriteBlocks(*r, 30, 180).Sense(), "3/0C/09");  // covers block 200
  EXPECT_EQ(Send(*r, {0x54, 1, 0, 0, 0, 0, 0, 0, 0, 0}).Sense(), "5/24/00");
  CWriteParams sao;
  sao.writeType = 2;
  sao.trackMode = 0;
  sao.blockType = 0;
  EXPECT_EQ(SetWriteParameters(*r, sao).Sense(), "5/26/00");
  auto t = TrackInfo(*r, 1);
  EXPECT_EQ(LoadBE32(t.data.data() + 16), 1000u - 30u);
  // Without the script OPC works.
  r->SetFaultScript(CFaultScript{});
  EXPECT_TRUE(Send(*r, {0x54, 1, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
}

TEST(SimFaults, NotReadyPollsAndEveryLaterFailure) {
  auto r = MakeRecorder("cd-writer", "cd-r");
  std::string error;
  ASSERT_TRUE(r->SetFaultScriptText("not-ready 2\nfail 25 2+ 4/3E/01", &error));
  EXPECT_EQ(Send(*r, {0, 0, 0, 0, 0, 0}).Sense(), "2/04/01");
  EXPECT_EQ(Send(*r, {0, 0, 0, 0, 0, 0}).Sense(), "2/04/01");
  EXPECT_EQ(Send(*r, {0, 0, 0, 0, 0, 0}).Sense(), "ok");
  EXPECT_TRUE(Send(*r, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8).Good());
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(Send(*r, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8).Sense(), "4/3E/01");
}

TEST(SimFaults, FaultFileInStateFolderAndEnvironment) {
  std::string dir = ScratchDir("faults-file");
  {
    std::ofstream f(dir + "/faults");
    f << "fail 12 1 4/44/00\n";
  }
  auto r = MakeRecorder("cd-writer", "none", dir);
  EXPECT_EQ(Send(*r, {0x12, 0, 0, 0, 36, 0}, 36).Sense(), "4/44/00");
  EXPECT_TRUE(Send(*r, {0x12, 0, 0, 0, 36, 0}, 36).Good());
  {
    std::ofstream f(dir + "/faults");
    f << "fail 12 one 4/44/00\n";
  }
  std::string error;
  EXPECT_FALSE(CEmulatedRecorder::Open("cd-writer", dir, &error));
  EXPECT_NE(error.find("fault script"), std::string::npos);
  fs::remove(dir + "/faults");
  ::setenv("ORVANE_SIM_FAULTS", "fail 00 1 2/3A/00", 1);
  auto e = MakeRecorder("cd-writer", "cd-r");
  ::unsetenv("ORVANE_SIM_FAULTS");
  EXPECT_EQ(Send(*e, {0, 0, 0, 0, 0, 0}).Sense(), "2/3A/00");
}

TEST(SimFaults, TimingLinesAndCapacityLimitIsNotSaved) {
  std::string dir = ScratchDir("faults-timing");
  {
    std::ofstream f(dir + "/faults");
    f << "becoming-ready 1\nbusy 1\ncapacity 500\n";
  }
  {
    auto r = MakeRecorder("cd-writer", "cd-rw", dir);
    EXPECT_EQ(Send(*r, {0, 0, 0, 0, 0, 0}).Sense(), "2/04/01");
    EXPECT_EQ(Send(*r, {0, 0, 0, 0, 0, 0}).Sense(), "ok");
    EXPECT_EQ(LoadBE32(TrackInfo(*r, 1).data.data() + 16), 500u);
    ASSERT_TRUE(Send(*r, {0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
    EXPECT_EQ(Send(*r, {0, 0, 0, 0, 0, 0}).Sense(), "2/04/07");
    EXPECT_EQ(Send(*r, {0, 0, 0, 0, 0, 0}).Sense(), "ok");
  }
  fs::remove(dir + "/faults");
  auto r = MakeRecorder("cd-writer", "none", dir);
  EXPECT_EQ(LoadBE32(TrackInfo(*r, 1).data.data() + 16), 359849u);  // the disc is whole again
}

TEST(SimFaults, PaceSettingIsValidated) {
  struct Row {
    const char* value;
    bool ok;
    double factor;
  } rows[] = {{"off", true, 0},    {"4x", true, 4},    {"16X", true, 16},
              {"2.5x", true, 2.5}, {"fast", false, 0}, {"-4x", false, 0}};
  for (const auto& row : rows) {
    ::setenv("ORVANE_SIM_PACE", row.value, 1);
    std::string error;
    auto r = CEmulatedRecorder::Open("cd-writer", "", &error);
    ::unsetenv("ORVANE_SIM_PACE");
    EXPECT_EQ(static_cast<bool>(r), row.ok) << row.value;
    if (r) {
      EXPECT_EQ(r->Timing().paceFactor, row.factor) << row.value;
    } else {
      EXPECT_NE(error.find("ORVANE_SIM_PACE"), std::string::npos);
    }
  }
}

// Runs `body` in a child process; returns its exit status (0 = all its checks held).
int InChild(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(SimSavedState, MediumSurvivesBetweenProcesses) {
  std::string dir = ScratchDir("saved-state");
  // Process 1: records and closes a track, exits normally.
  ASSERT_EQ(InChild([&] {
              std::string error;
              auto r = CEmulatedRecorder::Open("cd-writer", dir, &error);
              if (!r || !r->LoadMedium("cd-r", &error)) return 1;
              TakePowerOnAttention(*r);
              if (!SetWriteParameters(*r, {}).Good() || !WriteBlocks(*r, 0, 300, 2048, 3).Good())
                return 2;
              if (!CloseTrack(*r, 1).Good()) return 3;
              return 0;
            }),
            0);
  // Process 2: sees the track; writes more but is killed before a cache flush.
  ASSERT_EQ(InChild([&] {
              std::string error;
              auto r = CEmulatedRecorder::Open("cd-writer", dir, &error);
              if (r) TakePowerOnAttention(*r);
              if (!r) return 1;
              auto t = TrackInfo(*r, 2);
              if (!t.Good() || LoadBE32(t.data.data() + 12) != 307) return 2;
              if (!SetWriteParameters(*r, {}).Good() || !WriteBlocks(*r, 307, 300).Good()) return 3;
              ::_exit(0);  // no destructor, no SYNCHRONIZE CACHE: like pulling the plug
            }),
            0);
  {
    auto r = MakeRecorder("cd-writer", "none", dir);
    auto t = TrackInfo(*r, 2);
    ASSERT_TRUE(t.Good());
    EXPECT_EQ(LoadBE32(t.data.data() + 12), 307u);  // the old state, whole
    auto rd = Send(*r, {0x28, 0, 0, 0, 0, 9, 0, 0, 1, 0}, 2048);
    ASSERT_TRUE(rd.Good()) << rd.Sense();
    EXPECT_EQ(rd.data[0], 9 + 3);
  }
  // Process 3: the same write followed by SYNCHRONIZE CACHE survives the kill.
  ASSERT_EQ(InChild([&] {
              std::string error;
              auto r = CEmulatedRecorder::Open("cd-writer", dir, &error);
              if (r) TakePowerOnAttention(*r);
              if (!r || !SetWriteParameters(*r, {}).Good() || !WriteBlocks(*r, 307, 300).Good())
                return 1;
              if (!Send(*r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good()) return 2;
              ::_exit(0);
            }),
            0);
  // The flush also ended the track-at-once track: its 300 blocks and the 2 run-out blocks.
  auto r = MakeRecorder("cd-writer", "none", dir);
  EXPECT_EQ(LoadBE32(TrackInfo(*r, 2).data.data() + 24), 302u);
  auto last = Send(*r, {0x28, 0, 0, 0, 0x02, 0x5E, 0, 0, 1, 0}, 2048);  // LBA 606
  ASSERT_TRUE(last.Good()) << last.Sense();
  EXPECT_EQ(last.data[0], static_cast<uint8_t>(606));
  // A half-written metadata temp file left by a killed process changes nothing.
  {
    std::ofstream junk(dir + "/medium.json.tmp.999");
    junk << "{\"version\": 1, \"ty";
  }
  EXPECT_EQ(LoadBE32(TrackInfo(*MakeRecorder("cd-writer", "none", dir), 2).data.data() + 24), 302u);
  // Only the current data file is kept after blanking a new medium in.
  std::string error;
  ASSERT_TRUE(r->LoadMedium("cd-rw", &error)) << error;
  int dataFiles = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".data") ++dataFiles;
  EXPECT_EQ(dataFiles, 1);
}

// Another process opens the drive of dir, records 300 blocks and closes track 1; 0 when it could.
int RecordATrackInAnotherProcess(const std::string& dir) {
  return InChild([&] {
    std::string error;
    auto r = CEmulatedRecorder::Open("cd-writer", dir, &error);
    if (r) TakePowerOnAttention(*r);
    if (!r || !SetWriteParameters(*r, {}).Good() || !WriteBlocks(*r, 0, 300).Good()) return 1;
    return CloseTrack(*r, 1).Good() ? 0 : 2;
  });
}

TEST(SimSavedState, ARecorderThatOnlyLookedDoesNotOverwriteAnotherProcessesState) {
  std::string dir = ScratchDir("saved-no-clobber");
  auto looker = MakeRecorder("cd-writer", "cd-r", dir);
  ASSERT_TRUE(DiscInfo(*looker).Good());
  ASSERT_EQ(RecordATrackInAnotherProcess(dir), 0);
  looker.reset();  // its destructor must not write its stale blank disc back
  auto r = MakeRecorder("cd-writer", "none", dir);
  EXPECT_EQ(LoadBE32(TrackInfo(*r, 1).data.data() + 24), 302u);
}

// Two processes opened the drive; one recorded and closed a track. The other must write behind
// that track, not over it from the blank disc it loaded earlier.
TEST(SimSavedState, ARecorderThatLookedEarlierSeesWhatAnotherProcessRecorded) {
  std::string dir = ScratchDir("saved-reload");
  auto looker = MakeRecorder("cd-writer", "cd-r", dir);
  ASSERT_TRUE(DiscInfo(*looker).Good());
  ASSERT_EQ(RecordATrackInAnotherProcess(dir), 0);
  auto t2 = TrackInfo(*looker, 2);
  ASSERT_TRUE(t2.Good()) << t2.Sense();
  const uint32_t next = LoadBE32(t2.data.data() + 12);
  EXPECT_GT(next, 300u);
  ASSERT_TRUE(SetWriteParameters(*looker, {}).Good());
  EXPECT_FALSE(WriteBlocks(*looker, 0, 4).Good());  // track 1 is recorded now
  ASSERT_TRUE(WriteBlocks(*looker, next, 300).Good());
  ASSERT_TRUE(CloseTrack(*looker, 2).Good());
  looker.reset();
  auto r = MakeRecorder("cd-writer", "none", dir);
  EXPECT_EQ(LoadBE32(TrackInfo(*r, 1).data.data() + 24), 302u);
  EXPECT_EQ(LoadBE32(TrackInfo(*r, 2).data.data() + 24), 302u);
}

// Another process (`orvane virtual insert` beside a server of the drive) put another disc in, or
// took it out: this recorder's host learns of it as from a tray cycle, once: the GESN media event
// and the unit attention 6/28/00, then the new disc's answers. A track being written on the disc
// taken out ends with it.
TEST(SimSavedState, ADiscSwappedByAnotherProcessIsAMediumChange) {
  std::string dir = ScratchDir("saved-swap");
  auto server = MakeRecorder("dvd-writer", "cd-r", dir);
  ASSERT_TRUE(SetWriteParameters(*server, {}).Good());
  ASSERT_TRUE(WriteBlocks(*server, 0, 4).Good());
  auto insert = [&](const char* medium) {
    return InChild([&] {
      std::string error;
      auto r = CEmulatedRecorder::Open("dvd-writer", dir, &error);
      return r && r->LoadMedium(medium, &error) && r->Save(&error) ? 0 : 1;
    });
  };
  const std::vector<uint8_t> events = {0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, 8, 0};
  ASSERT_EQ(insert("dvd+r"), 0);
  auto e = SendCdb(*server, events, 8);
  ASSERT_TRUE(e.Good()) << e.Sense();
  EXPECT_EQ(e.data[4], 0x02);  // new medium
  EXPECT_EQ(Send(*server, {0, 0, 0, 0, 0, 0}).Sense(), "6/28/00");
  auto profile = Send(*server, {0x46, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 8);
  ASSERT_TRUE(profile.Good()) << profile.Sense();
  EXPECT_EQ(LoadBE16(profile.data.data() + 6), 0x1B);  // DVD+R
  EXPECT_EQ(SendCdb(*server, events, 8).data[4], 0x00);
  EXPECT_EQ(DiscInfo(*server).data[2] & 3, 0);  // blank: nothing of the other disc

  ASSERT_EQ(insert("none"), 0);
  e = SendCdb(*server, events, 8);
  EXPECT_EQ(e.data[4], 0x03);  // medium removal
  EXPECT_EQ(Send(*server, {0, 0, 0, 0, 0, 0}).Sense(), "2/3A/00");
}

// A state folder that takes no more (here the metadata's temporary file leads to /dev/full):
// the command that had to save answers a write error instead of success, and nothing is lost
// once the folder takes the save again.
TEST(SimSavedState, AFailedSaveFailsTheCommandThatNeededIt) {
  std::string dir = ScratchDir("saved-full");
  auto r = MakeRecorder("cd-writer", "cd-r", dir);
  ASSERT_TRUE(SetWriteParameters(*r, {}).Good());
  ASSERT_TRUE(WriteBlocks(*r, 0, 300).Good());
  const std::string tmp = dir + "/medium.json.tmp." + std::to_string(::getpid());
  auto full = [&] {
    fs::remove(tmp);
    fs::create_symlink("/dev/full", tmp);
  };
  full();
  const auto sync = Send(*r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ("3/0C/00", sync.Sense());
  full();
  EXPECT_EQ("3/0C/00", CloseSession(*r).Sense());
  fs::remove(tmp);
  ASSERT_TRUE(Send(*r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
  r.reset();
  auto again = MakeRecorder("cd-writer", "none", dir);
  EXPECT_EQ(LoadBE32(TrackInfo(*again, 1).data.data() + 24), 302u);
}

TEST(SimSavedState, LeadInTextsAndCodesSurvive) {
  std::string dir = ScratchDir("saved-lead-in");
  std::string error;
  {
    auto m = CSimMedium::Create("cd-r", dir, &error);
    ASSERT_TRUE(m) << error;
    CSimSession& s = m->Info().sessions.back();
    s.cdText.assign(36, 0);
    s.cdText[0] = 0x80;
    s.cdText[35] = 0xFE;
    s.mcn = "4006381333931";
    s.tracks.back().pregap = 150;
    s.tracks.back().isrc = "DEA123456789";
    ASSERT_TRUE(m->Save(&error)) << error;
  }
  auto m = CSimMedium::LoadSaved(dir, &error);
  ASSERT_TRUE(m) << error;
  const CSimSession& s = m->Info().sessions.back();
  ASSERT_EQ(s.cdText.size(), 36u);
  EXPECT_EQ(s.cdText[0], 0x80);
  EXPECT_EQ(s.cdText[35], 0xFE);
  EXPECT_EQ(s.mcn, "4006381333931");
  EXPECT_EQ(s.tracks.back().pregap, 150u);
  EXPECT_EQ(s.tracks.back().isrc, "DEA123456789");
}

TEST(SimSavedState, CorruptMetadataIsReportedNotLoaded) {
  std::string dir = ScratchDir("corrupt-state");
  {
    std::ofstream f(dir + "/medium.json");
    f << "{\"version\": 1, \"type\": \"cd-r\"}";
  }
  std::string error;
  EXPECT_FALSE(CEmulatedRecorder::Open("cd-writer", dir, &error));
  EXPECT_NE(error.find("medium.json"), std::string::npos);
  {
    std::ofstream f(dir + "/medium.json");
    f << "not json";
  }
  EXPECT_FALSE(CEmulatedRecorder::Open("cd-writer", dir, &error));
}

TEST(SimSavedState, OpenRefusesUnknownProfileAndMedium) {
  std::string error;
  EXPECT_FALSE(CEmulatedRecorder::Open("plotter", "", &error));
  EXPECT_NE(error.find("plotter"), std::string::npos);
  auto r = MakeRecorder("cd-writer", "none");
  EXPECT_FALSE(r->LoadMedium("cd-z", &error));
  EXPECT_NE(error.find("cd-z"), std::string::npos);
  EXPECT_FALSE(r->LoadMedium("audio-cd:/nonexistent.wav", &error));
  std::string dir = ScratchDir("bad-wave");
  {
    std::ofstream f(dir + "/mono.wav", std::ios::binary);
    f << "RIFF\x24\0\0\0WAVEfmt ";
  }
  EXPECT_FALSE(r->LoadMedium("audio-cd:" + dir + "/mono.wav", &error));
  EXPECT_EQ(Send(*r, {0, 0, 0, 0, 0, 0}).Sense(), "2/3A/00");
}

}  // namespace
