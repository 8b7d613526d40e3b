// orvane-accessd: the access service. Usage:
//   orvane-accessd [--socket PATH] [--log FILE]
// Listens on $XDG_RUNTIME_DIR/PellamAccess (or /run/orvane/PellamAccess) until SIGINT/SIGTERM.
// Drives are those of its own ORVANE_DRIVES (or the optical devices of the machine).

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/devices/access_client.h"
#include "tools/accessd/access_service.h"

namespace {

// Turns the command line into a running service: options first, then the log, then the listening
// socket, and last the signal handlers. A handler gets no argument of its own, so it reaches the
// service through this pointer, which is set once Start has succeeded and cleared when Run
// returns.
CAccessService* g_service = nullptr;

void OnSignal(int) {
  if (g_service) g_service->Stop();
}

int Usage(const char* why) {
  if (why) std::fprintf(stderr, "orvane-accessd: %s\n", why);
  std::fprintf(stderr, "usage: orvane-accessd [--socket PATH] [--log FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string socketPath = AccessServiceSocketPath();
  std::string logPath;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(nullptr);
      return 0;
    }
    // An option given as the last argument has no value, so it falls through to the usage error
    // below.
    if ((arg == "--socket" || arg == "--log") && i + 1 < argc) {
      (arg == "--socket" ? socketPath : logPath) = argv[++i];
      continue;
    }
    return Usage(("unknown or incomplete option: " + arg).c_str());
  }
  CFile log;
  const Status opened = logPath.empty() ? CFile::OpenStandardError(&log)
                                        : CFile::Open(logPath, OpenMode::kAppend, &log);
  if (!opened.ok()) {
    std::fprintf(stderr, "orvane-accessd: cannot open the log: %s\n", opened.message().c_str());
    return 1;
  }
  // Declared after log, so destroyed before it: the service only borrows the log.
  CAccessService service(socketPath, &log);
  const Status started = service.Start();
  if (!started.ok()) {
    std::fprintf(stderr, "orvane-accessd: %s\n", started.message().c_str());
    return 1;
  }
  g_service = &service;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Writing to a caller that has hung up then fails with EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  service.Run();
  g_service = nullptr;
  return 0;
}
