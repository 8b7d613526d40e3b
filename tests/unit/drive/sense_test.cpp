/*
 * Verifies how raw SCSI sense bytes become an error code, a text and stored fields. A table of
 * key, ASC and ASCQ triples is run through both Decode on a record and the static Map, which must
 * agree. Further tests cover the text format and a record's life: fresh, decoded, copied and
 * cleared.
 */
#include "drive/sense.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// One sense triple and its expected code. The three bytes are matched together, so the same ASC
// and ASCQ can differ by key: 0B/11/11 is a loss of streaming, while 03/11/11 is unknown. Key FF
// is the exception, giving cdNTIOError for both ASC and ASCQ pairs listed with it.
struct SenseCase {
  uint8_t key, asc, ascq;
  eCDError code;
};

// One row per rule, in rule order, plus the edge cases around them.
const SenseCase kCases[] = {
    {0x00, 0x00, 0x00, cdNoAdditionalErrorData},
    {0x0B, 0x00, 0x06, cdIOTerminated},
    {0x02, 0x04, 0x04, cdFormatInProgress},
    {0x02, 0x04, 0x01, cdLogicalUnitNotReady},
    {0x02, 0x04, 0x08, cdLogicalUnitNotReady},
    {0x02, 0x04, 0x7F, cdLogicalUnitNotReady},
    {0x04, 0x08, 0x03, cdLogicalUnitCommFailed},
    {0x04, 0x09, 0x00, cdDeviceTrackingError},
    {0x03, 0x0C, 0x00, cdWriteGenericError},
    {0x03, 0x0C, 0x07, cdWriteRecoveryNeeded},
    {0x03, 0x0C, 0x08, cdWriteRecoveryFailed},
    {0x03, 0x0C, 0x09, cdWriteLossOfStreaming},
    {0x03, 0x11, 0x00, cdReadUnrecovered},
    {0x03, 0x11, 0x01, cdReadRetriesExhausted},
    {0x03, 0x11, 0x02, cdReadErrorTooLong},
    {0x03, 0x11, 0x05, cdReadLECUncorrectable},
    {0x03, 0x11, 0x06, cdReadCIRCUnrecovered},
    {0x03, 0x11, 0x0F, cdReadUPCEANFailed},
    {0x03, 0x11, 0x10, cdReadISRCFailed},
    {0x0B, 0x11, 0x11, cdReadLossOfStreaming},
    {0x03, 0x11, 0x11, cdUnknownError},
    {0x03, 0x15, 0x02, cdPositioningError},
    {0x05, 0x1A, 0x00, cdParameterListLengthError},
    {0x04, 0x1B, 0x00, cdSynchronousTransferError},
    {0x05, 0x20, 0x00, cdInvalidCommandCode},
    {0x05, 0x21, 0x00, cdLBAOutOfRange},
    {0x05, 0x24, 0x00, cdInvalidCDBField},
    {0x05, 0x26, 0x00, cdInvalidParamterListField},
    {0x05, 0x26, 0x01, cdParameterNotSupported},
    {0x05, 0x26, 0x02, cdParamterValueInvalid},
    {0x06, 0x29, 0x03, cdBusOrDeviceReset},
    {0x06, 0x2A, 0x01, cdParametersChanged},
    {0x02, 0x30, 0x00, cdIncompatibleMedium},
    {0x02, 0x30, 0x01, cdReadUnknownMediumFormat},
    {0x02, 0x30, 0x02, cdReadIncompatibleMediumFormat},
    {0x02, 0x30, 0x04, cdWriteUnknownMediumFormat},
    {0x02, 0x30, 0x05, cdIncompatibleWriteFormat},
    {0x02, 0x3A, 0x01, cdMediaNotPresent},
    {0x06, 0x3B, 0x0D, cdMediaNotPresent},
    {0x04, 0x3E, 0x01, cdLogicalUnitFailure},
    {0x04, 0x3E, 0x02, cdLogicalUnitTimedOut},
    {0x03, 0x51, 0x00, cdEraseFailed},
    {0x03, 0x57, 0x00, cdUnableToRecoverTOC},
    {0x05, 0x63, 0x00, cdEndOfUserAreaOnTrack},
    {0x05, 0x63, 0x01, cdPacketDoesNotFit},
    {0x05, 0x64, 0x00, cdIllegalTrackMode},
    {0x05, 0x64, 0x01, cdInvalidPacketSize},
    {0x03, 0x72, 0x00, cdSessionFixationError},
    {0x03, 0x72, 0x01, cdSessionFixationErrorLeadIn},
    {0x03, 0x72, 0x02, cdSessionFixationErrorLeadOut},
    {0x05, 0x72, 0x03, cdSessionFixationIncompleteTrack},
    {0x05, 0x72, 0x04, cdEmptyPartialReservedTrack},
    {0x03, 0x73, 0x02, cdPowerCalibrationFull},
    {0x03, 0x73, 0x03, cdPowerCalibrationAreaError},
    {0x03, 0x73, 0x04, cdPMAUpdateFailure},
    {0x03, 0x73, 0x05, cdPMAFull},
    {0x03, 0x73, 0x06, cdPMAFull},
    {0x03, 0x73, 0x07, cdUnknownError},
    {0x03, 0x02, 0x00, cdNoSeekComplete},
    {0xFF, 0x00, 0x15, cdNTIOError},
    {0xFF, 0xAB, 0xCD, cdNTIOError},
    // Key byte taken whole: flag bits are not masked off.
    {0x25, 0x24, 0x00, cdUnknownError},
    {0x23, 0x11, 0x00, cdUnknownError},
    // Key 0 with anything nonzero, and a rule's ASC with an unlisted ASCQ.
    {0x00, 0x00, 0x01, cdUnknownError},
    {0x00, 0x3A, 0x00, cdUnknownError},
    {0x05, 0x24, 0x01, cdUnknownError},
    {0x07, 0x27, 0x00, cdUnknownError},
};

// Rows that expect cdUnknownError matter as much as the others: they catch a rule that grows too
// wide. Masking the key to its low four bits, for instance, would turn 25/24/00 into 05/24/00 and
// wrongly report cdInvalidCDBField.
TEST(SenseRecord, EveryRuleAndEdgeCaseMapsToItsCode) {
  for (const SenseCase& c : kCases) {
    // Bytes not named in the initialiser are zero, so just the response code and the three fields
    // set below carry data. Offsets 2, 12 and 13 are where fixed-format sense data keeps key, ASC
    // and ASCQ.
    uint8_t sense[16] = {0x70};
    sense[2] = c.key;
    sense[12] = c.asc;
    sense[13] = c.ascq;
    // A new record for each row keeps a result from leaking into the next one.
    CSenseRecord r;
    r.Decode(sense);
    // The failure message widens the bytes to int, because a uint8_t would be streamed as a
    // character instead of a number.
    EXPECT_EQ(r.GetErrorCode(), c.code)
        << std::hex << "key " << int{c.key} << " asc " << int{c.asc} << " ascq " << int{c.ascq};
    // The static mapping needs no record, and must give the same answer as decoding the full
    // buffer.
    EXPECT_EQ(CSenseRecord::Map(c.key, c.asc, c.ascq), c.code);
    EXPECT_EQ(r.GetSenseKey(), c.key);
    EXPECT_EQ(r.GetASC(), c.asc);
    EXPECT_EQ(r.GetASCQ(), c.ascq);
    // The record keeps the whole 16-byte buffer, including bytes that take no part in the mapping,
    // such as the leading 0x70.
    EXPECT_EQ(0, std::memcmp(r.GetRawSense(), sense, 16));
  }
}

// A zero byte prints as a single "0" and 0x05 as "5", with no padding to two digits. Anything that
// parses or compares this text depends on that exact form.
TEST(SenseRecord, TextIsUpperHexWithoutLeadingZeros) {
  uint8_t sense[16] = {};
  sense[2] = 0x05;
  sense[12] = 0x24;
  CSenseRecord r;
  r.Decode(sense);
  EXPECT_EQ(r.GetSenseText(), "SENSE KEY: 5 ASC: 24 ASCQ: 0");
  // Decoding into the same record again must replace both code and text, with nothing left from
  // the earlier 05/24/00.
  sense[2] = 0xFF;
  sense[12] = 0x00;
  sense[13] = 0x15;  // OS error 21
  r.Decode(sense);
  EXPECT_EQ(r.GetErrorCode(), cdNTIOError);
  EXPECT_EQ(r.GetSenseText(), "SENSE KEY: FF ASC: 0 ASCQ: 15");
  // ASC is the only byte changed, so the new text shows that letters come out in upper case and
  // that ASCQ still reads 15.
  sense[12] = 0xAB;
  r.Decode(sense);
  EXPECT_EQ(r.GetSenseText(), "SENSE KEY: FF ASC: AB ASCQ: 15");
}

// A record that has never decoded anything and one that has been cleared must look alike, so
// callers can read either without a separate validity check.
TEST(SenseRecord, FreshAndClearedRecordsDescribeNoData) {
  CSenseRecord r;
  EXPECT_EQ(r.GetErrorCode(), cdNoAdditionalErrorData);
  EXPECT_EQ(r.GetSenseText(), "SENSE KEY: 0 ASC: 0 ASCQ: 0");
  uint8_t sense[16];
  // Filling with a nonzero value gives each raw byte something to lose, so the zero check after
  // ClearSense would notice a byte it skipped.
  std::memset(sense, 0xEE, sizeof sense);
  sense[2] = 3;
  r.Decode(sense);
  // Taken after Decode and before ClearSense: it must first match the original and later keep key
  // 3 while the original returns to 0.
  CSenseRecord copy = r;
  EXPECT_EQ(copy.GetErrorCode(), r.GetErrorCode());
  EXPECT_EQ(copy.GetSenseText(), r.GetSenseText());
  r.ClearSense();
  EXPECT_EQ(r.GetErrorCode(), cdNoAdditionalErrorData);
  EXPECT_EQ(r.GetSenseKey(), 0);
  EXPECT_EQ(r.GetSenseText(), "SENSE KEY: 0 ASC: 0 ASCQ: 0");
  // Clearing has to wipe the raw buffer too, not only the code and the text derived from it.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(r.GetRawSense()[i], 0);
  EXPECT_EQ(copy.GetSenseKey(), 3);  // the copy is independent
}

}  // namespace
