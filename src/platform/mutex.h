#pragma once
// Mutexes the thread-safety analysis understands: the standard ones carry no attributes, so
// members marked GUARDED_BY a std::mutex would go unchecked.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/thread_annotations.h"

class CAPABILITY("mutex") CMutex {
 public:
  void lock() ACQUIRE() { m_mutex.lock(); }
  void unlock() RELEASE() { m_mutex.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

 private:
  friend class CMutexLock;
  std::mutex m_mutex;
};

// The engine's critical section: a thread may enter it again while it holds it.
class CAPABILITY("mutex") CRecursiveMutex {
 public:
  void lock() ACQUIRE() { m_mutex.lock(); }
  void unlock() RELEASE() { m_mutex.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

 private:
  std::recursive_mutex m_mutex;
};

// Holds a CMutex for its scope; CCondVar waits release and retake it.
class SCOPED_CAPABILITY CMutexLock {
 public:
  explicit CMutexLock(CMutex& m) ACQUIRE(m) : m_lock(m.m_mutex) {}
  ~CMutexLock() RELEASE() = default;
  CMutexLock(const CMutexLock&) = delete;
  CMutexLock& operator=(const CMutexLock&) = delete;
  // Lets go for a stretch that must not hold the lock, and takes it back.
  void Unlock() RELEASE() { m_lock.unlock(); }
  void Lock() ACQUIRE() { m_lock.lock(); }

 private:
  friend class CCondVar;
  std::unique_lock<std::mutex> m_lock;
};

class SCOPED_CAPABILITY CRecursiveLock {
 public:
  explicit CRecursiveLock(CRecursiveMutex& m) ACQUIRE(m) : m_mutex(m) { m_mutex.lock(); }
  ~CRecursiveLock() RELEASE() { m_mutex.unlock(); }
  CRecursiveLock(const CRecursiveLock&) = delete;
  CRecursiveLock& operator=(const CRecursiveLock&) = delete;

 private:
  CRecursiveMutex& m_mutex;
};

// A condition variable over CMutexLock. The wait predicate is evaluated by the caller's loop, in
// the scope where the analysis knows the lock is held.
class CCondVar {
 public:
  void Wait(CMutexLock& lock) { m_cv.wait(lock.m_lock); }
  // False when the time ran out.
  template <class Rep, class Period>
  bool WaitFor(CMutexLock& lock, std::chrono::duration<Rep, Period> timeout) {
    return m_cv.wait_for(lock.m_lock, timeout) == std::cv_status::no_timeout;
  }
  template <class Clock, class Duration>
  bool WaitUntil(CMutexLock& lock, std::chrono::time_point<Clock, Duration> deadline) {
    return m_cv.wait_until(lock.m_lock, deadline) == std::cv_status::no_timeout;
  }
  void NotifyOne() { m_cv.notify_one(); }
  void NotifyAll() { m_cv.notify_all(); }

 private:
  std::condition_variable m_cv;
};
