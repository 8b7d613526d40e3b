#include "control/orvane2.h"

#include <unistd.h>

#include <cerrno>

#include "platform/system_info.h"

Orvane2::Orvane2() = default;

Orvane2::~Orvane2() {
  // A recording, close or erase that still runs is cancelled and joined before anything it
  // uses (track lists, image, poster, window) goes away.
  StopRecordings();
  // The window goes first so that no engine record is handled while the members go away;
  // records still queued are freed with it.
  m_image.SetNotificationSink(nullptr);
  m_imageTrackEventSender.SetWindow(nullptr);
  m_eventWindow.reset();
  // A stream still open would report its close through the sender, which goes before the image.
  m_image.Close();
  if (!m_structureFileName.empty()) ::unlink(m_structureFileName.c_str());
  m_log.Close();
}

HRESULT Orvane2::FinalConstruct() {
  // 1. The event window, bound to this (the host's) thread.
  errno = 0;
  m_eventWindow = std::make_unique<EventWindow>(
      [this](uint32_t message, uintptr_t wParam, std::unique_ptr<CWindowMessage> record) {
        OnWindowMessage(message, wParam, std::move(record));
      });
  if (!m_eventWindow->Valid()) {
    const int err = errno;
    m_eventWindow.reset();
    return err > 0 ? HResultFromOsError(err) : E_FAIL;
  }

  // 2. Defaults of the settings the control keeps; the image's Joliet and level-1 flags match
  // VolumeType 1 and ISOComplianceLevel 1.
  m_bTestWrite = FALSE;
  m_bCacheImage = FALSE;
  m_bCloseDisc = FALSE;
  m_bCloseSession = TRUE;
  m_writeType = wtpDataMode1;
  m_volumeType = vtyISO9660_JOLIET;
  m_complianceLevel = lvISO9660Level_1;
  m_bufferSizeBlocks = 2048;
  m_bDVDHighCompatibilityMode = FALSE;
  m_bAutoVerify = FALSE;
  m_image.SetJoliet(TRUE);
  m_image.SetLevel1(TRUE);
  m_image.SetUseFileDates(kDefaultUseFileDates);
  uint32_t uid = 0, gid = 0;
  GetProcessOwner(&uid, &gid);
  m_image.SetDefaultOwner(uid, gid);

  // 3. Cache folder: the system's temporary folder ("/tmp/" when none is set).
  m_cacheFolder = GetTempFolder();

  // 4. The image's structure file, created empty and exclusively; "" when that fails.
  m_structureFileName = CreateUniqueTempFile(m_cacheFolder, "cdrxi");

  // 5. Engine state.
  m_cacheFileName.clear();
  m_bLoggingOn = FALSE;
  m_bDrivesInitialised = FALSE;

  // 6. The senders take the event window's handle.
  m_imageTrackEventSender.SetWindow(m_eventWindow.get());

  // 7. The image: its notification sink, a reset (ISOImageReset, which no host hears yet), the
  // structure file name and the track-file sender.
  m_image.SetNotificationSink(&m_imageSink);
  m_image.Reset();
  m_image.SetStructureFilePath(m_structureFileName);
  m_image.SetNotifySink(&m_imageTrackEventSender);

  // 6. (recording) The engine event poster knows the window too.
  m_enginePoster.SetWindow(m_eventWindow.get());

  // 8. The data list holds the image as track 1 without owning it; the audio list owns its
  // tracks.
  m_pCurrentTrackList = nullptr;
  m_dataTracks.SetOwnsTracks(FALSE);
  m_dataTracks.Clear();
  m_dataTracks.Insert(&m_image, 1);
  m_audioTracks.SetOwnsTracks(TRUE);
  m_audioTracks.Clear();
  return S_OK;
}

HRESULT Orvane2::QueryInterface(const IID& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IOrvane2) {
    *out = static_cast<IOrvane2*>(this);
  } else if (iid == IID_IPersistStream) {
    *out = static_cast<IPersistStream*>(this);
  } else if (iid == IID_IConnectionPoint) {
    *out = static_cast<IConnectionPoint*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

uint32_t Orvane2::AddRef() { return ++m_refs; }

uint32_t Orvane2::Release() {
  // The owner of a directly made object destroys it; see the class factory for counted ones.
  const uint32_t before = m_refs.load();
  if (before == 0) return 0;
  return --m_refs;
}

HRESULT Orvane2::Advise(_IOrvane2Events* sink, uint32_t* cookie) {
  return m_events.Advise(sink, cookie);
}

HRESULT Orvane2::Unadvise(uint32_t cookie) { return m_events.Unadvise(cookie); }

void Orvane2::OnWindowMessage(uint32_t message, uintptr_t /*wParam*/,
                              std::unique_ptr<CWindowMessage> record) {
  switch (message) {
    case kEngineEventMessage:
      if (const auto* e = dynamic_cast<const CEngineEvent*>(record.get())) OnEngineEvent(*e);
      break;
    case kCachingMessage:
      if (const auto* c = dynamic_cast<const CCachingMessage*>(record.get()))
        OnCachingStatus(c->record);
      break;
    case kTrackFileMessage:
      OnTrackFileMessage(record.get());
      break;
    default:
      break;
  }
  // Whatever the message, the record ends here.
  record.reset();
}

HRESULT Orvane2::PumpEvents(int32_t* handled) {
  if (!handled) return E_POINTER;
  *handled = 0;
  if (!m_eventWindow) return S_OK;
  *handled = static_cast<int32_t>(m_eventWindow->PumpEvents());
  return S_OK;
}

HRESULT Orvane2::WaitEvents(int32_t timeoutMs, int32_t* handled) {
  if (!handled) return E_POINTER;
  *handled = 0;
  if (!m_eventWindow) return S_OK;
  *handled = static_cast<int32_t>(
      m_eventWindow->WaitEvents(std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs)));
  return S_OK;
}

HRESULT Orvane2::GetEventFd(int32_t* fd) {
  if (!fd) return E_POINTER;
  *fd = m_eventWindow ? m_eventWindow->EventFd() : -1;
  return S_OK;
}
