/*
 * Decodes the format block of a sound file, decides whether it suits CD audio, and opens, reads
 * and closes the file through thin wrappers. FromBytes turns extensible PCM into the plain PCM
 * tag, so CdAudioFormatRefusal needs to test for one tag only.
 */
#include "tracks/audio_file.h"

#include <cstring>

#include "platform/endian.h"

namespace {
// Byte offsets within the format block; those from kValidBitsOffset on are read only for the
// extensible form.
constexpr uint32_t kTagOffset = 0;
constexpr uint32_t kChannelsOffset = 2;
constexpr uint32_t kRateOffset = 4;
constexpr uint32_t kBytesPerSecOffset = 8;
constexpr uint32_t kAlignOffset = 12;
constexpr uint32_t kBitsOffset = 14;
constexpr uint32_t kExtraSizeOffset = 16;
constexpr uint32_t kValidBitsOffset = 18;
constexpr uint32_t kSubFormatOffset = 24;
constexpr uint16_t kExtensibleExtraSize = 22;
// KSDATAFORMAT_SUBTYPE_PCM, 00000001-0000-0010-8000-00AA00389B71, as stored (little-endian
// fields first).
constexpr uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
}  // namespace

CWaveFormat CWaveFormat::FromBytes(const uint8_t* bytes, uint32_t count) {
  CWaveFormat f;
  // Too few bytes yield a default-constructed format, not an error.
  if (count < kBaseSize) return f;
  f.formatTag = LoadLE16(bytes + kTagOffset);
  f.channels = LoadLE16(bytes + kChannelsOffset);
  f.samplesPerSec = LoadLE32(bytes + kRateOffset);
  f.avgBytesPerSec = LoadLE32(bytes + kBytesPerSecOffset);
  f.blockAlign = LoadLE16(bytes + kAlignOffset);
  f.bitsPerSample = LoadLE16(bytes + kBitsOffset);
  if (count >= kSize) f.extraSize = LoadLE16(bytes + kExtraSizeOffset);
  if (f.formatTag == kTagExtensible && count >= kExtensibleSize &&
      f.extraSize >= kExtensibleExtraSize &&
      std::memcmp(bytes + kSubFormatOffset, kPcmSubFormat, sizeof kPcmSubFormat) == 0) {
    const uint16_t validBits = LoadLE16(bytes + kValidBitsOffset);
    // Zero counts as not stated. With 24 valid bits in 32-bit samples the tag stays extensible,
    // and the format is later refused as not PCM.
    if (validBits == 0 || validBits == f.bitsPerSample) f.formatTag = kTagPcm;
  }
  return f;
}

// Returns the first reason found, or null when the format fits.
const char* CdAudioFormatRefusal(const CWaveFormat& format) {
  if (format.formatTag != CWaveFormat::kTagPcm) return "not PCM";
  if (format.channels != 2) return "not 2 channels";
  if (format.samplesPerSec != 44100) return "not 44100 samples a second";
  // 44100 samples x 2 channels x 2 bytes = 176400; one block is 2 x 2 = 4 bytes.
  if (format.avgBytesPerSec != 176400) return "not 176400 bytes a second";
  if (format.blockAlign != 4) return "block alignment not 4";
  if (format.bitsPerSample != 16) return "not 16 bits a sample";
  return nullptr;
}

BOOL CAudioFile::Open(const std::string& path) {
  if (!OpenFile(path)) return FALSE;
  Seek(0);
  return TRUE;
}

uint32_t CAudioFile::Read(uint8_t* buffer, uint32_t size, int32_t* /*flag*/) {
  return ReadData(buffer, size);
}

BOOL CAudioFile::Close() { return CloseFile(); }
