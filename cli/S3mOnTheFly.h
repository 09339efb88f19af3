#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tinysong::cli {

// Packs an S3M module in memory the way `tinysong-pack SONG.s3m -o SONG.bin` does with no
// configuration (samples as delta PCM, lossless; no devices), so that the player plays the
// song itself. The packer's warnings (one per kind of dropped command or oddity) are handed
// back for the caller to print. failed, with the packer's message, when the song cannot be
// packed; outOfMemory when memory ran out (the module itself may be fine).
enum class S3mPacking { packed, failed, outOfMemory };

S3mPacking packS3mOnTheFly(const std::vector<uint8_t>& file, std::vector<uint8_t>& image,
                           std::vector<std::string>& warnings, std::string& error);

} // namespace tinysong::cli
