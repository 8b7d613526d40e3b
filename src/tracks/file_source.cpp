/*
 * Reads files through a buffered reader on which two byte sources are built. CFileSource delivers
 * the file as it is, plus zeros up to a block multiple, while CFileItemSource keeps to the
 * recorded size, whatever the file holds by then. The reader returns 0 both at the end and after
 * an error, and m_failed tells the two apart. Opening resets the counters, and Read and CopyTo
 * advance the same ones.
 */
#include "tracks/file_source.h"

#include <algorithm>
#include <cstring>
#include <new>

bool IsReadableFile(const std::string& path) {
  if (path.empty()) return false;
  CFile f;
  CFileStat st;
  return CFile::Open(path, OpenMode::kRead, &f).ok() && f.Stat(&st).ok() &&
         st.kind == FileKind::kRegular;
}

bool CBufferedFileReader::Open(const std::string& path) {
  // Closing first means a failed open leaves the reader empty rather than on the old file.
  Close();
  CFile f;
  return !path.empty() && CFile::Open(path, OpenMode::kRead, &f).ok() && Take(std::move(f));
}

bool CBufferedFileReader::OpenIn(const CDirHandle& dir, const std::string& name) {
  Close();
  CFile f;
  return !name.empty() && CFile::OpenAt(dir, name, OpenMode::kRead, &f).ok() && Take(std::move(f));
}

bool CBufferedFileReader::Take(CFile&& f) {
  CFileStat st;
  if (!f.Stat(&st).ok() || st.kind != FileKind::kRegular) return false;
  if (st.size >= kBufferSize) f.AdviseSequential();
  m_file = std::move(f);
  m_size = st.size;
  m_position = 0;
  m_failed = false;
  m_begin = m_end = 0;
  return true;
}

bool CBufferedFileReader::OpenAt(const CDirHandle& dir, const std::string& name, uint64_t size) {
  Close();
  CFile f;
  if (name.empty() || !CFile::OpenAt(dir, name, OpenMode::kRead, &f).ok()) return false;
  // Read-ahead advice pays for itself only on files larger than one read.
  if (size >= kBufferSize) f.AdviseSequential();
  m_file = std::move(f);
  // Taken from the caller without a Stat; Read uses it only to choose between the two buffers, so
  // a wrong value loses no bytes.
  m_size = size;
  m_position = 0;
  m_failed = false;
  m_begin = m_end = 0;
  return true;
}

size_t CBufferedFileReader::Read(uint8_t* buffer, size_t size) {
  if (!m_file || size == 0) return 0;
  if (m_begin == m_end) {
    if (m_failed) return 0;
    // Large requests go straight to the caller's buffer; the private one is made only when a
    // caller asks for small pieces.
    // A request for all the file still holds needs no private buffer either.
    const bool direct = size >= kBufferSize || m_position + size >= m_size;
    if (!direct && !m_buffer) {
      m_buffer.reset(new (std::nothrow) uint8_t[kBufferSize]);
      if (!m_buffer) {
        m_failed = true;
        return 0;
      }
    }
    uint8_t* target = direct ? buffer : m_buffer.get();
    const size_t want = direct ? size : kBufferSize;
    size_t got = 0;
    if (!m_file.ReadSome(target, want, &got).ok()) {
      // The failure sticks, so later calls return 0 without touching the file again until a new
      // open clears it.
      m_failed = true;
      return 0;
    }
    if (got == 0) return 0;
    if (target == buffer) {
      m_position += got;
      return got;
    }
    m_begin = 0;
    m_end = got;
  }
  // May be less than asked: 100 bytes wanted with 30 buffered returns 30, and the next call
  // refills.
  const size_t n = std::min(size, m_end - m_begin);
  std::memcpy(buffer, m_buffer.get() + m_begin, n);
  m_begin += n;
  m_position += n;
  return n;
}

uint64_t CBufferedFileReader::CopyTo(CFile& out, uint64_t max, bool* unsupported, bool skipHoles) {
  *unsupported = false;
  if (!m_file || m_failed) return 0;
  uint64_t copied = 0;
  // Bytes already read into the buffer go first, written as they are.
  if (m_begin != m_end) {
    // The file's own position is already past these bytes, so copying from it first would put them
    // out of order.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(m_end - m_begin, max));
    if (!out.Write(m_buffer.get() + m_begin, n).ok()) return 0;
    m_begin += n;
    m_position += n;
    copied += n;
  }
  if (copied < max) {
    const uint64_t k = out.CopyFrom(m_file, max - copied, unsupported, skipHoles);
    copied += k;
    m_position += k;
  }
  return copied;
}

// m_failed keeps its value here; Take and OpenAt clear it.
void CBufferedFileReader::Close() {
  m_file = CFile();
  m_size = 0;
  m_position = 0;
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
  // With blocks of 2048, a 5000-byte file leaves 904 over and gets 1144 zeros, 6144 in all; an
  // empty file gets none.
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
    // Padding larger than `size` is spread over several calls.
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
  // Set before the open, so that after a failed one Read still delivers the recorded size as
  // zeros.
  m_dBytesExpected = static_cast<double>(m_qwRecordedSize);
  m_dBytesDelivered = 0;
  m_bEndedShort = false;
  return m_file.Open(path) ? TRUE : FALSE;
}

BOOL CFileItemSource::OpenAt(const CDirHandle& dir, const std::string& name) {
  m_dBytesExpected = static_cast<double>(m_qwRecordedSize);
  m_dBytesDelivered = 0;
  m_bEndedShort = false;
  return m_file.OpenAt(dir, name, m_qwRecordedSize) ? TRUE : FALSE;
}

uint32_t CFileItemSource::Read(uint8_t* buffer, uint32_t size, int32_t* /*flag*/) {
  const double left = m_dBytesExpected - m_dBytesDelivered;
  if (left <= 0 || size == 0) return 0;
  // Recorded as 5000 bytes, a file now 3000 long gives those and 2000 zeros; one grown to 8000 is
  // cut at 5000.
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

uint64_t CFileItemSource::CopyTo(CFile& out, bool* unsupported, bool skipHoles) {
  const double left = m_dBytesExpected - m_dBytesDelivered;
  *unsupported = false;
  if (left <= 0) return 0;
  const uint64_t n = m_file.CopyTo(out, static_cast<uint64_t>(left), unsupported, skipHoles);
  // Shares the count with Read, which can then complete whatever was not copied.
  m_dBytesDelivered += static_cast<double>(n);
  return n;
}

BOOL CFileItemSource::Close() {
  m_file.Close();
  return TRUE;
}
