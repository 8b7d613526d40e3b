// Loaded with LD_PRELOAD into `orvane`: every read of the file EIO_FILE names answers EIO, as a
// bad sector does, while the file opens and stats as usual. Other files are read as ever.
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {
bool Unreadable(int fd) {
  const char* want = getenv("EIO_FILE");
  if (!want) return false;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n < 0) return false;
  path[n] = 0;
  return strcmp(path, want) == 0;
}
}  // namespace

extern "C" ssize_t read(int fd, void* p, size_t n) {
  using Fn = ssize_t (*)(int, void*, size_t);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "read"));
  if (Unreadable(fd)) {
    errno = EIO;
    return -1;
  }
  return real(fd, p, n);
}

extern "C" ssize_t pread64(int fd, void* p, size_t n, off_t offset) {
  using Fn = ssize_t (*)(int, void*, size_t, off_t);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pread64"));
  if (Unreadable(fd)) {
    errno = EIO;
    return -1;
  }
  return real(fd, p, n, offset);
}
