#pragma once
// CEnginePoster: the control's engine event poster over its EventWindow. Writers hand it their
// engine event record (posted: a copy is queued and the writer goes on) and caching records
// (sent: the writer's thread waits until the host's thread has raised CachingStatus).
//
// Visibility: everything the worker wrote before PostEvent/SendCaching is visible to the
// handler, which owns and frees each copy. The window is set once, before any worker starts, and
// must outlive every worker that may still post (the control closes it, then joins them).

#include <memory>

#include "recording/engine_event.h"
#include "tracks/track_source.h"

// What kCachingMessage carries.
class CCachingMessage : public CWindowMessage {
 public:
  explicit CCachingMessage(const CCachingRecord& r) : record(r) {}
  CCachingRecord record;
};

class CEnginePoster : public CEngineEventPoster {
 public:
  void SetWindow(EventWindow* window) override { m_window = window; }
  EventWindow* GetWindow() const override { return m_window; }
  // False when there is no window or it is closed; the copy is then freed and the event lost.
  BOOL PostEvent(const CEngineEvent& record) override {
    if (m_window == nullptr) return FALSE;
    return m_window->Post(kEngineEventMessage, 0, std::make_unique<CEngineEvent>(record)) ? TRUE
                                                                                          : FALSE;
  }
  BOOL SendCaching(const CCachingRecord& record) override {
    if (m_window == nullptr) return FALSE;
    return m_window->Send(kCachingMessage, 0, std::make_unique<CCachingMessage>(record)) ? TRUE
                                                                                         : FALSE;
  }

 private:
  EventWindow* m_window = nullptr;  // borrowed for the control's life
};
