/*
 * Turns the --speed text into a CSpeed, converts it to kB/s for the loaded medium and asks the
 * drive for that rate. The text is parsed twice: the option's validator only rejects bad input,
 * and SpeedOf later keeps the result. A factor stays a factor until ApplySpeed, because only the
 * opened drive tells whether 1x means the CD or the DVD rate.
 */
#include "speed.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr double kMaxFactor = 100;
constexpr int32_t kMinKBps = kCdKBpsAt1x;
constexpr int32_t kMaxKBps = 65535;  // SET CD SPEED carries 16 bits

bool IsDvd(IOrvane2& c) {
  // Starting from mtCD means a query that leaves type untouched counts as CD.
  eMediaType type = mtCD;
  c.GetMediaType(&type);
  return type >= mtDVDRom && type <= mtDVDPR;
}

}  // namespace

bool ParseSpeed(const std::string& text, CSpeed* out, std::string* why) {
  *out = CSpeed{};
  out->given = true;
  if (text == "max") return true;
  const bool times = !text.empty() && (text.back() == 'x' || text.back() == 'X');
  const std::string number = times ? text.substr(0, text.size() - 1) : text;
  char* end = nullptr;
  const double v = number.empty() ? 0 : std::strtod(number.c_str(), &end);
  // strtod alone would also take signs, exponents, hex and "inf"; the character test leaves digits
  // and dots, and the end test rejects "1.2.3".
  const bool parsed = !number.empty() && end != nullptr && *end == '\0' && std::isfinite(v) &&
                      number.find_first_not_of("0123456789.") == std::string::npos;
  if (times) {
    if (parsed && v >= 1 && v <= kMaxFactor) {
      out->max = false;
      out->factor = v;
      return true;
    }
  } else if (parsed && v == std::floor(v) && v >= kMinKBps && v <= kMaxKBps) {
    out->max = false;
    out->kbps = static_cast<int32_t>(v);
    return true;
  }
  *why =
      "takes Nx (1x to 100x of the medium), max, or kB/s from 150 to 65535, not \"" + text + "\"";
  return false;
}

int32_t SpeedKBps(const CSpeed& speed, bool dvd) {
  if (speed.max) return 0;
  // The same factor differs by medium: 8x is 1200 kB/s on CD and 11080 on DVD.
  if (speed.factor > 0)
    return static_cast<int32_t>(std::lround(speed.factor * (dvd ? kDvdKBpsAt1x : kCdKBpsAt1x)));
  return speed.kbps;
}

double SpeedFactor(int32_t kbps, bool dvd) {
  // Scaling by ten before rounding keeps one decimal: 5500 on DVD gives 39.7, rounded to 40, so 4.
  return std::round(kbps * 10.0 / (dvd ? kDvdKBpsAt1x : kCdKBpsAt1x)) / 10.0;
}

std::string SpeedText(int32_t kbps, bool dvd) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%gx (%d kB/s)", SpeedFactor(kbps, dvd), kbps);
  return buf;
}

void AddSpeedOption(CLI::App* cmd, std::string* text) {
  cmd->add_option("--speed", *text, "Write speed: Nx (a multiple of the medium's 1x), max, or kB/s")
      ->type_name("S")
      ->check(CLI::Validator(
          [](std::string& s) {
            CSpeed speed;
            std::string why;
            return ParseSpeed(s, &speed, &why) ? std::string() : why;
          },
          "Nx|max|KBPS", "speed"));
}

CSpeed SpeedOf(const std::string& text) {
  CSpeed speed;
  std::string why;
  // A failed parse has already set given, so a fresh CSpeed is returned instead of the half-filled
  // one.
  if (text.empty() || !ParseSpeed(text, &speed, &why)) return CSpeed{};
  return speed;
}

bool ApplySpeed(CHost& host, const std::string& what, const CSpeed& speed) {
  if (!speed.given) return true;
  IOrvane2& c = host.Control();
  const bool dvd = IsDvd(c);
  const int32_t kbps = SpeedKBps(speed, dvd);
  VARIANT_BOOL ok = VARIANT_FALSE;
  c.SetWriteSpeed(kbps, &ok);
  if (IsVariantTrue(ok)) return true;
  CHost::Error(what + " failed: the drive refused the write speed " +
               (speed.max ? std::string("max") : SpeedText(kbps, dvd)));
  return false;
}
