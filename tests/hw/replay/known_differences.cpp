// Known peer quirks: answers of a peer that no recorder gives, so the emulator keeps to the
// recorder's answer. Keyed by the peer's INQUIRY vendor and product, the opcode and the field
// name of field_map.cpp (a name ending in '*' matches every field it begins), and where given the
// two values, so that an entry covers the answer it was written for and nothing else. Each entry
// says what the peer answered and why that is the peer's fault and not the emulator's.

#include <cstring>
#include <string>

#include "mmc_replay.h"

namespace {

struct CQuirk {
  const char* vendor;
  const char* product;
  uint8_t opcode;
  const char* field;
  const char* peer;      // the peer's value, or nullptr for any
  const char* emulator;  // the emulator's value, or nullptr for any
  const char* evidence;
};

const CQuirk kQuirks[] = {
    // QEMU scsi-cd, trace of `orvane drives`: GET CONFIGURATION 46 02 002A/002B/002F (RT=2, one
    // feature) answered 00000024 00000008 | 0000 03 08 0010 0000 ...
    {"QEMU", "QEMU CD-ROM", 0x46, "feature*", nullptr, nullptr,
     "asked for one feature (RT=2), QEMU answers its profile list (feature 0000h) whatever the "
     "starting feature; a recorder returns the named feature's descriptor or none"},

    // tgt mmc LUNs (pressed DVD-ROM and DVD+R): READ TOC format 4 on a DVD, just after TEST UNIT
    // READY and READ DISC INFORMATION answered GOOD.
    {"IET", "VIRTUAL-CDROM", 0x43, "status", "02 2/24/00", "02 5/24/00",
     "ATIP of a DVD refused as NOT READY with ASC 24h (invalid field in CDB), a pair no recorder "
     "gives: the unit was ready; ASC 24h goes with ILLEGAL REQUEST"},
    // Blank DVD+R: READ TOC answered 0012 01 01 | 00 14 01 00 00000000 | 00 14 AA 00 00000000.
    {"IET", "VIRTUAL-CDROM", 0x43, "status", "00", "02 5/24/00",
     "TOC of a blank disc fabricated: data track 1 and the lead-out both at LBA 0, while tgt's "
     "own track information calls track 1 blank; a TOC lists recorded tracks, a recorder "
     "refuses it with 5/24/00"},
    // After CLOSE SESSION with page 05h byte 3 = C4h (multi-session 11b: a next session may
    // follow), READ DISC INFORMATION answered 0020 0E 01 01 01 01 ...
    {"IET", "VIRTUAL-CDROM", 0x51, "disc status", "02", "01",
     "the disc is reported complete although page 05h asked for multi-session 11b; a recorder "
     "leaves it appendable"},
    {"IET", "VIRTUAL-CDROM", 0x51, "last session status", "0c", nullptr,
     "the session closed as the last one (see disc status); a recorder opens the next session"},
    // The same answer, counted against a recorder that opened session 2 (empty, track 2 its
    // invisible track, lead-in of the next session at 00:42:20 after the first border).
    {"IET", "VIRTUAL-CDROM", 0x51, "sessions (LSB)", "01", "02",
     "one session counted after the close (see disc status); a recorder counts the empty next "
     "session too"},
    {"IET", "VIRTUAL-CDROM", 0x51, "last track in last session (LSB)", "01", "02",
     "last track 1 after the close (see disc status); in a recorder's next session the last "
     "track is the invisible track 2"},
    {"IET", "VIRTUAL-CDROM", 0x51, "last lead-in start (MSF)", "000000", nullptr,
     "no lead-in of a next session after the close (see disc status); a recorder reports where "
     "the next session's lead-in starts"},
    // After the close: GET CONFIGURATION 002B answered 0000000c 00000010 | 002B 00 04 01 ...,
    // READ DVD STRUCTURE format 0 book type 0.
    {"IET", "VIRTUAL-CDROM", 0x46, "feature current", "00", "01",
     "a closed DVD+R turns into a DVD-ROM (current profile 0010h, DVD+R feature not current); a "
     "recorded DVD+R stays a DVD+R (profile 001Bh)"},
    {"IET", "VIRTUAL-CDROM", 0xAD, "book type", "00", "a0",
     "a closed DVD+R reports the DVD-ROM book type 0; the book type of a DVD+R is Ah, recorded "
     "or not"},
    // Tray and lock, on the pressed LUN: PREVENT ALLOW MEDIUM REMOVAL 1E .. 01, then START STOP
    // UNIT 1B .. 02 (eject) answered GOOD, and the medium was gone.
    {"IET", "VIRTUAL-CDROM", 0x1B, "status", "00", "02 5/53/02",
     "eject carried out while removal was prevented; a recorder refuses it with 5/53/02 "
     "(medium removal prevented)"},
    // After the eject: TEST UNIT READY 2/3A/00, READ DISC INFORMATION / READ CAPACITY /
    // SYNCHRONIZE CACHE answered GOOD (with the ejected disc's data).
    {"IET", "VIRTUAL-CDROM", 0x00, "status", "02 2/3A/00", "02 2/3A/02",
     "tgt's eject takes the medium away rather than opening a tray (ASCQ 00 instead of 02); both "
     "mean medium not present to the engine (cdMediaNotPresent)"},
    {"IET", "VIRTUAL-CDROM", 0x43, "status", "02 2/3A/00", "02 2/3A/02",
     "as for TEST UNIT READY: no medium, without the tray-open qualifier"},
    {"IET", "VIRTUAL-CDROM", 0x51, "status", "00", "02 2/3A/02",
     "disc information of the ejected disc answered while TEST UNIT READY says no medium; a "
     "recorder refuses every access to a medium that is not there"},
    {"IET", "VIRTUAL-CDROM", 0x25, "status", "00", "02 2/3A/02",
     "capacity of the ejected disc answered while TEST UNIT READY says no medium"},
    {"IET", "VIRTUAL-CDROM", 0x35, "status", "00", "02 2/3A/02",
     "cache flushed with no medium while TEST UNIT READY says no medium"},
    // `orvane media` after the eject, which tgt's disc information still called a DVD-ROM.
    {"IET", "VIRTUAL-CDROM", 0xAC, "status", "00", "02 2/3A/02",
     "write speeds (GET PERFORMANCE type 03h) of the ejected disc answered while TEST UNIT READY "
     "says no medium"},
    // REZERO UNIT before the recording: 5/20/00.
    {"IET", "VIRTUAL-CDROM", 0x01, "status", "02 5/20/00", "00",
     "tgt lacks REZERO UNIT, an old command later recorders dropped and older ones answer; the "
     "emulator keeps it, and the engine does not look at the answer"},
};

bool Matches(const char* pattern, const std::string& field) {
  const size_t n = std::strlen(pattern);
  if (n > 0 && pattern[n - 1] == '*') return field.compare(0, n - 1, pattern, n - 1) == 0;
  return field == pattern;
}

}  // namespace

const char* KnownPeerQuirk(const CPeerIdentity& peer, uint8_t opcode, const std::string& field,
                           const std::string& peerValue, const std::string& emulatorValue) {
  for (const CQuirk& q : kQuirks) {
    if (peer.vendor == q.vendor && peer.product == q.product && opcode == q.opcode &&
        Matches(q.field, field) && (q.peer == nullptr || peerValue == q.peer) &&
        (q.emulator == nullptr || emulatorValue == q.emulator))
      return q.evidence;
  }
  return nullptr;
}
