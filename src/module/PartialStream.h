#pragma once

#include "base/OwnedArray.h"
#include "base/StereoFrame.h"

#include <cstdint>

namespace tinysong {

// One analysis frame of a partial: amplitude (linear), frequency (Hz), phase (radians).
struct PartialPoint {
    float amplitude;
    float frequency;
    float phase;
};

constexpr int32_t partialStreamHeaderSize = 33;
constexpr uint8_t partialHasPhases = 1 << 0;
constexpr uint8_t partialWideAmplitudes = 1 << 1;

// A parsed partial stream: its header and the points of every track, track after track.
struct PartialStream {
    int32_t analysisRate = 0;
    int32_t sourceLength = 0;
    int32_t windowLength = 0;
    int32_t overlap = 0;
    float pitchScale = 0;
    float timeScale = 0;
    int32_t trackCount = 0;
    float amplitudeScale = 0;
    uint8_t streamFlags = 0;
    OwnedArray<int32_t> trackLengths;
    OwnedArray<PartialPoint> points;

    bool hasPhases() const { return (streamFlags & partialHasPhases) != 0; }
};

// Reads a stream of byteCount bytes (the caller passes no more than the image holds); bytes
// past the end read as zero, so a stream cut short repeats the last value of each plane.
// False for a malformed stream: a negative track count or track length, more tracks or points
// than the stream has bytes (every track takes 4 bytes and every point at least 3, so such
// counts are forged, not cut short), a non-finite scale, or points to render with a window
// length or overlap of 0 or less.
bool parsePartialStream(const uint8_t* bytes, int64_t byteCount, PartialStream& stream);

// The most memory parsePartialStream takes for a stream of byteCount bytes (every track and
// every point is bounded by the byte count), and what a parsed stream holds.
constexpr int64_t partialStreamMemoryBound(int64_t byteCount)
{
    return byteCount <= 0 ? 0 : byteCount * int64_t(2 * sizeof(int32_t) + sizeof(PartialPoint));
}
int64_t partialStreamMemory(const PartialStream& stream);

// The values rendering derives from the header, for an instrument of frameCount frames.
struct PartialTiming {
    int32_t hop; // e = windowLength div overlap
    int32_t framesPerPoint; // n = (float)e x timeScale, truncated
    int64_t outputLimit; // min(outputLength, frameCount), at least 0
    double norm; // 1 / (windowLength x 0.25)
};

// False when the hop, scaled by timeScale, does not fit an int32.
bool partialTiming(const PartialStream& stream, int32_t frameCount, PartialTiming& timing);

// An upper bound on the output frames the rendering will step through (each one sine and one
// power of ten); the loader charges it against the image's rendering budget.
int64_t partialRenderSteps(const PartialStream& stream, const PartialTiming& timing);

// Renders the sum of all partials into the `channel` half (0 left, 1 right) of frames
// 0..outputLimit-1; frames past outputLimit keep their value. False when the sound overflows
// the float range (a forged amplitude scale).
bool renderPartialStream(const PartialStream& stream, const PartialTiming& timing, StereoFrame* frames, int channel);

// Parse, timing and render in one: the whole decoder for one channel, in the device
// floating-point mode.
bool decodePartialStream(const uint8_t* bytes, int64_t byteCount, StereoFrame* frames, int channel, int32_t frameCount);

} // namespace tinysong
