// The access service over a real Unix socket in a temporary runtime folder: what it answers, what
// it refuses, what it logs, and that the pass-through transport tells it about every open.

#include "tools/accessd/access_service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "device/spti_layer.h"
#include "diag/log.h"
#include "fake_target.h"
#include "platform/devices/access_client.h"
#include "platform/devices/device_namespace.h"
#include "scoped_env.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace {

TEST(AccessPolicy, OnlyTheServiceUserOrRootMayAsk) {
  // A caller passes when its uid is 0 or equals that of the service. The last row shows that this
  // does not work in reverse: a service run by root does not answer user 1000.
  const struct {
    uid_t peer, service;
    bool allowed;
  } cases[] = {
      {1000, 1000, true}, {0, 1000, true}, {1001, 1000, false}, {0, 0, true}, {1000, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.peer << " -> " << c.service);
    EXPECT_EQ(c.allowed, IsPeerAllowed(c.peer, c.service));
  }
  // A caller of another user is refused whatever it asks for.
  CAccessPeer stranger;
  stranger.uid = 4242;
  // A well-formed request, as sizeof counts the closing zero, so the refusal comes from the
  // caller's uid and not from the message.
  const char path[] = "\\\\.\\E:";
  EXPECT_EQ(
      "DENIED: caller not allowed",
      AnswerAccessRequest(reinterpret_cast<const uint8_t*>(path), sizeof(path), stranger, 1000));
}

TEST(AccessPolicy, LogTextIsEscaped) {
  EXPECT_EQ("\\\\.\\E:", EscapeForLog("\\\\.\\E:"));
  // Control bytes and bytes above ASCII become \x and two lower-case digits, while backslashes
  // pass unchanged. A newline in a request therefore cannot start a forged line in the log.
  EXPECT_EQ("a\\x0ab\\x1b[0m\\xff", EscapeForLog("a\nb\x1b[0m\xff"));
}

// Starts the pass-through transport and addresses drive E through it.
void OpenLayer(CSPTILayer& layer, CLog& log, CDriveAddress& drive) {
  // An ASSERT leaves just this helper, not the test that called it; callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  ASSERT_EQ(TRUE, layer.Initialize(&log));
  layer.GetDriveAddressByLetter('E', drive);
}

// Runs a real service on its own thread, with drive E mapped to a fake target inside the process
// and drive G named by the environment. Tests that read the log or the served count stop and join
// the thread themselves first.
class AccessServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    auto& ns = CDeviceNamespace::Instance();
    // The namespace is one object for the whole process, so drives left by earlier tests have to
    // go. The environment was already set when the members were built, in time for this reload.
    ns.Reload();
    ns.UnmapAll();
    ASSERT_TRUE(ns.MapTarget('E', target).ok());
    ASSERT_TRUE(CFile::Open(logPath, OpenMode::kCreateTruncate, &logFile).ok());
    service = std::make_unique<CAccessService>(AccessServiceSocketPath(), &logFile);
    // Start runs on the test's thread, so a failure ends the set-up before a runner thread exists.
    const Status s = service->Start();
    ASSERT_TRUE(s.ok()) << s.message();
    runner = std::thread([this] { service->Run(); });
  }
  void TearDown() override {
    // Not joinable when a test has already stopped the service, or when the set-up failed before
    // the thread was started; Stop is then skipped.
    if (runner.joinable()) {
      service->Stop();
      runner.join();
    }
    // The service holds a pointer to logFile, so it has to go before the file is closed.
    service.reset();
    (void)logFile.Close();
    CDeviceNamespace::Instance().UnmapAll();
  }

  // Sends raw bytes as one request and closes the writing side; returns the reply text.
  std::string RawRequest(const std::string& bytes) {
    // Closing the writing side marks the end of a message shorter than 1024 bytes while the reply
    // can still be read. MSG_NOSIGNAL matters when the service hangs up early: the send then fails
    // quietly and does not raise SIGPIPE.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = AccessServiceSocketPath();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      ::close(fd);
      return "connect failed";
    }
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::string reply;
    char buf[256];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof(buf), 0)) > 0) reply.append(buf, static_cast<size_t>(n));
    ::close(fd);
    // Cuts the reply at its first zero byte, so the zero and whatever follows it do not take part
    // in the comparison.
    return std::string(reply.c_str());
  }

  // Members are built from top to bottom: the folder must exist before XDG_RUNTIME_DIR and logPath
  // are derived from it, and it is removed after them.
  CTempDir runtime;
  CScopedEnv xdg{"XDG_RUNTIME_DIR", runtime.path().c_str()};
  CScopedEnv drives{"ORVANE_DRIVES", "G=/dev/sr7"};
  std::shared_ptr<CFakeTarget> target = std::make_shared<CFakeTarget>();
  std::string logPath = runtime.path() + "/accessd.log";
  CFile logFile;
  std::unique_ptr<CAccessService> service;
  std::thread runner;
};

TEST_F(AccessServiceTest, AnswersMappedDrivePathsAndRefusesEverythingElse) {
  // A lower-case letter is answered in upper case. The device path /dev/sr7 is refused even though
  // drive G stands for it, because requests may name drives only.
  const struct {
    std::string request;  // sent as the 1024-byte message
    std::string reply;
  } cases[] = {
      {"\\\\.\\E:", "OK \\\\.\\E: in-process"},
      {"\\\\.\\g:", "OK \\\\.\\G: /dev/sr7"},
      {"\\\\.\\F:", "DENIED: no such drive"},
      {"/etc/shadow", "DENIED: not a drive path"},
      {"/dev/sr7", "DENIED: not a drive path"},
      {"\\\\.\\E:\\..\\..\\etc", "DENIED: not a drive path"},
      {"", "DENIED: not a drive path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    std::string reply;
    const Status s = CallAccessService(c.request, &reply);
    // A denial is still a successful call; the status tells whether the exchange worked, and the
    // verdict is in the reply.
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(c.reply, reply);
  }
  // The service answered; it never touched the device.
  EXPECT_EQ(0u, target->CallCount());
}

TEST_F(AccessServiceTest, MalformedRequestsAreRefused) {
  // Malformed means that no zero byte was found within the 1024-byte limit. An empty path that
  // does carry its zero is well formed and gets "not a drive path" instead.
  EXPECT_EQ("DENIED: malformed request", RawRequest(std::string(1024, 'A')));  // no zero
  EXPECT_EQ("DENIED: malformed request", RawRequest(std::string(2000, 'A')));  // too long
  EXPECT_EQ("DENIED: malformed request", RawRequest(""));                      // nothing
  // A short message that carries its zero is a request like any other.
  EXPECT_EQ("OK \\\\.\\E: in-process", RawRequest(std::string("\\\\.\\E:") + '\0'));
  // Bytes after the zero do not extend the path.
  EXPECT_EQ("OK \\\\.\\E: in-process", RawRequest(std::string("\\\\.\\E:") + '\0' + "/etc"));
}

TEST_F(AccessServiceTest, LogsEachRequestWithCallerAndEscapedPath) {
  std::string reply;
  ASSERT_TRUE(CallAccessService("\\\\.\\E:", &reply).ok());
  ASSERT_TRUE(CallAccessService("x\ny", &reply).ok());
  // The log and the count are read after the thread has ended, so both requests are fully
  // recorded.
  service->Stop();
  runner.join();
  const std::string log = ReadAllText(logPath);
  EXPECT_NE(std::string::npos, log.find("listening on " + AccessServiceSocketPath()));
  // Client and service share this process, so the caller in the log is the test's own uid and pid.
  EXPECT_NE(std::string::npos,
            log.find("uid " + std::to_string(::geteuid()) + " path \"\\\\.\\E:\" -> OK"));
  EXPECT_NE(std::string::npos, log.find("path \"x\\x0ay\" -> DENIED: not a drive path"));
  EXPECT_NE(std::string::npos, log.find("pid " + std::to_string(::getpid())));
  // Refused requests count as served too.
  EXPECT_EQ(2u, service->Served());
}

TEST_F(AccessServiceTest, SocketIsPrivateAndASecondServiceIsRefused) {
  struct stat st;
  ASSERT_EQ(0, ::stat(AccessServiceSocketPath().c_str(), &st));
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Neither the group nor others may have a single permission bit on the socket.
  EXPECT_EQ(0u, st.st_mode & 0077);
  CAccessService second(AccessServiceSocketPath(), nullptr);
  // The refused start must also leave the socket file in place, or the call below would have
  // nothing to connect to.
  EXPECT_FALSE(second.Start().ok());
  // The first one still answers.
  std::string reply;
  ASSERT_TRUE(CallAccessService("\\\\.\\E:", &reply).ok());
  EXPECT_EQ("OK \\\\.\\E: in-process", reply);
}

TEST_F(AccessServiceTest, TransportTellsTheServiceBeforeEveryOpen) {
  CLog log;
  CSPTILayer layer(kOsClassNT5);
  CDriveAddress drive;
  ASSERT_NO_FATAL_FAILURE(OpenLayer(layer, log, drive));
  uint8_t cdb[6] = {};
  ASSERT_EQ(TRUE, layer.Execute(cdb, drive, 6, nullptr, 0, FALSE, nullptr, 30));
  ASSERT_EQ(TRUE, layer.Execute(cdb, drive, 6, nullptr, 0, FALSE, nullptr, 30));
  service->Stop();
  runner.join();
  // Two commands give two notices, so the transport opens the drive anew for each command and
  // reports it each time.
  EXPECT_EQ(2u, service->Served());
  EXPECT_EQ(2u, target->CallCount());
}

// Callers are served side by side: idle ones, each holding its connection for the whole
// per-caller bound, do not hold back a real request.
TEST_F(AccessServiceTest, IdleCallersDoNotDelayARealRequest) {
  std::vector<int> idle;
  for (int i = 0; i < 5; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = AccessServiceSocketPath();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    // Kept open without sending: a closed connection would end the request at once and hold
    // nothing up.
    idle.push_back(fd);
  }
  // Served one after the other, the request would wait five seconds and time out after 0.5.
  std::string reply;
  const Status s = CallAccessService("\\\\.\\E:", &reply);
  EXPECT_TRUE(s.ok()) << s.message();
  EXPECT_EQ("OK \\\\.\\E: in-process", reply);
  for (int fd : idle) ::close(fd);
}

// A service that takes the request and never answers costs the transport one time-out, not one
// per device open.
TEST(AccessServiceClient, AServiceThatNeverAnswersIsAskedOnce) {
  CTempDir runtime;
  CScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path().c_str());
  // Non-blocking, so that the counting loop at the end stops when the queue is empty and does not
  // wait for another caller.
  CUniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = AccessServiceSocketPath();
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(0, ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  // A queue of 64 has room for all ten commands, so asking once per command would show up as a
  // count of 10.
  ASSERT_EQ(0, ::listen(listener.get(), 64));  // connections queue; none is ever answered

  CDeviceNamespace::Instance().UnmapAll();
  auto target = std::make_shared<CFakeTarget>();
  ASSERT_TRUE(CDeviceNamespace::Instance().MapTarget('E', target).ok());
  CLog log;
  CSPTILayer layer(kOsClassNT5);
  CDriveAddress drive;
  ASSERT_NO_FATAL_FAILURE(OpenLayer(layer, log, drive));
  uint8_t cdb[6] = {};
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(TRUE, layer.Execute(cdb, drive, 6, nullptr, 0, FALSE, nullptr, 30));
  // The unanswered notice does not fail the commands; all ten still reach the target.
  EXPECT_EQ(10u, target->CallCount());
  // A queued connection can be accepted even after the client has given up on it, so counting
  // afterwards misses none.
  int asked = 0;
  while (CUniqueFd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC))) ++asked;
  EXPECT_EQ(1, asked);
  CDeviceNamespace::Instance().UnmapAll();
}

TEST(AccessServiceStart, StaleSocketIsReplacedAndOtherFilesAreLeftAlone) {
  CTempDir dir;
  const std::string path = dir.path() + "/PellamAccess";
  {
    // A socket bound by a service that is gone.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Binding creates the file and closing the descriptor does not remove it, which leaves a
    // socket that nobody listens on.
    ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    ::close(fd);
  }
  {
    // The inner scope ends the service before the stat below looks for its socket.
    CAccessService service(path, nullptr);
    EXPECT_TRUE(service.Start().ok());
  }
  struct stat st;
  EXPECT_NE(0, ::stat(path.c_str(), &st));  // removed when the service ends

  std::ofstream(path) << "keep me";
  CAccessService service(path, nullptr);
  const Status s = service.Start();
  EXPECT_FALSE(s.ok());
  EXPECT_NE(std::string::npos, s.message().find("not a socket"));
  // The refusal must come before anything is deleted, so the file's text has to survive the failed
  // start.
  EXPECT_EQ("keep me", ReadAllText(path));

  // A dead socket of another user is not ours to take over.
  ::unlink(path.c_str());
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    ::close(fd);
  }
  // Giving a file to another user takes root, so this part is passed over in an ordinary run.
  if (::geteuid() == 0 && ::lchown(path.c_str(), 65534, 65534) == 0) {
    CAccessService intruder(path, nullptr);
    const Status refused = intruder.Start();
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(std::string::npos, refused.message().find("belongs to another user"))
        << refused.message();
    // The refused start must leave the socket as it was, with the same type and the same owner.
    ASSERT_EQ(0, ::lstat(path.c_str(), &st));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(65534u, st.st_uid);
  }

  // The folder is made, private, when it does not exist yet.
  const std::string nested = dir.path() + "/run/PellamAccess";
  CAccessService fresh(nested, nullptr);
  ASSERT_TRUE(fresh.Start().ok());
  ASSERT_EQ(0, ::stat((dir.path() + "/run").c_str(), &st));
  // Owner access only: the mask keeps the nine permission bits and drops the file type.
  EXPECT_EQ(0700u, st.st_mode & 0777);
}

TEST(AccessServiceProgram, ServesUntilTerminated) {
  const std::string program = std::string(ORVANE_BINARY_DIR) + "/tools/accessd/orvane-accessd";
  if (::access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
  CTempDir dir;
  // Set before the fork, so the child inherits it and both processes arrive at the same socket
  // path.
  CScopedEnv xdg("XDG_RUNTIME_DIR", dir.path().c_str());
  CScopedEnv drives("ORVANE_DRIVES", "H=/dev/sr3");
  const std::string logPath = dir.path() + "/log";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // If execl fails, _exit ends the child at once; returning would run the rest of the tests a
  // second time in the copy.
  if (child == 0) {
    ::execl(program.c_str(), program.c_str(), "--log", logPath.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string reply;
  // The child needs time to create its socket. Up to 200 tries with pauses of 10 ms give it at
  // least two seconds before the test fails.
  for (int i = 0; i < 200 && reply.empty(); ++i) {
    if (!CallAccessService("\\\\.\\H:", &reply).ok()) {
      // The loop ends on a non-empty reply, so text left by a failed call must not remain.
      reply.clear();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  EXPECT_EQ("OK \\\\.\\H: /dev/sr3", reply);
  ::kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  // A normal exit shows that the program caught SIGTERM and shut down by itself; death by the
  // signal would make this false.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  // Read after waitpid, when the program has ended and can write no more to its log.
  EXPECT_NE(std::string::npos, ReadAllText(logPath).find("path \"\\\\.\\H:\" -> OK"));
}

}  // namespace
