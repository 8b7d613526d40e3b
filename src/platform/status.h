#pragma once
// A small result type for the layers whose conventions are not fixed by the engine (platform,
// emulator, command-line host). Codes say what the caller can do next.

#include <string>
#include <utility>

enum class StatusCode {
  kOk = 0,
  kRetry,   // try the same command again (e.g. unit becoming ready)
  kFailed,  // the operation failed; retrying it as it is will not help
  kInvalidArgument,
  kNotFound,
  kIoError,
  kPermissionDenied,  // access denied, or a read-only file system
  kCorrupt,
  kWaitForUser,  // no disc, write-protected: a person must act
};

class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(StatusCode code, std::string message) : m_code(code), m_message(std::move(message)) {}
  static Status Ok() { return Status(); }

  bool ok() const { return m_code == StatusCode::kOk; }
  StatusCode code() const { return m_code; }
  const std::string& message() const { return m_message; }

 private:
  StatusCode m_code = StatusCode::kOk;
  std::string m_message;
};
