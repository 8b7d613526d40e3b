#pragma once
// _IOrvane2Events: the outgoing event interface of the control, in a typed form and in its
// dispatch form. The control raises every event through Invoke(dispid, args); the default
// Invoke unpacks the arguments and calls the typed operation, so a C++ host overrides the typed
// operations it cares about and a late-bound host overrides Invoke.
//
// Threading: events are raised only on the thread that created the control.

#include <cstdint>
#include <vector>

#include "isofs/iso_notify.h"
#include "platform/automation.h"
#include "tracks/track_events.h"

// Dispids of the event interface.
enum eOrvane2EventId : DISPID {
  evISOItemAdded = 1,
  evISOItemRemoved = 2,
  evISOItemRenamed = 3,
  evISODestPathChanged = 4,
  evEnumISOItems = 5,
  evISOImageReset = 6,
  evReplaceImportedISOFile = 7,
  evClosingDisc = 8,
  evClosingSession = 9,
  evEraseDiscStart = 10,
  evEraseDiscComplete = 11,
  evWriteCancelled = 12,
  evWriteComplete = 13,
  evPreparingToWrite = 14,
  evCreatingDirectories = 15,
  evTrackWriteStatus = 16,
  evClosingTrack = 17,
  evWriteError = 18,
  evEnumAudioTrack = 19,
  evReadingTrackFile = 20,
  evReadingTrackFileError = 21,
  evCachingStatus = 22,
  evFileVerifyStart = 23,
  evFileVerifyStatus = 24,
  evFileVerifyComplete = 25,
  evOperationProgress = 26,
};
inline constexpr int kOrvane2EventCount = 26;

// eTrackFileError and eVerifyStatus come with the track and image layers that produce them.

class _IOrvane2Events {
 public:
  virtual ~_IOrvane2Events() = default;

  // The dispatch form. Arguments in the order of the event's parameters; the two by-reference
  // booleans arrive as Variant::BoolByRef. DISP_E_MEMBERNOTFOUND for an unknown dispid,
  // DISP_E_BADPARAMCOUNT / DISP_E_TYPEMISMATCH for arguments that do not fit the event.
  virtual HRESULT Invoke(DISPID dispid, const std::vector<Variant>& args);

  virtual void ISOItemAdded(const BSTR& /*sParentDestPath*/, const BSTR& /*sItemDestPath*/,
                            const BSTR& /*sItemName*/, const BSTR& /*SourceFilePath*/,
                            VARIANT_BOOL /*bIsDirectory*/, DATE /*dteFileDate*/,
                            int32_t /*lFileSize*/) {}
  virtual void ISOItemRemoved(const BSTR& /*sDestinationPath*/, const BSTR& /*sItemName*/,
                              VARIANT_BOOL /*bIsDirectory*/) {}
  virtual void ISOItemRenamed(const BSTR& /*sOldDestPath*/, const BSTR& /*sNewDestPath*/,
                              const BSTR& /*sNewItemName*/, VARIANT_BOOL /*bIsDirectory*/) {}
  virtual void ISODestPathChanged(const BSTR& /*sOldDestPath*/, const BSTR& /*sNewDestPath*/,
                                  VARIANT_BOOL /*bIsDirectory*/) {}
  virtual void EnumISOItems(const BSTR& /*sParentDestPath*/, const BSTR& /*sItemDestPath*/,
                            const BSTR& /*sItemName*/, const BSTR& /*sSourceFilePath*/,
                            VARIANT_BOOL /*bIsDirectory*/, DATE /*dteFileDate*/,
                            int32_t /*lFileSize*/) {}
  virtual void ISOImageReset() {}
  virtual void ReplaceImportedISOFile(const BSTR& /*sDestPath*/, const BSTR& /*sNewSourcePath*/,
                                      const BSTR& /*sFileName*/, VARIANT_BOOL* /*bReplaceFile*/) {}
  virtual void ClosingDisc() {}
  virtual void ClosingSession() {}
  virtual void EraseDiscStart() {}
  virtual void EraseDiscComplete() {}
  virtual void WriteCancelled() {}
  virtual void WriteComplete() {}
  virtual void PreparingToWrite() {}
  virtual void CreatingDirectories() {}
  virtual void TrackWriteStatus(int32_t /*lTrackNumber*/, int32_t /*lBlocksWritten*/,
                                int32_t /*lBlocksToWrite*/) {}
  virtual void ClosingTrack(int32_t /*lTrackNumber*/) {}
  // writeError is an eWriteErrorType, driveError an eCDError value.
  virtual void WriteError(int32_t /*writeError*/, int32_t /*driveError*/,
                          const BSTR& /*sErrorInfo*/, const BSTR& /*sSenseInfo*/) {}
  // aftType is an eAudioFormatType value.
  virtual void EnumAudioTrack(const BSTR& /*sFileName*/, int32_t /*lTotalSizeBlocks*/,
                              int32_t /*lTotalSizeBytes*/, int32_t /*lTrackNumber*/,
                              int32_t /*aftType*/) {}
  virtual void ReadingTrackFile(const BSTR& /*sFileName*/, int32_t /*lFileIndex*/,
                                int32_t /*lTrackNumber*/) {}
  virtual void ReadingTrackFileError(int32_t /*trackFileError*/, const BSTR& /*sFileName*/,
                                     int32_t /*lTrackNumber*/) {}
  virtual void CachingStatus(int16_t /*nPercentComplete*/) {}
  virtual void FileVerifyStart(int32_t /*lFilesToCompare*/) {}
  virtual void FileVerifyStatus(const BSTR& /*sItemDestPath*/, const BSTR& /*sSourceFilePath*/,
                                int32_t /*lFileBytesCompared*/, int32_t /*lFileSizeTotal*/,
                                int32_t /*fvStatus*/, int32_t /*lCurrentFile*/,
                                int32_t /*lFilesToCompare*/, VARIANT_BOOL* /*bCancel*/) {}
  virtual void FileVerifyComplete(int32_t /*lFilesCompared*/, int32_t /*lFilesMatched*/) {}
  // While the drive erases (after EraseDiscStart) or closes (after ClosingSession or
  // ClosingDisc), at each poll of the drive: the percent done as the drive reports it in its
  // sense data (or, erasing DVD+RW and DVD-RAM by writing, as the blocks written show it), -1
  // when the drive does not say.
  virtual void OperationProgress(int32_t /*lPercent*/) {}
};

// Name of an event by dispid ("ISOItemAdded" ...); nullptr for an unknown dispid.
const char* Orvane2EventName(DISPID dispid);
