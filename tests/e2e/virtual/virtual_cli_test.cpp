// `orvane virtual ...` and the default drive V, driven as a user drives the binary: each run is a
// fresh process with XDG_STATE_HOME and HOME pointed into a temp folder, so nothing reaches the
// real home. Independent tools (xorriso, sox, cd-info) make fixtures and read what is exported.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "platform/devices/device_namespace.h"
#include "support/checkers.h"
#include "support/run_process.h"
#include "support/sim_test_util.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using orvane_test::CEnv;
using orvane_test::CRun;
using orvane_test::Slurp;

// Runs argv (argv[0] an absolute path) in cwd with the environment changed by env; stdout and
// stderr are kept apart. uid != 0 runs the child as that user (only possible as root).
CRun Exec(const std::vector<std::string>& argv, const CEnv& env, const std::string& cwd,
          uid_t uid = 0) {
  orvane_test::CRunOptions o;
  o.env = env;
  o.cwd = cwd;
  o.uid = uid;
  return orvane_test::Run(argv, o);
}

// Splits at whitespace and knows no quoting, so an argument that itself contains a space cannot be
// passed through Orvane(); paths put into a command line must be free of spaces.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

using orvane_test::HaveTool;

// Counts newline characters, so a last line without its line end is not counted: the checks for 1
// below ask for one line that is properly ended.
size_t Lines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Base of all tests here. A test drives the binary through Orvane(), and since each run is a new
// process, the only things carried from one run to the next are the files under m_dir and the
// variables in m_env. Tests change m_env between runs to choose another drive or to allow the
// default one.
class VirtualCliTest : public ::testing::Test {
 protected:
  CTempDir m_temp{"orvane-virtual"};
  void SetUp() override {
    m_dir = m_temp.path();
    // With an empty m_dir the paths below would turn into /home and /state of the real system, so
    // the set-up stops before it creates anything.
    ASSERT_FALSE(m_dir.empty());
    ::chmod(m_dir.c_str(), 0755);  // the read-only tests run the binary as another user
    fs::create_directories(m_dir + "/home");
    // ORVANE_DRIVES is set but empty, which keeps the default drive V from being made; a test that
    // wants V sets it to nullopt, which takes the variable out of the environment. The state
    // folder is not created here: a test that needs it before the first run makes it itself.
    m_env = {{"XDG_STATE_HOME", m_dir + "/state"},
             {"HOME", m_dir + "/home"},
             {"ORVANE_DRIVES", ""},
             {"ORVANE_SIM_FAULTS", std::nullopt},
             {"ORVANE_SIM_PACE", std::nullopt}};
  }

  // Reads m_env at every call, so a change applies from the next run on. The child runs in m_dir,
  // which is why relative names such as in.iso or out.iso land in the temp folder.
  CRun Orvane(const std::string& args, uid_t uid = 0) const {
    std::vector<std::string> argv{ORVANE_CLI_PATH};
    for (auto& w : Words(args)) argv.push_back(w);
    return Exec(argv, m_env, m_dir, uid);
  }
  // The checks are EXPECT because ASSERT cannot be used in a function that returns a value. After
  // a failure the result is an empty array, so a caller must assert the size before it indexes an
  // entry.
  nlohmann::json ListJson(uid_t uid = 0) const {
    const CRun r = Orvane("virtual list --json", uid);
    EXPECT_EQ(r.code, 0) << r.err;
    // The false turns exceptions off: text that is not JSON gives a discarded value, for which
    // is_object() is false, and the next line reports the output.
    nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    EXPECT_TRUE(j.is_object() && j.contains("drives")) << r.out;
    return j.is_object() && j.contains("drives") ? j["drives"] : nlohmann::json::array();
  }
  // A small ISO made by an independent tool; "" when xorriso is missing.
  std::string MakeIso(const std::string& name) const {
    if (!HaveTool("xorriso")) return "";
    fs::create_directories(m_dir + "/src/docs");
    std::ofstream(m_dir + "/src/readme.txt") << "hello from the test\n";
    std::ofstream(m_dir + "/src/docs/big.bin") << std::string(100000, 'x');
    const std::string iso = m_dir + "/" + name;
    const CRun r = Exec(
        {"/usr/bin/xorriso", "-as", "mkisofs", "-quiet", "-o", iso, "-V", "VTEST", m_dir + "/src"},
        {}, m_dir);
    // A run of xorriso that fails also gives "", so a caller has a single value to test before it
    // uses the image.
    return r.code == 0 ? iso : "";
  }

  std::string m_dir;
  CEnv m_env;
};

// Without -d a command uses ORVANE_DRIVE, else a real writer, else V, else the first virtual
// writer; adding a drive does not move the default away from the user's disc in V.
TEST_F(VirtualCliTest, TheDefaultDriveStaysOnVAndDrivesMarksIt) {
  // Collects every letter marked as default, not just the first, so that two marked drives fail
  // the comparison as well.
  auto defaults = [this] {
    std::vector<std::string> marked;
    const CRun r = Orvane("drives --json");
    EXPECT_EQ(r.code, 0) << r.err;
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    for (const auto& d : doc["drives"])
      if (d.value("default", false)) marked.push_back(d["letter"]);
    return marked;
  };
  auto used = [this] {
    const CRun r = Orvane("media --json");
    EXPECT_EQ(r.code, 0) << r.err;
    return nlohmann::json::parse(r.out, nullptr, false).value("drive", "?");
  };
  // The reader A is made first and comes first in the alphabet, so E can only be chosen below
  // because it is a writer.
  ASSERT_EQ(Orvane("virtual new A --profile reader").code, 0);
  ASSERT_EQ(Orvane("virtual new E --profile cd-writer --medium cd-r").code, 0);
  EXPECT_EQ(used(), "E");  // no V: the first virtual writer, not the reader A
  ASSERT_EQ(Orvane("virtual new V --profile dvd-writer --medium cd-r").code, 0);
  // D comes before V in the alphabet and E was made before V, so neither letter order nor age
  // explains the choice of V in the next check.
  ASSERT_EQ(Orvane("virtual new D --profile dvd-writer --medium dvd+r").code, 0);
  EXPECT_EQ(used(), "V");
  EXPECT_EQ(defaults(), std::vector<std::string>{"V"});
  const CRun plain = Orvane("drives");
  EXPECT_NE(plain.out.find("(writer, CDVDWriter, the default without -d)"), std::string::npos)
      << plain.out;
  // The lower-case letter is deliberate: the variable has to match drive D whatever its case.
  m_env["ORVANE_DRIVE"] = "d";
  EXPECT_EQ(used(), "D");
  EXPECT_EQ(defaults(), std::vector<std::string>{"D"});
  // A letter without a drive must end in an error; falling back to V would send a command to a
  // disc the user did not name.
  m_env["ORVANE_DRIVE"] = "Q";
  const CRun none = Orvane("media");
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.err.find("orvane: ORVANE_DRIVE=Q names no drive"), std::string::npos) << none.err;
  EXPECT_EQ(Orvane("media -d V").code, 0);  // -d wins over ORVANE_DRIVE
}

TEST_F(VirtualCliTest, NewListInsertRemoveRoundTrip) {
  // Made as w and listed as W below. The second attempt uses the other case and another profile,
  // so the letter alone decides that the drive exists.
  ASSERT_EQ(Orvane("virtual new w --profile cd-writer").code, 0);
  const CRun again = Orvane("virtual new W --profile reader");
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;

  nlohmann::json drives = ListJson();
  ASSERT_EQ(drives.size(), 1u) << drives.dump();
  EXPECT_EQ(drives[0]["letter"], "W");
  EXPECT_EQ(drives[0]["profile"], "cd-writer");
  EXPECT_EQ(drives[0]["origin"], "registry");
  EXPECT_EQ(drives[0]["state"], m_dir + "/state/orvane/drive-W");
  EXPECT_EQ(drives[0]["medium"]["type"], "none");

  // The rows run in order on the same drive, each replacing the disc of the one before. A null
  // type marks the row that must be refused: DVD-R in upper case is not taken for the template
  // dvd-r. The CD writer accepts dvd+rw, so inserting is not limited to media the drive can write.
  // The last row leaves the blank cd-r that the text listing expects.
  const struct {
    const char* medium;
    const char* type;
    const char* status;
  } media[] = {{"cd-rw", "cd-rw", "blank"},
               {"dvd+rw", "dvd+rw", "blank"},
               {"DVD-R", nullptr, nullptr},
               {"none", "none", "none"},
               {"cd-r", "cd-r", "blank"}};
  for (const auto& m : media) {
    const CRun r = Orvane(std::string("virtual insert W ") + m.medium + " --json");
    if (!m.type) {  // unknown template: clear error, previous disc kept
      EXPECT_EQ(r.code, 1) << m.medium;
      EXPECT_NE(r.err.find("cd-rw, dvd-r"), std::string::npos) << r.err;
      continue;
    }
    EXPECT_EQ(r.code, 0) << m.medium << ": " << r.err;
    const nlohmann::json inserted = nlohmann::json::parse(r.out, nullptr, false);
    // Indexing a value that is not an object would throw and end the test; comparing a null
    // instead gives an ordinary failure that shows the output.
    EXPECT_EQ(inserted.is_object() ? inserted["medium"]["type"] : nlohmann::json(), m.type)
        << r.out;
    drives = ListJson();
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0]["medium"]["type"], m.type) << m.medium;
    EXPECT_EQ(drives[0]["medium"]["status"], m.status) << m.medium;
  }
  // The text listing names letter, profile, disc and folder on one line.
  const CRun text = Orvane("virtual list");
  // The whole output is compared, so the padding between the columns is fixed by this test too.
  EXPECT_EQ(text.out, "W  cd-writer         cd-r, blank  " + m_dir + "/state/orvane/drive-W\n");

  ASSERT_EQ(Orvane("virtual remove w").code, 0);
  EXPECT_FALSE(fs::exists(m_dir + "/state/orvane/drive-W"));
  EXPECT_TRUE(ListJson().empty());
  // The second removal fails, which shows that the registry entry went away together with the
  // folder.
  EXPECT_EQ(Orvane("virtual remove W").code, 1);
}

TEST_F(VirtualCliTest, UsageAndFailureCodes) {
  // Several cases need this drive: it is empty for the export without a medium, and its folder is
  // the one that the new drive B tries to share.
  ASSERT_EQ(Orvane("virtual new A --profile reader").code, 0);
  // Code 2 stands for a command line that is wrong in itself, code 1 for a well-formed command
  // that could not be carried out. The state path with "/./" in it names the folder of drive A in
  // another spelling, so comparing the paths as plain text would miss the clash.
  const struct {
    const char* args;
    int code;
    const char* says;  // part of the error line ("": the parser's own words)
  } cases[] = {
      {"virtual", 2, ""},
      {"virtual new B", 2, "--profile"},
      {"virtual new B --profile toaster", 2, "profiles: reader"},
      {"virtual new 7 --profile reader", 2, "A to Z"},
      {"virtual new BB --profile reader", 2, "A to Z"},
      {"virtual insert Q cd-r", 1, "no emulated drive Q"},
      {"virtual export Q out.iso", 1, "no emulated drive Q"},
      {"virtual export A out.iso", 1, "no medium"},
      {"virtual export A out.iso --session 0", 2, ""},
      {"virtual insert A /no/such/file.iso", 1, "/no/such/file.iso"},
      {"virtual remove Q", 1, "no virtual drive Q"},
      {"virtual new B --profile reader --state state/orvane/./drive-A", 1,
       "state folder of drive A"},
      {"virtual new C --profile reader --state mine --medium cd-q", 1, "cannot insert cd-q"},
  };
  for (const auto& c : cases) {
    const CRun r = Orvane(c.args);
    EXPECT_EQ(r.code, c.code) << c.args << ": " << r.err;
    if (*c.says) {
      EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    }
    // Only failures with code 1 are held to a single line; a usage error may print more.
    if (c.code == 1) {
      EXPECT_EQ(Lines(r.err), 1u) << c.args << ": " << r.err;
    }
  }
  // The one drive left is A from the start of the test; neither B nor C may appear.
  EXPECT_EQ(ListJson().size(), 1u) << "failed commands changed nothing";
  EXPECT_FALSE(fs::exists(m_dir + "/mine"))
      << "a folder made for a drive that failed is taken away";
}

TEST_F(VirtualCliTest, ExportOfAnInsertedIsoGivesTheSameBytes) {
  const std::string iso = MakeIso("in.iso");
  if (iso.empty()) ORVANE_CHECKER_MISSING() << "xorriso is not installed";
  // Once on a drive of the registry, once on a drive that only ORVANE_DRIVES names.
  fs::create_directories(m_dir + "/env-state");
  m_env["ORVANE_DRIVES"] = "E=sim:reader@" + m_dir + "/env-state";
  ASSERT_EQ(Orvane("virtual new R --profile dvd-writer").code, 0);
  for (const char* letter : {"R", "E"}) {
    const CRun ins = Orvane(std::string("virtual insert ") + letter + " in.iso");
    ASSERT_EQ(ins.code, 0) << ins.err;
    const std::string out = m_dir + "/out-" + letter + ".iso";
    const CRun exp = Orvane(std::string("virtual export ") + letter + " " + out);
    ASSERT_EQ(exp.code, 0) << exp.err;
    EXPECT_EQ(Slurp(out), Slurp(iso)) << letter;
    EXPECT_EQ(Orvane(std::string("virtual export ") + letter + " x.iso --session 2").code, 1);
  }
  // Entries come in letter order across both sources, so E of ORVANE_DRIVES stands before R of the
  // registry.
  const nlohmann::json drives = ListJson();
  ASSERT_EQ(drives.size(), 2u) << drives.dump();
  EXPECT_EQ(drives[0]["letter"], "E");
  EXPECT_EQ(drives[0]["origin"], "ORVANE_DRIVES");
  EXPECT_EQ(drives[0]["medium"]["type"], "cd-rom");
  EXPECT_TRUE(drives[0]["medium"]["pressed"].get<bool>());
  EXPECT_EQ(drives[0]["medium"]["sessions"].size(), 1u);
  // An ISO block has 2048 bytes, so the session must cover exactly the image file, with no padding
  // counted in.
  EXPECT_EQ(drives[0]["medium"]["sessions"][0]["blocks"], fs::file_size(iso) / 2048);

  // A letter of ORVANE_DRIVES is not free for a virtual drive, and is removed there, not here.
  EXPECT_EQ(Orvane("virtual new E --profile reader").code, 1);
  const CRun rm = Orvane("virtual remove E");
  EXPECT_EQ(rm.code, 1);
  EXPECT_NE(rm.err.find("ORVANE_DRIVES"), std::string::npos) << rm.err;
  // An in-memory or real drive has no disc to insert into.
  m_env["ORVANE_DRIVES"] = "M=sim:reader;N=/dev/null";
  // M has no "@folder" after its profile and N is a device path, so neither has a state folder
  // that could hold a disc. The error has to name the drive.
  for (const char* letter : {"M", "N"}) {
    const CRun r = Orvane(std::string("virtual insert ") + letter + " cd-r");
    EXPECT_EQ(r.code, 1) << letter;
    EXPECT_NE(r.err.find(std::string("drive ") + letter), std::string::npos) << r.err;
  }
}

TEST_F(VirtualCliTest, SessionsOfARecordedDiscExportOneByOne) {
  ASSERT_EQ(Orvane("virtual new W --profile cd-writer --medium cd-r").code, 0);
  const std::string state = m_dir + "/state/orvane/drive-W";
  {  // two track-at-once sessions of 300 and 320 blocks (a CD track lasts 4 s at least),
     // recorded as another process would
    std::string error;
    // Opens the same state folder, with the same profile, that the binary made for W. The recorder
    // goes out of scope at the end of the block, before the next run of the binary reads the
    // folder.
    auto r = CEmulatedRecorder::Open("cd-writer", state, &error);
    ASSERT_TRUE(r) << error;
    TakePowerOnAttention(*r);
    // An ASSERT that fails inside a helper only leaves the helper; this wrapper ends the test too,
    // so that the checks below do not run on a half-recorded disc.
    ASSERT_NO_FATAL_FAILURE(RecordTwoSessions(*r));
  }
  const nlohmann::json drives = ListJson();
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0]["medium"]["status"], "appendable");
  // Session 2 does not follow at block 300: 11702 - 300 = 11402 blocks between the two belong to
  // neither session's data. Both sessions are closed, yet the disc still counts as appendable.
  EXPECT_EQ(
      drives[0]["medium"]["sessions"],
      nlohmann::json::parse(R"([{"number":1,"start":0,"blocks":300,"closed":true,"audio":false},
                                      {"number":2,"start":11702,"blocks":320,"closed":true,"audio":false}])"));

  // The sizes show that an export holds the blocks of one session only, without the gap: 300 *
  // 2048 = 614400 bytes and 320 * 2048 = 655360. Without --session the last one is taken.
  const struct {
    const char* args;
    const char* says;
    uintmax_t bytes;
  } exports[] = {
      {"virtual export W s1.iso --session 1", "drive W: session 1 exported to s1.iso\n",
       300 * 2048},
      {"virtual export W last.iso",
       "drive W: last session exported to last.iso (it starts at block 11702 of the disc)\n",
       320 * 2048},
  };
  for (const auto& e : exports) {
    const CRun r = Orvane(e.args);
    ASSERT_EQ(r.code, 0) << e.args << ": " << r.err;
    EXPECT_EQ(r.out, e.says);
    // Word 3 of the command is the output name: virtual, export, W, s1.iso.
    EXPECT_EQ(fs::file_size(m_dir + "/" + Words(e.args)[3]), e.bytes) << e.args;
  }
  EXPECT_EQ(Orvane("virtual export W s3.iso --session 3").code, 1);
}

TEST_F(VirtualCliTest, ALetterOfOrvaneDrivesHidesTheVirtualDriveOfThatLetter) {
  ASSERT_EQ(Orvane("virtual new E --profile cd-writer --medium cd-rw").code, 0);
  fs::create_directories(m_dir + "/env-state");
  m_env["ORVANE_DRIVES"] = "E=sim:dvd-writer@" + m_dir + "/env-state";
  // Run directly and not through ListJson(), because the warning on stderr is checked as well;
  // stdout must remain pure JSON beside it.
  const CRun list = Orvane("virtual list --json");
  ASSERT_EQ(list.code, 0);
  EXPECT_EQ(list.err, "orvane: virtual drive E is hidden by E=sim:dvd-writer@" + m_dir +
                          "/env-state of ORVANE_DRIVES\n");
  const nlohmann::json drives = nlohmann::json::parse(list.out, nullptr, false)["drives"];
  // Both drives with the letter E are listed, the hidden one of the registry first.
  ASSERT_EQ(drives.size(), 2u) << list.out;
  EXPECT_EQ(drives[0]["origin"], "registry");
  EXPECT_FALSE(drives[0]["hidden_by"].is_null());
  EXPECT_EQ(drives[1]["origin"], "ORVANE_DRIVES");
  EXPECT_TRUE(drives[1]["hidden_by"].is_null());
  // insert goes where every other command goes: to the drive ORVANE_DRIVES names.
  ASSERT_EQ(Orvane("virtual insert E dvd+r").code, 0);
  const nlohmann::json after = ListJson();
  ASSERT_EQ(after.size(), 2u);
  // The disc of the hidden drive is still the cd-rw it was made with, so the insert did not touch
  // it.
  EXPECT_EQ(after[0]["medium"]["type"], "cd-rw");
  EXPECT_EQ(after[1]["medium"]["type"], "dvd+r");
}

TEST_F(VirtualCliTest, AudioTemplateExportsABinAndCueThatCdInfoReads) {
  if (!HaveTool("sox") || !HaveTool("cd-info"))
    ORVANE_CHECKER_MISSING() << "sox or cd-info is not installed";
  // Makes stereo tones with 16-bit samples at 44100 Hz, the format of CD audio: 3 seconds for
  // a.wav and 2 for b.wav. The different lengths let the later checks tell the tracks apart.
  for (const char* w : {"a.wav", "b.wav"})
    ASSERT_EQ(Exec({"/usr/bin/sox", "-n", "-r", "44100", "-c", "2", "-b", "16", m_dir + "/" + w,
                    "synth", w[0] == 'a' ? "3" : "2", "sine", "440"},
                   {}, m_dir)
                  .code,
              0);
  ASSERT_EQ(Orvane("virtual new A --profile cd-writer").code, 0);
  // The files after the colon become the tracks in the order given; the start of track 2 at block
  // 225 below depends on a.wav being first.
  const CRun ins = Orvane("virtual insert A audio-cd:a.wav,b.wav");
  ASSERT_EQ(ins.code, 0) << ins.err;
  EXPECT_EQ(ins.out, "drive A: audio-cd (pressed, 2 tracks)\n");
  // An audio disc has no ISO volume to write, so a name ending in .iso is refused. A bare name, or
  // one ending in .cue, gives the pair of files, as the next two exports show.
  const CRun wrong = Orvane("virtual export A disc.iso");
  EXPECT_EQ(wrong.code, 1);
  EXPECT_NE(wrong.err.find(".bin + OUT.cue"), std::string::npos) << wrong.err;
  const CRun exp = Orvane("virtual export A disc");
  ASSERT_EQ(exp.code, 0) << exp.err;
  EXPECT_EQ(exp.out, "drive A: audio disc exported to disc.bin + disc.cue\n");
  const CRun expJson = Orvane("virtual export A again.cue --json");
  ASSERT_EQ(expJson.code, 0) << expJson.err;
  // Two plain strings in braces make a JSON array, not a key with its value, so the order of the
  // two names is checked as well.
  EXPECT_EQ(nlohmann::json::parse(expJson.out, nullptr, false)["files"],
            nlohmann::json({"again.bin", "again.cue"}))
      << expJson.out;
  // 3 s + 2 s of CD audio: 225 + 150 blocks of 2352 bytes.
  EXPECT_EQ(fs::file_size(m_dir + "/disc.bin"), (225u + 150u) * 2352u);

  const CRun info = Exec({"/usr/bin/cd-info", "--no-header", "--no-device-info", "--no-cddb",
                          "--cue-file", m_dir + "/disc.cue"},
                         {}, m_dir);
  ASSERT_EQ(info.code, 0) << info.out << info.err;
  // The track list: "  1: 00:02:00  000000 audio ...", "  2: 00:05:00  000225 audio ...", then
  // the lead-out "170: 00:07:00  000375 leadout ...".
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(info.out);
  for (std::string line; std::getline(lines, line);) {
    auto w = Words(line);
    // Keeps only rows that start with a number and a colon, and of these the number, the block
    // address and the type. The size is tested first because a blank line has no w[0]. For track
    // 2, 00:05:00 is 5 * 75 = 375 frames, less the 150 before block 0, which gives 000225.
    if (w.size() >= 4 && w[0].back() == ':' && std::isdigit(static_cast<unsigned char>(w[0][0])))
      rows.push_back({w[0], w[2], w[3]});
  }
  // 170 is AAh, the track number that stands for the lead-out; its address 375 is the sum of both
  // tracks, 225 + 150.
  const std::vector<std::vector<std::string>> expected = {
      {"1:", "000000", "audio"}, {"2:", "000225", "audio"}, {"170:", "000375", "leadout"}};
  EXPECT_EQ(rows, expected) << info.out;
}

TEST_F(VirtualCliTest, DefaultDriveVAppearsOnceWithOneLine) {
  if (!CDeviceNamespace::ScanOpticalDevices("/sys/class/block", "/dev").empty())
    GTEST_SKIP() << "this machine has an optical drive; the default drive is made only without one";
  const std::string vDir = m_dir + "/state/orvane/drive-V";
  // An ORVANE_DRIVES that is set, even empty, is the user's choice: no default beside it.
  EXPECT_EQ(Orvane("virtual list").out,
            "no virtual drives (add one with: orvane virtual new L --profile dvd-writer)\n");
  m_env["ORVANE_DRIVES"] = std::nullopt;
  // Commands that use no drive make none.
  ASSERT_EQ(Orvane("--version").code, 0);
  // Both commands run with ORVANE_DRIVES unset, so only the fact that they use no drive keeps V
  // from being made.
  ASSERT_EQ(Orvane("settings -q").code, 0);
  EXPECT_FALSE(fs::exists(vDir));

  // The output of this run is kept because the notice appears only in the run that makes the
  // drive; calling ListJson() first would use it up.
  const CRun first = Orvane("virtual list --json");
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.err,
            "orvane: no drive found; using virtual drive V (dvd-writer) with a blank cd-r; its "
            "disc lives in " +
                vDir + "\n");
  // Pass 0 looks at the output already captured, pass 1 starts a second process. The same checks
  // on both show that the drive was stored and is found again.
  for (int run = 0; run < 2; ++run) {
    const CRun r = run == 0 ? first : Orvane("virtual list --json");
    if (run == 1) {
      EXPECT_EQ(r.err, "") << "said only when made";
    }
    const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r.out;
    ASSERT_EQ(j["drives"].size(), 1u) << r.out;
    EXPECT_EQ(j["drives"][0]["letter"], "V");
    EXPECT_EQ(j["drives"][0]["profile"], "dvd-writer");
    EXPECT_EQ(j["drives"][0]["medium"]["type"], "cd-r");
    EXPECT_EQ(j["drives"][0]["medium"]["status"], "blank");
  }
  // Once the user removes it and adds a drive of their own, no V comes back.
  ASSERT_EQ(Orvane("virtual remove V").code, 0);
  // No drive exists at this moment and ORVANE_DRIVES is still unset, yet adding W must not make V
  // on the way; the empty stderr shows that.
  const CRun mine = Orvane("virtual new W --profile cd-writer");
  ASSERT_EQ(mine.code, 0);
  EXPECT_EQ(mine.err, "");
  const nlohmann::json drives = ListJson();
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0]["letter"], "W");
}

TEST_F(VirtualCliTest, ADamagedRegistryIsNamedAndNeverReplaced) {
  m_env["ORVANE_DRIVES"] = std::nullopt;  // even where a default drive would be made
  fs::create_directories(m_dir + "/state/orvane");
  const std::string file = m_dir + "/state/orvane/drives.json";
  // The temporary stream is closed at the end of the statement, so the cut-off JSON is on disk
  // before the binary starts.
  std::ofstream(file) << "{\"drives\": [";
  // One command only reads the registry, one needs a drive from it and one would write it; each
  // has to stop at the damage and name the file.
  for (const char* args :
       {"virtual list", "virtual insert V cd-r", "virtual new W --profile reader"}) {
    const CRun r = Orvane(args);
    EXPECT_EQ(r.code, 1) << args;
    EXPECT_NE(r.err.find(file + ": not a drive registry"), std::string::npos)
        << args << ": " << r.err;
  }
  const CRun settings = Orvane("settings -q");  // a command that needs no drive still runs
  EXPECT_EQ(settings.code, 0) << settings.err;
  EXPECT_EQ(settings.err, "orvane: virtual drives left out: " + file + ": not a drive registry\n");
  // The bytes are the same as written above, so not even the attempt to add W replaced the file.
  EXPECT_EQ(Slurp(file), "{\"drives\": [");
  EXPECT_FALSE(fs::exists(m_dir + "/state/orvane/drive-V"));
}

TEST_F(VirtualCliTest, AFirstBurnGoesToTheDefaultDriveAndExportsBack) {
  if (!CDeviceNamespace::ScanOpticalDevices("/sys/class/block", "/dev").empty())
    GTEST_SKIP() << "this machine has an optical drive; the default drive is made only without one";
  if (!HaveTool("isoinfo")) ORVANE_CHECKER_MISSING() << "isoinfo is not installed";
  m_env["ORVANE_DRIVES"] = std::nullopt;
  fs::create_directories(m_dir + "/docs/sub");
  std::ofstream(m_dir + "/docs/letter.txt") << "dear reader\n";
  std::ofstream(m_dir + "/docs/sub/data.bin") << std::string(5000, 'd');
  const CRun burn = Orvane("burn -q docs");
  ASSERT_EQ(burn.code, 0) << burn.err;
  // The notice about the new drive V comes through in spite of -q, and it is the only line on
  // stderr.
  EXPECT_EQ(Lines(burn.err), 1u) << burn.err;
  EXPECT_NE(burn.err.find("using virtual drive V"), std::string::npos) << burn.err;
  const nlohmann::json drives = ListJson();
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0]["medium"]["status"], "appendable");
  ASSERT_EQ(Orvane("virtual export V disc.iso").code, 0);
  // Option -J reads the Joliet tree, where names keep their lower case, and -f prints one full
  // path per line.
  const CRun files = Exec({"/usr/bin/isoinfo", "-J", "-f", "-i", m_dir + "/disc.iso"}, {}, m_dir);
  ASSERT_EQ(files.code, 0) << files.err;
  std::string names = files.out;  // file names carry their version delimiter ";1"
  // Removes each ";1" in turn until none is found, so "/letter.txt;1" becomes "/letter.txt".
  for (size_t at; (at = names.find(";1")) != std::string::npos;) names.erase(at, 2);
  // The contents of docs stand at the root of the disc; the folder docs itself is not part of any
  // path.
  EXPECT_EQ(names, "/letter.txt\n/sub\n/sub/data.bin\n");
}

// Read-only state folders need a user that the file modes stop; root is not stopped by them, so
// as root the binary runs as nobody.
class VirtualReadOnlyTest : public VirtualCliTest {
 protected:
  void SetUp() override {
    // Comes first because the probe below runs in m_dir, which the base class sets.
    VirtualCliTest::SetUp();
    m_uid = ::geteuid() == 0 ? 65534 : 0;
    if (m_uid) {
      const CRun probe = Exec({"/bin/true"}, {}, m_dir, m_uid);
      if (probe.code != 0) GTEST_SKIP() << "cannot run a process as uid 65534 here";
    }
  }
  // Takes write permission from files and folders alike. Both are needed: deleting or renaming a
  // file depends on the mode of its folder, not on its own. The new modes also let every user
  // read, so the binary can still list the drives when it runs under another uid.
  void MakeReadOnly(const std::string& top) {
    std::error_code ec;
    // The iterator visits what lies below top but not top itself, so top is put in the list by
    // hand.
    std::vector<fs::path> dirs{top};
    for (const auto& e : fs::recursive_directory_iterator(top, ec)) {
      if (e.is_directory(ec))
        dirs.push_back(e.path());
      else
        ::chmod(e.path().c_str(), 0444);
    }
    for (const auto& d : dirs) ::chmod(d.c_str(), 0555);
  }
  // 0 leaves the child with the user of the test, who is then not root and is stopped by the modes
  // anyway.
  uid_t m_uid = 0;
};

TEST_F(VirtualReadOnlyTest, ChangesFailClearlyAndLoseNothing) {
  ASSERT_EQ(Orvane("virtual new W --profile cd-writer --medium cd-rw").code, 0);
  const std::string root = m_dir + "/state/orvane";
  const std::string registry = Slurp(root + "/drives.json");
  const std::string medium = Slurp(root + "/drive-W/medium.json");
  // With an empty snapshot the comparison at the end would prove nothing.
  ASSERT_FALSE(medium.empty());
  // Has to come after the drive is made and the snapshots are taken; from here on the folder
  // cannot be changed by the user the binary runs as.
  MakeReadOnly(m_dir + "/state");

  // The first three commands would have to change the state folder. The last one has its output
  // path under /proc, where no folder can be created.
  const struct {
    const char* args;
    const char* says;
  } cases[] = {
      {"virtual new X --profile reader", "cannot"},
      {"virtual insert W dvd+rw", "cannot"},
      {"virtual remove W", "cannot"},
      {"virtual export W /proc/no-such-dir/out.iso", "cannot"},
  };
  for (const auto& c : cases) {
    const CRun r = Orvane(c.args, m_uid);
    EXPECT_EQ(r.code, 1) << c.args << ": " << r.out << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
  }
  EXPECT_EQ(Slurp(root + "/drives.json"), registry);
  EXPECT_EQ(Slurp(root + "/drive-W/medium.json"), medium);
  // Listing needs read access only, so it has to work for the same user whose changes were just
  // refused.
  const nlohmann::json drives = ListJson(m_uid);  // still readable, as it was
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0]["medium"]["type"], "cd-rw");
}

TEST_F(VirtualReadOnlyTest, NoDefaultDriveInAFolderThatCannotBeWritten) {
  if (!CDeviceNamespace::ScanOpticalDevices("/sys/class/block", "/dev").empty())
    GTEST_SKIP() << "this machine has an optical drive; the default drive is made only without one";
  m_env["ORVANE_DRIVES"] = std::nullopt;
  // Only the parent folder exists, so making V fails at its very first step, the creation of
  // state/orvane inside a folder without write permission.
  fs::create_directories(m_dir + "/state");
  MakeReadOnly(m_dir + "/state");
  const CRun r = Orvane("virtual list", m_uid);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  EXPECT_NE(r.err.find("virtual drive V cannot be made"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(m_dir + "/state/orvane"), std::string::npos) << r.err;
  // Nothing half-made may be left behind by the failed attempt.
  EXPECT_TRUE(fs::is_empty(m_dir + "/state"));
}

}  // namespace
