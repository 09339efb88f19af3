#pragma once

#include <cstdint>
#include <vector>

namespace tinysong::partial {

// One sinusoid found in one analysis frame: x(t) ~ amplitude x sin(phase + 2 pi frequency (t - t_k))
// around the frame's time t_k.
struct SpectralPeak {
    double frequency = 0; // cycles per sample, 0 .. 0.5
    double amplitude = 0; // peak amplitude in sample units (a full-scale sine has 1)
    double phase = 0; // radians, of the sine at the frame's time
};

struct SpectralAnalysisSettings {
    int32_t hop = 256; // samples between frame times
    int32_t overlap = 4; // frames whose time lies before the first sample, see frameTime
    int32_t windowSize = 1024; // Hann window length in samples (even)
    int32_t zeroPadding = 2; // transform size = windowSize x zeroPadding
    double minimumAmplitude = 0; // quieter peaks are not reported
    int32_t maximumPeaks = 96; // per frame, the strongest kept
    // A frame whose window lies mostly outside the sample says little: below this share of the
    // window's weight inside the sample (or of the most any frame has, for a sound shorter than
    // the window), the frame reports nothing.
    double minimumCoverage = 0.45;
    // Local maxima no louder than a stronger neighbour's window sidelobes at their distance
    // (plus this margin) are taken for sidelobes, not partials.
    double sidelobeMarginDb = 6.0;
};

// Frame k describes the sound at t_k = (k - overlap + 1) x hop - 1: that is where the player's
// partial renderer reaches frame k's values (frame `overlap`'s segment starts at output frame 0
// and ends one hop later). Frames 0 .. overlap-1 lie before the sample.
inline int64_t frameTime(int32_t frame, int32_t hop, int32_t overlap)
{
    return (int64_t(frame) - overlap + 1) * hop - 1;
}

// Frames needed so that the last segment reaches the sample's last frame.
inline int32_t frameCountFor(int32_t sampleFrames, int32_t hop, int32_t overlap)
{
    return overlap + int32_t((int64_t(sampleFrames) + hop - 1) / hop);
}

// The last frame whose window covers enough of the sample to be analysed (minimumCoverage);
// -1 when none does.
int32_t lastAnalysedFrame(int32_t sampleFrames, const SpectralAnalysisSettings& settings);

// Short-time Fourier analysis with a zero-phase Hann window centred on each frame's time, so the
// phase of a peak is the sinusoid's phase at that time. Where the window reaches past either end
// of the sample, the amplitudes are scaled by the weight inside it, so a note that starts on the
// first sample starts at its full level. Peak frequency and level come from a parabola through
// the log magnitudes of the three bins around each maximum.
std::vector<std::vector<SpectralPeak>> analyseSpectralPeaks(const float* samples, int32_t sampleFrames,
                                                            const SpectralAnalysisSettings& settings);

} // namespace tinysong::partial
