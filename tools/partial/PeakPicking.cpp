#include "partial/PeakPicking.h"

#include "partial/RealFft.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tinysong::partial {

namespace {

constexpr double pi = 3.141592653589793;

std::vector<double> hannWindow(int32_t size)
{
    // Indexed by j + size/2 for offsets j = -size/2 .. size/2 - 1 from the centre; the first
    // weight is 0, so the window is symmetric about j = 0 and its transform is real.
    std::vector<double> window(static_cast<size_t>(size));
    for (int32_t i = 0; i < size; ++i) {
        const double j = i - size / 2;
        window[size_t(i)] = 0.5 + 0.5 * std::cos(2.0 * pi * j / size);
    }
    return window;
}

double wrapPhase(double phase)
{
    phase = std::fmod(phase + pi, 2.0 * pi);
    if (phase < 0)
        phase += 2.0 * pi;
    return phase - pi;
}

struct Candidate {
    SpectralPeak peak;
    double level; // natural log of the interpolated magnitude
};

// How far below a peak its window's sidelobes stay at a distance of `bins` analysis bins, in
// natural-log units. A whole Hann window: first sidelobe -31.5 dB at 2.5 bins, then falling
// 18 dB per octave. A window cut off by the sample's edge ends in a step, whose sidelobes are
// far higher and fall only 6 dB per octave.
double sidelobeDrop(double bins, bool cutWindow, double marginDb)
{
    double decibels;
    if (cutWindow)
        decibels = 20.0 + 20.0 * std::log10(std::max(bins, 2.0) / 2.0);
    else if (bins < 2.5)
        decibels = 25.0;
    else
        decibels = 31.5 + 60.0 * std::log10(bins / 2.5);
    return (decibels - marginDb) / 20.0 * std::log(10.0);
}

// Drops maxima that sit in the sidelobes of a stronger neighbour.
std::vector<Candidate> rejectSidelobes(const std::vector<Candidate>& candidates,
                                       const SpectralAnalysisSettings& settings, bool cutWindow, double dynamicRange)
{
    // Past this distance the sidelobes lie below anything the analysis reports.
    double reachBins = 2.5;
    while (reachBins < 1000 && sidelobeDrop(reachBins, cutWindow, settings.sidelobeMarginDb) < dynamicRange)
        reachBins *= 1.25;
    const double reach = reachBins / settings.windowSize; // in cycles per sample
    std::vector<Candidate> kept;
    // Candidates come in frequency order, so only those on either side within reach matter.
    auto masks = [&](const Candidate& loud, const Candidate& quiet) {
        const double bins = std::fabs(loud.peak.frequency - quiet.peak.frequency) * settings.windowSize;
        return loud.level - quiet.level > sidelobeDrop(bins, cutWindow, settings.sidelobeMarginDb);
    };
    for (size_t i = 0; i < candidates.size(); ++i) {
        const Candidate& candidate = candidates[i];
        bool sidelobe = false;
        for (size_t j = i; j-- > 0 && !sidelobe;) {
            if (candidate.peak.frequency - candidates[j].peak.frequency >= reach)
                break;
            sidelobe = masks(candidates[j], candidate);
        }
        for (size_t j = i + 1; j < candidates.size() && !sidelobe; ++j) {
            if (candidates[j].peak.frequency - candidate.peak.frequency >= reach)
                break;
            sidelobe = masks(candidates[j], candidate);
        }
        if (!sidelobe)
            kept.push_back(candidate);
    }
    return kept;
}

} // namespace

namespace {

// The share of the window's weight that falls on the sample, for the frame centred at `centre`.
double coveredWeight(const std::vector<double>& window, int64_t centre, int32_t sampleFrames)
{
    const int32_t half = int32_t(window.size() / 2);
    double weight = 0;
    for (int32_t j = -half; j < half; ++j) {
        const int64_t t = centre + j;
        if (t >= 0 && t < sampleFrames)
            weight += window[size_t(j + half)];
    }
    return weight;
}

// The weight a frame's window must have inside the sample to be analysed: a share of the whole
// window, or of the best any frame gets when the sound is shorter than the window.
double coverageThreshold(const std::vector<double>& window, int32_t sampleFrames,
                         const SpectralAnalysisSettings& settings)
{
    double total = 0;
    for (double w : window)
        total += w;
    double best = 0;
    const int32_t frameCount = frameCountFor(sampleFrames, settings.hop, settings.overlap);
    for (int32_t k = 0; k < frameCount && best < total; ++k)
        best = std::max(best, coveredWeight(window, frameTime(k, settings.hop, settings.overlap), sampleFrames));
    return settings.minimumCoverage * std::min(total, best);
}

} // namespace

int32_t lastAnalysedFrame(int32_t sampleFrames, const SpectralAnalysisSettings& settings)
{
    if (sampleFrames <= 0)
        return -1;
    const std::vector<double> window = hannWindow(settings.windowSize);
    const double threshold = coverageThreshold(window, sampleFrames, settings);
    for (int32_t k = frameCountFor(sampleFrames, settings.hop, settings.overlap) - 1; k >= 0; --k) {
        if (coveredWeight(window, frameTime(k, settings.hop, settings.overlap), sampleFrames) >= threshold)
            return k;
    }
    return -1;
}

std::vector<std::vector<SpectralPeak>> analyseSpectralPeaks(const float* samples, int32_t sampleFrames,
                                                            const SpectralAnalysisSettings& settings)
{
    if (settings.hop <= 0 || settings.overlap < 0 || settings.windowSize < 8 || settings.windowSize % 2 != 0 ||
        settings.zeroPadding < 1)
        throw std::invalid_argument("spectral analysis: bad window, hop or overlap");
    const int32_t frameCount = sampleFrames > 0 ? frameCountFor(sampleFrames, settings.hop, settings.overlap) : 0;
    std::vector<std::vector<SpectralPeak>> frames(static_cast<size_t>(frameCount));
    if (frameCount == 0)
        return frames;

    const int32_t windowSize = settings.windowSize;
    const int32_t half = windowSize / 2;
    const std::vector<double> window = hannWindow(windowSize);
    double totalWeight = 0;
    for (double w : window)
        totalWeight += w;
    const double threshold = coverageThreshold(window, sampleFrames, settings);

    const int32_t transformSize = windowSize * settings.zeroPadding;
    RealFft fft(static_cast<size_t>(transformSize));
    std::vector<double> magnitude(size_t(transformSize / 2 + 1));

    for (int32_t k = 0; k < frameCount; ++k) {
        const int64_t centre = frameTime(k, settings.hop, settings.overlap);
        double* input = fft.input();
        std::fill(input, input + transformSize, 0.0);
        double weight = 0;
        for (int32_t j = -half; j < half; ++j) {
            const int64_t t = centre + j;
            if (t < 0 || t >= sampleFrames)
                continue;
            const double w = window[size_t(j + half)];
            // Zero-phase placement: offset j goes to index j modulo the transform size.
            input[(j + transformSize) % transformSize] = samples[t] * w;
            weight += w;
        }
        if (weight < threshold)
            continue;
        fft.transform();
        const std::complex<double>* spectrum = fft.output();
        for (int32_t b = 0; b <= transformSize / 2; ++b)
            magnitude[size_t(b)] = std::abs(spectrum[b]);

        // A real sine of amplitude a gives a peak of a x weight / 2.
        const double gain = 2.0 / weight;
        std::vector<Candidate> candidates;
        for (int32_t b = 2; b < transformSize / 2 - 1; ++b) {
            const double m = magnitude[size_t(b)];
            if (!(m > magnitude[size_t(b - 1)] && m >= magnitude[size_t(b + 1)]))
                continue;
            if (m * gain < settings.minimumAmplitude * 0.5)
                continue; // cheap early test; the interpolated peak is at most ~1.5 dB higher
            const double alpha = std::log(std::max(magnitude[size_t(b - 1)], 1e-300));
            const double beta = std::log(m);
            const double gamma = std::log(std::max(magnitude[size_t(b + 1)], 1e-300));
            const double curvature = alpha - 2.0 * beta + gamma;
            const double offset = curvature < 0 ? std::clamp(0.5 * (alpha - gamma) / curvature, -0.5, 0.5) : 0.0;
            const double level = beta - 0.25 * (alpha - gamma) * offset;
            Candidate candidate;
            candidate.level = level;
            candidate.peak.frequency = (b + offset) / transformSize;
            candidate.peak.amplitude = std::exp(level) * gain;
            if (candidate.peak.amplitude < settings.minimumAmplitude || candidate.peak.frequency >= 0.5)
                continue;
            // Inside the main lobe the phase is nearly flat; follow it toward the true peak.
            const int32_t neighbour = offset >= 0 ? b + 1 : b - 1;
            const double here = std::arg(spectrum[b]);
            const double step = wrapPhase(std::arg(spectrum[neighbour]) - here);
            const double cosinePhase = here + std::fabs(offset) * step;
            // x ~ a cos(psi + ...) = a sin(psi + pi/2 + ...)
            candidate.peak.phase = wrapPhase(cosinePhase + 0.5 * pi);
            candidates.push_back(candidate);
        }
        if (!candidates.empty()) {
            double loudest = candidates.front().level;
            for (const Candidate& candidate : candidates)
                loudest = std::max(loudest, candidate.level);
            const double floor = std::log(std::max(settings.minimumAmplitude, 1e-300) / gain);
            const bool cutWindow = weight < 0.999 * totalWeight;
            candidates = rejectSidelobes(candidates, settings, cutWindow, loudest - floor);
        }
        if (int32_t(candidates.size()) > settings.maximumPeaks) {
            std::stable_sort(candidates.begin(), candidates.end(),
                             [](const Candidate& a, const Candidate& b) { return a.level > b.level; });
            candidates.resize(size_t(settings.maximumPeaks));
            std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
                return a.peak.frequency < b.peak.frequency;
            });
        }
        std::vector<SpectralPeak>& peaks = frames[size_t(k)];
        for (const Candidate& candidate : candidates)
            peaks.push_back(candidate.peak);
    }
    return frames;
}

} // namespace tinysong::partial
