// The emulated recorder's status and performance commands: GET EVENT STATUS NOTIFICATION,
// MECHANISM STATUS, READ BUFFER CAPACITY, GET PERFORMANCE and SET STREAMING. Hosts and the
// kernel poll these to learn of a medium change, the drive's speeds and its buffer; a drive that
// claims the morphing feature (0002h) must answer the first.
#include <algorithm>

#include "platform/endian.h"
#include "sim/recorder_context.h"

using namespace sense_code;
using sim_wire::kBufferBytes;

namespace {

// Event classes this drive reports (GESN byte 3): operational change, power management, media,
// device busy.
constexpr uint8_t kSupportedEventClasses = 0x02 | 0x04 | 0x10 | 0x40;

}  // namespace

std::vector<uint16_t> CEmulatedRecorder::WriteSpeedsLocked() const {
  // The speeds a drive of this kind offers for the loaded medium (for its own kind of medium
  // when none is loaded), fastest first, in kB/s: the fastest it records that medium at, then
  // the usual steps below it; none for a medium it cannot record.
  std::vector<uint16_t> out;
  if (!m_profile.maxWriteKBps) return out;
  if (m_medium && !(m_profile.writesMedia & MediaBit(m_medium->Info().type))) return out;
  // 1x is 1385 kB/s on DVD and 176.4 kB/s on CD (8x: 1411), in tenths here.
  const bool dvd = m_medium && IsDvdMedia(m_medium->Info().type);
  const uint32_t x1Tenths = dvd ? 13850 : 1764;
  const uint16_t fastest =
      m_medium ? MaxWriteKBpsFor(m_profile, m_medium->Info().type) : m_profile.maxWriteKBps;
  out.push_back(fastest);
  for (uint32_t m : {48u, 40u, 32u, 24u, 16u, 12u, 8u, 6u, 4u, 2u, 1u})
    if ((m * x1Tenths + 5) / 10 < fastest)
      out.push_back(static_cast<uint16_t>((m * x1Tenths + 5) / 10));
  return out;
}

void CEmulatedRecorder::CmdGetEventStatus(CCommandContext& ctx) {
  // Only polling: asynchronous notification needs a host that can receive it.
  if (!(ctx.cdb[1] & 0x01)) return ctx.Fail(kInvalidField);
  const uint8_t requested = ctx.cdb[4];
  const uint16_t allocation = LoadBE16(ctx.cdb + 7);
  std::vector<uint8_t> d(4, 0);
  d[3] = kSupportedEventClasses;
  const uint8_t asked = requested & kSupportedEventClasses;
  if (asked == 0) {
    d[2] = 0x80;  // NEA: none of the requested classes is supported
    StoreBE16(d.data(), 2);
    return ctx.Reply(d, allocation);
  }
  // The lowest requested class; a pending media event wins when media is requested.
  int cls = 0;
  while (!(asked & (1 << cls))) ++cls;
  if ((asked & 0x10) && m_mediaEvent != 0) cls = 4;
  d[2] = static_cast<uint8_t>(cls);
  uint8_t e[4] = {};
  switch (cls) {
    case 2:  // power management: active
      e[1] = 0x01;
      break;
    case 4:  // media: the event, then tray and presence
      e[0] = m_mediaEvent;
      e[1] = static_cast<uint8_t>((m_trayOpen ? 0x01 : 0) | (m_medium && !m_trayOpen ? 0x02 : 0));
      m_mediaEvent = 0;  // reported once
      break;
    case 6:  // device busy: not busy unless a long operation runs
      e[1] = BusyLocked() ? 0x01 : 0x00;
      break;
    default:  // operational change: none
      break;
  }
  d.insert(d.end(), e, e + 4);
  StoreBE16(d.data(), static_cast<uint16_t>(d.size() - 2));
  ctx.Reply(d, allocation);
}

void CEmulatedRecorder::CmdMechanismStatus(CCommandContext& ctx) {
  const uint16_t allocation = LoadBE16(ctx.cdb + 8);
  std::vector<uint8_t> d(8, 0);
  // No changer: slot 0, mechanism idle (or playing audio), door state, current block.
  d[1] = static_cast<uint8_t>((m_audioStatus == 0x11 ? 0x20 : 0) | (m_trayOpen ? 0x10 : 0));
  StoreBE24(d.data() + 2, static_cast<uint32_t>(m_audioStatus == 0x11 ? m_playPos : 0));
  ctx.Reply(d, allocation);
}

void CEmulatedRecorder::CmdReadBufferCapacity(CCommandContext& ctx) {
  if (!m_profile.maxWriteKBps) return ctx.Fail(kInvalidOpcode);
  const uint16_t allocation = LoadBE16(ctx.cdb + 7);
  const bool blocks = ctx.cdb[1] & 0x01;
  // Unpaced, writes reach the medium as they arrive: the buffer is empty whenever a host asks.
  const uint32_t held = m_timing.paceFactor > 0 ? static_cast<uint32_t>(BufferedBlocksLocked()) : 0;
  const uint32_t freeBlocks = held < kBufferBytes / 2048 ? kBufferBytes / 2048 - held : 0;
  std::vector<uint8_t> d(12, 0);
  StoreBE16(d.data(), 10);
  if (blocks) {
    d[7] = 0x01;
    StoreBE32(d.data() + 8, freeBlocks);
  } else {
    StoreBE32(d.data() + 4, kBufferBytes);
    StoreBE32(d.data() + 8, freeBlocks * 2048);
  }
  ctx.Reply(d, allocation);
}

void CEmulatedRecorder::CmdGetPerformance(CCommandContext& ctx) {
  const uint8_t type = ctx.cdb[10];
  const uint16_t maxDescriptors = LoadBE16(ctx.cdb + 8);
  if (type != 0x00 && type != 0x03) return ctx.Fail(kInvalidField);
  if (!RequireMedium(ctx)) return;
  const CSimMediumInfo& i = m_medium->Info();
  const uint32_t last = i.capacity ? i.capacity - 1 : 0;
  std::vector<uint8_t> d(8, 0);
  const auto add = [&d](const uint8_t* p) { d.insert(d.end(), p, p + 16); };
  if (type == 0x00) {
    // Nominal performance, read or write as the host asks, over the whole medium.
    const uint8_t dataType = ctx.cdb[1] & 0x1F;
    const bool write = dataType & 0x04;
    if ((dataType & 0x03) != 0) return ctx.Fail(kInvalidField);  // exceptions: none to report
    if (write && !(m_profile.writesMedia & MediaBit(i.type))) return ctx.Fail(kInvalidField);
    d[4] = write ? 0x02 : 0x00;
    const uint32_t speed = write ? m_writeSpeed : m_readSpeed;
    uint8_t e[16] = {};
    StoreBE32(e + 4, speed);
    StoreBE32(e + 8, last);
    StoreBE32(e + 12, speed);
    add(e);
  } else {
    // Write speed descriptors: byte 0 holds WRC (00b, the drive's default rotation control)
    // and Exact (the speed holds over the whole medium).
    for (uint16_t s : WriteSpeedsLocked()) {
      uint8_t e[16] = {};
      e[0] = 0x02;
      StoreBE32(e + 4, last);
      StoreBE32(e + 8, m_profile.maxReadKBps);
      StoreBE32(e + 12, s);
      add(e);
    }
  }
  // The length of every descriptor the drive has; the reply is cut at the allocation length.
  StoreBE32(d.data(), static_cast<uint32_t>(d.size() - 4));
  ctx.Reply(d, 8 + 16u * maxDescriptors);
}

void CEmulatedRecorder::CmdSetStreaming(CCommandContext& ctx) {
  const uint8_t type = ctx.cdb[8];
  const uint16_t length = LoadBE16(ctx.cdb + 9);
  if (type != 0x00) return ctx.Fail(kInvalidField);  // only the performance descriptor
  if (length < 28) return ctx.Fail(kParameterLengthError);
  const uint8_t* p = ctx.ParameterList(28);
  if (!p) return ctx.Fail(kParameterLengthError);
  const uint32_t readSize = LoadBE32(p + 12), readTime = LoadBE32(p + 16);
  const uint32_t writeSize = LoadBE32(p + 20), writeTime = LoadBE32(p + 24);
  if (LoadBE32(p + 8) < LoadBE32(p + 4)) return ctx.Fail(kInvalidParameterList);
  // Sizes in kB per times in ms: the speeds asked for, taken as SET CD SPEED takes them.
  const auto kbps = [](uint32_t size, uint32_t ms) -> uint32_t {
    return ms ? static_cast<uint32_t>(std::min<uint64_t>(uint64_t(size) * 1000 / ms, 0xFFFF))
              : 0xFFFF;
  };
  if (readSize)
    m_readSpeed = static_cast<uint16_t>(
        std::clamp<uint32_t>(kbps(readSize, readTime), 176, m_profile.maxReadKBps));
  if (writeSize && m_profile.maxWriteKBps) {
    m_writeSpeed = NearestWriteSpeedLocked(kbps(writeSize, writeTime));
  }
}
