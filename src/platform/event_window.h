#pragma once
// EventWindow: the hidden event window of the control. Worker threads post or send records to
// it; the thread that created it handles them when it calls PumpEvents() or WaitEvents().
//
// Ordering and visibility: messages are handled in the order they were queued. Everything a
// worker wrote before Post/Send is visible to the handler (the queue's mutex orders them). Send
// returns after the handler ran, so whatever the handler wrote is visible to the sender then.
// Send from the owning thread calls the handler at once, as a window procedure would.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

#include "platform/mutex.h"

// The control's message numbers (WM_USER + n, as the window procedure numbered them).
inline constexpr uint32_t kEngineEventMessage = 1125;  // WM_USER + 101, posted engine event record
inline constexpr uint32_t kCachingMessage = 1126;      // WM_USER + 102, sent caching record
inline constexpr uint32_t kTrackFileMessage = 1175;    // WM_USER + 151, sent track-file record

// Base of every record carried by a message; the handler owns (and so frees) it.
class CWindowMessage {
 public:
  virtual ~CWindowMessage() = default;
};

class EventWindow {
 public:
  using Handler = std::function<void(uint32_t message, uintptr_t wParam,
                                     std::unique_ptr<CWindowMessage> record)>;

  // Binds the window to the calling thread. Throws nothing; Valid() is false when the wake-up
  // descriptor could not be made.
  explicit EventWindow(Handler handler);
  // Frees the records still queued, wakes senders still waiting (their Send answers false) and
  // returns once they have left Send. No thread may start a Post or Send during destruction.
  ~EventWindow();
  EventWindow(const EventWindow&) = delete;
  EventWindow& operator=(const EventWindow&) = delete;

  bool Valid() const { return m_eventFd >= 0; }
  bool IsOwnerThread() const { return std::this_thread::get_id() == m_owner; }

  // Queues a message and returns at once. False when the window is closed; the record is freed.
  bool Post(uint32_t message, uintptr_t wParam, std::unique_ptr<CWindowMessage> record);
  // Queues a message and waits until the owning thread handled it (at once on that thread).
  // False when the window was closed before the message was handled.
  bool Send(uint32_t message, uintptr_t wParam, std::unique_ptr<CWindowMessage> record);

  // Handles every message queued now; returns how many. Owning thread only.
  size_t PumpEvents();
  // Waits up to timeout for a message, then handles everything queued; returns how many.
  size_t WaitEvents(std::chrono::milliseconds timeout);
  // Readable while messages wait; for hosts with their own poll loop.
  int EventFd() const { return m_eventFd; }

  // Refuses new messages, frees queued ones and releases waiting senders. Used before the owner
  // joins worker threads that might be blocked in Send.
  void Close();

 private:
  struct Item {
    uint32_t message;
    uintptr_t wParam;
    std::unique_ptr<CWindowMessage> record;
    uint64_t sendTicket;  // 0 for posted messages
  };

  void Signal();
  void Drain();

  Handler m_handler;
  const std::thread::id m_owner;
  int m_eventFd = -1;
  CMutex m_mutex;
  CCondVar m_cv;  // senders wait for their ticket; WaitEvents for work
  std::deque<Item> m_queue GUARDED_BY(m_mutex);
  uint64_t m_nextTicket GUARDED_BY(m_mutex) = 1;
  uint64_t m_handledTicket GUARDED_BY(m_mutex) = 0;  // sends are handled in ticket order
  bool m_closed GUARDED_BY(m_mutex) = false;
  int m_waitingSenders GUARDED_BY(m_mutex) = 0;  // the destructor waits for them to leave
};
