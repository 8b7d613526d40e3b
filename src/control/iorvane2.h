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
// Each entry has one row in the dispatch table (orvane2_dispatch_table.cpp); dispids are the
// contract with scripting hosts, so new entries go at the end.

#include <cstdint>
#include <string_view>

#include "control/com.h"
// eMediaType, eDiscStatus, eSessionStatus, eDiscType, eFileSystem and eCapabilities: the drive
// layer reports them and the host sees the same names and values.
#include "drive/drive_types.h"

enum eWriteType : int32_t { wtpCDDA = 0, wtpDataMode1 = 1, wtpDataMode2_XA = 2 };
enum eVolumeType : int32_t { vtyISO9660_ONLY = 0, vtyISO9660_JOLIET = 1 };
// Level 3 names as level 2 does and records files of 4 GiB and more in several extents.
enum eISOComplianceLevel : int32_t {
  lvISO9660Level_1 = 1,
  lvISO9660Level_2 = 2,
  lvISO9660Level_3 = 3,
};
// Rock Ridge on the ISO9660 tree: none; the sources' POSIX names, modes, owners, times and
// symbolic links; or the same with owner and group 0, everything readable, no write bits and
// execute for all where anyone had it ("rational").
enum eRockRidge : int32_t { rrNone = 0, rrPosix = 1, rrRational = 2 };
enum eBootablePlatform : int32_t { btpPC80_86 = 0, btpPowerPC = 1, btpMac = 2 };
enum eBootEmulation : int32_t {
  mteNoEmulation = 0,
  mteFloppy1_20MB = 1,
  mteFloppy1_44MB = 2,
  mteFloppy2_88MB = 3,
  mteHardDisc = 4,
};
enum eAudioFormatType : int32_t { aftWave = 0, aftMP3 = 1, atfWMA = 2, aftOgg = 3 };
// How WriteDisc and WriteISOImage record: one session per track, or the whole disc in one pass
// (session-at-once under a cue sheet, raw with host-made sub-channel when the drive refuses
// it), or raw from the start.
enum eWriteMethod : int32_t { wmTrackAtOnce = 0, wmSessionAtOnce = 1, wmRaw = 2 };
// CD-TEXT items: title, performer, songwriter, composer, arranger, message.
enum eCDTextField : int32_t {
  cdtTitle = 0,
  cdtPerformer = 1,
  cdtSongwriter = 2,
  cdtComposer = 3,
  cdtArranger = 4,
  cdtMessage = 5,
};

using BSTR_IN = std::u16string_view;

// {1C38E7A8-B5DC-48F6-AA81-979350CF559D}
inline constexpr GUID IID_IOrvane2 = {
    0x1C38E7A8, 0xB5DC, 0x48F6, {0xAA, 0x81, 0x97, 0x93, 0x50, 0xCF, 0x55, 0x9D}};
// {478F2CDB-8E1E-4334-BE8C-B071C58EB479}
inline constexpr GUID CLSID_Orvane2 = {
    0x478F2CDB, 0x8E1E, 0x4334, {0xBE, 0x8C, 0xB0, 0x71, 0xC5, 0x8E, 0xB4, 0x79}};
// {45CFDDF9-3083-4C63-A82B-40E1F635B206}
inline constexpr GUID DIID__IOrvane2Events = {
    0x45CFDDF9, 0x3083, 0x4C63, {0xA8, 0x2B, 0x40, 0xE1, 0xF6, 0x35, 0xB2, 0x06}};
// {FDC6175F-94D7-460A-8D63-35714C3F6172}
inline constexpr GUID LIBID_ORVAX2Lib = {
    0xFDC6175F, 0x94D7, 0x460A, {0x8D, 0x63, 0x35, 0x71, 0x4C, 0x3F, 0x61, 0x72}};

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

  // ---- Drives ----
  // Drive index: the drive manager's, a signed 16-bit number, 0 for the first drive found.
  // Finds the drives once; later calls answer true without scanning again. bUseNTASPI chooses
  // the ASPI transport (true only for -1).
  virtual HRESULT InitDrives(VARIANT_BOOL bUseNTASPI, VARIANT_BOOL* out) = 0;
  // 0 before InitDrives.
  virtual HRESULT GetDriveCount(int32_t* out) = 0;
  // A one-character text ("" when there is no drive at the index; " " for a drive found by
  // address).
  virtual HRESULT GetDriveLetter(int16_t index, BSTR* out) = 0;
  virtual HRESULT GetDriveVendor(int16_t index, BSTR* out) = 0;
  virtual HRESULT GetDriveModel(int16_t index, BSTR* out) = 0;
  // True when the drive at the index can write at least one kind of medium.
  virtual HRESULT IsDriveWriter(int16_t index, VARIANT_BOOL* out) = 0;
  // Makes a writer the open drive (replacing any open one); false for a reader or a bad index,
  // which leaves the open drive as it was. Nothing closes a drive.
  virtual HRESULT OpenDrive(int16_t index, VARIANT_BOOL* out) = 0;
  virtual HRESULT GetDriveCapabilityFlagByIndex(int16_t index, eCapabilities capability,
                                                VARIANT_BOOL* out) = 0;

  // Entries on the open drive; without one they answer the value named and send nothing.
  // Tray in (bLoad -1) or out; false without an open drive.
  virtual HRESULT EjectLoad(VARIANT_BOOL bLoad, VARIANT_BOOL* out) = 0;
  // Allows (bUnlock -1) or prevents medium removal; false without an open drive.
  virtual HRESULT LockUnlock(VARIANT_BOOL bUnlock, VARIANT_BOOL* out) = 0;
  // Reads the disc information again: mtNotLoaded when it cannot be read; mtCD without an
  // open drive.
  virtual HRESULT GetMediaType(eMediaType* out) = 0;
  // The next five answer from the disc information as last read (GetMediaType refreshes it).
  // dsUnknown without an open drive.
  virtual HRESULT GetDiscStatus(eDiscStatus* out) = 0;
  // dtUnknown without an open drive.
  virtual HRESULT GetDiscType(eDiscType* out) = 0;
  // 0 without an open drive.
  virtual HRESULT GetSessionCount(int32_t* out) = 0;
  // ssEmpty without an open drive.
  virtual HRESULT GetLastSessionStatus(eSessionStatus* out) = 0;
  virtual HRESULT IsMultiSessionAllowed(VARIANT_BOOL* out) = 0;
  // The next five probe the medium afresh (disc information, TOC, volume descriptors).
  virtual HRESULT GetDiscFreeSpaceBlocks(int32_t* out) = 0;
  virtual HRESULT GetDiscTotalSpaceBlocks(int32_t* out) = 0;
  virtual HRESULT GetDiscUsedSpaceBlocks(int32_t* out) = 0;
  // True when the last session carries an ISO9660 or Joliet file system.
  virtual HRESULT IsImportPermitted(VARIANT_BOOL* out) = 0;
  // True when any bit of fsType (eFileSystem flags) is among the file systems found.
  virtual HRESULT DoesFileSystemExist(int32_t fsType, VARIANT_BOOL* out) = 0;
  // "MM:SS:FF-MM:SS:FF": lead-in start and last possible lead-out start; "" without a drive.
  virtual HRESULT GetATIPInfoString(BSTR* out) = 0;
  // kB/s from the drive's capabilities page; 0 without an open drive.
  virtual HRESULT GetMaxWriteSpeed(int32_t* out) = 0;
  virtual HRESULT GetDriveCapabilityFlag(eCapabilities capability, VARIANT_BOOL* out) = 0;

  // Identity and speeds of any drive as found by InitDrives, for hosts that list the drives; no
  // command is sent. "" or 0 when there is no drive at the index.
  virtual HRESULT GetDriveRevision(int16_t index, BSTR* out) = 0;
  // "CCDDrive" (a reader), "CCDWriterMMC" (a CD writer) or "CDVDWriter" (a DVD writer).
  virtual HRESULT GetDriveClass(int16_t index, BSTR* out) = 0;
  // kB/s from the capabilities page as read at the scan.
  virtual HRESULT GetDriveMaxReadSpeed(int16_t index, int32_t* out) = 0;
  virtual HRESULT GetDriveMaxWriteSpeed(int16_t index, int32_t* out) = 0;
  // The open drive's current profile (GET CONFIGURATION): what the loaded medium is, as the drive
  // names it (0009h CD-R, 0008h CD-ROM, 0013h DVD-RW restricted overwrite...); 0 without an open
  // drive, without a medium, or from a drive that does not say.
  virtual HRESULT GetCurrentProfile(int32_t* out) = 0;
  // The write speeds the open drive offers for the loaded medium (dispids 172 and 173).
  // GetWriteSpeedCount asks the drive afresh (GET PERFORMANCE write speed descriptors; where the
  // drive refuses the command, those of page 2Ah, else that page's fastest write speed) and
  // keeps the list; 0 without an open drive, without a medium or from a drive that says nothing.
  // GetWriteSpeed answers from that list, fastest first, in kB/s: index 1 is the fastest; 0 for
  // an index outside 1..count.
  virtual HRESULT GetWriteSpeedCount(int32_t* out) = 0;
  virtual HRESULT GetWriteSpeed(int32_t index, int32_t* out) = 0;
  // ---- Recording ----
  // These need an open drive that is a writer; without one, or while an operation started by
  // this control on that drive has not yet delivered its final event (WriteComplete,
  // WriteCancelled, WriteError, EraseDiscComplete), they answer false and do nothing; a
  // recording is refused too while another one of this control runs, as they share the image
  // and the track lists. The threaded ones return at once; the outcome arrives as events on
  // this thread, the verification (AutoVerify) inside WriteComplete.
  // The image (WriteType 1 or 2) or the audio list (WriteType 0), as WriteMethod says.
  virtual HRESULT WriteDisc(VARIANT_BOOL* out) = 0;
  // An existing image file as the data track, as WriteMethod says.
  virtual HRESULT WriteISOImage(BSTR_IN fileName, VARIANT_BOOL* out) = 0;
  virtual HRESULT EraseDisc(VARIANT_BOOL bQuickErase, VARIANT_BOOL* out) = 0;
  virtual HRESULT CloseLastSession(VARIANT_BOOL bCloseDisc, VARIANT_BOOL* out) = 0;
  // Asks the open drive's running recording to stop after its current write command.
  virtual HRESULT CancelWrite() = 0;
  // Speed in kB/s.
  virtual HRESULT SetWriteSpeed(int32_t lWriteSpeed, VARIANT_BOOL* out) = 0;
  virtual HRESULT SetBufferProtection(VARIANT_BOOL bUseBufferProtection, VARIANT_BOOL* out) = 0;

  // ---- Image ----
  // Thin wrappers over the image tree; no drive needed. Paths in the image use '\' as the
  // separator ("\Docs\report.txt"); source paths are local paths. Tree changes raise their
  // ISO events before the entry returns.
  // Empties the tree and resets the identifiers, boot options and version delimiters
  // (ISOImageReset).
  virtual HRESULT ClearISOImage() = 0;
  // Track length of the image in blocks (a layout pass); 0 for an empty tree.
  virtual HRESULT GetISOVolumeSizeBlocks(int32_t* out) = 0;
  // Files in the tree (imported ones included, plus 1 while a boot image is set).
  virtual HRESULT GetISOFileCount(int32_t* out) = 0;
  // Directories, the root not counted.
  virtual HRESULT GetISODirectoryCount(int32_t* out) = 0;
  // Largest number of components of any directory path made since the last clear.
  virtual HRESULT GetISODirectoryDepth(int32_t* out) = 0;
  // True when a file or directory (not the root) has exactly this path.
  virtual HRESULT DoesISOItemExist(BSTR_IN destPath, VARIANT_BOOL* out) = 0;
  // A file at exactly destinationPath, its directories made on the way; an empty source makes
  // the directory path alone.
  virtual HRESULT InsertISOItem(BSTR_IN destinationPath, BSTR_IN sourcePath, VARIANT_BOOL* out) = 0;
  // Clones what sourcePath (folder + "/" + mask, e.g. "/data/*.*") matches, recursively, under
  // destinationPath. Always true; insertions that fail inside it are skipped.
  virtual HRESULT CloneDirectoryToISO(BSTR_IN destinationPath, BSTR_IN sourcePath,
                                      VARIANT_BOOL* out) = 0;
  // A directory goes with everything below it (children reported first).
  virtual HRESULT RemoveISOItem(BSTR_IN destinationPath, VARIANT_BOOL* out) = 0;
  virtual HRESULT RenameISOFile(BSTR_IN destinationPath, BSTR_IN newFileName,
                                VARIANT_BOOL* out) = 0;
  // Every descendant hears ISODestPathChanged (parents before children), then the directory
  // ISOItemRenamed and ISODestPathChanged.
  virtual HRESULT RenameISODirectory(BSTR_IN originalDestPath, BSTR_IN newDirName,
                                     VARIANT_BOOL* out) = 0;
  // One EnumISOItems per child of the directory, raised before the call returns.
  virtual HRESULT EnumerateISOItems(BSTR_IN parentDestPath) = 0;
  // With enable: bootable, platform, emulation, sector count and load segment (both taken as
  // 16-bit) are stored, then the file becomes the boot image. Without: the boot image is
  // dropped and the options stay. The answer is whether the boot image could be set.
  virtual HRESULT SetBootOptions(VARIANT_BOOL enable, BSTR_IN bootImageFilePath,
                                 eBootablePlatform platform, eBootEmulation emulation,
                                 int32_t sectors, int32_t loadSegmentWord, VARIANT_BOOL* out) = 0;
  virtual HRESULT GetBootOptions(VARIANT_BOOL* enable, BSTR* bootImageFilePath,
                                 eBootablePlatform* platform, eBootEmulation* emulation,
                                 int32_t* sectors, int32_t* loadSegmentWord) = 0;
  // blocks x 2352 for wtpCDDA, x 2048 for any other write type.
  virtual HRESULT ConvertBlocksToBytes(int32_t blocks, eWriteType writeType, double* out) = 0;
  // "MM:SS:FF" of blocks frames, 75 a second.
  virtual HRESULT ConvertBlocksToMSFString(int32_t blocks, BSTR* out) = 0;
  // Writes the whole image into fileName before returning (XA when WriteType is not 1). False
  // when any part of it could not be written; no partial file is left then.
  virtual HRESULT CreateISOImageFile(BSTR_IN fileName, VARIANT_BOOL* out) = 0;
  // ---- Audio ----
  // The audio track list: every track plays one WAV file behind 150 blocks (2 s) of silence.
  // No drive is needed. Track numbers are 1-based. While a recording of this control streams
  // the list, the list is not changed: insert and remove answer false, clear does nothing.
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
  // Chooses how InsertAudioTrack reads a file that is not CD-format WAV. "libsndfile" (any
  // case) answers true and turns on the built-in decoder: FLAC, Ogg Vorbis/Opus, MP3, AIFF and
  // WAV of any rate, depth and channel count, converted to 44100 Hz 16-bit stereo (CD-format WAV
  // is still read by the WAV reader). Any other path answers false and turns it off again, the
  // default: such files are then refused and record as tracks of no length.
  virtual HRESULT SetExtAudioDecoder(BSTR_IN decoderPath, VARIANT_BOOL* out) = 0;

  // ---- Import ----
  // Takes the file system of the open drive's last data track into the image (the Joliet tree
  // with bImportJoliet -1, else the primary one), so that a new session can keep the old files
  // at their extents. False without an open drive, when the disc has no table of contents or
  // ends with an audio track (the image is then untouched), or when the import fails.
  virtual HRESULT ImportISOTrack(VARIANT_BOOL bImportJoliet, VARIANT_BOOL* out) = 0;
  // First block of a file's data: an imported file's extent on the disc, or where the last
  // layout placed a file added since; -1 for a directory or a path the image does not hold.
  virtual HRESULT GetISOItemExtentLBA(BSTR_IN destPath, int32_t* out) = 0;

  // ---- Rock Ridge and large files (dispids from 120; not persisted) ----
  // RockRidge (dispid 120, default rrNone, so the image is plain ISO9660/Joliet). With Rock
  // Ridge, directories deeper than 8 levels move into RR_MOVED (".rr_moved" in Rock Ridge) with
  // links in their places, symbolic links are recorded as links, and an import reads the Rock
  // Ridge of the old session (names, modes, owners, times, links) from whichever writer made
  // it: a disc whose ISO9660 tree carries Rock Ridge is imported from that tree even when the
  // Joliet tree is asked for, as its names are complete. Values other than 0, 1, 2 count as 1.
  virtual HRESULT get_RockRidge(eRockRidge* out) = 0;
  virtual HRESULT put_RockRidge(eRockRidge value) = 0;
  // FollowLinks (dispid 160, default false, not persisted): CloneDirectoryToISO takes what a
  // symbolic link points to only while that stays inside the folder being cloned; true takes it
  // wherever it leads. Any link not taken is recorded as a link with Rock Ridge, else left out.
  virtual HRESULT get_FollowLinks(VARIANT_BOOL* out) = 0;
  virtual HRESULT put_FollowLinks(VARIANT_BOOL value) = 0;
  // What the last CloneDirectoryToISO found and did not take (dispid 161), index from 0: the
  // source path, the image path it would have had, the reason (0 a file the image refused, 1 a
  // folder that could not be read, 2 a link out of the sources not recorded, 3 a link to
  // nothing, 4 a FIFO, socket or device node; 5 an item taken whose name holds bytes outside
  // printable ASCII or * : ; ? \ a host may want to mention), the kind of source ("a FIFO",
  // "a character device" ...) and the system's reason text when there is one. The source path
  // travels byte for byte (PathToUtf16). False past the last.
  virtual HRESULT GetISOCloneLeftOut(int32_t index, BSTR* sourcePath, BSTR* destPath,
                                     int32_t* reason, BSTR* kind, BSTR* why, VARIANT_BOOL* out) = 0;
  // POSIX attributes of an item as Rock Ridge records them: mode (type bits included), owner,
  // group and, for a symbolic link, its target. False (and 0, "") for an unknown path or an
  // item without attributes of its own (imported without Rock Ridge, or made by the image).
  virtual HRESULT GetISOItemPosix(BSTR_IN destPath, int32_t* mode, int32_t* uid, int32_t* gid,
                                  BSTR* linkTarget, VARIANT_BOOL* out) = 0;
  // Size in bytes of a file (0 for a directory or an unknown path); events carry sizes as a
  // 32-bit long, limited to 2^31 - 1, so a host asks here for the sizes of larger files.
  virtual HRESULT GetISOItemSize(BSTR_IN destPath, double* out) = 0;

  // ---- Disc layout (the system's own entries, dispids 130 to 142) ----
  // What the disc in the open drive says about itself, as any reader sees it: the table of
  // contents (READ TOC format 0) with the sessions of the full TOC (format 2), each track's
  // pre-gap as its Q sub-channel shows it (READ CD), its ISRC and the media catalogue number
  // (READ SUB-CHANNEL) and the CD-TEXT of the lead-in (format 5). ReadDiscTOC reads it all
  // once; the other entries answer from that read and send nothing. False without an open
  // drive or when the disc has no table of contents (blank, no medium); the entries below then
  // answer 0, false or "".
  virtual HRESULT ReadDiscTOC(VARIANT_BOOL* out) = 0;
  // Tracks in the table of contents; the entries below take a 1-based index into it.
  virtual HRESULT GetTOCTrackCount(int32_t* out) = 0;
  // The track's number on the disc (1..99); 0 for an index outside 1..count.
  virtual HRESULT GetTOCTrackNumber(int32_t index, int32_t* out) = 0;
  virtual HRESULT IsTOCTrackAudio(int32_t index, VARIANT_BOOL* out) = 0;
  // Index 1 of the track (LBA).
  virtual HRESULT GetTOCTrackStart(int32_t index, int32_t* out) = 0;
  // Blocks from index 1 to the next track's index 1 (or the session's lead-out).
  virtual HRESULT GetTOCTrackLength(int32_t index, int32_t* out) = 0;
  // Blocks of index 0 before index 1: 150 for a session's first track (plus any blocks before
  // track 1's index 1); 0 when the drive cannot read the sub-channel.
  virtual HRESULT GetTOCTrackPreGap(int32_t index, int32_t* out) = 0;
  virtual HRESULT GetTOCTrackSession(int32_t index, int32_t* out) = 0;
  // 12 characters, "" when the track carries no ISRC.
  virtual HRESULT GetTOCTrackISRC(int32_t index, BSTR* out) = 0;
  // Start of the last session's lead-out (LBA).
  virtual HRESULT GetTOCLeadOut(int32_t* out) = 0;
  // The media catalogue number (13 digits), "" when the disc carries none.
  virtual HRESULT GetDiscCatalogNumber(BSTR* out) = 0;
  // A CD-TEXT item of the first text block: track 0 is the disc, 1..99 a track number; packType
  // 0x80 title, 0x81 performer, 0x82 songwriter, 0x83 composer, 0x84 arranger, 0x85 message,
  // 0x86 disc identification, 0x87 genre, 0x8E UPC/EAN or ISRC. "" when there is none.
  virtual HRESULT GetCDTextItem(int32_t track, int32_t packType, BSTR* out) = 0;
  // The 18-byte CD-TEXT packs the drive answered (0 when the disc has no CD-TEXT).
  virtual HRESULT GetCDTextPackCount(int32_t* out) = 0;
  // ---- Disc at once (dispids 150 to 156; not persisted) ----
  // WriteMethod (dispid 150, property): wmTrackAtOnce (the default), wmSessionAtOnce or wmRaw
  // for the next WriteDisc or WriteISOImage; other values are ignored. Disc at once records a
  // single closed session on a blank CD (data or audio; raw takes audio only) or a closed
  // DVD-R, -RW or +R. CD-TEXT, ISRCs and a catalogue number need disc at once: with
  // wmTrackAtOnce, WriteDisc of an audio list that carries any of them answers false.
  virtual HRESULT get_WriteMethod(eWriteMethod* out) = 0;
  virtual HRESULT put_WriteMethod(eWriteMethod value) = 0;
  // Blocks of silence before an audio track's sound (151): 150 (2 s) by default; 0 to 4500
  // for tracks 2 on (0 records them gapless), always 150 for track 1. False for another value
  // or track, or while a recording streams the list.
  virtual HRESULT SetAudioTrackPreGap(int32_t track, int32_t blocks, VARIANT_BOOL* out) = 0;
  // 152: the track's pre-gap in blocks, -1 for no such track.
  virtual HRESULT GetAudioTrackPreGap(int32_t track, int32_t* out) = 0;
  // A pre-gap of sound (157): the sound file plays before the track's index 1 in place of the
  // silence, as long as it lasts (a ripped disc's index 0 with audio); the pre-gap is then its
  // length. Disc at once, every pre-gap of tracks 2 on is recorded as the track's index 0; with
  // track at once it plays at the start of the track. SetAudioTrackPreGap makes it silence
  // again. False for track 1, a file the decoder (or the WAV reader) cannot read as CD audio,
  // no such track, or while a recording streams the list.
  virtual HRESULT SetAudioTrackPreGapFile(int32_t track, BSTR_IN fileName, VARIANT_BOOL* out) = 0;
  // CD-TEXT of the disc (track 0) or an audio track (153), recorded in English and ISO 8859-1;
  // "" removes the item. False for a text CD-TEXT cannot carry (a character outside ISO 8859-1,
  // a control character, more than 160 characters; the log says which) or no such track.
  // Disc at once, a track's title and performer default to its sound file's title and artist
  // tags (cut to 160 characters, left out when CD-TEXT cannot carry them); track at once
  // records no tags. On a drive without raw P-W, texts that come only from tags are not
  // recorded and the recording goes on.
  virtual HRESULT SetCDText(int32_t track, eCDTextField item, BSTR_IN text, VARIANT_BOOL* out) = 0;
  // 154: the item as set, "" when it is not.
  virtual HRESULT GetCDText(int32_t track, eCDTextField item, BSTR* out) = 0;
  // The ISRC of an audio track (155), "CC-OOO-YY-NNNNN" with or without the hyphens; ""
  // removes it. False for a text that is no ISRC or no such track.
  virtual HRESULT SetAudioTrackISRC(int32_t track, BSTR_IN isrc, VARIANT_BOOL* out) = 0;
  // The disc's media catalogue number (156): 13 digits of an EAN-13 with a right check digit;
  // "" removes it.
  virtual HRESULT SetCatalogNumber(BSTR_IN ean13, VARIANT_BOOL* out) = 0;

  // ---- Checksum manifest ----
  // Hashes (SHA-256) every file of the image that comes from a host file and puts the list in
  // the image's root as SHA256SUMS, in sha256sum's format, replacing any earlier one; lines of
  // an imported manifest for imported files still in the image are kept (read from the open
  // drive). Call it after the last item is added. False when a file cannot be read (the image
  // keeps no manifest then).
  virtual HRESULT AddChecksumManifest(VARIANT_BOOL* out) = 0;
  // Checks the files of a disc against its SHA256SUMS without their sources: the last session
  // of the open drive's disc when imageFile is empty, else the image file. Raises
  // FileVerifyStart, FileVerifyStatus (the item's path, "SHA256SUMS" as the source,
  // fvsComparing while reading, then fvsMatched, fvsNoMatch or fvsReadingDiscError; the cancel
  // flag stops the check) and FileVerifyComplete. out: the number of files that did not match,
  // or -1 when there is no manifest to check against (why says so, in words).
  virtual HRESULT CheckChecksums(BSTR_IN imageFile, BSTR* why, int32_t* out) = 0;

  // ---- Host-thread event delivery (C++ hosts; not reached through Invoke) ----
  // Handles the engine messages waiting now; events are raised from inside these calls.
  virtual HRESULT PumpEvents(int32_t* handled) = 0;
  // Waits up to timeoutMs for a message, then handles what waits.
  virtual HRESULT WaitEvents(int32_t timeoutMs, int32_t* handled) = 0;
  // A descriptor that is readable while messages wait (for hosts with their own poll loop);
  // -1 when there is none.
  virtual HRESULT GetEventFd(int32_t* fd) = 0;
};
