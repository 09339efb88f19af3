#pragma once

#include "partial/PeakPicking.h"

#include <cstdint>
#include <vector>

namespace tinysong::partial {

// One sinusoid followed across consecutive analysis frames: points[i] belongs to frame
// firstFrame + i. Every point is sounding; frames the peak picker missed inside a short gap
// are filled in.
struct TrackedPartial {
    int32_t firstFrame = 0;
    std::vector<SpectralPeak> points;
    // Leading points that only repeat the first measured one, on frames that lie wholly before
    // the sample: the partial is born early so that its phase can be steered, unheard, to the
    // measured phase by the time the sound starts (see addLeadIn).
    int32_t leadIn = 0;

    int32_t lastFrame() const { return firstFrame + int32_t(points.size()) - 1; }
};

struct PartialTrackerSettings {
    int32_t hop = 256; // samples between frames, to run the phase on across a bridged gap
    // A peak continues a partial when it lies within this distance of the partial's predicted
    // frequency: the larger of an absolute distance (cycles per sample) and a share of the
    // frequency itself.
    double absoluteDeviation = 1.0 / 1024;
    double relativeDeviation = 0.03;
    int32_t maximumGapFrames = 1; // frames a partial may go unseen and still continue
    int32_t minimumFrames = 3; // shorter partials are dropped as noise
};

// McAulay-Quatieri style tracking: each frame's peaks are matched to the live partials by the
// nearest predicted frequency (the partial's last frequency plus its last slope), cheapest pair
// first; unmatched partials die once their gap is too long, unmatched peaks start new partials.
// The result is ordered by first frame, then by first frequency.
std::vector<TrackedPartial> trackPartials(const std::vector<std::vector<SpectralPeak>>& frames,
                                          const PartialTrackerSettings& settings);

// Moves the birth of every partial that starts on a frame before the sample (frames 1 ..
// overlap - 1) back to frame 0, repeating its first point. Without a phase plane a partial is
// born at phase -pi; the frames in between cover no output, so the quantiser can choose their
// frequencies freely to arrive at the measured phase and frequency when the sound begins.
void addLeadIn(std::vector<TrackedPartial>& partials, int32_t overlap);

// Holds every partial that is still sounding at the last analysed frame (or was, up to
// `tolerance` frames before it) at its last point up to frame frameCount - 1: the frames after
// it have too little of the sample in their windows to be measured, but the sound goes on to
// its last sample and must not fade out early.
void holdToEnd(std::vector<TrackedPartial>& partials, int32_t lastAnalysed, int32_t frameCount, int32_t tolerance,
               int32_t hop);

} // namespace tinysong::partial
