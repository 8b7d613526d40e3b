#include "tracks/track_source.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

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
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
// The output goes through a large stdio buffer so that the fixed 8192-byte pieces still reach
// the file system in big writes.
constexpr size_t kOutputBufferSize = 1u << 20;
}  // namespace

BOOL CTrackSource::Cache() {
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kCacheBufferSize]);
  std::unique_ptr<char[]> outBuffer(new (std::nothrow) char[kOutputBufferSize]);
  m_bCacheFileCreated = false;
  if (!buffer || !outBuffer || m_sCachePath.empty()) return FALSE;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(m_sCachePath.c_str(), "wb"));
  if (!file) return FALSE;
  m_bCacheFileCreated = true;
  std::setvbuf(file.get(), outBuffer.get(), _IOFBF, kOutputBufferSize);

  uint16_t percent = 0;
  SendCaching(kCachingStarted, 0);
  const BOOL opened = Open(m_sSourcePath);
  bool failed = false;
  if (opened) {
    int32_t flag = 0;
    std::memset(buffer.get(), 0, kCacheBufferSize);
    uint32_t n = Read(buffer.get(), kCacheBufferSize, &flag);
    while (n > 0 && flag == 0) {
      if (std::fwrite(buffer.get(), 1, n, file.get()) != n) {
        SendCaching(kCachingWriteFailed, percent);
        file.reset();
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
  std::FILE* raw = file.release();
  if (std::fflush(raw) != 0) failed = true;
  if (std::fclose(raw) != 0) failed = true;
  if (failed && opened) SendCaching(kCachingWriteFailed, percent);
  SendCaching(kCachingEnded, percent);
  return opened && !failed ? TRUE : FALSE;
}
