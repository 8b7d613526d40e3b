#pragma once
// Scripted faults of the emulated recorder, settable from code or from a small text form so that
// a test can inject a failure into another process (the file "faults" in the state folder, or
// the ORVANE_SIM_FAULTS variable; ';' or newlines separate lines, '#' starts a comment):
//
//   fail OP N K/ASC/ASCQ     the Nth command with opcode OP (hex) fails with that sense (hex);
//                            "fail OP N+ ..." fails the Nth and every later one
//   fail-write-at LBA K/ASC/ASCQ   a WRITE(10) covering block LBA (decimal) fails
//   not-ready K              the next K commands answer 2/04/01
//   refuse-write-type T      MODE SELECT of page 05h with write type T answers 5/26/00
//   refuse-opc               SEND OPC INFORMATION answers 5/24/00
//   capacity N               the medium holds only N blocks (a disc that fills up early; not
//                            saved with the medium)
//   becoming-ready K         a medium answers 2/04/01 for K commands after it is loaded
//   busy K                   immediate format, blank and close answer 2/04/04|07|08 for K commands

#include <cstdint>
#include <string>
#include <vector>

struct CFaultRule {
  uint8_t opcode = 0;
  uint32_t nth = 1;  // 1-based count of commands with this opcode
  bool andLater = false;
  uint8_t key = 0, asc = 0, ascq = 0;
};

struct CFaultScript {
  std::vector<CFaultRule> failures;
  std::vector<std::pair<int64_t, CFaultRule>> writeFailures;  // LBA, sense
  uint32_t notReadyPolls = 0;
  std::vector<uint8_t> refusedWriteTypes;
  bool refuseOpc = false;
  uint32_t capacityLimit = 0;   // 0 = none
  int becomingReadyPolls = -1;  // -1 = leave the recorder's timing as it is
  int operationPolls = -1;

  bool Empty() const;
  // Parses the text form; false with *error naming the line on a syntax error.
  static bool Parse(const std::string& text, CFaultScript* out, std::string* error);
};
