// The error texts of the command-line host: every write error type and verify status is named
// with its meaning, each drive problem and each refusal of a medium says what and why.
#include "messages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "isofs/iso_notify.h"
#include "recording/engine_event.h"

namespace {

// An empty text fails here too, so a message function that returned nothing would not pass as a
// single line.
bool OneLine(const std::string& s) { return !s.empty() && s.find('\n') == std::string::npos; }

// Each row is checked in the same three ways: the text begins with the enumerator's name, contains
// a key phrase of its explanation and fits on one line. A new error type needs a row of its own
// here, since the loop sees only what the table lists.
TEST(CliMessages, EveryWriteErrorTypeIsNamedAndExplained) {
  const struct {
    eWriteErrorType type;
    const char* name;
    // Matched as a substring, case included, so the wording around it may change without touching
    // this table.
    const char* meaning;  // a part of the explanation
  } cases[] = {
      {errReadBufferInitFailed, "errReadBufferInitFailed", "could not be opened or read"},
      {errWriteBufferInitFailed, "errWriteBufferInitFailed", "write buffer"},
      {errFileError, "errFileError", "source file"},
      {errDriveError, "errDriveError", "drive reported an error"},
      {errNoTracksQueued, "errNoTracksQueued", "nothing to record"},
      {errInvalidFormat, "errInvalidFormat", "cannot record this kind of disc"},
      {errNoError, "errNoError", "no error"},
      {errBufferReadError, "errBufferReadError", "fast enough"},
      {errInvalidWriteMode, "errInvalidWriteMode", "write mode"},
      {errCDTextEncodeError, "errCDTextEncodeError", "CD-Text"},
      {errSubChannelInitError, "errSubChannelInitError", "subchannel"},
      {errInvalidTrackType, "errInvalidTrackType", "track of a kind"},
      {errVolumeOWUpdate, "errVolumeOWUpdate", "volume descriptors"},
  };
  // Gathers the texts so that a row entered twice shows up after the loop: the 13 rows must leave
  // 13 different strings, and a repeated one would leave the set smaller than the table.
  std::set<std::string> texts;
  for (const auto& c : cases) {
    const std::string text = WriteErrorText(c.type);
    // Comparing the position with 0 demands that the text begins with the name, not just that it
    // holds it somewhere. For errFileError the first characters must be "errFileError (", and the
    // bracket also keeps a longer name with the same beginning from passing.
    EXPECT_EQ(0u, text.find(std::string(c.name) + " (")) << text;
    EXPECT_NE(std::string::npos, text.find(c.meaning)) << text;
    EXPECT_TRUE(OneLine(text)) << text;
    texts.insert(text);
  }
  EXPECT_EQ(std::size(cases), texts.size());
  // Plain integers are accepted as well as enumerators. One that matches no type is printed in
  // decimal with its sign and gets no bracketed explanation. An enumerator that takes the value 13
  // and gets a text of its own would make this expectation fail.
  EXPECT_EQ("unknown write error 13", WriteErrorText(13));
  EXPECT_EQ("unknown write error -1", WriteErrorText(-1));
}

// Same scheme as for the write errors, but without the check that all texts differ; the name
// required at the start of each already sets them apart.
TEST(CliMessages, EveryVerifyStatusIsNamedAndExplained) {
  const struct {
    eVerifyStatus status;
    const char* name;
    const char* meaning;
  } cases[] = {
      {fvsReadingSourceError, "fvsReadingSourceError", "source file could not be read"},
      {fvsReadingDiscError, "fvsReadingDiscError", "read back from the disc"},
      {fvsNoMatch, "fvsNoMatch", "differs from the source"},
      {fvsMatched, "fvsMatched", "matches"},
      {fvsComparing, "fvsComparing", "compared"},
      {fvsIncorrectByteCount, "fvsIncorrectByteCount", "different size"},
  };
  for (const auto& c : cases) {
    const std::string text = VerifyStatusText(c.status);
    EXPECT_EQ(0u, text.find(std::string(c.name) + " (")) << text;
    EXPECT_NE(std::string::npos, text.find(c.meaning)) << text;
    EXPECT_TRUE(OneLine(text)) << text;
  }
  // The six statuses above are the known ones, and 6 stands for a value outside them, so it must
  // stay unassigned for this to hold.
  EXPECT_EQ("unknown verify status 6", VerifyStatusText(6));
}

// The line is compared whole, so order and punctuation count. Backslashes in the names come out as
// slashes, files keep their given order, and explanations follow in the order in which their
// statuses first appear. With /a and /c sharing fvsReadingDiscError and /b between them, that
// status is explained once, ahead of fvsIncorrectByteCount. A status without a name appears as its
// number and adds no explanation.
TEST(CliMessages, FilesThatDidNotVerifyAreListedAndTheirStatusesExplainedOnce) {
  const struct {
    const char* name;
    std::vector<CFailedFile> failed;
    // The total that was compared, not the number that failed. It also decides the plural: one
    // failure gives "1 of 1 file" but "1 of 2 files".
    int32_t compared;
    const char* line;
  } cases[] = {
      {"one",
       {{"\\docs\\a.txt", fvsNoMatch}},
       1,
       "verification found differences in 1 of 1 file: /docs/a.txt: fvsNoMatch (fvsNoMatch: the "
       "copy on the disc differs from the source)"},
      {"two alike, one other",
       {{"\\a", fvsReadingDiscError}, {"\\b", fvsIncorrectByteCount}, {"\\c", fvsReadingDiscError}},
       5,
       "verification found differences in 3 of 5 files: /a: fvsReadingDiscError, /b: "
       "fvsIncorrectByteCount, /c: fvsReadingDiscError (fvsReadingDiscError: the file could not "
       "be read back from the disc; fvsIncorrectByteCount: the copy on the disc has a different "
       "size)"},
      {"unknown status",
       {{"\\x", 9}},
       2,
       "verification found differences in 1 of 2 files: /x: status 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.line, VerifyMismatchText(c.failed, c.compared));
  }
}

TEST(CliMessages, DriveProblemsSayWhatAndWhere) {
  const struct {
    eDriveProblem problem;
    // What the user asked for, quoted back in the message; it stays empty for problems that
    // concern no particular drive. "12" is refused for its form, while "Q" is a proper letter that
    // no drive has.
    const char* given;
    const char* says;
  } cases[] = {
      {eDriveProblem::kInitFailed, "", "cannot look for drives"},
      {eDriveProblem::kBadLetter, "12", "bad drive letter '12' (-d takes one letter"},
      {eDriveProblem::kNoSuchDrive, "Q", "no drive Q: (see 'orvane drives'"},
      {eDriveProblem::kNotWriter, "R", "drive R: is not a writer"},
      {eDriveProblem::kNoDrives, "", "orvane virtual new"},
      {eDriveProblem::kNoWriter, "", "no writer among the drives"},
  };
  for (const auto& c : cases) {
    const std::string text = DriveProblemText(c.problem, c.given);
    EXPECT_NE(std::string::npos, text.find(c.says)) << text;
    EXPECT_TRUE(OneLine(text)) << text;
  }
}

// MediumRefusalText answers with an empty string when the operation may go ahead and with the
// reason when it may not.
TEST(CliMessages, TheMediumIsCheckedBeforeTheOperation) {
  const struct {
    const char* name;
    // The same medium can get different answers for different uses. After a closed session
    // kCloseDisc accepts a DVD+R but sends a CD-R to 'orvane burn --close-disc', and kClose finds
    // no open session on such a CD-R.
    eMediumUse use;
    // Rows give only the leading members they need. The third is the free space in blocks. The
    // fourth can change the name of the disc: mtCD with 0x08 is reported as a pressed CD-ROM, with
    // 0x09 as a CD-R. The last counts sessions including an empty one at the end, so 3 with
    // ssEmpty reads as "2 closed sessions".
    CMediumState medium;
    const char* says;    // "" when the operation may start
    // Last and defaulted so that most rows can leave it out. A CD is refused only when this
    // exceeds the free space: 101 against 100 fails, 100 against 100 passes. Free space of 0 means
    // that none was reported, so even 500 blocks pass.
    int32_t blocks = 0;  // what the recording needs
  } cases[] = {
      {"write blank CD-R", eMediumUse::kWrite, {mtCD, dsEmpty}, ""},
      {"write appendable CD-R", eMediumUse::kWrite, {mtCD, dsIncomplete}, ""},
      {"write closed CD-R",
       eMediumUse::kWrite,
       {mtCD, dsComplete},
       "drive V: is closed (a finished CD-R"},
      {"write closed DVD+R", eMediumUse::kWrite, {mtDVDPR, dsComplete}, "finished DVD+R"},
      {"write closed CD-RW", eMediumUse::kWrite, {mtCDRW, dsComplete}, "until it is erased"},
      // Overwritable media report a complete disc and still take a new recording.
      {"write DVD+RW", eMediumUse::kWrite, {mtDVDPRW, dsComplete}, ""},
      {"write DVD-RW", eMediumUse::kWrite, {mtDVDMRW, dsComplete}, ""},
      {"write DVD-RAM", eMediumUse::kWrite, {mtDVDRam, dsComplete}, ""},
      // A test write only where the medium simulates one; the other checks still hold.
      {"test DVD-R", eMediumUse::kTestWrite, {mtDVDMR, dsEmpty}, ""},
      {"test CD-R", eMediumUse::kTestWrite, {mtCD, dsEmpty}, ""},
      {"test DVD+R", eMediumUse::kTestWrite, {mtDVDPR, dsEmpty}, "DVD+R, which has no test write"},
      {"test DVD+RW", eMediumUse::kTestWrite, {mtDVDPRW, dsComplete}, "record it for real"},
      {"test DVD-RAM", eMediumUse::kTestWrite, {mtDVDRam, dsComplete}, "leave out --test"},
      {"test closed CD-R", eMediumUse::kTestWrite, {mtCD, dsComplete}, "is closed"},
      {"write DVD-ROM",
       eMediumUse::kWrite,
       {mtDVDRom, dsComplete},
       "DVD-ROM, which cannot be written"},
      {"write no disc",
       eMediumUse::kWrite,
       {mtNotLoaded, dsUnknown},
       "no disc in drive V: (or it did not become ready)"},
      // The space a CD reports is weighed; a DVD's is left to the drive.
      {"too big for a CD-R",
       eMediumUse::kWrite,
       {mtCD, dsEmpty, 100},
       "101 blocks do not fit in the 100 free blocks of the disc in drive V",
       101},
      {"fits a CD-R exactly", eMediumUse::kWrite, {mtCD, dsIncomplete, 100}, "", 100},
      {"audio too big for a CD-RW",
       eMediumUse::kWriteAudio,
       {mtCDRW, dsEmpty, 100},
       "do not fit",
       500},
      {"no free space said", eMediumUse::kWrite, {mtCD, dsEmpty, 0}, "", 500},
      {"large on a DVD-R", eMediumUse::kWrite, {mtDVDMR, dsEmpty, 100}, "", 500},
      {"erase CD-R", eMediumUse::kErase, {mtCD, dsEmpty}, "CD-R, which cannot be erased"},
      {"erase DVD-R", eMediumUse::kErase, {mtDVDMR, dsIncomplete}, "DVD-R, which cannot"},
      {"erase DVD+R", eMediumUse::kErase, {mtDVDPR, dsEmpty}, "DVD+R, which cannot"},
      {"erase CD-RW", eMediumUse::kErase, {mtCDRW, dsComplete}, ""},
      {"erase DVD-RW", eMediumUse::kErase, {mtDVDMRW, dsComplete}, ""},
      {"erase no disc", eMediumUse::kErase, {mtNotLoaded, dsUnknown}, "no disc in drive V:"},
      {"audio on CD-RW", eMediumUse::kWriteAudio, {mtCDRW, dsEmpty}, ""},
      {"audio on appendable CD-R", eMediumUse::kWriteAudio, {mtCD, dsIncomplete}, ""},
      {"audio on DVD+RW",
       eMediumUse::kWriteAudio,
       {mtDVDPRW, dsEmpty},
       "is a DVD+RW; an audio CD needs a CD-R or CD-RW"},
      {"audio on DVD-R", eMediumUse::kWriteAudio, {mtDVDMR, dsEmpty}, "is a DVD-R; an audio"},
      {"audio on closed CD-R", eMediumUse::kWriteAudio, {mtCD, dsComplete}, "is closed"},
      {"close blank", eMediumUse::kClose, {mtCD, dsEmpty}, "blank: there is no session"},
      {"close closed", eMediumUse::kClose, {mtCD, dsComplete}, "closed already"},
      {"close open session", eMediumUse::kClose, {mtCD, dsIncomplete, 0, 0, ssIncomplete, 1}, ""},
      {"close after a closed session",
       eMediumUse::kClose,
       {mtCD, dsIncomplete, 0, 0x09, ssEmpty, 3},
       "is a CD-R with 2 closed sessions and room for more: there is no open session"},
      {"finalise a CD-R after a closed session",
       eMediumUse::kCloseDisc,
       {mtCD, dsIncomplete, 0, 0x09, ssEmpty, 2},
       "'orvane burn --close-disc' records a last session and finalises the disc"},
      {"finalise a DVD+R after a closed session",
       eMediumUse::kCloseDisc,
       {mtDVDPR, dsIncomplete, 0, 0x1B, ssEmpty, 2},
       ""},
      {"finalise an open CD-RW session",
       eMediumUse::kCloseDisc,
       {mtCDRW, dsIncomplete, 0, 0x0A, ssIncomplete, 1},
       ""},
      {"write a pressed CD-ROM",
       eMediumUse::kWrite,
       {mtCD, dsComplete, 0, 0x08},
       "is a CD-ROM (a pressed disc), which cannot be written"},
      {"write a closed CD-R",
       eMediumUse::kWrite,
       {mtCD, dsComplete, 0, 0x09},
       "is closed (a finished CD-R): nothing more"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The letter is fixed at V for all rows, which is why the expected phrases can spell out
    // "drive V:".
    const std::string text = MediumRefusalText(c.use, c.medium, "V", c.blocks);
    // Rows that expect no refusal need their own branch: searching for an empty string succeeds in
    // any text, so the check below would accept a wrong refusal.
    if (*c.says == '\0') {
      EXPECT_EQ("", text);
    } else {
      EXPECT_NE(std::string::npos, text.find(c.says)) << text;
      EXPECT_TRUE(OneLine(text)) << text;
    }
  }
}

}  // namespace
