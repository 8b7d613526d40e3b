// orvane: the command-line host of the Orvane2 control.
#include <cctype>
#include <csignal>
#include <iostream>

#include "commands.h"
#include "help_format.h"
#include "manpage.h"
#include "messages.h"
#include "platform/text.h"

namespace {

// "orvane burn" for the deepest subcommand the parser reached, so that a usage error points to
// the help that answers it.
std::string CommandPath(const CLI::App& app) {
  std::string path = app.get_name();
  for (const CLI::App* sub = &app; !sub->get_subcommands().empty();) {
    sub = sub->get_subcommands().front();
    path += " " + sub->get_name();
  }
  return path;
}

// -d takes "E", "e" or "E:".
bool IsDriveLetter(const std::string& d) {
  return !d.empty() && d.size() <= 2 && std::isalpha(static_cast<unsigned char>(d[0])) &&
         (d.size() == 1 || d[1] == ':');
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away (`orvane burn ... | head`) must not kill a recording halfway and
  // leave a ruined disc: output to it just fails from then on.
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit (ulimit -f) then fails the write with EFBIG, which every writer cleans up
  // after, instead of killing the process beside a half-written OUT.part.
  std::signal(SIGXFSZ, SIG_IGN);
  CHost host;
  CLI::App app{"orvane - records CDs and DVDs through the Orvane2 control", "orvane"};
  // Before any subcommand is added: each takes the formatter over from its parent.
  app.formatter(std::make_shared<CHelpFormatter>());
  app.fallthrough();  // common options are accepted after the subcommand too
  app.require_subcommand(0, 1);

  COptions& opts = host.Options();
  bool showVersion = false;
  app.add_flag("--version", showVersion, "Print the control's version and library build texts");
  app.add_option("-d,--drive", opts.drive, "Drive letter")->type_name("L");
  app.add_option("--log", opts.logFile, "Write the diagnostic log to FILE")->type_name("FILE");
  app.add_flag("--json", opts.json, "Machine-readable output, JSON");
  app.add_flag("-q,--quiet", opts.quiet,
               "No progress lines or notices (results and errors are still printed)");

  // One line per subcommand group.
  RegisterSettingsCommands(app, host);
  RegisterDrivesCommands(app, host);
  RegisterImageCommands(app, host);
  RegisterLsCommands(app, host);
  RegisterBurnCommands(app, host);
  RegisterVirtualCommands(app, host);
  RegisterAudioCommands(app, host);
  RegisterTocCommands(app, host);
  RegisterCheckCommands(app, host);
  // After the subcommands: each would take it over from its parent when it is made.
  app.footer(
      "First steps: 'orvane burn FOLDER' records a folder on the first writer; on a machine "
      "without\n"
      "a drive it makes virtual drive V (a DVD writer with a blank CD-R) and 'orvane virtual "
      "export\n"
      "V disc.iso' hands its disc back. 'orvane SUBCOMMAND --help' tells more.\n"
      "Drives: ORVANE_DRIVES='L=/dev/srN;L=sim:PROFILE@DIR' names them; virtual drives live in\n"
      "$XDG_STATE_HOME/orvane (or ~/.local/state/orvane).\n"
      "Exit codes: 0 success, 1 the operation failed, 2 usage error, 3 verification found\n"
      "differences, 130 cancelled (Ctrl-C; a second Ctrl-C quits at once), 143 and 129 cancelled\n"
      "by SIGTERM and SIGHUP.\n");

  // `orvane --man`, `orvane --completion bash`: printed from the tree registered above, so this
  // stays after the last group's line.
  if (const int rc = RunDocumentGenerators(app, argc, argv); rc >= 0) return rc;

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // One line, like every other error of the host.
    const std::string where = CommandPath(app);
    std::cerr << "orvane: " << (where == "orvane" ? "" : where.substr(7) + ": ") << e.what()
              << " (see '" << where << " --help')" << std::endl;
    return kExitUsage;
  }
  if (!opts.drive.empty() && !IsDriveLetter(opts.drive)) {
    CHost::Error(DriveProblemText(eDriveProblem::kBadLetter, opts.drive));
    return kExitUsage;
  }

  if (showVersion) {
    host.SetDefaultDrive(false);  // a version query makes no drive
    if (!host.Start()) return kExitFailed;
    BSTR version, build;
    host.Control().GetVersion(&version);
    host.Control().GetLibraryBuild(&build);
    std::cout << "orvane " << Utf16ToUtf8(version) << "\n"
              << "library build " << Utf16ToUtf8(build) << "\n";
    return kExitOk;
  }
  if (!host.HasAction()) {
    std::cerr << app.help();
    return kExitUsage;
  }
  if (!host.Start()) return kExitFailed;
  return host.RunAction();
}
