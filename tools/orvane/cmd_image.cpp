// orvane mkiso -o OUT.iso [image options] SOURCE...
//
// Builds the image from the sources through IOrvane2 and writes it with CreateISOImageFile.
// The image goes to OUT.iso.part first and takes the name OUT.iso only when every byte was
// written and every source file could be read, so OUT.iso is never a half-written image, a
// failed run leaves an older OUT.iso as it was, and an older OUT.iso given as a source is read
// whole.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "control/orvane2_events.h"
#include "image_options.h"
#include "platform/file_io.h"
#include "platform/text.h"
#include "terminal.h"

namespace {

struct CMkisoArgs {
  std::string output;
  bool force = false;
  CImageOptions image;
  std::vector<std::string> sources;
};

const char* TrackFileErrorName(int32_t e) {
  switch (e) {
    case tfeFileOpenError:
      return "tfeFileOpenError";
    case tfeFileCloseError:
      return "tfeFileCloseError";
    case tfeFileReadError:
      return "tfeFileReadError";
    case tfeFileNoError:
      return "tfeFileNoError";
    default:
      return "unknown";
  }
}

// Progress of the image file: one updating line on a terminal, JSON lines with --json, and the
// source files that could not be read, which make the image unusable.
class CMkisoEvents : public _IOrvane2Events {
 public:
  CMkisoEvents(const COptions& o, int32_t fileCount)
      : m_json(o.json), m_quiet(o.quiet), m_tty(::isatty(STDOUT_FILENO) == 1), m_files(fileCount) {}

  void ReadingTrackFile(const BSTR& file, int32_t index, int32_t track) override {
    if (m_quiet) return;
    if (m_json) {
      std::cout << nlohmann::json{{"event", "ReadingTrackFile"},
                                  {"file", Utf16ToUtf8(file)},
                                  {"index", index},
                                  {"track", track}}
                       .dump()
                << "\n";
    } else if (m_tty) {
      std::printf("\r\033[Kreading file %d/%d %s", index, m_files,
                  EscapeControls(Utf16ToUtf8(file)).c_str());
      std::fflush(stdout);
      m_lineOpen = true;
    }
  }
  void ReadingTrackFileError(int32_t error, const BSTR& file, int32_t track) override {
    if (m_unreadable.empty()) m_unreadable = Utf16ToUtf8(file), m_error = error;
    if (m_json && !m_quiet)
      std::cout << nlohmann::json{{"event", "ReadingTrackFileError"},
                                  {"error", TrackFileErrorName(error)},
                                  {"file", Utf16ToUtf8(file)},
                                  {"track", track}}
                       .dump()
                << "\n";
  }
  void EndLine() {
    if (m_lineOpen) std::printf("\r\033[K"), std::fflush(stdout);
    m_lineOpen = false;
  }

  const std::string& Unreadable() const { return m_unreadable; }
  int32_t Error() const { return m_error; }

 private:
  bool m_json, m_quiet, m_tty;
  int32_t m_files;
  bool m_lineOpen = false;
  std::string m_unreadable;
  int32_t m_error = tfeFileNoError;
};

std::string WhyNotWritten(const std::string& output) {
  const size_t slash = output.rfind('/');
  const std::string parent = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : output.substr(0, slash);
  CFileStat st;
  const Status s = StatPath(parent, &st);
  if (!s.ok()) return "the folder " + s.message();
  if (st.kind != FileKind::kDirectory) return parent + " is not a folder";
  if (!CanWrite(parent)) return "the folder " + parent + " is not writable";
  return "writing it failed (no space left, a file size limit, or a file changed while it was "
         "read)";
}

int RunMkiso(CHost& host, const CMkisoArgs& args) {
  IOrvane2& c = host.Control();
  CReplaceOptions replace;
  replace.allowBlockDevice = args.force;
  replace.removeOldFirst = true;
  replace.sync = false;
  CAtomicFile out;
  if (const Status s = out.Prepare(args.output, replace); !s.ok()) {
    CHost::Error("mkiso failed: " + s.message());
    return kExitFailed;
  }
  if (!ApplyImageOptions(host, args.image)) return kExitFailed;
  if (!AddSources(host, args.sources, args.image)) return kExitFailed;
  if (!AddChecksums(host, args.image)) return kExitFailed;

  int32_t files = 0, dirs = 0, blocks = 0;
  c.GetISOFileCount(&files);
  c.GetISODirectoryCount(&dirs);
  c.GetISOVolumeSizeBlocks(&blocks);
  if (!host.Options().json)
    host.Say("writing " + args.output + ": " + std::to_string(files) + " files, " +
             std::to_string(dirs) + " folders");

  IConnectionPoint* cp = nullptr;
  if (c.QueryInterface(IID_IConnectionPoint, reinterpret_cast<void**>(&cp)) != S_OK || !cp) {
    CHost::Error("mkiso failed: the control offers no events");
    return kExitFailed;
  }
  CMkisoEvents events(host.Options(), files);
  uint32_t cookie = 0;
  cp->Advise(&events, &cookie);

  const std::string part = out.WritePath();
  VARIANT_BOOL ok = VARIANT_FALSE;
  {
    // Ctrl-C (or a kill) while the image is written takes the half-written part file along.
    CRemoveOnInterrupt cleanup(out.InPlace() ? std::string() : part, kExitCancelled);
    c.CreateISOImageFile(PathToUtf16(part), &ok);
  }
  events.EndLine();
  cp->Unadvise(cookie);
  c.Release();

  if (!IsVariantTrue(ok)) {
    out.Abandon();
    CHost::Error("mkiso failed: cannot write " + args.output + ": " + WhyNotWritten(part));
    return kExitFailed;
  }
  if (!events.Unreadable().empty()) {
    // The image holds zeros where that file should be: not an image anyone wants.
    out.Abandon();
    CHost::Error("mkiso failed: cannot read " + events.Unreadable() + " (" +
                 TrackFileErrorName(events.Error()) + "); " + args.output + " was not written");
    return kExitFailed;
  }
  if (const Status s = out.Commit(); !s.ok()) {
    CHost::Error("mkiso failed: " + s.message());
    return kExitFailed;
  }
  if (!host.Options().json) {
    char mb[32];
    std::snprintf(mb, sizeof mb, "%.1f", blocks * 2048.0 / (1024.0 * 1024.0));
    host.Say("wrote " + args.output + ": " + std::to_string(blocks) + " blocks (" + mb + " MiB)");
  }
  return kExitOk;
}

}  // namespace

void RegisterImageCommands(CLI::App& app, CHost& host) {
  auto args = std::make_shared<CMkisoArgs>();
  CLI::App* cmd = app.add_subcommand("mkiso", "Write an ISO9660/Joliet image file of the sources");
  cmd->add_option("-o,--output", args->output, "The image file to write")
      ->required()
      ->type_name("OUT.iso");
  cmd->add_flag("--force", args->force, "Write into a block device named by -o");
  AddImageOptions(cmd, args->image);
  AddSettingsOption(cmd, host);
  cmd->add_option("SOURCE", args->sources,
                  "A file, a folder (its contents go to the root) or DEST=SRC")
      ->required()
      ->type_name("SOURCE");
  cmd->callback([&host, args] {
    host.SetDefaultDrive(false);  // an image file needs no drive
    host.SetAction([args](CHost& h) { return RunMkiso(h, *args); });
  });
}
