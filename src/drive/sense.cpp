/*
 * Turns the raw sense bytes of a drive error into one error code and a line of text. Decode stores
 * the bytes, picks out key, ASC and ASCQ, and asks Map, which walks a constant rule table from the
 * top and takes the first match. Clearing decodes sixteen zero bytes, so the cleared state passes
 * through the same table.
 */
#include "drive/sense.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

// Lies outside 0 to 255, so it can never equal a real sense byte.
constexpr int kAny = -1;

struct CSenseRule {
  int key;
  int asc;
  int ascq;   // kAny matches every value
  int ascq2;  // a second accepted ASCQ, or the same as ascq
  eCDError code;
};

// Repeats ascq as the second value, so a row made here accepts one ASCQ, or any when it is kAny.
// The row that accepts two is written out in full.
constexpr CSenseRule R(int key, int asc, int ascq, eCDError code) {
  return {key, asc, ascq, ascq, code};
}

// Tried in order: the specific ASCQ rows for key 2 / ASC 04h come before the catch-all.
constexpr std::array kRules = {
    R(0x00, 0x00, 0x00, cdNoAdditionalErrorData),
    R(0x0B, 0x00, 0x06, cdIOTerminated),
    R(0x02, 0x04, 0x04, cdFormatInProgress),
    R(0x02, 0x04, kAny, cdLogicalUnitNotReady),
    R(0x04, 0x08, kAny, cdLogicalUnitCommFailed),
    R(0x04, 0x09, kAny, cdDeviceTrackingError),
    R(0x03, 0x0C, 0x00, cdWriteGenericError),
    R(0x03, 0x0C, 0x07, cdWriteRecoveryNeeded),
    R(0x03, 0x0C, 0x08, cdWriteRecoveryFailed),
    R(0x03, 0x0C, 0x09, cdWriteLossOfStreaming),
    R(0x03, 0x11, 0x00, cdReadUnrecovered),
    R(0x03, 0x11, 0x01, cdReadRetriesExhausted),
    R(0x03, 0x11, 0x02, cdReadErrorTooLong),
    R(0x03, 0x11, 0x05, cdReadLECUncorrectable),
    R(0x03, 0x11, 0x06, cdReadCIRCUnrecovered),
    R(0x03, 0x11, 0x0F, cdReadUPCEANFailed),
    R(0x03, 0x11, 0x10, cdReadISRCFailed),
    R(0x0B, 0x11, 0x11, cdReadLossOfStreaming),
    R(0x03, 0x15, kAny, cdPositioningError),
    R(0x05, 0x1A, 0x00, cdParameterListLengthError),
    R(0x04, 0x1B, 0x00, cdSynchronousTransferError),
    R(0x05, 0x20, 0x00, cdInvalidCommandCode),
    R(0x05, 0x21, 0x00, cdLBAOutOfRange),
    R(0x05, 0x24, 0x00, cdInvalidCDBField),
    R(0x05, 0x26, 0x00, cdInvalidParamterListField),
    R(0x05, 0x26, 0x01, cdParameterNotSupported),
    R(0x05, 0x26, 0x02, cdParamterValueInvalid),
    R(0x06, 0x29, kAny, cdBusOrDeviceReset),
    R(0x06, 0x2A, kAny, cdParametersChanged),
    R(0x02, 0x30, 0x00, cdIncompatibleMedium),
    R(0x02, 0x30, 0x01, cdReadUnknownMediumFormat),
    R(0x02, 0x30, 0x02, cdReadIncompatibleMediumFormat),
    R(0x02, 0x30, 0x04, cdWriteUnknownMediumFormat),
    R(0x02, 0x30, 0x05, cdIncompatibleWriteFormat),
    R(0x02, 0x3A, kAny, cdMediaNotPresent),
    R(0x06, 0x3B, kAny, cdMediaNotPresent),
    R(0x04, 0x3E, 0x01, cdLogicalUnitFailure),
    R(0x04, 0x3E, 0x02, cdLogicalUnitTimedOut),
    R(0x03, 0x51, 0x00, cdEraseFailed),
    R(0x03, 0x57, 0x00, cdUnableToRecoverTOC),
    R(0x05, 0x63, 0x00, cdEndOfUserAreaOnTrack),
    R(0x05, 0x63, 0x01, cdPacketDoesNotFit),
    R(0x05, 0x64, 0x00, cdIllegalTrackMode),
    R(0x05, 0x64, 0x01, cdInvalidPacketSize),
    R(0x03, 0x72, 0x00, cdSessionFixationError),
    R(0x03, 0x72, 0x01, cdSessionFixationErrorLeadIn),
    R(0x03, 0x72, 0x02, cdSessionFixationErrorLeadOut),
    R(0x05, 0x72, 0x03, cdSessionFixationIncompleteTrack),
    R(0x05, 0x72, 0x04, cdEmptyPartialReservedTrack),
    R(0x03, 0x73, 0x02, cdPowerCalibrationFull),
    R(0x03, 0x73, 0x03, cdPowerCalibrationAreaError),
    R(0x03, 0x73, 0x04, cdPMAUpdateFailure),
    CSenseRule{0x03, 0x73, 0x05, 0x06, cdPMAFull},
    R(0x03, 0x02, 0x00, cdNoSeekComplete),
    R(kOsFailureSenseKey, kAny, kAny, cdNTIOError),
};

constexpr bool Matches(int want, int have) { return want == kAny || want == have; }

}  // namespace

// The key has no wildcard and must match exactly. 02/04/04 stops at cdFormatInProgress, while
// 02/04/01 passes that row and ends at the catch-all, cdLogicalUnitNotReady.
eCDError CSenseRecord::Map(uint8_t key, uint8_t asc, uint8_t ascq) {
  for (const CSenseRule& r : kRules) {
    if (r.key != key || !Matches(r.asc, asc)) continue;
    // 03/73/06 matches through ascq2 and gives cdPMAFull, as 03/73/05 does through ascq. A miss
    // moves on to the later rows.
    if (Matches(r.ascq, ascq) || r.ascq2 == ascq) return r.code;
  }
  return cdUnknownError;
}

// sense16 must point to at least sixteen readable bytes.
void CSenseRecord::Decode(const uint8_t* sense16) {
  std::memcpy(m_raw, sense16, kSenseLength);
  m_senseKey = sense16[2];
  m_asc = sense16[12];
  m_ascq = sense16[13];
  m_errorCode = Map(m_senseKey, m_asc, m_ascq);
  char text[64];
  // Key 03h, ASC 11h and ASCQ 05h give "SENSE KEY: 3 ASC: 11 ASCQ: 5", in hex without leading
  // zeros. The casts are needed because %lX expects an unsigned long.
  std::snprintf(text, sizeof text, "SENSE KEY: %lX ASC: %lX ASCQ: %lX",
                static_cast<unsigned long>(m_senseKey), static_cast<unsigned long>(m_asc),
                static_cast<unsigned long>(m_ascq));
  m_senseText = text;
}

// Zeros match the first rule, so the code becomes cdNoAdditionalErrorData and not cdUnknownError,
// and the text shows three zeros instead of being empty.
void CSenseRecord::ClearSense() {
  const uint8_t zero[kSenseLength] = {};
  Decode(zero);
}
