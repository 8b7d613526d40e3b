/*
 * Checks how an event travels from a Fire call to the connected sinks: delivery order,
 * by-reference flags, argument lists and connections dropped in mid-event. The recording sink logs
 * a line in Invoke and then hands the call to the base class, whose dispatch unpacks the arguments
 * into the typed overrides. Sinks in one test share a single log, so the order of its lines is the
 * order of delivery. Most cases need only a bare event source; the others use a whole control, and
 * the last of them shows that a message posted by a worker waits for the host's pump.
 */
#include <functional>
#include <string>

#include "control/event_source.h"
#include "support/control_test_util.h"

namespace {

// Records every event it hears as "<sink>:<event name>" and can act on by-reference values.
class CRecordingSink : public _IOrvane2Events {
 public:
  CRecordingSink(std::string tag, std::vector<std::string>* log)
      : m_tag(std::move(tag)), m_log(log) {}
  // The line is logged before the hook runs, so delivery is on record even when the hook
  // disconnects this very sink. The base call at the end is what reaches the typed overrides
  // below; without it the seen, added and status members would keep their initial values.
  HRESULT Invoke(DISPID dispid, const std::vector<Variant>& args) override {
    const char* name = Orvane2EventName(dispid);
    m_log->push_back(m_tag + ":" + (name ? name : "?"));
    if (onInvoke) onInvoke(dispid, args);
    return _IOrvane2Events::Invoke(dispid, args);
  }
  // Reads the flag before writing it, so seenReplace holds what the source or an earlier sink left
  // there. With setReplace empty the flag passes through unchanged.
  void ReplaceImportedISOFile(const BSTR&, const BSTR&, const BSTR&, VARIANT_BOOL* b) override {
    seenReplace = *b;
    if (setReplace) *b = *setReplace;
  }
  void FileVerifyStatus(const BSTR&, const BSTR&, int32_t, int32_t, int32_t, int32_t, int32_t,
                        VARIANT_BOOL* cancel) override {
    seenCancel = *cancel;
    if (setCancel) *cancel = *setCancel;
  }
  void ISOItemAdded(const BSTR& parent, const BSTR& dest, const BSTR& name, const BSTR& source,
                    VARIANT_BOOL dir, DATE date, int32_t size) override {
    // std::to_string prints a DATE with six decimals, so 45000.5 becomes 45000.500000, and a true
    // directory flag prints as -1.
    added = Utf16ToUtf8(parent + u"|" + dest + u"|" + name + u"|" + source) + "|" +
            std::to_string(dir) + "|" + std::to_string(date) + "|" + std::to_string(size);
  }
  void TrackWriteStatus(int32_t t, int32_t w, int32_t n) override {
    status = std::to_string(t) + "/" + std::to_string(w) + "/" + std::to_string(n);
  }

  std::function<void(DISPID, const std::vector<Variant>&)> onInvoke;
  std::optional<VARIANT_BOOL> setReplace, setCancel;
  // 99 is neither VARIANT_FALSE nor VARIANT_TRUE, so a flag that was never delivered cannot pass
  // for a real one.
  VARIANT_BOOL seenReplace = 99, seenCancel = 99;
  std::string added, status;

 private:
  std::string m_tag;
  // Not owned: the vector must outlive the sink, which is why the tests declare the log first.
  std::vector<std::string>* m_log;
};

TEST(ControlEvents, SinksAreCalledInConnectionOrder) {
  auto c = MakeControl();
  std::vector<std::string> log;
  CRecordingSink a("a", &log), b("b", &log), d("d", &log);
  uint32_t ca = 0, cb = 0, cd = 0;
  ASSERT_EQ(c->Advise(&a, &ca), S_OK);
  ASSERT_EQ(c->Advise(&b, &cb), S_OK);
  ASSERT_EQ(c->Advise(&d, &cd), S_OK);
  // Zero is not a valid cookie; Unadvise(0) below has to fail.
  EXPECT_NE(ca, 0u);
  EXPECT_NE(ca, cb);
  EXPECT_NE(cb, cd);
  // Two events in a row show that all three sinks hear the first before any of them hears the
  // second.
  c->Events().FireWriteComplete();
  c->Events().FireTrackWriteStatus(1, 27, 300);
  EXPECT_EQ(log, (std::vector<std::string>{"a:WriteComplete", "b:WriteComplete", "d:WriteComplete",
                                           "a:TrackWriteStatus", "b:TrackWriteStatus",
                                           "d:TrackWriteStatus"}));
  EXPECT_EQ(d.status, "1/27/300");

  log.clear();
  EXPECT_EQ(c->Unadvise(cb), S_OK);
  // The cookie died with the first call, so repeating it reports no connection and leaves a and d
  // connected.
  EXPECT_EQ(c->Unadvise(cb), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(c->Unadvise(0), CONNECT_E_NOCONNECTION);
  c->Events().FireClosingDisc();
  EXPECT_EQ(log, (std::vector<std::string>{"a:ClosingDisc", "d:ClosingDisc"}));

  // A new connection never reuses a cookie and comes last.
  uint32_t cb2 = 0;
  ASSERT_EQ(c->Advise(&b, &cb2), S_OK);
  EXPECT_NE(cb2, cb);
  log.clear();
  c->Events().FireClosingSession();
  EXPECT_EQ(log,
            (std::vector<std::string>{"a:ClosingSession", "d:ClosingSession", "b:ClosingSession"}));

  uint32_t bad = 5;
  // bad starts at 5 so that the zero afterwards proves a failed Advise clears the cookie.
  EXPECT_EQ(c->Advise(nullptr, &bad), E_POINTER);
  EXPECT_EQ(bad, 0u);
}

TEST(ControlEvents, ByReferenceBooleansAreReadAfterTheLastSink) {
  CEventSource src;
  std::vector<std::string> log;
  CRecordingSink a("a", &log), b("b", &log);
  uint32_t cookie;
  src.Advise(&a, &cookie);
  src.Advise(&b, &cookie);

  // first and second are the answers of a and b, empty meaning the sink leaves the flag alone, and
  // replace is what the Fire call returns. In the third row a writes 0, b sees that 0 and writes
  // -1, and the result is true.
  const struct {
    std::optional<VARIANT_BOOL> first, second;
    bool replace;
  } replaceCases[] = {
      {std::nullopt, std::nullopt, true},
      {VARIANT_FALSE, std::nullopt, false},
      {VARIANT_FALSE, VARIANT_TRUE, true},  // the last sink decides
      {VARIANT_TRUE, VARIANT_FALSE, false},
      {1, std::nullopt, false},  // 1 is not -1: replacement refused
  };
  for (const auto& tc : replaceCases) {
    a.setReplace = tc.first;
    b.setReplace = tc.second;
    EXPECT_EQ(src.FireReplaceImportedISOFile(u"/A/B.TXT", u"/src/b.txt", u"B.TXT"), tc.replace);
    EXPECT_EQ(a.seenReplace, VARIANT_TRUE) << "starts at -1";
    EXPECT_EQ(b.seenReplace, tc.first.value_or(VARIANT_TRUE))
        << "second sink sees the first's answer";
  }
  a.setReplace = b.setReplace = std::nullopt;

  // in is the caller's flag, seen is what the sink reads and out is what the caller gets back. In
  // the row {0, 7, 0, -1} the sink reads 0 and writes 7, and the caller receives -1; the last row
  // shows a sink withdrawing a cancel that was already set.
  const struct {
    VARIANT_BOOL in;
    std::optional<VARIANT_BOOL> set;
    VARIANT_BOOL seen, out;
  } cancelCases[] = {
      {0, std::nullopt, 0, 0}, {1, std::nullopt, -1, -1},  // any non-zero incoming flag shows as -1
      {0, 1, 0, -1},                                       // a host's 1 cancels
      {0, 7, 0, -1},           {-1, 0, -1, 0},
  };
  for (const auto& tc : cancelCases) {
    // Only a answers here. b is called after it but leaves the flag alone, so a's value survives
    // to the end.
    a.setCancel = tc.set;
    VARIANT_BOOL flag = tc.in;
    src.FireFileVerifyStatus(u"/F", u"/src/f", 10, 20, fvsComparing, 2, 5, &flag);
    EXPECT_EQ(a.seenCancel, tc.seen) << tc.in;
    EXPECT_EQ(flag, tc.out) << tc.in;
  }
}

TEST(ControlEvents, ArgumentsReachTheTypedOperations) {
  CEventSource src;
  std::vector<std::string> log;
  CRecordingSink a("a", &log);
  uint32_t cookie;
  src.Advise(&a, &cookie);
  src.FireISOItemAdded(u"/", u"/DIR/", u"DIR", u"", true, 0, 0);
  // The empty source leaves two bars side by side.
  EXPECT_EQ(a.added, "/|/DIR/|DIR||-1|0.000000|0");
  src.FireISOItemAdded(u"/DIR/", u"/DIR/F.TXT", u"F.TXT", u"/s/f.txt", false, 45000.5, 1234);
  EXPECT_EQ(a.added, "/DIR/|/DIR/F.TXT|F.TXT|/s/f.txt|0|45000.500000|1234");

  // Every dispid 1..26 is an event the dispatch form knows; wrong argument lists are refused
  // before any typed operation runs.
  for (DISPID id = 1; id <= kOrvane2EventCount; ++id) EXPECT_NE(Orvane2EventName(id), nullptr);
  EXPECT_EQ(Orvane2EventName(27), nullptr);
  // A sink without overrides, so the codes below are the verdicts of the base dispatch alone.
  _IOrvane2Events plain;
  EXPECT_EQ(plain.Invoke(27, {}), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(plain.Invoke(evWriteComplete, {Variant::I4(1)}), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(plain.Invoke(evClosingTrack, {Variant::Str(u"x")}), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(plain.Invoke(evReplaceImportedISOFile, {Variant::Str(u""), Variant::Str(u""),
                                                    Variant::Str(u""), Variant::FromBool(-1)}),
            DISP_E_TYPEMISMATCH)
      << "bReplaceFile must be by reference";
  // A 16-bit integer is accepted here, unlike the string passed to evClosingTrack above.
  EXPECT_EQ(plain.Invoke(evCachingStatus, {Variant::I2(50)}), S_OK);
}

TEST(ControlEvents, ASinkMayUnadviseDuringAnEvent) {
  CEventSource src;
  std::vector<std::string> log;
  CRecordingSink a("a", &log), b("b", &log), d("d", &log);
  uint32_t ca, cb, cd;
  src.Advise(&a, &ca);
  src.Advise(&b, &cb);
  src.Advise(&d, &cd);
  // a removes b and itself while the event runs; b must not be called after its removal.
  a.onInvoke = [&](DISPID, const std::vector<Variant>&) {
    // The list of sinks shrinks while the source is walking it. d sits behind both removed entries
    // and must still be called exactly once.
    src.Unadvise(cb);
    src.Unadvise(ca);
  };
  src.FireWriteCancelled();
  EXPECT_EQ(log, (std::vector<std::string>{"a:WriteCancelled", "d:WriteCancelled"}));
  EXPECT_EQ(src.SinkCount(), 1u);
}

// The control's host-thread delivery: a worker's message is handled only when the host pumps,
// and the event descriptor shows it waiting.
TEST(ControlEvents, EngineMessagesWaitForTheHostThread) {
  auto c = MakeControl();
  int32_t fd = -1;
  c->GetEventFd(&fd);
  ASSERT_GE(fd, 0);
  std::thread worker([&] {
    c->GetEventWindow()->Post(kEngineEventMessage, 0, std::make_unique<CWindowMessage>());
  });
  // Joining first guarantees that the message is already queued when the host starts to wait, so
  // the count below does not depend on timing.
  worker.join();
  int32_t handled = -1;
  c->WaitEvents(1000, &handled);
  EXPECT_EQ(handled, 1);
  // A message is consumed by the first call that handles it, so a second pump finds nothing.
  c->PumpEvents(&handled);
  EXPECT_EQ(handled, 0);
}

}  // namespace
