// orvane drives [--json]            every drive found, with identity, class, speeds, capabilities
// orvane media [-d L] [--json]      the medium in a writer
// orvane eject | load | lock | unlock [-d L]
//
// All through IOrvane2: InitDrives and the drive enumeration entries, OpenDrive, and the
// open-drive entries.
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "messages.h"
#include "platform/text.h"
#include "speed.h"
#include "terminal.h"

namespace {

// eCapabilities names, by number.
constexpr const char* kCapabilityNames[] = {
    "ReadsCDR",
    "ReadsCDRW",
    "ReadsFPMethod2",
    "ReadsDVDROM",
    "ReadsDVDR",
    "ReadsDVDRam",
    "WriteCDR",
    "WriteCDRW",
    "WriteTest",
    "WriteDVDR",
    "WriteDVDRam",
    "PlaysAudio",
    "DeliversComposite",
    "SupportsDigitalPort1",
    "SupportsDigitalPort2",
    "ReadsMode2Form1",
    "ReadsMode2Form2",
    "ReadsMultiSession",
    "UsesCDDACmd",
    "AccurateCDDA",
    "ReadsRW",
    "ReadsRWSubDeint",
    "SupportsC2Pointers",
    "ReadsISRC",
    "ReadsUPC",
    "ReadsBarCode",
    "LockSupported",
    "LockState",
    "PreventAllowJumper",
    "EjectSupported",
    "SupportsSeprateVolume",
    "SupportsMuteSeperate",
    "SupportsDiscPresent",
    "SWSlotSelect",
    "SupportsSideChange",
    "ReadsPWLeadIn",
    "SupportsBurnProof",
    "WriteDVDRW",
    "WriteDVDPR",
    "WriteDVDPRW",
    "RawWriting",
    "DAOWriting",
    "TAOWriting",
    "SupportsRWSubChannel",
};
// Each name sits at the index of its eCapabilities value, and RunDrives reads the table by that
// number. The assertion ties the length to SupportsRWSubChannel, so a name left out or added by
// mistake stops the build. Two swapped names would pass, so keep the order of the enum.
static_assert(std::size(kCapabilityNames) == SupportsRWSubChannel + 1);

// The capabilities the plain listing shows, with the words a user reads.
struct CShownCapability {
  eCapabilities capability;
  const char* text;
};
// Listed in the order the "writes" line prints them. The texts hold no spaces, because that line
// separates them with one; kModes, whose texts do, is joined with commas.
constexpr CShownCapability kWrites[] = {
    {WriteCDR, "CD-R"},    {WriteCDRW, "CD-RW"},    {WriteDVDR, "DVD-R"},    {WriteDVDRW, "DVD-RW"},
    {WriteDVDPR, "DVD+R"}, {WriteDVDPRW, "DVD+RW"}, {WriteDVDRam, "DVD-RAM"}};
constexpr CShownCapability kModes[] = {{TAOWriting, "TAO"},
                                       {DAOWriting, "DAO"},
                                       {RawWriting, "raw"},
                                       {WriteTest, "test write"},
                                       {SupportsBurnProof, "underrun protection"}};

// There is no default branch: a value outside the listed enumerators falls out of the switch and
// is given as its decimal number, so `media` still prints something for it.
std::string MediaTypeName(eMediaType m) {
  switch (m) {
    case mtCD:
      return "mtCD";
    case mtDVDRom:
      return "mtDVDRom";
    case mtDVDRam:
      return "mtDVDRam";
    case mtDVDMR:
      return "mtDVDMR";
    case mtDVDMRW:
      return "mtDVDMRW";
    case mtDVDPRW:
      return "mtDVDPRW";
    case mtDVDPR:
      return "mtDVDPR";
    case mtNotLoaded:
      return "mtNotLoaded";
    case mtCDRW:
      return "mtCDRW";
  }
  return std::to_string(static_cast<int32_t>(m));
}

// What a person calls the medium; a recordable kind by the name the messages use.
const char* MediaTypeText(eMediaType m) {
  switch (m) {
    case mtCD:
      return "CD (CD-R, CD-ROM or audio)";
    case mtNotLoaded:
      return "no medium";
    case mtDVDRom:
    case mtDVDRam:
    case mtDVDMR:
    case mtDVDMRW:
    case mtDVDPRW:
    case mtDVDPR:
    case mtCDRW:
      return MediumKindText(m);
  }
  return "unknown";
}

// The names are indexed by the enum's value, so they must stay in its order from 0 to 3. Both ends
// of the range are tested because the value comes from the control; one outside it, say 7, prints
// as "7".
std::string DiscStatusName(eDiscStatus s) {
  static constexpr const char* kNames[] = {"dsEmpty", "dsIncomplete", "dsComplete", "dsUnknown"};
  return s >= 0 && s <= 3 ? kNames[s] : std::to_string(static_cast<int32_t>(s));
}

std::string SessionStatusName(eSessionStatus s) {
  static constexpr const char* kNames[] = {"ssEmpty", "ssIncomplete", "ssReserved", "ssComplete"};
  return s >= 0 && s <= 3 ? kNames[s] : std::to_string(static_cast<int32_t>(s));
}

std::string DiscTypeName(eDiscType t) {
  switch (t) {
    case dtCddaCDRom:
      return "dtCddaCDRom";
    case dtCDI:
      return "dtCDI";
    case dtCDRomXA:
      return "dtCDRomXA";
    case dtUnknown:
      return "dtUnknown";
  }
  return std::to_string(static_cast<int32_t>(t));
}

struct CFileSystemName {
  eFileSystem flag;
  const char* name;
};
// The flags are asked one at a time in this order, which is also the order of the output. Each
// name must keep its two-letter "fs" prefix: RunMedia cuts off the first two characters for the
// plain listing.
constexpr CFileSystemName kFileSystems[] = {
    {fsISO9660, "fsISO9660"}, {fsJoliet, "fsJoliet"}, {fsUDF, "fsUDF"}, {fsOther, "fsOther"}};

// Calls a getter given as a member pointer. The result code is not looked at; b starts as FALSE,
// so a getter that fails without writing to it gives false.
bool Flag(HRESULT (IOrvane2::*entry)(VARIANT_BOOL*), IOrvane2& c) {
  VARIANT_BOOL b = VARIANT_FALSE;
  (c.*entry)(&b);
  return IsVariantTrue(b);
}

std::string Text(HRESULT (IOrvane2::*entry)(int16_t, BSTR*), IOrvane2& c, int16_t index) {
  BSTR s;
  (c.*entry)(index, &s);
  return Utf16ToUtf8(s);
}

// "702.8 MiB" and, on CDs, "79:59" (75 blocks a
// second).
std::string SpaceText(int32_t blocks, bool cd) {
  char buf[96];
  // A block holds 2048 bytes, so MiB is blocks / 512. On a CD, 333000 blocks give 650.4 MiB and
  // 333000 / 75 = 4440 seconds, printed as 74:00; the integer division drops a started second. The
  // product is taken in double, as 2048 times a large block count would overflow int32_t.
  const double mb = static_cast<double>(blocks) * 2048.0 / 1048576.0;
  if (cd) {
    const int32_t seconds = blocks / 75;
    std::snprintf(buf, sizeof buf, "%d blocks, %.1f MiB, %02d:%02d min", blocks, mb, seconds / 60,
                  seconds % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%d blocks, %.1f MiB", blocks, mb);
  }
  return buf;
}

// Builds the JSON list and the plain text side by side in one pass over the drives and prints one
// of them at the end. InitDrives must succeed before the drives are counted and asked by index.
int RunDrives(CHost& host) {
  if (!host.InitDrives()) return kExitFailed;
  IOrvane2& c = host.Control();
  int32_t count = 0;
  c.GetDriveCount(&count);
  // The drive every command without -d uses.
  std::string why;
  // Gives an index to compare with i below. A reason in why is reported as an error, yet the
  // listing goes on and the exit code stays kExitOk.
  const int defaultDrive = host.DefaultDrive(&why);
  if (!why.empty()) CHost::Error(why);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  std::ostringstream plain;
  for (int32_t i = 0; i < count; ++i) {
    const auto index = static_cast<int16_t>(i);
    VARIANT_BOOL writerFlag = VARIANT_FALSE;
    c.IsDriveWriter(index, &writerFlag);
    const bool writer = IsVariantTrue(writerFlag);
    // caps keeps the answer for each capability number, so the plain listing can pick out its few
    // by enum value, while capNames collects the names of those present for JSON.
    std::vector<bool> caps(std::size(kCapabilityNames));
    nlohmann::ordered_json capNames = nlohmann::ordered_json::array();
    for (size_t k = 0; k < caps.size(); ++k) {
      VARIANT_BOOL b = VARIANT_FALSE;
      c.GetDriveCapabilityFlagByIndex(index, static_cast<eCapabilities>(k), &b);
      caps[k] = IsVariantTrue(b);
      if (caps[k]) capNames.push_back(kCapabilityNames[k]);
    }
    int32_t readSpeed = 0, writeSpeed = 0;
    c.GetDriveMaxReadSpeed(index, &readSpeed);
    c.GetDriveMaxWriteSpeed(index, &writeSpeed);
    const std::string letter = Text(&IOrvane2::GetDriveLetter, c, index);
    const std::string vendor = Text(&IOrvane2::GetDriveVendor, c, index);
    const std::string model = Text(&IOrvane2::GetDriveModel, c, index);
    const std::string revision = Text(&IOrvane2::GetDriveRevision, c, index);
    const std::string driveClass = Text(&IOrvane2::GetDriveClass, c, index);

    nlohmann::ordered_json j;
    j["letter"] = letter;
    j["vendor"] = vendor;
    j["model"] = model;
    j["revision"] = revision;
    j["writer"] = writer;
    j["class"] = driveClass;
    j["capabilities"] = capNames;
    j["max_read_speed"] = readSpeed;
    j["max_write_speed"] = writeSpeed;
    j["default"] = i == defaultDrive;
    list.push_back(j);

    // The identity strings come from the drive, so they pass through EscapeControls before they
    // reach the terminal. The JSON object takes them as they are, because dump() escapes control
    // characters itself.
    plain << letter << ":  " << EscapeControls(vendor + " " + model + " " + revision) << "  ("
          << (writer ? "writer" : "reader") << ", " << driveClass
          << (i == defaultDrive ? ", the default without -d" : "") << ")\n";
    plain << "    read " << readSpeed << " kB/s";
    if (writer) plain << ", write " << writeSpeed << " kB/s";
    plain << "\n";
    std::string writes, modes;
    // The separator goes before each text but the first: a drive with CD-R and CD-RW gives "CD-R
    // CD-RW". One that writes nothing leaves the string empty, and its line is then left out.
    for (const auto& w : kWrites)
      if (caps[w.capability]) writes += std::string(writes.empty() ? "" : " ") + w.text;
    for (const auto& m : kModes)
      if (caps[m.capability]) modes += std::string(modes.empty() ? "" : ", ") + m.text;
    if (!writes.empty()) plain << "    writes " << writes << "\n";
    if (!modes.empty()) plain << "    " << modes << "\n";
  }
  if (host.Options().json) {
    nlohmann::ordered_json doc;
    doc["drives"] = list;
    std::cout << doc.dump() << "\n";
  } else if (count == 0) {
    std::cout << "no drives found\n";
  } else {
    std::cout << plain.str();
  }
  return kExitOk;
}

// Gathers the answers first, then prints them as one JSON line or as a table. The locals start at
// neutral values such as mtNotLoaded, dsUnknown and 0, because result codes are not looked at. An
// empty tray is a valid answer and ends with kExitOk.
int RunMedia(CHost& host) {
  if (!host.OpenDrive() || !host.ShareDrive("media")) return kExitFailed;
  IOrvane2& c = host.Control();
  // GetMediaType reads the disc information afresh; the status entries answer from that read.
  eMediaType media = mtNotLoaded;
  c.GetMediaType(&media);
  eDiscStatus discStatus = dsUnknown;
  c.GetDiscStatus(&discStatus);
  eSessionStatus sessionStatus = ssEmpty;
  c.GetLastSessionStatus(&sessionStatus);
  eDiscType discType = dtUnknown;
  c.GetDiscType(&discType);
  int32_t sessions = 0, freeBlocks = 0, usedBlocks = 0, totalBlocks = 0, speed = 0;
  c.GetSessionCount(&sessions);
  c.GetDiscFreeSpaceBlocks(&freeBlocks);
  c.GetDiscUsedSpaceBlocks(&usedBlocks);
  c.GetDiscTotalSpaceBlocks(&totalBlocks);
  std::vector<std::string> fileSystems;
  for (const auto& f : kFileSystems) {
    VARIANT_BOOL b = VARIANT_FALSE;
    c.DoesFileSystemExist(static_cast<int32_t>(f.flag), &b);
    if (IsVariantTrue(b)) fileSystems.push_back(f.name);
  }
  BSTR atip;
  c.GetATIPInfoString(&atip);
  const bool appendable = Flag(&IOrvane2::IsMultiSessionAllowed, c);
  const bool importable = Flag(&IOrvane2::IsImportPermitted, c);
  c.GetMaxWriteSpeed(&speed);
  // Speeds are the medium's: with none in the tray there is nothing to ask for.
  int32_t speedCount = 0;
  if (media != mtNotLoaded) c.GetWriteSpeedCount(&speedCount);
  std::vector<int32_t> speeds;
  // Write speeds are numbered from 1, so the loop includes speedCount. With no medium the count
  // stays 0 and the loop is skipped.
  for (int32_t k = 1; k <= speedCount; ++k) {
    int32_t kbps = 0;
    c.GetWriteSpeed(k, &kbps);
    speeds.push_back(kbps);
  }
  // A range test on the enum, which holds as long as the DVD kinds lie together between mtDVDRom
  // and mtDVDPR. SpeedFactor and SpeedText need the distinction because 1x on a DVD is about nine
  // times 1x on a CD.
  const bool dvd = media >= mtDVDRom && media <= mtDVDPR;
  CMediumState medium;
  medium.type = media;
  c.GetCurrentProfile(&medium.profile);
  // The drive's current profile tells a pressed CD-ROM from a CD-R, which one media type covers.
  const std::string mediumName =
      medium.profile != 0 ? MediumName(medium) : std::string(MediaTypeText(media));

  if (host.Options().json) {
    nlohmann::ordered_json j;
    j["drive"] = host.OpenedLetter();
    j["media_type"] = MediaTypeName(media);
    j["medium"] = mediumName;
    j["disc_status"] = DiscStatusName(discStatus);
    j["session_status"] = SessionStatusName(sessionStatus);
    j["disc_type"] = DiscTypeName(discType);
    j["sessions"] = sessions;
    j["free_blocks"] = freeBlocks;
    j["used_blocks"] = usedBlocks;
    j["total_blocks"] = totalBlocks;
    j["file_systems"] = fileSystems;
    j["atip"] = Utf16ToUtf8(atip);
    j["appendable"] = appendable;
    j["importable"] = importable;
    j["max_write_speed"] = speed;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // The nested braces make an object with the keys "kbps" and "x": nlohmann::json turns a list
    // made up of string-first pairs into an object. Starting from an explicit array keeps
    // write_speeds an array, [], when there are no speeds.
    for (int32_t kbps : speeds) list.push_back({{"kbps", kbps}, {"x", SpeedFactor(kbps, dvd)}});
    j["write_speeds"] = list;
    std::cout << j.dump() << "\n";
    return kExitOk;
  }
  const bool cd = media == mtCD || media == mtCDRW;
  std::string fsText;
  // "fsISO9660" and "fsJoliet" become "ISO9660 Joliet".
  for (const std::string& f : fileSystems) fsText += (fsText.empty() ? "" : " ") + f.substr(2);
  std::cout << "drive:           " << host.OpenedLetter() << ":\n"
            << "media type:      " << MediaTypeName(media) << " (" << mediumName << ")\n"
            << "disc status:     " << DiscStatusName(discStatus) << "\n"
            << "last session:    " << SessionStatusName(sessionStatus) << "\n"
            << "sessions:        "
            << sessions
            // The count of an appendable disc includes its empty last session.
            << (discStatus == dsIncomplete && sessionStatus == ssEmpty && sessions > 0
                    ? " (the last one empty, for the next recording)"
                    : "")
            << "\n"
            << "free:            " << SpaceText(freeBlocks, cd) << "\n"
            << "used:            " << SpaceText(usedBlocks, cd) << "\n"
            << "total:           " << SpaceText(totalBlocks, cd) << "\n"
            << "file systems:    " << (fsText.empty() ? "none" : fsText) << "\n"
            << "ATIP:            " << (atip.empty() ? "none" : EscapeControls(Utf16ToUtf8(atip)))
            << "\n"
            << "appendable:      " << (appendable ? "yes" : "no") << "\n"
            << "importable:      " << (importable ? "yes" : "no") << "\n"
            << "max write speed: " << speed << " kB/s\n";
  std::string speedText;
  for (int32_t kbps : speeds) speedText += (speedText.empty() ? "" : ", ") + SpeedText(kbps, dvd);
  // An empty list has two causes, told apart here: no disc in the tray, or a disc for which no
  // write speed was reported.
  std::cout << "write speeds:    "
            << (!speedText.empty()     ? speedText
                : media == mtNotLoaded ? std::string("none (no medium)")
                                       : std::string("none for this medium"))
            << "\n";
  return kExitOk;
}

// The order must match kNames in RunTray, which is indexed by the enum's value.
enum class eTrayAction { kEject, kLoad, kLock, kUnlock };

int RunTray(CHost& host, eTrayAction action) {
  static const char* const kNames[] = {"eject", "load", "lock", "unlock"};
  if (!host.OpenDrive() || !host.ShareDrive(kNames[static_cast<int>(action)])) return kExitFailed;
  IOrvane2& c = host.Control();
  VARIANT_BOOL ok = VARIANT_FALSE;
  const char* name = "";
  switch (action) {
    case eTrayAction::kEject:
      // EjectLoad takes TRUE for load, so FALSE opens the tray.
      c.EjectLoad(VARIANT_FALSE, &ok);
      name = "eject";
      break;
    case eTrayAction::kLoad:
      c.EjectLoad(VARIANT_TRUE, &ok);
      name = "load";
      break;
    case eTrayAction::kLock:
      // FALSE locks and TRUE unlocks: the flag stands for the second word of the entry's name, as
      // in EjectLoad.
      c.LockUnlock(VARIANT_FALSE, &ok);
      name = "lock";
      break;
    case eTrayAction::kUnlock:
      c.LockUnlock(VARIANT_TRUE, &ok);
      name = "unlock";
      break;
  }
  if (IsVariantTrue(ok)) return kExitOk;
  std::string why = "the drive refused the command";
  if (action == eTrayAction::kEject) why += " (a locked tray stays shut until 'orvane unlock')";
  CHost::Error(std::string(name) + " failed on drive " + host.OpenedLetter() + ": " + why);
  return kExitFailed;
}

}  // namespace

// The callbacks run while the command line is parsed and merely store an action; the drive is not
// touched until that action runs. RunDrives and RunMedia are passed as they are, since the host is
// their only parameter.
void RegisterDrivesCommands(CLI::App& app, CHost& host) {
  app.add_subcommand("drives",
                     "List the drives: identity, writer or reader, class, speeds, "
                     "capabilities")
      ->callback([&host] { host.SetAction(RunDrives); });
  app.add_subcommand("media",
                     "Show the medium in the drive (-d L, or the default drive) and the "
                     "write speeds the drive offers for it, as Nx of the medium and kB/s")
      ->callback([&host] { host.SetAction(RunMedia); });
  const struct {
    const char* name;
    const char* help;
    eTrayAction action;
  } trays[] = {{"eject", "Open the tray", eTrayAction::kEject},
               {"load", "Close the tray", eTrayAction::kLoad},
               {"lock", "Prevent the medium from being removed", eTrayAction::kLock},
               {"unlock", "Allow the medium to be removed", eTrayAction::kUnlock}};
  for (const auto& t : trays) {
    // The copy matters: trays and t are gone by the time the callback runs, so the lambda must
    // hold the action by value.
    const eTrayAction action = t.action;
    app.add_subcommand(t.name, t.help)->callback([&host, action] {
      host.SetAction([action](CHost& h) { return RunTray(h, action); });
    });
  }
}
