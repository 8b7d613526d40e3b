#pragma once
// Orvane2: the control object. It owns every engine object for its whole life, keeps the
// recording settings the host sees as properties, persists them, and raises the events of
// _IOrvane2Events on the host's thread.
//
// Lifetime: construct, then FinalConstruct() (the construction steps; a failure there means the
// object must not be used). An Orvane2 made by its owner (on the stack, in a unique_ptr) counts
// references but is destroyed by its owner; objects made by the class factory delete
// themselves at their last Release.
// Threading: apartment model; every entry on the thread that called FinalConstruct. Worker
// threads reach the control only through its EventWindow.
//
// The entries of each group (settings, drives, image, tracks, recording) live in a source file
// of their own, orvane2_GROUP.cpp, so that a reader finds an entry by its group.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control/engine_poster.h"
#include "control/event_source.h"
#include "control/iorvane2.h"
#include "diag/log.h"
#include "drive/disc_layout.h"
#include "drive/drive_manager.h"
#include "isofs/import_iso_track.h"
#include "isofs/iso_image.h"
#include "platform/devices/drive_lock.h"
#include "platform/event_window.h"
#include "platform/file_io.h"
#include "recording/cd_writer.h"
#include "tracks/track_list.h"

class CAudioFile;
class CAudioTrack;
class CCDWriter;
class DiscContentInfo;

class Orvane2 : public IOrvane2, public IPersistStream, public IConnectionPoint {
 public:
  // "1.002"
  static constexpr const char* kVersion = "1.002";
  // Default of UseFileDates: on, so that files on the disc carry their last-write times (as
  // other mastering tools do) rather than the moment the image was assembled.
  static constexpr BOOL kDefaultUseFileDates = TRUE;

  Orvane2();
  ~Orvane2() override;
  Orvane2(const Orvane2&) = delete;
  Orvane2& operator=(const Orvane2&) = delete;

  // Construction steps: event window, defaults, cache folder, structure file, state, senders,
  // image, track lists. S_OK, or the failure that makes creating the object fail.
  HRESULT FinalConstruct();

  // ---- IUnknown / IDispatch ----
  HRESULT QueryInterface(const IID& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  HRESULT GetIDsOfNames(std::u16string_view name, DISPID* dispid) override;
  HRESULT Invoke(DISPID dispid, uint16_t flags, const std::vector<Variant>& args,
                 Variant* result) override;

  // ---- IPersistStream: properties 2 to 22 in table order ----
  HRESULT IsDirty() override;
  HRESULT Load(ByteStream& stream) override;
  HRESULT Save(ByteStream& stream, BOOL clearDirty) override;

  // ---- IConnectionPoint for _IOrvane2Events ----
  HRESULT Advise(_IOrvane2Events* sink, uint32_t* cookie) override;
  HRESULT Unadvise(uint32_t cookie) override;

  // ---- Settings (orvane2_settings.cpp) ----
  HRESULT get_VolumeIdentifier(BSTR* out) override;
  HRESULT put_VolumeIdentifier(BSTR_IN value) override;
  HRESULT get_VolumeSystemIdentifier(BSTR* out) override;
  HRESULT put_VolumeSystemIdentifier(BSTR_IN value) override;
  HRESULT get_VolumeSetIdentifier(BSTR* out) override;
  HRESULT put_VolumeSetIdentifier(BSTR_IN value) override;
  HRESULT get_VolumePublisherIdentifier(BSTR* out) override;
  HRESULT put_VolumePublisherIdentifier(BSTR_IN value) override;
  HRESULT get_VolumeDataPreparerIdentifier(BSTR* out) override;
  HRESULT put_VolumeDataPreparerIdentifier(BSTR_IN value) override;
  HRESULT get_VolumeApplicationIdentifier(BSTR* out) override;
  HRESULT put_VolumeApplicationIdentifier(BSTR_IN value) override;
  HRESULT get_VolumeCopyrightFileIdentifier(BSTR* out) override;
  HRESULT put_VolumeCopyrightFileIdentifier(BSTR_IN value) override;
  HRESULT get_VolumeAbstractFileIdentifier(BSTR* out) override;
  HRESULT put_VolumeAbstractFileIdentifier(BSTR_IN value) override;
  HRESULT get_VolumeBiblioFileIdentifier(BSTR* out) override;
  HRESULT put_VolumeBiblioFileIdentifier(BSTR_IN value) override;
  HRESULT get_TestWrite(VARIANT_BOOL* out) override;
  HRESULT put_TestWrite(VARIANT_BOOL value) override;
  HRESULT get_CacheImage(VARIANT_BOOL* out) override;
  HRESULT put_CacheImage(VARIANT_BOOL value) override;
  HRESULT get_CloseDisc(VARIANT_BOOL* out) override;
  HRESULT put_CloseDisc(VARIANT_BOOL value) override;
  HRESULT get_WriteType(eWriteType* out) override;
  HRESULT put_WriteType(eWriteType value) override;
  HRESULT get_UseFileDates(VARIANT_BOOL* out) override;
  HRESULT put_UseFileDates(VARIANT_BOOL value) override;
  HRESULT get_VolumeType(eVolumeType* out) override;
  HRESULT put_VolumeType(eVolumeType value) override;
  HRESULT get_ISOComplianceLevel(eISOComplianceLevel* out) override;
  HRESULT put_ISOComplianceLevel(eISOComplianceLevel value) override;
  HRESULT get_BufferSizeBlocks(int32_t* out) override;
  HRESULT put_BufferSizeBlocks(int32_t value) override;
  HRESULT get_CloseSession(VARIANT_BOOL* out) override;
  HRESULT put_CloseSession(VARIANT_BOOL value) override;
  HRESULT get_DVDHighCompatibilityMode(VARIANT_BOOL* out) override;
  HRESULT put_DVDHighCompatibilityMode(VARIANT_BOOL value) override;
  HRESULT get_AutoVerify(VARIANT_BOOL* out) override;
  HRESULT put_AutoVerify(VARIANT_BOOL value) override;
  HRESULT get_UseVersionDelimiters(VARIANT_BOOL* out) override;
  HRESULT put_UseVersionDelimiters(VARIANT_BOOL value) override;

  HRESULT GetVersion(BSTR* out) override;
  HRESULT GetLibraryBuild(BSTR* out) override;
  HRESULT GetCacheFilePath(BSTR* out) override;
  HRESULT SetCacheFilePath(BSTR_IN folder, VARIANT_BOOL* out) override;
  HRESULT SetLogging(BSTR_IN fileName, VARIANT_BOOL enable, VARIANT_BOOL* out) override;

  // ---- Drives (orvane2_drives.cpp) ----
  HRESULT InitDrives(VARIANT_BOOL bUseNTASPI, VARIANT_BOOL* out) override;
  HRESULT GetDriveCount(int32_t* out) override;
  HRESULT GetDriveLetter(int16_t index, BSTR* out) override;
  HRESULT GetDriveVendor(int16_t index, BSTR* out) override;
  HRESULT GetDriveModel(int16_t index, BSTR* out) override;
  HRESULT IsDriveWriter(int16_t index, VARIANT_BOOL* out) override;
  HRESULT OpenDrive(int16_t index, VARIANT_BOOL* out) override;
  HRESULT GetDriveCapabilityFlagByIndex(int16_t index, eCapabilities capability,
                                        VARIANT_BOOL* out) override;
  HRESULT EjectLoad(VARIANT_BOOL bLoad, VARIANT_BOOL* out) override;
  HRESULT LockUnlock(VARIANT_BOOL bUnlock, VARIANT_BOOL* out) override;
  HRESULT GetMediaType(eMediaType* out) override;
  HRESULT GetDiscStatus(eDiscStatus* out) override;
  HRESULT GetDiscType(eDiscType* out) override;
  HRESULT GetSessionCount(int32_t* out) override;
  HRESULT GetLastSessionStatus(eSessionStatus* out) override;
  HRESULT IsMultiSessionAllowed(VARIANT_BOOL* out) override;
  HRESULT GetDiscFreeSpaceBlocks(int32_t* out) override;
  HRESULT GetDiscTotalSpaceBlocks(int32_t* out) override;
  HRESULT GetDiscUsedSpaceBlocks(int32_t* out) override;
  HRESULT IsImportPermitted(VARIANT_BOOL* out) override;
  HRESULT DoesFileSystemExist(int32_t fsType, VARIANT_BOOL* out) override;
  HRESULT GetATIPInfoString(BSTR* out) override;
  HRESULT GetMaxWriteSpeed(int32_t* out) override;
  HRESULT GetDriveCapabilityFlag(eCapabilities capability, VARIANT_BOOL* out) override;
  HRESULT GetDriveRevision(int16_t index, BSTR* out) override;
  HRESULT GetDriveClass(int16_t index, BSTR* out) override;
  HRESULT GetDriveMaxReadSpeed(int16_t index, int32_t* out) override;
  HRESULT GetDriveMaxWriteSpeed(int16_t index, int32_t* out) override;
  HRESULT GetCurrentProfile(int32_t* out) override;
  HRESULT GetWriteSpeedCount(int32_t* out) override;
  HRESULT GetWriteSpeed(int32_t index, int32_t* out) override;

  // ---- Recording (orvane2_recording.cpp) ----
  HRESULT WriteDisc(VARIANT_BOOL* out) override;
  HRESULT WriteISOImage(BSTR_IN fileName, VARIANT_BOOL* out) override;
  HRESULT EraseDisc(VARIANT_BOOL bQuickErase, VARIANT_BOOL* out) override;
  HRESULT CloseLastSession(VARIANT_BOOL bCloseDisc, VARIANT_BOOL* out) override;
  HRESULT CancelWrite() override;
  HRESULT SetWriteSpeed(int32_t lWriteSpeed, VARIANT_BOOL* out) override;
  HRESULT SetBufferProtection(VARIANT_BOOL bUseBufferProtection, VARIANT_BOOL* out) override;

  // ---- Image (orvane2_image.cpp) ----
  HRESULT ClearISOImage() override;
  HRESULT GetISOVolumeSizeBlocks(int32_t* out) override;
  HRESULT GetISOFileCount(int32_t* out) override;
  HRESULT GetISODirectoryCount(int32_t* out) override;
  HRESULT GetISODirectoryDepth(int32_t* out) override;
  HRESULT DoesISOItemExist(BSTR_IN destPath, VARIANT_BOOL* out) override;
  HRESULT InsertISOItem(BSTR_IN destinationPath, BSTR_IN sourcePath, VARIANT_BOOL* out) override;
  HRESULT CloneDirectoryToISO(BSTR_IN destinationPath, BSTR_IN sourcePath,
                              VARIANT_BOOL* out) override;
  HRESULT RemoveISOItem(BSTR_IN destinationPath, VARIANT_BOOL* out) override;
  HRESULT RenameISOFile(BSTR_IN destinationPath, BSTR_IN newFileName, VARIANT_BOOL* out) override;
  HRESULT RenameISODirectory(BSTR_IN originalDestPath, BSTR_IN newDirName,
                             VARIANT_BOOL* out) override;
  HRESULT EnumerateISOItems(BSTR_IN parentDestPath) override;
  HRESULT SetBootOptions(VARIANT_BOOL enable, BSTR_IN bootImageFilePath, eBootablePlatform platform,
                         eBootEmulation emulation, int32_t sectors, int32_t loadSegmentWord,
                         VARIANT_BOOL* out) override;
  HRESULT GetBootOptions(VARIANT_BOOL* enable, BSTR* bootImageFilePath, eBootablePlatform* platform,
                         eBootEmulation* emulation, int32_t* sectors,
                         int32_t* loadSegmentWord) override;
  HRESULT ConvertBlocksToBytes(int32_t blocks, eWriteType writeType, double* out) override;
  HRESULT ConvertBlocksToMSFString(int32_t blocks, BSTR* out) override;
  HRESULT CreateISOImageFile(BSTR_IN fileName, VARIANT_BOOL* out) override;
  // ---- Audio (orvane2_audio.cpp) ----
  HRESULT ClearAudioTracks() override;
  HRESULT GetAudioTrackCount(int32_t* out) override;
  HRESULT GetAudioVolumeSizeBlocks(int32_t* out) override;
  HRESULT RemoveAudioTrack(int32_t trackNumber, VARIANT_BOOL* out) override;
  HRESULT InsertAudioTrack(BSTR_IN fileName, int32_t track, VARIANT_BOOL* out) override;
  HRESULT EnumerateAudioTracks() override;
  HRESULT SetExtAudioDecoder(BSTR_IN decoderPath, VARIANT_BOOL* out) override;

  // ---- Import (orvane2_import.cpp) ----
  HRESULT ImportISOTrack(VARIANT_BOOL bImportJoliet, VARIANT_BOOL* out) override;
  HRESULT GetISOItemExtentLBA(BSTR_IN destPath, int32_t* out) override;
  HRESULT get_RockRidge(eRockRidge* out) override;
  HRESULT put_RockRidge(eRockRidge value) override;
  HRESULT get_FollowLinks(VARIANT_BOOL* out) override;
  HRESULT put_FollowLinks(VARIANT_BOOL value) override;
  HRESULT GetISOCloneLeftOut(int32_t index, BSTR* sourcePath, BSTR* destPath, int32_t* reason,
                             BSTR* kind, BSTR* why, VARIANT_BOOL* out) override;
  HRESULT GetISOItemPosix(BSTR_IN destPath, int32_t* mode, int32_t* uid, int32_t* gid,
                          BSTR* linkTarget, VARIANT_BOOL* out) override;
  HRESULT GetISOItemSize(BSTR_IN destPath, double* out) override;
  HRESULT AddChecksumManifest(VARIANT_BOOL* out) override;
  HRESULT CheckChecksums(BSTR_IN imageFile, BSTR* why, int32_t* out) override;
  // Why the last import failed (kStarted after a success or before any import).
  eImportError LastImportError() const { return m_importer.LastError(); }

  // ---- Disc layout (orvane2_toc.cpp) ----
  HRESULT ReadDiscTOC(VARIANT_BOOL* out) override;
  HRESULT GetTOCTrackCount(int32_t* out) override;
  HRESULT GetTOCTrackNumber(int32_t index, int32_t* out) override;
  HRESULT IsTOCTrackAudio(int32_t index, VARIANT_BOOL* out) override;
  HRESULT GetTOCTrackStart(int32_t index, int32_t* out) override;
  HRESULT GetTOCTrackLength(int32_t index, int32_t* out) override;
  HRESULT GetTOCTrackPreGap(int32_t index, int32_t* out) override;
  HRESULT GetTOCTrackSession(int32_t index, int32_t* out) override;
  HRESULT GetTOCTrackISRC(int32_t index, BSTR* out) override;
  HRESULT GetTOCLeadOut(int32_t* out) override;
  HRESULT GetDiscCatalogNumber(BSTR* out) override;
  HRESULT GetCDTextItem(int32_t track, int32_t packType, BSTR* out) override;
  HRESULT GetCDTextPackCount(int32_t* out) override;
  // ---- Disc at once (orvane2_disc_at_once.cpp) ----
  HRESULT get_WriteMethod(eWriteMethod* out) override;
  HRESULT put_WriteMethod(eWriteMethod value) override;
  HRESULT SetAudioTrackPreGap(int32_t track, int32_t blocks, VARIANT_BOOL* out) override;
  HRESULT GetAudioTrackPreGap(int32_t track, int32_t* out) override;
  HRESULT SetAudioTrackPreGapFile(int32_t track, BSTR_IN fileName, VARIANT_BOOL* out) override;
  HRESULT SetCDText(int32_t track, eCDTextField item, BSTR_IN text, VARIANT_BOOL* out) override;
  HRESULT GetCDText(int32_t track, eCDTextField item, BSTR* out) override;
  HRESULT SetAudioTrackISRC(int32_t track, BSTR_IN isrc, VARIANT_BOOL* out) override;
  HRESULT SetCatalogNumber(BSTR_IN ean13, VARIANT_BOOL* out) override;

  // ---- Host-thread delivery (orvane2.cpp) ----
  HRESULT PumpEvents(int32_t* handled) override;
  HRESULT WaitEvents(int32_t timeoutMs, int32_t* handled) override;
  HRESULT GetEventFd(int32_t* fd) override;

  // ---- Engine side: read by the members the control hands its state to ----
  // The typed raisers of the 25 events, for the event window's handler and the image sink.
  CEventSource& Events() { return m_events; }
  EventWindow* GetEventWindow() const { return m_eventWindow.get(); }
  CLog& Log() { return m_log; }
  CISOImage& Image() { return m_image; }
  CTrackList& AudioTracks() { return m_audioTracks; }
  BOOL IsLoggingOn() const { return m_bLoggingOn; }
  const std::string& GetStructureFileName() const { return m_structureFile.Path(); }
  // The open drive as a writer (it always is one: only writers can be opened); null when no
  // drive is open. Owned by the drive manager, valid for the control's life.
  CCDWriter* OpenWriter() const;
  CCDDrive* GetOpenDrive() const { return m_openDrive; }
  DriveManager& Drives() { return m_driveManager; }

 private:
  // Handler of the event window, on the host's thread: turns engine records into events.
  void OnWindowMessage(uint32_t message, uintptr_t wParam, std::unique_ptr<CWindowMessage> record);

  HRESULT PutIdentifier(eVolumeIdentifier which, BSTR_IN value);
  HRESULT GetIdentifier(eVolumeIdentifier which, BSTR* out) const;
  HRESULT PutFlag(BOOL* flag, VARIANT_BOOL value);
  HRESULT GetFlag(BOOL flag, VARIANT_BOOL* out) const;
  void SetDirty() { m_bRequiresSave = true; }

  // Audio: the log entry for a file InsertAudioTrack could not use.
  void LogRefusedAudioFile(const std::string& path, const CAudioTrack& track);
  // Starts the writer on list as WriteMethod says; false (with a log line) for an audio list
  // whose CD-TEXT, ISRCs or catalogue number track at once would drop.
  BOOL StartRecording(CCDWriter& writer, CTrackList* list);
  std::unique_ptr<CAudioFile> OpenAudioFile(const std::string& path);
  // True while a recording streams the audio list on its threads: the list is then not changed.
  bool AudioListInUse() const;
  // True while a recording of the data list runs on its threads or a verification reads the
  // image: the entries that would change the image then leave it as it is.
  bool ImageInUse() const;

  std::atomic<uint32_t> m_refs{0};

  // Members in the order the control's data model gives them; members are destroyed in reverse,
  // so the engine objects below go before the window and the log they use.
  std::unique_ptr<EventWindow> m_eventWindow;
  BOOL m_bDrivesInitialised = FALSE;
  CLog m_log;
  CISOImage m_image;

  // Settings the control keeps (booleans as 0/1).
  BOOL m_bTestWrite = FALSE;
  BOOL m_bCacheImage = FALSE;
  BOOL m_bCloseDisc = FALSE;
  eWriteType m_writeType = wtpDataMode1;
  eWriteMethod m_writeMethod = wmTrackAtOnce;
  eVolumeType m_volumeType = vtyISO9660_JOLIET;
  eISOComplianceLevel m_complianceLevel = lvISO9660Level_1;
  int32_t m_bufferSizeBlocks = 2048;
  BOOL m_bCloseSession = TRUE;
  BOOL m_bDVDHighCompatibilityMode = FALSE;
  BOOL m_bAutoVerify = FALSE;

  std::string m_cacheFolder;
  std::string m_cacheFileName;
  CTempFile m_structureFile;  // removed with the control
  BOOL m_bLoggingOn = FALSE;

  // ---- Drives ----
  // Answers of the entries that probe the medium (space, file systems): one fresh probe each.
  BOOL ProbeContent(DiscContentInfo* content);
  DriveManager m_driveManager;
  CCDDrive* m_openDrive = nullptr;  // into m_driveManager's list; null until OpenDrive
  // The last ReadDiscTOC; null before one or after one that failed.
  std::unique_ptr<CDiscLayout> m_discLayout;
  std::vector<uint32_t> m_writeSpeeds;  // kB/s, as GetWriteSpeedCount last read them
  const CLayoutTrack* LayoutTrack(int32_t index) const;

  // ---- Recording ----
  // What a threaded operation of the control was started for; decides whether its
  // WriteComplete is followed by a verification.
  enum class eOperation { kNone, kWriteImage, kWriteAudio, kWriteImageFile, kClose, kErase };
  struct CRunningOperation {
    CCDWriter* writer;  // owned by the drive manager
    eOperation kind;
    // Other processes and other controls keep off the drive until the operation ends.
    std::unique_ptr<CDriveLock> lock;
  };
  // Handlers of the recording group's messages, on the host's thread.
  void OnEngineEvent(const CEngineEvent& record);
  void OnCachingStatus(const CCachingRecord& record);
  // The open drive as a writer, or null (no drive open, or a reader) when a recording entry
  // must answer false; null too while an operation of this control still runs on it.
  CCDWriter* IdleOpenWriter() const;
  bool AnyRecordingRuns() const;
  void HandWriterSettings(CCDWriter& writer) const;
  // The data list holds the image as track 1 (hold) or nothing.
  void HoldImageTrack(bool hold);
  // The drive's exclusive lock for an operation on writer; null (and a log line naming the
  // holder) when another process or control has the drive.
  std::unique_ptr<CDriveLock> LockForOperation(CCDWriter& writer);
  BOOL StartOperation(CCDWriter& writer, eOperation kind, BOOL started,
                      std::unique_ptr<CDriveLock> lock);
  // The frame of the entries that start one writer operation (erase, close): an idle open
  // writer, its drive lock, start(writer), then StartOperation.
  HRESULT RunWriterOperation(eOperation kind, const std::function<BOOL(CCDWriter&)>& start,
                             VARIANT_BOOL* out);
  // The end of an operation: forget it, join its thread, drop an unused cache file.
  eOperation EndOperation(CCDWriter* writer);
  void VerifyRecording(CCDWriter& writer);
  // An image file recorded as it is: the track from startLBA compared with the file, reported
  // as one file (no destination path, the file as its source).
  void VerifyImageFile(CCDWriter& writer, const std::string& path, uint32_t startLBA);
  // Closes the window (waking a worker blocked in a send), cancels and joins every operation
  // still running, then removes the unused cache file. First step of the destructor.
  void StopRecordings();

  CTrackList m_dataTracks;     // holds the image as track 1, borrowed
  CTrackList m_audioTracks;    // owns its CAudioTrack objects
  bool m_decodeAudio = false;  // SetExtAudioDecoder("libsndfile")
  CTrackList* m_pCurrentTrackList = nullptr;
  CEnginePoster m_enginePoster;
  std::vector<CRunningOperation> m_running;
  bool m_bVerifying = false;  // a verification runs inside WriteComplete
  // The image's volume size as the last layout on the host's thread found it: what
  // GetISOVolumeSizeBlocks answers while a layout would race with the recording's reader.
  uint32_t m_imageVolumeBlocks = 0;
  // The cache file made by WriteDisc with CacheImage off: nothing writes into it, and it is
  // removed when that recording ends rather than left in the cache folder.
  CTempFile m_unusedCacheFile;

  // ---- Image ----
  // The image's notification sink: every tree and verify notification becomes its event at
  // once, on the host's thread.
  class CImageSink final : public CISONotifySink {
   public:
    explicit CImageSink(Orvane2& owner) : m_owner(owner) {}
    void ItemAdded(CISOItem* item) override;
    void ItemRemoved(CISOItem* item) override;
    void ItemRenamed(CISOItem* item) override;
    void DestPathChanged(CISOItem* item) override;
    void EnumeratedItem(CISOItem* item) override;
    BOOL ReplaceImportedFile(CISOItem* item) override;
    void ImageReset() override;
    void VerifyStart(uint32_t fileCount) override;
    void VerifyStatus(CISOItem* item, uint64_t bytesCompared, uint64_t fileSize,
                      eVerifyStatus status, uint32_t currentFile, uint32_t fileCount,
                      int16_t* cancel) override;
    void VerifyComplete(uint32_t filesCompared, uint32_t filesMatched) override;

   private:
    Orvane2& m_owner;
  };
  // The image track event sender: the image's stream (on whatever thread reads it) sends its
  // track-file records through it as kTrackFileMessage and waits until the host's thread raised the
  // event. The window is cleared before the control goes away; a send then answers false.
  class CImageTrackEventSender final : public CTrackEventSender {
   public:
    void SetWindow(EventWindow* window) override { m_window.store(window); }
    EventWindow* GetWindow() const override { return m_window.load(); }
    BOOL SendTrackFile(const CTrackFileMessage& message) override;

   private:
    std::atomic<EventWindow*> m_window{nullptr};
  };
  // kTrackFileMessage: code 0 raises ReadingTrackFile, code 2 ReadingTrackFileError.
  void OnTrackFileMessage(CWindowMessage* record);
  // With no host connected an event reaches no one: the sink skips building its values.
  bool HasSinks() const { return m_events.SinkCount() > 0; }
  CImageSink m_imageSink{*this};
  CImageTrackEventSender m_imageTrackEventSender;

  // ---- Import ----
  CImportISOTrack m_importer;
  CTempFile m_manifestFile;  // the SHA256SUMS of the image, until the next one or the end

  CEventSource m_events;
  bool m_bRequiresSave = false;  // the platform's dirty flag
};
