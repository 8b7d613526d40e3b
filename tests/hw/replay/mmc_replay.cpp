#include "mmc_replay.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <utility>

#include "sim/emulated_recorder.h"

namespace {

bool ParseHex(const std::string& text, std::vector<uint8_t>* out) {
  out->clear();
  if (text == "-") return true;
  if (text.size() % 2 != 0) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out->reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return true;
}

bool ParseUnsigned(const std::string& text, uint32_t* out) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

std::string HexOf(const std::vector<uint8_t>& b) {
  std::string s;
  char buf[4];
  for (uint8_t x : b) {
    std::snprintf(buf, sizeof buf, "%02x", x);
    s += buf;
  }
  return s;
}

bool IsWrite(uint8_t op) { return op == 0x2A || op == 0xAA || op == 0x2E; }

// The first block and the block count of a READ(10)/(12) or WRITE(10)/(12) CDB.
std::pair<uint32_t, uint32_t> BlocksOf(const std::vector<uint8_t>& cdb) {
  const uint32_t lba =
      (uint32_t(cdb[2]) << 24) | (uint32_t(cdb[3]) << 16) | (uint32_t(cdb[4]) << 8) | cdb[5];
  if (cdb[0] == 0xAA || cdb[0] == 0xA8)
    return {lba,
            (uint32_t(cdb[6]) << 24) | (uint32_t(cdb[7]) << 16) | (uint32_t(cdb[8]) << 8) | cdb[9]};
  return {lba, (uint32_t(cdb[7]) << 8) | cdb[8]};
}

// For each block the trace writes, the index of its last write. The written image holds what
// a block held at the end, so a block written twice (an overwritable disc grown in place) had
// other data before its last write.
std::map<uint32_t, size_t> LastWrites(const std::vector<CTraceRecord>& trace) {
  std::map<uint32_t, size_t> last;
  for (size_t i = 0; i < trace.size(); ++i) {
    const CTraceRecord& r = trace[i];
    if (!IsWrite(r.Opcode()) || r.status != 0 || r.hostError != 0) continue;
    const auto [lba, count] = BlocksOf(r.cdb);
    for (uint32_t b = 0; b < count; ++b) last[lba + b] = i;
  }
  return last;
}

// True when a block the READ at index reads is written again later in the trace.
bool ReadsBlockWrittenLater(const CTraceRecord& r, size_t index,
                            const std::map<uint32_t, size_t>& lastWrites) {
  if ((r.Opcode() != 0x28 && r.Opcode() != 0xA8) || r.cdb.size() < 10) return false;
  const auto [lba, count] = BlocksOf(r.cdb);
  for (auto it = lastWrites.lower_bound(lba); it != lastWrites.end() && it->first - lba < count;
       ++it)
    if (it->second > index) return true;
  return false;
}

// The largest transfer of one command the engine sends (a WRITE of 32 DVD blocks is 64 KiB);
// a trace line above this is not a trace.
constexpr uint32_t kMaxTransfer = 16u << 20;

// Status with the sense the engine decodes: "00", or "02 key/ASC/ASCQ".
struct CAnswerStatus {
  uint8_t status = 0;
  uint8_t key = 0, asc = 0, ascq = 0;
  std::string Text() const {
    char buf[32];
    if (status == 0x02)
      std::snprintf(buf, sizeof buf, "02 %X/%02X/%02X", key, asc, ascq);  // key above Fh: flags set
    else
      std::snprintf(buf, sizeof buf, "%02x", status);
    return buf;
  }
  bool operator==(const CAnswerStatus&) const = default;
};

CAnswerStatus StatusOf(uint8_t status, const uint8_t* sense, size_t senseLength) {
  CAnswerStatus s;
  s.status = status;
  if (status == 0x02 && sense != nullptr) {
    s.key = senseLength > 2 ? sense[2] : 0;  // the whole byte: CSenseRecord keeps it unmasked
    s.asc = senseLength > 12 ? sense[12] : 0;
    s.ascq = senseLength > 13 ? sense[13] : 0;
  }
  return s;
}

// A peer answer that reports timing rather than state: the unit is becoming ready or busy with
// a long operation (NOT READY, ASC 04h), or announces an event (UNIT ATTENTION). The command was
// not carried out; the emulator, made ready beforehand and not paced, has nothing to match.
bool IsTimingAnswer(const CAnswerStatus& s) {
  const uint8_t key = s.key & 0x0F;
  return s.status == 0x02 && ((key == 0x2 && s.asc == 0x04) || key == 0x6);
}

std::string Trim(const uint8_t* p, size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

}  // namespace

bool ParseTraceLine(const std::string& line, CTraceRecord* out, std::string* error) {
  std::istringstream in(line);
  std::string cdb;
  in >> cdb;
  CTraceRecord r;
  if (!ParseHex(cdb, &r.cdb) || r.cdb.empty() || r.cdb.size() > 16) {
    *error = "bad CDB '" + cdb + "'";
    return false;
  }
  bool seen[8] = {};
  const char* names[8] = {"dir", "len", "st", "host", "resid", "sense", "data", "drive"};
  for (std::string item; in >> item;) {
    const auto eq = item.find('=');
    const std::string key = item.substr(0, eq == std::string::npos ? 0 : eq);
    const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
    int which = -1;
    for (int i = 0; i < 8; ++i)
      if (key == names[i]) which = i;
    if (which < 0 || seen[which]) {
      *error = "unexpected '" + item + "'";
      return false;
    }
    seen[which] = true;
    bool ok = true;
    uint32_t v = 0;
    switch (which) {
      case 0:
        if (value == "n")
          r.direction = eScsiDirection::kNone;
        else if (value == "i")
          r.direction = eScsiDirection::kFromDevice;
        else if (value == "o")
          r.direction = eScsiDirection::kToDevice;
        else
          ok = false;
        break;
      case 1:
        ok = ParseUnsigned(value, &r.length);
        break;
      case 2: {
        std::vector<uint8_t> st;
        ok = ParseHex(value, &st) && st.size() == 1;
        if (ok) r.status = st[0];
        break;
      }
      case 3:
        ok = ParseUnsigned(value, &v);
        r.hostError = static_cast<int>(v);
        break;
      case 4:
        ok = ParseUnsigned(value, &r.residual);
        break;
      case 5:
        ok = ParseHex(value, &r.sense);
        break;
      case 6:
        ok = ParseHex(value, &r.data);
        r.dataOmitted = value == "-";
        break;
      case 7:
        ok = value.size() == 1 && std::isalpha(static_cast<unsigned char>(value[0]));
        if (ok) r.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
        break;
    }
    if (!ok) {
      *error = "bad value in '" + item + "'";
      return false;
    }
  }
  for (int i = 0; i < 7; ++i) {  // drive= is optional
    if (!seen[i]) {
      *error = std::string("missing ") + names[i] + "=";
      return false;
    }
  }
  if ((r.direction == eScsiDirection::kNone) != (r.length == 0)) {
    *error = "direction and length disagree";
    return false;
  }
  if (r.length > kMaxTransfer) {
    *error = "len= beyond any transfer the engine sends";
    return false;
  }
  if (IsWrite(r.Opcode()) && r.cdb.size() < 10) {
    *error = "a WRITE CDB shorter than 10 bytes";
    return false;
  }
  *out = std::move(r);
  return true;
}

bool ReadTrace(const std::string& path, std::vector<CTraceRecord>* out, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  out->clear();
  size_t n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) continue;
    CTraceRecord r;
    std::string why;
    if (!ParseTraceLine(line, &r, &why)) {
      *error = path + " line " + std::to_string(n) + ": " + why;
      return false;
    }
    r.line = n;
    out->push_back(std::move(r));
  }
  return true;
}

bool SelectDrive(const std::vector<CTraceRecord>& trace, char drive, std::vector<CTraceRecord>* out,
                 std::string* error) {
  out->clear();
  std::set<char> drives;
  for (const CTraceRecord& r : trace) drives.insert(r.drive);
  if (drive == 0 && drives.size() > 1) {
    std::string list;
    for (char d : drives) list += d ? std::string(1, d) + " " : std::string("(none) ");
    *error = "the trace holds the commands of several drives (" + list + "): name one with --drive";
    return false;
  }
  const char wanted = static_cast<char>(std::toupper(static_cast<unsigned char>(drive)));
  for (const CTraceRecord& r : trace)
    if (drive == 0 || r.drive == wanted) out->push_back(r);
  if (out->empty()) {
    *error = drive ? std::string("no command of drive ") + wanted + " in the trace"
                   : std::string("the trace is empty");
    return false;
  }
  return true;
}

CPeerIdentity PeerIdentityOf(const std::vector<CTraceRecord>& trace) {
  for (const CTraceRecord& r : trace) {
    // A standard INQUIRY (EVPD clear) that returned the identity strings.
    if (r.Opcode() == 0x12 && r.cdb.size() > 1 && (r.cdb[1] & 1) == 0 && r.status == 0 &&
        r.data.size() >= 32)
      return {Trim(r.data.data() + 8, 8), Trim(r.data.data() + 16, 16)};
  }
  return {};
}

bool Replay(const std::vector<CTraceRecord>& trace, const CReplayOptions& options,
            std::vector<CReplayDifference>* differences, std::string* error) {
  differences->clear();
  std::string why;
  std::unique_ptr<CEmulatedRecorder> emu = CEmulatedRecorder::Open(options.profile, "", &why);
  if (!emu) {
    *error = "profile " + options.profile + ": " + why;
    return false;
  }
  // Long operations finish at once: the peer's own timing cannot be replayed (IsTimingAnswer).
  CSimTiming timing = emu->Timing();
  timing.becomingReadyPolls = 0;
  timing.operationPolls = 0;
  timing.paceFactor = 0;
  emu->SetTiming(timing);
  emu->SetTraceEnabled(false);
  if (options.identity) {
    const auto& id = *options.identity;
    emu->SetIdentity(id.at(0), id.at(1), id.at(2));
  }
  if (!emu->LoadMedium(options.medium, &why)) {
    *error = "medium " + options.medium + ": " + why;
    return false;
  }
  for (int i = 0; i < 100; ++i) {  // becoming ready, and the unit attention of the new medium
    const uint8_t tur[6] = {};
    CScsiCommand c;
    c.cdb = tur;
    c.cdbLength = 6;
    if (emu->Execute(c).status == 0) break;
  }
  std::ifstream image;
  if (!options.writtenImage.empty()) {
    image.open(options.writtenImage, std::ios::binary);
    if (!image) {
      *error = "cannot read " + options.writtenImage;
      return false;
    }
  }
  const CPeerIdentity peer = PeerIdentityOf(trace);
  const std::map<uint32_t, size_t> lastWrites = LastWrites(trace);

  for (size_t index = 0; index < trace.size(); ++index) {
    const CTraceRecord& r = trace[index];
    if (r.hostError != 0) continue;  // never reached the peer
    const CAnswerStatus peerStatus = StatusOf(r.status, r.sense.data(), r.sense.size());
    if (IsTimingAnswer(peerStatus)) continue;

    std::vector<uint8_t> data(r.length, 0);
    if (r.direction == eScsiDirection::kToDevice) {
      if (IsWrite(r.Opcode())) {
        if (!image.is_open()) {
          *error = "trace line " + std::to_string(index + 1) + " writes: --written-image needed";
          return false;
        }
        const uint32_t lba = BlocksOf(r.cdb).first;
        image.clear();
        image.seekg(static_cast<std::streamoff>(lba) * 2048);
        image.read(reinterpret_cast<char*>(data.data()), r.length);  // short: zeros remain
      } else {
        std::copy(r.data.begin(), r.data.begin() + std::min<size_t>(r.data.size(), data.size()),
                  data.begin());
      }
    }
    CScsiCommand c;
    c.cdb = r.cdb.data();
    c.cdbLength = static_cast<uint8_t>(r.cdb.size());
    c.direction = r.direction;
    c.dataLength = r.length;
    c.data = r.length > 0 ? data.data() : nullptr;
    CScsiOutcome o = emu->Execute(c);
    // A unit attention the peer did not give (a medium change it keeps to itself) is an event,
    // not an answer: the command is sent again, as a host does after one.
    if (o.status == 0x02 && (o.sense[2] & 0x0F) == 0x6) o = emu->Execute(c);
    const CAnswerStatus emuStatus = StatusOf(o.status, o.sense, o.senseLength);

    CReplayDifference base;
    base.index = index;
    base.line = r.line;
    base.opcode = OpcodeName(r.Opcode());
    base.cdb = HexOf(r.cdb);
    auto report = [&](const std::string& field, const std::string& p, const std::string& e,
                      bool model) {
      CReplayDifference d = base;
      d.field = field;
      d.peer = p;
      d.emulator = e;
      if (const char* quirk = KnownPeerQuirk(peer, r.Opcode(), field, p, e)) {
        d.kind = eDiffKind::kPeerQuirk;
        d.evidence = quirk;
      } else if (model) {
        d.kind = eDiffKind::kDriveModel;
      }
      differences->push_back(std::move(d));
    };
    if (!(peerStatus == emuStatus)) {
      report("status", peerStatus.Text(), emuStatus.Text(), false);
      continue;
    }
    if (r.status != 0 || r.direction != eScsiDirection::kFromDevice) continue;
    // What the peer read there was replaced later; the image has only the later data.
    if (ReadsBlockWrittenLater(r, index, lastWrites)) continue;
    const uint32_t moved = r.length - std::min(o.residual, r.length);
    data.resize(moved);
    for (const CFieldValue& f : CompareFields(r.cdb, r.data, data))
      if (f.peer != f.emulator) report(f.name, f.peer, f.emulator, f.model);
  }
  return true;
}
