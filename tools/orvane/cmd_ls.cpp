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

namespace {

struct CEntry {
  std::string dest;  // the image's path, '\' separated
  bool directory = false;
  uint32_t size = 0;
  DATE date = 0;
};

// Collects what one EnumerateISOItems call reports.
class CEnumEvents : public _IOrvane2Events {
 public:
  void EnumISOItems(const BSTR&, const BSTR& dest, const BSTR&, const BSTR&, VARIANT_BOOL dir,
                    DATE date, int32_t size) override {
    CEntry e;
    e.dest = Utf16ToUtf8(dest);
    e.directory = IsVariantTrue(dir);
    e.size = static_cast<uint32_t>(size);  // the event's long carries the 32-bit size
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
  return p.empty() || p[0] != '/' ? "/" + p : p;
}

// "2026-12-22 20:15:07" in local time; "" for a date that cannot be shown.
std::string DateText(DATE date) {
  CSystemTime st;
  if (!DateToSystemTime(date, &st)) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", st.year, st.month, st.day, st.hour,
                st.minute, st.second);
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

int RunLs(CHost& host, bool joliet) {
  if (!host.OpenDrive()) return kExitFailed;
  IOrvane2& c = host.Control();
  const std::string drive = host.OpenedLetter();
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

  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  nlohmann::ordered_json dirs = nlohmann::ordered_json::array();
  std::string plain;
  for (const CEntry& e : entries) {
    if (e.directory) {
      dirs.push_back(ShownPath(e.dest));
      plain += "                                            " + ShownPath(e.dest) + "/\n";
      continue;
    }
    int32_t extent = -1;
    c.GetISOItemExtentLBA(Utf8ToUtf16(e.dest), &extent);
    nlohmann::ordered_json j;
    j["path"] = ShownPath(e.dest);
    j["size"] = e.size;
    j["date"] = DateText(e.date);
    j["extent"] = extent;
    files.push_back(j);
    char line[96];
    std::snprintf(line, sizeof line, "%12u  %-19s  %8d  ", e.size, DateText(e.date).c_str(), extent);
    plain += line + ShownPath(e.dest) + "\n";
  }
  if (host.Options().json) {
    nlohmann::ordered_json doc;
    doc["drive"] = drive;
    doc["hierarchy"] = joliet ? "joliet" : "iso9660";
    doc["files"] = files;
    doc["directories"] = dirs;
    std::cout << doc.dump() << "\n";
  } else {
    std::cout << "        size  date                   extent  path\n" << plain;
  }
  return kExitOk;
}

}  // namespace

void RegisterLsCommands(CLI::App& app, CHost& host) {
  CLI::App* ls = app.add_subcommand("ls", "List the files of the disc's last session");
  auto joliet = std::make_shared<bool>(false);
  ls->add_flag("--joliet", *joliet, "Read the Joliet tree (long names) instead of the ISO 9660 one");
  ls->callback([&host, joliet] { host.SetAction([joliet](CHost& h) { return RunLs(h, *joliet); }); });
}
