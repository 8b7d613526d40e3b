// The drive lock: one exclusive holder or any number of shared ones, refused at once with the
// holder named, within this process (a second control) and across processes.

#include "platform/devices/drive_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/devices/device_namespace.h"
#include "support/temp_dir.h"

namespace {

using eMode = CDriveLock::eMode;

std::string InUse(char letter, pid_t pid) {
  return std::string("drive ") + letter + ": is in use by orvane, pid " + std::to_string(pid);
}

TEST(DriveLock, OneExclusiveHolderOrManySharedOnesInThisProcess) {
  // 'Q' is known to no namespace entry: the lock of this process alone.
  std::string why;
  auto first = CDriveLock::Acquire('q', eMode::kExclusive, &why);
  ASSERT_TRUE(first) << why;
  EXPECT_EQ('Q', first->Letter());
  EXPECT_FALSE(CDriveLock::Acquire('Q', eMode::kExclusive, &why));
  EXPECT_EQ(InUse('Q', ::getpid()), why);
  EXPECT_FALSE(CDriveLock::Acquire('Q', eMode::kShared, &why));
  first.reset();

  auto a = CDriveLock::Acquire('Q', eMode::kShared, &why);
  auto b = CDriveLock::Acquire('Q', eMode::kShared, &why);
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(CDriveLock::Acquire('Q', eMode::kExclusive, &why));
  a.reset();
  EXPECT_FALSE(CDriveLock::Acquire('Q', eMode::kExclusive, &why));  // b still shares it
  b.reset();
  EXPECT_TRUE(CDriveLock::Acquire('Q', eMode::kExclusive, &why)) << why;
}

TEST(DriveLock, AnotherProcessIsRefusedWithThisProcessNamed) {
  const CTempDir temp("orvane-lock");
  const std::string dir = temp.path();
  ASSERT_FALSE(dir.empty());
  auto& ns = CDeviceNamespace::Instance();
  ASSERT_TRUE(ns.MapEmulated('L', "cd-writer", dir).ok());
  std::string why;
  auto held = CDriveLock::Acquire('L', eMode::kExclusive, &why);
  ASSERT_TRUE(held) << why;

  int fds[2];
  ASSERT_EQ(0, ::pipe(fds));
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    std::string text;
    const bool got = CDriveLock::Acquire('L', eMode::kShared, &text) != nullptr;
    text = (got ? "acquired" : text);
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string seen;
  char buffer[256];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(InUse('L', ::getpid()), seen);

  held.reset();
  EXPECT_TRUE(CDriveLock::Acquire('L', eMode::kExclusive, &why)) << why;
  ns.Unmap('L');
}

}  // namespace
