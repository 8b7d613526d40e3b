#include "tracks/file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

bool IsReadableFile(const std::string& path) {
  if (path.empty()) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return ok;
}

bool CBufferedFileReader::Open(const std::string& path) {
  Close();
  if (path.empty()) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  m_fd = fd;
  m_size = static_cast<uint64_t>(st.st_size);
  m_failed = false;
  m_begin = m_end = 0;
  return true;
}

size_t CBufferedFileReader::Read(uint8_t* buffer, size_t size) {
  if (m_fd < 0 || size == 0) return 0;
  if (m_begin == m_end) {
    if (m_failed) return 0;
    // Large requests go straight to the caller's buffer; the private one is made only when a
    // caller asks for small pieces.
    if (size < kBufferSize && !m_buffer) {
      m_buffer.reset(new (std::nothrow) uint8_t[kBufferSize]);
      if (!m_buffer) {
        m_failed = true;
        return 0;
      }
    }
    uint8_t* target = size >= kBufferSize ? buffer : m_buffer.get();
    const size_t want = size >= kBufferSize ? size : kBufferSize;
    ssize_t got;
    do {
      got = ::read(m_fd, target, want);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      m_failed = true;
      return 0;
    }
    if (got == 0) return 0;
    if (target == buffer) return static_cast<size_t>(got);
    m_begin = 0;
    m_end = static_cast<size_t>(got);
  }
  const size_t n = std::min(size, m_end - m_begin);
  std::memcpy(buffer, m_buffer.get() + m_begin, n);
  m_begin += n;
  return n;
}

uint64_t CBufferedFileReader::CopyTo(int outFd, uint64_t max, bool* unsupported, bool skipHoles) {
  *unsupported = false;
  if (m_fd < 0 || m_failed) return 0;
  uint64_t copied = 0;
  // Bytes already read into the buffer go first, written as they are.
  while (m_begin != m_end && copied < max) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(m_end - m_begin, max - copied));
    const ssize_t w = ::write(outFd, m_buffer.get() + m_begin, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return copied;
    m_begin += static_cast<size_t>(w);
    copied += static_cast<uint64_t>(w);
  }
  while (copied < max) {
    uint64_t run = max - copied;
    if (skipHoles) {
      // A hole here: move both positions past it (the output reads as zeros there). Then copy
      // only up to the next hole.
      const off_t at = ::lseek(m_fd, 0, SEEK_CUR);
      const off_t data = at < 0 ? -1 : ::lseek(m_fd, at, SEEK_DATA);
      // No data after `at` (ENXIO): the rest of the file is a hole.
      const uint64_t hole = at < 0 ? 0 : data < 0 ? max - copied : static_cast<uint64_t>(data - at);
      if (hole > 0) {
        const uint64_t skip = std::min<uint64_t>(hole, max - copied);
        if (::lseek(m_fd, at + static_cast<off_t>(skip), SEEK_SET) < 0 ||
            ::lseek(outFd, static_cast<off_t>(skip), SEEK_CUR) < 0) {
          ::lseek(m_fd, at, SEEK_SET);
          break;
        }
        copied += skip;
        continue;
      }
      const off_t end = at < 0 ? -1 : ::lseek(m_fd, at, SEEK_HOLE);
      if (at >= 0) ::lseek(m_fd, at, SEEK_SET);
      if (end > at) run = std::min<uint64_t>(run, static_cast<uint64_t>(end - at));
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(run, 1u << 30));
    const ssize_t n = ::copy_file_range(m_fd, nullptr, outFd, nullptr, want, 0);
    if (n > 0) {
      copied += static_cast<uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && copied == 0 &&
        (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
      *unsupported = true;
    break;  // end of file, or an error that the caller's own reads and writes meet again
  }
  return copied;
}

void CBufferedFileReader::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_size = 0;
  m_begin = m_end = 0;
  m_buffer.reset();
}

CFileSource::~CFileSource() = default;

BOOL CFileSource::Open(const std::string& path) {
  m_file.Close();
  m_dBytesDelivered = 0;
  m_dBytesExpected = 0;
  m_qwPadding = 0;
  if (!m_file.Open(path)) return FALSE;
  const uint64_t size = m_file.Size();
  if (m_dwPadBlockSize != 0 && size % m_dwPadBlockSize != 0)
    m_qwPadding = m_dwPadBlockSize - size % m_dwPadBlockSize;
  m_dBytesExpected = static_cast<double>(size + m_qwPadding);
  return TRUE;
}

uint32_t CFileSource::Read(uint8_t* buffer, uint32_t size, int32_t* flag) {
  if (flag) *flag = 0;
  uint32_t n = static_cast<uint32_t>(m_file.Read(buffer, size));
  // Only a file read to its end is padded: zeros after a failed read would hide the failure.
  if (n == 0 && m_qwPadding != 0 && !m_file.Failed()) {
    n = static_cast<uint32_t>(std::min<uint64_t>(size, m_qwPadding));
    std::memset(buffer, 0, n);
    m_qwPadding -= n;
  }
  m_dBytesDelivered += n;
  return n;
}

BOOL CFileSource::Close() {
  m_file.Close();
  m_qwPadding = 0;
  m_dBytesDelivered = 0;
  m_dBytesExpected = 0;
  return TRUE;
}

CFileItemSource::~CFileItemSource() = default;

BOOL CFileItemSource::Open(const std::string& path) {
  m_dBytesExpected = static_cast<double>(m_qwRecordedSize);
  m_dBytesDelivered = 0;
  m_bEndedShort = false;
  return m_file.Open(path) ? TRUE : FALSE;
}

uint32_t CFileItemSource::Read(uint8_t* buffer, uint32_t size, int32_t* /*flag*/) {
  const double left = m_dBytesExpected - m_dBytesDelivered;
  if (left <= 0 || size == 0) return 0;
  const uint32_t want = static_cast<uint32_t>(std::min<double>(size, left));
  uint32_t n = m_file.IsOpen() ? static_cast<uint32_t>(m_file.Read(buffer, want)) : 0;
  if (n == 0) {
    // Missing, failed or shortened source: the rest of the recorded size is zeros.
    if (m_file.IsOpen()) m_bEndedShort = true;
    n = want;
    std::memset(buffer, 0, n);
  }
  m_dBytesDelivered += n;
  return n;
}

uint64_t CFileItemSource::CopyTo(int outFd, bool* unsupported, bool skipHoles) {
  const double left = m_dBytesExpected - m_dBytesDelivered;
  *unsupported = false;
  if (left <= 0) return 0;
  const uint64_t n = m_file.CopyTo(outFd, static_cast<uint64_t>(left), unsupported, skipHoles);
  m_dBytesDelivered += static_cast<double>(n);
  return n;
}

BOOL CFileItemSource::Close() {
  m_file.Close();
  return TRUE;
}
