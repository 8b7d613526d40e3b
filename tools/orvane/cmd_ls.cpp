// orvane ls [-d L] [--joliet] [--json]
//
// Imports the last session of the disc in the drive (ImportISOTrack) and lists its files with
// size, date and the block their data starts at, walking the image with EnumerateISOItems. All
// through IOrvane2 and its events; the image is the control's own and is not recorded.
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands.h"
#include "control/orvane2_events.h"
#include "platform/text.h"
#include "session_import.h"
#include "terminal.h"

namespace {

struct CEntry {
  std::string dest;  // the image's path, '\' separated
  bool directory = false;
  uint64_t size = 0;
  DATE date = 0;
};

// Rock Ridge attributes of an item, when the session has them.
struct CPosix {
  bool known = false;
  int32_t mode = 0, uid = 0, gid = 0;
  std::string link;
};

CPosix PosixOf(IOrvane2& c, const std::string& dest) {
  CPosix p;
  BSTR link;
  VARIANT_BOOL ok = VARIANT_FALSE;
  c.GetISOItemPosix(Utf8ToUtf16(dest), &p.mode, &p.uid, &p.gid, &link, &ok);
  p.known = IsVariantTrue(ok);
  p.link = Utf16ToUtf8(link);
  return p;
}

// "drwxr-xr-x" as ls -l writes it.
std::string ModeText(uint32_t mode) {
  char t = '-';
  switch (mode & 0170000) {
    case 0040000:
      t = 'd';
      break;
    case 0120000:
      t = 'l';
      break;
    case 0020000:
      t = 'c';
      break;
    case 0060000:
      t = 'b';
      break;
    case 0010000:
      t = 'p';
      break;
    case 0140000:
      t = 's';
      break;
  }
  std::string s(1, t);
  const char* rwx = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) s += (mode & (0400u >> i)) ? rwx[i] : '-';
  if (mode & 04000) s[3] = (mode & 0100) ? 's' : 'S';
  if (mode & 02000) s[6] = (mode & 0010) ? 's' : 'S';
  if (mode & 01000) s[9] = (mode & 0001) ? 't' : 'T';
  return s;
}

// Collects what one EnumerateISOItems call reports.
class CEnumEvents : public _IOrvane2Events {
 public:
  void EnumISOItems(const BSTR&, const BSTR& dest, const BSTR&, const BSTR&, VARIANT_BOOL dir,
                    DATE date, int32_t size) override {
    CEntry e;
    e.dest = Utf16ToUtf8(dest);
    e.directory = IsVariantTrue(dir);
    e.size = static_cast<uint32_t>(std::max(size, 0));  // exact sizes are asked for below
    e.date = date;
    entries.push_back(e);
  }
  std::vector<CEntry> entries;
};

// "/DIR/FILE.TXT": the path as the user reads it on Linux.
std::string ShownPath(const std::string& dest) {
  std::string p = dest;
  for (char& c : p)
    if (c == '\\') c = '/';
  return EscapeControls(p.empty() || p[0] != '/' ? "/" + p : p);
}

// "2026-12-22 20:15:07" in local time; "" for a date that cannot be shown.
std::string DateText(DATE date) {
  CSystemTime st;
  if (!DateToSystemTime(date, &st)) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", st.year, st.month, st.day,
                st.hour, st.minute, st.second);
  return buf;
}

// Depth first, children in the order the image keeps them.
void Walk(IOrvane2& c, CEnumEvents& events, const std::string& dir, std::vector<CEntry>& out) {
  events.entries.clear();
  c.EnumerateISOItems(Utf8ToUtf16(dir));
  const std::vector<CEntry> children = events.entries;
  for (const CEntry& e : children) {
    out.push_back(e);
    if (e.directory) Walk(c, events, e.dest, out);
  }
}

int RunLs(CHost& host, bool joliet, bool noRock) {
  if (!host.OpenDrive() || !host.ShareDrive("ls")) return kExitFailed;
  IOrvane2& c = host.Control();
  const std::string drive = host.OpenedLetter();
  // Rock Ridge names and modes, when the session has them.
  c.put_RockRidge(noRock ? rrNone : rrPosix);
  if (!ImportDiscSession(host, joliet, "ls")) return kExitFailed;

  IConnectionPoint* cp = nullptr;
  if (c.QueryInterface(IID_IConnectionPoint, reinterpret_cast<void**>(&cp)) != S_OK || !cp) {
    CHost::Error("ls failed: the control offers no events");
    return kExitFailed;
  }
  CEnumEvents events;
  uint32_t cookie = 0;
  cp->Advise(&events, &cookie);
  std::vector<CEntry> entries;
  Walk(c, events, "\\", entries);
  cp->Unadvise(cookie);
  c.Release();

  std::vector<CPosix> posix;
  bool rock = false;
  for (CEntry& e : entries) {
    posix.push_back(PosixOf(c, e.dest));
    rock = rock || posix.back().known;
    if (!e.directory) {
      double exact = 0;
      c.GetISOItemSize(Utf8ToUtf16(e.dest), &exact);
      e.size = static_cast<uint64_t>(exact);
    }
  }
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  nlohmann::ordered_json dirs = nlohmann::ordered_json::array();
  std::string plain;
  for (size_t k = 0; k < entries.size(); ++k) {
    const CEntry& e = entries[k];
    const CPosix& p = posix[k];
    const std::string mode =
        rock ? (p.known ? ModeText(static_cast<uint32_t>(p.mode)) : std::string(10, '?')) + "  "
             : "";
    if (e.directory) {
      if (p.known) {
        nlohmann::ordered_json j;
        j["path"] = ShownPath(e.dest);
        j["mode"] = ModeText(static_cast<uint32_t>(p.mode));
        j["uid"] = p.uid;
        j["gid"] = p.gid;
        dirs.push_back(j);
      } else {
        dirs.push_back(ShownPath(e.dest));
      }
      plain += mode + "                                            " + ShownPath(e.dest) + "/\n";
      continue;
    }
    int32_t extent = -1;
    c.GetISOItemExtentLBA(Utf8ToUtf16(e.dest), &extent);
    nlohmann::ordered_json j;
    j["path"] = ShownPath(e.dest);
    j["size"] = e.size;
    j["date"] = DateText(e.date);
    j["extent"] = extent;
    if (p.known) {
      j["mode"] = ModeText(static_cast<uint32_t>(p.mode));
      j["uid"] = p.uid;
      j["gid"] = p.gid;
      if (!p.link.empty()) j["link"] = p.link;
    }
    files.push_back(j);
    char line[96];
    std::snprintf(line, sizeof line, "%12llu  %-19s  %8d  ",
                  static_cast<unsigned long long>(e.size), DateText(e.date).c_str(), extent);
    plain += mode + line + ShownPath(e.dest) +
             (p.link.empty() ? std::string() : " -> " + EscapeControls(p.link)) + "\n";
  }
  if (host.Options().json) {
    nlohmann::ordered_json doc;
    doc["drive"] = drive;
    doc["hierarchy"] = joliet ? "joliet" : "iso9660";
    doc["files"] = files;
    doc["directories"] = dirs;
    std::cout << doc.dump() << "\n";
  } else {
    std::cout << (rock ? "mode        " : "")
              << "        size  date                   extent  path\n"
              << plain;
  }
  return kExitOk;
}

}  // namespace

void RegisterLsCommands(CLI::App& app, CHost& host) {
  CLI::App* ls = app.add_subcommand("ls", "List the files of the disc's last session");
  auto joliet = std::make_shared<bool>(false);
  auto noRock = std::make_shared<bool>(false);
  ls->add_flag("--joliet", *joliet,
               "Read the Joliet tree (long names) instead of the ISO 9660 one; a session with "
               "Rock Ridge is read from its Rock Ridge tree unless --no-rock is given");
  ls->add_flag("--no-rock", *noRock, "Ignore Rock Ridge: ISO 9660 (or Joliet) names, no modes");
  ls->callback([&host, joliet, noRock] {
    host.SetAction([joliet, noRock](CHost& h) { return RunLs(h, *joliet, *noRock); });
  });
}
