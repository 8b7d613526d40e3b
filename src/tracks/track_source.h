#pragma once
// CTrackSource: the byte stream that every track, track list and file reader implements, and the
// copy of such a stream into a cache file with its progress records.
//
// Threading: a source is used by one thread at a time (the host's thread while it is edited, the
// engine's reader thread or the caching caller while it streams). Nothing here is locked.

#include <cstdint>
#include <string>

#include "platform/automation.h"

// Progress of a copy into a cache file, handed to the caching listener.
struct CCachingRecord {
  uint32_t code = 0;
  uint16_t percent = 0;
};

// Caching record codes.
inline constexpr uint32_t kCachingStarted = 0;      // percent 0
inline constexpr uint32_t kCachingProgress = 1;     // after every piece written
inline constexpr uint32_t kCachingEnded = 2;        // successfully or not, last percent
inline constexpr uint32_t kCachingWriteFailed = 3;  // followed by kCachingEnded

// Receives caching records; the writer implements it and forwards them to the host.
class CCachingListener {
 public:
  virtual ~CCachingListener() = default;
  virtual void Notify(const CCachingRecord& record) = 0;
};

class CTrackSource {
 public:
  // Bytes copied per piece by Cache.
  static constexpr uint32_t kCacheBufferSize = 8192;

  CTrackSource() = default;
  virtual ~CTrackSource();
  CTrackSource(const CTrackSource&) = delete;
  CTrackSource& operator=(const CTrackSource&) = delete;

  // Prepares the stream; path is used only by the file readers and audio files. 1 or 0.
  virtual BOOL Open(const std::string& path) = 0;
  // Places up to size bytes at the start of buffer and returns the count, 0 at the end. flag
  // (may be null) is set to 1 by a stream that reports a failure. Callers clear the buffer
  // before each call, so a stream that delivers zeros may return only the count.
  virtual uint32_t Read(uint8_t* buffer, uint32_t size, int32_t* flag) = 0;
  // Returns 1.
  virtual BOOL Close() = 0;
  // Stores both paths (an absent source path is the empty text) and the listener (borrowed for
  // the duration of the call and kept until the next call), then returns Cache().
  virtual BOOL SetCacheFile(const std::string& cachePath, const std::string& sourcePath,
                            CCachingListener* listener);
  // Writes the whole stream into the cache file. 1 only when the stream opened, every byte was
  // written and the file was closed without error.
  virtual BOOL Cache();

  double BytesDelivered() const { return m_dBytesDelivered; }
  double BytesExpected() const { return m_dBytesExpected; }
  const std::string& SourcePath() const { return m_sSourcePath; }
  const std::string& CachePath() const { return m_sCachePath; }
  CCachingListener* CachingListener() const { return m_pCachingListener; }

 protected:
  void SendCaching(uint32_t code, uint16_t percent);

  double m_dBytesDelivered = 0;
  double m_dBytesExpected = 0;
  std::string m_sSourcePath;
  std::string m_sCachePath;
  CCachingListener* m_pCachingListener = nullptr;  // not owned
  bool m_bCacheFileCreated = false;                // the last Cache created (or truncated) its file
};
