// CASPILayer's request blocks, checked against a fake layer behind its entry points: what each
// block carries, how many queries a letter search costs, and a request that completes late.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "device/aspi_layer.h"
#include "device/aspi_srb.h"
#include "diag/log.h"
#include "platform/endian.h"

namespace {

// The fake layer's state; one test at a time uses it.
struct CFakeLayer {
  std::vector<std::vector<uint8_t>> blocks;  // a copy of every block as sent
  uint8_t executeStatus = kSrbComplete;
  uint8_t sense[16] = {};
  bool completeLate = false;
  std::thread late;
} g_layer;

// Stands in for the layer's send entry point, so a block built by CASPILayer lands here instead of
// in a driver. The command byte picks the reply, and the status is both written into the block and
// returned, except for a late request, which returns pending first.
uint32_t FakeSend(void* p) {
  auto* b = static_cast<uint8_t*>(p);
  const size_t size =
      b[srb::kCommand] == kSrbExecuteScsi ? srb::kExecuteSize : srb::kDeviceTypeSize;
  // Copied before the switch writes a reply, so the tests compare what the caller put in the
  // block, not what the fake added.
  g_layer.blocks.emplace_back(b, b + size);
  switch (b[srb::kCommand]) {
    case kSrbGetDiskInfo:
      // One drive: letter E at adapter 0, target 2, LUN 0.
      if (b[srb::kHostAdapter] == 0 && b[srb::kTarget] == 2 && b[srb::kLun] == 0) {
        // The block holds a zero-based drive number: 'E' - 'A' is 4.
        b[srb::kInt13DriveInfo] = 'E' - 'A';
        b[srb::kStatus] = kSrbComplete;
      } else {
        b[srb::kStatus] = kSrbNoDevice;
      }
      return b[srb::kStatus];
    case kSrbExecuteScsi:
      std::memcpy(b + srb::kSense, g_layer.sense, 16);
      if (g_layer.completeLate) {
        // Completes after the caller's time-out has run out; the block must still be there.
        g_layer.late = std::thread([b] {
          // 1200 ms outlasts the time-out of 1 second that the late test passes.
          std::this_thread::sleep_for(std::chrono::milliseconds(1200));
          b[srb::kStatus] = kSrbComplete;
          // The post routine and its context are read back from the block itself, and only after
          // the status is stored, so whoever the post call wakes finds the final status.
          auto post =
              reinterpret_cast<SrbPostFunction>(static_cast<uintptr_t>(LoadSrb64(b + srb::kPost)));
          post(reinterpret_cast<void*>(static_cast<uintptr_t>(LoadSrb64(b + srb::kPostContext))));
        });
        // The status byte is left as the caller wrote it; the thread fills it in later.
        return kSrbPending;
      }
      b[srb::kStatus] = g_layer.executeStatus;
      return b[srb::kStatus];
    default:
      b[srb::kStatus] = kSrbInvalidCommand;
      return b[srb::kStatus];
  }
}

// Sets the base's protected members directly, so a test gets a loaded layer without Initialize or
// a real library.
class CAttachedLayer : public CASPILayer {
 public:
  explicit CAttachedLayer(CLog* log, uint8_t adapters) {
    m_sendCommand = &FakeSend;
    m_adapterCount = adapters;
    m_loaded = 1;
    m_log = log;
  }
};

class AspiBlocksTest : public testing::Test {
 protected:
  // Assigning over a joinable std::thread would terminate the program, which is why TearDown joins
  // any late thread before the next test resets the state.
  void SetUp() override { g_layer = {}; }
  void TearDown() override {
    if (g_layer.late.joinable()) g_layer.late.join();
  }
  CLog log;
};

TEST_F(AspiBlocksTest, LetterSearchWalksTargetsThenLuns) {
  CAttachedLayer layer(&log, 2);
  CDriveAddress drive;
  ASSERT_EQ(TRUE, layer.GetDriveAddressByLetter('E', drive));
  EXPECT_EQ(2, drive.target);
  EXPECT_EQ(33u, g_layer.blocks.size());  // targets 0 and 1 with 16 LUNs each, then 2:0
  const auto& last = g_layer.blocks.back();
  EXPECT_EQ(kSrbGetDiskInfo, last[srb::kCommand]);
  EXPECT_EQ(0, last[srb::kHostAdapter]);

  // Dropped so that the next count covers the failing search alone: 2 adapters x 16 targets x 16
  // LUNs = 512 queries.
  g_layer.blocks.clear();
  EXPECT_EQ(FALSE, layer.GetDriveAddressByLetter('F', drive));
  EXPECT_EQ(2u * 16 * 16, g_layer.blocks.size());  // every address of both adapters
}

TEST_F(AspiBlocksTest, ExecuteBlockCarriesTheRequestAndTheCallersBuffer) {
  CAttachedLayer layer(&log, 1);
  CDriveAddress drive;
  drive.hostAdapter = 0;
  drive.target = 3;
  drive.lun = 1;
  const struct {
    BOOL toDevice;
    uint8_t flags;
    uint8_t status;
    BOOL result;
  } cases[] = {{TRUE, 0x50, kSrbComplete, TRUE},
               {FALSE, 0x48, kSrbComplete, TRUE},
               {FALSE, 0x48, kSrbError, FALSE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "to device " << c.toDevice << " status " << int(c.status));
    // Each pass expects exactly one block, so those of the previous pass must go first.
    g_layer.blocks.clear();
    g_layer.executeStatus = c.status;
    g_layer.sense[2] = 0x05;
    g_layer.sense[12] = 0x24;
    std::vector<uint8_t> buffer(2048);
    const uint8_t cdb[10] = {0x2A, 0, 0, 0, 0, 0x10, 0, 0, 1, 0};
    uint8_t sense[16] = {};
    EXPECT_EQ(c.result, layer.Execute(cdb, drive, 10, buffer.data(), 2048, c.toDevice, sense, 200));
    ASSERT_EQ(1u, g_layer.blocks.size());
    const auto& b = g_layer.blocks[0];
    EXPECT_EQ(kSrbExecuteScsi, b[srb::kCommand]);
    EXPECT_EQ(c.flags, b[srb::kFlags]);
    EXPECT_EQ(3, b[srb::kTarget]);
    EXPECT_EQ(1, b[srb::kLun]);
    EXPECT_EQ(2048u, LoadLE32(b.data() + srb::kDataLength));
    // Equal addresses show that the data is not staged through a second buffer.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()), LoadSrb64(b.data() + srb::kDataPointer));
    EXPECT_EQ(16, b[srb::kSenseLength]);
    EXPECT_EQ(10, b[srb::kCdbLength]);
    EXPECT_EQ(200u, LoadLE32(b.data() + srb::kTimeOut));
    EXPECT_EQ(0, std::memcmp(cdb, b.data() + srb::kCdb, 10));
    EXPECT_NE(0u, LoadSrb64(b.data() + srb::kPost));
    // Sense is handed back in both outcomes.
    EXPECT_EQ(0x05, sense[2]);
    EXPECT_EQ(0x24, sense[12]);
  }
}

TEST_F(AspiBlocksTest, RequestStillPendingAfterItsTimeOutIsWaitedFor) {
  CAttachedLayer layer(&log, 1);
  CDriveAddress drive;
  g_layer.completeLate = true;
  const uint8_t cdb[6] = {};
  // TRUE can only come from the completion at 1200 ms, so Execute has to keep waiting past its own
  // 1 second limit.
  EXPECT_EQ(TRUE, layer.Execute(cdb, drive, 6, nullptr, 0, FALSE, nullptr, 1));
  // Joined while the layer is still in scope; afterwards the thread is no longer joinable and
  // TearDown skips it.
  g_layer.late.join();
}

}  // namespace
