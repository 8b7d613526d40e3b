#pragma once
// A poster for the writer tests: keeps a copy of every engine event and caching record, in the
// order they were handed over, with the thread that handed them.

#include <mutex>
#include <thread>
#include <vector>

#include "recording/engine_event.h"

class CTestPoster : public CEngineEventPoster {
 public:
  struct Posted {
    CEngineEvent event;
    std::thread::id thread;
  };

  void SetWindow(EventWindow* window) override { m_window = window; }
  EventWindow* GetWindow() const override { return m_window; }
  BOOL PostEvent(const CEngineEvent& record) override {
    std::lock_guard lock(m_mutex);
    m_events.push_back({record, std::this_thread::get_id()});
    return TRUE;
  }
  BOOL SendCaching(const CCachingRecord& record) override {
    std::lock_guard lock(m_mutex);
    m_caching.push_back(record);
    return TRUE;
  }

  void Clear() {
    std::lock_guard lock(m_mutex);
    m_events.clear();
    m_caching.clear();
  }
  std::vector<Posted> Events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  std::vector<eEngineEvent> Codes() const {
    std::lock_guard lock(m_mutex);
    std::vector<eEngineEvent> codes;
    for (const auto& p : m_events) codes.push_back(p.event.code);
    return codes;
  }
  std::vector<CCachingRecord> Caching() const {
    std::lock_guard lock(m_mutex);
    return m_caching;
  }
  // Codes with runs of TrackWriteStatus folded into one, for order checks.
  std::vector<eEngineEvent> FoldedCodes() const {
    std::vector<eEngineEvent> out;
    for (eEngineEvent c : Codes()) {
      if (c == eEngineEvent::kTrackWriteStatus && !out.empty() && out.back() == c) continue;
      out.push_back(c);
    }
    return out;
  }

 private:
  mutable std::mutex m_mutex;
  EventWindow* m_window = nullptr;
  std::vector<Posted> m_events;
  std::vector<CCachingRecord> m_caching;
};
