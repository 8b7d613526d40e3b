#include "terminal.h"

#include <sys/ioctl.h>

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
      if (characters == room) return text.substr(0, i);
      ++characters;
    }
  }
  return text;
}
