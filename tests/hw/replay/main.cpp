// orvane-mmc-replay: replays a command trace of a real drive against the emulated recorder and
// lists every difference in the fields the engine reads. Exit 0 when every difference is a known
// peer quirk or a property of the drive model, 1 otherwise, 2 on bad input.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "mmc_replay.h"

namespace {

// The text goes to both the console line and the JSON "kind" value, so a changed wording reaches
// readers of either. The default branch also serves kEmulator.
const char* KindName(eDiffKind k) {
  switch (k) {
    case eDiffKind::kPeerQuirk:
      return "known peer quirk";
    case eDiffKind::kDriveModel:
      return "drive model";
    default:
      return "emulator";
  }
}

// Starts with one empty part so that out.back() is valid from the first character. Empty parts are
// kept: "A,,C" gives "A", "" and "C", and so passes a count of three.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == sep)
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Replays a command trace (ORVANE_SCSI_TRACE) against the emulated recorder"};
  std::string tracePath, identity, jsonPath, drive;
  CReplayOptions options;
  app.add_option("--trace", tracePath, "The command trace of the peer")->required();
  app.add_option("--profile", options.profile, "The emulator's drive profile");
  app.add_option("--medium", options.medium, "The medium, as the emulator loads it")->required();
  app.add_option("--drive", drive,
                 "The drive letter whose commands to replay (drive= of the trace)");
  app.add_option("--identity", identity, "VENDOR,MODEL,REVISION of the emulator");
  app.add_option("--written-image", options.writtenImage,
                 "The peer's medium after the recording: the blocks WRITE commands send");
  app.add_option("--json", jsonPath, "Write the differences as a JSON array to this file");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // exit() prints the help or the error and gives 0 for a help request. Its other codes become
    // 2, because 1 is kept for differences laid to the emulator.
    const int rc = app.exit(e);
    return rc == 0 ? 0 : 2;
  }
  if (!identity.empty()) {
    auto parts = Split(identity, ',');
    // Replay reads the parts at 0, 1 and 2 with at(), which throws on a shorter list.
    if (parts.size() != 3) {
      std::fprintf(stderr, "orvane-mmc-replay: --identity takes VENDOR,MODEL,REVISION\n");
      return 2;
    }
    options.identity = parts;
  }
  std::vector<CTraceRecord> trace;
  std::string error;
  if (!ReadTrace(tracePath, &trace, &error)) {
    std::fprintf(stderr, "orvane-mmc-replay: %s\n", error.c_str());
    return 2;
  }
  if (drive.size() > 1) {
    std::fprintf(stderr, "orvane-mmc-replay: --drive takes one letter\n");
    return 2;
  }
  std::vector<CTraceRecord> selected;
  // Drive 0 means none was named; SelectDrive accepts that only when the whole trace belongs to
  // one drive.
  if (!SelectDrive(trace, drive.empty() ? 0 : drive[0], &selected, &error)) {
    std::fprintf(stderr, "orvane-mmc-replay: %s\n", error.c_str());
    return 2;
  }
  // From here an index counts the chosen drive's commands, while each record's line still points
  // into the trace file.
  trace = std::move(selected);
  std::vector<CReplayDifference> diffs;
  if (!Replay(trace, options, &diffs, &error)) {
    std::fprintf(stderr, "orvane-mmc-replay: %s\n", error.c_str());
    return 2;
  }
  // Taken from the first successful standard INQUIRY in the trace. Without one both names are
  // empty and no quirk entry matches.
  const CPeerIdentity peer = PeerIdentityOf(trace);
  std::printf("peer: %s %s, %zu commands, %zu differences\n", peer.vendor.c_str(),
              peer.product.c_str(), trace.size(), diffs.size());
  bool unknown = false;
  nlohmann::json json = nlohmann::json::array();
  for (const CReplayDifference& d : diffs) {
    std::printf("line %zu %s %s %s: peer %s, emulator %s [%s]%s%s\n", d.line, d.opcode.c_str(),
                d.cdb.c_str(), d.field.c_str(), d.peer.c_str(), d.emulator.c_str(),
                KindName(d.kind), d.evidence.empty() ? "" : ": ", d.evidence.c_str());
    if (d.kind == eDiffKind::kEmulator) unknown = true;
    json.push_back({{"index", d.index + 1},
                    {"line", d.line},
                    {"opcode", d.opcode},
                    {"cdb", d.cdb},
                    {"field", d.field},
                    {"peer", d.peer},
                    {"emulator", d.emulator},
                    {"known", d.kind != eDiffKind::kEmulator},
                    {"kind", KindName(d.kind)},
                    {"evidence", d.evidence}});
  }
  // Indexed by the enum's value, so the summary needs emulator, peer quirk and drive model to be
  // 0, 1 and 2; a further kind needs a larger array.
  size_t counts[3] = {};
  for (const CReplayDifference& d : diffs) ++counts[static_cast<int>(d.kind)];
  std::printf("%zu emulator, %zu known peer quirk, %zu drive model\n", counts[0], counts[1],
              counts[2]);
  if (!jsonPath.empty()) {
    std::ofstream out(jsonPath);
    out << json.dump(2) << "\n";
    // Also catches a failed open, since writing to an unopened stream sets its error state. The
    // resulting 2 takes precedence over the 1 for emulator differences.
    if (!out) {
      std::fprintf(stderr, "orvane-mmc-replay: cannot write %s\n", jsonPath.c_str());
      return 2;
    }
  }
  return unknown ? 1 : 0;
}
