#include "manpage.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "help_format.h"
#include "host.h"  // exit codes only: the generators need nothing else of the host

#ifndef ORVANE_VERSION
#define ORVANE_VERSION ""
#endif

namespace {

// ---- roff text ----

void AppendCodePoint(std::string& out, uint32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\[u%04X]", static_cast<unsigned>(cp));
  out += buf;
}

// Plain text to roff: backslashes and minus signs escaped (so an option name stays a minus sign
// that can be pasted into a shell), a control character at a line start neutralised, quotes safe
// inside macro arguments, and anything beyond ASCII as a named glyph, since groff reads raw
// input as Latin-1 and would garble or warn about UTF-8 bytes.
std::string Esc(const std::string& text) {
  std::string out;
  bool lineStart = true;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      if (!lineStart) out += '\n';  // an empty roff line would print as a blank line
      lineStart = true;
      continue;
    }
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    lineStart = false;
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if (c == '"') {
      out += "\\(dq";
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // UTF-8: lead byte gives the length, continuation bytes 10xxxxxx.
      int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
      uint32_t cp = extra == 3 ? c & 0x07u : extra == 2 ? c & 0x0Fu : c & 0x1Fu;
      bool ok = extra > 0 && i + extra < text.size();
      for (int k = 1; ok && k <= extra; ++k) {
        const auto cc = static_cast<unsigned char>(text[i + k]);
        if ((cc & 0xC0) != 0x80) ok = false;
        cp = (cp << 6) | (cc & 0x3Fu);
      }
      if (ok) {
        AppendCodePoint(out, cp);
        i += extra;
      } else {
        out += '?';
      }
    }
  }
  return out;
}

std::string Bold(const std::string& s) { return "\\fB" + Esc(s) + "\\fR"; }
std::string Ital(const std::string& s) { return "\\fI" + Esc(s) + "\\fR"; }

// ---- the live tree ----

bool Visible(const CLI::App* a) {
  return !a->get_name().empty() && !a->get_group().empty() && !a->get_disabled();
}

std::vector<const CLI::App*> Children(const CLI::App& app) {
  return app.get_subcommands([](const CLI::App* a) { return Visible(a); });
}

std::vector<const CLI::Option*> Options(const CLI::App& app) {
  return app.get_options([](const CLI::Option* o) { return !o->get_group().empty(); });
}

bool IsHelp(const CLI::App& app, const CLI::Option* o) {
  return o == app.get_help_ptr() || o == app.get_help_all_ptr();
}

// "virtual new" for the subcommand new of virtual; empty for the application itself.
std::string PathOf(const CLI::App& app) {
  std::string path;
  for (const CLI::App* a = &app; a->get_parent() != nullptr; a = a->get_parent())
    path = a->get_name() + (path.empty() ? "" : " " + path);
  return path;
}

std::string Command(const CLI::App& app) {
  const std::string path = PathOf(app);
  return "orvane" + (path.empty() ? "" : " " + path);
}

bool TakesValue(const CLI::Option* o) { return !OptionPlaceholder(o).empty(); }

// The names of an option as --help shows them: -d, --drive.
std::vector<std::string> Names(const CLI::Option* o) {
  std::vector<std::string> names;
  for (const std::string& s : o->get_snames()) names.push_back("-" + s);
  for (const std::string& l : o->get_lnames()) names.push_back("--" + l);
  return names;
}

// One synopsis item: [--speed KBPS], --profile P, SOURCE..., [L].
std::string UsageItem(const CLI::Option* o) {
  std::string item;
  if (o->nonpositional()) {
    const auto& l = o->get_lnames();
    item = Bold(l.empty() ? "-" + o->get_snames().front() : "--" + l.front());
    if (TakesValue(o)) item += " " + Ital(OptionPlaceholder(o));
  } else {
    item = Ital(o->get_name(true, false));
  }
  if (OptionRepeats(o)) item += "\\&...";
  return o->get_required() ? item : "[" + item + "]";
}

// Options of a named group (image options) stand in the synopsis as one [image options], as
// the users' documentation writes them; required ones are still spelled out.
std::string Usage(const CLI::App& app) {
  std::string line = Bold(Command(app));
  std::string positionals;
  std::set<std::string> groupsShown;
  for (const CLI::Option* o : Options(app)) {
    if (IsHelp(app, o)) continue;
    const std::string& group = o->get_group();
    if (!o->nonpositional()) {
      positionals += " " + UsageItem(o);
    } else if (group == "Options" || o->get_required()) {
      line += " " + UsageItem(o);
    } else if (groupsShown.insert(group).second) {
      std::string lower = group;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      line += " [" + Ital(lower) + "]";
    }
  }
  line += positionals;
  if (!Children(app).empty()) {
    const bool required = app.get_require_subcommand_min() > 0;
    line += " " + std::string(required ? "" : "[") + Ital("COMMAND") + (required ? "" : "]");
  }
  return line;
}

void WriteOption(std::ostream& out, const CLI::Option* o) {
  std::string tag;
  if (o->nonpositional()) {
    for (const std::string& n : Names(o)) tag += (tag.empty() ? "" : ", ") + Bold(n);
    if (TakesValue(o)) tag += " " + Ital(OptionPlaceholder(o));
  } else {
    tag = Ital(o->get_name(true, false));
  }
  if (OptionRepeats(o)) tag += "\\&...";
  const std::string text = o->get_description() + OptionNotes(o);
  out << ".TP\n" << tag << "\n";
  if (!text.empty()) out << Esc(text) << "\n";
}

// The options of one command grouped as --help groups them, positionals first.
void WriteOptionList(std::ostream& out, const CLI::App& app, bool withHelp) {
  std::vector<const CLI::Option*> positionals;
  std::vector<std::string> groups;
  for (const CLI::Option* o : Options(app)) {
    // Groups in the order --help shows them, which counts the help option too.
    if (!o->nonpositional())
      positionals.push_back(o);
    else if (std::find(groups.begin(), groups.end(), o->get_group()) == groups.end())
      groups.push_back(o->get_group());
  }
  for (const CLI::Option* o : positionals) WriteOption(out, o);
  for (const std::string& g : groups) {
    std::vector<const CLI::Option*> members;
    for (const CLI::Option* o : Options(app))
      if (o->nonpositional() && o->get_group() == g && (withHelp || !IsHelp(app, o)))
        members.push_back(o);
    if (members.empty()) continue;
    if (g != "Options") out << ".PP\n" << Bold(g) << "\n";
    for (const CLI::Option* o : members) WriteOption(out, o);
  }
}

// One .SS per subcommand, depth first, so that `virtual` comes before `virtual new`.
void WriteCommand(std::ostream& out, const CLI::App& app) {
  out << ".SS \"" << Esc(Command(app)) << "\"\n" << Usage(app) << "\n";
  if (!app.get_description().empty()) out << ".PP\n" << Esc(app.get_description()) << "\n";
  WriteOptionList(out, app, false);
  for (const CLI::App* sub : Children(app)) WriteCommand(out, *sub);
}

// The subcommand at a path such as "virtual export", or null when this build has none.
const CLI::App* Find(const CLI::App& app, const std::string& path) {
  const CLI::App* node = &app;
  size_t pos = 0;
  while (node && pos < path.size()) {
    const size_t end = std::min(path.find(' ', pos), path.size());
    const std::string name = path.substr(pos, end - pos);
    const CLI::App* next = nullptr;
    for (const CLI::App* sub : Children(*node))
      if (sub->get_name() == name) next = sub;
    node = next;
    pos = end + 1;
  }
  return node;
}

// The named options a command takes: its own and, through fallthrough, its parents' (their
// help options excepted: after a subcommand, --help is the subcommand's).
std::vector<const CLI::Option*> Accepted(const CLI::App& app) {
  std::vector<const CLI::Option*> options;
  for (const CLI::App* a = &app; a != nullptr; a = a->get_parent()) {
    for (const CLI::Option* o : Options(*a))
      if (o->nonpositional() && (a == &app || !IsHelp(*a, o))) options.push_back(o);
    if (!a->get_fallthrough()) break;
  }
  return options;
}

bool Accepts(const CLI::App& app, const std::string& name) {
  for (const CLI::Option* o : Accepted(app))
    for (const std::string& n : Names(o))
      if (n == name) return true;
  return false;
}

struct CExample {
  const char* env;      // set before the command, or empty
  const char* command;  // subcommand path
  std::vector<const char*> args;
  const char* what;
};

// Shown only when this build has the subcommand and every option the example uses, so an
// example never tells the reader to type something the program refuses.
const std::vector<CExample>& Examples() {
  static const std::vector<CExample> examples = {
      {"",
       "burn",
       {"--verify", "~/Documents"},
       "Records the contents of ~/Documents as a data disc on the first writer and compares every "
       "file with its source afterwards. On a machine without an optical drive the disc goes to "
       "the virtual drive V."},
      {"", "virtual export", {"V", "disc.iso"}, "Writes the last session of drive V to disc.iso."},
      {"", "media", {"-d", "E", "--json"}, "Describes the disc in drive E as one JSON document."},
      {"", "ls", {"--joliet"}, "Lists the files of the last session by their Joliet names."},
      {"",
       "burn",
       {"--append", "notes.txt"},
       "Adds notes.txt to the files already on an appendable disc, in a new session."},
      {"",
       "mkiso",
       {"-o", "backup.iso", "-V", "BACKUP", "photos", "docs=~/Documents"},
       "Builds backup.iso with the contents of photos at its root and ~/Documents as /docs."},
      {"",
       "mkiso",
       {"-o", "share.iso", "--rational", "--level", "3", "~/Videos"},
       "Builds share.iso of ~/Videos with Rock Ridge in its rational form (owner root, readable "
       "by all, no write bits) and files of 4 GiB and more in several extents."},
      {"", "burn-image", {"--verify", "backup.iso"}, "Records backup.iso and verifies the disc."},
      {"",
       "audio",
       {"--close-disc", "one.wav", "two.wav"},
       "Records an audio CD of two tracks and closes the disc."},
      {"", "erase", {"--full"}, "Blanks a rewritable disc completely."},
      {"",
       "toc",
       {"-d", "E"},
       "Lists the tracks of the disc in drive E with their pre-gaps and ISRCs, and the disc's "
       "catalogue number and CD-TEXT."},
      {"",
       "audio",
       {"--dao", "--cue", "album.cue"},
       "Records the tracks of a ripper's cue sheet disc at once, with its pre-gaps, CD-TEXT, "
       "ISRCs and catalogue number."},
      {"",
       "virtual export",
       {"V", "album"},
       "Writes the audio disc of drive V as album.bin and album.cue, and its CD-TEXT packs as "
       "album.cdt."},
      {"",
       "virtual new",
       {"W", "--profile", "cd-writer"},
       "Adds virtual drive W, an emulated CD writer with an empty tray."},
      {"", "virtual insert", {"W", "cd-rw"}, "Loads a blank CD-RW into drive W."},
      {"",
       "virtual attach",
       {"W"},
       "As root, with the kernel modules target_core_user and tcm_loop: serves drive W to the "
       "kernel as a SCSI recorder, prints the /dev/srN and /dev/sgN it became, and keeps serving "
       "while any burning program records on it, until `orvane virtual detach W`, Ctrl-C or "
       "SIGTERM; the disc stays saved in W's state folder. Commands the kernel sends to a server "
       "that died fail after 30 seconds instead of hanging."},
      {"ORVANE_DRIVES='E=sim:dvd-writer@/tmp/e' ORVANE_SIM_PACE=4x",
       "drives",
       {},
       "Lists the drives with an extra emulated DVD writer E that records at 4x."},
      {"",
       "settings",
       {"--set", "VolumeIdentifier=BACKUP", "--save", "backup.set"},
       "Changes the volume identifier and saves the control's properties to backup.set."},
  };
  return examples;
}

void WriteExamples(std::ostream& out, const CLI::App& app) {
  bool any = false;
  for (const CExample& e : Examples()) {
    const CLI::App* cmd = Find(app, e.command);
    if (!cmd) continue;
    bool ok = true;
    for (const char* a : e.args)
      if (a[0] == '-' && !Accepts(*cmd, a)) ok = false;
    if (!ok) continue;
    if (!any) out << ".SH EXAMPLES\n";
    any = true;
    std::string line = std::string(e.env) + (e.env[0] ? " " : "") + "orvane " + e.command;
    for (const char* a : e.args) line += std::string(" ") + a;
    out << ".TP\n" << Bold(line) << "\n" << Esc(e.what) << "\n";
  }
}

void WriteVariable(std::ostream& out, const std::string& name, const std::string& text) {
  out << ".TP\n" << Bold(name) << "\n" << Esc(text) << "\n";
}

// ---- bash ----

// Names go into the script unquoted; anything a shell could read as more than a word is left
// out rather than escaped.
bool ShellWord(const std::string& s) {
  if (s.empty()) return false;
  for (const char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'))
      return false;
  return true;
}

void CollectNodes(const CLI::App& app, std::vector<const CLI::App*>* nodes) {
  nodes->push_back(&app);
  for (const CLI::App* sub : Children(app)) CollectNodes(*sub, nodes);
}

std::string Join(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words)
    if (ShellWord(w)) s += (s.empty() ? "" : " ") + w;
  return s;
}

}  // namespace

void WriteManPage(std::ostream& out, const CLI::App& app) {
  out << ".\\\" Generated by `orvane --man` from the command-line definitions; do not edit.\n"
      << ".TH ORVANE 1 \"\" \"orvane " << Esc(ORVANE_VERSION)
      << "\" \"User Commands\"\n"
      // Left-aligned and unhyphenated: option names, paths and variables must read as typed.
      << ".ad l\n.nh\n";

  out << ".SH NAME\norvane \\- record CDs and DVDs, build ISO images and read discs back\n";

  out << ".SH SYNOPSIS\n"
      << Bold("orvane") << " [" << Ital("options") << "] " << Ital("command") << " ["
      << Ital("command options") << "] [" << Ital("arguments") << "]\n";
  for (const CLI::App* sub : Children(app)) {
    std::vector<const CLI::App*> nodes;
    CollectNodes(*sub, &nodes);
    for (const CLI::App* n : nodes)
      if (Children(*n).empty()) out << ".br\n" << Usage(*n) << "\n";
  }

  out << ".SH DESCRIPTION\n"
      << Bold("orvane") << " "
      << Esc("records data discs, audio CDs and ISO images on CD and DVD recorders, builds ISO "
             "images, and reads back what a disc holds. It is a host of the Orvane2 control: "
             "each command sets the control's properties and calls one of its operations, as any "
             "program that embeds the library would.")
      << "\n.PP\n"
      << Esc("Drives are the optical drives of the machine, the drives named by ORVANE_DRIVES and "
             "the virtual drives made by `orvane virtual new`. A command uses the drive given by "
             "-d, or without it the first writer. When there is no drive at all, orvane creates a "
             "virtual drive V (profile dvd-writer, a blank CD-R) and says once on standard error "
             "that it uses a virtual drive and where its disc lives.")
      << "\n.PP\n"
      << Esc("A SOURCE is a file (into the root under its own name), a folder (its contents go to "
             "the root of the image) or DEST=SRC to place a file or folder at the image path DEST; "
             "DEST/=FILE keeps the file's name.")
      << "\n.PP\n"
      << Esc("Names. A Linux file name is bytes. A name that is not UTF-8 goes into the image "
             "with each byte outside UTF-8 written %XX (two upper-case hexadecimal digits) and, "
             "in such a name only, each % written %25, so that the bytes can be read back from "
             "it; a UTF-8 name is never changed. Rock Ridge records the name's own bytes, the "
             "ISO 9660 and Joliet names carry the escape, and ls and burn --append show and keep "
             "both. A Joliet name holds _ for each * : ; ? \\ and control character (U+0000 to "
             "U+001F), which Joliet names may not hold; Rock Ridge keeps them. Each such name "
             "gets one warning line. ISO 9660 holds folders 7 levels below the root: Rock Ridge "
             "relocates deeper ones (readers put them back in place); without Rock Ridge "
             "(--no-rock) a deeper tree is refused.")
      << "\n.PP\n"
      << Esc("toc reads the disc through the control's own entries ReadDiscTOC, GetTOCTrackCount, "
             "GetTOCTrackNumber, IsTOCTrackAudio, GetTOCTrackStart, GetTOCTrackLength, "
             "GetTOCTrackPreGap, GetTOCTrackSession, GetTOCTrackISRC, GetTOCLeadOut, "
             "GetDiscCatalogNumber, GetCDTextItem and GetCDTextPackCount (dispids 130 to 142): "
             "the table of contents and full TOC, each track's pre-gap as its Q sub-channel shows "
             "it, ISRCs and the catalogue number from READ SUB-CHANNEL, and the lead-in's CD-TEXT.")
      << "\n.PP\n"
      << Esc("media lists the write speeds the drive offers for the loaded medium through the "
             "control's GetWriteSpeedCount and GetWriteSpeed (dispids 172 and 173): the write "
             "speed descriptors of GET PERFORMANCE, or where the drive refuses that command those "
             "of its capabilities page 2Ah, fastest first, each as a multiple of the medium's 1x "
             "(150 kB/s on CD, 1385 kB/s on DVD) and in kB/s; --json gives them as write_speeds, "
             "a list of {\"kbps\", \"x\"}.")
      << "\n.PP\n"
      << Esc("On a terminal a recording shows one updating line per phase: preparing, caching, "
             "each track with blocks, megabytes, percent, speed as a multiple of the medium's 1x "
             "and time left, closing, and verifying. erase and close count the time the drive "
             "takes "
             "and show the percent it reports in its sense data while it works; --json gives that "
             "percent as "
             "OperationProgress events (-1 when the drive does not say). Without a terminal the "
             "same steps are plain lines; -q prints nothing but errors; --json prints one JSON "
             "object per line, each event as {\"event\": name, ...its parameters}. A failure is "
             "one line on standard error naming what failed and why.")
      << "\n";

  out << ".SH COMMANDS\n";
  for (const CLI::App* sub : Children(app)) WriteCommand(out, *sub);

  out << ".SH OPTIONS\n"
      << Esc(std::string("These options are common to every command") +
             (app.get_fallthrough() ? " and may be given before or after it" : "") +
             "; every command also takes -h, --help.")
      << "\n";
  WriteOptionList(out, app, true);

  out << ".SH ENVIRONMENT\n";
  WriteVariable(out, "ORVANE_DRIVES",
                "Drives to add to the machine's own, separated by ';': L=/dev/srN for a device, "
                "or L=sim:PROFILE@STATE_DIR for an emulated recorder with letter L whose disc is "
                "kept in STATE_DIR. Profiles: reader, cd-writer, dvd-writer, legacy-cd-writer "
                "(answers only 6-byte mode commands).");
  WriteVariable(out, "ORVANE_SIM_PACE",
                "Paces every emulated recorder: off (the default, as fast as the host allows) or "
                "a speed of the loaded medium such as 4x or 16x (1x is 150 KiB/s on CD and "
                "1385 KB/s on DVD), so that a virtual recording takes the time a real one would.");
  WriteVariable(out, "ORVANE_SCSI_TRACE",
                "Appends one line per command sent to any drive (CDB, direction, length, status, "
                "sense and the data moved, without the blocks of a recording) to the file it "
                "names, for comparing a drive's answers with another's; `virtual attach` traces "
                "every command the kernel passes to the drive it serves.");
  WriteVariable(out, "XDG_STATE_HOME",
                "Virtual drives are kept in $XDG_STATE_HOME/orvane, or in ~/.local/state/orvane "
                "when it is not set.");

  out << ".SH \"EXIT STATUS\"\n";
  const struct {
    int code;
    const char* what;
  } exits[] = {
      {kExitOk, "Success."},
      {kExitFailed, "The operation failed."},
      {kExitUsage,
       "Usage error: an unknown command or option, or a missing or malformed argument."},
      {kExitVerifyMismatch, "Verification found differences between the disc and its sources."},
      {kExitCancelled,
       "Cancelled. Ctrl-C during a recording or verification cancels it and waits until the "
       "drive has stopped (an erase or a close cannot be cancelled: the drive finishes it "
       "first); a second Ctrl-C exits at once."},
      {128 + SIGHUP, "Cancelled because the terminal went away (SIGHUP), as by Ctrl-C."},
      {128 + SIGTERM, "Cancelled by SIGTERM, as by Ctrl-C; a second signal exits at once."},
  };
  for (const auto& e : exits)
    out << ".TP\n" << Bold(std::to_string(e.code)) << "\n" << Esc(e.what) << "\n";

  out << ".SH FILES\n";
  WriteVariable(out, "$XDG_STATE_HOME/orvane/",
                "The virtual drives, with the default drive V: each has a profile and a state "
                "folder that holds its disc (~/.local/state/orvane/ when XDG_STATE_HOME is not "
                "set).");
  WriteVariable(out, "/dev/sr*", "The optical drives of the machine.");

  WriteExamples(out, app);
}

void WriteBashCompletion(std::ostream& out, const CLI::App& app) {
  std::vector<const CLI::App*> nodes;
  CollectNodes(app, &nodes);

  out << "# bash completion for orvane. Generated by `orvane --completion bash`; do not edit.\n";

  // Subcommands, own options, and options that take a value (own and inherited through
  // fallthrough), by subcommand path.
  out << "_orvane_subcommands() {\n  case \"$1\" in\n";
  for (const CLI::App* n : nodes) {
    std::vector<std::string> names;
    for (const CLI::App* sub : Children(*n)) names.push_back(sub->get_name());
    if (!names.empty()) out << "    '" << PathOf(*n) << "') echo \"" << Join(names) << "\" ;;\n";
  }
  out << "  esac\n}\n";

  out << "_orvane_options() {\n  case \"$1\" in\n";
  for (const CLI::App* n : nodes) {
    std::vector<std::string> names;
    for (const CLI::Option* o : Accepted(*n))
      for (const std::string& name : Names(o)) names.push_back(name);
    out << "    '" << PathOf(*n) << "') echo \"" << Join(names) << "\" ;;\n";
  }
  out << "  esac\n}\n";

  out << "_orvane_valued() {\n  case \"$1\" in\n";
  for (const CLI::App* n : nodes) {
    std::vector<std::string> names;
    for (const CLI::Option* o : Accepted(*n))
      if (TakesValue(o))
        for (const std::string& name : Names(o)) names.push_back(name);
    out << "    '" << PathOf(*n) << "') echo \"" << Join(names) << "\" ;;\n";
  }
  out << "  esac\n}\n";

  // The words before the cursor choose the subcommand path; a word after an option that takes
  // a value is that value, not a subcommand. No candidates leaves bash to complete file names.
  out << R"bash(_orvane() {
  local cur="${COMP_WORDS[COMP_CWORD]}" prev="" path="" word i
  ((COMP_CWORD > 0)) && prev="${COMP_WORDS[COMP_CWORD-1]}"
  for ((i = 1; i < COMP_CWORD; i++)); do
    word="${COMP_WORDS[i]}"
    if [[ " $(_orvane_valued "$path") " == *" $word "* ]]; then
      ((i++))
      continue
    fi
    [[ $word == -* ]] && continue
    if [[ " $(_orvane_subcommands "$path") " == *" $word "* ]]; then
      path="${path:+$path }$word"
    fi
  done
  COMPREPLY=()
  if [[ -n $prev && " $(_orvane_valued "$path") " == *" $prev "* ]]; then
    return 0
  fi
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(_orvane_options "$path")" -- "$cur"))
  else
    COMPREPLY=($(compgen -W "$(_orvane_subcommands "$path")" -- "$cur"))
  fi
  return 0
}
complete -o bashdefault -o default -F _orvane orvane
)bash";
}

int RunDocumentGenerators(const CLI::App& app, int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--man") == 0) {
    WriteManPage(std::cout, app);
  } else if (argc == 3 && std::strcmp(argv[1], "--completion") == 0) {
    if (std::strcmp(argv[2], "bash") != 0) {
      std::cerr << "orvane: --completion: no completion for " << argv[2] << " (only bash)\n";
      return kExitUsage;
    }
    WriteBashCompletion(std::cout, app);
  } else {
    return -1;
  }
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "orvane: cannot write the document to standard output\n";
    return kExitFailed;
  }
  return kExitOk;
}
