#pragma once

#include "mix/StereoFrame.h"

#include <cstdint>
#include <cstdlib>

// What a module image can describe. The loader never allocates for a forged length more than
// these rules allow, so a tiny image cannot make it ask for gigabytes or render for minutes.
namespace tinysong {

// Delta PCM: a sample may be cut off by the end of the image (the missing differences read as
// zero, so the last value is held), so a small image can describe a long sample. Past this many
// frames it must need no more bytes than the whole image holds.
constexpr int32_t deltaPcmFramesLimit = int32_t(1) << 24;
// IMA ADPCM needs all of its bytes anyway, so it is bounded by the image as it stands.

// Partial streams are compact descriptions, so their frames are bounded per image byte: all
// partial-stream samples of an image together may hold this many frames per image byte ...
constexpr int64_t partialFramesPerImageByte = 256;
// ... and render (sum over rendered track frames of the output frames each covers) this many
// steps per image byte, the sine and power of ten of one output frame being one step.
constexpr int64_t partialStepsPerImageByte = 2048;
// Small images (test fixtures, fuzz inputs) get at least these budgets.
constexpr int64_t partialFramesFloor = int64_t(1) << 21;
constexpr int64_t partialStepsFloor = int64_t(1) << 23;

// Generated samples come from the program's own devices, not from the image; this only
// guards against a device that reports an absurd frame count.
constexpr int32_t generatedFramesLimit = int32_t(1) << 24;

// Zeroed frames, or null when count is not positive or the memory is not there.
inline StereoFrame* allocateFrames(int64_t count)
{
    if (count <= 0)
        return nullptr;
    return static_cast<StereoFrame*>(std::calloc(size_t(count), sizeof(StereoFrame)));
}

} // namespace tinysong
