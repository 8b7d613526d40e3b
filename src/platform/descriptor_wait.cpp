/*
 * Wraps poll for several descriptors, with an eventfd to interrupt the wait. CWakeSignal::Open
 * must succeed before Set has an effect. The eventfd is not read here, so one Set keeps showing in
 * IsSet and WaitForDescriptors.
 */
#include "platform/descriptor_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

Status CWakeSignal::Open() {
  m_fd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!m_fd) return Status(StatusCode::kIoError, std::string("eventfd: ") + std::strerror(errno));
  return Status::Ok();
}

void CWakeSignal::Set() {
  if (!m_fd) return;
  const uint64_t one = 1;
  if (::write(m_fd.get(), &one, sizeof one) < 0) {
    // An eventfd write fails only on overflow, and then it is readable already.
  }
}

bool CWakeSignal::IsSet() const {
  if (!m_fd) return false;
  pollfd p = {m_fd.get(), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

int WaitForDescriptors(CDescriptorWait* waits, size_t count, int timeoutMs) {
  std::vector<pollfd> fds(count);
  for (size_t i = 0; i < count; ++i) {
    fds[i] = {waits[i].fd, static_cast<short>(waits[i].forWrite ? POLLOUT : POLLIN), 0};
    // Cleared before polling, so a time-out or failure leaves no answers from an earlier call.
    waits[i].ready = waits[i].broken = false;
  }
  const int n = ::poll(fds.data(), fds.size(), timeoutMs);
  if (n <= 0) return n;
  for (size_t i = 0; i < count; ++i) {
    waits[i].ready = (fds[i].revents & (POLLIN | POLLOUT)) != 0;
    // poll reports these three without being asked, and both flags can be set together.
    waits[i].broken = (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
  }
  return n;
}
