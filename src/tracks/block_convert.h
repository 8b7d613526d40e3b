#pragma once
// Block counts as the host sees them: bytes for a write type, and MM:SS:FF time codes.

#include <cstdint>
#include <string>

// lBlocks x 2352 for write type 0 (CD-DA), lBlocks x 2048 for every other value.
double ConvertBlocksToBytes(int32_t blocks, int32_t writeType);
// The time code of that many frames, "%02d:%02d:%02d"; negative counts are taken as 0.
std::string ConvertBlocksToMSFString(int32_t blocks);
