#pragma once

#include "CommandFilter.h"
#include "PackConfig.h"
#include "PackError.h"
#include "PlayOrderLayout.h"
#include "S3mSong.h"
#include "SizeReport.h"

#include <cstdint>
#include <vector>

// Puts a read S3M song together as a stream image ("CRSM"): the play-order layout, the
// converted cells as a pattern stream, each instrument in its chosen encoding, the pad
// generator and the master device as the configuration asks, and the header values the song
// starts with.
//
// Header choices: global volume (at most 128, the player's full scale), tempo, master volume
// (with its stereo bit), song flags and channel settings are the S3M's (AdLib channels are
// marked disabled); the speed is the first
// row's A when there is one. sampleFormat follows the S3M's sample format word (2 unsigned, 1
// signed); delta PCM is exact either way. Pan bytes keep their position and "given" bit; bit 6,
// which mutes a channel in this format, is cleared since S3M has no such bit.
//
// Instruments: a looped sample ends at its loop end (nothing after it ever plays). Instruments
// that no played cell names are left out unless keep_unused_instruments is set.
namespace tinysong::pack {

struct PackResult {
    std::vector<uint8_t> image;
    PlayOrderLayout layout;
    ConvertedPatterns patterns;
    SizeReport sizes;
};

// Throws PackError when the song does not fit the format or the configuration cannot apply,
// or when it is more than the player loads: an image over 64 MiB, or samples over the sample
// memory of the load budget (module/SampleLimits.h), refused as soon as the running total
// passes them.
PackResult packSong(const S3mSong& song, const PackConfig& config, Diagnostics& diagnostics);

// Loads the image with the player's own loader and throws PackError unless it loads: the last
// word on what the player accepts (the partial streams' synthesis budget included). Takes a
// load's memory and time.
void requireImageLoads(const std::vector<uint8_t>& image);

constexpr uint32_t padGeneratorC2Speed = 44100; // the pad's frames are middle C at 44,100 Hz
constexpr int32_t padGeneratorFrames = 262144; // informative: the loader asks the device

} // namespace tinysong::pack
