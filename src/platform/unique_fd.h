/*
 * Keeps one descriptor, or -1 for none, and hands it over by leaving -1 in the old owner, so a
 * moved-from object closes nothing.
 */
#pragma once
// Move-only owner of a file descriptor; closes it in its destructor.

#include <unistd.h>

#include <utility>

class CUniqueFd {
 public:
  CUniqueFd() = default;
  explicit CUniqueFd(int fd) : m_fd(fd) {}
  CUniqueFd(CUniqueFd&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)) {}
  CUniqueFd& operator=(CUniqueFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.m_fd, -1));
    return *this;
  }
  CUniqueFd(const CUniqueFd&) = delete;
  CUniqueFd& operator=(const CUniqueFd&) = delete;
  ~CUniqueFd() { reset(); }

  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  explicit operator bool() const { return valid(); }
  // Closing the returned descriptor is now up to the caller.
  int release() { return std::exchange(m_fd, -1); }
  void reset(int fd = -1) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd = -1;
};
