#pragma once
// One writer per drive. A recording, close, erase or format holds its drive's lock exclusively
// for the whole operation; a query holds it shared. Whoever comes second is refused at once,
// never made to wait: a drive cannot take two recordings, and a second one queued behind the
// first would write to a disc it has not looked at.
//
// Behind the lock: for a device node, an exclusive open (O_EXCL) of the node for an exclusive
// hold, as other Linux burning programs do, plus a lock file that names the holder; for an
// emulated drive with a state folder, a lock on the file "drive.lock" in that folder; for a
// drive that lives only in this process, a table of this process. The table is consulted for
// every drive, so a second control of the same process is refused like another process.
//
// Threading: Acquire may be called from any thread; a lock is released by its destructor.

#include <memory>
#include <string>

class CDriveLock {
 public:
  enum class eMode { kShared, kExclusive };

  // The lock of drive `letter` (upper or lower case), held until the object is destroyed. Null
  // when another holder has it in a conflicting mode, with "drive K: is in use by orvane, pid N"
  // (or the reason it could not be taken) in *error. A letter the namespace does not know has
  // nothing to guard and is locked within this process only.
  static std::unique_ptr<CDriveLock> Acquire(char letter, eMode mode, std::string* error);
  ~CDriveLock();
  CDriveLock(const CDriveLock&) = delete;
  CDriveLock& operator=(const CDriveLock&) = delete;

  char Letter() const { return m_letter; }
  eMode Mode() const { return m_mode; }

  // The file name of the lock inside an emulated drive's state folder.
  static constexpr const char* kStateLockName = "drive.lock";

 private:
  CDriveLock(char letter, eMode mode, std::string key)
      : m_letter(letter), m_mode(mode), m_key(std::move(key)) {}
  char m_letter;
  eMode m_mode;
  std::string m_key;  // entry of the process table
};
