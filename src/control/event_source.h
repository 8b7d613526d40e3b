#pragma once
// CEventSource: the control's connection point for _IOrvane2Events and the typed raisers of
// the 25 events. Raising an event calls every connected sink, in connection order, through its
// dispatch form; sink results are ignored; a by-reference boolean is read back after the last
// sink returned.
//
// Threading: host thread only (apartment model); raising takes no lock. A sink may advise or
// unadvise from inside an event: a sink unadvised during a raise is not called after that,
// one advised during a raise first hears the next event.

#include <cstdint>
#include <vector>

#include "control/com.h"
#include "control/orvane2_events.h"

class CEventSource {
 public:
  // Sinks are borrowed; see IConnectionPoint.
  HRESULT Advise(_IOrvane2Events* sink, uint32_t* cookie);
  HRESULT Unadvise(uint32_t cookie);
  size_t SinkCount() const { return m_sinks.size(); }

  // Calls every connected sink with the event's dispid and arguments.
  void Raise(DISPID dispid, const std::vector<Variant>& args);

  void FireISOItemAdded(const BSTR& parentDestPath, const BSTR& itemDestPath, const BSTR& itemName,
                        const BSTR& sourceFilePath, bool isDirectory, DATE fileDate,
                        int32_t fileSize);
  void FireISOItemRemoved(const BSTR& destinationPath, const BSTR& itemName, bool isDirectory);
  void FireISOItemRenamed(const BSTR& oldDestPath, const BSTR& newDestPath, const BSTR& newItemName,
                          bool isDirectory);
  void FireISODestPathChanged(const BSTR& oldDestPath, const BSTR& newDestPath, bool isDirectory);
  void FireEnumISOItems(const BSTR& parentDestPath, const BSTR& itemDestPath, const BSTR& itemName,
                        const BSTR& sourceFilePath, bool isDirectory, DATE fileDate,
                        int32_t fileSize);
  void FireISOImageReset();
  // bReplaceFile starts at -1; true only when the hosts left it at -1 (or set -1).
  bool FireReplaceImportedISOFile(const BSTR& destPath, const BSTR& newSourcePath,
                                  const BSTR& fileName);
  void FireClosingDisc();
  void FireClosingSession();
  void FireEraseDiscStart();
  void FireEraseDiscComplete();
  void FireWriteCancelled();
  void FireWriteComplete();
  void FirePreparingToWrite();
  void FireTrackWriteStatus(int32_t trackNumber, int32_t blocksWritten, int32_t blocksToWrite);
  void FireClosingTrack(int32_t trackNumber);
  void FireWriteError(int32_t writeError, int32_t driveError, const BSTR& errorInfo,
                      const BSTR& senseInfo);
  void FireEnumAudioTrack(const BSTR& fileName, int32_t totalSizeBlocks, int32_t totalSizeBytes,
                          int32_t trackNumber, int32_t audioFormatType);
  void FireReadingTrackFile(const BSTR& fileName, int32_t fileIndex, int32_t trackNumber);
  void FireReadingTrackFileError(int32_t trackFileError, const BSTR& fileName, int32_t trackNumber);
  void FireCachingStatus(int16_t percentComplete);
  void FireFileVerifyStart(int32_t filesToCompare);
  // The host's cancel flag starts as -1 when *cancel is non-zero, else 0; afterwards *cancel is
  // -1 when the hosts left any non-zero value, else 0.
  void FireFileVerifyStatus(const BSTR& itemDestPath, const BSTR& sourceFilePath,
                            int32_t bytesCompared, int32_t fileSize, int32_t status,
                            int32_t currentFile, int32_t filesToCompare, VARIANT_BOOL* cancel);
  void FireFileVerifyComplete(int32_t filesCompared, int32_t filesMatched);
  void FireOperationProgress(int32_t percent);

 private:
  struct Connection {
    uint32_t cookie;
    _IOrvane2Events* sink;
  };
  std::vector<Connection> m_sinks;  // in connection order
  uint32_t m_nextCookie = 1;
};
