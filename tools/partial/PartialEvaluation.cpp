/*
 * Measures how close a player's rendering of a partial stream is to its source. renderWithPlayer
 * decodes the stream and keeps the left channel. signalToNoiseDb compares the two sample by sample
 * at a lag, and logSpectralDistanceDb compares Hann-windowed power spectra frame by frame.
 * judgePartialStream picks the lag with the highest correlation, then reports the SNR at that lag,
 * the spectral distance and the size per source frame.
 */
#include "partial/PartialEvaluation.h"

#include "partial/RealFft.h"

#include "base/StereoFrame.h"
#include "module/PartialStream.h"

#include <algorithm>
#include <cmath>

namespace tinysong::partial {

namespace {

constexpr double pi = 3.141592653589793;

// Power spectra of 1024-frame Hann windows every 256 frames, frame-major.
std::vector<std::vector<double>> powerSpectra(const float* samples, int32_t frames)
{
    constexpr int32_t size = 1024;
    constexpr int32_t hop = 256;
    RealFft fft(size);
    std::vector<std::vector<double>> spectra;
    // Windows that run past the end are padded with zeros. Example: 1000 frames give windows
    // starting at 0, 256, 512 and 768, so 4 spectra; no frames give none.
    for (int32_t start = 0; start < frames; start += hop) {
        double* input = fft.input();
        for (int32_t j = 0; j < size; ++j) {
            const int64_t t = int64_t(start) + j;
            const double w = 0.5 - 0.5 * std::cos(2.0 * pi * j / size);
            input[j] = t < frames ? samples[t] * w : 0.0;
        }
        fft.transform();
        // Each spectrum keeps 513 bins, from DC up to half the rate.
        std::vector<double> power(size / 2 + 1);
        for (int32_t b = 0; b <= size / 2; ++b)
            power[size_t(b)] = std::norm(fft.output()[b]);
        spectra.push_back(std::move(power));
    }
    return spectra;
}

} // namespace

std::vector<float> renderWithPlayer(const std::vector<uint8_t>& stream, int32_t frames)
{
    std::vector<StereoFrame> stereo(size_t(std::max(frames, 0)), StereoFrame{0.0f, 0.0f});
    decodePartialStream(stream.data(), int64_t(stream.size()), stereo.data(), 0, frames);
    std::vector<float> mono(stereo.size());
    // Only the left channel is compared against the mono source.
    for (size_t i = 0; i < stereo.size(); ++i)
        mono[i] = stereo[i].left;
    return mono;
}

double signalToNoiseDb(const float* source, const float* rendering, int32_t frames, int32_t lag)
{
    double signal = 0;
    double noise = 0;
    for (int32_t t = 0; t < frames; ++t) {
        // A positive lag compares each source sample with a later rendered one. Samples outside
        // the rendering count as silence.
        const int64_t r = int64_t(t) + lag;
        const double rendered = r >= 0 && r < frames ? rendering[r] : 0.0;
        signal += double(source[t]) * source[t];
        noise += (source[t] - rendered) * (source[t] - rendered);
    }
    // A silent source scores 0 dB against a silent rendering and minus infinity against anything
    // else.
    if (signal == 0)
        return noise == 0 ? 0.0 : -INFINITY;
    if (noise == 0)
        return INFINITY;
    return 10.0 * std::log10(signal / noise);
}

double logSpectralDistanceDb(const float* source, const float* rendering, int32_t frames)
{
    const auto a = powerSpectra(source, frames);
    const auto b = powerSpectra(rendering, frames);
    double loudestBin = 0;
    double loudestFrame = 0;
    std::vector<double> frameEnergy(a.size(), 0.0);
    for (size_t k = 0; k < a.size(); ++k) {
        for (double p : a[k]) {
            loudestBin = std::max(loudestBin, p);
            frameEnergy[k] += p;
        }
        loudestFrame = std::max(loudestFrame, frameEnergy[k]);
    }
    // A source with no energy at all has nothing to compare, so the distance is 0.
    if (loudestBin == 0)
        return 0;
    // Adding a floor 60 dB below the loudest bin keeps the logarithm finite and stops near-silent
    // bins from dominating the score.
    const double floor = loudestBin * 1e-6;
    double total = 0;
    int32_t counted = 0;
    for (size_t k = 0; k < a.size(); ++k) {
        // Frames more than 60 dB quieter than the loudest frame are left out, so silent stretches
        // do not weigh on the average.
        if (frameEnergy[k] < loudestFrame * 1e-6)
            continue;
        double squares = 0;
        for (size_t bin = 0; bin < a[k].size(); ++bin) {
            const double difference = 10.0 * std::log10((a[k][bin] + floor) / (b[k][bin] + floor));
            squares += difference * difference;
        }
        // Each counted frame contributes its RMS dB difference over all bins, and the result is
        // the mean over the counted frames.
        total += std::sqrt(squares / double(a[k].size()));
        ++counted;
    }
    return counted > 0 ? total / counted : 0.0;
}

PartialQuality judgePartialStream(const float* source, int32_t frames, const std::vector<uint8_t>& stream,
                                  int32_t maximumLag)
{
    PartialQuality quality;
    quality.byteCount = int64_t(stream.size());
    // The size is in bytes per source frame, against 8-bit PCM's one byte per frame.
    quality.ratioToPcm8 = frames > 0 ? double(stream.size()) / frames : 0.0;
    const std::vector<float> rendering = renderWithPlayer(stream, frames);
    double bestCorrelation = -INFINITY;
    // Each lag sums source[t] × rendering[t + lag] over the overlap only. For example, lag 3 pairs
    // source[0] with rendering[3].
    for (int32_t lag = -maximumLag; lag <= maximumLag; ++lag) {
        double correlation = 0;
        for (int32_t t = std::max(0, -lag); t < frames && int64_t(t) + lag < frames; ++t)
            correlation += double(source[t]) * rendering[size_t(t + lag)];
        // The strict comparison keeps the most negative lag among equal correlations.
        if (correlation > bestCorrelation) {
            bestCorrelation = correlation;
            quality.bestLag = lag;
        }
    }
    quality.snrDb = signalToNoiseDb(source, rendering.data(), frames, quality.bestLag);
    quality.spectralDistanceDb = logSpectralDistanceDb(source, rendering.data(), frames);
    return quality;
}

} // namespace tinysong::partial
