// Capability answers from the cached page 2Ah and the feature flags, and the feature probe that
// fills those flags from GET CONFIGURATION and page 30h.
#include <array>
#include <cstring>

#include "drive/cd_drive.h"

namespace {

constexpr uint16_t kFeatureDvdPlusRW = 0x002A;
constexpr uint16_t kFeatureDvdPlusR = 0x002B;
constexpr uint16_t kFeatureCdMastering = 0x002E;
constexpr uint16_t kFeatureDvdMinusRWrite = 0x002F;

// Capabilities 0..35 are single bits of the page copy: (byte, bit).
struct CPageBit {
  uint8_t byte;
  uint8_t bit;
};
// The index is the capability's number, so the order must match eCapabilities: entry 6 is {3, 0},
// bit 0 of page byte 3. Moving an entry would silently make a capability read another bit.
constexpr std::array<CPageBit, 36> kPageBits = {{
    {2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5},                  // reads
    {3, 0}, {3, 1}, {3, 2}, {3, 4}, {3, 5},                          // writes
    {4, 0}, {4, 1}, {4, 2}, {4, 3}, {4, 4}, {4, 5}, {4, 6},          // audio
    {5, 0}, {5, 1}, {5, 2}, {5, 3}, {5, 4}, {5, 5}, {5, 6}, {5, 7},  // CD-DA, sub-channel
    {6, 0}, {6, 1}, {6, 2}, {6, 3},                                  // lock, eject
    {7, 0}, {7, 1}, {7, 2}, {7, 3}, {7, 4}, {7, 5},                  // volume, changer
}};

bool Bit(const uint8_t* p, uint8_t byte, uint8_t bit) { return (p[byte] >> bit) & 1; }

}  // namespace

// Answers from cached state without sending a command, so it is only as fresh as the last
// GetDriveCapabilitiesPage. Values without a table entry or a case give 0.
BOOL CCDDrive::GetCapabilityFlag(eCapabilities capability) const {
  const int v = capability;
  const uint8_t* page = m_capabilitiesPage;
  if (v >= 0 && v < static_cast<int>(kPageBits.size())) {
    return Bit(page, kPageBits[v].byte, kPageBits[v].bit) ? 1 : 0;
  }
  const CFeatureFlags& f = m_featureFlags;
  switch (v) {
    case SupportsBurnProof:
      return (f.switchableUnderrunPage || Bit(page, 4, 7) || f.underrunProtection) ? 1 : 0;
    case WriteDVDRW:
      return f.dvdMinusRWWrite ? 1 : 0;
    case WriteDVDPR:
      return f.dvdPlusRWrite ? 1 : 0;
    case WriteDVDPRW:
      return f.dvdPlusRWWrite ? 1 : 0;
    case RawWriting:
      return (f.raw || f.rawPW || f.packedPW) ? 1 : 0;
    case DAOWriting:
      return f.sessionAtOnce ? 1 : 0;
    case TAOWriting:
      return 1;
    case SupportsRWSubChannel:
      return f.rwSubChannel ? 1 : 0;
    default:
      return 0;
  }
}

// Needs the capabilities page already in m_capabilitiesPage, since the WriteCDR test reads it. The
// flags are cleared first, so a feature whose query fails stays 0.
void CCDDrive::RunFeatureProbe() {
  ResetWriteModePage();
  m_featureFlags = CFeatureFlags{};
  CFeatureFlags& f = m_featureFlags;

  uint8_t feature[16];
  uint32_t length;
  if (GetCapabilityFlag(WriteCDR)) {
    std::memset(feature, 0, sizeof feature);
    // The length passed in limits the bytes copied back, and a failed GetConfiguration sets it to
    // 0, so it is set again before every query.
    length = 8;
    if (GetConfiguration(kFeatureCdMastering, feature, &length)) {
      // Byte 4 is the first after the 4-byte descriptor header. A value of 29h (0010 1001b) sets
      // rwSubChannel, raw and sessionAtOnce and leaves rawMultiSession 0.
      const uint8_t b = feature[4];
      f.rwSubChannel = b & 0x01;
      f.raw = (b >> 3) & 1;
      if (f.rwSubChannel) {
        f.rawPW = 1;
        f.packedPW = 1;
      }
      f.rawMultiSession = (b >> 4) & 1;
      f.sessionAtOnce = (b >> 5) & 1;
    } else {
      f.sessionAtOnce = 0;
    }
  }
  std::memset(feature, 0, sizeof feature);
  length = 9;
  if (GetConfiguration(kFeatureDvdPlusRW, feature, &length)) f.dvdPlusRWWrite = feature[4] & 1;
  std::memset(feature, 0, sizeof feature);
  length = 9;
  if (GetConfiguration(kFeatureDvdPlusR, feature, &length)) f.dvdPlusRWrite = feature[4] & 1;
  std::memset(feature, 0, sizeof feature);
  length = 8;
  if (GetConfiguration(kFeatureDvdMinusRWrite, feature, &length))
    f.dvdMinusRWWrite = (feature[4] >> 1) & 1;

  f.underrunProtection = Bit(m_capabilitiesPage, 4, 7);

  uint8_t page[kUnderrunPageLength] = {};
  uint8_t pageLength = 0;
  // Page control 0 asks for the current values, 1 for the mask of changeable bits. The page counts
  // as switchable only when the mask has its bit set; if not, or if the second read fails, the
  // drive is noted as having plain underrun protection.
  if (GetBufferUnderrunModePage(page, &pageLength, 0) && (page[2] & 1)) {
    if (GetBufferUnderrunModePage(page, &pageLength, 1) && (page[3] & 1)) {
      f.switchableUnderrunPage = 1;
    } else {
      f.underrunProtection = 1;
    }
  }
}
