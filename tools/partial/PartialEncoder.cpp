/*
 * Turns mono float samples into a partial stream layout. The options are checked once, and then
 * each candidate analysis window runs the whole chain: spectral peaks, partial tracking, trimming
 * below the quantisation step, budget selection, packing into tracks and quantisation. When
 * several windows are tried, each layout is encoded, rendered with the player and scored by
 * log-spectral distance against the source. A later window replaces the kept one only if it is
 * clearly better. The chosen window's report is copied out on request, and encodePartialStream
 * serialises the chosen layout.
 */
#include "partial/PartialEncoder.h"

#include "partial/PartialEvaluation.h"
#include "partial/PartialQuantizer.h"
#include "partial/PartialTracker.h"
#include "partial/PeakPicking.h"
#include "partial/TrackBudget.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tinysong::partial {

namespace {

// Rejects unusable options before any analysis runs. The window length must divide evenly by the
// overlap: for example, 1024 with overlap 4 gives a hop of 256.
void checkOptions(int32_t frames, int32_t sampleRate, const PartialEncoderOptions& options)
{
    if (frames < 0)
        throw std::invalid_argument("partial encoder: negative frame count");
    if (sampleRate <= 0)
        throw std::invalid_argument("partial encoder: sample rate must be positive");
    if (options.windowLength <= 0 || options.overlap <= 0 || options.windowLength % options.overlap != 0 ||
        options.windowLength / options.overlap < 1)
        throw std::invalid_argument("partial encoder: window length must be a positive multiple of the overlap");
    if (options.maximumTracks < 0)
        throw std::invalid_argument("partial encoder: negative track budget");
    if (!analysisWindowAllowed(options.analysisWindow))
        throw std::invalid_argument("partial encoder: analysis window must be even, 64 .. " +
                                    std::to_string(maximumAnalysisWindow));
    // The negated comparison also rejects a NaN dynamic range, not just zero or negative values.
    if (!(options.dynamicRangeDb > 0.0) || options.minimumPartialFrames < 1 || options.maximumGapFrames < 0)
        throw std::invalid_argument("partial encoder: dynamic range, minimum partial length or gap out of range");
}

// Shortens a partial to the frames whose amplitude survives quantisation: below half a step it
// would be stored as 0, which the player reads as the partial's end.
void trimInaudible(std::vector<TrackedPartial>& partials, double threshold, int32_t minimumFrames)
{
    // Only the leading and trailing quiet frames are cut, and quiet frames in the middle stay.
    // Example: amplitudes 0.1, 0.5, 0.6, 0.2 with threshold 0.3 keep the two middle frames and
    // move firstFrame on by 1, so the kept points keep their frame times.
    std::vector<TrackedPartial> kept;
    for (TrackedPartial& partial : partials) {
        auto& points = partial.points;
        size_t first = 0;
        while (first < points.size() && points[first].amplitude < threshold)
            ++first;
        size_t end = points.size();
        while (end > first && points[end - 1].amplitude < threshold)
            --end;
        // A partial left shorter than the tracker's minimum is dropped entirely, and this also
        // covers one that is quiet throughout (end == first).
        if (int32_t(end - first) < minimumFrames)
            continue;
        partial.firstFrame += int32_t(first);
        points = std::vector<SpectralPeak>(points.begin() + long(first), points.begin() + long(end));
        kept.push_back(std::move(partial));
    }
    partials = std::move(kept);
}

} // namespace

// A fixed window is the only candidate. Otherwise the candidates are half, one, two and four times
// the window length, keeping the even ones of at least 64. For example, windowLength 64 gives 64,
// 128 and 256, because 32 is dropped.
std::vector<int32_t> analysisWindowCandidates(const PartialEncoderOptions& options)
{
    if (options.analysisWindow != 0)
        return {options.analysisWindow};
    std::vector<int32_t> candidates;
    for (int32_t window :
         {options.windowLength / 2, options.windowLength, 2 * options.windowLength, 4 * options.windowLength}) {
        if (window >= 64 && window % 2 == 0)
            candidates.push_back(window);
    }
    return candidates;
}

namespace {

// Builds one complete layout with the given analysis window and overwrites local with its report.
// The scales stay at 1 unless some partial with a nonzero amplitude survives.
writer::PartialStreamLayout analyseWithWindow(const float* samples, int32_t frames, int32_t sampleRate,
                                              const PartialEncoderOptions& options, int32_t analysisWindow,
                                              PartialEncoderReport& local)
{
    const int32_t hop = options.windowLength / options.overlap;

    writer::PartialStreamLayout layout;
    layout.analysisRate = sampleRate;
    layout.sourceLength = frames;
    layout.windowLength = options.windowLength;
    layout.overlap = options.overlap;
    layout.pitchScale = 1.0f;
    layout.timeScale = 1.0f;
    layout.amplitudeScale = 1.0f;
    layout.hasPhases = options.storePhases;
    layout.wideAmplitudes = options.wideAmplitudes;

    local = PartialEncoderReport{};
    local.analysisWindow = analysisWindow;
    local.frameCount = frames > 0 ? frameCountFor(frames, hop, options.overlap) : 0;
    double loudest = 0;
    // Every sample is checked before any analysis, so a NaN or infinity anywhere fails the whole
    // encode rather than one window.
    for (int32_t i = 0; i < frames; ++i) {
        if (!std::isfinite(samples[i]))
            throw std::invalid_argument("partial encoder: sample value is not finite");
        loudest = std::max(loudest, double(std::fabs(samples[i])));
    }

    // Silent input or a zero track budget leaves a layout with no tracks, but the report still
    // gets its frame count and header byte count.
    if (loudest > 0 && options.maximumTracks > 0) {
        SpectralAnalysisSettings analysis;
        analysis.hop = hop;
        analysis.overlap = options.overlap;
        analysis.windowSize = analysisWindow;
        // Peaks quieter than dynamicRangeDb below the loudest sample are ignored. For example, 60
        // dB gives loudest × 0.001.
        analysis.minimumAmplitude = loudest * std::pow(10.0, -options.dynamicRangeDb / 20.0);
        const auto peaks = analyseSpectralPeaks(samples, frames, analysis);

        PartialTrackerSettings tracking;
        tracking.hop = hop;
        // The allowed frequency deviation between frames is one analysis bin's width, so longer
        // windows track more tightly.
        tracking.absoluteDeviation = 1.0 / analysis.windowSize;
        tracking.maximumGapFrames = options.maximumGapFrames;
        // A very short sound has only a frame or two with anything in them.
        const int32_t heardFrames = local.frameCount - options.overlap + 1;
        tracking.minimumFrames = std::min(options.minimumPartialFrames, std::max(1, heardFrames / 2));
        std::vector<TrackedPartial> partials = trackPartials(peaks, tracking);
        holdToEnd(partials, lastAnalysedFrame(frames, analysis), local.frameCount, options.maximumGapFrames, hop);
        local.partialsFound = int32_t(partials.size());

        double strongest = 0;
        for (const TrackedPartial& partial : partials) {
            for (const SpectralPeak& point : partial.points)
                strongest = std::max(strongest, point.amplitude);
        }
        if (strongest > 0) {
            // The loudest point gets the top code; quieter ones below half a step drop out.
            const float scale = float(playerAmplitude(strongest, options.windowLength));
            const double steps = options.wideAmplitudes ? 65535.0 : 255.0;
            // The threshold is half of one amplitude step below the strongest point. With 8-bit
            // codes and a strongest point of 1.0, that is about 0.00196. Trimming happens before
            // budget selection, so the budget is spent only on partials that can actually be
            // heard.
            trimInaudible(partials, strongest * 0.5 / steps, tracking.minimumFrames);
            if (!options.storePhases)
                addLeadIn(partials, options.overlap);
            partials = selectWithinBudget(std::move(partials), local.frameCount, options.maximumTracks);
            local.partialsKept = int32_t(partials.size());
            const auto tracks = packIntoTracks(std::move(partials), local.frameCount);

            PartialQuantizerSettings quantizer;
            quantizer.analysisRate = sampleRate;
            quantizer.windowLength = options.windowLength;
            quantizer.hop = hop;
            quantizer.frameCount = local.frameCount;
            // The same scale goes to the quantizer and into the layout, so the stored codes decode
            // back to the amplitudes they were scaled from.
            quantizer.amplitudeScale = scale;
            quantizer.wideAmplitudes = options.wideAmplitudes;
            quantizer.hasPhases = options.storePhases;
            quantizer.phaseLock = options.phaseLock;
            layout.amplitudeScale = scale;
            layout.tracks = quantizeTracks(tracks, quantizer);
        }
    }

    local.trackCount = int32_t(layout.tracks.size());
    for (const auto& track : layout.tracks)
        local.pointCount += int64_t(track.size());
    local.amplitudeScale = layout.amplitudeScale;
    // Example: two tracks of 100 points each, with 8-bit amplitudes and no phases, give 33 + 8 +
    // 300 = 341 bytes.
    const int64_t bytesPerPoint = 3 + (options.wideAmplitudes ? 1 : 0) + (options.storePhases ? 1 : 0);
    local.byteCount = 33 + 4 * int64_t(local.trackCount) + bytesPerPoint * local.pointCount;
    return layout;
}

} // namespace

writer::PartialStreamLayout analysePartials(const float* samples, int32_t frames, int32_t sampleRate,
                                            const PartialEncoderOptions& options, PartialEncoderReport* report)
{
    // Validation comes first, so a bad option throws before any window is analysed.
    checkOptions(frames, sampleRate, options);
    const std::vector<int32_t> candidates = analysisWindowCandidates(options);
    writer::PartialStreamLayout best;
    PartialEncoderReport bestReport;
    bool haveBest = false;
    for (int32_t window : candidates) {
        PartialEncoderReport candidateReport;
        writer::PartialStreamLayout layout =
            analyseWithWindow(samples, frames, sampleRate, options, window, candidateReport);
        // With a single candidate, nothing is rendered and the report's spectral distance stays at
        // its default.
        if (candidates.size() > 1) {
            // Judge by what the player makes of it: the spectra of the rendering against the
            // source. A later (longer) window must be clearly better to be worth its coarser
            // timing.
            const std::vector<float> rendering = renderWithPlayer(writer::encodePartialStream(layout), frames);
            candidateReport.spectralDistanceDb = logSpectralDistanceDb(samples, rendering.data(), frames);
            // The first candidate is always kept. A later one must be under 98% of the best
            // distance: for example, below 9.8 dB against 10 dB. A NaN distance never replaces the
            // best.
            if (haveBest && !(candidateReport.spectralDistanceDb < bestReport.spectralDistanceDb * 0.98))
                continue;
        }
        best = std::move(layout);
        bestReport = candidateReport;
        haveBest = true;
    }
    // The report is optional. Passing null skips copying it out, and the returned layout is the
    // same either way.
    if (report != nullptr)
        *report = bestReport;
    return best;
}

std::vector<uint8_t> encodePartialStream(const float* samples, int32_t frames, int32_t sampleRate,
                                         const PartialEncoderOptions& options, PartialEncoderReport* report)
{
    return writer::encodePartialStream(analysePartials(samples, frames, sampleRate, options, report));
}

} // namespace tinysong::partial
