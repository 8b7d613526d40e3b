#pragma once
// CAccessService: the access service the pass-through transport tells about every device it is
// about to open. It listens on a Unix stream socket (PellamAccess under $XDG_RUNTIME_DIR), takes
// one request of up to 1024 bytes per connection (a device path "\\.\L:" and a zero), answers
// with one line and logs the request.
//
// The service opens and executes nothing on a caller's behalf: it only answers whether the path
// names a drive of its own device namespace, and only to callers of its own user (or root), as
// SO_PEERCRED reports them. Callers are served at once, each on a thread of its own (at most
// kMaxCallers at a time), so a caller that stalls costs only itself its one-second bound.
// Threading: Run on one thread; Stop from any thread or a signal handler.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/descriptor_wait.h"
#include "platform/file_io.h"
#include "platform/mutex.h"
#include "platform/status.h"
#include "platform/unique_fd.h"

struct CAccessPeer {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The caller may use the service when it runs as the service's user or as root.
bool IsPeerAllowed(uid_t peerUid, uid_t serviceUid);

// The reply to one request: "OK \\.\L: <device>" for a mapped drive, "DENIED: <reason>" else.
// message is the bytes received (at most 1024); the path must end at a zero inside them.
std::string AnswerAccessRequest(const uint8_t* message, size_t length, const CAccessPeer& peer,
                                uid_t serviceUid);

// Printable form of untrusted text for the log: control and non-ASCII bytes as \xNN.
std::string EscapeForLog(const std::string& text);

class CAccessService {
 public:
  static constexpr size_t kMaxCallers = 64;

  // log: where the request lines go (borrowed, must outlive the service; null for none).
  CAccessService(std::string socketPath, CFile* log);
  ~CAccessService();
  CAccessService(const CAccessService&) = delete;
  CAccessService& operator=(const CAccessService&) = delete;

  // Creates the socket's folder (0700) if needed and listens. A stale socket left by a dead
  // service of this user is replaced; a live service, another user's socket, a socket that
  // cannot be probed, or anything that is not a socket at the path is refused and left alone.
  Status Start();
  // Serves connections until Stop, then waits for the callers still being served.
  void Run();
  // Async-signal-safe.
  void Stop();
  // Requests answered so far.
  uint64_t Served() const;

 private:
  struct CCaller {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void ServeConnection(int fd);
  void Log(const std::string& line);
  void JoinCallers(bool all);

  std::string m_socketPath;
  CFile* m_log;
  std::vector<CCaller> m_callers;  // used by Run's thread only
  CUniqueFd m_listen;
  CWakeSignal m_stop;
  bool m_bound = false;
  mutable CMutex m_mutex;
  uint64_t m_served GUARDED_BY(m_mutex) = 0;
};
