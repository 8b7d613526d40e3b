// orvane virtual new L --profile P [--state DIR] [--medium MEDIUM]
// orvane virtual list [--json]
// orvane virtual insert L MEDIUM
// orvane virtual export L OUT [--session N]
// orvane virtual remove L
// orvane virtual attach L / detach L (cmd_attach.cpp)
//
// The one part of the host that works beside the control rather than through it: virtual drives
// are emulated recorders whose discs live in state folders, and these commands manage those
// folders through the emulator's registry API. Insert and export work on every emulated drive
// with a state folder, whether `virtual new` made it or ORVANE_DRIVES names it.
#include <cctype>
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "attach_commands.h"
#include "commands.h"
#include "control/virtual_drives.h"
#include "platform/file_io.h"
#include "platform/system_info.h"
#include "virtual_setup.h"

namespace {

// Shared by the help texts of `new` and `insert` and by RunInsert's error messages, so a kind of
// disc added here appears in all of them.
constexpr const char* kTemplateList =
    "none, cd-r, cd-rw, dvd-r, dvd-rw, dvd+r, dvd+rw, dvd-ram, audio-cd:W1.wav,W2.wav..., or "
    "FILE.iso";

// One set of arguments for all the subcommands: each binds only the fields it needs, and the rest
// keep their defaults, which the Run functions read as "not given".
struct CVirtualArgs {
  std::string letter;
  std::string profile;
  std::string stateDir;
  // Filled by --medium of `new`, where it may stay empty, and by the MEDIUM argument of `insert`,
  // where RunInsert refuses an empty text.
  std::string medium;
  std::string out;
  // 0 means that no --session was given, which stands for the last session; the option's validator
  // refuses 0, so a user cannot type it.
  int session = 0;
  bool force = false;
};

std::string JoinedProfiles() {
  std::string all;
  for (const auto& n : DriveProfileNames()) all += (all.empty() ? "" : ", ") + n;
  return all;
}

// The upper-case letter of a one-letter argument; a usage error otherwise.
bool ParseLetter(const std::string& command, const std::string& text, char* out) {
  // The cast to unsigned char is needed because std::isalpha and std::toupper are undefined for
  // negative values, which a plain char can hold for non-ASCII input. *out is written only on
  // success.
  if (text.size() == 1 && std::isalpha(static_cast<unsigned char>(text[0]))) {
    *out = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return true;
  }
  CHost::Error("virtual " + command + ": a drive letter is one of A to Z, not \"" + text + "\"");
  return false;
}

bool HasSuffix(const std::string& s, const std::string& suffix) {
  // The length test must come first: with a shorter s the subtraction would wrap around and
  // compare would throw. The match is exact, including upper and lower case.
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Sessions that hold something, as a user counts them (a blank disc's open session does not).
struct CSessionView {
  // The position in the medium's session list plus 1, so a skipped session leaves a gap in the
  // numbers instead of renumbering the later ones.
  uint32_t number = 0;
  int64_t start = 0;
  int64_t blocks = 0;
  bool closed = false;
  // True as soon as one track that holds something is audio, even when the session has data tracks
  // as well.
  bool audio = false;
};

// Both the printed descriptions and RunExport's choice of format rest on this list. An empty drive
// and a blank disc both give an empty list.
std::vector<CSessionView> Sessions(const CSimMediumInfo& m) {
  std::vector<CSessionView> out;
  if (m.type == eSimMedia::kNone) return out;
  // Rewritable-in-place media are shown as a single session from block 0 up to the highest written
  // block, whatever m.sessions says. A pressed disc takes the general path below even if its type
  // is overwritable.
  if (m.IsOverwritable() && !m.pressed) {
    if (m.highestWritten > 0) out.push_back({1, 0, m.highestWritten, false, false});
    return out;
  }
  for (size_t s = 0; s < m.sessions.size(); ++s) {
    CSessionView v;
    v.number = static_cast<uint32_t>(s + 1);
    v.closed = m.sessions[s].closed;
    bool any = false;
    for (const auto& t : m.sessions[s].tracks) {
      // An open track with nothing written is only reserved space. A closed track counts even when
      // its written length is 0.
      if (!t.closed && t.written == 0) continue;
      if (!any) v.start = t.start;
      any = true;
      // Recomputed for each track, so the length runs from the first counted track to the end of
      // the last, gaps included: tracks at 0 with 1000 readable blocks and at 1150 with 500 give
      // 1150 + 500 - 0 = 1650.
      v.blocks = t.start + m.ReadableLength(t) - v.start;
      v.audio = v.audio || t.mode == eSimTrackMode::kAudio;
    }
    if (any) out.push_back(v);
  }
  return out;
}

std::string StatusName(const CSimMediumInfo& m) {
  if (m.type == eSimMedia::kNone) return "none";
  // Uses the same condition as Sessions, so that the status and the session list agree: an
  // overwritable disc is "written" exactly when it has its one session.
  if (m.IsOverwritable() && !m.pressed) return m.highestWritten ? "written" : "blank";
  switch (m.DiscStatus()) {
    case 0:
      return "blank";
    case 1:
      return "appendable";
    default:
      return "closed";
  }
}

// The order of the tests matters: pressed discs return first, so the overwritable branch further
// down can speak of written blocks without checking for pressed again.
std::string DescribeMedium(const CSimMediumInfo& m) {
  if (m.type == eSimMedia::kNone) return "no disc";
  std::string text = SimMediaName(m.type);
  const auto sessions = Sessions(m);
  if (m.pressed) {
    text += " (pressed";
    if (m.type == eSimMedia::kAudioCd) {
      size_t tracks = 0;
      for (const auto& s : m.sessions) tracks += s.tracks.size();
      text += ", " + std::to_string(tracks) + (tracks == 1 ? " track" : " tracks");
    } else {
      text += ", " + m.source;
    }
    return text + ")";
  }
  const std::string status = StatusName(m);
  if (status == "blank") return text + ", blank";
  if (m.IsOverwritable()) return text + ", " + std::to_string(m.highestWritten) + " blocks written";
  // Only "appendable" and "closed" get here, because blank and overwritable discs have returned
  // already.
  return text + ", " + status + ", " + std::to_string(sessions.size()) +
         (sessions.size() == 1 ? " session recorded" : " sessions recorded");
}

nlohmann::json MediumJson(const CSimMediumInfo& m) {
  nlohmann::json j;
  j["type"] = SimMediaName(m.type);
  // With no disc in the drive the source is empty and the free space 0, so the document has the
  // same keys in every case and a reader need not test for them.
  j["source"] = m.type == eSimMedia::kNone ? "" : m.source;
  j["pressed"] = m.pressed;
  j["status"] = StatusName(m);
  j["free_blocks"] = m.type == eSimMedia::kNone ? 0u : m.FreeBlocks();
  j["sessions"] = nlohmann::json::array();
  for (const auto& s : Sessions(m))
    j["sessions"].push_back({{"number", s.number},
                             {"start", s.start},
                             {"blocks", s.blocks},
                             {"closed", s.closed},
                             {"audio", s.audio}});
  return j;
}

// The result line of a changing command: plain text, or with --json one JSON document.
void Report(CHost& host, const std::string& text, const nlohmann::json& doc) {
  if (host.Options().json)
    std::cout << doc.dump() << '\n';
  else
    host.Say(text);
}

nlohmann::json DriveJson(char letter, const std::string& profile, const std::string& stateDir,
                         const CSimMediumInfo& info) {
  // nlohmann::json turns a braced list into an object only if every element is a pair that starts
  // with a string; an element of another shape would make the whole result an array.
  return {{"letter", std::string(1, letter)},
          {"profile", profile},
          {"state", stateDir},
          {"medium", MediumJson(info)}};
}

// All checks that can refuse the request run before registry.Create, so a bad letter, an unknown
// profile, a taken letter or a shared folder leaves the registry untouched.
int RunNew(CHost& host, const CVirtualArgs& a) {
  char l;
  if (!ParseLetter("new", a.letter, &l)) return kExitUsage;
  CDriveProfile p;
  if (!FindDriveProfile(a.profile, &p)) {
    CHost::Error("virtual new: unknown profile \"" + a.profile +
                 "\" (profiles: " + JoinedProfiles() + ")");
    return kExitUsage;
  }
  // A letter the machine or ORVANE_DRIVES already uses would hide the new drive.
  const std::string owner = ListedLetterOwner(l);
  if (!owner.empty()) {
    CHost::Error(std::string("virtual new: drive letter ") + l + " is taken by " + owner);
    return kExitFailed;
  }
  std::string why;
  CVirtualDriveRegistry registry;
  // Two recorders over one folder would overwrite each other's disc.
  std::vector<CEmulatedDriveRef> drives;
  if (!ListEmulatedDrives(&drives, &why)) {
    CHost::Error("virtual new: " + why);
    return kExitFailed;
  }
  // Both sides of the comparison below go through WeaklyCanonicalPath, so that different spellings
  // of one folder can match. Create is given a.stateDir as typed, empty included, so the default
  // built here, such as drive-V for letter V, has to agree with the folder Create picks.
  const std::string folder = WeaklyCanonicalPath(
      a.stateDir.empty() ? JoinPath(registry.Root(), std::string("drive-") + l) : a.stateDir);
  for (const auto& d : drives)
    if (d.letter != l && WeaklyCanonicalPath(d.stateDir) == folder) {
      CHost::Error("virtual new: " + folder + " is already the state folder of drive " + d.letter);
      return kExitFailed;
    }
  if (!registry.Create(l, a.profile, a.stateDir, &why, a.medium)) {
    CHost::Error("virtual new: " + why);
    return kExitFailed;
  }
  CVirtualDrive d;
  // Read back from the registry so that the report shows the state folder as it was stored;
  // a.stateDir may be empty.
  if (!registry.Find(l, &d, &why)) {
    CHost::Error("virtual new: " + why);
    return kExitFailed;
  }
  CSimMediumInfo info;
  DescribeVirtualMedium(d.stateDir, &info, nullptr);
  Report(host,
         std::string("virtual drive ") + l + " (" + d.profile + ") added, " + DescribeMedium(info) +
             "; state in " + d.stateDir,
         DriveJson(l, d.profile, d.stateDir, info));
  return kExitOk;
}

// Builds the JSON document and the text lines in one pass and prints one of them at the end. A
// drive that cannot be read does not stop the loop: it gets an error line, a null medium in the
// JSON, and makes the exit status a failure while the others are still listed.
int RunList(CHost& host) {
  std::vector<CEmulatedDriveRef> drives;
  std::string why;
  if (!ListEmulatedDrives(&drives, &why)) {
    CHost::Error("virtual list: " + why);
    return kExitFailed;
  }
  nlohmann::json doc;
  doc["drives"] = nlohmann::json::array();
  int status = kExitOk;
  std::vector<std::string> lines;
  for (const auto& d : drives) {
    CSimMediumInfo info;
    std::string error;
    const bool readable = DescribeVirtualMedium(d.stateDir, &info, &error);
    if (!readable) {
      CHost::Error(std::string("virtual list: drive ") + d.letter + ": " + error);
      status = kExitFailed;
    }
    nlohmann::json j;
    j["letter"] = std::string(1, d.letter);
    j["profile"] = d.profile;
    j["state"] = d.stateDir;
    j["origin"] = d.fromRegistry ? "registry" : "ORVANE_DRIVES";
    j["hidden_by"] = d.hiddenBy.empty() ? nlohmann::json(nullptr) : nlohmann::json(d.hiddenBy);
    j["medium"] = readable ? MediumJson(info) : nlohmann::json(nullptr);
    doc["drives"].push_back(j);
    char head[64];
    // snprintf cuts the text to the buffer: 63 characters less the letter and four spaces leave
    // room for a profile name of 58. Shorter names are padded to 16 so that the columns line up.
    std::snprintf(head, sizeof head, "%c  %-16s  ", d.letter, d.profile.c_str());
    std::string line =
        head + (readable ? DescribeMedium(info) : "unreadable state") + "  " + d.stateDir;
    if (!d.fromRegistry) line += "  (ORVANE_DRIVES)";
    if (!d.hiddenBy.empty()) line += "  (hidden by " + d.hiddenBy + ")";
    lines.push_back(line);
  }
  // The JSON form needs no case for an empty list: it prints an empty "drives" array, and the hint
  // about adding a drive stays out of machine-read output.
  if (host.Options().json) {
    std::cout << doc.dump() << '\n';
  } else if (lines.empty()) {
    std::cout << "no virtual drives (add one with: orvane virtual new L --profile "
              << kDefaultVirtualProfile << ")\n";
  } else {
    for (const auto& line : lines) std::cout << line << '\n';
  }
  return status;
}

int RunInsert(CHost& host, const CVirtualArgs& a) {
  char l;
  if (!ParseLetter("insert", a.letter, &l)) return kExitUsage;
  // A required argument can still be an empty string, for instance from an unset shell variable,
  // so it is refused here rather than passed on as a medium.
  if (a.medium.empty()) {
    CHost::Error("virtual insert: MEDIUM is empty; name a disc (" + std::string(kTemplateList) +
                 ") or none to take the disc out");
    return kExitUsage;
  }
  CEmulatedDriveRef d;
  std::string why;
  if (!FindEmulatedDrive(l, &d, &why)) {
    CHost::Error("virtual insert: " + why);
    return kExitFailed;
  }
  if (!InsertVirtualMedium(d.profile, d.stateDir, a.medium, &why)) {
    // A text without a colon that names no existing file was probably meant as a template name, so
    // the list of media is added: "cdr" gets it, while "audio-cd:a.wav" gets only the reason.
    const bool looksLikeName =
        a.medium.find(':') == std::string::npos && KindOf(a.medium) == FileKind::kMissing;
    CHost::Error("virtual insert: cannot insert \"" + a.medium + "\" into drive " + l + ": " + why +
                 (looksLikeName ? std::string("; media are ") + kTemplateList : ""));
    return kExitFailed;
  }
  CSimMediumInfo info;
  DescribeVirtualMedium(d.stateDir, &info, nullptr);
  CDriveProfile p;
  // Only a warning: the disc is already in and the exit status stays kExitOk. readsMedia is a bit
  // set with one bit per media type.
  if (info.type != eSimMedia::kNone && FindDriveProfile(d.profile, &p) &&
      !(p.readsMedia & MediaBit(info.type)))
    CHost::Error(std::string("warning: a ") + d.profile + " drive cannot read a " +
                 SimMediaName(info.type) + "; drive " + l + " will report an incompatible medium");
  Report(host, std::string("drive ") + l + ": " + DescribeMedium(info),
         DriveJson(l, d.profile, d.stateDir, info));
  return kExitOk;
}

int RunExport(CHost& host, const CVirtualArgs& a) {
  char l;
  if (!ParseLetter("export", a.letter, &l)) return kExitUsage;
  CEmulatedDriveRef d;
  std::string why;
  if (!FindEmulatedDrive(l, &d, &why)) {
    CHost::Error("virtual export: " + why);
    return kExitFailed;
  }
  CSimMediumInfo info;
  if (!DescribeVirtualMedium(d.stateDir, &info, &why)) {
    CHost::Error("virtual export: drive " + std::string(1, l) + ": " + why);
    return kExitFailed;
  }
  // The same choice the emulator makes: audio without data, or a .cue/.bin name, gives the pair.
  bool anyAudio = false, anyData = false;
  // The conditional picks which flag is set. All sessions count here, even when --session names
  // just one.
  for (const auto& s : Sessions(info)) (s.audio ? anyAudio : anyData) = true;
  const bool asCue = anyAudio && (!anyData || HasSuffix(a.out, ".cue") || HasSuffix(a.out, ".bin"));
  // Only a disc with audio and no data can get here, since on a mixed disc asCue needs a .cue or
  // .bin name. A mixed disc with OUT.iso therefore goes on to the image export.
  if (asCue && HasSuffix(a.out, ".iso")) {
    CHost::Error(
        std::string("virtual export: drive ") + l +
        " holds an audio disc, which is exported as OUT.bin + OUT.cue; name OUT without .iso");
    return kExitFailed;
  }
  if (!ExportVirtualMedium(d.profile, d.stateDir, a.out, a.session, &why, a.force)) {
    CHost::Error(std::string("virtual export: cannot export drive ") + l + ": " + why);
    return kExitFailed;
  }
  const nlohmann::json doc = {{"letter", std::string(1, l)}, {"session", a.session}};
  if (asCue) {
    std::string base = a.out;
    // Both suffixes have four characters, so mix.cue and mix.bin each give the base mix and the
    // files mix.bin and mix.cue. Any other name is kept whole as the base.
    if (HasSuffix(base, ".cue") || HasSuffix(base, ".bin")) base.resize(base.size() - 4);
    nlohmann::json j = doc;
    j["files"] = {base + ".bin", base + ".cue"};
    Report(host,
           std::string("drive ") + l + ": " + (anyData ? "mixed" : "audio") + " disc exported to " +
               base + ".bin + " + base + ".cue",
           j);
  } else {
    int64_t start = 0;
    // Without --session each data session overwrites start, so the last one wins: data sessions at
    // blocks 0 and 11000 give 11000, and --session 1 gives 0. Audio sessions are passed over.
    for (const auto& s : Sessions(info))
      if (!s.audio && (a.session ? s.number == static_cast<uint32_t>(a.session) : true))
        start = s.start;
    // Blocks from 0 hold the disc as a reader sees that session; a session of raw data is
    // written as its own blocks, which belong at its start.
    CFileStat written;
    // The size can be used only for a regular file; for a block device named as OUT the length
    // says nothing about what was written, so sized stays false and the session's own start is
    // reported.
    const bool sized = StatPath(a.out, &written).ok() && written.kind == FileKind::kRegular;
    const uint64_t blocks = written.size / 2048;
    const bool wholeAddressSpace = start > 0 && sized && blocks > static_cast<uint64_t>(start);
    nlohmann::json j = doc;
    // The braces make this an array even for one name, so "files" has the same type here as in the
    // .bin and .cue case.
    j["files"] = {a.out};
    j["start"] = wholeAddressSpace ? 0 : start;  // the disc block of the image's first block
    std::string text =
        std::string("drive ") + l + ": " +
        (a.session ? "session " + std::to_string(a.session) : std::string("last session")) +
        " exported to " + a.out;
    if (wholeAddressSpace)
      text += " (blocks 0 to " + std::to_string(blocks) +
              " of the disc, with that session's volume descriptors at block 16)";
    else if (start > 0)
      text += " (it starts at block " + std::to_string(start) + " of the disc)";
    Report(host, text, j);
  }
  return kExitOk;
}

int RunRemove(CHost& host, const CVirtualArgs& a) {
  char l;
  if (!ParseLetter("remove", a.letter, &l)) return kExitUsage;
  CVirtualDriveRegistry registry;
  CVirtualDrive d;
  std::string why;
  // Only drives in the registry can be removed. When the letter is not there, a second search
  // among all emulated drives tells a drive from ORVANE_DRIVES apart from an unknown letter, and
  // only the message changes.
  if (!registry.Find(l, &d, &why)) {
    CEmulatedDriveRef listed;
    if (FindEmulatedDrive(l, &listed, nullptr) && !listed.fromRegistry)
      why = std::string("drive ") + l + " comes from ORVANE_DRIVES; take it out there";
    CHost::Error("virtual remove: " + why);
    return kExitFailed;
  }
  if (!registry.Remove(l, &why)) {
    CHost::Error("virtual remove: " + why);
    return kExitFailed;
  }
  Report(host, std::string("virtual drive ") + l + " removed",
         {{"letter", std::string(1, l)}, {"removed", true}});
  return kExitOk;
}

int RunAttach(CHost& host, const CVirtualArgs& a) {
  char l;
  if (!ParseLetter("attach", a.letter, &l)) return kExitUsage;
  return RunVirtualAttach(host, l);
}

int RunDetach(CHost& host, const CVirtualArgs& a) {
  char l;
  if (!ParseLetter("detach", a.letter, &l)) return kExitUsage;
  return RunVirtualDetach(host, l);
}

}  // namespace

void RegisterVirtualCommands(CLI::App& app, CHost& host) {
  // Shared ownership keeps the arguments alive after this function returns: the options store into
  // them while the command line is parsed, and the action reads them later.
  auto args = std::make_shared<CVirtualArgs>();
  CLI::App* virt = app.add_subcommand(
      "virtual", "Virtual drives: emulated recorders whose discs live in state folders");
  // Options a subcommand does not know are handed to its parent, so application-wide options may
  // also be written after the action's name.
  virt->fallthrough();
  // Exactly one action per call, which is also why all the subcommands can share one CVirtualArgs.
  virt->require_subcommand(1);

  // Each action is chosen in its callback; `new` and `remove` manage the drives themselves and
  // must not make the default drive first.
  auto choose = [&host, args](CLI::App* cmd, bool allowDefault,
                              int (*run)(CHost&, const CVirtualArgs&)) {
    cmd->fallthrough();
    // The callback runs only for the subcommand that was given and does no work itself; it leaves
    // the host an action that calls run with the filled arguments.
    cmd->callback([&host, args, allowDefault, run] {
      host.SetDefaultDrive(allowDefault);
      host.SetAction([args, run](CHost& h) { return run(h, *args); });
    });
  };

  CLI::App* add = virt->add_subcommand("new", "Add virtual drive L with profile P");
  add->add_option("L", args->letter, "Drive letter (A to Z)")->required();
  // These profile names are written out by hand, whereas RunNew's error message takes them from
  // DriveProfileNames(), so a change to the profiles has to be repeated here.
  add->add_option("--profile", args->profile,
                  "reader, cd-writer, dvd-writer, legacy-cd-writer, padded-writer")
      ->type_name("P")
      ->required();
  add->add_option("--state", args->stateDir,
                  "Folder that keeps the drive's disc (default: in the registry folder)")
      ->type_name("DIR");
  add->add_option("--medium", args->medium, std::string("Disc to put in: ") + kTemplateList)
      ->type_name("MEDIUM");
  choose(add, false, RunNew);

  CLI::App* list =
      virt->add_subcommand("list", "The virtual drives, their profiles, state folders and discs");
  // RunList takes no arguments, so a lambda without captures adapts it; a capture would stop it
  // from converting to the function pointer that choose expects.
  choose(list, true, [](CHost& h, const CVirtualArgs&) { return RunList(h); });

  CLI::App* insert = virt->add_subcommand("insert", "Put a disc into drive L");
  insert->add_option("L", args->letter, "Drive letter")->required();
  insert->add_option("MEDIUM", args->medium, kTemplateList)->required();
  choose(insert, true, RunInsert);

  CLI::App* exp = virt->add_subcommand(
      "export", "Write the disc of drive L to OUT (.iso, or OUT.bin + OUT.cue for audio)");
  exp->add_option("L", args->letter, "Drive letter")->required();
  exp->add_option("OUT", args->out, "Output file")->required();
  exp->add_option("--session", args->session, "Session to export (default: the last)")
      ->type_name("N")
      ->check(CLI::Validator(
          [](std::string& v) {
            // The tests run in this order so that std::stoi sees only one to five digits and can
            // neither throw nor overflow. "0" and "000" fail the last test, "100000" the length
            // test. For CLI11 an empty result means the value is accepted.
            return !v.empty() && v.size() < 6 &&
                           v.find_first_not_of("0123456789") == std::string::npos &&
                           std::stoi(v) >= 1
                       ? std::string()
                       : "a session number counts from 1, not " + v;
          },
          "N"));
  exp->add_flag("--force", args->force, "Write into a block device named as OUT");
  choose(exp, true, RunExport);

  CLI::App* attach = virt->add_subcommand(
      "attach",
      "Serve drive L to the kernel as a SCSI CD/DVD recorder /dev/srN until detach or Ctrl-C "
      "(root; kernel modules target_core_user and tcm_loop)");
  attach->add_option("L", args->letter, "Drive letter")->required();
  choose(attach, true, RunAttach);

  CLI::App* detach =
      virt->add_subcommand("detach", "End the attachment of drive L; its disc stays saved");
  detach->add_option("L", args->letter, "Drive letter")->required();
  // Passes false as `new` and `remove` do, while attach passes true: ending an attachment does not
  // ask for the default drive.
  choose(detach, false, RunDetach);

  CLI::App* remove = virt->add_subcommand("remove", "Delete virtual drive L and its disc");
  remove->add_option("L", args->letter, "Drive letter")->required();
  choose(remove, false, RunRemove);
}
