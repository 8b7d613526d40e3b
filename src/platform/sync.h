#pragma once
// Threads and synchronisation: a Windows-style event, the recursive critical section, thread
// identifiers and best-effort priorities.

#include <chrono>
#include <cstdint>

#include "platform/mutex.h"

// Manual-reset (default) or auto-reset event.
class CEvent {
 public:
  explicit CEvent(bool manualReset = true, bool initiallySet = false)
      : m_manual(manualReset), m_set(initiallySet) {}
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // Waits until set; an auto-reset event is reset by the wait that sees it. False on time-out.
  bool Wait(std::chrono::milliseconds timeout);
  void Wait();

 private:
  const bool m_manual;
  mutable CMutex m_mutex;
  CCondVar m_cv;
  bool m_set GUARDED_BY(m_mutex);
};

// The critical section of the engine: a thread may enter it again while it holds it.
using CCriticalSection = CRecursiveMutex;
using CLockGuard = CRecursiveLock;

// The OS identifier of the calling thread (gettid), as the log prints it.
uint32_t CurrentThreadId();

// Priority classes of the process and thread priorities, applied with setpriority as far as the
// process may (lowering always works, raising needs privileges; failures are ignored).
enum class ePriorityClass { kIdle, kBelowNormal, kNormal, kAboveNormal, kHigh, kRealtime };
void SetProcessPriorityClass(ePriorityClass c);
ePriorityClass GetProcessPriorityClass();
enum class eThreadPriority { kLowest, kBelowNormal, kNormal, kAboveNormal, kHighest };
void SetCurrentThreadPriority(eThreadPriority p);
