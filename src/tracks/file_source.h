#pragma once
// The two plain file readers: CFileSource streams a whole file (cache and image files), and
// CFileItemSource delivers exactly the size an image file item recorded when it was inserted,
// whatever happened to the source since (zeros for what is missing, nothing past the size).
//
// Both read through a large private buffer so that callers asking for small pieces still cause
// large reads; the buffer exists only while a file is open.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_io.h"
#include "tracks/track_source.h"

// True when path is a regular file this process can open for reading.
bool IsReadableFile(const std::string& path);

// Sequential reader over a file descriptor with its own buffer.
class CBufferedFileReader {
 public:
  static constexpr size_t kBufferSize = 1u << 20;

  CBufferedFileReader() = default;
  ~CBufferedFileReader() { Close(); }
  CBufferedFileReader(const CBufferedFileReader&) = delete;
  CBufferedFileReader& operator=(const CBufferedFileReader&) = delete;

  // Opens a regular file for reading; false for a missing, unreadable or non-regular path.
  bool Open(const std::string& path);
  // The same for the file `name` in the open folder dir.
  bool OpenIn(const CDirHandle& dir, const std::string& name);
  // Opens `name` in the open folder dir, a file expected to hold `size` bytes. Nothing more is
  // asked of the system: a source that became a folder or a FIFO since shows as a read error
  // or a short file.
  bool OpenAt(const CDirHandle& dir, const std::string& name, uint64_t size);
  bool IsOpen() const { return m_file.IsOpen(); }
  // Size of the file when it was opened.
  uint64_t Size() const { return m_size; }
  // Up to size bytes; 0 at the end or after a read error (Failed() tells which).
  size_t Read(uint8_t* buffer, size_t size);
  bool Failed() const { return m_failed; }
  // Lets the kernel copy up to max bytes from the current position to out's position (both
  // positions advance), after writing out what waits in the buffer. Returns the bytes copied;
  // stops at the end of the file or at the first error, and sets *unsupported when the kernel
  // cannot copy between these two files at all (the caller then reads and writes). With skipHoles
  // (out a regular file whose bytes beyond its end read as zeros) the holes of a sparse file are
  // passed over by moving the output position instead of being written.
  uint64_t CopyTo(CFile& out, uint64_t max, bool* unsupported, bool skipHoles = false);
  void Close();

 private:
  bool Take(CFile&& file);
  CFile m_file;
  uint64_t m_size = 0;
  uint64_t m_position = 0;  // bytes handed out
  bool m_failed = false;
  std::unique_ptr<uint8_t[]> m_buffer;
  size_t m_begin = 0;
  size_t m_end = 0;
};

class CFileSource : public CTrackSource {
 public:
  ~CFileSource() override;
  // Streams are recorded in whole blocks: with a block size set, a file that ends inside a block
  // is followed by the zeros that complete it, so its last bytes are not lost. 0: no padding.
  void SetPadToBlockSize(uint32_t blockSize) { m_dwPadBlockSize = blockSize; }
  // Closes any open file and opens path; bytes expected = its size rounded up to whole blocks.
  // 0 when it cannot be opened.
  BOOL Open(const std::string& path) override;
  // Writes 0 into the flag and returns what the file delivers, then the padding.
  uint32_t Read(uint8_t* buffer, uint32_t size, int32_t* flag) override;
  // Closes the file and zeroes both counts.
  BOOL Close() override;

 private:
  CBufferedFileReader m_file;
  uint32_t m_dwPadBlockSize = 0;
  uint64_t m_qwPadding = 0;  // zeros still to deliver after the file's end
};

class CFileItemSource : public CTrackSource {
 public:
  ~CFileItemSource() override;
  void SetRecordedSize(uint64_t size) { m_qwRecordedSize = size; }
  uint64_t RecordedSize() const { return m_qwRecordedSize; }
  // Bytes expected = the recorded size; opens path. Returns whether the file could be opened;
  // the stream still delivers the recorded size in zeros when it could not.
  BOOL Open(const std::string& path) override;
  // The same for `name` in the open folder dir.
  BOOL OpenAt(const CDirHandle& dir, const std::string& name);
  // Never sets the flag: a failed or short source reads as zeros up to the recorded size.
  uint32_t Read(uint8_t* buffer, uint32_t size, int32_t* flag) override;
  BOOL Close() override;
  bool IsOpen() const { return m_file.IsOpen(); }
  // Whether zeros stood in for bytes of an opened file since Open: it ended early or failed.
  bool EndedShort() const { return m_bEndedShort; }
  // The kernel copies what is left of the recorded size to out, as far as the file still
  // holds it; the bytes count as delivered. Read delivers the rest (zeros when the file shrank).
  uint64_t CopyTo(CFile& out, bool* unsupported, bool skipHoles = false);

 private:
  CBufferedFileReader m_file;
  uint64_t m_qwRecordedSize = 0;
  bool m_bEndedShort = false;
};
