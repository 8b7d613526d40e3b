/*
 * Makes one request and reads one reply over a non-blocking Unix stream socket, with a single
 * deadline covering connect, send and receive. CallAccessService tries each socket call first and
 * goes to WaitFor when it would block; running out of time becomes kRetry, other failures become
 * different codes. NotifyAccessService relies on that distinction: it records kRetry per socket
 * path in a table shared by all threads and answers without a call until the silence ends.
 */
#include "platform/devices/access_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/system_info.h"
#include "platform/unique_fd.h"

namespace {

using Clock = std::chrono::steady_clock;

// Stops at 0 because poll takes a negative time-out as no limit; past the deadline it then only
// checks once.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The remaining time is worked out anew after each signal, so interruptions cannot stretch the
// wait. True may also mean an error or hang-up, which the caller's next socket call reports.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int r = ::poll(&p, 1, RemainingMs(deadline));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

Status Fail(const std::string& what) {
  return Status(StatusCode::kIoError, what + ": " + std::strerror(errno));
}

Status TimedOut() {
  return Status(StatusCode::kRetry, "the access service did not answer in time");
}

}  // namespace

std::string AccessServiceFolder() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  return "/run/orvane";
}

std::string AccessServiceSocketPath() { return JoinPath(AccessServiceFolder(), kAccessSocketName); }

Status CallAccessService(const std::string& devicePath, std::string* reply,
                         std::chrono::milliseconds timeout, const std::string& socketPath) {
  // An equal length is refused too, as it would leave no room for the terminating zero.
  if (devicePath.size() >= kAccessMessageSize)
    return Status(StatusCode::kInvalidArgument, "device path too long");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof(addr.sun_path))
    return Status(StatusCode::kInvalidArgument, "socket path too long");
  std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);

  const auto deadline = Clock::now() + timeout;
  CUniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return Fail("socket");
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) return Fail("connect " + socketPath);
    if (!WaitFor(fd.get(), POLLOUT, deadline)) return TimedOut();
    int soError = 0;
    socklen_t len = sizeof(soError);
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soError, &len);
    if (soError != 0) {
      // Fail takes its text from errno, while getsockopt delivers the connect error as a value.
      errno = soError;
      return Fail("connect " + socketPath);
    }
  }

  char message[kAccessMessageSize] = {};
  std::memcpy(message, devicePath.data(), devicePath.size());
  size_t sent = 0;
  while (sent < sizeof(message)) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error here instead of a SIGPIPE that could
    // end the process.
    const ssize_t n = ::send(fd.get(), message + sent, sizeof(message) - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (WaitFor(fd.get(), POLLOUT, deadline)) continue;
      return TimedOut();
    }
    return Fail("send");
  }

  char answer[kAccessMessageSize] = {};
  size_t got = 0;
  // Ends when the buffer is full or the service closes its side. A service that sends a short
  // reply and keeps the connection open therefore runs into the deadline.
  while (got < sizeof(answer)) {
    const ssize_t n = ::recv(fd.get(), answer + got, sizeof(answer) - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (WaitFor(fd.get(), POLLIN, deadline)) continue;
      return TimedOut();
    }
    return Fail("recv");
  }
  if (got == 0) return Status(StatusCode::kIoError, "no reply");
  // Bounded by got, since a reply may come without a zero.
  if (reply != nullptr) *reply = std::string(answer, strnlen(answer, got));
  return Status::Ok();
}

Status NotifyAccessService(const std::string& devicePath, const std::string& socketPath) {
  static std::mutex mutex;
  static std::map<std::string, Clock::time_point> silentUntil;  // GUARDED_BY(mutex)
  {
    // The lock covers only the table, not the call below, so a slow service does not hold up
    // threads asking about another socket.
    std::lock_guard<std::mutex> lock(mutex);
    auto it = silentUntil.find(socketPath);
    if (it != silentUntil.end()) {
      if (Clock::now() < it->second)
        return Status(StatusCode::kRetry,
                      "the access service did not answer before; not asked again yet");
      silentUntil.erase(it);
    }
  }
  Status s = CallAccessService(devicePath, nullptr, kAccessServiceTimeout, socketPath);
  // Only a time-out starts the silence; a refused connection returns quickly and is tried again
  // next time.
  if (s.code() == StatusCode::kRetry) {
    std::lock_guard<std::mutex> lock(mutex);
    silentUntil[socketPath] = Clock::now() + kAccessServiceSilence;
  }
  return s;
}
