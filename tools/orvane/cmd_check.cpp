// orvane check [-d L | FILE.iso] [--json]
//
// Checks a disc (the last session of the drive's disc) or an image file against the SHA256SUMS
// manifest that `--checksums` put on it, without the source files: CheckChecksums reads every
// file the manifest names and raises the verification events, which give the progress and name
// each file that differs. Exit 0 when all match, 3 when any differs, 1 when there is nothing to
// check against.
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands.h"
#include "control/orvane2_events.h"
#include "platform/text.h"

namespace {

struct CCheckArgs {
  std::string image;
};

class CCheckEvents : public _IOrvane2Events {
 public:
  explicit CCheckEvents(CHost& host) : m_host(host) {}
  void FileVerifyStatus(const BSTR& dest, const BSTR&, int32_t bytes, int32_t size, int32_t status,
                        int32_t current, int32_t count, VARIANT_BOOL*) override {
    const std::string path = Utf16ToUtf8(dest);
    const bool json = m_host.Options().json;
    if (status == fvsComparing) {
      if (!json && !m_host.Options().quiet && bytes == 0)
        std::cerr << "checking " << current << "/" << count << ": " << path << "\n";
      return;
    }
    const char* word = status == fvsMatched   ? "ok"
                       : status == fvsNoMatch ? "DIFFERS"
                                              : "UNREADABLE";
    if (status != fvsMatched) bad.push_back(path);
    if (json) {
      nlohmann::ordered_json j{
          {"event", "FileVerifyStatus"}, {"file", path},  {"size", size}, {"status", word},
          {"current", current},          {"total", count}};
      std::cout << j.dump() << "\n";
    } else if (status != fvsMatched) {
      std::cout << path << ": " << word << "\n";
    }
  }
  std::vector<std::string> bad;

 private:
  CHost& m_host;
};

int RunCheck(CHost& host, const CCheckArgs& args) {
  if (args.image.empty() && !host.OpenDrive()) return kExitFailed;
  IOrvane2& c = host.Control();
  IConnectionPoint* cp = nullptr;
  if (c.QueryInterface(IID_IConnectionPoint, reinterpret_cast<void**>(&cp)) != S_OK || !cp) {
    CHost::Error("check failed: the control offers no events");
    return kExitFailed;
  }
  CCheckEvents events(host);
  uint32_t cookie = 0;
  cp->Advise(&events, &cookie);
  BSTR why;
  int32_t differing = -1;
  c.CheckChecksums(Utf8ToUtf16(args.image), &why, &differing);
  cp->Unadvise(cookie);
  c.Release();
  if (differing < 0) {
    CHost::Error("check failed: " + Utf16ToUtf8(why));
    return kExitFailed;
  }
  if (host.Options().json)
    std::cout
        << nlohmann::ordered_json{{"event", "FileVerifyComplete"}, {"differing", differing}}.dump()
        << "\n";
  if (differing > 0) {
    CHost::Error("check: " + std::to_string(differing) + " file(s) differ from the manifest");
    return kExitVerifyMismatch;
  }
  if (!host.Options().json) host.Say("check: every file matches its checksum");
  return kExitOk;
}

}  // namespace

void RegisterCheckCommands(CLI::App& app, CHost& host) {
  auto args = std::make_shared<CCheckArgs>();
  CLI::App* cmd = app.add_subcommand(
      "check", "Check a disc or an image against the SHA256SUMS that --checksums put on it");
  cmd->add_option("FILE.iso", args->image, "An image file to check instead of the drive's disc")
      ->type_name("FILE.iso");
  cmd->callback([&host, args] {
    if (!args->image.empty()) host.SetDefaultDrive(false);  // an image file needs no drive
    host.SetAction([args](CHost& h) { return RunCheck(h, *args); });
  });
}
