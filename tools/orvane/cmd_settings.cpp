// orvane settings [--load FILE] [--set NAME=VALUE]... [--save FILE]
//
// Shows the control's persisted properties after loading a saved set and applying changes, and
// saves them. Everything goes through IDispatch (names, Invoke) and IPersistStream.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "commands.h"
#include "platform/file_io.h"
#include "platform/text.h"
#include "terminal.h"

namespace {

// The persisted properties of IOrvane2, in their persistence order.
constexpr const char* kPropertyNames[] = {
    "VolumeIdentifier",
    "VolumeSystemIdentifier",
    "VolumeSetIdentifier",
    "VolumePublisherIdentifier",
    "VolumeDataPreparerIdentifier",
    "VolumeApplicationIdentifier",
    "VolumeCopyrightFileIdentifier",
    "VolumeAbstractFileIdentifier",
    "VolumeBiblioFileIdentifier",
    "TestWrite",
    "CacheImage",
    "CloseDisc",
    "WriteType",
    "UseFileDates",
    "VolumeType",
    "ISOComplianceLevel",
    "BufferSizeBlocks",
    "CloseSession",
    "DVDHighCompatibilityMode",
    "AutoVerify",
    "UseVersionDelimiters",
};

// CLI11 fills these while it parses and RunSettings reads them afterwards. Each entry of sets is
// still the raw NAME=VALUE text, in command-line order.
struct CSettingsArgs {
  std::string loadFile;
  std::string saveFile;
  std::vector<std::string> sets;
  bool force = false;
};

// An HRESULT is signed, so it is cast for %X. The result takes 10 characters plus the terminator,
// as in "0x80004005".
std::string HrText(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

// The name must resolve first, because Invoke needs the id it yields. The id is handed back as
// well, so that RunSettings can check its range and write the property with it.
bool GetValue(IOrvane2& c, const std::string& name, DISPID* id, Variant* v) {
  return c.GetIDsOfNames(Utf8ToUtf16(name), id) == S_OK &&
         c.Invoke(*id, DISPATCH_PROPERTYGET, {}, v) == S_OK;
}

// The text a user types for a value of the property's current type; false for a value that
// does not fit it.
bool ParseValue(const Variant& current, const std::string& text, Variant* out) {
  // The type the property holds now decides how the text is read. A string property takes any
  // text, the empty one included, so this branch cannot fail.
  if (current.vt() == VT_BSTR) {
    *out = Variant::Str(Utf8ToUtf16(text));
    return true;
  }
  // The spellings are matched exactly: "True" and "1" are refused, while "-1" is accepted because
  // VARIANT_TRUE is -1.
  if (current.vt() == VT_BOOL) {
    if (text == "true" || text == "on" || text == "yes" || text == "-1") {
      *out = Variant::FromBool(VARIANT_TRUE);
      return true;
    }
    if (text == "false" || text == "off" || text == "no" || text == "0") {
      *out = Variant::FromBool(VARIANT_FALSE);
      return true;
    }
    return false;
  }
  // strtol reports overflow through errno but never resets it, so an old ERANGE would reject a
  // good number. Every type other than string and boolean is read as a decimal integer here.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // Empty text needs its own test: strtol leaves end on the terminator and returns 0, which would
  // pass as a number. "12x" fails because end stops at the x. Where long has 64 bits, 3000000000
  // parses without ERANGE, and only the INT32_MAX comparison keeps the cast below from changing
  // it.
  if (text.empty() || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
    return false;
  *out = Variant::I4(static_cast<int32_t>(v));
  return true;
}

// A saved property set is a few hundred bytes; anything past this is not one.
constexpr size_t kMaxSettingsBytes = 1 << 20;

}  // namespace

// Reads the whole file, within the size limit, before the control sees a byte of it. On false,
// *why holds the reason for the caller to print; on true it is left alone.
bool LoadSettingsFile(IOrvane2& c, const std::string& file, std::string* why) {
  IPersistStream* persist = nullptr;
  if (c.QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist)) != S_OK) {
    *why = "the control offers no persistence";
    return false;
  }
  // Gives back the reference QueryInterface took, on every return below. It is declared after the
  // failure check, so a refused interface is not released.
  struct Releaser {
    IOrvane2& c;
    ~Releaser() { c.Release(); }
  } releaser{c};
  std::string text;
  const Status read = ReadFileBounded(file, kMaxSettingsBytes, &text);
  if (!read.ok()) {
    *why = read.message();
    return false;
  }
  CMemoryStream stream(std::vector<uint8_t>(text.begin(), text.end()));
  const HRESULT hr = persist->Load(stream);
  if (hr != S_OK) {
    *why = file + " is not a saved property set (" + HrText(hr) + ")";
    return false;
  }
  return true;
}

// Only records the path in the host's options; nothing is opened or loaded while the command line
// is parsed.
void AddSettingsOption(CLI::App* cmd, CHost& host) {
  cmd->add_option("--settings", host.Options().settingsFile,
                  "Start from the properties saved by 'orvane settings --save FILE'; the "
                  "command's options change them where given")
      ->type_name("FILE");
}

namespace {

// The order is load, set, save, list. A --set therefore overrides a loaded value, and the saved
// file holds the result of both. Assignments are applied one at a time, so when one fails the
// earlier ones are already in the control, but nothing is saved.
int RunSettings(CHost& host, const CSettingsArgs& args) {
  IOrvane2& c = host.Control();
  IPersistStream* persist = nullptr;
  if (c.QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist)) != S_OK) {
    CHost::Error("settings failed: the control offers no persistence");
    return kExitFailed;
  }
  struct Releaser {
    IOrvane2& c;
    ~Releaser() { c.Release(); }
  } releaser{c};

  if (!args.loadFile.empty()) {
    std::string why;
    if (!LoadSettingsFile(c, args.loadFile, &why)) {
      CHost::Error("settings failed: " + why + "; nothing was changed");
      return kExitFailed;
    }
  }

  for (const std::string& set : args.sets) {
    // The first '=' splits, so VolumeIdentifier=A=B sets the value "A=B". "NAME=" gives empty
    // text, which ParseValue takes for a string and refuses for a boolean or a number.
    const size_t eq = set.find('=');
    if (eq == std::string::npos || eq == 0) {
      CHost::Error("settings: --set takes NAME=VALUE, not \"" + set + "\"");
      return kExitUsage;
    }
    const std::string name = set.substr(0, eq), text = set.substr(eq + 1);
    DISPID id = 0;
    Variant current, value;
    // Ids 2 to 22 are 21 properties, as many as kPropertyNames lists. A readable property with an
    // id outside that range is reported as unknown, so a new persisted property needs this range
    // widened if its id lies beyond it.
    if (!GetValue(c, name, &id, &current) || id < 2 || id > 22) {
      CHost::Error("settings: no property named " + name);
      return kExitUsage;
    }
    if (!ParseValue(current, text, &value)) {
      // ParseValue never refuses a string property, so these two hints cover every refusal.
      CHost::Error("settings: " + name + " does not take \"" + text + "\"" +
                   (current.vt() == VT_BOOL ? " (true or false)" : " (a number)"));
      return kExitUsage;
    }
    // Text of the right type can still be refused by the control. That ends in kExitFailed, unlike
    // the malformed arguments above, which end in kExitUsage.
    const HRESULT hr = c.Invoke(id, DISPATCH_PROPERTYPUT, {value}, nullptr);
    if (hr != S_OK) {
      CHost::Error("settings: setting " + name + " failed (" + HrText(hr) + ")");
      return kExitFailed;
    }
  }

  if (!args.saveFile.empty()) {
    // The set is built in memory first, so a failing Save leaves the target file untouched. TRUE
    // asks the control to clear its dirty flag.
    CMemoryStream stream;
    const HRESULT hr = persist->Save(stream, TRUE);
    if (hr != S_OK) {
      CHost::Error("settings failed: the properties could not be saved (" + HrText(hr) + ")");
      return kExitFailed;
    }
    const std::vector<uint8_t>& bytes = stream.Bytes();
    CReplaceOptions options;
    options.allowBlockDevice = args.force;
    const Status saved =
        WriteFileAtomic(args.saveFile, std::string(bytes.begin(), bytes.end()), options);
    if (!saved.ok()) {
      CHost::Error("settings failed: cannot save to " + args.saveFile + ": " + saved.message());
      return kExitFailed;
    }
  }

  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  std::ostringstream plain;
  // Values are read back from the control after all changes, so the listing shows what it now
  // holds. ordered_json keeps insertion order, which makes the JSON follow kPropertyNames too.
  for (const char* name : kPropertyNames) {
    DISPID id = 0;
    Variant v;
    // A property that cannot be read is left out of both listings and does not fail the command.
    if (!GetValue(c, name, &id, &v)) continue;
    BSTR s;
    VARIANT_BOOL b;
    int32_t n;
    // The vt() tests make the property's own type choose the output form, rather than whatever it
    // could be converted to. JSON gets the unescaped text because dump() does its own escaping.
    if (v.vt() == VT_BSTR && v.ToStr(&s)) {
      doc[name] = Utf16ToUtf8(s);
      plain << name << " = \"" << EscapeControls(Utf16ToUtf8(s)) << "\"\n";
    } else if (v.vt() == VT_BOOL && v.ToBool(&b)) {
      doc[name] = IsVariantTrue(b);
      plain << name << " = " << (IsVariantTrue(b) ? "true" : "false") << "\n";
    } else if (v.ToI4(&n)) {
      doc[name] = n;
      plain << name << " = " << n << "\n";
    }
  }
  // -q silences the listing only where it confirms a change; a query's listing is its result.
  const bool changed = !args.saveFile.empty() || !args.loadFile.empty() || !args.sets.empty();
  if (host.Options().quiet && changed) return kExitOk;
  if (host.Options().json)
    std::cout << doc.dump() << "\n";
  else
    std::cout << plain.str();
  return kExitOk;
}

}  // namespace

void RegisterSettingsCommands(CLI::App& app, CHost& host) {
  // The options write into args during parsing and the action reads it after this function has
  // returned, so the lambdas share ownership of it.
  auto args = std::make_shared<CSettingsArgs>();
  CLI::App* cmd = app.add_subcommand(
      "settings", "Show the control's persisted properties; change, save and load them");
  cmd->add_option("--load", args->loadFile, "Load a saved property set first")->type_name("FILE");
  cmd->add_option("--set", args->sets, "Set a property (repeatable), e.g. VolumeIdentifier=BACKUP")
      ->type_name("NAME=VALUE");
  cmd->add_option("--save", args->saveFile, "Save the properties to FILE")->type_name("FILE");
  cmd->add_flag("--force", args->force, "Let --save write into a block device");
  cmd->callback([&host, args] {
    host.SetDefaultDrive(false);  // settings use no drive
    // Parsing only registers the action; RunSettings runs when the host calls it.
    host.SetAction([args](CHost& h) { return RunSettings(h, *args); });
  });
}
