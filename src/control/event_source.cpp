/*
 * Keeps the connected event sinks and turns typed calls into late-bound ones. The Fire methods
 * pack their parameters into a Variant vector, in the order the sinks receive them, and pass it
 * with the event's dispid to Raise, which invokes the sinks one after another on the calling
 * thread. Raise returns after the last sink has, so the two Fire methods that ask the hosts a
 * question can lend them a pointer to a local variable and read the answer afterwards.
 */
#include "control/event_source.h"

#include <algorithm>

HRESULT CEventSource::Advise(_IOrvane2Events* sink, uint32_t* cookie) {
  // The cookie is cleared before the sink is checked, so a refused null sink leaves the caller
  // with 0, which Unadvise never matches because numbering starts at 1.
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!sink) return E_POINTER;
  *cookie = m_nextCookie++;
  m_sinks.push_back(Connection{*cookie, sink});
  return S_OK;
}

HRESULT CEventSource::Unadvise(uint32_t cookie) {
  auto it = std::find_if(m_sinks.begin(), m_sinks.end(),
                         [cookie](const Connection& c) { return c.cookie == cookie; });
  if (it == m_sinks.end()) return CONNECT_E_NOCONNECTION;
  // Erasing keeps the others in connection order but shifts them and invalidates iterators, which
  // is why Raise holds cookies across sink calls and not iterators.
  m_sinks.erase(it);
  return S_OK;
}

void CEventSource::Raise(DISPID dispid, const std::vector<Variant>& args) {
  // Walk a snapshot of the cookies and look each one up again before calling it: a sink may
  // unadvise itself or another sink from inside its handler.
  std::vector<uint32_t> cookies;
  cookies.reserve(m_sinks.size());
  for (const Connection& c : m_sinks) cookies.push_back(c.cookie);
  for (uint32_t cookie : cookies) {
    // With cookies 1, 2 and 3 connected, if sink 1 unadvises 2 in its handler, the lookup of 2
    // fails and the loop goes on to 3. A sink connected meanwhile gets cookie 4, which is not in
    // the snapshot.
    auto it = std::find_if(m_sinks.begin(), m_sinks.end(),
                           [cookie](const Connection& c) { return c.cookie == cookie; });
    if (it == m_sinks.end() || !it->sink) continue;
    (void)it->sink->Invoke(dispid, args);  // sink failures are not reported
  }
}

namespace {
// Short wrappers that keep the argument lists below readable and fix the Variant type of each
// value.
Variant B(bool v) { return Variant::FromBool(ToVariantBool(v)); }
Variant S(const BSTR& s) { return Variant::Str(s); }
Variant L(int32_t v) { return Variant::I4(v); }
}  // namespace

void CEventSource::FireISOItemAdded(const BSTR& parentDestPath, const BSTR& itemDestPath,
                                    const BSTR& itemName, const BSTR& sourceFilePath,
                                    bool isDirectory, DATE fileDate, int32_t fileSize) {
  // The arguments are positional: a sink tells them apart by index alone, so their order is part
  // of the event's contract.
  Raise(evISOItemAdded, {S(parentDestPath), S(itemDestPath), S(itemName), S(sourceFilePath),
                         B(isDirectory), Variant::FromDate(fileDate), L(fileSize)});
}

void CEventSource::FireISOItemRemoved(const BSTR& destinationPath, const BSTR& itemName,
                                      bool isDirectory) {
  Raise(evISOItemRemoved, {S(destinationPath), S(itemName), B(isDirectory)});
}

void CEventSource::FireISOItemRenamed(const BSTR& oldDestPath, const BSTR& newDestPath,
                                      const BSTR& newItemName, bool isDirectory) {
  Raise(evISOItemRenamed, {S(oldDestPath), S(newDestPath), S(newItemName), B(isDirectory)});
}

void CEventSource::FireISODestPathChanged(const BSTR& oldDestPath, const BSTR& newDestPath,
                                          bool isDirectory) {
  Raise(evISODestPathChanged, {S(oldDestPath), S(newDestPath), B(isDirectory)});
}

void CEventSource::FireEnumISOItems(const BSTR& parentDestPath, const BSTR& itemDestPath,
                                    const BSTR& itemName, const BSTR& sourceFilePath,
                                    bool isDirectory, DATE fileDate, int32_t fileSize) {
  // Same seven arguments in the same order as evISOItemAdded; the dispid alone tells the two
  // events apart.
  Raise(evEnumISOItems, {S(parentDestPath), S(itemDestPath), S(itemName), S(sourceFilePath),
                         B(isDirectory), Variant::FromDate(fileDate), L(fileSize)});
}

void CEventSource::FireISOImageReset() { Raise(evISOImageReset, {}); }

bool CEventSource::FireReplaceImportedISOFile(const BSTR& destPath, const BSTR& newSourcePath,
                                              const BSTR& fileName) {
  // Starts as true, so with no sink connected, or none that touches the flag, the answer is to
  // replace the file.
  VARIANT_BOOL replace = VARIANT_TRUE;
  // All sinks get a pointer to the same local, so a later sink sees and may overwrite an earlier
  // one's answer. The pointer is valid only during this call.
  Raise(evReplaceImportedISOFile,
        {S(destPath), S(newSourcePath), S(fileName), Variant::BoolByRef(&replace)});
  return IsVariantTrue(replace);
}

void CEventSource::FireClosingDisc() { Raise(evClosingDisc, {}); }
void CEventSource::FireClosingSession() { Raise(evClosingSession, {}); }
void CEventSource::FireEraseDiscStart() { Raise(evEraseDiscStart, {}); }
void CEventSource::FireEraseDiscComplete() { Raise(evEraseDiscComplete, {}); }
void CEventSource::FireWriteCancelled() { Raise(evWriteCancelled, {}); }
void CEventSource::FireWriteComplete() { Raise(evWriteComplete, {}); }
void CEventSource::FirePreparingToWrite() { Raise(evPreparingToWrite, {}); }

void CEventSource::FireTrackWriteStatus(int32_t trackNumber, int32_t blocksWritten,
                                        int32_t blocksToWrite) {
  Raise(evTrackWriteStatus, {L(trackNumber), L(blocksWritten), L(blocksToWrite)});
}

void CEventSource::FireClosingTrack(int32_t trackNumber) {
  Raise(evClosingTrack, {L(trackNumber)});
}

void CEventSource::FireWriteError(int32_t writeError, int32_t driveError, const BSTR& errorInfo,
                                  const BSTR& senseInfo) {
  Raise(evWriteError, {L(writeError), L(driveError), S(errorInfo), S(senseInfo)});
}

void CEventSource::FireEnumAudioTrack(const BSTR& fileName, int32_t totalSizeBlocks,
                                      int32_t totalSizeBytes, int32_t trackNumber,
                                      int32_t audioFormatType) {
  Raise(evEnumAudioTrack,
        {S(fileName), L(totalSizeBlocks), L(totalSizeBytes), L(trackNumber), L(audioFormatType)});
}

void CEventSource::FireReadingTrackFile(const BSTR& fileName, int32_t fileIndex,
                                        int32_t trackNumber) {
  Raise(evReadingTrackFile, {S(fileName), L(fileIndex), L(trackNumber)});
}

void CEventSource::FireReadingTrackFileError(int32_t trackFileError, const BSTR& fileName,
                                             int32_t trackNumber) {
  Raise(evReadingTrackFileError, {L(trackFileError), S(fileName), L(trackNumber)});
}

void CEventSource::FireCachingStatus(int16_t percentComplete) {
  // Sent as a 16-bit I2, unlike the other integer arguments here, which go out as I4.
  Raise(evCachingStatus, {Variant::I2(percentComplete)});
}

void CEventSource::FireFileVerifyStart(int32_t filesToCompare) {
  Raise(evFileVerifyStart, {L(filesToCompare)});
}

void CEventSource::FireFileVerifyStatus(const BSTR& itemDestPath, const BSTR& sourceFilePath,
                                        int32_t bytesCompared, int32_t fileSize, int32_t status,
                                        int32_t currentFile, int32_t filesToCompare,
                                        VARIANT_BOOL* cancel) {
  // Sinks work on a normalised copy, so a null cancel is accepted: the flag then starts false and
  // the hosts' answer is dropped. If the caller passes 1, sinks see VARIANT_TRUE; if the last sink
  // to write leaves 0, the caller's request is withdrawn, since the copy is written back over it.
  VARIANT_BOOL hostCancel = (cancel && *cancel) ? VARIANT_TRUE : VARIANT_FALSE;
  Raise(evFileVerifyStatus,
        {S(itemDestPath), S(sourceFilePath), L(bytesCompared), L(fileSize), L(status),
         L(currentFile), L(filesToCompare), Variant::BoolByRef(&hostCancel)});
  // Any non-zero value the hosts leave cancels: 1 counts here, unlike incoming properties.
  if (cancel) *cancel = hostCancel ? VARIANT_TRUE : VARIANT_FALSE;
}

void CEventSource::FireFileVerifyComplete(int32_t filesCompared, int32_t filesMatched) {
  Raise(evFileVerifyComplete, {L(filesCompared), L(filesMatched)});
}

void CEventSource::FireOperationProgress(int32_t percent) {
  Raise(evOperationProgress, {L(percent)});
}
