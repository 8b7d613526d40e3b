// The mode-page helpers shared by every transport, checked through a recording fake transport:
// the CDB bytes, the framing of the parameter lists, and how much sense reaches the caller.

#include <gtest/gtest.h>

#include <numeric>

#include "support/fake_transport.h"

namespace {

// Each test follows the same path: it queues a reply in a fresh CFakeTransport, calls one mode
// helper, then inspects the recorded command and the caller's buffers. Sense, Answer, Page and
// SenseReply build those replies, and the drive's longModeCommands value decides whether the
// 10-byte or the 6-byte command is expected. Output buffers start out filled with kSentinel, so a
// byte that was cleared, copied or left alone can be told apart afterwards. The reply has to be
// queued before the helper is called, because the helper consumes it while it runs.
constexpr uint8_t kSentinel = 0xEE;

// Builds fixed-format sense: response code 0x70 in byte 0, the key in byte 2, ASC and ASCQ in
// bytes 12 and 13. Bytes 14 and 15 are non-zero and differ from kSentinel, so a helper that copied
// all 16 bytes would be caught.
std::vector<uint8_t> Sense(uint8_t key, uint8_t asc, uint8_t ascq) {
  std::vector<uint8_t> s(16, 0);
  s[0] = 0x70;
  s[2] = key;
  s[7] = 10;
  s[12] = asc;
  s[13] = ascq;
  s[14] = 0x5A;  // bytes past the 14 the helpers hand back
  s[15] = 0xA5;
  return s;
}

// A reply with its 16 sense bytes as given.
CReply Answer(BOOL ok, std::vector<uint8_t> data, std::vector<uint8_t> sense) {
  CReply r;
  r.ok = ok != FALSE;
  r.data = std::move(data);
  r.rawSense = std::move(sense);
  return r;
}

// A mode-sense answer: header (mode data length as the drive reports it) then the page.
std::vector<uint8_t> SenseReply(bool longForm, const std::vector<uint8_t>& page) {
  std::vector<uint8_t> r(longForm ? 8 : 4, 0);
  // The mode data length does not count its own field. The long header has a two-byte field,
  // leaving 6 header bytes to count; the short one has a one-byte field, leaving 3. A 28-byte page
  // therefore gives 34 in the long form, and a 52-byte page gives 55 in the short form. Only the
  // low byte of the long field is filled, so a page must stay at or below 249 bytes.
  if (longForm)
    r[1] = static_cast<uint8_t>(page.size() + 6);
  else
    r[0] = static_cast<uint8_t>(page.size() + 3);
  r.insert(r.end(), page.begin(), page.end());
  return r;
}

// Gives neighbouring bytes different values, so a copy shifted by one byte fails the comparison.
// The length must be at least 2, since the code and length bytes are written unconditionally.
std::vector<uint8_t> Page(uint8_t code, size_t length) {
  std::vector<uint8_t> p(length);
  std::iota(p.begin(), p.end(), uint8_t{0x40});
  // These two writes must follow the fill, which would otherwise overwrite them. Byte 1 counts
  // only what comes after it: a 28-byte page stores 26.
  p[0] = code;
  p[1] = static_cast<uint8_t>(length - 2);
  return p;
}

struct ModeSenseCase {
  const char* name;
  int32_t longMode;
  uint8_t pageCode, pageControl;
  size_t pageLength;     // what the drive answers
  uint8_t bufferLength;  // what the caller offers
  std::vector<uint8_t> cdb;
};

TEST(ModeSense, CdbAndCopyFollowTheLongModeFlagAndCallerBuffer) {
  // CDB byte 2 joins the page control in the top two bits with the page code: control 1 and page
  // 05h give 0x45, control 2 and page 30h give 0xB0, control 3 and page 05h give 0xC5. Bit 0x08 in
  // byte 1 asks the drive to leave out block descriptors, so the page starts right behind the
  // header. The allocation length is 0xFF in each row, whatever the caller's buffer holds.
  const ModeSenseCase cases[] = {
      {"10-byte, current page 2Ah",
       1,
       0x2A,
       0,
       28,
       60,
       {0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0x00, 0xFF, 0}},
      {"6-byte, changeable page 05h", 0, 0x05, 1, 52, 60, {0x1A, 0x08, 0x45, 0, 0xFF, 0}},
      {"any value other than 1 selects 6-byte", 2, 0x30, 2, 10, 60, {0x1A, 0x08, 0xB0, 0, 0xFF, 0}},
      {"saved page", 1, 0x05, 3, 20, 60, {0x5A, 0x08, 0xC5, 0, 0, 0, 0, 0x00, 0xFF, 0}},
      {"page longer than the caller's buffer (10-byte)",
       1,
       0x2A,
       0,
       40,
       16,
       {0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0x00, 0xFF, 0}},
      {"page longer than the caller's buffer (6-byte)",
       0,
       0x2A,
       0,
       40,
       16,
       {0x1A, 0x08, 0x2A, 0, 0xFF, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Mirrors the rule under test: the value 2 must pick the short form, so the flag cannot be
    // treated as a plain boolean.
    const bool longForm = c.longMode == 1;
    CFakeTransport t;
    CDriveAddress drive;
    drive.longModeCommands = c.longMode;
    const auto page = Page(c.pageCode, c.pageLength);
    t.replies.push_back(Answer(TRUE, SenseReply(longForm, page), Sense(0, 0, 0)));

    // Four guard bytes beyond the length told to the helper reveal an overrun.
    std::vector<uint8_t> buffer(c.bufferLength + 4, kSentinel);
    std::vector<uint8_t> sense(16, kSentinel);
    uint8_t pageLength = 0;
    ASSERT_EQ(TRUE, t.ModeSense(drive, c.pageCode, buffer.data(), c.bufferLength, &pageLength,
                                sense.data(), c.pageControl));

    ASSERT_EQ(1u, t.commands.size());
    const auto& cmd = t.commands[0];
    EXPECT_EQ(c.cdb, cmd.cdb);
    EXPECT_EQ(255u, cmd.dataLength);
    EXPECT_FALSE(cmd.toDevice);
    EXPECT_EQ(30u, cmd.timeout);
    // The reported length is the drive's, even when the caller gets less of the page.
    EXPECT_EQ(c.pageLength, pageLength);
    // With a 40-byte page and a 16-byte buffer, 16 bytes are copied and the zero check below has
    // nothing to do. With 28 and 60, bytes 28 to 59 must be zero, so the helper clears the
    // caller's buffer as well as filling it.
    const size_t copied = std::min<size_t>(c.pageLength, c.bufferLength);
    for (size_t i = 0; i < copied; ++i) ASSERT_EQ(page[i], buffer[i]) << "byte " << i;
    for (size_t i = copied; i < c.bufferLength; ++i) ASSERT_EQ(0, buffer[i]) << "byte " << i;
    for (size_t i = c.bufferLength; i < buffer.size(); ++i)
      ASSERT_EQ(kSentinel, buffer[i]) << "written past the caller's buffer at " << i;
    // Sense reaches the caller on success too, cut off after 14 bytes.
    EXPECT_EQ(0x70, sense[0]);
    EXPECT_EQ(kSentinel, sense[14]);
    EXPECT_EQ(kSentinel, sense[15]);
  }
}

// The failed reply still carries a well-formed page, so a helper that copied data without looking
// at the outcome would be caught. The null page length pointer shows that this output is optional.
TEST(ModeSense, FailureCopiesFourteenSenseBytesAndNoPage) {
  for (int32_t longMode : {1, 0}) {
    SCOPED_TRACE(longMode);
    CFakeTransport t;
    CDriveAddress drive;
    drive.longModeCommands = longMode;
    t.replies.push_back(
        Answer(FALSE, SenseReply(longMode == 1, Page(0x2A, 20)), Sense(5, 0x24, 0)));
    std::vector<uint8_t> buffer(20, kSentinel);
    std::vector<uint8_t> sense(16, kSentinel);
    EXPECT_EQ(FALSE, t.ModeSense(drive, 0x2A, buffer.data(), 20, nullptr, sense.data(), 0));
    auto expected = Sense(5, 0x24, 0);
    // The last two bytes must keep the caller's values, because only 14 bytes are handed back.
    expected[14] = expected[15] = kSentinel;
    EXPECT_EQ(expected, sense);
    EXPECT_EQ(std::vector<uint8_t>(20, 0), buffer);  // cleared, nothing copied
  }
}

TEST(ModeSense, HeaderShorterThanItselfReportsEmptyPageAndFullBufferStaysInside) {
  CFakeTransport t;
  CDriveAddress drive;
  drive.longModeCommands = 1;
  // A length field of 3 covers 5 bytes including the field itself, which is 3 short of the 8-byte
  // header. The page length must come out as 0 and not wrap to 253 in its uint8_t.
  std::vector<uint8_t> reply(255, 0x77);
  reply[0] = 0;
  reply[1] = 3;  // claims less than the 6 header bytes that follow the length field
  t.replies.push_back(Answer(TRUE, reply, Sense(0, 0, 0)));
  std::vector<uint8_t> buffer(255, kSentinel);
  // Starts non-zero so that the 0 expected below proves the helper wrote it.
  uint8_t pageLength = 99;
  ASSERT_EQ(TRUE, t.ModeSense(drive, 0x05, buffer.data(), 255, &pageLength, nullptr, 0));
  EXPECT_EQ(0, pageLength);
  // 247 bytes follow the 8-byte header in the 255-byte work buffer; the rest stays cleared.
  EXPECT_EQ(0x77, buffer[246]);
  EXPECT_EQ(0, buffer[247]);
  EXPECT_EQ(0, buffer[254]);
}

// The CDB's parameter list length covers header plus page, 60 or 56 for this 52-byte page, and bit
// 0x10 in byte 1 marks the data as being in page format. The header goes out as zeros, which also
// tells the drive that no block descriptor precedes the page.
TEST(ModeSelectPage, ParameterListCarriesZeroHeaderAndPage) {
  const auto page = Page(0x05, 52);
  struct Case {
    int32_t longMode;
    std::vector<uint8_t> cdb;
    size_t header;
  } cases[] = {
      {1, {0x55, 0x10, 0, 0, 0, 0, 0, 0x00, 52 + 8, 0}, 8},
      {0, {0x15, 0x10, 0, 0, 52 + 4, 0}, 4},
  };
  for (const auto& c : cases) {
    for (BOOL outcome : {TRUE, FALSE}) {
      SCOPED_TRACE(testing::Message() << "long " << c.longMode << " ok " << outcome);
      CFakeTransport t;
      CDriveAddress drive;
      drive.longModeCommands = c.longMode;
      t.replies.push_back(Answer(outcome, {}, Sense(5, 0x26, 0)));
      std::vector<uint8_t> sense(16, kSentinel);
      // The drive's outcome is passed straight through as the return value.
      EXPECT_EQ(outcome, t.ModeSelectPage(drive, page.data(), 52, sense.data()));
      ASSERT_EQ(1u, t.commands.size());
      const auto& cmd = t.commands[0];
      EXPECT_EQ(c.cdb, cmd.cdb);
      EXPECT_TRUE(cmd.toDevice);
      EXPECT_EQ(30u, cmd.timeout);
      std::vector<uint8_t> expected(c.header, 0);
      expected.insert(expected.end(), page.begin(), page.end());
      EXPECT_EQ(expected, cmd.sent);
      // Sense is handed back in both outcomes, 14 bytes of it.
      EXPECT_EQ(0x26, sense[12]);
      EXPECT_EQ(kSentinel, sense[14]);
    }
  }
}

// Here the header is not all zero: byte 7 of the long form, or byte 3 of the short one, holds the
// descriptor length 8. The totals are 8 + 8 = 16 and 4 + 8 = 12, and the page format bit stays
// clear because no page follows.
TEST(ModeSelectBlockDescriptor, EightByteDescriptorFramesSixteenOrTwelveBytes) {
  const std::vector<uint8_t> descriptor = {0, 0, 0, 0, 0, 0, 0x08, 0x00};  // block length 2048
  struct Case {
    int32_t longMode;
    std::vector<uint8_t> cdb;
    std::vector<uint8_t> list;
  } cases[] = {
      {1,
       {0x55, 0x00, 0, 0, 0, 0, 0, 0x00, 16, 0},
       {0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x08, 0x00}},
      {0, {0x15, 0x00, 0, 0, 12, 0}, {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x08, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.longMode);
    CFakeTransport t;
    CDriveAddress drive;
    drive.longModeCommands = c.longMode;
    EXPECT_EQ(TRUE, t.ModeSelectBlockDescriptor(drive, descriptor.data(), 8, nullptr));
    ASSERT_EQ(1u, t.commands.size());
    EXPECT_EQ(c.cdb, t.commands[0].cdb);
    EXPECT_EQ(c.list, t.commands[0].sent);
    EXPECT_EQ(c.list.size(), t.commands[0].dataLength);
    EXPECT_TRUE(t.commands[0].toDevice);
  }
}

// Callers cannot rely on sense after a failed 6-byte block descriptor select: the buffer keeps
// whatever it held before. ModeSelectPage differs, as it fills sense in both forms.
TEST(ModeSelectBlockDescriptor, OnlyTheTenByteFormHandsBackSenseOnFailure) {
  const std::vector<uint8_t> descriptor(8, 0);
  struct Case {
    int32_t longMode;
    bool senseCopied;
  } cases[] = {{1, true}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.longMode);
    CFakeTransport t;
    CDriveAddress drive;
    drive.longModeCommands = c.longMode;
    t.replies.push_back(Answer(FALSE, {}, Sense(5, 0x26, 2)));
    std::vector<uint8_t> sense(16, kSentinel);
    EXPECT_EQ(FALSE, t.ModeSelectBlockDescriptor(drive, descriptor.data(), 8, sense.data()));
    if (c.senseCopied) {
      EXPECT_EQ(5, sense[2]);
      EXPECT_EQ(0x26, sense[12]);
      EXPECT_EQ(2, sense[13]);
      EXPECT_EQ(kSentinel, sense[14]);
    } else {
      EXPECT_EQ(std::vector<uint8_t>(16, kSentinel), sense);
    }
  }
}

TEST(ModeSelect, ListThatCannotFitTheWorkBufferIsRefusedUnsent) {
  const std::vector<uint8_t> big(255, 0x11);
  for (int32_t longMode : {1, 0}) {
    SCOPED_TRACE(longMode);
    CFakeTransport t;
    CDriveAddress drive;
    drive.longModeCommands = longMode;
    std::vector<uint8_t> sense(16, 0);
    // The work buffer holds 255 bytes, and 248 + 8 and 252 + 4 both come to 256.
    const uint8_t length = longMode == 1 ? 248 : 252;  // one byte more than fits behind the header
    EXPECT_EQ(FALSE, t.ModeSelectPage(drive, big.data(), length, sense.data()));
    // A refusal made before sending is reported through marker sense: 0xFF in the key byte and the
    // error number in bytes 12 (high) and 13 (low), here 22.
    EXPECT_EQ(0xFF, sense[2]);
    EXPECT_EQ(0, sense[12]);
    EXPECT_EQ(22, sense[13]);
    EXPECT_EQ(FALSE, t.ModeSelectBlockDescriptor(drive, big.data(), length, sense.data()));
    EXPECT_TRUE(t.commands.empty());
    // The largest list that fits still goes out.
    EXPECT_EQ(TRUE, t.ModeSelectPage(drive, big.data(), static_cast<uint8_t>(length - 1), nullptr));
    ASSERT_EQ(1u, t.commands.size());
    EXPECT_EQ(255u, t.commands[0].dataLength);
  }
}

TEST(ClearCommandBlock, ZeroesAllSixteenBytes) {
  CFakeTransport t;
  std::vector<uint8_t> cdb(18, 0xAB);
  // Passing the address of byte 1 leaves one guard byte on either side of the 16 that must be
  // cleared.
  t.ClearCommandBlock(cdb.data() + 1);
  EXPECT_EQ(0xAB, cdb[0]);
  EXPECT_EQ(0xAB, cdb[17]);
  for (int i = 1; i <= 16; ++i) EXPECT_EQ(0, cdb[i]);
}

}  // namespace
