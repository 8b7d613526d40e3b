#include "platform/sync.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

void CEvent::Set() {
  // Notified under the lock: a waiter that owns the event (a completion event on its stack) may
  // destroy it as soon as it sees the flag, so the signaller must be done with it by then.
  CMutexLock lock(m_mutex);
  m_set = true;
  if (m_manual)
    m_cv.NotifyAll();
  else
    m_cv.NotifyOne();
}

void CEvent::Reset() {
  CMutexLock lock(m_mutex);
  m_set = false;
}

bool CEvent::IsSet() const {
  CMutexLock lock(m_mutex);
  return m_set;
}

bool CEvent::Wait(std::chrono::milliseconds timeout) {
  CMutexLock lock(m_mutex);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!m_set) {
    if (!m_cv.WaitUntil(lock, deadline) && !m_set) return false;
  }
  if (!m_manual) m_set = false;
  return true;
}

void CEvent::Wait() {
  CMutexLock lock(m_mutex);
  while (!m_set) m_cv.Wait(lock);
  if (!m_manual) m_set = false;
}

uint32_t CurrentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

namespace {
std::atomic<ePriorityClass> g_processClass{ePriorityClass::kNormal};

int NiceFor(ePriorityClass c) {
  switch (c) {
    case ePriorityClass::kIdle:
      return 19;
    case ePriorityClass::kBelowNormal:
      return 5;
    case ePriorityClass::kNormal:
      return 0;
    case ePriorityClass::kAboveNormal:
      return -5;
    case ePriorityClass::kHigh:
      return -10;
    case ePriorityClass::kRealtime:
      return -20;
  }
  return 0;
}
}  // namespace

void SetProcessPriorityClass(ePriorityClass c) {
  g_processClass = c;
  // Raising needs CAP_SYS_NICE; without it the call fails and the class is only remembered.
  (void)::setpriority(PRIO_PROCESS, 0, NiceFor(c));
}

ePriorityClass GetProcessPriorityClass() { return g_processClass; }

void SetCurrentThreadPriority(eThreadPriority p) {
  int nice = 0;
  switch (p) {
    case eThreadPriority::kLowest:
      nice = 10;
      break;
    case eThreadPriority::kBelowNormal:
      nice = 5;
      break;
    case eThreadPriority::kNormal:
      nice = 0;
      break;
    case eThreadPriority::kAboveNormal:
      nice = -5;
      break;
    case eThreadPriority::kHighest:
      nice = -10;
      break;
  }
  // On Linux a thread is a task with its own nice value.
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()), nice);
}
