/*
 * Multiplies block counts in double, avoiding 32-bit overflow, and clamps negative counts only for
 * time codes.
 */
#include "tracks/block_convert.h"

#include "tracks/msf.h"

double ConvertBlocksToBytes(int32_t blocks, int32_t writeType) {
  return static_cast<double>(blocks) * (writeType == 0 ? 2352.0 : 2048.0);
}

std::string ConvertBlocksToMSFString(int32_t blocks) {
  return CMSF(static_cast<uint32_t>(blocks < 0 ? 0 : blocks)).ToString();
}
