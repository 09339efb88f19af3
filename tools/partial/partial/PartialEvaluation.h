#pragma once

#include <cstdint>
#include <vector>

namespace tinysong::partial {

// The sound the player makes of a partial stream: decoded by the player's own decoder into
// `frames` frames (the instrument's length).
std::vector<float> renderWithPlayer(const std::vector<uint8_t>& stream, int32_t frames);

struct PartialQuality {
    int64_t byteCount = 0;
    double ratioToPcm8 = 0; // stream bytes / one byte per source frame
    int32_t bestLag = 0; // rendered frames late (+) or early (-) against the source
    double snrDb = 0; // source power over error power at the best lag
    double spectralDistanceDb = 0; // mean log-spectral distance over the source's audible frames
};

// Judges a stream against its source: the rendering is aligned to the source by the lag within
// +-maximumLag frames that correlates best, then compared sample by sample (SNR) and through
// 1024-point Hann spectra every 256 frames (root mean square of the dB differences per frame,
// powers floored 60 dB under the loudest bin so inaudible detail does not count, averaged over
// frames whose energy is within 60 dB of the loudest frame).
PartialQuality judgePartialStream(const float* source, int32_t frames, const std::vector<uint8_t>& stream,
                                  int32_t maximumLag = 256);

double signalToNoiseDb(const float* source, const float* rendering, int32_t frames, int32_t lag);
double logSpectralDistanceDb(const float* source, const float* rendering, int32_t frames);

} // namespace tinysong::partial
