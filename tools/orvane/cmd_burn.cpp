// orvane burn [image options] [--verify] [--test] [--close-disc] [--no-close-session]
//             [--speed KBPS] [--cache] [--xa] [--append] SOURCE...
// orvane burn-image [--verify] FILE.iso
// orvane erase [--full]
// orvane close [--disc]
//
// Each starts one threaded operation of the control on the drive of -d (or the first writer)
// and runs it to its end through RunOperation (run_operation.h: progress, Ctrl-C, exit code).
#include <algorithm>
#include <climits>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "image_options.h"
#include "medium_check.h"
#include "platform/text.h"
#include "run_operation.h"
#include "session_import.h"

namespace {

struct CBurnArgs {
  CImageOptions image;
  std::vector<std::string> sources;
  bool verify = false, test = false, closeDisc = false, noCloseSession = false, cache = false,
       xa = false, append = false;
  int32_t speed = 0;
};

struct CBurnImageArgs {
  std::string file;
  bool verify = false, test = false, closeDisc = false;
};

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
  COperation op = Recording(what, false);
  op.cancellable = false;
  return op;
}

void PutFlag(HRESULT (IOrvane2::*put)(VARIANT_BOOL), IOrvane2& c, bool on) {
  (c.*put)(on ? VARIANT_TRUE : VARIANT_FALSE);
}

int RunBurn(CHost& host, const CBurnArgs& args) {
  if (!host.OpenDrive()) return kExitFailed;
  IOrvane2& c = host.Control();
  // --append: the last session comes into the image first (its Joliet tree when it has one,
  // so long names survive), then the options, which win over the imported identifiers, and the
  // sources, which add to the old files or replace them.
  // With Rock Ridge the import reads the old session's Rock Ridge too (of whichever writer).
  c.put_RockRidge(RockRidgeOf(args.image));
  if (args.append && !ImportDiscSession(host, DiscHasJoliet(host), "burn --append"))
    return kExitFailed;
  if (!ApplyImageOptions(host, args.image)) return kExitFailed;
  if (!AddSources(host, args.sources)) return kExitFailed;

  int32_t blocks = 0;
  c.GetISOVolumeSizeBlocks(&blocks);
  const eMediumUse use = args.test ? eMediumUse::kTestWrite : eMediumUse::kWrite;
  if (!MediumAllows(host, use, "burn", blocks)) return kExitFailed;

  PutFlag(&IOrvane2::put_TestWrite, c, args.test);
  PutFlag(&IOrvane2::put_CloseDisc, c, args.closeDisc);
  PutFlag(&IOrvane2::put_CloseSession, c, !args.noCloseSession);
  PutFlag(&IOrvane2::put_CacheImage, c, args.cache);
  PutFlag(&IOrvane2::put_AutoVerify, c, args.verify);
  c.put_WriteType(args.xa ? wtpDataMode2_XA : wtpDataMode1);
  if (args.speed > 0) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    c.SetWriteSpeed(args.speed, &ok);
    if (!IsVariantTrue(ok)) {
      CHost::Error("burn failed: the drive refused the write speed " + std::to_string(args.speed) +
                   " kB/s");
      return kExitFailed;
    }
  }
  const int code = RunOperation(host, Recording("burn", args.verify), [](IOrvane2& control) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    control.WriteDisc(&ok);
    return IsVariantTrue(ok);
  });
  if (code == kExitOk && !args.test) SayWhereTheDiscIs(host);
  return code;
}

int RunBurnImage(CHost& host, const CBurnImageArgs& args) {
  const std::string why = ImageFileProblem(args.file);
  if (!why.empty()) {
    CHost::Error("burn-image failed: " + why);
    return kExitFailed;
  }
  if (!host.OpenDrive()) return kExitFailed;
  IOrvane2& c = host.Control();
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(args.file, ec);
  const int32_t blocks =
      ec ? 0 : static_cast<int32_t>(std::min<uintmax_t>((bytes + 2047) / 2048, INT32_MAX));
  const eMediumUse use = args.test ? eMediumUse::kTestWrite : eMediumUse::kWrite;
  if (!MediumAllows(host, use, "burn-image", blocks)) return kExitFailed;
  PutFlag(&IOrvane2::put_TestWrite, c, args.test);
  PutFlag(&IOrvane2::put_CloseDisc, c, args.closeDisc);
  PutFlag(&IOrvane2::put_CloseSession, c, true);
  PutFlag(&IOrvane2::put_AutoVerify, c, args.verify);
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
  if (!host.OpenDrive()) return kExitFailed;
  if (!MediumAllows(host, eMediumUse::kErase, "erase")) return kExitFailed;
  return RunOperation(host, InDrive("erase"), [full](IOrvane2& control) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    control.EraseDisc(full ? VARIANT_FALSE : VARIANT_TRUE, &ok);
    return IsVariantTrue(ok);
  });
}

int RunClose(CHost& host, bool disc) {
  if (!host.OpenDrive()) return kExitFailed;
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
  auto burn = std::make_shared<CBurnArgs>();
  CLI::App* cmd = app.add_subcommand("burn", "Record files and folders as a data disc");
  AddImageOptions(cmd, burn->image);
  cmd->add_flag("--verify", burn->verify, "Read every file back and compare it with its source");
  cmd->add_flag("--test", burn->test,
                "Test write: the laser stays off, nothing is recorded (CD and DVD-R/-RW only)");
  cmd->add_flag("--close-disc", burn->closeDisc, "Close the disc: no session can follow");
  cmd->add_flag("--no-close-session", burn->noCloseSession, "Leave the session open");
  cmd->add_option("--speed", burn->speed, "Write speed in kB/s")->type_name("KBPS");
  cmd->add_flag("--cache", burn->cache, "Copy the image to the cache folder before writing");
  cmd->add_flag("--xa", burn->xa, "Mode 2 (CD-ROM XA) data track");
  cmd->add_flag("--append", burn->append,
                "Add a session: the disc's last session is imported and the sources added to it");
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
  cmd->add_option("FILE.iso", image->file, "The image file")->required()->type_name("FILE.iso");
  cmd->callback(
      [&host, image] { host.SetAction([image](CHost& h) { return RunBurnImage(h, *image); }); });

  auto full = std::make_shared<bool>(false);
  cmd = app.add_subcommand("erase", "Erase a rewritable disc (quick unless --full)");
  cmd->add_flag("--full", *full, "Erase the whole disc, not only its table of contents");
  cmd->callback([&host, full] { host.SetAction([full](CHost& h) { return RunErase(h, *full); }); });

  auto disc = std::make_shared<bool>(false);
  cmd = app.add_subcommand("close", "Close the last session of the disc");
  cmd->add_flag("--disc", *disc, "Close the disc too: no session can follow");
  cmd->callback([&host, disc] { host.SetAction([disc](CHost& h) { return RunClose(h, *disc); }); });
}
