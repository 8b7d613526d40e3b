/*
 * Turns the text of a fault script into the rules and limits of a CFaultScript. Parse splits the
 * text into lines and words, and the first word chooses the rule. ParseHex, ParseDec and
 * ParseSense check the operands, and a value is stored only once its whole line has passed. The
 * first bad line ends the parse with an error.
 */
#include "sim/fault_script.h"

#include <cstdlib>
#include <sstream>

namespace {

bool ParseHex(const std::string& s, uint32_t max, uint32_t* out) {
  // Eight hex digits fit in 32 bits, so strtoul cannot overflow; a "0x" prefix is accepted and
  // counts towards the eight.
  if (s.empty() || s.size() > 8) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(s.c_str(), &end, 16);
  if (*end != '\0' || v > max) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool ParseDec(const std::string& s, uint64_t max, uint64_t* out) {
  // strtoull would take a sign and wrap a negative number, so signs are refused first.
  if (s.empty() || s.size() > 12 || s[0] == '-' || s[0] == '+') return false;
  char* end = nullptr;
  unsigned long long v = std::strtoull(s.c_str(), &end, 10);
  if (*end != '\0' || v > max) return false;
  *out = v;
  return true;
}

// "K/ASC/ASCQ" in hex.
bool ParseSense(const std::string& s, CFaultRule* r) {
  size_t a = s.find('/');
  size_t b = a == std::string::npos ? a : s.find('/', a + 1);
  // A missing first slash leaves b at npos too, so one test covers both; a third slash lands in
  // the last piece, where ParseHex refuses it.
  if (b == std::string::npos) return false;
  uint32_t k, asc, ascq;
  if (!ParseHex(s.substr(0, a), 0x0F, &k) || !ParseHex(s.substr(a + 1, b - a - 1), 0xFF, &asc) ||
      !ParseHex(s.substr(b + 1), 0xFF, &ascq))
    return false;
  r->key = static_cast<uint8_t>(k);
  r->asc = static_cast<uint8_t>(asc);
  r->ascq = static_cast<uint8_t>(ascq);
  return true;
}

}  // namespace

// Zero is a real setting for the last two poll counts, so only a negative value means not set.
bool CFaultScript::Empty() const {
  return failures.empty() && writeFailures.empty() && notReadyPolls == 0 &&
         refusedWriteTypes.empty() && !refuseOpc && capacityLimit == 0 && becomingReadyPolls < 0 &&
         operationPolls < 0;
}

bool CFaultScript::Parse(const std::string& text, CFaultScript* out, std::string* error) {
  // Filled locally, so *out is untouched when a line fails.
  CFaultScript s;
  std::string normalised = text;
  // Each ';' starts a new line before comments are cut, so it also ends a '#' comment and counts
  // in the reported line number.
  for (char& c : normalised)
    if (c == ';') c = '\n';
  std::istringstream lines(normalised);
  std::string line;
  int lineNo = 0;
  while (std::getline(lines, line)) {
    ++lineNo;
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (w.empty()) continue;
    bool ok = false;
    if (w[0] == "fail" && w.size() == 4) {
      CFaultRule r;
      uint32_t op;
      std::string n = w[2];
      // "3+" gives nth 3 with andLater set; a lone "+" leaves an empty string, which ParseDec
      // refuses.
      if (!n.empty() && n.back() == '+') {
        r.andLater = true;
        n.pop_back();
      }
      uint64_t nth;
      ok = ParseHex(w[1], 0xFF, &op) && ParseDec(n, 0xFFFFFFFFu, &nth) && nth >= 1 &&
           ParseSense(w[3], &r);
      if (ok) {
        r.opcode = static_cast<uint8_t>(op);
        r.nth = static_cast<uint32_t>(nth);
        s.failures.push_back(r);
      }
    } else if (w[0] == "fail-write-at" && w.size() == 3) {
      CFaultRule r;
      uint64_t lba;
      ok = ParseDec(w[1], 0x7FFFFFFF, &lba) && ParseSense(w[2], &r);
      if (ok) s.writeFailures.emplace_back(static_cast<int64_t>(lba), r);
    } else if (w[0] == "not-ready" && w.size() == 2) {
      uint64_t k;
      ok = ParseDec(w[1], 1000000, &k);
      if (ok) s.notReadyPolls = static_cast<uint32_t>(k);
    } else if (w[0] == "refuse-write-type" && w.size() == 2) {
      uint64_t t;
      ok = ParseDec(w[1], 15, &t);
      if (ok) s.refusedWriteTypes.push_back(static_cast<uint8_t>(t));
    } else if (w[0] == "refuse-opc" && w.size() == 1) {
      ok = true;
      s.refuseOpc = true;
    } else if ((w[0] == "becoming-ready" || w[0] == "busy") && w.size() == 2) {
      uint64_t k;
      ok = ParseDec(w[1], 1000000, &k);
      if (ok) (w[0] == "busy" ? s.operationPolls : s.becomingReadyPolls) = static_cast<int>(k);
    } else if (w[0] == "capacity" && w.size() == 2) {
      uint64_t n;
      ok = ParseDec(w[1], 0x7FFFFFFF, &n) && n > 0;
      if (ok) s.capacityLimit = static_cast<uint32_t>(n);
    }
    // Also reached by an unknown word or a wrong operand count, since ok is still false.
    if (!ok) {
      if (error)
        *error = "fault script line " + std::to_string(lineNo) + ": cannot parse \"" + line + "\"";
      return false;
    }
  }
  *out = std::move(s);
  return true;
}
