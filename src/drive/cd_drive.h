#pragma once
// CCDDrive: one optical drive. It turns each request of the upper layers into one MMC command
// sent through the borrowed transport, decodes the sense data of a failed command into its
// sense record, and writes one log entry per command. It never issues a command by itself.
//
// Lifetime: the transport and the log are borrowed from the drive manager and must outlive the
// drive. Threading: the host thread's media calls and a recording's worker threads may use one
// drive at the same time. Their commands are serialised by the transport; the holds of the
// device are counted under the drive's own lock (HoldDevice), so one thread's release never
// closes the device another still holds. The disc information record is read into a local
// record and published in one step under the record lock; readers that may run beside another
// thread take a copy (DiscInfo), so no reader ever sees a record cleared for a read in flight.
// The sense record is kept per calling thread: a command's sense belongs to the thread that
// sent it, so a host command failing during a recording cannot change what the writer reports
// for its own failed command. The TOC, ATIP and capability caches are plain fields. The writer
// classes derive from it and continue the list of virtual operations. The one command it sends
// again by itself is one a unit attention stopped (see Transmit).

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "device/interface_layer.h"
#include "drive/disc_info.h"
#include "drive/drive_types.h"
#include "drive/sense.h"
#include "platform/mutex.h"

class CLog;

inline constexpr uint32_t kCapabilitiesPageLength = 26;
inline constexpr uint32_t kWriteModePageLength = 56;
inline constexpr uint32_t kUnderrunPageLength = 16;
inline constexpr uint32_t kInquiryLength = 36;

inline constexpr uint32_t kDefaultTimeout = 30;    // seconds, ordinary commands
inline constexpr uint32_t kReadDataTimeout = 200;  // READ(10)
inline constexpr uint32_t kLongCommandTimeout =
    1800;  // SYNCHRONIZE CACHE, closing, blanking, formatting

// WaitUntilReady polls every 250 ms while the drive says it is becoming ready. It gives up
// after as many polls as fit into the longest command time-out (1800 s), so a drive that never
// leaves that state cannot hang the caller: 1800 s / 250 ms = 7200 polls.
inline constexpr uint32_t kWaitUntilReadyPauseMs = 250;
inline constexpr uint32_t kWaitUntilReadyMaxPolls =
    kLongCommandTimeout * 1000 / kWaitUntilReadyPauseMs;
inline constexpr uint32_t kWaitReadyPauseMs = 50;
inline constexpr uint32_t kWaitForDiscInfoPauseMs = 100;
inline constexpr uint32_t kWaitForDiscInfoAttempts = 500;
// A drive reports at most one unit attention of each kind (reset, medium change, mode
// parameters changed) before it runs the command.
inline constexpr int kUnitAttentionResends = 3;

// The percent done (0 to 100) that the sense-key-specific progress indication of a NOT READY
// answer carries (bytes 15 to 17 of 18 bytes of fixed-format sense, of 65536), or -1 when the
// sense carries none.
inline constexpr uint8_t kProgressSenseLength = 18;
int32_t ProgressPercent(const uint8_t* sense18);

// While one lives, each poll of WaitUntilReady on the thread that made it that finds the drive
// not ready asks the drive for its progress (REQUEST SENSE: the indication lies beyond the 16
// bytes of sense a command returns) and hands it (ProgressPercent) to the observer: the close
// and erase threads pass it on to the host. Scopes nest; each thread has its own.
class CReadinessProgressScope {
 public:
  explicit CReadinessProgressScope(std::function<void(int32_t)> observer);
  ~CReadinessProgressScope();
  CReadinessProgressScope(const CReadinessProgressScope&) = delete;
  CReadinessProgressScope& operator=(const CReadinessProgressScope&) = delete;
  // True when the calling thread has a scope.
  static bool Active();
  // Hands a poll's progress to the innermost scope of the calling thread, if any.
  static void Report(int32_t percent);

 private:
  std::function<void(int32_t)> m_observer;
  CReadinessProgressScope* m_outer;
};

// The eleven flags of the feature probe, in this order.
struct CFeatureFlags {
  int32_t rwSubChannel = 0;
  int32_t raw = 0;
  int32_t rawPW = 0;
  int32_t packedPW = 0;
  int32_t rawMultiSession = 0;
  int32_t sessionAtOnce = 0;
  int32_t dvdPlusRWWrite = 0;
  int32_t dvdPlusRWrite = 0;
  int32_t dvdMinusRWWrite = 0;
  int32_t underrunProtection = 0;
  int32_t switchableUnderrunPage = 0;
};

// GetPlayStatus answers: 0 playing, 1 paused, 2 command failed, 4 anything else.
inline constexpr int32_t kPlayStatusPlaying = 0;
inline constexpr int32_t kPlayStatusPaused = 1;
inline constexpr int32_t kPlayStatusFailed = 2;
inline constexpr int32_t kPlayStatusOther = 4;

// What a drive knows besides its address and its locked records: plain values, so that a copy
// of the drive is one assignment and a member added here cannot be left out of it.
struct CDriveState {
  std::string m_vendor;
  std::string m_model;
  std::string m_revision;
  int32_t m_bufferSize = 0;
  int32_t m_currentReadSpeed = 1;
  int32_t m_maxReadSpeed = 1;
  int32_t m_maxWriteSpeed = 0;
  int32_t m_currentWriteSpeed = 0;
  CTocRecord m_toc;
  CInterfaceLayer* m_transport = nullptr;  // borrowed
  int32_t m_playPositionMemo = 0;
  uint8_t m_capabilitiesPage[kCapabilitiesPageLength] = {};
  CLog* m_log = nullptr;  // borrowed
  BOOL m_loggingEnabled = 0;
  BOOL m_capabilitiesValid = 0;
  CAtipRecord m_atip;
  CFeatureFlags m_featureFlags;
  std::function<void(uint32_t)> m_pause;
};

class CCDDrive : public CDriveAddress, protected CDriveState {
 public:
  CCDDrive() = default;
  CCDDrive(const CCDDrive& other);
  CCDDrive& operator=(const CCDDrive& other);
  // Copies the whole drive state (address, CDriveState, hold count, disc information and sense
  // records) from another drive; the factory uses it to replace the probe. No other
  // thread may use either drive meanwhile.
  void CopyStateFrom(const CCDDrive& other);

  ~CCDDrive() override = default;
  virtual BOOL InitializeFrom(const CCDDrive& drive);
  virtual BOOL InitializeAt(CInterfaceLayer* transport, uint8_t adapter, uint8_t target,
                            uint8_t lun, CLog* log);
  virtual BOOL Initialize(CInterfaceLayer* transport, char letter, CLog* log);
  virtual void EnableLog(BOOL flag);
  virtual char GetLetter() const;
  virtual std::string GetModel() const;
  virtual std::string GetVendor() const;
  virtual std::string GetRevision() const;
  // The sense of the calling thread's last failed command on this drive (or its last
  // ClearSense); a fresh record for a thread that has had none. Only the calling thread changes
  // it, so the pointer stays valid and race-free on that thread.
  virtual CSenseRecord* GetSenseRecord();
  virtual BOOL GetCapabilityFlag(eCapabilities capability) const;
  virtual BOOL IsCapabilitiesValid() const;
  virtual int32_t GetBufferSize() const;
  virtual int32_t GetCurrentReadSpeed() const;
  virtual BOOL SetReadSpeed(uint16_t speed);
  virtual int32_t GetMaxReadSpeed() const;
  virtual int32_t GetMaxWriteSpeed();
  virtual int32_t GetLoadingMechanism();
  virtual BOOL ResetWriteModePage();
  // Buffer holds 56 bytes.
  virtual BOOL GetWriteModePage(uint8_t* buffer56, uint8_t* outLength, uint8_t pageControl);
  virtual BOOL SetWriteModePage(const uint8_t* buffer, uint8_t length);
  // Buffer holds 16 bytes.
  virtual BOOL GetBufferUnderrunModePage(uint8_t* buffer16, uint8_t* outLength,
                                         uint8_t pageControl);
  virtual BOOL SetBufferUnderrunModePage(const uint8_t* buffer, uint8_t length);
  // 0 for a plain drive; writers override.
  virtual uint32_t GetFreeBlocks();
  // 0 for a plain drive; writers override.
  virtual uint32_t GetNextWritableAddress();
  // Last logical block address, 0 on failure.
  virtual uint32_t ReadCapacity();
  // TEST UNIT READY into the caller's sense buffer (length bytes, at most 16).
  virtual BOOL IsReady(uint8_t* sense, uint32_t length);
  virtual BOOL IsReady();
  virtual BOOL WaitUntilReady();
  virtual BOOL WaitForDiscInfo();
  virtual BOOL Pause();
  virtual BOOL Resume();
  virtual BOOL Stop();
  virtual BOOL PlayRange(uint32_t start, uint32_t end);
  virtual BOOL PlayTrack(uint32_t number);
  virtual BOOL Eject(BOOL immediate);
  virtual BOOL Load(BOOL immediate);
  virtual BOOL LoadStart();
  virtual BOOL Lock();
  virtual BOOL Unlock();
  virtual void GetPlayStatus(int32_t* track, int32_t* position, int32_t* status);
  virtual const CTocRecord* GetTableOfContents();
  virtual const CAtipRecord* GetATIPInfo();
  // The live record, for callers that know no other thread uses the drive; a reader that
  // may run beside a recording takes DiscInfo() instead.
  virtual const CDiscInfoRecord* GetDiscInfo() const;
  virtual BOOL ReadTableOfContents();
  virtual BOOL ReadATIPInfo();
  // AddressType 1 = track number, anything else = session number.
  virtual BOOL ReadTrackInfo(CTrackInfoRecord* record, uint32_t addressType, uint32_t number);
  // The DVD writer overrides this to tell the DVD book types apart. The record is published
  // once, complete, when the read has ended (not valid and mtNotLoaded when it failed).
  virtual BOOL ReadDiscInfo();
  virtual BOOL RefreshDiscInfo();
  virtual BOOL WaitReady(uint32_t count);
  virtual BOOL ReZeroDrive();
  virtual BOOL RequestSense(uint8_t* buffer, uint8_t length);
  virtual BOOL SyncCache(uint32_t timeoutSeconds);
  virtual BOOL SetAudioSectorSize();
  virtual BOOL SetDataSectorSize();
  virtual eCDError ReadCD(uint32_t lba, uint16_t blocks, void* buffer, uint32_t length);
  virtual BOOL ReadData(uint32_t lba, uint16_t blocks, void* buffer, uint32_t length);
  virtual BOOL SetReadSectorSize(uint16_t size);

  // Non-virtual operations.
  BOOL GetInquiryData();
  BOOL GetDriveCapabilitiesPage(BOOL refreshFeatures);
  // Reads one feature descriptor (code, version/current, additional length, data) into buffer;
  // length is in/out: 0 on failure, unchanged on success.
  BOOL GetConfiguration(uint16_t feature, uint8_t* buffer, uint32_t* length);
  // The current profile of GET CONFIGURATION's header (bytes 6..7: 0008h CD-ROM, 0009h CD-R,
  // 000Ah CD-RW, 0010h DVD-ROM, 0011h DVD-R, 0013h/0014h DVD-RW, 001Ah DVD+RW, 001Bh DVD+R...);
  // 0 without a medium, or when the drive does not answer the command.
  uint16_t GetCurrentProfile();
  // The write speeds the drive offers for the loaded medium in kB/s, fastest first: GET
  // PERFORMANCE's write speed descriptors (type 03h); where the drive refuses the command, the
  // write speed descriptors of page 2Ah, else that page's fastest write speed alone. Empty
  // without a medium or a drive that says nothing (write_speeds.cpp).
  std::vector<uint32_t> GetWriteSpeeds();
  // The disc's layout beyond the table of contents (disc_layout.h puts them together).
  // READ TOC format 2 (full TOC: the lead-in Q entries of every session) or 5 (the CD-TEXT
  // packs of the lead-in): the response without its 4-byte header. The header is read first
  // for the length, then the whole response; a disc without CD-TEXT fails format 5.
  BOOL ReadTocFormat(uint8_t format, std::vector<uint8_t>* body);
  // READ SUB-CHANNEL, media catalogue number: 13 digits, or "" when the disc carries none.
  BOOL ReadMediaCatalogNumber(std::string* mcn);
  // READ SUB-CHANNEL, the ISRC of a track: 12 characters, or "" when the track carries none.
  BOOL ReadTrackISRC(uint8_t track, std::string* isrc);
  // READ CD of one block's formatted Q sub-channel into q16: the 10 Q bytes as recorded (BCD
  // numbers), the CRC, then 4 bytes the drive leaves 0.
  BOOL ReadSubChannelQ(int32_t lba, uint8_t* q16);
  // One more holder; the first opens the device and sets keep-open. 0: one holder less; the
  // last (or a release with no holder) clears keep-open and closes the device.
  void HoldDevice(BOOL flag);
  // The drive log entry; data (optional) is dumped as "Sense Data: ".
  void LogEntry(const std::string& message, const uint8_t* data = nullptr,
                uint32_t dataLength = 0) const;
  // Into the calling thread's sense record.
  void DecodeSense(const uint8_t* sense16) { ThreadSense().Decode(sense16); }
  void ClearSense() { ThreadSense().ClearSense(); }

  // The disc information as last published, copied under the record lock.
  CDiscInfoRecord DiscInfo() const;
  // Replaces the published record in one step.
  void PublishDiscInfo(const CDiscInfoRecord& record);
  // Sends one CDB through the transport, 16 sense bytes into sense. A command answered UNIT
  // ATTENTION (power on or reset, medium changed, parameters changed) was not run, and each
  // attention is reported once: it is sent again, as burning programs do, up to
  // kUnitAttentionResends times. A command that records on or erases the medium is not: the
  // disc or the write parameters it was meant for may be gone, so the recording stops there.
  BOOL Transmit(const uint8_t* cdb16, uint8_t cdbLength, void* data, uint32_t dataLength,
                BOOL toDevice, uint8_t* sense, uint32_t timeoutSeconds);
  // READ DISC INFORMATION into the caller's record (cleared first; valid and mtCD / mtCDRW on
  // success), publishing nothing: a caller that adds to the record publishes it when complete.
  BOOL ReadDiscInfoInto(CDiscInfoRecord* record);

  const uint8_t* GetCapabilitiesPage() const { return m_capabilitiesPage; }
  const CFeatureFlags& GetFeatureFlags() const { return m_featureFlags; }
  int32_t GetCurrentWriteSpeedField() const { return m_currentWriteSpeed; }
  CInterfaceLayer* GetTransport() const { return m_transport; }
  CLog* GetLog() const { return m_log; }
  BOOL IsLogEnabled() const { return m_loggingEnabled; }
  // The live record, like GetDiscInfo: for single-threaded callers (tests) only.
  CDiscInfoRecord* MutableDiscInfo() { return &m_discInfo; }
  // The records as last read, without a command.
  const CTocRecord& GetTocRecord() const { return m_toc; }
  const CAtipRecord& GetAtipRecord() const { return m_atip; }

  // The pause between polls; replaceable so tests of the bounded loops run without sleeping.
  void SetPauseFunction(std::function<void(uint32_t)> pause) { m_pause = std::move(pause); }

 protected:
  enum class eLog { kBoth, kSuccessOnly, kFailureOnly, kNone };
  // Sends one CDB (cdb16 zero beyond cdbLength). On failure the sense is decoded (unless
  // decode is false) and a failure line is logged with the 16 sense bytes.
  BOOL Issue(const char* operation, const uint8_t* cdb16, uint8_t cdbLength, void* data,
             uint32_t dataLength, BOOL toDevice, uint32_t timeoutSeconds, eLog log,
             const char* failureText = nullptr, bool decode = true, uint8_t* senseOut = nullptr);
  void PauseMs(uint32_t ms) const;
  void RunFeatureProbe();
  // The mode page read and write of the page operations: retried, the sense decoded on each
  // failed attempt, the outcome logged under the operation's name.
  BOOL SenseModePage(const char* operation, uint8_t pageCode, uint8_t* buffer, uint8_t length,
                     uint8_t* outLength, uint8_t pageControl);
  BOOL SelectModePage(const char* operation, const uint8_t* buffer, uint8_t length);
  // Both of them: send (which fills the 16 sense bytes on failure) is retried, the sense decoded
  // on each failed attempt, and the outcome logged under the operation's name.
  BOOL RetryModeCommand(const char* operation, const std::function<bool(uint8_t* sense)>& send);
  // The calling thread's sense record, made fresh on its first use.
  CSenseRecord& ThreadSense();
  // Drops the calling thread's sense record; a worker calls it as it ends, so records of ended
  // threads do not pile up and a later thread given the same id starts fresh.
  void ForgetThreadSense();

  CDiscInfoRecord m_discInfo GUARDED_BY(m_recordLock);  // for writes and for copies
  // One per thread that used the drive. The map changes under m_recordLock; each record's value
  // is changed and read only by its own thread (map nodes stay where they are).
  std::map<std::thread::id, CSenseRecord> m_senseRecords;

  mutable CMutex m_holdLock;
  int32_t m_holdCount GUARDED_BY(m_holdLock) = 0;
  // Never held across a command: only for publishing and copying records.
  mutable CMutex m_recordLock;
};

// Keeps the device open for a group of commands and closes it on every exit path.
class CHoldDevice {
 public:
  explicit CHoldDevice(CCDDrive& drive) : m_drive(drive) { m_drive.HoldDevice(1); }
  ~CHoldDevice() { m_drive.HoldDevice(0); }
  CHoldDevice(const CHoldDevice&) = delete;
  CHoldDevice& operator=(const CHoldDevice&) = delete;

 private:
  CCDDrive& m_drive;
};
