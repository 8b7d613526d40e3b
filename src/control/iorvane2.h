#pragma once
// IOrvane2: the dual interface of the control object Orvane2. Every entry returns S_OK and puts
// its answer in its last, out argument, which an entry that can fail sets to its failure value
// first; only a null out pointer gives E_POINTER, as there is nowhere to put the answer.
//
// Texts in are UTF-16 views: a null (default-constructed) or empty view is an empty text. Texts
// out are new strings. Booleans in count as true only when exactly -1; booleans out are -1 or 0.
//
// Threading: apartment model; call every entry on the thread that created the control.
//
// The interface grows by sections: drive and media queries, then the image, track and
// recording entries are appended below the ones here, each with its dispatch row.

#include <cstdint>
#include <string_view>

#include "control/com.h"

enum eWriteType : int32_t { wtpCDDA = 0, wtpDataMode1 = 1, wtpDataMode2_XA = 2 };
enum eVolumeType : int32_t { vtyISO9660_ONLY = 0, vtyISO9660_JOLIET = 1 };
enum eISOComplianceLevel : int32_t { lvISO9660Level_1 = 1, lvISO9660Level_2 = 2 };
enum eAudioFormatType : int32_t { aftWave = 0, aftMP3 = 1, atfWMA = 2, aftOgg = 3 };

using BSTR_IN = std::u16string_view;

// {1C38E7A8-B5DC-48F6-AA81-979350CF559D}
inline constexpr GUID IID_IOrvane2 = {0x1C38E7A8, 0xB5DC, 0x48F6,
                                      {0xAA, 0x81, 0x97, 0x93, 0x50, 0xCF, 0x55, 0x9D}};
// {478F2CDB-8E1E-4334-BE8C-B071C58EB479}
inline constexpr GUID CLSID_Orvane2 = {0x478F2CDB, 0x8E1E, 0x4334,
                                       {0xBE, 0x8C, 0xB0, 0x71, 0xC5, 0x8E, 0xB4, 0x79}};
// {45CFDDF9-3083-4C63-A82B-40E1F635B206}
inline constexpr GUID DIID__IOrvane2Events = {0x45CFDDF9, 0x3083, 0x4C63,
                                              {0xA8, 0x2B, 0x40, 0xE1, 0xF6, 0x35, 0xB2, 0x06}};
// {FDC6175F-94D7-460A-8D63-35714C3F6172}
inline constexpr GUID LIBID_ORVAX2Lib = {0xFDC6175F, 0x94D7, 0x460A,
                                         {0x8D, 0x63, 0x35, 0x71, 0x4C, 0x3F, 0x61, 0x72}};

class IOrvane2 : public IDispatch {
 public:
  // ---- Settings: one get and one put per persisted property (dispids 2 to 22) ----
  virtual HRESULT get_VolumeIdentifier(BSTR* out) = 0;
  virtual HRESULT put_VolumeIdentifier(BSTR_IN value) = 0;
  virtual HRESULT get_VolumeSystemIdentifier(BSTR* out) = 0;
  virtual HRESULT put_VolumeSystemIdentifier(BSTR_IN value) = 0;
  virtual HRESULT get_VolumeSetIdentifier(BSTR* out) = 0;
  virtual HRESULT put_VolumeSetIdentifier(BSTR_IN value) = 0;
  virtual HRESULT get_VolumePublisherIdentifier(BSTR* out) = 0;
  virtual HRESULT put_VolumePublisherIdentifier(BSTR_IN value) = 0;
  virtual HRESULT get_VolumeDataPreparerIdentifier(BSTR* out) = 0;
  virtual HRESULT put_VolumeDataPreparerIdentifier(BSTR_IN value) = 0;
  virtual HRESULT get_VolumeApplicationIdentifier(BSTR* out) = 0;
  virtual HRESULT put_VolumeApplicationIdentifier(BSTR_IN value) = 0;
  virtual HRESULT get_VolumeCopyrightFileIdentifier(BSTR* out) = 0;
  virtual HRESULT put_VolumeCopyrightFileIdentifier(BSTR_IN value) = 0;
  virtual HRESULT get_VolumeAbstractFileIdentifier(BSTR* out) = 0;
  virtual HRESULT put_VolumeAbstractFileIdentifier(BSTR_IN value) = 0;
  virtual HRESULT get_VolumeBiblioFileIdentifier(BSTR* out) = 0;
  virtual HRESULT put_VolumeBiblioFileIdentifier(BSTR_IN value) = 0;
  virtual HRESULT get_TestWrite(VARIANT_BOOL* out) = 0;
  virtual HRESULT put_TestWrite(VARIANT_BOOL value) = 0;
  virtual HRESULT get_CacheImage(VARIANT_BOOL* out) = 0;
  virtual HRESULT put_CacheImage(VARIANT_BOOL value) = 0;
  virtual HRESULT get_CloseDisc(VARIANT_BOOL* out) = 0;
  virtual HRESULT put_CloseDisc(VARIANT_BOOL value) = 0;
  virtual HRESULT get_WriteType(eWriteType* out) = 0;
  virtual HRESULT put_WriteType(eWriteType value) = 0;
  virtual HRESULT get_UseFileDates(VARIANT_BOOL* out) = 0;
  virtual HRESULT put_UseFileDates(VARIANT_BOOL value) = 0;
  virtual HRESULT get_VolumeType(eVolumeType* out) = 0;
  virtual HRESULT put_VolumeType(eVolumeType value) = 0;
  virtual HRESULT get_ISOComplianceLevel(eISOComplianceLevel* out) = 0;
  virtual HRESULT put_ISOComplianceLevel(eISOComplianceLevel value) = 0;
  virtual HRESULT get_BufferSizeBlocks(int32_t* out) = 0;
  virtual HRESULT put_BufferSizeBlocks(int32_t value) = 0;
  virtual HRESULT get_CloseSession(VARIANT_BOOL* out) = 0;
  virtual HRESULT put_CloseSession(VARIANT_BOOL value) = 0;
  virtual HRESULT get_DVDHighCompatibilityMode(VARIANT_BOOL* out) = 0;
  virtual HRESULT put_DVDHighCompatibilityMode(VARIANT_BOOL value) = 0;
  virtual HRESULT get_AutoVerify(VARIANT_BOOL* out) = 0;
  virtual HRESULT put_AutoVerify(VARIANT_BOOL value) = 0;
  virtual HRESULT get_UseVersionDelimiters(VARIANT_BOOL* out) = 0;
  virtual HRESULT put_UseVersionDelimiters(VARIANT_BOOL value) = 0;

  // ---- Versions, cache folder and log ----
  // "1.002"
  virtual HRESULT GetVersion(BSTR* out) = 0;
  // The drive layer's build text, "2.002".
  virtual HRESULT GetLibraryBuild(BSTR* out) = 0;
  virtual HRESULT GetCacheFilePath(BSTR* out) = 0;
  // True when folder names an existing directory, which then becomes the cache folder, stored
  // as given; false (and no change) otherwise.
  virtual HRESULT SetCacheFilePath(BSTR_IN folder, VARIANT_BOOL* out) = 0;
  // Logging flag = enable; when enabled opens (truncates) the log file and writes its header.
  // False only when the file cannot be opened.
  virtual HRESULT SetLogging(BSTR_IN fileName, VARIANT_BOOL enable, VARIANT_BOOL* out) = 0;

  // ---- Audio ----
  // The audio track list: every track plays one WAV file behind 150 blocks (2 s) of silence.
  // No drive is needed. Track numbers are 1-based.
  virtual HRESULT ClearAudioTracks() = 0;
  // The number of tracks, read as a signed 16-bit number.
  virtual HRESULT GetAudioTrackCount(int32_t* out) = 0;
  // Tracks × 150 + the sum of the track lengths (which already hold each track's pre-gap).
  virtual HRESULT GetAudioVolumeSizeBlocks(int32_t* out) = 0;
  // False when trackNumber is not 1..count.
  virtual HRESULT RemoveAudioTrack(int32_t trackNumber, VARIANT_BOOL* out) = 0;
  // Inserts fileName before track `track` (taken as signed 16 bits; <= 0 or > count appends).
  // Answers the insertion's result: a file that cannot be read or is not 44.1 kHz 16-bit stereo
  // PCM is inserted too, as a track of 0 blocks, and the log (when on) says why.
  virtual HRESULT InsertAudioTrack(BSTR_IN fileName, int32_t track, VARIANT_BOOL* out) = 0;
  // One EnumAudioTrack event per track, in list order, before it returns.
  virtual HRESULT EnumerateAudioTracks() = 0;
  // No external decoder is supported: always false, nothing kept.
  virtual HRESULT SetExtAudioDecoder(BSTR_IN decoderPath, VARIANT_BOOL* out) = 0;

  // ---- Host-thread event delivery (C++ hosts; not reached through Invoke) ----
  // Handles the engine messages waiting now; events are raised from inside these calls.
  virtual HRESULT PumpEvents(int32_t* handled) = 0;
  // Waits up to timeoutMs for a message, then handles what waits.
  virtual HRESULT WaitEvents(int32_t timeoutMs, int32_t* handled) = 0;
  // A descriptor that is readable while messages wait (for hosts with their own poll loop);
  // -1 when there is none.
  virtual HRESULT GetEventFd(int32_t* fd) = 0;
};
