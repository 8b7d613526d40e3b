#include "platform/event_window.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

EventWindow::EventWindow(Handler handler)
    : m_handler(std::move(handler)), m_owner(std::this_thread::get_id()) {
  m_eventFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

EventWindow::~EventWindow() {
  Close();
  // A sender woken by Close still reads the ticket state: let it leave before the members go.
  {
    CMutexLock lock(m_mutex);
    while (m_waitingSenders != 0) m_cv.Wait(lock);
  }
  if (m_eventFd >= 0) ::close(m_eventFd);
}

void EventWindow::Signal() {
  if (m_eventFd < 0) return;
  const uint64_t one = 1;
  (void)!::write(m_eventFd, &one, sizeof one);
}

bool EventWindow::Post(uint32_t message, uintptr_t wParam, std::unique_ptr<CWindowMessage> record) {
  {
    CMutexLock lock(m_mutex);
    if (m_closed) return false;
    m_queue.push_back(Item{message, wParam, std::move(record), 0});
  }
  Signal();
  m_cv.NotifyAll();
  return true;
}

bool EventWindow::Send(uint32_t message, uintptr_t wParam, std::unique_ptr<CWindowMessage> record) {
  if (IsOwnerThread()) {
    if (m_handler) m_handler(message, wParam, std::move(record));
    return true;
  }
  CMutexLock lock(m_mutex);
  if (m_closed) return false;
  const uint64_t ticket = m_nextTicket++;
  m_queue.push_back(Item{message, wParam, std::move(record), ticket});
  ++m_waitingSenders;  // from here on the destructor waits for this thread
  lock.Unlock();
  Signal();
  m_cv.NotifyAll();
  lock.Lock();
  while (!m_closed && m_handledTicket < ticket) m_cv.Wait(lock);
  const bool handled = m_handledTicket >= ticket;
  --m_waitingSenders;
  // Notified under the lock: once it is released this thread touches the window no more, so a
  // destructor waiting for the count may free it at once.
  m_cv.NotifyAll();
  return handled;
}

void EventWindow::Drain() {
  if (m_eventFd < 0) return;
  uint64_t v;
  while (::read(m_eventFd, &v, sizeof v) == static_cast<ssize_t>(sizeof v)) {
  }
}

size_t EventWindow::PumpEvents() {
  size_t handled = 0;
  for (;;) {
    Item item;
    {
      CMutexLock lock(m_mutex);
      if (m_queue.empty()) {
        Drain();  // under the lock: a post after this re-arms the descriptor
        return handled;
      }
      item = std::move(m_queue.front());
      m_queue.pop_front();
    }
    if (m_handler) m_handler(item.message, item.wParam, std::move(item.record));
    ++handled;
    if (item.sendTicket) {
      {
        CMutexLock lock(m_mutex);
        m_handledTicket = item.sendTicket;
      }
      m_cv.NotifyAll();
    }
  }
}

size_t EventWindow::WaitEvents(std::chrono::milliseconds timeout) {
  {
    CMutexLock lock(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_closed && m_queue.empty()) {
      if (!m_cv.WaitUntil(lock, deadline)) break;
    }
  }
  return PumpEvents();
}

void EventWindow::Close() {
  std::deque<Item> dropped;
  {
    CMutexLock lock(m_mutex);
    m_closed = true;
    dropped.swap(m_queue);
    Drain();
  }
  m_cv.NotifyAll();
  // Records are freed here, outside the lock, when `dropped` goes out of scope.
}
