#pragma once
// The MMC replay: the commands a real drive answered (a command trace written with
// ORVANE_SCSI_TRACE) are sent again, in order, to an emulated recorder holding the same medium,
// and each answer is compared with the drive's in the fields the engine reads. A difference is
// either the emulator's fault or a known quirk of that peer (known_differences.cpp).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/scsi_target.h"

// One line of a command trace.
struct CTraceRecord {
  std::vector<uint8_t> cdb;
  eScsiDirection direction = eScsiDirection::kNone;
  uint32_t length = 0;
  uint8_t status = 0;
  int hostError = 0;
  uint32_t residual = 0;
  std::vector<uint8_t> sense;
  std::vector<uint8_t> data;  // data in as returned, or parameters sent; empty for "-"
  bool dataOmitted = true;    // "-": none, or the blocks of a WRITE
  char drive = 0;             // the drive letter, 0 when the line names none
  size_t line = 0;            // 1-based line of the trace file (ReadTrace), 0 if not from a file
  uint8_t Opcode() const { return cdb.empty() ? 0 : cdb[0]; }
};

// False with a reason for a line that is not a trace line.
bool ParseTraceLine(const std::string& line, CTraceRecord* out, std::string* error);
// Every non-empty line of the file; false with "line N: reason" on the first bad one.
bool ReadTrace(const std::string& path, std::vector<CTraceRecord>* out, std::string* error);

// The lines of one drive: of letter drive, or of the only drive the trace names when drive is 0.
// False with a reason when drive is 0 and the trace names several, or when nothing is left.
bool SelectDrive(const std::vector<CTraceRecord>& trace, char drive, std::vector<CTraceRecord>* out,
                 std::string* error);

// What a difference is judged to be.
enum class eDiffKind {
  kEmulator,   // the emulator answers otherwise than the peer: a fault until shown otherwise
  kPeerQuirk,  // the peer is plainly not what a recorder does (known_differences.cpp)
  kDriveModel  // a property of the drive model (capability bits, speeds), not of the medium
};

struct CReplayDifference {
  size_t index = 0;  // 0-based position in the replayed records
  size_t line = 0;   // the record's line in the trace file (0: not read from a file)
  std::string opcode;
  std::string cdb;  // hex
  std::string field;
  std::string peer;
  std::string emulator;
  eDiffKind kind = eDiffKind::kEmulator;
  std::string evidence;  // for kPeerQuirk: why the peer is wrong
};

struct CReplayOptions {
  std::string profile = "dvd-writer";
  std::string medium;
  std::optional<std::vector<std::string>> identity;  // vendor, model, revision
  std::string writtenImage;                          // the peer's medium after the recording
};

// Replays trace against a fresh in-memory emulator; false with a reason on bad input (profile,
// medium, a WRITE without a written image, ...).
bool Replay(const std::vector<CTraceRecord>& trace, const CReplayOptions& options,
            std::vector<CReplayDifference>* differences, std::string* error);

// The fields the engine reads in the GOOD data-in answer to cdb: name, value in the peer's
// answer, value in the emulator's, and whether the field describes the drive model. Exposed for
// the unit test.
struct CFieldValue {
  std::string name;
  std::string peer;
  std::string emulator;
  bool model = false;
};
std::vector<CFieldValue> CompareFields(const std::vector<uint8_t>& cdb,
                                       const std::vector<uint8_t>& peer,
                                       const std::vector<uint8_t>& emulator);

std::string OpcodeName(uint8_t opcode);

// The peer's identity from the trace's own INQUIRY answer ("" when there is none).
struct CPeerIdentity {
  std::string vendor;
  std::string product;
};
CPeerIdentity PeerIdentityOf(const std::vector<CTraceRecord>& trace);

// The evidence of a known quirk of this peer for this opcode, field and pair of values, or null.
const char* KnownPeerQuirk(const CPeerIdentity& peer, uint8_t opcode, const std::string& field,
                           const std::string& peerValue, const std::string& emulatorValue);
