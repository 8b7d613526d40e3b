// The control's handling of the engine messages: which engine and caching codes become which
// events, with which arguments, on the host's thread, whatever thread posted them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "control/orvane2.h"
#include "support/control_test_util.h"

namespace {

// Every event the handler may raise for an engine record, as "Name(args)".
class CTextSink : public _IOrvane2Events {
 public:
  std::vector<std::string> seen;
  std::vector<std::thread::id> threads;

  void ClosingDisc() override { Add("ClosingDisc()"); }
  void ClosingSession() override { Add("ClosingSession()"); }
  void EraseDiscStart() override { Add("EraseDiscStart()"); }
  void EraseDiscComplete() override { Add("EraseDiscComplete()"); }
  void WriteCancelled() override { Add("WriteCancelled()"); }
  void WriteComplete() override { Add("WriteComplete()"); }
  void PreparingToWrite() override { Add("PreparingToWrite()"); }
  void CreatingDirectories() override { Add("CreatingDirectories()"); }
  void TrackWriteStatus(int32_t t, int32_t w, int32_t n) override {
    Add("TrackWriteStatus(" + std::to_string(t) + "," + std::to_string(w) + "," +
        std::to_string(n) + ")");
  }
  void ClosingTrack(int32_t t) override { Add("ClosingTrack(" + std::to_string(t) + ")"); }
  void WriteError(int32_t e, int32_t d, const BSTR& info, const BSTR& sense) override {
    Add("WriteError(" + std::to_string(e) + "," + std::to_string(d) + "," + Utf16ToUtf8(info) +
        "," + Utf16ToUtf8(sense) + ")");
  }
  void CachingStatus(int16_t p) override { Add("CachingStatus(" + std::to_string(p) + ")"); }
  void FileVerifyStart(int32_t n) override { Add("FileVerifyStart(" + std::to_string(n) + ")"); }

 private:
  void Add(std::string s) {
    seen.push_back(std::move(s));
    threads.push_back(std::this_thread::get_id());
  }
};

CEngineEvent Record(int32_t code) {
  CEngineEvent e;
  e.code = static_cast<eEngineEvent>(code);
  e.trackNumber = -2;  // sign-extended where a track number is passed on
  e.trackCount = 3;
  e.blocksWritten = 54;
  e.blocksToWrite = 300;
  return e;
}

// A control with a text sink connected and a poster aimed at its event window, as a writer
// has one.
class EngineEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    uint32_t cookie = 0;
    ASSERT_EQ(S_OK, control->Advise(&sink, &cookie));
    poster.SetWindow(control->GetEventWindow());
  }
  decltype(MakeControl()) control = MakeControl();
  CTextSink sink;
  CEnginePoster poster;
};

TEST_F(EngineEvents, EachCodeRaisesItsEventOnTheHostThread) {
  struct Case {
    int32_t code;
    const char* expected;  // "" for no event
  };
  const Case cases[] = {
      {0, "ClosingDisc()"},
      {1, "ClosingSession()"},
      {2, "ClosingTrack(-2)"},
      {3, "TrackWriteStatus(-2,54,300)"},
      {4, "WriteCancelled()"},
      {5, "WriteComplete()"},
      {7, "EraseDiscStart()"},
      {8, ""},
      {9, "EraseDiscComplete()"},
      {10, ""},
      {11, ""},
      {12, "PreparingToWrite()"},
      {13, ""},
      {16, ""},
      {17, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    sink.seen.clear();
    sink.threads.clear();
    // Posted from a worker thread, as the writers do.
    std::thread([&] { EXPECT_TRUE(poster.PostEvent(Record(c.code))); }).join();
    int32_t handled = 0;
    control->PumpEvents(&handled);
    EXPECT_EQ(1, handled);
    if (*c.expected == '\0') {
      EXPECT_TRUE(sink.seen.empty());
    } else {
      EXPECT_EQ(std::vector<std::string>{c.expected}, sink.seen);
      EXPECT_EQ(std::this_thread::get_id(), sink.threads.at(0));
    }
  }
}

TEST_F(EngineEvents, WriteErrorCarriesTheValuesCopiedWhenPosted) {
  CEngineEvent e = Record(6);
  e.hasError = true;
  e.errorType = errDriveError;
  e.driveError = 1005;
  e.errorText = "Error occurred writing data to disc.";
  e.senseText = "SENSE KEY: 3 ASC: C ASCQ: 0";
  ASSERT_TRUE(poster.PostEvent(e));
  // The poster copied the record: changing the writer's own one afterwards changes nothing.
  e.errorText = "changed";
  int32_t handled = 0;
  control->PumpEvents(&handled);
  EXPECT_EQ((std::vector<std::string>{"WriteError(3,1005,Error occurred writing data to disc.,"
                                      "SENSE KEY: 3 ASC: C ASCQ: 0)"}),
            sink.seen);
}

TEST_F(EngineEvents, CachingCodesZeroToThreeRaiseCachingStatusAndTheSenderWaits) {
  const std::vector<CCachingRecord> records = {{0, 0}, {1, 42}, {2, 100}, {3, 100}, {4, 7}};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    // Each send returns only after the host's thread has handled it.
    for (const auto& r : records) EXPECT_TRUE(poster.SendCaching(r));
    done = true;
  });
  while (!done) {
    int32_t handled = 0;
    control->WaitEvents(5, &handled);
  }
  worker.join();
  EXPECT_EQ((std::vector<std::string>{"CachingStatus(0)", "CachingStatus(42)", "CachingStatus(100)",
                                      "CachingStatus(100)"}),
            sink.seen);
  for (const auto& t : sink.threads) EXPECT_EQ(std::this_thread::get_id(), t);
}

TEST_F(EngineEvents, PostedRecordsKeepTheirOrder) {
  std::thread([&] {
    for (uint32_t w = 0; w <= 270; w += 27) {
      CEngineEvent e = Record(3);
      e.trackNumber = 1;
      e.blocksWritten = w;
      poster.PostEvent(e);
    }
  }).join();
  int32_t handled = 0;
  control->PumpEvents(&handled);
  ASSERT_EQ(11u, sink.seen.size());
  for (uint32_t i = 0; i < 11; ++i)
    EXPECT_EQ("TrackWriteStatus(1," + std::to_string(i * 27) + ",300)", sink.seen[i]);
}

}  // namespace

namespace {

// The recording rows of the dispatch table: names, dispids and argument checks; without an open
// drive every entry answers false through Invoke as it does directly.
TEST(RecordingDispatch, NamesDispidsAndAnswersWithoutADrive) {
  struct Case {
    const char16_t* name;
    DISPID dispid;
    std::vector<Variant> args;
  };
  const std::vector<Case> cases = {
      {u"writedisc", 100, {}},
      {u"WriteISOImage", 101, {Variant::Str(u"x.iso")}},
      {u"EraseDisc", 102, {Variant::FromBool(VARIANT_TRUE)}},
      {u"CloseLastSession", 103, {Variant::FromBool(VARIANT_FALSE)}},
      {u"CancelWrite", 104, {}},
      {u"SetWriteSpeed", 105, {Variant::I4(1764)}},
      {u"SetBufferProtection", 106, {Variant::FromBool(VARIANT_TRUE)}},
  };
  auto control = MakeControl();
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.name));
    DISPID id = 0;
    ASSERT_EQ(S_OK, control->GetIDsOfNames(c.name, &id));
    EXPECT_EQ(c.dispid, id);
    Variant result = Variant::FromBool(VARIANT_TRUE);
    ASSERT_EQ(S_OK, control->Invoke(id, DISPATCH_METHOD, c.args, &result));
    if (c.dispid == 104) continue;  // no answer
    VARIANT_BOOL b = VARIANT_TRUE;
    ASSERT_TRUE(result.ToBool(&b));
    EXPECT_EQ(VARIANT_FALSE, b);
  }
  // A text where a number belongs.
  Variant result;
  EXPECT_EQ(DISP_E_TYPEMISMATCH,
            control->Invoke(105, DISPATCH_METHOD, {Variant::Str(u"fast")}, &result));
}

}  // namespace
