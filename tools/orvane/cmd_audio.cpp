// orvane audio [--test] [--close-disc] [--dao] [--raw] [--pregap SECONDS] [--title T]
//              [--performer P] [--catalog EAN13] [--cue FILE.cue] [FILE...]
//
// An audio CD: one track per sound file (any format the control's decoder reads), in the
// order given, each behind 2 s of silence (or the --pregap from track 2 on), recorded through
// WriteDisc with WriteType 0 on the drive of -d (or the first writer): track at once, or disc
// at once with --dao/--raw, which alone record CD-TEXT and the catalogue number. With --cue the
// tracks, pre-gaps, CD-TEXT, ISRCs and catalogue number come from a cue sheet (cue_import.h);
// the options given beside it win over what the sheet says. Disc at once, each track's title
// and artist tags are its CD-TEXT where nothing else names them.
// Every file is checked before anything is recorded: the control would take a file it cannot
// use as a silent track of no length, which on a disc nobody can take back is never what the
// user meant. The recording runs as every operation of the host does (run_operation.h).
#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "control/disc_texts.h"
#include "control/orvane2_events.h"
#include "cue_import.h"
#include "medium_check.h"
#include "platform/file_io.h"
#include "platform/text.h"
#include "run_operation.h"
#include "speed.h"
#include "write_method.h"

namespace {

struct CAudioArgs {
  std::vector<std::string> files;
  bool test = false;
  bool closeDisc = false;
  CWriteMethodArgs method;
  double pregap = -1;  // seconds before tracks 2..n; < 0: the default two seconds
  std::string title, performer, catalog;
  std::string cue;
  bool dryRun = false;
  std::string speed;
};

// A folder of its own under $TMPDIR for the pieces a cue sheet is cut into, removed with all
// it holds when the command ends.
class CPieceFolder {
 public:
  bool Make() {
    const char* tmp = std::getenv("TMPDIR");
    return MakeUniqueDirectory(std::string(tmp && *tmp ? tmp : "/tmp") + "/orvane-cue-", &m_path)
        .ok();
  }
  ~CPieceFolder() {
    if (!m_path.empty()) (void)RemoveTree(m_path);
  }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

// One CD-TEXT item into the control; false (with an error line naming where it came from).
bool SetText(IOrvane2& c, int32_t track, eCDTextField field, const std::string& text,
             const std::string& where) {
  std::string why;
  VARIANT_BOOL ok = VARIANT_FALSE;
  if (CheckCDTextItem(text, &why)) c.SetCDText(track, field, Utf8ToUtf16(text), &ok);
  if (IsVariantTrue(ok)) return true;
  CHost::Error("audio: " + where + ": " + (why.empty() ? "refused" : why));
  return false;
}

// What the cue sheet says beyond its files: pre-gaps, texts, ISRCs, the catalogue number.
bool ApplyCueSheet(IOrvane2& c, const CCuePlan& plan) {
  static constexpr eCDTextField kFields[] = {cdtTitle,    cdtPerformer, cdtSongwriter,
                                             cdtComposer, cdtArranger,  cdtMessage};
  for (size_t f = 0; f < plan.discTexts.size(); ++f)
    if (!plan.discTexts[f].empty() &&
        !SetText(c, 0, kFields[f], plan.discTexts[f], "--cue: the disc's CD-TEXT"))
      return false;
  for (const CCueTrackPlan& t : plan.tracks) {
    const auto track = static_cast<int32_t>(t.number);
    const std::string where = "--cue: track " + std::to_string(t.number);
    VARIANT_BOOL ok = VARIANT_TRUE;
    if (track > 1 && !t.preGapFile.empty()) {
      c.SetAudioTrackPreGapFile(track, Utf8ToUtf16(t.preGapFile), &ok);
      if (!IsVariantTrue(ok)) {
        CHost::Error("audio: " + where +
                     ": the sound before INDEX 01 could not be added as its pre-gap");
        return false;
      }
    } else if (track > 1) {
      c.SetAudioTrackPreGap(track, static_cast<int32_t>(t.preGapBlocks), &ok);
      if (!IsVariantTrue(ok)) {
        CHost::Error("audio: " + where + ": a pre-gap of " + std::to_string(t.preGapBlocks) +
                     " blocks of silence is more than the 60 seconds the engine records");
        return false;
      }
    }
    for (size_t f = 0; f < t.texts.size(); ++f)
      if (!t.texts[f].empty() && !SetText(c, track, kFields[f], t.texts[f], where)) return false;
    if (!t.isrc.empty()) {
      c.SetAudioTrackISRC(track, Utf8ToUtf16(t.isrc), &ok);
      if (!IsVariantTrue(ok)) {
        CHost::Error("audio: " + where + ": ISRC " + t.isrc + " is not an ISRC (CC-OOO-YY-NNNNN)");
        return false;
      }
    }
  }
  if (!plan.catalog.empty()) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    c.SetCatalogNumber(Utf8ToUtf16(plan.catalog), &ok);
    if (!IsVariantTrue(ok)) {
      CHost::Error("audio: --cue: CATALOG " + plan.catalog +
                   " is not an EAN-13 (its check digit is wrong)");
      return false;
    }
  }
  return true;
}

bool CarriesDiscAtOnceItems(const CCuePlan& plan) {
  bool any = !plan.catalog.empty();
  for (const std::string& t : plan.discTexts) any = any || !t.empty();
  for (const CCueTrackPlan& t : plan.tracks) {
    any = any || !t.isrc.empty();
    for (const std::string& x : t.texts) any = any || !x.empty();
  }
  return any;
}

// The disc-at-once settings on the control's list; false (with an error line) for a value the
// control refuses. --pregap sets the silence before tracks; a cue sheet's pre-gap of sound is
// the disc's audio and stays.
bool ApplyDiscAtOnce(IOrvane2& c, const CAudioArgs& args, size_t tracks, const CCuePlan& plan) {
  if (args.pregap >= 0) {
    const int32_t blocks = static_cast<int32_t>(args.pregap * 75 + 0.5);
    for (size_t k = 2; k <= tracks; ++k) {
      if (k <= plan.tracks.size() && !plan.tracks[k - 1].preGapFile.empty()) continue;
      VARIANT_BOOL ok = VARIANT_FALSE;
      c.SetAudioTrackPreGap(static_cast<int32_t>(k), blocks, &ok);
      if (!IsVariantTrue(ok)) {
        CHost::Error("audio: --pregap takes 0 to 60 seconds");
        return false;
      }
    }
  }
  const struct {
    const char* option;
    const std::string& text;
    eCDTextField field;
  } texts[] = {{"--title", args.title, cdtTitle}, {"--performer", args.performer, cdtPerformer}};
  for (const auto& t : texts) {
    if (t.text.empty()) continue;
    std::string why;
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (CheckCDTextItem(t.text, &why)) c.SetCDText(0, t.field, Utf8ToUtf16(t.text), &ok);
    if (!IsVariantTrue(ok)) {
      CHost::Error(std::string("audio: ") + t.option + ": " + (why.empty() ? "refused" : why));
      return false;
    }
  }
  if (!args.catalog.empty()) {
    std::array<uint8_t, 13> digits{};
    std::string why;
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (ParseCatalogNumber(args.catalog, &digits, &why))
      c.SetCatalogNumber(Utf8ToUtf16(args.catalog), &ok);
    if (!IsVariantTrue(ok)) {
      CHost::Error("audio: --catalog: " + (why.empty() ? std::string("refused") : why));
      return false;
    }
  }
  return true;
}

// The track list as EnumerateAudioTracks reports it: blocks per track, in order.
class CTrackLengths : public _IOrvane2Events {
 public:
  void EnumAudioTrack(const BSTR&, int32_t blocks, int32_t, int32_t, int32_t) override {
    blocks_.push_back(blocks);
  }
  std::vector<int32_t> blocks_;
};

// Fills the control's audio list with the files; false (with an error line) when one cannot
// be read or is not CD audio.
// The 2 s of silence each inserted track starts with.
constexpr int32_t kPreGapBlocks = 150;

bool InsertTracks(CHost& host, IConnectionPoint& cp, const std::vector<std::string>& files) {
  IOrvane2& c = host.Control();
  c.ClearAudioTracks();
  // Any sound file the decoder reads goes in, converted to CD audio; CD-format WAV as it is.
  VARIANT_BOOL decoding = VARIANT_FALSE;
  c.SetExtAudioDecoder(u"libsndfile", &decoding);
  for (const std::string& file : files) {
    if (!CanRead(file)) {
      CHost::Error("audio failed: cannot read " + file);
      return false;
    }
    VARIANT_BOOL ok = VARIANT_FALSE;
    c.InsertAudioTrack(Utf8ToUtf16(file), 0, &ok);
    if (!IsVariantTrue(ok)) {
      CHost::Error("audio failed: " + file + " could not be added as a track");
      return false;
    }
  }
  CTrackLengths lengths;
  uint32_t cookie = 0;
  cp.Advise(&lengths, &cookie);
  c.EnumerateAudioTracks();
  cp.Unadvise(cookie);
  if (lengths.blocks_.size() != files.size()) {
    CHost::Error("audio failed: the control lists " + std::to_string(lengths.blocks_.size()) +
                 " tracks for " + std::to_string(files.size()) + " files");
    return false;
  }
  // A usable file makes at least its 150-block pre-gap; a refused one makes nothing. A file
  // with no sound behind the pre-gap would only become 4 s of padded silence.
  for (size_t k = 0; k < files.size(); ++k) {
    if (lengths.blocks_[k] > kPreGapBlocks) continue;
    if (lengths.blocks_[k] == kPreGapBlocks) {
      CHost::Error("audio failed: " + files[k] + " holds no sound");
      return false;
    }
    CHost::Error("audio failed: " + files[k] +
                 (IsVariantTrue(decoding)
                      ? " is not a sound file orvane can decode"
                      : " is not a CD audio WAV file (44100 Hz, 16-bit, stereo PCM)"));
    return false;
  }
  return true;
}

// Track numbers on a CD run from 1 to 99.
constexpr size_t kMaxCdTracks = 99;

int RunAudio(CHost& host, const CAudioArgs& given) {
  CAudioArgs args = given;
  if (args.cue.empty() == args.files.empty()) {
    CHost::Error(args.cue.empty()
                     ? "audio: give the sound files, or a cue sheet with --cue"
                     : "audio: --cue takes the tracks from the cue sheet; give no FILE beside it");
    return kExitUsage;
  }
  CPieceFolder pieces;
  CCuePlan plan;
  if (!args.cue.empty()) {
    std::string why;
    if (!pieces.Make()) {
      CHost::Error("audio failed: cannot make a temporary folder for the cue sheet's tracks");
      return kExitFailed;
    }
    if (!LoadCueSheet(args.cue, pieces.Path(), &plan, &why)) {
      CHost::Error("audio: --cue " + args.cue + ": " + why);
      return kExitFailed;
    }
    if (!args.method.DiscAtOnce() && CarriesDiscAtOnceItems(plan)) {
      CHost::Error(
          "audio: the cue sheet carries CD-TEXT, ISRCs or a catalogue number, which are "
          "recorded only disc at once: add --dao or --raw");
      return kExitUsage;
    }
    for (const std::string& notice : plan.notices) host.Say("orvane: " + notice);
    for (const CCueTrackPlan& t : plan.tracks) args.files.push_back(t.file);
  }
  if (args.files.size() > kMaxCdTracks) {
    CHost::Error("audio: an audio CD holds at most 99 tracks; " +
                 std::to_string(args.files.size()) + " files were given");
    return kExitUsage;
  }
  if (!args.method.DiscAtOnce() &&
      (!args.title.empty() || !args.performer.empty() || !args.catalog.empty())) {
    CHost::Error(
        "audio: --title, --performer and --catalog need --dao or --raw (CD-TEXT and the "
        "catalogue number are recorded only disc at once)");
    return kExitUsage;
  }
  if (args.pregap > 60) {
    CHost::Error("audio: --pregap takes 0 to 60 seconds");
    return kExitUsage;
  }
  CMediumState medium;
  if (!host.OpenDrive() || !host.DriveIsFree("audio") ||
      !MediumAllows(host, eMediumUse::kWriteAudio, "audio", 0, &medium))
    return kExitFailed;
  IOrvane2& c = host.Control();
  IConnectionPoint* cp = nullptr;
  if (c.QueryInterface(IID_IConnectionPoint, reinterpret_cast<void**>(&cp)) != S_OK || !cp) {
    CHost::Error("audio failed: the control offers no events");
    return kExitFailed;
  }
  // The reference QueryInterface added goes with every return below.
  struct CRelease {
    IOrvane2& control;
    ~CRelease() { control.Release(); }
  } release{c};

  if (!InsertTracks(host, *cp, args.files)) return kExitFailed;
  if (!args.cue.empty() && !ApplyCueSheet(c, plan)) return kExitFailed;
  if (!ApplyDiscAtOnce(c, args, args.files.size(), plan)) return kExitUsage;

  int32_t blocks = 0;
  c.GetAudioVolumeSizeBlocks(&blocks);
  // Weighed before the first block, as burn weighs its image: a CD-R filled to its end is lost.
  if (!MediumAllows(host, eMediumUse::kWriteAudio, "audio", blocks, &medium)) return kExitFailed;
  const CSpeed speed = SpeedOf(args.speed);
  SayRecordingPlan(host, "audio", medium, blocks, 2352, speed, args.dryRun);
  if (args.dryRun) return kExitOk;
  if (!ApplySpeed(host, "audio", speed)) return kExitFailed;

  c.put_WriteType(wtpCDDA);
  // With --settings the file's values stand unless an option is given.
  if (args.test || !host.SettingsLoaded())
    c.put_TestWrite(args.test ? VARIANT_TRUE : VARIANT_FALSE);
  // Disc at once always closes the disc.
  const bool closeDisc = args.closeDisc || args.method.DiscAtOnce();
  if (closeDisc || !host.SettingsLoaded())
    c.put_CloseDisc(closeDisc ? VARIANT_TRUE : VARIANT_FALSE);
  c.put_WriteMethod(args.method.Method());
  c.put_CloseSession(VARIANT_TRUE);
  c.put_CacheImage(VARIANT_FALSE);
  c.put_AutoVerify(VARIANT_FALSE);

  COperation op;
  op.what = "audio";
  op.startRefused = "the drive did not start the recording (another operation still running)";
  op.tracks = static_cast<int32_t>(args.files.size());
  op.blockBytes = 2352;
  const int code = RunOperation(host, op, [](IOrvane2& control) {
    VARIANT_BOOL started = VARIANT_FALSE;
    control.WriteDisc(&started);
    return IsVariantTrue(started);
  });
  if (code == kExitOk && !args.test) SayWhereTheDiscIs(host, true);
  return code;
}

}  // namespace

void RegisterAudioCommands(CLI::App& app, CHost& host) {
  auto args = std::make_shared<CAudioArgs>();
  CLI::App* cmd = app.add_subcommand("audio", "Record sound files as an audio CD, one track each");
  cmd->add_flag("--test", args->test, "Test write: the laser stays off, nothing is recorded");
  cmd->add_flag("--close-disc", args->closeDisc, "Close the disc: no session can follow");
  AddWriteMethodOptions(cmd, args->method);
  cmd->add_option("--pregap", args->pregap,
                  "Seconds of silence before tracks 2 on (0: gapless; default 2)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.0, 60.0));
  cmd->add_option("--title", args->title, "CD-TEXT: the disc's title (needs --dao or --raw)")
      ->type_name("T");
  cmd->add_option("--performer", args->performer,
                  "CD-TEXT: the disc's performer (needs --dao or --raw)")
      ->type_name("P");
  cmd->add_option("--catalog", args->catalog,
                  "The disc's catalogue number, an EAN-13 (needs --dao or --raw)")
      ->type_name("EAN13");
  AddSpeedOption(cmd, &args->speed);
  AddSettingsOption(cmd, host);
  cmd->add_flag("--dry-run", args->dryRun,
                "Print the size, the free space after it and the time at the speed; write nothing");
  cmd->add_option(
         "FILE", args->files,
         "Sound files in track order: WAV, FLAC, Ogg Vorbis/Opus, MP3, AIFF ... (converted to "
         "44100 Hz 16-bit stereo)")
      ->type_name("FILE");
  cmd->add_option(
         "--cue", args->cue,
         "A cue sheet as rippers write it: its tracks, INDEX 00/01, PREGAP, TITLE, PERFORMER, "
         "SONGWRITER, ISRC and CATALOG (FILE names relative to its folder)")
      ->type_name("FILE.cue");
  cmd->callback([&host, args] { host.SetAction([args](CHost& h) { return RunAudio(h, *args); }); });
}
