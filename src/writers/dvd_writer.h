#pragma once
// CDVDWriter: the DVD writer. It tells the DVD media apart (current DVD features, else the book
// type of READ DVD STRUCTURE) and records DVD-R, DVD-RW, DVD+R, DVD+RW and DVD-RAM with the
// per-medium write parameters, reservations, formats and close sequences; every operation falls
// back to the CD writer when the medium is a CD, so one object records both kinds of media.
//
// CreateWriterObject is the creator the drive factory is given: it builds an empty writer of the
// class the factory chose. Lifetime and threading as CCDWriterMMC: the recording operations run
// on the writer's worker thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "drive/drive_factory.h"
#include "writers/cd_writer_mmc.h"

class CDVDWriter : public CCDWriterMMC {
 public:
  static constexpr uint32_t kDvdBlocksPerWrite = 32;  // 32 * 2048 = 65536 bytes per WRITE(10)
  static constexpr uint32_t kHeaderBlocks = 32;       // the image's header area at block 0
  static constexpr uint32_t kFormatListLength = 12;
  static constexpr uint8_t kFormatBackground = 0x26;  // DVD+RW background format
  static constexpr uint8_t kFormatQuickGrow = 0x13;   // DVD-RW grow the last session
  static constexpr uint8_t kFormatQuick = 0x15;       // DVD-RW quick format
  static constexpr uint32_t kQuickEraseBlocks = 640;
  static constexpr uint32_t kEraseReserveBlocks = 49000;
  static constexpr uint32_t kCloseTimeoutDAO = 1000;
  // After a quick format or quick grow the disc information is read again until the drive
  // reports the formatted disc; a drive that never does ends the wait after this many reads,
  // kDiscInfoPollPauseMs apart (10 minutes in all, well beyond a quick format's few seconds).
  static constexpr uint32_t kDefaultDiscInfoPollLimit = 2400;
  static constexpr uint32_t kDiscInfoPollPauseMs = 250;

  CDVDWriter() = default;
  explicit CDVDWriter(const CCDDrive& probed) : CCDWriterMMC(probed) {}
  // The worker calls this class's overrides, so it ends before this part is destroyed.
  ~CDVDWriter() override { StopWorker(); }

  uint32_t GetFreeBlocks() override;
  BOOL ReadDiscInfo() override;
  BOOL SetTrackWriteMode(CTrack* track) override;
  BOOL EraseDiscSync(BOOL quick, uint32_t limit) override;
  BOOL CloseSessionSync(BOOL closeDisc, uint32_t limit) override;
  // CD: the CD writer's; DVD-R and sequential DVD-RW: the DVD page with its multi-session field
  // as closeDisc asks; other media close by the command's function alone.
  BOOL PrepareCloseSession(BOOL closeDisc) override;
  BOOL CloseTrackSync(uint16_t track, uint32_t limit) override;
  BOOL PrepareWrite() override;
  BOOL InitDAO(int32_t& lba) override;
  BOOL InitTAO(int32_t& lba) override;
  BOOL FinishDAO() override;
  BOOL FinishTAO(int32_t lba) override;
  // Restricted-overwrite DVD-RW takes whole ECC blocks only: a write that ends inside one is
  // padded with zeros to its end (the blocks after a track's data are free space).
  BOOL WriteData(uint8_t* buffer, uint32_t& byteCount, int32_t& lba, uint32_t& blockCount) override;
  // A DVD has no host-written pre-gap or lead-in: the drive records lead-in and lead-out itself.
  BOOL WriteLeadIn(int32_t& lba) override;
  BOOL WriteLeadOut(int32_t& lba) override;
  uint32_t MinimumTrackBlocks() const override;

  // Write parameters page for the DVD medium in the drive (page written back unchanged for any
  // other medium).
  BOOL SetDVDWriteMode();
  // DVD+RW: FORMAT UNIT type 26h unless a background format is running or complete; one retry
  // with FFFFFFFFh blocks.
  BOOL StartBackgroundFormat(uint32_t blocks);
  // DVD-RW: FORMAT UNIT type 13h / 15h, then the wait for the formatted disc.
  BOOL QuickGrow(uint32_t blocks);
  BOOL QuickFormat(uint32_t blocks);

  BOOL IsBlankMedium() const { return m_blankMedium; }
  int16_t LastTrackNumber() const { return m_lastTrackNumber; }
  int16_t SessionCount() const { return m_sessionCount; }
  void SetDiscInfoPollLimit(uint32_t limit) { m_discInfoPollLimit = limit; }

 private:
  bool IsCdMedium() const;
  // A test write asked for on DVD+R, DVD+RW or DVD-RAM: reported, and nothing is sent.
  bool RefuseTestWrite();
  int32_t MediaType() const { return DiscInfo().GetMediaType(); }
  // FORMAT UNIT with the 12-byte list: format options valid and immediate.
  BOOL SendFormat(uint8_t formatType, uint32_t blocks, uint32_t parameter);
  BOOL FormatAndWaitForDisc(uint8_t formatType, uint32_t blocks);
  // Writes track 1's header area at block 0 and synchronises the cache.
  BOOL UpdateHeader(const char* failureText);
  BOOL CloseDvd(uint8_t function, uint16_t track, uint32_t limit, const char* failureText);
  // The unknown-medium refusal: event record cleared, drive sense reset, then copied.
  void ReportInvalidFormat(const char* text);
  uint32_t QueuedBlocks() const;

  BOOL m_blankMedium = 1;
  bool m_restrictedOverwrite = false;  // recording a DVD-RW formatted for restricted overwrite
  std::vector<uint8_t> m_padBuffer;    // WriteData: a short write padded to its ECC block
  int16_t m_lastTrackNumber = 0;
  int16_t m_sessionCount = 0;
  uint32_t m_discInfoPollLimit = kDefaultDiscInfoPollLimit;
};

// A CCDWriterMMC or a CDVDWriter; null for any other class.
std::unique_ptr<CCDDrive> CreateWriterObject(eDriveClass driveClass);
