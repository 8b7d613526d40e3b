#include "sim/attach/tcmu_ring.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

#include "mmc/mmc_format.h"
#include "platform/descriptor_wait.h"
#include "sim/attach/tcmu_abi.h"

namespace {

constexpr uint8_t kCheckCondition = 0x02;

// Opcodes whose data goes to the device; every other command with data reads from it.
constexpr uint8_t kDataOutOpcodes[] = {
    0x04,  // FORMAT UNIT
    0x07,  // REASSIGN BLOCKS
    0x0A,  // WRITE(6)
    0x15,  // MODE SELECT(6)
    0x1D,  // SEND DIAGNOSTIC
    0x2A,  // WRITE(10)
    0x2E,  // WRITE AND VERIFY(10)
    0x2F,  // VERIFY(10) with byte compare
    0x3B,  // WRITE BUFFER
    0x3F,  // WRITE LONG
    0x4C,  // LOG SELECT
    0x54,  // SEND OPC INFORMATION
    0x55,  // MODE SELECT(10)
    0x5D,  // SEND CUE SHEET
    0x8A,  // WRITE(16)
    0xA2,  // SEND EVENT
    0xA3,  // SEND KEY
    0xAA,  // WRITE(12)
    0xAE,  // WRITE AND VERIFY(12)
    0xB6,  // SET STREAMING
    0xBF,  // SEND DISC STRUCTURE
};

template <typename T>
T LoadAcquire(const T* p) {
  return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}

template <typename T>
void StoreRelease(T* p, T v) {
  __atomic_store_n(p, v, __ATOMIC_RELEASE);
}

// Fixed-format sense: hardware error, internal target failure (44h/00h), for an entry whose
// offsets do not lie inside the shared area.
void AnswerBadEntry(orvane_tcmu_cmd_entry* entry) {
  std::memset(entry->rsp.sense_buffer, 0, sizeof entry->rsp.sense_buffer);
  entry->rsp.scsi_status = kCheckCondition;
  auto* s = reinterpret_cast<uint8_t*>(entry->rsp.sense_buffer);
  s[0] = 0x70;
  s[2] = 0x04;
  s[7] = 10;
  s[12] = 0x44;
}

// A logical unit or target reset (the kernel's error handler after a command timed out, or an
// initiator's own reset) resets the drive; aborts need nothing, as commands here run one at a
// time and are answered before the next is taken.
bool IsReset(uint8_t tmrType) {
  return tmrType == ORVANE_TCMU_TMR_LUN_RESET || tmrType == ORVANE_TCMU_TMR_TARGET_WARM_RESET ||
         tmrType == ORVANE_TCMU_TMR_TARGET_COLD_RESET;
}

struct CSpan {
  uint64_t offset;
  uint64_t length;
};

// Runs the command of one CMD entry (entryLength bytes at `entry`, inside the area).
void ServeCommand(uint8_t* area, size_t size, orvane_tcmu_cmd_entry* entry, size_t entryLength,
                  IScsiTarget& target) {
  // The response overlays the request: everything the command needs is read out first.
  const size_t fixed = ORVANE_TCMU_IOV_OFFSET;
  const uint32_t iovCount = entry->req.iov_cnt;
  if (entryLength < fixed || iovCount > (entryLength - fixed) / sizeof(orvane_tcmu_iovec)) {
    AnswerBadEntry(entry);
    return;
  }
  std::vector<CSpan> spans(iovCount);
  uint64_t total = 0;
  for (uint32_t i = 0; i < iovCount; ++i) {
    orvane_tcmu_iovec v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(entry) + fixed + i * sizeof v, sizeof v);
    spans[i].offset = v.base;
    spans[i].length = v.len;
    if (spans[i].offset > size || spans[i].length > size - spans[i].offset) {
      AnswerBadEntry(entry);
      return;
    }
    total += spans[i].length;
  }
  const uint64_t cdbOffset = entry->req.cdb_off;
  if (cdbOffset >= size) {
    AnswerBadEntry(entry);
    return;
  }
  uint8_t cdb[16] = {};
  const uint8_t cdbLength = opcode::CdbLength(area[cdbOffset]);
  if (cdbLength > size - cdbOffset || total > UINT32_MAX) {
    AnswerBadEntry(entry);
    return;
  }
  std::memcpy(cdb, area + cdbOffset, cdbLength);

  std::vector<uint8_t> data(total);
  const eScsiDirection direction = total == 0 ? eScsiDirection::kNone : DataDirectionOf(cdb[0]);
  if (direction == eScsiDirection::kToDevice) {
    size_t at = 0;
    for (const auto& s : spans) {
      std::memcpy(data.data() + at, area + s.offset, s.length);
      at += s.length;
    }
  }
  CScsiCommand command;
  command.cdb = cdb;
  command.cdbLength = cdbLength;
  command.data = data.empty() ? nullptr : data.data();
  command.dataLength = static_cast<uint32_t>(total);
  command.direction = direction;
  const CScsiOutcome outcome = target.Execute(command);

  uint32_t moved = 0;
  if (direction == eScsiDirection::kFromDevice && outcome.status == 0) {
    moved = command.dataLength - std::min(outcome.residual, command.dataLength);
    size_t at = 0;
    for (const auto& s : spans) {
      if (at >= moved) break;
      const size_t n = std::min<size_t>(s.length, moved - at);
      std::memcpy(area + s.offset, data.data() + at, n);
      at += n;
    }
  }
  std::memset(entry->rsp.sense_buffer, 0, sizeof entry->rsp.sense_buffer);
  if (outcome.hostError != 0) {
    AnswerBadEntry(entry);
    return;
  }
  entry->rsp.scsi_status = outcome.status;
  if (outcome.status == kCheckCondition)
    std::memcpy(entry->rsp.sense_buffer, outcome.sense,
                std::min<size_t>(
                    {outcome.senseLength, sizeof outcome.sense, sizeof entry->rsp.sense_buffer}));
  if (direction == eScsiDirection::kFromDevice) {
    // The kernel completes the command with this length, so the initiator sees the residual.
    entry->hdr.uflags |= ORVANE_TCMU_UFLAG_READ_LEN;
    entry->rsp.read_len = moved;
  }
}

}  // namespace

eScsiDirection DataDirectionOf(uint8_t opcode) {
  for (uint8_t o : kDataOutOpcodes)
    if (o == opcode) return eScsiDirection::kToDevice;
  return eScsiDirection::kFromDevice;
}

size_t ServeRingEntries(uint8_t* area, size_t size, IScsiTarget& target) {
  if (size < sizeof(orvane_tcmu_mailbox)) return 0;
  auto* mb = reinterpret_cast<orvane_tcmu_mailbox*>(area);
  const uint32_t ringOffset = mb->cmdr_off;
  const uint32_t ringSize = mb->cmdr_size;
  if (ringSize == 0 || ringOffset > size || ringSize > size - ringOffset) return 0;
  size_t served = 0;
  uint32_t tail = LoadAcquire(&mb->cmd_tail);
  while (true) {
    const uint32_t head = LoadAcquire(&mb->cmd_head);
    if (tail == head) break;
    if (tail >= ringSize || ringSize - tail < sizeof(orvane_tcmu_entry_hdr)) break;
    auto* entry = reinterpret_cast<orvane_tcmu_cmd_entry*>(area + ringOffset + tail);
    const uint32_t length = (entry->hdr.len_op & ~ORVANE_TCMU_OP_MASK);
    // A zero or overlong length would stall or overrun the ring, and a command entry shorter
    // than the response written over it would overwrite the next one (the kernel makes every
    // command entry at least that long): such a ring is not ours to read on.
    if (length == 0 || length > ringSize - tail) break;
    if ((entry->hdr.len_op & ORVANE_TCMU_OP_MASK) == ORVANE_TCMU_OP_CMD &&
        length < sizeof(orvane_tcmu_cmd_entry))
      break;
    switch ((entry->hdr.len_op & ORVANE_TCMU_OP_MASK)) {
      case ORVANE_TCMU_OP_PAD:
        break;
      case ORVANE_TCMU_OP_TMR:
        if (length >= sizeof(orvane_tcmu_tmr_entry) &&
            IsReset(area[ringOffset + tail + offsetof(orvane_tcmu_tmr_entry, tmr_type)]))
          target.ResetLogicalUnit();
        break;
      case ORVANE_TCMU_OP_CMD:
        ServeCommand(area, size, entry, length, target);
        ++served;
        break;
      default:
        entry->hdr.uflags |= ORVANE_TCMU_UFLAG_UNKNOWN_OP;
        break;
    }
    tail = (tail + length) % ringSize;
    StoreRelease(&mb->cmd_tail, tail);
  }
  return served;
}

std::unique_ptr<CTcmuDevice> CTcmuDevice::Open(const std::string& uio, std::string* error) {
  auto d = std::unique_ptr<CTcmuDevice>(new CTcmuDevice());
  const std::string text = ReadFirstLine("/sys/class/uio/" + uio + "/maps/map0/size");
  if (text.empty()) {
    if (error) *error = "cannot read the size of " + uio + "'s shared area";
    return nullptr;
  }
  const size_t size = std::stoull(text, nullptr, 0);
  const std::string path = "/dev/" + uio;
  if (const Status s = CFile::Open(path, OpenMode::kReadWrite, &d->m_file); !s.ok()) {
    if (error) *error = "cannot open " + s.message();
    return nullptr;
  }
  if (const Status s = CMappedRegion::Map(d->m_file, size, &d->m_map); !s.ok()) {
    if (error) *error = s.message();
    return nullptr;
  }
  auto* mb = reinterpret_cast<orvane_tcmu_mailbox*>(d->m_map.Data());
  if (mb->version != ORVANE_TCMU_MAILBOX_VERSION) {
    if (error)
      *error = path + " speaks TCMU mailbox version " + std::to_string(mb->version) + ", not " +
               std::to_string(ORVANE_TCMU_MAILBOX_VERSION);
    return nullptr;
  }
  return d;
}

CTcmuDevice::~CTcmuDevice() = default;

bool CTcmuDevice::ServeOnce(IScsiTarget& target, int timeoutMs, int stopFd) {
  CDescriptorWait waits[2];
  waits[0].fd = m_file.Descriptor();
  waits[1].fd = stopFd;
  const int n = WaitForDescriptors(waits, stopFd >= 0 ? 2 : 1, timeoutMs);
  if (n < 0) return errno == EINTR;
  if (waits[0].broken) return false;
  if (waits[0].ready) {
    uint32_t events;
    size_t got = 0;
    if (!m_file.ReadSome(&events, sizeof events, &got).ok()) return false;
  }
  // The ring is looked at on every wake-up, so a command posted just before a time-out is not
  // left waiting for the next one. The kernel is told whenever the tail moved, PAD entries
  // included, so that it can reuse the space.
  auto* mb = reinterpret_cast<orvane_tcmu_mailbox*>(m_map.Data());
  const uint32_t tailBefore = LoadAcquire(&mb->cmd_tail);
  ServeRingEntries(m_map.Data(), m_map.Size(), target);
  if (LoadAcquire(&mb->cmd_tail) != tailBefore) {
    const uint32_t one = 1;
    if (!m_file.Write(&one, sizeof one).ok()) return false;
  }
  return true;
}
