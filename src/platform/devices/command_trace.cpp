/*
 * Records SCSI commands as text lines by wrapping a target in a decorator that has the same
 * interface. TraceCommands decides at wrapping time whether to add it; the wrapper then runs each
 * command on the inner target, formats command and outcome with FormatTraceLine and appends the
 * line to the file. All wrappers in the process share the descriptor from TraceFd, and the drive
 * letter tells their lines apart.
 */
#include "platform/devices/command_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "mmc/mmc_format.h"

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Two digits per byte, high half first, so 0x2a gives "2a"; a dash stands for no bytes and keeps
// the field from being blank.
void AppendHex(std::string& out, const uint8_t* bytes, size_t n) {
  if (bytes == nullptr || n == 0) {
    out += '-';
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
}

bool IsWriteFamily(uint8_t op) {
  return op == opcode::kWrite10 || op == opcode::kWrite12 || op == opcode::kWriteAndVerify10;
}

// One descriptor for the process, opened on first use; -1 when the file could not be opened.
int TraceFd() {
  // The path is read once: changing the variable later has no effect, and a failed open is not
  // retried.
  static int fd = -1;
  static std::once_flag once;
  std::call_once(once, [] {
    const char* path = std::getenv("ORVANE_SCSI_TRACE");
    if (path != nullptr && *path != '\0')
      fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  });
  return fd;
}

class CTracingTarget : public IScsiTarget {
 public:
  CTracingTarget(std::shared_ptr<IScsiTarget> inner, char letter)
      : m_inner(std::move(inner)), m_letter(letter) {}
  CScsiOutcome Execute(const CScsiCommand& command) override {
    // Runs before any tracing, so the line can show the outcome and the data read, and the caller
    // gets that outcome whether or not a trace is written.
    const CScsiOutcome r = m_inner->Execute(command);
    const int fd = TraceFd();
    if (fd >= 0) {
      const std::string line = FormatTraceLine(command, r, m_letter);
      // One write per line: O_APPEND makes each a single atomic append, so lines of two
      // threads never mix. A short or failed write loses a line, never the command.
      ssize_t n;
      do {
        n = ::write(fd, line.data(), line.size());
      } while (n < 0 && errno == EINTR);
    }
    return r;
  }
  void ResetLogicalUnit() override { m_inner->ResetLogicalUnit(); }

 private:
  std::shared_ptr<IScsiTarget> m_inner;
  char m_letter;
};

}  // namespace

std::string FormatTraceLine(const CScsiCommand& command, const CScsiOutcome& outcome, char letter) {
  std::string line;
  line.reserve(64 + 2 * command.cdbLength + 2 * outcome.senseLength +
               (command.direction == eScsiDirection::kNone ? 0 : 2 * command.dataLength));
  AppendHex(line, command.cdb, command.cdbLength);
  line += " dir=";
  line += command.direction == eScsiDirection::kFromDevice ? 'i'
          : command.direction == eScsiDirection::kToDevice ? 'o'
                                                           : 'n';
  line += " len=" + std::to_string(command.dataLength);
  line += " st=";
  line += kHex[outcome.status >> 4];
  line += kHex[outcome.status & 15];
  line += " host=" + std::to_string(outcome.hostError);
  line += " resid=" + std::to_string(outcome.residual);
  line += " sense=";
  // Limits the dump to the sense array even if the reported length is larger.
  AppendHex(line, outcome.sense, std::min<size_t>(outcome.senseLength, sizeof(outcome.sense)));
  line += " data=";
  // Taking the smaller value keeps the unsigned subtraction from wrapping: length 96 with residual
  // 60 leaves 36 bytes, and residual 200 leaves 0.
  const uint32_t moved = command.dataLength - std::min(outcome.residual, command.dataLength);
  if (outcome.hostError != 0 || command.data == nullptr) {
    line += '-';
  } else if (command.direction == eScsiDirection::kFromDevice) {
    AppendHex(line, command.data, moved);
  } else if (command.direction == eScsiDirection::kToDevice &&
             !(command.cdbLength > 0 && IsWriteFamily(command.cdb[0]))) {
    // Sent data is dumped at its full length, ignoring the residual. The write commands in
    // IsWriteFamily get a dash instead, which keeps sector contents out of the trace.
    AppendHex(line, command.data, command.dataLength);
  } else {
    line += '-';
  }
  line += " drive=";
  line += letter;
  line += '\n';
  return line;
}

std::shared_ptr<IScsiTarget> TraceCommands(std::shared_ptr<IScsiTarget> target, char letter) {
  const char* path = std::getenv("ORVANE_SCSI_TRACE");
  // With tracing off the target is returned unwrapped, so its commands take no detour.
  if (target == nullptr || path == nullptr || *path == '\0') return target;
  return std::make_shared<CTracingTarget>(std::move(target), letter);
}
