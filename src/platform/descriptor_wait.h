#pragma once
// Waiting on descriptors: a wake signal that one thread sets to stop another blocked in
// WaitForDescriptors, and the wait itself (poll) over a few descriptors.

#include <cstddef>

#include "platform/status.h"
#include "platform/unique_fd.h"

// A descriptor that turns readable once Set() is called and stays so (an eventfd). Set() is one
// write call, safe in a signal handler.
class CWakeSignal {
 public:
  Status Open();
  void Set();
  // Whether Set() was called, without waiting.
  bool IsSet() const;
  bool IsOpen() const { return m_fd.valid(); }
  int Descriptor() const { return m_fd.get(); }

 private:
  CUniqueFd m_fd;
};

struct CDescriptorWait {
  int fd = -1;
  bool forWrite = false;  // wait until it takes output rather than until it has input
  // Answers: it can be read (written with forWrite); it failed or the other end hung up.
  bool ready = false;
  bool broken = false;
};

// Waits up to timeoutMs (-1: no limit) until one of the count descriptors is ready or broken,
// and says which in their entries. Answers as poll does: how many have news, 0 on time-out, -1
// with errno set on failure (EINTR when a signal came).
int WaitForDescriptors(CDescriptorWait* waits, size_t count, int timeoutMs);
