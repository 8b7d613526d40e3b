#include "control/orvane2_events.h"

#include <array>

namespace {

constexpr std::array<const char*, kOrvane2EventCount> kEventNames = {
    "ISOItemAdded",      "ISOItemRemoved",     "ISOItemRenamed",     "ISODestPathChanged",
    "EnumISOItems",      "ISOImageReset",      "ReplaceImportedISOFile", "ClosingDisc",
    "ClosingSession",    "EraseDiscStart",     "EraseDiscComplete",  "WriteCancelled",
    "WriteComplete",     "PreparingToWrite",   "CreatingDirectories", "TrackWriteStatus",
    "ClosingTrack",      "WriteError",         "EnumAudioTrack",     "ReadingTrackFile",
    "ReadingTrackFileError", "CachingStatus",  "FileVerifyStart",    "FileVerifyStatus",
    "FileVerifyComplete",
};

// Reads the arguments of one event in order; the first mismatch is remembered and every later
// read is skipped, so an event handler runs only with a complete, well-typed argument list.
class CArgReader {
 public:
  CArgReader(const std::vector<Variant>& args, size_t expected)
      : m_args(args), m_status(args.size() == expected ? S_OK : DISP_E_BADPARAMCOUNT) {}

  BSTR Str() {
    BSTR s;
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
  VARIANT_BOOL* BoolRef() {
    VARIANT_BOOL* p = nullptr;
    if (Ok()) {
      auto r = std::get_if<Variant::BoolRef>(&m_args[m_next].storage());
      if (r && r->ptr) p = r->ptr; else m_status = DISP_E_TYPEMISMATCH;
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

}  // namespace

const char* Orvane2EventName(DISPID dispid) {
  if (dispid < 1 || dispid > kOrvane2EventCount) return nullptr;
  return kEventNames[static_cast<size_t>(dispid - 1)];
}

HRESULT _IOrvane2Events::Invoke(DISPID dispid, const std::vector<Variant>& args) {
  // Events without parameters.
  switch (dispid) {
    case evISOImageReset: case evClosingDisc: case evClosingSession: case evEraseDiscStart:
    case evEraseDiscComplete: case evWriteCancelled: case evWriteComplete:
    case evPreparingToWrite: case evCreatingDirectories: {
      if (!args.empty()) return DISP_E_BADPARAMCOUNT;
      switch (dispid) {
        case evISOImageReset: ISOImageReset(); break;
        case evClosingDisc: ClosingDisc(); break;
        case evClosingSession: ClosingSession(); break;
        case evEraseDiscStart: EraseDiscStart(); break;
        case evEraseDiscComplete: EraseDiscComplete(); break;
        case evWriteCancelled: WriteCancelled(); break;
        case evWriteComplete: WriteComplete(); break;
        case evPreparingToWrite: PreparingToWrite(); break;
        default: CreatingDirectories(); break;
      }
      return S_OK;
    }
    default: break;
  }

  switch (dispid) {
    case evISOItemAdded:
    case evEnumISOItems: {
      CArgReader a(args, 7);
      const BSTR parent = a.Str(), dest = a.Str(), name = a.Str(), source = a.Str();
      const VARIANT_BOOL dir = a.Bool();
      const DATE date = a.Date();
      const int32_t size = a.I4();
      if (!a.Ok()) return a.Status();
      if (dispid == evISOItemAdded) ISOItemAdded(parent, dest, name, source, dir, date, size);
      else EnumISOItems(parent, dest, name, source, dir, date, size);
      return S_OK;
    }
    case evISOItemRemoved: {
      CArgReader a(args, 3);
      const BSTR dest = a.Str(), name = a.Str();
      const VARIANT_BOOL dir = a.Bool();
      if (!a.Ok()) return a.Status();
      ISOItemRemoved(dest, name, dir);
      return S_OK;
    }
    case evISOItemRenamed: {
      CArgReader a(args, 4);
      const BSTR oldPath = a.Str(), newPath = a.Str(), name = a.Str();
      const VARIANT_BOOL dir = a.Bool();
      if (!a.Ok()) return a.Status();
      ISOItemRenamed(oldPath, newPath, name, dir);
      return S_OK;
    }
    case evISODestPathChanged: {
      CArgReader a(args, 3);
      const BSTR oldPath = a.Str(), newPath = a.Str();
      const VARIANT_BOOL dir = a.Bool();
      if (!a.Ok()) return a.Status();
      ISODestPathChanged(oldPath, newPath, dir);
      return S_OK;
    }
    case evReplaceImportedISOFile: {
      CArgReader a(args, 4);
      const BSTR dest = a.Str(), source = a.Str(), name = a.Str();
      VARIANT_BOOL* replace = a.BoolRef();
      if (!a.Ok()) return a.Status();
      ReplaceImportedISOFile(dest, source, name, replace);
      return S_OK;
    }
    case evTrackWriteStatus: {
      CArgReader a(args, 3);
      const int32_t track = a.I4(), written = a.I4(), total = a.I4();
      if (!a.Ok()) return a.Status();
      TrackWriteStatus(track, written, total);
      return S_OK;
    }
    case evClosingTrack: {
      CArgReader a(args, 1);
      const int32_t track = a.I4();
      if (!a.Ok()) return a.Status();
      ClosingTrack(track);
      return S_OK;
    }
    case evWriteError: {
      CArgReader a(args, 4);
      const int32_t type = a.I4(), drive = a.I4();
      const BSTR info = a.Str(), sense = a.Str();
      if (!a.Ok()) return a.Status();
      WriteError(type, drive, info, sense);
      return S_OK;
    }
    case evEnumAudioTrack: {
      CArgReader a(args, 5);
      const BSTR name = a.Str();
      const int32_t blocks = a.I4(), bytes = a.I4(), track = a.I4(), type = a.I4();
      if (!a.Ok()) return a.Status();
      EnumAudioTrack(name, blocks, bytes, track, type);
      return S_OK;
    }
    case evReadingTrackFile: {
      CArgReader a(args, 3);
      const BSTR name = a.Str();
      const int32_t index = a.I4(), track = a.I4();
      if (!a.Ok()) return a.Status();
      ReadingTrackFile(name, index, track);
      return S_OK;
    }
    case evReadingTrackFileError: {
      CArgReader a(args, 3);
      const int32_t error = a.I4();
      const BSTR name = a.Str();
      const int32_t track = a.I4();
      if (!a.Ok()) return a.Status();
      ReadingTrackFileError(error, name, track);
      return S_OK;
    }
    case evCachingStatus: {
      CArgReader a(args, 1);
      const int32_t percent = a.I4();
      if (!a.Ok()) return a.Status();
      CachingStatus(static_cast<int16_t>(percent));
      return S_OK;
    }
    case evFileVerifyStart: {
      CArgReader a(args, 1);
      const int32_t files = a.I4();
      if (!a.Ok()) return a.Status();
      FileVerifyStart(files);
      return S_OK;
    }
    case evFileVerifyStatus: {
      CArgReader a(args, 8);
      const BSTR dest = a.Str(), source = a.Str();
      const int32_t compared = a.I4(), size = a.I4(), status = a.I4(), current = a.I4(),
                    files = a.I4();
      VARIANT_BOOL* cancel = a.BoolRef();
      if (!a.Ok()) return a.Status();
      FileVerifyStatus(dest, source, compared, size, status, current, files, cancel);
      return S_OK;
    }
    case evFileVerifyComplete: {
      CArgReader a(args, 2);
      const int32_t compared = a.I4(), matched = a.I4();
      if (!a.Ok()) return a.Status();
      FileVerifyComplete(compared, matched);
      return S_OK;
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}
