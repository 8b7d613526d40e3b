/*
 * Converts text between UTF-8, UTF-16, UTF-32 and Latin-1 with its own coder and decoder, which
 * the conversions share. DecodeOne reports malformed input as U+FFFD and advances by at least one
 * byte, so the loops over it always end. TakeWellFormed tells that answer from a U+FFFD really
 * present in the text, which lets the path and escape functions keep the original bytes. Only
 * upper-casing needs a locale, and it uses one of its own, so the process's global locale plays no
 * part.
 */
#include "platform/text.h"

#include <locale.h>

#include <clocale>
#include <cwctype>

namespace {

// The lead byte holds the length marker and the top bits, each following byte six more bits:
// U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one code point at s[i], advancing i; U+FFFD for anything malformed.
char32_t DecodeOne(std::string_view s, size_t& i) {
  const unsigned char b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  size_t len = 0;
  // min is the smallest code point that needs len bytes. A lower result is an overlong form: C0 AF
  // decodes to 2Fh, below 80h, and is refused.
  char32_t cp = 0, min = 0;
  if ((b & 0xE0) == 0xC0) {
    len = 2;
    cp = b & 0x1F;
    min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3;
    cp = b & 0x0F;
    min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4;
    cp = b & 0x07;
    min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (size_t k = 1; k < len; ++k) {
    const unsigned char c = static_cast<unsigned char>(s[i + k]);
    // A broken sequence gives up only its lead byte, so the byte that broke it is decoded afresh:
    // E2 41 42 yields U+FFFD, 'A', 'B'.
    if ((c & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += len;
  // The whole sequence has been consumed by now, so the encoded surrogate ED A0 80 gives one
  // U+FFFD, not three.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  return cp;
}

locale_t Utf8Locale() {
  // Created once, on first use, and kept for the life of the process. It is null when neither name
  // exists, and Utf8ToUpper then changes ASCII letters only.
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!l) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        // Each half carries ten bits above 10000h: D83D DE00 gives 10000h + F400h + 200h =
        // U+1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
        ++i;
      } else {
        c = 0xFFFD;
      }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

namespace {

// Decodes the sequence at s[i] into *cp and advances i past it. False for bytes that are not a
// well-formed sequence (overlong, a surrogate, past U+10FFFF, cut short): *cp is U+FFFD then.
bool TakeWellFormed(std::string_view s, size_t& i, char32_t* cp) {
  const size_t start = i;
  *cp = DecodeOne(s, i);
  // U+FFFD spelled out in the input as EF BF BD is a valid character, so the bytes consumed
  // decide.
  return *cp != 0xFFFD || s.substr(start, i - start) == "\xEF\xBF\xBD";
}

// UTF-16 of s; a byte outside a well-formed sequence becomes U+FFFD, or with escapeBytes the
// lone surrogate U+DC00 + byte.
std::u16string ToUtf16(std::string_view s, bool escapeBytes) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    char32_t cp = 0;
    if (!TakeWellFormed(s, i, &cp) && escapeBytes) {
      // DecodeOne may have skipped a whole forbidden sequence. Going back to its second byte
      // escapes the bytes one by one: ED A0 80 becomes DCED DCA0 DC80.
      i = start + 1;
      out.push_back(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(s[start])));
    } else if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view s) { return ToUtf16(s, false); }

std::u16string PathToUtf16(std::string_view path) { return ToUtf16(path, true); }

std::string Utf16ToPath(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  // Start of the ordinary text not yet converted; it goes out in one piece before each escaped
  // byte, so surrogate pairs stay whole.
  size_t from = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    // A low surrogate after a high one is half of a real character: D83D DC80 is U+1F480, not the
    // byte 80h. PathToUtf16 never puts an escape right after a high surrogate.
    const bool pairedLow = i > 0 && s[i - 1] >= 0xD800 && s[i - 1] <= 0xDBFF;
    if (c >= 0xDC80 && c <= 0xDCFF && !pairedLow) {
      out += Utf16ToUtf8(s.substr(from, i - from));
      out += static_cast<char>(c - 0xDC00);
      from = i + 1;
    }
  }
  out += Utf16ToUtf8(s.substr(from));
  return out;
}

size_t Utf8SequenceLength(unsigned char b) {
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 1;
}

std::string_view Utf8Prefix(std::string_view s, size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  // s[cut] is the first byte left out, and it exists because s is longer than maxBytes. For 61 C3
  // A9 and a limit of 2 it is A9, so the cut moves back to 1 and only 61 is kept.
  size_t cut = maxBytes;
  // Step back over continuation bytes to the lead byte of the sequence that straddles the cut.
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

std::u32string Utf8ToUtf32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out.push_back(DecodeOne(s, i));
  return out;
}

std::string Utf32ToUtf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) AppendUtf8(out, c);
  return out;
}

std::string Utf8ToUpper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  locale_t loc = Utf8Locale();
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b >= 'a' && b <= 'z' ? static_cast<char>(b - 32) : static_cast<char>(b));
      ++i;
      continue;
    }
    const size_t start = i;
    const char32_t cp = DecodeOne(s, i);
    if (cp == 0xFFFD && s.substr(start, i - start) != "\xEF\xBF\xBD") {
      out.append(s.substr(start, i - start));  // keep malformed bytes as they were
      continue;
    }
    char32_t up = cp;
    if (loc) up = static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), loc));
    AppendUtf8(out, up);
  }
  return out;
}

std::string Latin1ToUtf8(std::string_view s) {
  std::u32string cps;
  cps.reserve(s.size());
  // Latin-1 values equal their code points. The unsigned loop variable keeps E9h at U+00E9 where a
  // signed char would be sign-extended.
  for (unsigned char c : s) cps.push_back(c);
  return Utf32ToUtf8(cps);
}

bool IsUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    const size_t n = Utf8SequenceLength(lead);
    if ((n == 1 && lead >= 0x80) || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

std::string EscapeNonUtf8(std::string_view name) {
  bool wellFormed = true;
  char32_t cp = 0;
  for (size_t i = 0; i < name.size() && wellFormed;) wellFormed = TakeWellFormed(name, i, &cp);
  if (wellFormed) return std::string(name);
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // At worst every byte turns into three characters.
  out.reserve(name.size() * 3);
  for (size_t i = 0; i < name.size();) {
    const size_t start = i;
    const bool ok = TakeWellFormed(name, i, &cp);
    if (!ok) i = start + 1;
    const auto b = static_cast<unsigned char>(name[start]);
    // A literal '%' is escaped as well, or the text "%FF" and the byte FFh would look alike;
    // together they become "%25FF%FF".
    if (ok && b != '%') {
      out.append(name.substr(start, i - start));
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}
