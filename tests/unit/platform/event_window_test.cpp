/*
 * Exercises a window whose messages may be queued from any thread but are handled on the thread
 * that owns it. Post queues a message and returns, while Send from another thread blocks until the
 * owner pumps the message or the window closes. The fixture's handler turns each message into one
 * integer, so a test can compare order and content at once. A global count of live records shows
 * that handled, refused and abandoned messages all free what they carry.
 */
#include "platform/event_window.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Shared by all tests here, and atomic because records are made on worker threads and may be freed
// on another.
std::atomic<int> g_alive{0};

// A record that counts its live copies, so that a leak or a double free shows.
class CCountedRecord : public CWindowMessage {
 public:
  explicit CCountedRecord(int v) : value(v) { ++g_alive; }
  ~CCountedRecord() override { --g_alive; }
  int value;
};

std::unique_ptr<CWindowMessage> Rec(int v) { return std::make_unique<CCountedRecord>(v); }

// Polls without reading, so asking does not change the descriptor's state.
bool Readable(int fd, int timeoutMs = 0) {
  struct pollfd p {
    fd, POLLIN, 0
  };
  return ::poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN);
}

class EventWindowTest : public ::testing::Test {
 protected:
  // Folds a message into msg * 1000 + w + value: Send(7, 3, Rec(5)) is seen as 7008. The handler
  // owns the record, which is freed when it returns.
  EventWindowTest()
      : m_window([this](uint32_t msg, uintptr_t w, std::unique_ptr<CWindowMessage> r) {
          auto* rec = dynamic_cast<CCountedRecord*>(r.get());
          m_seen.push_back(static_cast<int>(msg) * 1000 + static_cast<int>(w) +
                           (rec ? rec->value : 0));
          m_handlerThread = std::this_thread::get_id();
        }) {}
  // Runs while m_window still exists, so records must be gone through handling or Close, not
  // through the destructor.
  void TearDown() override { EXPECT_EQ(g_alive.load(), 0) << "every record freed"; }

  // Pumps until n messages were handled or a second passed.
  void PumpUntil(size_t n) {
    // The handler runs on this same thread, so reading m_seen needs no lock.
    for (int i = 0; i < 100 && m_seen.size() < n; ++i)
      m_window.WaitEvents(std::chrono::milliseconds(10));
  }

  std::vector<int> m_seen;
  std::thread::id m_handlerThread;
  // Declared last so that it is destroyed first, while the members its handler writes to still
  // exist.
  EventWindow m_window;
};

TEST_F(EventWindowTest, MessagesAreHandledInQueueOrderOnTheOwningThread) {
  ASSERT_TRUE(m_window.Valid());
  std::thread worker([&] {
    m_window.Post(1, 0, Rec(1));
    m_window.Post(1, 0, Rec(2));
    m_window.Send(2, 0, Rec(3));  // waits until the three are handled
    m_window.Post(1, 0, Rec(4));
  });
  PumpUntil(4);
  worker.join();
  m_window.PumpEvents();
  EXPECT_EQ(m_seen, (std::vector<int>{1001, 1002, 2003, 1004}));
  EXPECT_EQ(m_handlerThread, std::this_thread::get_id());
}

TEST_F(EventWindowTest, SendWaitsUntilTheOwnerHandledIt) {
  std::atomic<bool> returned{false};
  bool answer = false;
  std::thread worker([&] {
    answer = m_window.Send(7, 3, Rec(5));
    returned = true;
  });
  // The message is queued (the descriptor says so), but nobody handled it yet.
  ASSERT_TRUE(Readable(m_window.EventFd(), 2000));
  // Gives a Send that wrongly returns early the time to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(returned.load());
  EXPECT_TRUE(m_seen.empty());
  EXPECT_EQ(m_window.PumpEvents(), 1u);
  worker.join();
  EXPECT_TRUE(returned.load());
  EXPECT_TRUE(answer);
  EXPECT_EQ(m_seen, (std::vector<int>{7008}));
}

TEST_F(EventWindowTest, SendOnTheOwningThreadIsHandledAtOnce) {
  EXPECT_TRUE(m_window.Send(4, 1, Rec(1)));
  EXPECT_EQ(m_seen, (std::vector<int>{4002}));
  EXPECT_FALSE(Readable(m_window.EventFd()));
  EXPECT_EQ(m_window.PumpEvents(), 0u);
}

TEST_F(EventWindowTest, DescriptorIsReadableExactlyWhileMessagesWait) {
  const int fd = m_window.EventFd();
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(Readable(fd));
  std::thread([&] { m_window.Post(1, 0, Rec(1)); }).join();
  EXPECT_TRUE(Readable(fd));
  m_window.Post(1, 0, Rec(2));
  EXPECT_TRUE(Readable(fd));
  EXPECT_EQ(m_window.PumpEvents(), 2u);
  EXPECT_FALSE(Readable(fd));
  EXPECT_EQ(m_window.WaitEvents(std::chrono::milliseconds(20)), 0u);
}

TEST_F(EventWindowTest, ClosingFreesQueuedRecordsAndReleasesSenders) {
  m_window.Post(1, 0, Rec(1));
  m_window.Post(1, 0, Rec(2));
  EXPECT_EQ(g_alive.load(), 2);
  bool answer = true;
  std::thread sender([&] { answer = m_window.Send(2, 0, Rec(3)); });
  // The third record is made on the sender's thread; waiting for it shows that the sender has
  // started. Whether Send has queued it yet does not matter, as a closed window also answers
  // false.
  for (int i = 0; i < 200 && g_alive.load() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  m_window.Close();
  sender.join();
  EXPECT_FALSE(answer) << "closed before it was handled";
  EXPECT_EQ(g_alive.load(), 0);
  // After Close a refused message still has its record freed, as the count below confirms.
  EXPECT_FALSE(m_window.Post(1, 0, Rec(4)));
  answer = true;
  std::thread([&] { answer = m_window.Send(1, 0, Rec(5)); }).join();
  EXPECT_FALSE(answer);
  EXPECT_EQ(g_alive.load(), 0);
  EXPECT_TRUE(m_seen.empty());
}

TEST(EventWindowLifetime, DestroyedWindowFreesItsRecords) {
  {
    EventWindow w([](uint32_t, uintptr_t, std::unique_ptr<CWindowMessage>) {});
    for (int i = 0; i < 5; ++i) w.Post(1, 0, Rec(i));
    std::thread([&] { w.Post(1, 0, Rec(9)); }).join();
    EXPECT_EQ(g_alive.load(), 6);
  }
  EXPECT_EQ(g_alive.load(), 0);
}

// A sender blocked in Send when the window is destroyed gets false, and the destructor does not
// free the window under it.
TEST(EventWindowLifetime, DestructionWaitsForABlockedSender) {
  auto w =
      std::make_unique<EventWindow>([](uint32_t, uintptr_t, std::unique_ptr<CWindowMessage>) {});
  std::atomic<int> answer{-1};
  // The sender uses a raw pointer because w itself is changed by reset on this thread.
  EventWindow* window = w.get();
  std::thread sender([window, &answer] { answer = window->Send(1, 0, Rec(1)) ? 1 : 0; });
  // A readable descriptor means the message is queued, so the sender is already inside Send when
  // the window goes.
  ASSERT_TRUE(Readable(w->EventFd(), 2000));
  w.reset();
  sender.join();
  EXPECT_EQ(answer.load(), 0);
  EXPECT_EQ(g_alive.load(), 0);
}

}  // namespace
