#pragma once
// Runs a program as a user runs it, for the tests that drive binaries (the command-line host,
// independent checking tools): argv as given (argv[0] looked up on PATH when it has no '/', no
// shell unless the caller runs "sh -c"), the environment changed by `env`, in folder `cwd`,
// standard input from /dev/null, stdout and stderr collected apart — or both on a
// pseudo-terminal, as a person at a terminal sees them.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace orvane_test {

struct CRun {
  int code = -1;    // the exit code; -1 when it did not exit normally or could not be started
  int signal = 0;   // the signal that ended it
  std::string out;  // stdout (with mergeErr or on a terminal: stderr too, in order)
  std::string err;
};

using CEnv = std::map<std::string, std::optional<std::string>>;  // nullopt: unset

struct CRunOptions {
  CEnv env;
  std::string cwd;  // "" = ours
  uid_t uid = 0;    // != 0: the child runs as that user and group (only possible as root)
  bool mergeErr = false;
  // != 0: stdout and stderr on a pseudo-terminal this wide, in raw mode (no \n to \r\n).
  unsigned short terminalColumns = 0;
  // Called with all of stdout so far after each read, and the child's pid (to signal it); false
  // stops reading and closes stdout, like `| head`.
  std::function<bool(const std::string& out, pid_t pid)> seen;
};

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline CRun Run(const std::vector<std::string>& argv, const CRunOptions& o = {}) {
  CRun r;
  if (argv.empty()) return r;
  // Everything the child needs is made before the fork.
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    const std::string item = *e;
    if (!o.env.count(item.substr(0, item.find('=')))) envText.push_back(item);
  }
  for (const auto& [name, value] : o.env)
    if (value) envText.push_back(name + "=" + *value);
  std::vector<char*> envp, args;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argCopy = argv;
  for (auto& a : argCopy) args.push_back(a.data());
  args.push_back(nullptr);
  const bool search = argv[0].find('/') == std::string::npos;

  auto child = [&]() {
    const int null = ::open("/dev/null", O_RDONLY);
    if (null < 0 || ::dup2(null, STDIN_FILENO) < 0) ::_exit(120);
    if (!o.cwd.empty() && ::chdir(o.cwd.c_str()) != 0) ::_exit(121);
    if (o.uid != 0 && (::setgid(o.uid) != 0 || ::setuid(o.uid) != 0)) ::_exit(122);
    if (search)
      ::execvpe(args[0], args.data(), envp.data());
    else
      ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  };

  int outFd = -1, errFd = -1;
  pid_t pid = -1;
  if (o.terminalColumns != 0) {
    struct termios raw {};
    ::cfmakeraw(&raw);
    struct winsize size {};
    size.ws_col = o.terminalColumns;
    size.ws_row = 40;
    pid = ::forkpty(&outFd, nullptr, &raw, &size);
    if (pid == 0) child();
  } else {
    int out[2], err[2];
    if (::pipe(out) != 0) return r;
    if (::pipe(err) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return r;
    }
    pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(o.mergeErr ? out[1] : err[1], STDERR_FILENO);
      for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
      child();
    }
    ::close(out[1]);
    ::close(err[1]);
    outFd = out[0];
    errFd = err[0];
  }
  if (pid < 0) {
    for (int fd : {outFd, errFd})
      if (fd >= 0) ::close(fd);
    return r;
  }

  // Both streams are read as they come, so that a child filling one never blocks.
  char buf[4096];
  while (outFd >= 0 || errFd >= 0) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? outFd : errFd;
      if (fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {  // end of file, or EIO once the terminal's last writer is gone
        ::close(fd);
        fd = -1;
        continue;
      }
      std::string& text = i == 0 ? r.out : r.err;
      text.append(buf, static_cast<size_t>(n));
      if (i == 0 && o.seen && !o.seen(r.out, pid)) {
        ::close(fd);
        fd = -1;
      }
    }
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return r;
  if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

// A shell command line, run as `sh -c`. Start it with "exec" so that the pid `seen` is given is
// the program's own, not the shell's.
inline CRun RunShell(const std::string& commandLine, const CRunOptions& o = {}) {
  return Run({"/bin/sh", "-c", commandLine}, o);
}

// The text as one shell word.
inline std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace orvane_test
