#pragma once

// The partial-stream encoder: analyses a mono sound into sinusoidal partials and writes them as
// the stream that the player's partial-synthesis decoder renders back at load time.
//
//     tinysong::partial::PartialEncoderOptions options;
//     options.maximumTracks = 24;
//     tinysong::partial::PartialEncoderReport report;
//     std::vector<uint8_t> stream =
//         tinysong::partial::encodePartialStream(samples.data(), frames, 22050, options, &report);
//
// The stream's rate unit is the sample's own rate, so the instrument's c2Speed must be the rate
// passed here. Samples are floats in the player's scale (an 8-bit value v is v / 128). The
// encoder is deterministic: the same samples and options give the same bytes. It keeps no
// state between calls and may be called from several threads at once.

#include "writer/PartialStreamWriter.h"

#include <cstdint>
#include <vector>

namespace tinysong::partial {

// The longest analysis window that may be asked for: 16 stream windows, 0.37 s at 44.1 kHz. It
// resolves the harmonics of the lowest notes a tracker plays (16 Hz apart at C-0) at 44.1 kHz,
// and costs no more than the automatic choice tries in all (a 90 s sample: seconds). Longer
// windows only blur attacks and glides, while their cost grows with their length for every
// 256 samples of sound (1,048,576 samples: more than ten minutes for 90 s).
constexpr int32_t maximumAnalysisWindow = 16384;

// Whether an analysis window may be asked for: 0 (chosen automatically), or even and from 64 to
// maximumAnalysisWindow.
constexpr bool analysisWindowAllowed(int64_t window)
{
    return window == 0 || (window >= 64 && window % 2 == 0 && window <= maximumAnalysisWindow);
}

struct PartialEncoderOptions {
    // The stream's most simultaneous partials. Each sounding frame of a track costs 3 bytes
    // (4 with wide amplitudes, one more with phases); the strongest and longest partials are kept.
    int32_t maximumTracks = 32;
    // 16-bit amplitudes: finer steps for quiet partials and long decays, one more byte per frame.
    bool wideAmplitudes = false;
    // A phase plane: every partial starts at its measured phase instead of -pi, which keeps
    // attacks in shape; one more byte per frame.
    bool storePhases = false;
    // Steer the stored frequencies so the rendered phase follows the source (see
    // PartialQuantizerSettings::phaseLock).
    bool phaseLock = true;
    // Peaks this far below the sound's loudest sample are ignored.
    double dynamicRangeDb = 60.0;
    // Analysis window in samples (even, 64 .. maximumAnalysisWindow). Longer windows separate the harmonics of
    // low notes but blur attacks and glides. 0: try windowLength / 2, x 1, x 2 and x 4 and keep
    // the stream whose rendering by the player comes spectrally closest to the source.
    int32_t analysisWindow = 0;
    int32_t minimumPartialFrames = 3;
    int32_t maximumGapFrames = 1;
    // Stream timing; the player's hop is windowLength / overlap output frames per track frame.
    int32_t windowLength = 1024;
    int32_t overlap = 4;
};

struct PartialEncoderReport {
    int32_t analysisWindow = 0; // the one used
    double spectralDistanceDb = 0; // of the kept stream, when the window was chosen automatically
    int32_t frameCount = 0; // analysis frames per track at most
    int32_t partialsFound = 0; // after tracking and dropping short ones
    int32_t partialsKept = 0; // within the track budget and audible after quantisation
    int32_t trackCount = 0;
    int64_t pointCount = 0; // stored frames over all tracks
    float amplitudeScale = 0;
    int64_t byteCount = 0; // of the stream, without the int32 count that precedes it in an image
};

// The stream as its fields: for the packer to combine two channels with
// writer::encodePartialSample, or to inspect. Throws std::invalid_argument for a negative frame
// count, a rate of 0 or less, or options out of range.
writer::PartialStreamLayout analysePartials(const float* samples, int32_t frames, int32_t sampleRate,
                                            const PartialEncoderOptions& options,
                                            PartialEncoderReport* report = nullptr);

// The stream bytes of a mono sound (the payload of one channel of a pack-6 sample).
std::vector<uint8_t> encodePartialStream(const float* samples, int32_t frames, int32_t sampleRate,
                                         const PartialEncoderOptions& options, PartialEncoderReport* report = nullptr);

// The analysis windows the encoder tries, in order: the one set in the options, or the
// automatic candidates.
std::vector<int32_t> analysisWindowCandidates(const PartialEncoderOptions& options);

} // namespace tinysong::partial
