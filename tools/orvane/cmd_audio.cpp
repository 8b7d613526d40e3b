// orvane audio [--test] [--close-disc] FILE...
//
// An audio CD: one track per sound file (any format the control's decoder reads), in the order given, each behind 2 s of silence, recorded
// track at once through WriteDisc with WriteType 0 on the drive of -d (or the first writer).
// Every file is checked before anything is recorded: the control would take a file it cannot
// use as a silent track of no length, which on a disc nobody can take back is never what the
// user meant. The recording runs as every operation of the host does (run_operation.h).
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "control/orvane2_events.h"
#include "medium_check.h"
#include "platform/text.h"
#include "run_operation.h"
#include "speed.h"

namespace {

struct CAudioArgs {
  std::vector<std::string> files;
  bool test = false;
  bool closeDisc = false;
  bool dryRun = false;
  std::string speed;
};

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
bool InsertTracks(CHost& host, IConnectionPoint& cp, const std::vector<std::string>& files) {
  IOrvane2& c = host.Control();
  c.ClearAudioTracks();
  // Any sound file the decoder reads goes in, converted to CD audio; CD-format WAV as it is.
  VARIANT_BOOL decoding = VARIANT_FALSE;
  c.SetExtAudioDecoder(u"libsndfile", &decoding);
  for (const std::string& file : files) {
    if (::access(file.c_str(), R_OK) != 0) {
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
  // A usable file makes at least its 150-block pre-gap; a refused one makes nothing.
  for (size_t k = 0; k < files.size(); ++k) {
    if (lengths.blocks_[k] > 0) continue;
    CHost::Error("audio failed: " + files[k] +
                 (IsVariantTrue(decoding) ? " is not a sound file orvane can decode"
                                          : " is not a CD audio WAV file (44100 Hz, 16-bit, stereo PCM)"));
    return false;
  }
  return true;
}

// Track numbers on a CD run from 1 to 99.
constexpr size_t kMaxCdTracks = 99;

int RunAudio(CHost& host, const CAudioArgs& args) {
  if (args.files.size() > kMaxCdTracks) {
    CHost::Error("audio: an audio CD holds at most 99 tracks; " + std::to_string(args.files.size()) +
                 " files were given");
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
  int32_t blocks = 0;
  c.GetAudioVolumeSizeBlocks(&blocks);
  const CSpeed speed = SpeedOf(args.speed);
  SayRecordingPlan(host, "audio", medium, blocks, 2352, speed, args.dryRun);
  if (args.dryRun) return kExitOk;
  if (!ApplySpeed(host, "audio", speed)) return kExitFailed;

  c.put_WriteType(wtpCDDA);
  // With --settings the file's values stand unless an option is given.
  if (args.test || !host.SettingsLoaded()) c.put_TestWrite(args.test ? VARIANT_TRUE : VARIANT_FALSE);
  if (args.closeDisc || !host.SettingsLoaded())
    c.put_CloseDisc(args.closeDisc ? VARIANT_TRUE : VARIANT_FALSE);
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
  AddSpeedOption(cmd, &args->speed);
  AddSettingsOption(cmd, host);
  cmd->add_flag("--dry-run", args->dryRun,
                "Print the size, the free space after it and the time at the speed; write nothing");
  cmd->add_option("FILE", args->files,
                  "Sound files in track order: WAV, FLAC, Ogg Vorbis/Opus, MP3, AIFF ... (converted to "
                  "44100 Hz 16-bit stereo)")
      ->required()
      ->type_name("FILE");
  cmd->callback([&host, args] { host.SetAction([args](CHost& h) { return RunAudio(h, *args); }); });
}
