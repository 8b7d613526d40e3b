/*
 * Turns an untyped event call, a dispid with a vector of variants, into a call of the matching
 * typed operation. The dispid selects a row of a constant table, an argument reader is built with
 * that row's parameter count, and the row's function pulls the arguments out and makes the call.
 * The reader's status links these steps: it starts from the count check, changes on a failed
 * conversion and becomes the result of the dispatch. The table is indexed directly by dispid, so
 * its order matters and is checked at compile time.
 */
#include "control/orvane2_events.h"

#include <iterator>

namespace {

// Reads the arguments of one event in order; the first mismatch is remembered and every later
// read is skipped, so an event handler runs only with a complete, well-typed argument list.
class CArgReader {
 public:
  // A wrong count sets the failure before any read, so no element is touched. The reader keeps a
  // reference to the vector, which must outlive it.
  CArgReader(const std::vector<Variant>& args, size_t expected)
      : m_args(args), m_status(args.size() == expected ? S_OK : DISP_E_BADPARAMCOUNT) {}

  BSTR Str() {
    BSTR s;
    // Ok() has to come first: it guards the index, since a good status means the vector holds
    // exactly the expected number of elements. That bounds the index only while a row reads no
    // more arguments than its argCount.
    if (Ok() && !m_args[m_next].ToStr(&s)) m_status = DISP_E_TYPEMISMATCH;
    ++m_next;
    return s;
  }
  VARIANT_BOOL Bool() {
    VARIANT_BOOL b = 0;
    if (Ok() && !m_args[m_next].ToBool(&b)) m_status = DISP_E_TYPEMISMATCH;
    ++m_next;
    return b;
  }
  int32_t I4() {
    int32_t v = 0;
    if (Ok() && !m_args[m_next].ToI4(&v)) m_status = DISP_E_TYPEMISMATCH;
    ++m_next;
    return v;
  }
  DATE Date() {
    double d = 0;
    if (Ok() && !m_args[m_next].ToDouble(&d)) m_status = DISP_E_TYPEMISMATCH;
    ++m_next;
    return d;
  }
  // Takes the pointer straight from the variant, without conversion, so the handler writes its
  // answer into the raiser's own variable. A null pointer counts as a type mismatch, so a handler
  // reached through the table never receives one.
  VARIANT_BOOL* BoolRef() {
    VARIANT_BOOL* p = nullptr;
    if (Ok()) {
      auto r = std::get_if<Variant::BoolRef>(&m_args[m_next].storage());
      if (r && r->ptr)
        p = r->ptr;
      else
        m_status = DISP_E_TYPEMISMATCH;
    }
    ++m_next;
    return p;
  }
  bool Ok() const { return m_status == S_OK; }
  HRESULT Status() const { return m_status; }

 private:
  const std::vector<Variant>& m_args;
  HRESULT m_status;
  size_t m_next = 0;
};

// One row per event, in dispid order: its name, its parameter count, and a call that reads the
// arguments in parameter order and raises the typed operation when all of them fit.
struct CEventRow {
  DISPID dispid;
  const char* name;
  // Must equal the number of reads in raise. The compile-time check below does not compare the
  // two: too small a count would let a read run past the vector, too large a one would reject
  // well-formed calls.
  size_t argCount;
  // A plain function pointer, so the lambdas in the table must stay captureless; sink and reader
  // arrive as parameters.
  void (*raise)(_IOrvane2Events& sink, CArgReader& a);
};

using S = _IOrvane2Events;
using R = CArgReader;

constexpr CEventRow kEvents[] = {
    {evISOItemAdded, "ISOItemAdded", 7,
     [](S& s, R& a) {
       // Declarators in one declaration are initialised left to right, so these reads take
       // arguments 0 to 3 in turn. Written directly inside the call below, they would run in an
       // unspecified order.
       const BSTR parent = a.Str(), dest = a.Str(), name = a.Str(), source = a.Str();
       const VARIANT_BOOL dir = a.Bool();
       const DATE date = a.Date();
       const int32_t size = a.I4();
       // Tested again because Invoke has checked only the count; whether the types fit is known
       // only after the last read.
       if (a.Ok()) s.ISOItemAdded(parent, dest, name, source, dir, date, size);
     }},
    {evISOItemRemoved, "ISOItemRemoved", 3,
     [](S& s, R& a) {
       const BSTR dest = a.Str(), name = a.Str();
       const VARIANT_BOOL dir = a.Bool();
       if (a.Ok()) s.ISOItemRemoved(dest, name, dir);
     }},
    {evISOItemRenamed, "ISOItemRenamed", 4,
     [](S& s, R& a) {
       const BSTR oldPath = a.Str(), newPath = a.Str(), name = a.Str();
       const VARIANT_BOOL dir = a.Bool();
       if (a.Ok()) s.ISOItemRenamed(oldPath, newPath, name, dir);
     }},
    {evISODestPathChanged, "ISODestPathChanged", 3,
     [](S& s, R& a) {
       const BSTR oldPath = a.Str(), newPath = a.Str();
       const VARIANT_BOOL dir = a.Bool();
       if (a.Ok()) s.ISODestPathChanged(oldPath, newPath, dir);
     }},
    {evEnumISOItems, "EnumISOItems", 7,
     [](S& s, R& a) {
       const BSTR parent = a.Str(), dest = a.Str(), name = a.Str(), source = a.Str();
       const VARIANT_BOOL dir = a.Bool();
       const DATE date = a.Date();
       const int32_t size = a.I4();
       if (a.Ok()) s.EnumISOItems(parent, dest, name, source, dir, date, size);
     }},
    {evISOImageReset, "ISOImageReset", 0, [](S& s, R&) { s.ISOImageReset(); }},
    {evReplaceImportedISOFile, "ReplaceImportedISOFile", 4,
     [](S& s, R& a) {
       const BSTR dest = a.Str(), source = a.Str(), name = a.Str();
       VARIANT_BOOL* replace = a.BoolRef();
       if (a.Ok()) s.ReplaceImportedISOFile(dest, source, name, replace);
     }},
    {evClosingDisc, "ClosingDisc", 0, [](S& s, R&) { s.ClosingDisc(); }},
    {evClosingSession, "ClosingSession", 0, [](S& s, R&) { s.ClosingSession(); }},
    {evEraseDiscStart, "EraseDiscStart", 0, [](S& s, R&) { s.EraseDiscStart(); }},
    {evEraseDiscComplete, "EraseDiscComplete", 0, [](S& s, R&) { s.EraseDiscComplete(); }},
    {evWriteCancelled, "WriteCancelled", 0, [](S& s, R&) { s.WriteCancelled(); }},
    {evWriteComplete, "WriteComplete", 0, [](S& s, R&) { s.WriteComplete(); }},
    {evPreparingToWrite, "PreparingToWrite", 0, [](S& s, R&) { s.PreparingToWrite(); }},
    {evCreatingDirectories, "CreatingDirectories", 0, [](S& s, R&) { s.CreatingDirectories(); }},
    {evTrackWriteStatus, "TrackWriteStatus", 3,
     [](S& s, R& a) {
       const int32_t track = a.I4(), written = a.I4(), total = a.I4();
       if (a.Ok()) s.TrackWriteStatus(track, written, total);
     }},
    {evClosingTrack, "ClosingTrack", 1,
     [](S& s, R& a) {
       const int32_t track = a.I4();
       if (a.Ok()) s.ClosingTrack(track);
     }},
    {evWriteError, "WriteError", 4,
     [](S& s, R& a) {
       const int32_t type = a.I4(), drive = a.I4();
       const BSTR info = a.Str(), sense = a.Str();
       if (a.Ok()) s.WriteError(type, drive, info, sense);
     }},
    {evEnumAudioTrack, "EnumAudioTrack", 5,
     [](S& s, R& a) {
       const BSTR name = a.Str();
       const int32_t blocks = a.I4(), bytes = a.I4(), track = a.I4(), type = a.I4();
       if (a.Ok()) s.EnumAudioTrack(name, blocks, bytes, track, type);
     }},
    {evReadingTrackFile, "ReadingTrackFile", 3,
     [](S& s, R& a) {
       const BSTR name = a.Str();
       const int32_t index = a.I4(), track = a.I4();
       if (a.Ok()) s.ReadingTrackFile(name, index, track);
     }},
    {evReadingTrackFileError, "ReadingTrackFileError", 3,
     [](S& s, R& a) {
       // The integer comes before the string here, so the reads need separate declarations to keep
       // parameter order.
       const int32_t error = a.I4();
       const BSTR name = a.Str();
       const int32_t track = a.I4();
       if (a.Ok()) s.ReadingTrackFileError(error, name, track);
     }},
    {evCachingStatus, "CachingStatus", 1,
     [](S& s, R& a) {
       const int32_t percent = a.I4();
       // The typed operation takes 16 bits. A percentage fits, but a larger value would wrap:
       // 40000 would arrive as -25536.
       if (a.Ok()) s.CachingStatus(static_cast<int16_t>(percent));
     }},
    {evFileVerifyStart, "FileVerifyStart", 1,
     [](S& s, R& a) {
       const int32_t files = a.I4();
       if (a.Ok()) s.FileVerifyStart(files);
     }},
    {evFileVerifyStatus, "FileVerifyStatus", 8,
     [](S& s, R& a) {
       const BSTR dest = a.Str(), source = a.Str();
       const int32_t compared = a.I4(), size = a.I4(), status = a.I4(), current = a.I4(),
                     files = a.I4();
       VARIANT_BOOL* cancel = a.BoolRef();
       if (a.Ok()) s.FileVerifyStatus(dest, source, compared, size, status, current, files, cancel);
     }},
    {evFileVerifyComplete, "FileVerifyComplete", 2,
     [](S& s, R& a) {
       const int32_t compared = a.I4(), matched = a.I4();
       if (a.Ok()) s.FileVerifyComplete(compared, matched);
     }},
    {evOperationProgress, "OperationProgress", 1,
     [](S& s, R& a) {
       const int32_t percent = a.I4();
       if (a.Ok()) s.OperationProgress(percent);
     }},
};

constexpr bool RowsInDispidOrder() {
  // Compared first, so a missing or surplus row fails the build even when the rows present are in
  // order.
  if (std::size(kEvents) != kOrvane2EventCount) return false;
  for (size_t k = 0; k < std::size(kEvents); ++k)
    if (kEvents[k].dispid != static_cast<DISPID>(k + 1)) return false;
  return true;
}
static_assert(RowsInDispidOrder(), "kEvents holds one row per event, indexed by dispid - 1");

// Valid dispids run from 1 to kOrvane2EventCount: 16 gives kEvents[15], TrackWriteStatus, while 0,
// negatives and 27 give nullptr.
const CEventRow* FindEvent(DISPID dispid) {
  if (dispid < 1 || dispid > kOrvane2EventCount) return nullptr;
  return &kEvents[static_cast<size_t>(dispid - 1)];
}

}  // namespace

const char* Orvane2EventName(DISPID dispid) {
  const CEventRow* row = FindEvent(dispid);
  // The name is a string literal, so the caller must not free it and may keep the pointer.
  return row ? row->name : nullptr;
}

HRESULT _IOrvane2Events::Invoke(DISPID dispid, const std::vector<Variant>& args) {
  const CEventRow* row = FindEvent(dispid);
  if (!row) return DISP_E_MEMBERNOTFOUND;
  CArgReader a(args, row->argCount);
  // The typed operations are virtual, so this reaches the host's override, or the empty default.
  // They return nothing, so S_OK means only that the arguments fitted: ClosingTrack with two
  // arguments returns DISP_E_BADPARAMCOUNT, and with one that won't convert to an integer
  // DISP_E_TYPEMISMATCH, both without a call.
  if (a.Ok()) row->raise(*this, a);
  return a.Status();
}
