#pragma once
// CAccessService: the access service the pass-through transport tells about every device it is
// about to open. It listens on a Unix stream socket (PellamAccess under $XDG_RUNTIME_DIR), takes
// one request of up to 1024 bytes per connection (a device path "\\.\L:" and a zero), answers
// with one line and logs the request.
//
// The service opens and executes nothing on a caller's behalf: it only answers whether the path
// names a drive of its own device namespace, and only to callers of its own user (or root), as
// SO_PEERCRED reports them. Threading: Run on one thread; Stop from any thread or a signal
// handler.

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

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
  // log: where the request lines go (borrowed; null for none).
  CAccessService(std::string socketPath, std::FILE* log);
  ~CAccessService();
  CAccessService(const CAccessService&) = delete;
  CAccessService& operator=(const CAccessService&) = delete;

  // Creates the socket's folder (0700) if needed and listens. A stale socket left by a dead
  // service is replaced; a live service or anything that is not a socket at the path is refused.
  Status Start();
  // Serves connections one at a time until Stop.
  void Run();
  // Async-signal-safe.
  void Stop();
  // Requests answered so far.
  uint64_t Served() const;

 private:
  void ServeConnection(int fd);
  void Log(const std::string& line);

  std::string m_socketPath;
  std::FILE* m_log;
  CUniqueFd m_listen;
  int m_stopPipe[2] = {-1, -1};
  bool m_bound = false;
  mutable CMutex m_mutex;
  uint64_t m_served GUARDED_BY(m_mutex) = 0;
};
