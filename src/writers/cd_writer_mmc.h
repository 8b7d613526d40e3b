#pragma once
// CCDWriterMMC: records CD-R and CD-RW media with MMC commands, track at once or disc at once.
// It supplies the medium-dependent operations the writer base leaves open: the write parameters
// page (05h), per-track write modes, optimum power calibration, closing tracks and sessions,
// erasing CD-RW, the WRITE(10) command with its bounded repeat while the drive is busy, and
// disc-at-once: session-at-once under a cue sheet (the host writes the pre-gap from LBA -150),
// or raw writing with host-made sub-channel (lead-in with table of contents and CD-TEXT, the
// program area, the lead-out) when the drive refuses session-at-once, force raw is set or the
// disc carries CD-TEXT.
//
// Threading: like its base, driven from the writer's worker thread; the host thread only sets
// options between recordings. The raw-session resources live from InitDAO to
// FreeSessionResources (FinishWrite, the next InitDAO, the destructor).

#include <cstdint>
#include <memory>
#include <vector>

#include "recording/cd_writer.h"
#include "recording/sub_channel.h"

class CCDWriterMMC : public CCDWriter, public CSubChannelGenerator {
 public:
  // Write parameters page (05h) as MODE SENSE returns it, page code byte first.
  static constexpr uint32_t kWritePageSize = 56;
  static constexpr uint32_t kWriteTypeByte = 2;      // bits 3..0 write type, 4 test, 6 BUFE
  static constexpr uint32_t kTrackModeByte = 3;      // bits 3..0 track mode, 7..6 multi-session
  static constexpr uint32_t kDataBlockTypeByte = 4;  // bits 3..0
  static constexpr uint32_t kSessionFormatByte = 8;
  static constexpr uint32_t kPacketSizeOffset = 10;  // 4 bytes
  static constexpr uint32_t kAudioPauseOffset = 14;  // 2 bytes
  static constexpr uint32_t kCdBlocksPerWrite = 27;  // 27 * 2352 = 63504 bytes, under 64 KiB
  static constexpr uint32_t kWriteTimeout = 200;
  // WRITE(10) answered with 2/04/08 (long write in progress) or without sense data is sent again
  // after a short pause, at most this many times: 400 * 25 ms is ten seconds of a drive that
  // stays busy, far longer than a drive needs to drain its buffer, and still finite.
  static constexpr uint32_t kDefaultWriteRepeatLimit = 400;
  static constexpr uint32_t kWriteRepeatPauseMs = 25;

  CCDWriterMMC() = default;
  explicit CCDWriterMMC(const CCDDrive& probed) : CCDWriter(probed) {}
  ~CCDWriterMMC() override;

  // 0 without a medium or on a complete disc; else from the last track of the last session.
  uint32_t GetFreeBlocks() override;
  uint32_t GetNextWritableAddress() override;

  BOOL SetBufferProtection(BOOL on) override;
  BOOL SetWriteSpeed(int32_t speed) override;
  BOOL SetCloseDisc(BOOL on) override;
  BOOL SetCloseSession(BOOL on) override;
  BOOL SetWriteMode(BOOL closeDisc, BOOL test, uint8_t writeType, uint8_t trackMode,
                    uint8_t dataBlockType, uint8_t sessionFormat, uint16_t pause) override;
  BOOL SetTrackWriteMode(CTrack* track) override;
  BOOL SendCueSheet(const uint8_t* cueSheet, uint32_t entries) override;
  BOOL EraseDiscSync(BOOL quick, uint32_t limit) override;
  BOOL FormatDisc(const uint8_t* parameters, uint32_t length, uint8_t formatCode,
                  uint32_t timeout) override;
  BOOL CloseSessionSync(BOOL closeDisc, uint32_t limit) override;
  // The multi-session field of page 05h: 00b closes the disc, 11b leaves it open for more.
  BOOL PrepareCloseSession(BOOL closeDisc) override;
  BOOL CloseTrackSync(uint16_t track, uint32_t limit) override;
  BOOL CloseTrackSessionSync(uint8_t function, uint16_t number, uint32_t limit) override;
  BOOL PerformOPC(uint32_t timeout) override;
  BOOL WriteBlankBlocks(uint32_t count, int32_t& lba) override;
  BOOL ReadFormatCapacities(uint8_t* buffer76) override;
  BOOL ReserveTrack(uint32_t size) override;
  BOOL PrepareWrite() override;
  BOOL InitDAO(int32_t& lba) override;
  BOOL InitTAO(int32_t& lba) override;
  BOOL FinishDAO() override;
  BOOL FinishTAO(int32_t lba) override;
  BOOL FinishWrite() override;
  BOOL WriteBlocks(uint8_t* buffer, uint32_t& byteCount, int32_t& lba,
                   uint32_t& blockCount) override;
  BOOL WriteLeadIn(int32_t& lba) override;
  BOOL WriteLeadOut(int32_t& lba) override;
  BOOL ComputeLeadInOut() override;
  // A track-at-once CD track lasts 4 s at least; the drive refuses to end a shorter one.
  uint32_t MinimumTrackBlocks() const override;
  // count blocks of 2352 bytes of main data, each followed by its generated sub-channel.
  virtual BOOL WriteRaw(int32_t& lba, const uint8_t* data, uint32_t& blockCount);
  virtual BOOL WriteData(uint8_t* buffer, uint32_t& byteCount, int32_t& lba, uint32_t& blockCount);
  void FreeSessionResources();

  // The repeat bound of WriteData; the pause goes through the drive's pause function.
  void SetWriteRepeatLimit(uint32_t limit) { m_writeRepeatLimit = limit; }
  uint32_t LeadInLength() const { return m_leadInLength; }
  uint32_t LeadOutLength() const { return m_leadOutLength; }
  BOOL IsRawMode() const { return m_rawMode; }
  uint32_t RawBlockLength() const { return m_rawBlockLength; }
  uint32_t CDTextPackCount() const { return static_cast<uint32_t>(m_cdTextPackCount); }

 protected:
  // Sends one CDB; on failure decodes the sense data into the drive's sense record and logs
  // failLog with the 16 sense bytes.
  BOOL Command(const char* operation, const uint8_t* cdb, uint8_t cdbLength, void* data,
               uint32_t dataLength, BOOL toDevice, uint32_t timeout, const char* failLog);
  // A drive log entry with the key, ASC and ASCQ bytes of the sense record.
  void LogSenseBytes(const char* text);
  void LogRawSense(const char* text);
  BOOL CloseCommand(uint8_t function, uint8_t byte4, uint8_t byte5, uint32_t limit,
                    const char* name, const char* failedText, const char* completionText);

  // LBA of the first lead-in block for a lead-in start given in absolute frames.
  static int32_t LeadInLba(uint32_t frames);
  // Puts the CD-TEXT packs into the R-W bits of raw P-W blocks that lie in the lead-in.
  void AddCDTextPacks(int32_t lba, uint32_t count, uint8_t* rawBlocks);

  std::vector<uint8_t> m_rawWriteBuffer;
  std::unique_ptr<CSubChannelFrame> m_prototypeFrame;
  int32_t m_leadInStartLba = 0;
  int32_t m_leadInEndLba = 0;
  int32_t m_cdTextPackCount = 0;
  int32_t m_cdTextPackCursor = 0;
  std::vector<uint8_t> m_cdTextPacks;
  CueSheet m_cueSheet;

  uint32_t m_leadInStart = 0;  // frames, from the disc information
  uint32_t m_leadInLength = 0;
  uint32_t m_leadOutLength = 0;
  uint32_t m_writeRepeatLimit = kDefaultWriteRepeatLimit;
};
