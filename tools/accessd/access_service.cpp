/*
 * Answers questions about drive paths on a Unix socket: a caller sends one zero-terminated path
 * and gets a fixed-size text that begins with OK or DENIED. Start claims the socket path and must
 * succeed before Run, which waits for callers and for the stop event and gives each accepted
 * caller a thread. Stop only sets that event; Run then joins the threads and returns. The mutex
 * covers the served count and log writes, while the list of callers is used without it, so the
 * destructor must not overlap Run.
 */
#include "tools/accessd/access_service.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "platform/devices/access_client.h"
#include "platform/devices/device_namespace.h"

namespace {

constexpr int kConnectionTimeoutMs = 1000;  // a caller that stalls is dropped after this

Status Errno(const std::string& what) {
  return Status(StatusCode::kIoError, what + ": " + std::strerror(errno));
}

// An existing path is accepted only if it is a directory; a missing one is created for its owner
// alone.
bool MakeFolder(const std::string& path) {
  const FileKind kind = KindOf(path);
  if (kind != FileKind::kMissing) return kind == FileKind::kDirectory;
  return MakeDirectory(path, 0700, nullptr).ok();
}

// "/a/b/s" gives "/a/b", "/s" gives "/", and a bare "s" gives ".".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool IsPeerAllowed(uid_t peerUid, uid_t serviceUid) {
  return peerUid == serviceUid || peerUid == 0;
}

std::string EscapeForLog(const std::string& text) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  // unsigned char matters: a negative char would make c >> 4 a negative index into kHex.
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      // A newline comes out as \x0a, so a request cannot start a log line of its own.
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string AnswerAccessRequest(const uint8_t* message, size_t length, const CAccessPeer& peer,
                                uid_t serviceUid) {
  // The caller is checked before the message is read, so a refused caller learns nothing about
  // paths or drives.
  if (!IsPeerAllowed(peer.uid, serviceUid)) return "DENIED: caller not allowed";
  if (length == 0 || length > kAccessMessageSize) return "DENIED: malformed request";
  // The terminator must lie within the received bytes; whatever follows it is ignored.
  const void* zero = std::memchr(message, 0, length);
  if (zero == nullptr) return "DENIED: malformed request";
  const std::string path(reinterpret_cast<const char*>(message),
                         static_cast<const uint8_t*>(zero) - message);
  const auto letter = ParseDevicePath(path);
  if (!letter) return "DENIED: not a drive path";
  const auto entry = CDeviceNamespace::Instance().Find(*letter);
  if (!entry) return "DENIED: no such drive";
  return "OK " + DevicePathFor(*letter) + " " + entry->Describe();
}

CAccessService::CAccessService(std::string socketPath, CFile* log)
    : m_socketPath(std::move(socketPath)), m_log(log) {}

CAccessService::~CAccessService() {
  // The threads use this object, so they have to end before its members are destroyed.
  JoinCallers(true);
  // The path is removed only if this object bound it. After Start has refused because of another
  // service, that service keeps its socket.
  if (m_bound) (void)RemoveFile(m_socketPath);
}

Status CAccessService::Start() {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A length equal to the array size is refused too, since the terminating zero needs a byte.
  if (m_socketPath.empty() || m_socketPath.size() >= sizeof(addr.sun_path))
    return Status(StatusCode::kInvalidArgument, "socket path empty or too long");
  std::memcpy(addr.sun_path, m_socketPath.c_str(), m_socketPath.size() + 1);
  if (!MakeFolder(FolderOf(m_socketPath))) return Errno("folder " + FolderOf(m_socketPath));

  CFileStat st;
  if (StatPath(m_socketPath, &st, false).ok()) {
    if (st.kind != FileKind::kSocket)
      return Status(StatusCode::kFailed, m_socketPath + " exists and is not a socket");
    if (st.owner != ::geteuid())
      return Status(StatusCode::kFailed,
                    m_socketPath + " belongs to another user; it is left alone");
    // A socket file outlives the process that bound it, and bind fails while it exists. Connecting
    // tells a running service from such a leftover.
    CUniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe) return Errno("socket");
    if (::connect(probe.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0)
      return Status(StatusCode::kFailed, "a service already listens on " + m_socketPath);
    // Only "nobody listens" proves the socket dead; a refused permission (EACCES) or any other
    // failure says nothing about the service behind it.
    if (errno != ECONNREFUSED)
      return Errno("cannot tell whether a service listens on " + m_socketPath);
    if (const Status removed = RemoveFile(m_socketPath); !removed.ok()) return removed;
  }

  m_listen.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!m_listen) return Errno("socket");
  // With this mask the socket file is created without group or other permissions. The mask belongs
  // to the whole process, so it is put back right after bind.
  const mode_t old = ::umask(0077);
  const int bound = ::bind(m_listen.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  ::umask(old);
  if (bound != 0) return Errno("bind " + m_socketPath);
  // Set before listen, so that the destructor also removes the file when a later step fails.
  m_bound = true;
  if (::listen(m_listen.get(), 16) != 0) return Errno("listen");
  if (Status s = m_stop.Open(); !s.ok()) return s;
  Log("listening on " + EscapeForLog(m_socketPath));
  return Status::Ok();
}

void CAccessService::Stop() { m_stop.Set(); }

uint64_t CAccessService::Served() const {
  CMutexLock lock(m_mutex);
  return m_served;
}

void CAccessService::Run() {
  if (!m_listen || !m_stop.IsOpen()) return;
  for (;;) {
    CDescriptorWait waits[2];
    waits[0].fd = m_listen.get();
    waits[1].fd = m_stop.Descriptor();
    if (WaitForDescriptors(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      Log(std::string("poll failed: ") + std::strerror(errno));
      return;
    }
    // Stop is looked at before new callers, so a steady stream of them cannot delay it.
    if (waits[1].ready || waits[1].broken) {
      Log("stopping");
      JoinCallers(true);
      return;
    }
    if (waits[0].ready) {
      // SOCK_NONBLOCK is what makes the time-outs work: ServeConnection relies on EAGAIN to get to
      // its timed waits.
      CUniqueFd conn(::accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!conn) continue;
      // Finished callers are removed first, so that they do not count towards the bound below.
      JoinCallers(false);
      // Past the bound a caller is turned away at once (closing tells it there is no answer)
      // rather than queued behind the others.
      if (m_callers.size() >= kMaxCallers) continue;
      // Shared by the thread and its list entry, so the flag stays valid when the entry moves
      // within m_callers.
      auto done = std::make_shared<std::atomic<bool>>(false);
      const int fd = conn.release();
      m_callers.push_back({std::thread([this, fd, done] {
                             CUniqueFd owned(fd);
                             ServeConnection(owned.get());
                             // Set after the connection has been served, so JoinCallers(false)
                             // joins a thread that is about to return.
                             done->store(true);
                           }),
                           done});
    }
  }
}

// With all set, this waits for callers still being served; otherwise it takes just those whose
// flag is up and does not hold up the accept loop.
void CAccessService::JoinCallers(bool all) {
  for (auto it = m_callers.begin(); it != m_callers.end();) {
    if (all || it->done->load()) {
      if (it->thread.joinable()) it->thread.join();
      it = m_callers.erase(it);
    } else {
      ++it;
    }
  }
}

void CAccessService::ServeConnection(int fd) {
  CAccessPeer peer;
  ucred cred{};
  socklen_t len = sizeof(cred);
  // The kernel supplies these credentials, not the message; if they cannot be had, the answer is a
  // denial.
  const bool known = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0;
  if (known) {
    peer.pid = cred.pid;
    peer.uid = cred.uid;
    peer.gid = cred.gid;
  }

  // One request: read until 1024 bytes, the caller's end of writing, or the time-out.
  uint8_t message[kAccessMessageSize];
  size_t got = 0;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectionTimeoutMs);
  while (got < sizeof(message)) {
    const ssize_t n = ::recv(fd, message + got, sizeof(message) - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    // The time left is worked out from one deadline, so a caller that sends byte by byte does not
    // get a fresh second for each wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    CDescriptorWait input;
    input.fd = fd;
    if (WaitForDescriptors(&input, 1, static_cast<int>(left.count())) <= 0) break;
  }

  const std::string answer =
      known ? AnswerAccessRequest(message, got, peer, ::geteuid()) : "DENIED: caller unknown";
  char reply[kAccessMessageSize] = {};
  // The text is cut one byte short of the buffer, which leaves a terminating zero; the zero-filled
  // buffer is sent whole.
  std::memcpy(reply, answer.data(), std::min(answer.size(), sizeof(reply) - 1));
  size_t sent = 0;
  while (sent < sizeof(reply)) {
    // MSG_NOSIGNAL turns a vanished caller into an error here instead of a SIGPIPE that could end
    // the service.
    const ssize_t n = ::send(fd, reply + sent, sizeof(reply) - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    CDescriptorWait output;
    output.fd = fd;
    output.forWrite = true;
    if (n < 0 && errno == EAGAIN && WaitForDescriptors(&output, 1, kConnectionTimeoutMs) > 0)
      continue;
    break;
  }

  const void* zero = std::memchr(message, 0, got);
  // Without a terminator, everything received is logged, which may be nothing.
  const size_t textLength = zero ? static_cast<const uint8_t*>(zero) - message : got;
  Log("pid " + std::to_string(peer.pid) + " uid " + std::to_string(peer.uid) + " path \"" +
      EscapeForLog(std::string(reinterpret_cast<const char*>(message), textLength)) + "\" -> " +
      answer);
  // Taken only after Log has returned, because Log locks the same mutex.
  CMutexLock lock(m_mutex);
  ++m_served;
}

void CAccessService::Log(const std::string& line) {
  if (m_log == nullptr) return;
  char stamp[32] = {};
  const std::time_t now = std::time(nullptr);
  // localtime_r fills this local value, whereas localtime would share one buffer among the caller
  // threads.
  std::tm tm{};
  ::localtime_r(&now, &tm);
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &tm);
  CMutexLock lock(m_mutex);  // callers are served on threads of their own
  (void)m_log->Write(std::string(stamp) + " orvane-accessd: " + line + "\n");
}
