// orvane: the command-line host of the Orvane2 control.
#include <iostream>

#include "commands.h"
#include "manpage.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  CHost host;
  CLI::App app{"orvane - records CDs and DVDs through the Orvane2 control", "orvane"};
  app.fallthrough();  // common options are accepted after the subcommand too
  app.require_subcommand(0, 1);

  COptions& opts = host.Options();
  bool showVersion = false;
  app.add_flag("--version", showVersion, "Print the control's version and library build texts");
  app.add_option("-d,--drive", opts.drive, "Drive letter")->type_name("L");
  app.add_option("--log", opts.logFile, "Write the diagnostic log to FILE")->type_name("FILE");
  app.add_flag("--json", opts.json, "Machine-readable output, JSON");
  app.add_flag("-q,--quiet", opts.quiet, "Print nothing but errors");

  // One line per subcommand group.
  RegisterSettingsCommands(app, host);
  RegisterDrivesCommands(app, host);
  RegisterImageCommands(app, host);
  RegisterLsCommands(app, host);
  RegisterBurnCommands(app, host);
  RegisterVirtualCommands(app, host);
  RegisterAudioCommands(app, host);

  // `orvane --man`, `orvane --completion bash`: printed from the tree registered above, so this
  // stays after the last group's line.
  if (const int rc = RunDocumentGenerators(app, argc, argv); rc >= 0) return rc;

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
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
