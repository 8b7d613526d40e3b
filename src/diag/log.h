#pragma once
// CLog: the diagnostic log file. Every component that logs holds a borrowed pointer to the one
// log the control owns and writes only while its own logging flag is on.
//
// Threading: each operation takes the log's lock for that one write and flushes before it
// returns, so the file is complete up to the last line even if the process dies.

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/automation.h"
#include "platform/mutex.h"

class CLog {
 public:
  CLog() = default;
  ~CLog();
  CLog(const CLog&) = delete;
  CLog& operator=(const CLog&) = delete;

  // Closes any open file, remembers path, creates or truncates it. TRUE when it is open.
  BOOL Open(const std::string& path);
  // "%s\n"
  void WriteLine(const std::string& text);
  // "%s\n" with the title, then " 0x%x" per byte with a line end after every 9, and a final one.
  void WriteHex(const std::string& title, const uint8_t* bytes, uint32_t count);
  // "%s  " then "%u\n".
  void WriteLabelledNumber(const std::string& label, uint32_t value);
  void Close();

  bool IsOpen() const;
  std::string Path() const;

  static constexpr const char* kSeparator =
      "-------------------------------------------------------";

 private:
  mutable CMutex m_mutex;
  std::FILE* m_file GUARDED_BY(m_mutex) = nullptr;
  std::string m_path GUARDED_BY(m_mutex);
};
