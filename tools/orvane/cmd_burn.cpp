// orvane burn [image options] [--verify] [--test] [--close-disc] [--no-close-session]
//             [--speed S] [--cache] [--xa] [--append] [--dry-run] [--force] SOURCE...
// orvane burn-image [--verify] [--speed S] [--dry-run] [--force] FILE.iso
// orvane erase [--full]
// orvane close [--disc]
//
// Each starts one threaded operation of the control on the drive of -d (or the first writer)
// and runs it to its end through RunOperation (run_operation.h: progress, Ctrl-C, exit code).
#include <algorithm>
#include <cctype>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "image_options.h"
#include "medium_check.h"
#include "platform/file_io.h"
#include "platform/text.h"
#include "run_operation.h"
#include "session_import.h"
#include "speed.h"
#include "write_method.h"

namespace {

// Options of `burn`, filled by CLI11 through the bindings in RegisterBurnCommands and read in
// RunBurn. A false flag means "not given", which is not the same as off: when a settings file is
// loaded, PutOption leaves the file's value alone for it.
struct CBurnArgs {
  CImageOptions image;
  std::vector<std::string> sources;
  bool verify = false, test = false, closeDisc = false, noCloseSession = false, cache = false,
       xa = false, append = false, dryRun = false, force = false, ignoreReadErrors = false;
  std::string speed;
  CWriteMethodArgs method;
};

struct CBurnImageArgs {
  std::string file;
  bool verify = false, test = false, closeDisc = false, dryRun = false, force = false;
  std::string speed;
  CWriteMethodArgs method;
};

// Only s is lowered, so suffix must be passed in lower case: ("X.ISO", ".iso") matches, ("x.iso",
// ".ISO") does not. The cast to unsigned char is needed because tolower is undefined for negative
// char values, which UTF-8 bytes above 127 can be.
bool EndsWithNoCase(const std::string& s, const std::string& suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i])
      return false;
  return true;
}

// `burn x.iso` records the image as one file inside a new image; the user nearly always meant
// to record the image itself.
std::string ImageAsSourceProblem(const std::vector<std::string>& sources) {
  // Several sources, or a DEST=SRC mapping, show that a file inside a new image is wanted, so only
  // a lone bare path is questioned.
  if (sources.size() != 1 || sources[0].find('=') != std::string::npos) return "";
  const std::string& s = sources[0];
  if (KindOf(s) != FileKind::kRegular || !(EndsWithNoCase(s, ".iso") || EndsWithNoCase(s, ".img")))
    return "";
  return s +
         " is an image file: burn would record it as a file inside a new image; 'orvane "
         "burn-image " +
         s + "' records the image itself (--force records it as a file)";
}

// burn-image records any bytes as a data track: a file without an ISO 9660 or UDF volume
// descriptor in blocks 16 to 31 is not a disc image.
std::string NotAnImageProblem(const std::string& file) {
  CFile in;
  if (CFile::Open(file, OpenMode::kRead, &in).ok()) {
    char block[2048];
    size_t got = 0;
    // Block 16 starts at byte 32768, after the system area that ISO 9660 leaves free. The scan
    // goes on to block 31 because the UDF identifiers can follow the ISO 9660 descriptors. A
    // failed or short read ends it, so a file under 34816 bytes (17 blocks) gets the message
    // without any identifier being compared.
    for (int b = 16;
         b < 32 && in.ReadAt(uint64_t(b) * sizeof block, block, sizeof block, &got).ok() &&
         got == sizeof block;
         ++b) {
      const std::string id(block + 1, 5);
      if (id == "CD001" || id == "BEA01" || id == "NSR02" || id == "NSR03") return "";
    }
  }
  // Reached also when the file cannot be opened. The extension can replace this first hint with a
  // better command: `disc.cue` gets the audio --cue hint, `song.wav` the plain audio one.
  std::string meant = "'orvane burn " + file + "' records it as a file on a data disc";
  if (EndsWithNoCase(file, ".cue"))
    meant = "'orvane audio --cue " + file + "' records the audio CD it describes";
  if (EndsWithNoCase(file, ".wav") || EndsWithNoCase(file, ".flac") ||
      EndsWithNoCase(file, ".bin") || EndsWithNoCase(file, ".raw"))
    meant = "'orvane audio " + file + "' records sound files as an audio CD";
  return file + " is not a disc image (no ISO 9660 or UDF volume descriptor at block 16); " +
         meant + " (--force records its bytes as they are)";
}

// A recording, cancelled by the first Ctrl-C.
COperation Recording(const std::string& what, bool verify) {
  COperation op;
  op.what = what;
  op.startRefused =
      "the drive did not start it (a medium it cannot write, or another operation still running)";
  op.verify = verify;
  return op;
}

// A close or an erase: the drive runs it to its end.
COperation InDrive(const std::string& what) {
  // InDrive differs from Recording in two ways: there is nothing to verify afterwards, and Ctrl-C
  // does not cancel it.
  COperation op = Recording(what, false);
  op.cancellable = false;
  return op;
}

void PutFlag(HRESULT (IOrvane2::*put)(VARIANT_BOOL), IOrvane2& c, bool on) {
  (c.*put)(on ? VARIANT_TRUE : VARIANT_FALSE);
}

// An option that turns a property on; with --settings the file's value stands unless it is given.
void PutOption(CHost& host, HRESULT (IOrvane2::*put)(VARIANT_BOOL), bool on) {
  // Three cases: option given, TRUE is put; not given and no settings, FALSE is put, so the
  // control's own default does not matter; not given with settings, nothing is put. The command
  // line can thus switch a loaded value on but not off.
  if (on || !host.SettingsLoaded()) PutFlag(put, host.Control(), on);
}

// The order is fixed: usage errors are found before the drive is opened, then the image is built
// in the control, measured and held against the medium, and only then are the write properties put
// and the recording started. A failing step returns at once, so nothing after it runs.
int RunBurn(CHost& host, const CBurnArgs& args) {
  if (args.append && args.method.DiscAtOnce()) {
    CHost::Error("burn: --append adds a session, disc at once (--dao, --raw) records a whole disc");
    return kExitUsage;
  }
  if (const std::string why = ImageAsSourceProblem(args.sources); !why.empty() && !args.force) {
    CHost::Error("burn: " + why);
    return kExitUsage;
  }
  if (!host.OpenDrive() || !host.DriveIsFree("burn")) return kExitFailed;
  IOrvane2& c = host.Control();
  // --append: the last session comes into the image first (its Joliet tree when it has one,
  // so long names survive), then the options, which win over the imported identifiers, and the
  // sources, which add to the old files or replace them.
  // With Rock Ridge the import reads the old session's Rock Ridge too (of whichever writer).
  c.put_RockRidge(RockRidgeOf(args.image));
  if (args.append && !ImportDiscSession(host, DiscHasJoliet(host), "burn --append"))
    return kExitFailed;
  if (!ApplyImageOptions(host, args.image)) return kExitFailed;
  if (!AddSources(host, args.sources, args.image)) return kExitFailed;
  if (!AddChecksums(host, args.image)) return kExitFailed;

  // The size is asked once the sources and the checksum files are in the image; asked earlier, it
  // would leave them out of the medium check and the plan.
  int32_t blocks = 0;
  c.GetISOVolumeSizeBlocks(&blocks);
  const eMediumUse use = args.test ? eMediumUse::kTestWrite : eMediumUse::kWrite;
  CMediumState medium;
  if (!MediumAllows(host, use, "burn", blocks, &medium)) return kExitFailed;
  const CSpeed speed = SpeedOf(args.speed);
  SayRecordingPlan(host, "burn", medium, blocks, 2048, speed, args.dryRun);
  // Leaves after the medium check, so a dry run still fails on an unsuitable disc, yet before any
  // write property or speed is put.
  if (args.dryRun) return kExitOk;

  PutOption(host, &IOrvane2::put_TestWrite, args.test);
  // Disc at once records a single session and closes the disc.
  PutOption(host, &IOrvane2::put_CloseDisc, args.closeDisc || args.method.DiscAtOnce());
  // The option is negative and the property positive, so PutOption does not fit. Without settings
  // the property is put either way: TRUE by default, FALSE with --no-close-session. With settings
  // it is touched only when the option is given.
  if (args.noCloseSession || !host.SettingsLoaded())
    PutFlag(&IOrvane2::put_CloseSession, c, !args.noCloseSession);
  PutOption(host, &IOrvane2::put_CacheImage, args.cache);
  PutOption(host, &IOrvane2::put_AutoVerify, args.verify);
  c.put_WriteMethod(args.method.Method());
  // XA is used if --xa is given or the settings file asked for it; any other loaded type becomes
  // Mode 1. Without settings the value read back is ignored, because it is then just what the
  // control happened to hold.
  eWriteType loaded = wtpDataMode1;
  c.get_WriteType(&loaded);
  const bool loadedXa = host.SettingsLoaded() && loaded == wtpDataMode2_XA;
  c.put_WriteType(args.xa || loadedXa ? wtpDataMode2_XA : wtpDataMode1);
  if (!ApplySpeed(host, "burn", speed)) return kExitFailed;
  COperation op = Recording("burn", args.verify);
  op.ignoreReadErrors = args.ignoreReadErrors;
  const int code = RunOperation(host, op, [](IOrvane2& control) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    control.WriteDisc(&ok);
    return IsVariantTrue(ok);
  });
  if (code == kExitOk && !args.test) SayWhereTheDiscIs(host);
  return code;
}

// Same order as RunBurn, but no image is built: the size comes from the file, and WriteISOImage is
// given its path. A file that ImageFileProblem rejects ends with kExitFailed whatever the options,
// while one that merely does not look like an image is a usage error that --force lifts.
int RunBurnImage(CHost& host, const CBurnImageArgs& args) {
  const std::string why = ImageFileProblem(args.file);
  if (!why.empty()) {
    CHost::Error("burn-image failed: " + why);
    return kExitFailed;
  }
  if (const std::string notImage = NotAnImageProblem(args.file); !notImage.empty() && !args.force) {
    CHost::Error("burn-image: " + notImage);
    return kExitUsage;
  }
  if (!host.OpenDrive() || !host.DriveIsFree("burn-image")) return kExitFailed;
  IOrvane2& c = host.Control();
  CFileStat st;
  // Rounds up to whole 2048-byte blocks: 5000 bytes give (5000 + 2047) / 2048 = 3. The minimum is
  // taken in 64 bits before the cast, so a huge file yields INT32_MAX and not a negative count. If
  // StatPath fails, the count is 0.
  const int32_t blocks =
      !StatPath(args.file, &st).ok()
          ? 0
          : static_cast<int32_t>(std::min<uint64_t>((st.size + 2047) / 2048, INT32_MAX));
  const eMediumUse use = args.test ? eMediumUse::kTestWrite : eMediumUse::kWrite;
  CMediumState medium;
  if (!MediumAllows(host, use, "burn-image", blocks, &medium)) return kExitFailed;
  const CSpeed speed = SpeedOf(args.speed);
  SayRecordingPlan(host, "burn-image", medium, blocks, 2048, speed, args.dryRun);
  if (args.dryRun) return kExitOk;
  if (!ApplySpeed(host, "burn-image", speed)) return kExitFailed;
  PutOption(host, &IOrvane2::put_TestWrite, args.test);
  PutOption(host, &IOrvane2::put_CloseDisc, args.closeDisc || args.method.DiscAtOnce());
  // Put even over loaded settings: this command has no option that leaves the session open.
  PutFlag(&IOrvane2::put_CloseSession, c, true);
  PutOption(host, &IOrvane2::put_AutoVerify, args.verify);
  c.put_WriteMethod(args.method.Method());
  const int code =
      RunOperation(host, Recording("burn-image", args.verify), [&args](IOrvane2& control) {
        VARIANT_BOOL ok = VARIANT_FALSE;
        control.WriteISOImage(Utf8ToUtf16(args.file), &ok);
        return IsVariantTrue(ok);
      });
  if (code == kExitOk && !args.test) SayWhereTheDiscIs(host);
  return code;
}

int RunErase(CHost& host, bool full) {
  if (!host.OpenDrive() || !host.DriveIsFree("erase")) return kExitFailed;
  if (!MediumAllows(host, eMediumUse::kErase, "erase")) return kExitFailed;
  return RunOperation(host, InDrive("erase"), [full](IOrvane2& control) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    // The flag passed is the opposite of full: --full gives FALSE, the quick default TRUE.
    control.EraseDisc(full ? VARIANT_FALSE : VARIANT_TRUE, &ok);
    return IsVariantTrue(ok);
  });
}

int RunClose(CHost& host, bool disc) {
  if (!host.OpenDrive() || !host.DriveIsFree("close")) return kExitFailed;
  // Closing the session and closing the disc are separate uses, so each is checked against the
  // medium as its own case.
  if (!MediumAllows(host, disc ? eMediumUse::kCloseDisc : eMediumUse::kClose, "close"))
    return kExitFailed;
  return RunOperation(host, InDrive("close"), [disc](IOrvane2& control) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    control.CloseLastSession(disc ? VARIANT_TRUE : VARIANT_FALSE, &ok);
    return IsVariantTrue(ok);
  });
}

}  // namespace

void RegisterBurnCommands(CLI::App& app, CHost& host) {
  // Shared ownership is needed: CLI11 keeps references to these fields and fills them after this
  // function has returned. The callback and the action each hold a copy of the pointer, so the
  // values live as long as either does.
  auto burn = std::make_shared<CBurnArgs>();
  CLI::App* cmd = app.add_subcommand("burn", "Record files and folders as a data disc");
  AddImageOptions(cmd, burn->image);
  cmd->add_flag("--verify", burn->verify, "Read every file back and compare it with its source");
  cmd->add_flag("--test", burn->test,
                "Test write: the laser stays off, nothing is recorded (CD and DVD-R/-RW only)");
  cmd->add_flag("--close-disc", burn->closeDisc, "Close the disc: no session can follow");
  cmd->add_flag("--no-close-session", burn->noCloseSession, "Leave the session open");
  AddSpeedOption(cmd, &burn->speed);
  AddSettingsOption(cmd, host);
  cmd->add_flag("--dry-run", burn->dryRun,
                "Print the size, the free space after it and the time at the speed; write nothing");
  cmd->add_flag("--force", burn->force, "Record a single .iso or .img as a file inside the image");
  cmd->add_flag("--cache", burn->cache, "Copy the image to the cache folder before writing");
  cmd->add_flag("--xa", burn->xa, "Mode 2 (CD-ROM XA) data track");
  cmd->add_flag("--ignore-read-errors", burn->ignoreReadErrors,
                "Finish with success when a source shrank or failed while it was read (zeros "
                "stand in for the rest)");
  cmd->add_flag("--append", burn->append,
                "Add a session: the disc's last session is imported and the sources added to it");
  AddWriteMethodOptions(cmd, burn->method);
  cmd->add_option("SOURCE", burn->sources,
                  "A file, a folder (its contents go to the root) or DEST=SRC")
      ->required()
      ->type_name("SOURCE");
  cmd->callback([&host, burn] { host.SetAction([burn](CHost& h) { return RunBurn(h, *burn); }); });

  auto image = std::make_shared<CBurnImageArgs>();
  cmd = app.add_subcommand("burn-image", "Record an existing .iso file");
  cmd->add_flag("--verify", image->verify, "Read the recording back and compare it with the file");
  cmd->add_flag("--test", image->test,
                "Test write: the laser stays off, nothing is recorded (CD and DVD-R/-RW only)");
  cmd->add_flag("--close-disc", image->closeDisc, "Close the disc: no session can follow");
  AddWriteMethodOptions(cmd, image->method);
  AddSpeedOption(cmd, &image->speed);
  AddSettingsOption(cmd, host);
  cmd->add_flag("--dry-run", image->dryRun,
                "Print the size, the free space after it and the time at the speed; write nothing");
  cmd->add_flag("--force", image->force,
                "Record a file without an ISO 9660 or UDF volume as it is");
  cmd->add_option("FILE.iso", image->file, "The image file")->required()->type_name("FILE.iso");
  cmd->callback(
      [&host, image] { host.SetAction([image](CHost& h) { return RunBurnImage(h, *image); }); });

  // Even a single flag goes on the heap, as a local bool would be gone when CLI11 writes to it.
  // The action reads *full when it runs, not when it is registered.
  auto full = std::make_shared<bool>(false);
  cmd = app.add_subcommand("erase",
                           "Erase a rewritable disc (quick unless --full), showing the "
                           "time it takes and the percent the drive reports");
  cmd->add_flag("--full", *full, "Erase the whole disc, not only its table of contents");
  cmd->callback([&host, full] { host.SetAction([full](CHost& h) { return RunErase(h, *full); }); });

  auto disc = std::make_shared<bool>(false);
  cmd = app.add_subcommand("close",
                           "Close the open session of the disc, leaving it appendable "
                           "(--disc: finalise it), showing the time it takes and the "
                           "percent the drive reports");
  cmd->add_flag("--disc", *disc, "Close the disc too: no session can follow");
  cmd->callback([&host, disc] { host.SetAction([disc](CHost& h) { return RunClose(h, *disc); }); });
}
