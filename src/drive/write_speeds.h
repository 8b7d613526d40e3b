#pragma once
// The write speeds a drive offers for the loaded medium, decoded from the two places MMC keeps
// them: the write speed descriptors of GET PERFORMANCE (type 03h) and the write speed
// performance descriptors at the end of the capabilities page 2Ah (MMC-3 drives). Both decoders
// return kB/s, fastest first, without repeats or zeros.

#include <cstddef>
#include <cstdint>
#include <vector>

// The GET PERFORMANCE reply (8-byte header, 16-byte descriptors, the write speed in bytes
// 12..15 of each); `length` is what was transferred at most.
std::vector<uint32_t> WriteSpeedsFromPerformance(const uint8_t* reply, size_t length);
// Page 2Ah as MODE SENSE returned it, page code byte first: the descriptor count in bytes
// 30..31, 4-byte descriptors from byte 32 with the speed in their bytes 2..3. Empty for a page
// too short to carry them (MMC-2 drives).
std::vector<uint32_t> WriteSpeedsFromCapabilitiesPage(const uint8_t* page, size_t length);
