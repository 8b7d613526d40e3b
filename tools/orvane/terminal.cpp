/*
 * Keeps output within one terminal row and free of control characters: one function measures the
 * width, one cuts a line to it, one makes control bytes visible. The cut counts characters, not
 * display cells, so each character is taken to fill one column.
 */
#include "terminal.h"

#include <sys/ioctl.h>

#include <cstdio>

int TerminalColumns(int fd) {
  struct winsize size {};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

std::string FitToColumns(const std::string& text, int columns) {
  if (columns <= 1) return text;
  const int room = columns - 1;
  int characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // A byte that does not continue a UTF-8 sequence starts a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // The cut falls on the lead byte of the first character too many, so the last kept one
      // retains its continuation bytes. With 5 columns, "abcde" becomes "abcd".
      if (characters == room) return text.substr(0, i);
      ++characters;
    }
  }
  return text;
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto escape = [&](unsigned char c) {
    char b[8];
    std::snprintf(b, sizeof b, "\\x%02X", c);
    out += b;
  };
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      escape(c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // A whole, valid UTF-8 sequence passes, unless it encodes a C1 control (U+0080..U+009F).
    const size_t n = c >= 0xF0 && c <= 0xF4     ? 4
                     : (c >= 0xE0 && c <= 0xEF) ? 3
                     : (c >= 0xC2 && c < 0xE0)  ? 2
                                                : 1;
    // The length test comes first and keeps text[i + k] within the view when a sequence is cut off
    // at the end.
    bool valid = n > 1 && i + n <= text.size();
    for (size_t k = 1; valid && k < n; ++k)
      valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (valid && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) valid = false;
    // Only one byte is escaped before the scan resumes, so a valid character after a stray lead
    // byte survives: C2 41 becomes \xC2 followed by A.
    if (!valid) {
      escape(c);
      ++i;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}
