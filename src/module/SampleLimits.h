#pragma once

#include "base/Instrument.h"
#include "base/OutOfMemory.h"
#include "base/StereoFrame.h"

#include <cstdint>
#include <cstdlib>
#include <new>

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
// steps per image byte, the sine and power of ten of one output frame being one step. (Small
// images get at least the floors of LoadLimits below.)
constexpr int64_t partialStepsPerImageByte = 2048;

// The whole load is bounded too, whatever the image's size: the per-byte bounds above let a
// large image ask for a great deal, and nothing else stops many instruments from decoding the
// same data. Real songs stay far below these (the built-in song needs about 8 MB and 2 million
// steps; an S3M packed with every instrument a partial stream, 9 MB and 15 million steps): the
// budget is there so that a crafted image is refused with a clear message instead of taking
// the machine's memory or minutes of its time.
//
// Memory: the decoded frames and playing planes of all instruments, the parsed partial streams
// waiting to be rendered, and the devices' parameter bytes.
constexpr int64_t loadMemoryBudget = int64_t(256) << 20;
// Partial-stream synthesis: all streams together render at most this many steps (a step takes
// about 7 ns, so some two seconds of one core, spread over the cores when there are several
// streams).
constexpr int64_t partialStepsBudget = int64_t(1) << 28;

// One load's budgets. The player, the C API, the program and the packer load with these
// defaults; a caller that loads many untrusted images and wants each to cost little (the fuzz
// target) passes smaller numbers, and an image beyond them is refused by the same charges, as
// over budget, before the memory is taken or the work done.
struct LoadLimits {
    int64_t memory = loadMemoryBudget;
    int64_t partialSteps = partialStepsBudget; // the cap, whatever the image's size
    // Small images (test fixtures) get at least these partial-stream budgets.
    int64_t partialFramesFloor = int64_t(1) << 21;
    int64_t partialStepsFloor = int64_t(1) << 23;
};

// The defaults as one object: loads that take them pass it by reference, and a program that
// only ever loads with them sees constants (no limits record built at every call).
inline constexpr LoadLimits defaultLoadLimits{};

// Module images are small (the built-in one is under 64 KiB); the program reads none larger
// than this, and the packer writes none.
constexpr int64_t maxImageBytes = int64_t(64) << 20;

// What the load keeps for an instrument of `frames` frames: its decoded frames and its two
// playing planes with their lead-in and tail.
constexpr int64_t sampleMemoryBytes(int64_t frames)
{
    return frames * int64_t(sizeof(StereoFrame)) + 2 * (frames + planeLead + planeTail) * int64_t(sizeof(float));
}

// Generated samples come from the program's own devices, not from the image; this only
// guards against a device that reports an absurd frame count.
constexpr int32_t generatedFramesLimit = int32_t(1) << 24;

// Zeroed frames, or null when count is not positive. Throws std::bad_alloc when the memory is
// not there: the loader reports that as running out of memory, not as a bad image.
inline StereoFrame* allocateFrames(int64_t count)
{
    if (count <= 0)
        return nullptr;
    void* frames = std::calloc(size_t(count), sizeof(StereoFrame));
    if (frames == nullptr)
        failOutOfMemory();
    return static_cast<StereoFrame*>(frames);
}

} // namespace tinysong
