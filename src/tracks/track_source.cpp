#include "tracks/track_source.h"

#include <cstring>
#include <memory>
#include <new>

#include "platform/file_io.h"

CTrackSource::~CTrackSource() = default;

void CTrackSource::SendCaching(uint32_t code, uint16_t percent) {
  if (m_pCachingListener) m_pCachingListener->Notify(CCachingRecord{code, percent});
}

BOOL CTrackSource::SetCacheFile(const std::string& cachePath, const std::string& sourcePath,
                                CCachingListener* listener) {
  m_sCachePath = cachePath;
  m_sSourcePath = sourcePath;
  m_pCachingListener = listener;
  return Cache();
}

namespace {
// The output collects the fixed 8192-byte pieces so that they reach the file system in big
// writes.
constexpr size_t kOutputBufferSize = 1u << 20;
}  // namespace

BOOL CTrackSource::Cache() {
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kCacheBufferSize]);
  m_bCacheFileCreated = false;
  if (!buffer || m_sCachePath.empty()) return FALSE;
  CBufferedWriter file(kOutputBufferSize);
  if (!file.Open(m_sCachePath).ok()) return FALSE;
  m_bCacheFileCreated = true;

  uint16_t percent = 0;
  SendCaching(kCachingStarted, 0);
  const BOOL opened = Open(m_sSourcePath);
  bool failed = false;
  if (opened) {
    int32_t flag = 0;
    std::memset(buffer.get(), 0, kCacheBufferSize);
    uint32_t n = Read(buffer.get(), kCacheBufferSize, &flag);
    while (n > 0 && flag == 0) {
      if (!file.Append(buffer.get(), n).ok()) {
        SendCaching(kCachingWriteFailed, percent);
        (void)file.Close();
        Close();
        SendCaching(kCachingEnded, percent);
        return FALSE;
      }
      percent = m_dBytesExpected > 0
                    ? static_cast<uint16_t>(m_dBytesDelivered / m_dBytesExpected * 100.0)
                    : 0;
      SendCaching(kCachingProgress, percent);
      std::memset(buffer.get(), 0, kCacheBufferSize);
      n = Read(buffer.get(), kCacheBufferSize, &flag);
    }
    // A stream that reported a failure has not delivered all it should: the copy is incomplete.
    if (flag != 0) failed = true;
    Close();
  }
  // Buffered bytes reach the file only now; a failure here is a failed write as well.
  if (!file.Close().ok()) failed = true;
  if (failed && opened) SendCaching(kCachingWriteFailed, percent);
  SendCaching(kCachingEnded, percent);
  return opened && !failed ? TRUE : FALSE;
}
