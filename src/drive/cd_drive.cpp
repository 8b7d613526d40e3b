/*
 * Builds the command blocks for one optical drive, sends them and keeps the replies as cached
 * state such as identity, speeds, table of contents and disc information. Most commands go through
 * Issue, which lets Transmit send them and then decodes and logs the outcome; mode pages go to the
 * transport's mode helpers with their own retries. Sense records are kept per thread, so callers
 * on different threads do not overwrite each other's error. One of the initialising methods has to
 * run first, because it sets the transport and fills the cache that later answers rest on.
 */
#include "drive/cd_drive.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "diag/log.h"
#include "mmc/mmc_format.h"
#include "platform/endian.h"
#include "platform/local_time.h"
#include "platform/sync.h"

namespace {

// MMC opcodes.

constexpr int kModePageAttempts = 10;

// Sense key 2 with ASC 04h: LOGICAL UNIT NOT READY, any qualifier.
bool IsBecomingReady(const uint8_t* sense) {
  return sense[2] == sense_code::kKeyNotReady && sense[12] == sense_code::kAscNotReady;
}
// NOT READY, medium not present (tray open or closed): waiting does not bring a disc.
bool IsMediumNotPresent(const uint8_t* sense) {
  return (sense[2] & 0x0F) == sense_code::kKeyNotReady && sense[12] == sense_code::kAscNoMedium;
}

// Sense key 6, UNIT ATTENTION: the drive did not run the command.
bool IsUnitAttention(const uint8_t* sense) { return (sense[2] & 0x0F) == 0x06; }

// Commands that record on, close or erase the medium.
bool ChangesMedium(uint8_t op) {
  // Transmit does not repeat the opcodes listed here. A new command that alters the disc belongs
  // in this list, or a unit attention could make it run a second time.
  switch (op) {
    case opcode::kFormatUnit:
    case opcode::kWrite10:
    case opcode::kWriteAndVerify10:
    case opcode::kReserveTrack:
    case opcode::kCloseTrackSession:
    case opcode::kSendCueSheet:
    case opcode::kBlank:
    case opcode::kWrite12:
      return true;
    default:
      return false;
  }
}

// Inquiry fields have a fixed width and are padded with blanks. The text is cut at the first NUL
// and then loses its trailing spaces, so "CD-RW   " becomes "CD-RW" while blanks inside a name
// stay.
std::string StripTrailingBlanks(const uint8_t* p, size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  const size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string Line(const char* op, const char* outcome) {
  return std::string("CCDDrive::") + op + " - " + outcome;
}

}  // namespace

// ---------------------------------------------------------------- copying

CCDDrive::CCDDrive(const CCDDrive& other) : CDriveAddress(other) { CopyStateFrom(other); }

CCDDrive& CCDDrive::operator=(const CCDDrive& other) {
  if (this != &other) CopyStateFrom(other);
  return *this;
}

// No two of these locks are held at once, so two threads copying a pair of drives in opposite
// directions cannot deadlock. In return, the hold count, disc information and sense records may
// stem from slightly different moments.
void CCDDrive::CopyStateFrom(const CCDDrive& o) {
  static_cast<CDriveAddress&>(*this) = o;
  static_cast<CDriveState&>(*this) = o;
  // The locked parts are read under the other drive's locks and written under this one's.
  int32_t holds = 0;
  {
    CMutexLock lock(o.m_holdLock);
    holds = o.m_holdCount;
  }
  {
    CMutexLock lock(m_holdLock);
    m_holdCount = holds;
  }
  PublishDiscInfo(o.DiscInfo());
  std::map<std::thread::id, CSenseRecord> senses;
  {
    CMutexLock lock(o.m_recordLock);
    senses = o.m_senseRecords;
  }
  {
    CMutexLock lock(m_recordLock);
    m_senseRecords = std::move(senses);
  }
}

// ---------------------------------------------------------------- plumbing

void CCDDrive::PauseMs(uint32_t ms) const {
  // A pause function that has been set replaces the real sleep, so all the polling loops below can
  // run without waiting.
  if (m_pause) {
    m_pause(ms);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

// One entry is several writes, and each takes the log's lock on its own, so lines from two threads
// can mix within an entry.
void CCDDrive::LogEntry(const std::string& message, const uint8_t* data,
                        uint32_t dataLength) const {
  if (!m_loggingEnabled || m_log == nullptr) return;
  const CSystemTime t = GetLocalTime();
  char buf[512];
  std::snprintf(buf, sizeof buf, "Time: %u/%u/%u - %u:%u:%u:%u", unsigned{t.month}, unsigned{t.day},
                unsigned{t.year}, unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second},
                unsigned{t.milliseconds});
  m_log->WriteLine(buf);
  m_log->WriteLine(message + "  - " + std::string(1, driveLetter) + ": " + m_vendor + " " +
                   m_model + " - " + m_revision);
  m_log->WriteLabelledNumber("Thread #: ", CurrentThreadId());
  if (data != nullptr) m_log->WriteHex("Sense Data: ", data, dataLength);
  m_log->WriteLine(CLog::kSeparator);
}

// The common path for a command: send, hand out the sense, decode a failure into the calling
// thread's record, then log as the eLog value asks. A failureText replaces the whole standard
// line, not just its outcome. Passing decode as false keeps the sense out of the thread's record.
BOOL CCDDrive::Issue(const char* operation, const uint8_t* cdb16, uint8_t cdbLength, void* data,
                     uint32_t dataLength, BOOL toDevice, uint32_t timeoutSeconds, eLog log,
                     const char* failureText, bool decode, uint8_t* senseOut) {
  uint8_t sense[kSenseLength] = {};
  const BOOL ok = Transmit(cdb16, cdbLength, dataLength ? data : nullptr, dataLength, toDevice,
                           sense, timeoutSeconds);
  // Copied on success as well, so the caller's buffer is filled in either outcome.
  if (senseOut != nullptr) std::memcpy(senseOut, sense, kSenseLength);
  if (ok) {
    if (log == eLog::kBoth || log == eLog::kSuccessOnly) LogEntry(Line(operation, "Success."));
    return TRUE;
  }
  if (decode) DecodeSense(sense);
  if (log == eLog::kBoth || log == eLog::kFailureOnly) {
    LogEntry(failureText ? std::string(failureText) : Line(operation, "Failed."), sense,
             kSenseLength);
  }
  return FALSE;
}

// A unit attention means that the drive reported an event instead of running the command, so the
// same command is sent again, at most kUnitAttentionResends times after the first. Commands that
// alter the medium are left to the caller to repeat.
BOOL CCDDrive::Transmit(const uint8_t* cdb16, uint8_t cdbLength, void* data, uint32_t dataLength,
                        BOOL toDevice, uint8_t* sense, uint32_t timeoutSeconds) {
  if (m_transport == nullptr) return FALSE;
  for (int resends = 0;; ++resends) {
    // Cleared for each send, because a transport may fail without touching the sense, for example
    // when the device cannot be opened; an old unit attention would then cause another resend.
    std::memset(sense, 0, kSenseLength);
    if (m_transport->Execute(cdb16, *this, cdbLength, data, dataLength, toDevice, sense,
                             timeoutSeconds))
      return TRUE;
    // A failed OS call carries FFh in sense byte 2. Its low four bits are Fh, not 6, so it is
    // returned at once and not sent again.
    if (!IsUnitAttention(sense) || resends == kUnitAttentionResends || ChangesMedium(cdb16[0]))
      return FALSE;
    LogEntry("CCDDrive::Transmit - Unit attention, sent again.", sense, kSenseLength);
  }
}

// ---------------------------------------------------------------- initialisation

BOOL CCDDrive::InitializeFrom(const CCDDrive& drive) {
  // Only the transport, the log and the address are taken over. The handle, the keep-open flag and
  // the hold count stay this drive's own, and identity and capabilities are asked from the device
  // again.
  m_transport = drive.m_transport;
  m_log = drive.m_log;
  hostAdapter = drive.hostAdapter;
  lun = drive.lun;
  target = drive.target;
  driveLetter = drive.driveLetter;
  if (!GetInquiryData()) return 0;
  GetDriveCapabilitiesPage(1);
  return 1;
}

BOOL CCDDrive::InitializeAt(CInterfaceLayer* transport, uint8_t adapter, uint8_t targetId,
                            uint8_t lunId, CLog* log) {
  m_transport = transport;
  hostAdapter = adapter;
  target = targetId;
  lun = lunId;
  m_log = log;
  if (!GetInquiryData()) return 0;
  GetDriveCapabilitiesPage(1);
  return 1;
}

BOOL CCDDrive::Initialize(CInterfaceLayer* transport, char letter, CLog* log) {
  m_transport = transport;
  m_log = log;
  if (m_transport == nullptr || !m_transport->GetDriveAddressByLetter(letter, *this)) {
    LogEntry("CCDDrive::Initialize (1) - SetDriveParameters Failed.");
    return 0;
  }
  // The address lookup has to come before the device is held: the pass-through transport opens by
  // the letter set there, and its lookup zeroes the handle, which would lose one that was already
  // open.
  CHoldDevice hold(*this);
  if (!GetInquiryData()) return 0;
  GetDriveCapabilitiesPage(1);  // a drive without page 2Ah is still a drive
  return 1;
}

void CCDDrive::EnableLog(BOOL flag) { m_loggingEnabled = flag; }
char CCDDrive::GetLetter() const { return driveLetter; }
std::string CCDDrive::GetModel() const { return m_model; }
std::string CCDDrive::GetVendor() const { return m_vendor; }
std::string CCDDrive::GetRevision() const { return m_revision; }
CSenseRecord* CCDDrive::GetSenseRecord() { return &ThreadSense(); }
BOOL CCDDrive::IsCapabilitiesValid() const { return m_capabilitiesValid; }
int32_t CCDDrive::GetBufferSize() const { return m_bufferSize; }
int32_t CCDDrive::GetCurrentReadSpeed() const { return m_currentReadSpeed; }
int32_t CCDDrive::GetMaxReadSpeed() const { return m_maxReadSpeed; }

// Standard inquiry data holds the vendor in bytes 8 to 15, the product in 16 to 31 and the
// revision in 32 to 35. If the command fails, the three strings keep their earlier values.
BOOL CCDDrive::GetInquiryData() {
  uint8_t cdb[16] = {opcode::kInquiry, 0, 0, 0, kInquiryLength};
  uint8_t data[kInquiryLength] = {};
  if (!Issue("GetInquiryData", cdb, 6, data, kInquiryLength, FALSE, kDefaultTimeout,
             eLog::kFailureOnly))
    return 0;
  m_vendor = StripTrailingBlanks(data + 8, 8);
  m_model = StripTrailingBlanks(data + 16, 16);
  m_revision = StripTrailingBlanks(data + 32, 4);
  LogEntry(Line("GetInquiryData", "Success."));  // after parsing, so the entry names the drive
  return 1;
}

// Starts from a cleared page and the 10-byte commands every time, then falls back to the 6-byte
// ones. Passing 1 for refreshFeatures also runs the feature probe, which writes the drive's
// default write parameters back to it, so callers that only want fresh speeds pass 0.
BOOL CCDDrive::GetDriveCapabilitiesPage(BOOL refreshFeatures) {
  std::memset(m_capabilitiesPage, 0, sizeof m_capabilitiesPage);
  m_capabilitiesValid = 0;
  m_bufferSize = 0;
  m_maxReadSpeed = 0;
  m_currentReadSpeed = 0;
  longModeCommands = 1;

  uint8_t sense[kSenseLength] = {};
  uint8_t pageLength = 0;
  // A unit attention (the first command after power on meets one) is no refusal of the form.
  auto read = [&] {
    for (int resends = 0; m_transport != nullptr; ++resends) {
      std::memset(sense, 0, sizeof sense);
      if (m_transport->ModeSense(*this, mode_page::kCapabilities, m_capabilitiesPage,
                                 kCapabilitiesPageLength, &pageLength, sense, 0))
        return true;
      if (!IsUnitAttention(sense) || resends == kUnitAttentionResends) return false;
    }
    return false;
  };
  if (!read()) {
    DecodeSense(sense);
    LogEntry("CCDDrive::GetDriveCapabilitiesPage - 10 Failed.", sense, kSenseLength);
    // A drive that refuses MODE SENSE(10) keeps the 6-byte forms for every later page command.
    longModeCommands = 0;
    if (!read()) {
      DecodeSense(sense);
      LogEntry("CCDDrive::GetDriveCapabilitiesPage - 6 Failed.", sense, kSenseLength);
      return 0;
    }
  }
  m_capabilitiesValid = 1;
  // The page's numbers are big-endian: bytes 08h 00h at offset 12 give a buffer size of 2048. The
  // write speeds below are not cleared at the start, so they keep their last values when a read
  // fails.
  m_bufferSize = LoadBE16(m_capabilitiesPage + 12);
  m_maxReadSpeed = LoadBE16(m_capabilitiesPage + 8);
  m_currentReadSpeed = LoadBE16(m_capabilitiesPage + 14);
  m_maxWriteSpeed = LoadBE16(m_capabilitiesPage + 18);
  m_currentWriteSpeed = LoadBE16(m_capabilitiesPage + 20);

  // The probe comes after the page is stored because it tests the page's bits to decide what to
  // ask.
  if (refreshFeatures == 1) RunFeatureProbe();

  if (m_loggingEnabled && m_log != nullptr) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "Drive Capabilities %c: %s %s", driveLetter, m_vendor.c_str(),
                  m_model.c_str());
    m_log->WriteHex(buf, m_capabilitiesPage, kCapabilitiesPageLength);
    m_log->WriteLine(CLog::kSeparator);
  }
  return 1;
}

// Reads only the 8-byte header, whose last two bytes name the current profile: 00h 0Ah gives
// 000Ah, a CD-RW. A result of 0 stands for a failed command as well as for no current profile.
uint16_t CCDDrive::GetCurrentProfile() {
  uint8_t cdb[16] = {opcode::kGetConfiguration, 0x02};  // one feature: the profile list, 0000h
  uint8_t header[8] = {};
  StoreBE16(cdb + 7, sizeof header);
  if (!Issue("GetConfiguration", cdb, 10, header, sizeof header, FALSE, kDefaultTimeout,
             eLog::kFailureOnly, "CCDDrive::GetConfiguration - Get Length Failed"))
    return 0;
  return LoadBE16(header + 6);
}

// Asks twice: first for the header, to learn how much the drive has, then for header and
// descriptor together. On entry length is the room in buffer; on failure it becomes 0, and on
// success it is left as it was, not set to the bytes copied.
BOOL CCDDrive::GetConfiguration(uint16_t feature, uint8_t* buffer, uint32_t* length) {
  uint8_t cdb[16] = {opcode::kGetConfiguration, 0x02};
  StoreBE16(cdb + 2, feature);
  uint8_t header[8] = {};
  StoreBE16(cdb + 7, sizeof header);
  if (!Issue("GetConfiguration", cdb, 10, header, sizeof header, FALSE, kDefaultTimeout,
             eLog::kFailureOnly, "CCDDrive::GetConfiguration - Get Length Failed")) {
    *length = 0;
    return 0;
  }
  uint32_t d = LoadBE32(header);
  // The length in the header does not count its own 4 bytes, so a value up to 7 leaves less than
  // the 4 bytes that a descriptor header takes. A value of 12 means 8 descriptor bytes and a reply
  // of 16.
  if (d <= 7 || *length == 0) {
    *length = 0;
    return 0;
  }
  uint32_t n = d - 4;
  if (n > *length) n = *length;
  // The allocation length field is 16 bits; the reply cannot be longer than that.
  if (n + 8 > 0xFFFF) n = 0xFFFF - 8;
  std::vector<uint8_t> reply(n + 8, 0);
  StoreBE16(cdb + 7, static_cast<uint16_t>(n + 8));
  if (!Issue("GetConfiguration", cdb, 10, reply.data(), n + 8, FALSE, kDefaultTimeout,
             eLog::kFailureOnly, "CCDDrive::GetConfiguration - Get Feature Failed")) {
    *length = 0;
    return 0;
  }
  d = LoadBE32(reply.data());
  if (d <= 7) {
    *length = 0;
    return 0;
  }
  // A drive without the feature may answer with another descriptor (its profile list) instead
  // of none; that one's bits say nothing about the feature asked for.
  if (n >= 2 && LoadBE16(reply.data() + 8) != feature) {
    *length = 0;
    return 0;
  }
  // Never copy more than was read: the drive may report a longer feature than asked for.
  uint32_t copy = d - 4;
  if (copy > *length) copy = *length;
  if (copy > n) copy = n;
  // A short reply leaves the rest of buffer untouched, so callers clear it beforehand, as
  // RunFeatureProbe does.
  std::memcpy(buffer, reply.data() + 8, copy);
  return 1;
}

CSenseRecord& CCDDrive::ThreadSense() {
  CMutexLock lock(m_recordLock);
  // The reference is used after the lock is released. That works because std::map does not move
  // its entries when other threads add theirs, but it ends when this thread's entry is erased or
  // the map is replaced by a copy.
  return m_senseRecords[std::this_thread::get_id()];
}

void CCDDrive::ForgetThreadSense() {
  CMutexLock lock(m_recordLock);
  // Thread ids can be used again after a thread ends, so a record left behind could turn up as the
  // error of a later thread.
  m_senseRecords.erase(std::this_thread::get_id());
}

void CCDDrive::HoldDevice(BOOL flag) {
  // The host's media calls hold the device while a worker of the writer may hold it too: the
  // device stays open until the last holder lets go. The lock spans the transport call so that
  // one thread's release and another's hold cannot cross between the count and the device.
  CMutexLock lock(m_holdLock);
  // With two holders the count runs 1, 2, 1, 0: the first hold opens the device, the second hold
  // and the first release return early, and the last release closes it.
  if (flag) {
    if (m_holdCount++ > 0) return;  // already open for an earlier holder
  } else if (m_holdCount > 0 && --m_holdCount > 0) {
    return;  // another holder still uses the device
  }
  // A release without a holder still clears and closes, as a lone caller expects.
  if (m_transport) {
    m_transport->SetKeepOpen(*this, flag ? 1 : 0);
  } else {
    // Without a transport there is nothing to open, but the flag is still kept in step with the
    // holders.
    keepOpen = flag ? 1 : 0;
  }
}

// ---------------------------------------------------------------- speeds and pages

BOOL CCDDrive::SetReadSpeed(uint16_t speed) {
  // FFFFh asks the drive for its highest speed, so 0 serves callers as "no limit".
  const uint16_t s = speed == 0 ? 0xFFFF : speed;
  uint8_t cdb[16] = {opcode::kSetCdSpeed};
  StoreBE16(cdb + 2, s);
  // Bytes 4 and 5 are the write speed field of SET CD SPEED, so the request names the same value
  // for writing as for reading.
  StoreBE16(cdb + 4, s);
  if (!Issue("SetReadSpeed", cdb, 12, nullptr, 0, FALSE, kDefaultTimeout, eLog::kBoth)) return 0;
  // The drive may settle on another speed than the one asked for, so the cached speeds are read
  // back. The argument 0 leaves the feature flags and the write parameters alone.
  GetDriveCapabilitiesPage(0);
  return 1;
}

// Flushes the drive's cache before asking, so the call can take as long as the long command
// timeout. Neither result is checked; if the page cannot be read, the last known speed is
// returned.
int32_t CCDDrive::GetMaxWriteSpeed() {
  SyncCache(kLongCommandTimeout);
  GetDriveCapabilitiesPage(0);
  return m_maxWriteSpeed;
}

int32_t CCDDrive::GetLoadingMechanism() {
  if (!GetDriveCapabilitiesPage(1)) return 3;
  // The type sits in the top three bits of byte 6: 29h shifted right by 5 gives 1. The values 3, 6
  // and 7 all come back as 3, as does a page that cannot be read.
  const int32_t m = (m_capabilitiesPage[6] >> 5) & 0x07;
  switch (m) {
    case 0:
    case 1:
    case 2:
    case 4:
    case 5:
      return m;
    default:
      return 3;
  }
}

// Page control 2 asks for the drive's default values; selecting them again undoes whatever was set
// in the write parameters page before. Nothing is written when the defaults cannot be read.
BOOL CCDDrive::ResetWriteModePage() {
  uint8_t page[kWriteModePageLength] = {};
  uint8_t length = 0;
  if (!GetWriteModePage(page, &length, 2)) return 0;
  return SetWriteModePage(page, length);
}

namespace {
// Mode page reads and writes are retried without a pause; only the outcome is logged.
template <typename Attempt>
BOOL Retry(Attempt attempt) {
  for (int i = 0; i < kModePageAttempts; ++i) {
    if (attempt()) return 1;
  }
  return 0;
}
}  // namespace

// Runs send up to kModePageAttempts times and stops at the first success. Each failure is decoded
// into the thread's record, but just one log entry is written at the end, with the sense of the
// last attempt.
BOOL CCDDrive::RetryModeCommand(const char* operation, const std::function<bool(uint8_t*)>& send) {
  uint8_t sense[kSenseLength] = {};
  const BOOL ok = Retry([&] {
    std::memset(sense, 0, sizeof sense);
    if (send(sense)) return true;
    DecodeSense(sense);
    return false;
  });
  if (ok) {
    LogEntry(Line(operation, "Success."));
  } else {
    LogEntry(Line(operation, "Failed."), sense, kSenseLength);
  }
  return ok;
}

BOOL CCDDrive::SenseModePage(const char* operation, uint8_t pageCode, uint8_t* buffer,
                             uint8_t length, uint8_t* outLength, uint8_t pageControl) {
  return RetryModeCommand(operation, [&](uint8_t* sense) {
    // Cleared on every attempt, so the caller finds zeros instead of old content if none succeeds.
    std::memset(buffer, 0, length);
    return m_transport &&
           m_transport->ModeSense(*this, pageCode, buffer, length, outLength, sense, pageControl);
  });
}

// A missing transport counts as a failed attempt, so it ends in FALSE and a log entry with zeroed
// sense.
BOOL CCDDrive::SelectModePage(const char* operation, const uint8_t* buffer, uint8_t length) {
  return RetryModeCommand(operation, [&](uint8_t* sense) {
    return m_transport && m_transport->ModeSelectPage(*this, buffer, length, sense);
  });
}

BOOL CCDDrive::GetWriteModePage(uint8_t* buffer56, uint8_t* outLength, uint8_t pageControl) {
  return SenseModePage("GetWriteModePage", mode_page::kWriteParameters, buffer56,
                       kWriteModePageLength, outLength, pageControl);
}

BOOL CCDDrive::SetWriteModePage(const uint8_t* buffer, uint8_t length) {
  return SelectModePage("SetWriteModePage", buffer, length);
}

BOOL CCDDrive::GetBufferUnderrunModePage(uint8_t* buffer16, uint8_t* outLength,
                                         uint8_t pageControl) {
  return SenseModePage("GetBufferUnderrunModePage", mode_page::kUnderrunProtection, buffer16,
                       kUnderrunPageLength, outLength, pageControl);
}

BOOL CCDDrive::SetBufferUnderrunModePage(const uint8_t* buffer, uint8_t length) {
  return SelectModePage("SetBufferUnderrunModePage", buffer, length);
}

BOOL CCDDrive::SetReadSectorSize(uint16_t size) {
  uint8_t descriptor[8] = {};
  // The block length is the last field of the 8-byte descriptor. It is 24 bits wide, so byte 5
  // stays 0 and the size fills bytes 6 and 7: 2352 is 0930h and gives 09h 30h.
  StoreBE16(descriptor + 6, size);
  uint8_t sense[kSenseLength] = {};
  // Both passes send the same descriptor; Standard and Alternate in the log only tell the first
  // try from the second.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::memset(sense, 0, sizeof sense);
    if (m_transport && m_transport->ModeSelectBlockDescriptor(*this, descriptor, 8, sense))
      return 1;
    DecodeSense(sense);
    LogEntry(attempt == 0 ? "CCDDrive::SetReadSectorSize - Standard Failed."
                          : "CCDDrive::SetReadSectorSize - Alternate Failed.",
             sense, kSenseLength);
  }
  return 0;
}

BOOL CCDDrive::SetAudioSectorSize() {
  // Drives that report UsesCDDACmd keep their block length. The outcome is not passed on: the
  // method returns 1 either way, and a failure shows only in the log and the sense record.
  if (!GetCapabilityFlag(UsesCDDACmd)) SetReadSectorSize(2352);
  return 1;
}

BOOL CCDDrive::SetDataSectorSize() {
  SetReadSectorSize(2048);
  return 1;
}

// ---------------------------------------------------------------- space (writers override)

uint32_t CCDDrive::GetFreeBlocks() { return 0; }
uint32_t CCDDrive::GetNextWritableAddress() { return 0; }

uint32_t CCDDrive::ReadCapacity() {
  uint8_t cdb[16] = {opcode::kReadCapacity};
  uint8_t data[8] = {};
  if (!Issue("ReadCapacity", cdb, 10, data, sizeof data, FALSE, kDefaultTimeout, eLog::kFailureOnly,
             "ReadCapacity Failed."))
    return 0;
  // READ CAPACITY gives the address of the last block, not the number of blocks, so a disc of 1000
  // blocks yields 999. A failed command yields 0.
  return LoadBE32(data);
}

// ---------------------------------------------------------------- readiness

BOOL CCDDrive::IsReady(uint8_t* sense, uint32_t length) {
  uint8_t cdb[16] = {opcode::kTestUnitReady};
  uint8_t full[kSenseLength] = {};
  // Only success is logged, because the waiting loops call this over and over and would fill the
  // log with expected refusals. Failures are still decoded into the thread's record.
  const BOOL ok = Issue("IsReady", cdb, 6, nullptr, 0, FALSE, kDefaultTimeout, eLog::kSuccessOnly,
                        nullptr, true, full);
  if (sense != nullptr) std::memcpy(sense, full, length < kSenseLength ? length : kSenseLength);
  return ok;
}

BOOL CCDDrive::IsReady() { return IsReady(nullptr, 0); }

namespace {
// The innermost scope of the current thread. Being thread-local, it needs no lock, and one
// thread's observer does not hear of another thread's wait.
thread_local CReadinessProgressScope* t_progressScope = nullptr;
}  // namespace

int32_t ProgressPercent(const uint8_t* sense18) {
  // Progress exists only with sense key NOT READY and the valid bit, bit 7 of byte 15, set;
  // otherwise -1 says that it is unknown.
  if ((sense18[2] & 0x0F) != sense_code::kKeyNotReady || !(sense18[15] & 0x80)) return -1;
  // The field counts in 65536ths: 8000h gives 32768 * 100 / 65536 = 50. The highest value, FFFFh,
  // gives 99, so 100 is not returned.
  return static_cast<int32_t>(uint32_t{LoadBE16(sense18 + 16)} * 100 / 65536);
}

CReadinessProgressScope::CReadinessProgressScope(std::function<void(int32_t)> observer)
    : m_observer(std::move(observer)), m_outer(t_progressScope) {
  t_progressScope = this;
}

// Puts back the scope that was active before, so scopes must end in the reverse order of their
// creation and on the thread that created them.
CReadinessProgressScope::~CReadinessProgressScope() { t_progressScope = m_outer; }

bool CReadinessProgressScope::Active() { return t_progressScope != nullptr; }

void CReadinessProgressScope::Report(int32_t percent) {
  if (t_progressScope != nullptr && t_progressScope->m_observer)
    t_progressScope->m_observer(percent);
}

// Polls while the drive says it is becoming ready and gives up at once on any other sense, unlike
// WaitReady, which polls on through other errors. The number of polls is limited, so a drive that
// stays busy ends in 0 too.
BOOL CCDDrive::WaitUntilReady() {
  uint8_t sense[kSenseLength] = {};
  for (uint32_t poll = 0; poll < kWaitUntilReadyMaxPolls; ++poll) {
    std::memset(sense, 0, sizeof sense);
    if (IsReady(sense, kSenseLength)) return 1;
    if (!IsBecomingReady(sense)) break;
    // The extra REQUEST SENSE is sent only when someone observes, because it doubles the commands
    // per poll. Observers get -1 when the drive gives no progress.
    if (CReadinessProgressScope::Active()) {
      uint8_t full[kProgressSenseLength] = {};
      CReadinessProgressScope::Report(RequestSense(full, sizeof full) ? ProgressPercent(full) : -1);
    }
    PauseMs(kWaitUntilReadyPauseMs);
  }
  DecodeSense(sense);
  return 0;
}

BOOL CCDDrive::WaitReady(uint32_t count) {
  uint8_t sense[kSenseLength];
  // Tries count + 1 times, so 0 still makes one try. The 64-bit counter matters: with 32 bits, i
  // <= count would hold forever for a count of FFFFFFFFh.
  for (uint64_t i = 0; i <= count; ++i) {
    std::memset(sense, 0, sizeof sense);
    if (IsReady(sense, kSenseLength)) return 1;
    // An open tray held the medium probe's 5000 polls (over four minutes) on a drive that still
    // answered the disc information.
    if (IsMediumNotPresent(sense)) return 0;
    PauseMs(kWaitReadyPauseMs);
  }
  return 0;
}

BOOL CCDDrive::WaitForDiscInfo() {
  uint8_t cdb[16] = {opcode::kReadDiscInformation};
  StoreBE16(cdb + 7, kDiscInfoLength);
  uint8_t data[kDiscInfoLength];
  uint8_t sense[kSenseLength];
  for (uint32_t i = 0; i < kWaitForDiscInfoAttempts; ++i) {
    std::memset(data, 0, sizeof data);
    std::memset(sense, 0, sizeof sense);
    // Uses Transmit rather than Issue, so a drive that is still starting up does not add a log
    // entry and a decoded error for each poll.
    const BOOL ok = Transmit(cdb, 10, data, kDiscInfoLength, FALSE, sense, kDefaultTimeout);
    if (ok) break;
    if (!IsBecomingReady(sense)) {
      DecodeSense(sense);
      return 0;
    }
    PauseMs(kWaitForDiscInfoPauseMs);
  }
  // The polled data is dropped and the command is sent once more, this time logged and published
  // for other threads. This also runs when all attempts were used up, so the final read decides
  // the result.
  return ReadDiscInfo();
}

BOOL CCDDrive::SyncCache(uint32_t timeoutSeconds) {
  LogEntry("CCDDrive::SyncCache - Start.");
  uint8_t cdb[16] = {opcode::kSynchronizeCache};
  if (!Issue("SyncCache", cdb, 10, nullptr, 0, FALSE, timeoutSeconds, eLog::kFailureOnly)) return 0;
  // The command's own success is not enough; the drive must also report ready before the flush
  // counts as done.
  if (WaitUntilReady()) {
    LogEntry(Line("SyncCache", "Success."));
    return 1;
  }
  // WaitUntilReady has decoded its last sense into this thread's record, so that is where the
  // reason is taken from.
  LogEntry("CCDDrive::SyncCache - Completion Failed", ThreadSense().GetRawSense(), kSenseLength);
  return 0;
}

// ---------------------------------------------------------------- tray and audio

BOOL CCDDrive::Pause() {
  uint8_t cdb[16] = {opcode::kPauseResume};
  return Issue("Pause", cdb, 10, nullptr, 0, FALSE, kDefaultTimeout, eLog::kBoth);
}

BOOL CCDDrive::Resume() {
  uint8_t cdb[16] = {opcode::kPauseResume};
  // Bit 0 of byte 8 tells the two uses of this opcode apart: 1 resumes, 0 pauses.
  cdb[8] = 1;
  return Issue("Resume", cdb, 10, nullptr, 0, FALSE, kDefaultTimeout, eLog::kBoth);
}

BOOL CCDDrive::Stop() {
  // In START STOP UNIT, bit 0 of byte 1 makes the drive answer before the action is finished. In
  // byte 4, bit 0 means start and bit 1 means move the tray: 0 here stops the disc, 2 ejects, 3
  // loads, and 1 in LoadStart spins the disc up without moving the tray.
  uint8_t cdb[16] = {opcode::kStartStopUnit, 1};
  return Issue("Stop", cdb, 6, nullptr, 0, FALSE, kDefaultTimeout, eLog::kBoth);
}

BOOL CCDDrive::PlayRange(uint32_t start, uint32_t end) {
  uint8_t cdb[16] = {opcode::kPlayAudio12};
  StoreBE32(cdb + 2, start);
  // The command takes a length, so end is the first block not played: 1000 to 4000 plays 3000
  // blocks. An end before start would wrap to a huge length, so callers must keep the order.
  StoreBE32(cdb + 6, end - start);
  return Issue("PlayRange", cdb, 12, nullptr, 0, FALSE, kDefaultTimeout, eLog::kBoth);
}

BOOL CCDDrive::PlayTrack(uint32_t number) {
  // Uses the TOC as last read; no new READ TOC.
  if (number < 1 || number > m_toc.GetLastTrack() || !m_toc.IsAudioTrack(number)) return 0;
  return PlayRange(m_toc.GetTrackStart(number), m_toc.GetTrackStart(number + 1));
}

BOOL CCDDrive::Eject(BOOL immediate) {
  uint8_t cdb[16] = {opcode::kStartStopUnit, static_cast<uint8_t>(immediate ? 1 : 0), 0, 0, 2};
  return Issue("Eject", cdb, 6, nullptr, 0, FALSE, kDefaultTimeout, eLog::kBoth);
}

BOOL CCDDrive::Load(BOOL immediate) {
  uint8_t cdb[16] = {opcode::kStartStopUnit, static_cast<uint8_t>(immediate ? 1 : 0), 0, 0, 3};
  return Issue("Load", cdb, 6, nullptr, 0, FALSE, kDefaultTimeout, eLog::kBoth);
}

BOOL CCDDrive::LoadStart() {
  uint8_t cdb[16] = {opcode::kStartStopUnit, 1, 0, 0, 1};
  return Issue("LoadStart", cdb, 6, nullptr, 0, FALSE, kDefaultTimeout, eLog::kBoth);
}

BOOL CCDDrive::Lock() {
  uint8_t cdb[16] = {opcode::kPreventAllow, 0, 0, 0, 1};
  return Issue("Lock", cdb, 6, nullptr, 0, FALSE, kDefaultTimeout, eLog::kBoth);
}

BOOL CCDDrive::Unlock() {
  uint8_t cdb[16] = {opcode::kPreventAllow, 0, 0, 0, 0};
  return Issue("Unlock", cdb, 6, nullptr, 0, FALSE, kDefaultTimeout, eLog::kBoth);
}

void CCDDrive::GetPlayStatus(int32_t* track, int32_t* position, int32_t* status) {
  *track = 0;
  *position = 0;
  *status = kPlayStatusFailed;
  // Asks for format 01h, the current position, with block addresses instead of minutes and
  // seconds. In the reply, byte 1 is the audio status, byte 6 the track and bytes 8 to 11 the
  // absolute address.
  uint8_t cdb[16] = {opcode::kReadSubChannel, 0, 0x40, 0x01};
  cdb[8] = 16;
  uint8_t data[16] = {};
  if (!Issue("GetPlayStatus", cdb, 10, data, sizeof data, FALSE, kDefaultTimeout,
             eLog::kFailureOnly))
    return;
  const int32_t absolute = static_cast<int32_t>(LoadBE32(data + 8));
  switch (data[1]) {
    case 0x11:
      *status = kPlayStatusPlaying;
      *position = absolute;
      *track = data[6];
      m_playPositionMemo = 0;
      break;
    case 0x12:
      *status = kPlayStatusPaused;
      *track = data[6];
      // The first position seen in a pause is kept and repeated until the status changes, so the
      // display holds still: paused at 4500, a later report of 4498 still gives 4500. The value 0
      // means that nothing is kept.
      if (m_playPositionMemo != 0) {
        *position = m_playPositionMemo;
      } else {
        *position = absolute;
        m_playPositionMemo = absolute;
      }
      break;
    default:
      *status = kPlayStatusOther;
      *position = 0;
      *track = 0;
      m_playPositionMemo = 0;
      break;
  }
  // Addresses before the start of the program area are negative and are shown as 0.
  if (*position < 0) *position = 0;
}

// ---------------------------------------------------------------- records

const CTocRecord* CCDDrive::GetTableOfContents() {
  // The result is not checked; the caller gets the record even when the read failed. The pointer
  // leads to the drive's own member, so the next read changes what it shows.
  ReadTableOfContents();
  return &m_toc;
}

const CAtipRecord* CCDDrive::GetATIPInfo() {
  ReadATIPInfo();
  return &m_atip;
}

const CDiscInfoRecord* CCDDrive::GetDiscInfo() const { return &m_discInfo; }

BOOL CCDDrive::ReadTableOfContents() {
  uint8_t cdb[16] = {opcode::kReadToc, 0, 0};
  StoreBE16(cdb + 7, kTocLength);
  // Cleared first, so that a failed read does not leave the previous disc's tracks behind for
  // PlayTrack.
  std::memset(m_toc.data, 0, kTocLength);
  return Issue("ReadTableOfContents", cdb, 10, m_toc.data, kTocLength, FALSE, kDefaultTimeout,
               eLog::kBoth);
}

BOOL CCDDrive::ReadATIPInfo() {
  // Format 4 of READ TOC is the ATIP, the information pressed into a recordable disc's groove.
  uint8_t cdb[16] = {opcode::kReadToc, 0x02, 0x04};
  cdb[8] = kAtipLength;
  std::memset(m_atip.data, 0, kAtipLength);
  return Issue("ReadATIPInfo", cdb, 10, m_atip.data, kAtipLength, FALSE, kDefaultTimeout,
               eLog::kBoth);
}

BOOL CCDDrive::ReadTrackInfo(CTrackInfoRecord* record, uint32_t addressType, uint32_t number) {
  std::memset(record->data, 0, kTrackInfoLength);
  record->valid = 0;
  // Type 1 looks up a track number; every other addressType is sent as 2, a session number, so
  // looking up by block address cannot be requested here.
  uint8_t cdb[16] = {opcode::kReadTrackInformation, static_cast<uint8_t>(addressType == 1 ? 1 : 2)};
  StoreBE32(cdb + 2, number);
  StoreBE16(cdb + 7, kTrackInfoLength);
  if (!Issue("ReadTrackInfo", cdb, 10, record->data, kTrackInfoLength, FALSE, kDefaultTimeout,
             eLog::kBoth))
    return 0;
  record->valid = 1;
  return 1;
}

// Reads the 4-byte header to learn the size, then the whole reply, and returns it without that
// header. A reply of nothing but the header is a success with an empty body.
BOOL CCDDrive::ReadTocFormat(uint8_t format, std::vector<uint8_t>* body) {
  body->clear();
  // Format 2 answers in MSF whatever bit 1 says; byte 6 = 1 starts the full TOC at session 1.
  uint8_t cdb[16] = {opcode::kReadToc, 0x02, format};
  if (format == 2) cdb[6] = 1;
  uint8_t head[4] = {};
  StoreBE16(cdb + 7, sizeof head);
  if (!Issue("ReadTocFormat", cdb, 10, head, sizeof head, FALSE, kDefaultTimeout,
             eLog::kFailureOnly))
    return 0;
  // The length field leaves out its own 2 bytes: 46 means 48 bytes in all, of which 44 reach body.
  const uint32_t length = LoadBE16(head) + 2u;
  if (length <= sizeof head) return 1;
  std::vector<uint8_t> all(length, 0);
  StoreBE16(cdb + 7, static_cast<uint16_t>(length));
  if (!Issue("ReadTocFormat", cdb, 10, all.data(), length, FALSE, kDefaultTimeout, eLog::kBoth))
    return 0;
  // A drive may answer less than its header first promised; the second header counts.
  const uint32_t got = std::min<uint32_t>(length, LoadBE16(all.data()) + 2u);
  if (got > sizeof head) body->assign(all.begin() + 4, all.begin() + got);
  return 1;
}

namespace {

// READ SUB-CHANNEL data formats 02h and 03h: header (4), format code, ADR/control, track,
// reserved, then the valid flag (bit 7) and 13 or 12 ASCII characters.
constexpr uint32_t kSubChannelCodeLength = 24;

// Keeps the characters a drive reported, stopping at the first byte that is not printable.
std::string SubChannelText(const uint8_t* p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n && p[i] >= 0x20 && p[i] < 0x7F; ++i) s += static_cast<char>(p[i]);
  return s;
}

}  // namespace

BOOL CCDDrive::ReadMediaCatalogNumber(std::string* mcn) {
  mcn->clear();
  uint8_t cdb[16] = {opcode::kReadSubChannel, 0, 0x40, 0x02};
  cdb[8] = kSubChannelCodeLength;
  uint8_t data[kSubChannelCodeLength] = {};
  if (!Issue("ReadMediaCatalogNumber", cdb, 10, data, sizeof data, FALSE, kDefaultTimeout,
             eLog::kBoth))
    return 0;
  // Bit 7 of byte 8 says whether the disc has a number. Without it the call still succeeds and the
  // string stays empty, so callers must test the string and not just the result.
  if (data[8] & 0x80) *mcn = SubChannelText(data + 9, 13);
  return 1;
}

BOOL CCDDrive::ReadTrackISRC(uint8_t track, std::string* isrc) {
  isrc->clear();
  uint8_t cdb[16] = {opcode::kReadSubChannel, 0, 0x40, 0x03};
  // An ISRC belongs to a track, so this format needs the track number in byte 6; the catalog
  // number above holds for the whole disc and needs none.
  cdb[6] = track;
  cdb[8] = kSubChannelCodeLength;
  uint8_t data[kSubChannelCodeLength] = {};
  if (!Issue("ReadTrackISRC", cdb, 10, data, sizeof data, FALSE, kDefaultTimeout, eLog::kBoth))
    return 0;
  if (data[8] & 0x80) *isrc = SubChannelText(data + 9, 12);
  return 1;
}

BOOL CCDDrive::ReadSubChannelQ(int32_t lba, uint8_t* q16) {
  std::memset(q16, 0, 16);
  // Any sector type, no main data, sub-channel selection 010b (formatted Q).
  uint8_t cdb[16] = {opcode::kReadCd, 0};
  // Addresses before block 0 are sent in two's complement: -150 becomes FFFFFF6Ah.
  StoreBE32(cdb + 2, static_cast<uint32_t>(lba));
  StoreBE24(cdb + 6, 1);
  // With no main data selected, the 16 bytes of formatted Q are all that the drive returns for the
  // one block.
  cdb[9] = 0x00;
  cdb[10] = 0x02;
  return Issue("ReadSubChannelQ", cdb, 12, q16, 16, FALSE, kDefaultTimeout, eLog::kFailureOnly);
}

CDiscInfoRecord CCDDrive::DiscInfo() const {
  CMutexLock lock(m_recordLock);
  // Hands out a copy, so the caller can go on reading it after the lock is released, even while
  // another thread publishes a new record.
  return m_discInfo;
}

void CCDDrive::PublishDiscInfo(const CDiscInfoRecord& record) {
  CMutexLock lock(m_recordLock);
  m_discInfo = record;
}

BOOL CCDDrive::ReadDiscInfoInto(CDiscInfoRecord* record) {
  record->Reset();
  uint8_t cdb[16] = {opcode::kReadDiscInformation};
  StoreBE16(cdb + 7, kDiscInfoLength);
  if (!Issue("ReadDiscInfo", cdb, 10, record->data, kDiscInfoLength, FALSE, kDefaultTimeout,
             eLog::kBoth))
    return 0;
  record->valid = 1;
  // Bit 4 of byte 2 is the erasable flag: a byte of 10h makes the disc mtCDRW, 00h makes it mtCD.
  record->mediaType = (record->data[2] & 0x10) ? mtCDRW : mtCD;
  return 1;
}

BOOL CCDDrive::ReadDiscInfo() {
  // Read into a local record while the command waits for the transport: another thread reading
  // meanwhile sees the record as last read, never one cleared for this read.
  CDiscInfoRecord record;
  const BOOL ok = ReadDiscInfoInto(&record);
  // A failed read is published as well, so that the record of an earlier disc does not pass for
  // the current one.
  PublishDiscInfo(record);
  return ok;
}

BOOL CCDDrive::RefreshDiscInfo() { return ReadDiscInfo(); }

BOOL CCDDrive::ReZeroDrive() {
  uint8_t cdb[16] = {opcode::kRezeroUnit};
  return Issue("ReZeroDrive", cdb, 6, nullptr, 0, FALSE, kDefaultTimeout, eLog::kBoth);
}

BOOL CCDDrive::RequestSense(uint8_t* buffer, uint8_t length) {
  uint8_t cdb[16] = {opcode::kRequestSense, 0, 0, 0, length};
  // REQUEST SENSE's own sense describes its own failure: not decoded into the record.
  return Issue("RequestSense", cdb, 6, buffer, length, FALSE, kDefaultTimeout, eLog::kFailureOnly,
               nullptr, false);
}

eCDError CCDDrive::ReadCD(uint32_t lba, uint16_t blocks, void* buffer, uint32_t length) {
  uint8_t cdb[16] = {opcode::kReadCd};
  StoreBE32(cdb + 2, lba);
  // The block count field is 24 bits wide from byte 6; blocks has 16 bits, so byte 6 stays 0.
  StoreBE16(cdb + 7, blocks);
  cdb[9] = 0x10;  // user data only
  if (Issue("ReadCD", cdb, 12, buffer, length, FALSE, kDefaultTimeout, eLog::kNone))
    return cdNoError;
  // Issue has just decoded the failure into this thread's record, so no other thread's error can
  // be returned here.
  return ThreadSense().GetErrorCode();
}

BOOL CCDDrive::ReadData(uint32_t lba, uint16_t blocks, void* buffer, uint32_t length) {
  uint8_t cdb[16] = {opcode::kRead10};
  StoreBE32(cdb + 2, lba);
  StoreBE16(cdb + 7, blocks);
  // READ(10) returns blocks of the drive's current block length, so length must fit the size last
  // set: 16 blocks of 2048 need 32768 bytes. The pass-through transport refuses more than 65536
  // bytes, which is 32 such blocks.
  return Issue("ReadData", cdb, 10, buffer, length, FALSE, kReadDataTimeout, eLog::kBoth);
}
