// orvane toc [-d L] [--json]
//
// The disc's tracks (number, audio or data, session, start, length, pre-gap, ISRC), its
// catalogue number and its CD-TEXT, as the drive reports them: ReadDiscTOC and the layout
// entries of IOrvane2.
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "commands.h"
#include "platform/text.h"
#include "terminal.h"

namespace {

// One kind of CD-TEXT: the pack type passed to GetCDTextItem and the names its text gets in the
// two output forms.
struct CTextKind {
  int32_t packType;
  const char* key;    // JSON key
  const char* label;  // plain listing
};
// The order here is the order of the texts in both outputs, for the disc and for each track.
constexpr CTextKind kTextKinds[] = {
    {0x80, "title", "title"},           {0x81, "performer", "performer"},
    {0x82, "songwriter", "songwriter"}, {0x83, "composer", "composer"},
    {0x84, "arranger", "arranger"},     {0x85, "message", "message"},
};

// Texts come from the disc: control characters are shown as \xNN, never sent to the terminal.
std::string Shown(const std::string& s) { return EscapeControls(s); }

// A second has 75 blocks, so a minute has 4500. For example, 16350 blocks give 3 minutes, 218 % 60
// = 38 seconds and 0 frames: "03:38:00". Negative counts show as "00:00:00".
std::string Msf(int32_t blocks) {
  char b[32];
  const int32_t f = blocks < 0 ? 0 : blocks;
  std::snprintf(b, sizeof b, "%02d:%02d:%02d", f / 4500, (f / 75) % 60, f % 75);
  return b;
}

// Calls whichever indexed text getter is passed in. The HRESULT is dropped, so callers judge by
// the text alone.
std::string Str(IOrvane2& c, HRESULT (IOrvane2::*entry)(int32_t, BSTR*), int32_t index) {
  BSTR s;
  (c.*entry)(index, &s);
  return Utf16ToUtf8(s);
}
// v starts at 0, so a getter that fails without writing to it yields 0.
int32_t Long(IOrvane2& c, HRESULT (IOrvane2::*entry)(int32_t, int32_t*), int32_t index) {
  int32_t v = 0;
  (c.*entry)(index, &v);
  return v;
}
std::string CDText(IOrvane2& c, int32_t track, int32_t packType) {
  BSTR s;
  c.GetCDTextItem(track, packType, &s);
  return Utf16ToUtf8(s);
}

// One pass over the tracks builds both the JSON and the plain text, and the options decide at the
// end which is printed. The layout getters are called only once ReadDiscTOC has reported success.
int RunToc(CHost& host) {
  if (!host.OpenDrive()) return kExitFailed;
  IOrvane2& c = host.Control();
  VARIANT_BOOL ok = VARIANT_FALSE;
  c.ReadDiscTOC(&ok);
  if (!IsVariantTrue(ok)) {
    CHost::Error("toc failed: the disc in drive " + host.OpenedLetter() +
                 " has no table of contents (no disc, or nothing recorded on it)");
    return kExitFailed;
  }
  int32_t count = 0, leadOut = 0, packs = 0;
  c.GetTOCTrackCount(&count);
  c.GetTOCLeadOut(&leadOut);
  c.GetCDTextPackCount(&packs);
  BSTR catalog;
  c.GetDiscCatalogNumber(&catalog);

  nlohmann::ordered_json tracks = nlohmann::ordered_json::array();
  std::string plain;
  // Layout entries are counted from 1. The index i is the entry's position and can differ from the
  // track's number, so the TOC getters take i while CDText below takes number.
  for (int32_t i = 1; i <= count; ++i) {
    const int32_t number = Long(c, &IOrvane2::GetTOCTrackNumber, i);
    VARIANT_BOOL audio = VARIANT_FALSE;
    c.IsTOCTrackAudio(i, &audio);
    const int32_t start = Long(c, &IOrvane2::GetTOCTrackStart, i);
    const int32_t length = Long(c, &IOrvane2::GetTOCTrackLength, i);
    const int32_t preGap = Long(c, &IOrvane2::GetTOCTrackPreGap, i);
    const int32_t session = Long(c, &IOrvane2::GetTOCTrackSession, i);
    const std::string isrc = Str(c, &IOrvane2::GetTOCTrackISRC, i);
    nlohmann::ordered_json j;
    j["number"] = number;
    j["audio"] = IsVariantTrue(audio);
    j["session"] = session;
    j["start"] = start;
    j["length"] = length;
    j["pregap"] = preGap;
    j["isrc"] = isrc;
    nlohmann::ordered_json texts = nlohmann::ordered_json::object();
    std::string textLines;
    for (const CTextKind& k : kTextKinds) {
      const std::string t = CDText(c, number, k.packType);
      if (t.empty()) continue;
      texts[k.key] = t;
      textLines += std::string("        ") + k.label + ": " + Shown(t) + "\n";
    }
    // Stored even when no text was found, so every track has a "cd_text" object, possibly empty.
    j["cd_text"] = texts;
    tracks.push_back(j);

    char line[160];
    // Block 0 lies two seconds into the disc, so 150 blocks are added to a position: start 0 shows
    // as 00:02:00. A length is a duration and gets no offset. JSON carries the plain block
    // numbers.
    std::snprintf(line, sizeof line, "%3d  %-5s  %7d  %s  %7d  %s  %5d  %s\n", number,
                  IsVariantTrue(audio) ? "audio" : "data", start, Msf(start + 150).c_str(), length,
                  Msf(length).c_str(), preGap, isrc.empty() ? "-" : Shown(isrc).c_str());
    plain += line + textLines;
  }
  nlohmann::ordered_json discText = nlohmann::ordered_json::object();
  std::string discLines;
  // Track 0 stands for the disc as a whole in CD-TEXT.
  for (const CTextKind& k : kTextKinds) {
    const std::string t = CDText(c, 0, k.packType);
    if (t.empty()) continue;
    discText[k.key] = t;
    discLines += std::string(k.label) + ": " + Shown(t) + "\n";
  }

  // Quiet wins over --json. The disc has been read by now, so the exit code still tells whether it
  // has a table of contents.
  if (host.Options().quiet) return kExitOk;
  if (host.Options().json) {
    nlohmann::ordered_json doc;
    doc["drive"] = host.OpenedLetter();
    doc["tracks"] = tracks;
    doc["lead_out"] = leadOut;
    doc["catalog"] = Utf16ToUtf8(catalog);
    doc["cd_text"] = discText;
    // The pack count appears only in the JSON.
    doc["cd_text_packs"] = packs;
    std::cout << doc.dump() << "\n";
    return kExitOk;
  }
  std::cout << "drive " << host.OpenedLetter() << ":, " << count
            << (count == 1 ? " track" : " tracks") << ", lead-out at " << leadOut << " ("
            << Msf(leadOut + 150) << ")\n";
  // The plain listing skips an empty catalogue number, while the JSON keeps the key with an empty
  // string.
  if (!catalog.empty()) std::cout << "catalog: " << Shown(Utf16ToUtf8(catalog)) << "\n";
  std::cout << discLines;
  char head[160];
  // These widths must match the track rows above; the (MSF) columns are 8 wide because Msf gives 8
  // characters below 100 minutes.
  std::snprintf(head, sizeof head, "%3s  %-5s  %7s  %-8s  %7s  %-8s  %5s  %s\n", "#", "type",
                "start", "(MSF)", "length", "(MSF)", "pregap", "ISRC");
  std::cout << head << plain;
  return kExitOk;
}

}  // namespace

// The command has no options of its own, so RunToc is the action itself and no shared arguments
// are needed.
void RegisterTocCommands(CLI::App& app, CHost& host) {
  app.add_subcommand("toc",
                     "Show the disc's tracks, pre-gaps, ISRCs, catalogue number and "
                     "CD-TEXT as the drive reports them")
      ->callback([&host] { host.SetAction(RunToc); });
}
