#pragma once

#include "partial/PartialTracker.h"

#include "writer/PartialStreamWriter.h"

#include <cstdint>
#include <vector>

namespace tinysong::partial {

struct PartialQuantizerSettings {
    int32_t analysisRate = 44100; // Hz per cycle-per-sample: the sample's own rate
    int32_t windowLength = 1024; // the player divides amplitudes by windowLength / 4
    int32_t hop = 256; // output frames per track frame (timeScale 1)
    int32_t frameCount = 0; // frames the stream needs (frameCountFor); no track runs past
    float amplitudeScale = 1.0f;
    bool wideAmplitudes = false;
    bool hasPhases = false;
    // Steer each frame's stored frequency so the player's running phase follows the measured
    // phase: the player only integrates frequency, and a frequency quantised to 1/65535 of the
    // rate drifts by a fraction of a cycle within a second.
    bool phaseLock = true;
    // The steering never moves a frequency by more than this share of it, nor by more than
    // maximumPullAbsolute cycles per sample, so it cannot be heard as vibrato.
    double maximumPullRelative = 0.02;
    double maximumPullAbsolute = 0.25 / 1024;
};

// The player's amplitude for a sinusoid of `amplitude` sample units: it multiplies by
// 4 / windowLength when it renders.
inline double playerAmplitude(double amplitude, int32_t windowLength)
{
    return amplitude * windowLength / 4.0;
}

// The angular step, in radians per output frame, that the player derives from a stored
// frequency: the value goes through a float in Hz as in the decoder.
double playerOmega(uint16_t storedFrequency, int32_t analysisRate);

// Turns packed tracks into the stream's stored points. Frames where no partial sounds get
// amplitude 0 and repeat the neighbouring stored values, so their delta-coded bytes are 0.
// A partial's first frame is its birth (phase from the phase plane, or -pi); the frame after
// its last point is its death, where the player fades it at its last frequency.
std::vector<std::vector<writer::StoredPartialPoint>> quantizeTracks(
    const std::vector<std::vector<TrackedPartial>>& tracks, const PartialQuantizerSettings& settings);

} // namespace tinysong::partial
