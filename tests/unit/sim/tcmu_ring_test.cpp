// The TCMU ring handler on a shared area laid out as the kernel lays it out (mailbox, command ring
// with PAD, CMD and TMR entries, data area), answered by the emulated recorder: data in and out
// through split iovecs, status, sense, the data-in length, and entries it must not trust.

#include "sim/attach/tcmu_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "sim/attach/tcmu_abi.h"
#include "support/sim_test_util.h"

namespace {

constexpr uint32_t kRingOffset = 128;
constexpr uint32_t kRingSize = 1024;
constexpr uint32_t kDataOffset = kRingOffset + kRingSize;
constexpr size_t kAreaSize = kDataOffset + 65536;

// The recorder, remembering what each command looked like when it reached it.
class CSeenTarget : public IScsiTarget {
 public:
  explicit CSeenTarget(CEmulatedRecorder& r) : m_r(r) {}
  CScsiOutcome Execute(const CScsiCommand& c) override {
    directions.push_back(c.direction);
    cdbLengths.push_back(c.cdbLength);
    if (c.direction == eScsiDirection::kToDevice) dataOut.assign(c.data, c.data + c.dataLength);
    return m_r.Execute(c);
  }
  void ResetLogicalUnit() override { m_r.ResetLogicalUnit(); }
  std::vector<eScsiDirection> directions;
  std::vector<uint8_t> cdbLengths;
  std::vector<uint8_t> dataOut;

 private:
  CEmulatedRecorder& m_r;
};

class CRing {
 public:
  CRing() : area(kAreaSize) {
    Mailbox()->version = ORVANE_TCMU_MAILBOX_VERSION;
    Mailbox()->cmdr_off = kRingOffset;
    Mailbox()->cmdr_size = kRingSize;
  }
  orvane_tcmu_mailbox* Mailbox() { return reinterpret_cast<orvane_tcmu_mailbox*>(area.data()); }
  // Starts the ring at `at` (as after earlier commands).
  void StartAt(uint32_t at) { Mailbox()->cmd_head = Mailbox()->cmd_tail = at; }

  // Appends an entry of `op` with the CDB and one iovec per length; returns its ring offset.
  uint32_t Add(uint32_t op, const std::vector<uint8_t>& cdb, const std::vector<uint32_t>& iovs,
               uint32_t length = 0) {
    const uint32_t at = Mailbox()->cmd_head;
    if (length == 0) {
      length =
          static_cast<uint32_t>(ORVANE_TCMU_IOV_OFFSET + iovs.size() * sizeof(orvane_tcmu_iovec));
      // As the kernel makes them: never shorter than the response written over the entry.
      length = std::max<uint32_t>((length + 7) & ~7u, sizeof(orvane_tcmu_cmd_entry));
    }
    auto* e = Entry(at);
    std::memset(e, 0, length);
    e->hdr.len_op = length | op;
    if (op == ORVANE_TCMU_OP_CMD) {
      e->req.iov_cnt = static_cast<uint32_t>(iovs.size());
      e->req.cdb_off = m_next;
      std::memcpy(&area[m_next], cdb.data(), cdb.size());
      m_next += 32;
      for (size_t i = 0; i < iovs.size(); ++i) {
        Iov(at, i)->base = m_next;
        Iov(at, i)->len = iovs[i];
        m_next += iovs[i];
      }
    }
    Mailbox()->cmd_head = (at + length) % kRingSize;
    return at;
  }
  // Appends a task management notice of `type` (TCMU_TMR_*), sized as the kernel sizes one.
  void AddTmr(uint8_t type) {
    const uint32_t at = Add(ORVANE_TCMU_OP_TMR, {}, {}, 32);
    reinterpret_cast<orvane_tcmu_tmr_entry*>(&area[kRingOffset + at])->tmr_type = type;
  }
  orvane_tcmu_cmd_entry* Entry(uint32_t at) {
    return reinterpret_cast<orvane_tcmu_cmd_entry*>(&area[kRingOffset + at]);
  }
  orvane_tcmu_iovec* Iov(uint32_t at, uint32_t i) {
    return reinterpret_cast<orvane_tcmu_iovec*>(
        &area[kRingOffset + at + ORVANE_TCMU_IOV_OFFSET + i * sizeof(orvane_tcmu_iovec)]);
  }
  uint8_t* DataOf(uint32_t at, uint32_t i) { return &area[Iov(at, i)->base]; }

  std::vector<uint8_t> area;

 private:
  uint32_t m_next = kDataOffset;
};

TEST(TcmuRing, CommandsRunInOrderWithTheirDataStatusSenseAndLength) {
  auto r = MakeRecorder("dvd-writer", "none");
  CSeenTarget target(*r);
  const CSimReply direct = Send(*r, {0x12, 0, 0, 0, 96, 0}, 96);
  ASSERT_TRUE(direct.Good());

  CRing ring;
  ring.StartAt(kRingSize - 128);
  ring.Add(ORVANE_TCMU_OP_PAD, {}, {}, 128);  // the kernel pads to the end of the ring
  const uint32_t inquiry = ring.Add(ORVANE_TCMU_OP_CMD, {0x12, 0, 0, 0, 96, 0}, {40, 56});
  // The response overlays the iovecs: where the data lands is taken before serving.
  uint8_t* inquiryData[2] = {ring.DataOf(inquiry, 0), ring.DataOf(inquiry, 1)};
  const uint32_t tur = ring.Add(ORVANE_TCMU_OP_CMD, {0x00, 0, 0, 0, 0, 0}, {});
  ring.Add(ORVANE_TCMU_OP_TMR, {}, {}, 48);
  // MODE SELECT(10) of page 05h as MODE SENSE(10) gave it: its bytes go to the drive.
  CSimReply page = Send(*r, {0x5A, 0x08, 0x05, 0, 0, 0, 0, 0, 255, 0}, 255);
  ASSERT_TRUE(page.Good());
  page.data[0] = page.data[1] = 0;  // the mode data length is reserved in MODE SELECT
  page.data[8] &= 0x7F;             // and so is PS
  const auto n = static_cast<uint8_t>(page.data.size());
  const uint32_t select =
      ring.Add(ORVANE_TCMU_OP_CMD, {0x55, 0x10, 0, 0, 0, 0, 0, 0, n, 0}, {20, n - 20u});
  std::memcpy(ring.DataOf(select, 0), page.data.data(), 20);
  std::memcpy(ring.DataOf(select, 1), page.data.data() + 20, n - 20u);
  target.directions.clear();

  EXPECT_EQ(ServeRingEntries(ring.area.data(), ring.area.size(), target), 3u);
  EXPECT_EQ(ring.Mailbox()->cmd_tail, ring.Mailbox()->cmd_head);
  EXPECT_EQ(target.directions,
            (std::vector<eScsiDirection>{eScsiDirection::kFromDevice, eScsiDirection::kNone,
                                         eScsiDirection::kToDevice}));
  EXPECT_EQ(target.cdbLengths, (std::vector<uint8_t>{6, 6, 10}));

  auto* e = ring.Entry(inquiry);
  EXPECT_EQ(e->rsp.scsi_status, 0);
  EXPECT_TRUE(e->hdr.uflags & ORVANE_TCMU_UFLAG_READ_LEN);
  EXPECT_EQ(e->rsp.read_len, direct.data.size());
  std::vector<uint8_t> got(inquiryData[0], inquiryData[0] + 40);
  got.insert(got.end(), inquiryData[1], inquiryData[1] + 56);
  got.resize(direct.data.size());
  EXPECT_EQ(got, direct.data);

  // No medium: CHECK CONDITION with the drive's sense (2/3A) in the entry.
  e = ring.Entry(tur);
  EXPECT_EQ(e->rsp.scsi_status, 2);
  EXPECT_EQ(e->rsp.sense_buffer[2] & 0x0F, 2);
  EXPECT_EQ(static_cast<uint8_t>(e->rsp.sense_buffer[12]), 0x3A);

  EXPECT_EQ(target.dataOut, page.data);
  EXPECT_EQ(ring.Entry(select)->rsp.scsi_status, 0)
      << "MODE SELECT of the drive's own page refused: " << std::hex
      << int(ring.Entry(select)->rsp.sense_buffer[2]) << "/"
      << int(ring.Entry(select)->rsp.sense_buffer[12]);
}

TEST(TcmuRing, EntriesPointingOutsideTheAreaAreRefusedNotFollowed) {
  auto r = MakeRecorder("dvd-writer", "none");
  CSeenTarget target(*r);
  CRing ring;
  const uint32_t bad = ring.Add(ORVANE_TCMU_OP_CMD, {0x12, 0, 0, 0, 36, 0}, {36});
  ring.Iov(bad, 0)->base = kAreaSize - 8;
  const uint32_t badCdb = ring.Add(ORVANE_TCMU_OP_CMD, {0x00, 0, 0, 0, 0, 0}, {});
  ring.Entry(badCdb)->req.cdb_off = kAreaSize + 4096;
  const uint32_t unknown = ring.Add(ORVANE_TCMU_OP_PAD, {}, {}, 16);
  ring.Entry(unknown)->hdr.len_op = 16 | 5;

  EXPECT_EQ(ServeRingEntries(ring.area.data(), ring.area.size(), target), 2u);
  EXPECT_TRUE(target.directions.empty()) << "a command with a bad buffer reached the drive";
  for (uint32_t at : {bad, badCdb}) {
    EXPECT_EQ(ring.Entry(at)->rsp.scsi_status, 2);
    EXPECT_EQ(ring.Entry(at)->rsp.sense_buffer[2] & 0x0F, 4);
  }
  EXPECT_TRUE(ring.Entry(unknown)->hdr.uflags & ORVANE_TCMU_UFLAG_UNKNOWN_OP);
  EXPECT_EQ(ring.Mailbox()->cmd_tail, ring.Mailbox()->cmd_head);

  // An entry whose length runs past the ring stops the handler where it is.
  const uint32_t before = ring.Mailbox()->cmd_tail;
  ring.Add(ORVANE_TCMU_OP_PAD, {}, {}, 16);
  ring.Entry(before)->hdr.len_op = (kRingSize * 2) | ORVANE_TCMU_OP_PAD;
  EXPECT_EQ(ServeRingEntries(ring.area.data(), ring.area.size(), target), 0u);
  EXPECT_EQ(ring.Mailbox()->cmd_tail, before);
}

// Byte 2 of page 05h (write type in its low nibble) as MODE SENSE(10) reads it now.
int WriteType(CEmulatedRecorder& r) {
  const CSimReply page = Send(r, {0x5A, 0x08, 0x05, 0, 0, 0, 0, 0, 255, 0}, 255);
  return page.Good() && page.data.size() > 10 ? page.data[10] & 0x0F : -1;
}

TEST(TcmuRing, ALogicalUnitResetNoticeResetsTheDriveAndAnAbortDoesNot) {
  auto r = MakeRecorder("dvd-writer", "cd-r");
  CSeenTarget target(*r);
  ASSERT_TRUE(SetWriteParameters(*r, {.writeType = 2, .trackMode = 4, .blockType = 8}).Good());
  ASSERT_TRUE(Send(*r, {0x1E, 0, 0, 0, 0x01, 0}).Good());  // tray locked
  CRing ring;
  ring.AddTmr(1);  // ABORT TASK: the command it named was answered already
  EXPECT_EQ(ServeRingEntries(ring.area.data(), ring.area.size(), target), 0u);
  EXPECT_EQ(WriteType(*r), 2);

  // A disc change is pending for the initiator when the kernel resets the logical unit: the
  // kernel's target reports the reset (6/29/03) and the drive adds nothing of its own.
  std::string error;
  ASSERT_TRUE(r->LoadMedium("cd-rw", &error)) << error;
  ring.AddTmr(5);  // LUN RESET
  const uint32_t tur = ring.Add(ORVANE_TCMU_OP_CMD, {0x00, 0, 0, 0, 0, 0}, {});
  EXPECT_EQ(ServeRingEntries(ring.area.data(), ring.area.size(), target), 1u);
  EXPECT_EQ(ring.Entry(tur)->rsp.scsi_status, 0)
      << "sense key " << (ring.Entry(tur)->rsp.sense_buffer[2] & 0x0F) << " ASC " << std::hex
      << int(static_cast<uint8_t>(ring.Entry(tur)->rsp.sense_buffer[12]));
  EXPECT_EQ(WriteType(*r), 1);  // the power-on default, track at once
  EXPECT_EQ(Send(*r, {0x1B, 0, 0, 0, 0x02, 0}).Sense(), "ok") << "the tray stayed locked";
}

TEST(TcmuRing, DataDirectionFollowsTheOpcode) {
  const struct {
    uint8_t opcode;
    eScsiDirection direction;
  } cases[] = {
      {0x2A, eScsiDirection::kToDevice},   {0xAA, eScsiDirection::kToDevice},
      {0x55, eScsiDirection::kToDevice},   {0x15, eScsiDirection::kToDevice},
      {0x5D, eScsiDirection::kToDevice},   {0x04, eScsiDirection::kToDevice},
      {0xB6, eScsiDirection::kToDevice},   {0xBF, eScsiDirection::kToDevice},
      {0x28, eScsiDirection::kFromDevice}, {0xA8, eScsiDirection::kFromDevice},
      {0x43, eScsiDirection::kFromDevice}, {0x46, eScsiDirection::kFromDevice},
      {0x5A, eScsiDirection::kFromDevice}, {0xAD, eScsiDirection::kFromDevice},
      {0xBE, eScsiDirection::kFromDevice}, {0x4A, eScsiDirection::kFromDevice},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DataDirectionOf(c.opcode), c.direction) << std::hex << int(c.opcode);
}

}  // namespace
