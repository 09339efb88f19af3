/*
 * Links per-frame spectral peaks into partials that run across frames, then pads the finished
 * partials at the start and end of the sound. trackPartials keeps a list of live partials and
 * predicts each one's next frequency from its last slope. It pairs each live partial with at most
 * one nearby peak, cheapest pairing first, and fills any skipped frames. It retires partials
 * silent too long and opens a new partial for every unclaimed peak. addLeadIn and holdToEnd later
 * extend partials with copies of their first or last point.
 */
#include "partial/PartialTracker.h"

#include <algorithm>
#include <cmath>

namespace tinysong::partial {

namespace {

constexpr double pi = 3.141592653589793;

struct LivePartial {
    size_t index; // into the result
    int32_t lastSeen; // frame of the last matched peak
    double slope; // frequency change per frame at the last match
};

// One candidate link between a live partial and a peak in the current frame; live and peak index
// this frame's live list and peak list, and lower cost wins.
struct Pairing {
    double cost;
    size_t live;
    size_t peak;
};

// Maps any angle into [-pi, pi): 3pi/2 becomes -pi/2, and -3pi/2 becomes pi/2.
double wrapPhase(double phase)
{
    phase = std::fmod(phase + pi, 2.0 * pi);
    if (phase < 0)
        phase += 2.0 * pi;
    return phase - pi;
}

// Fills the frames between a partial's last point and a new peak by straight lines in
// frequency and in log amplitude, with the phase run on at the mean frequency.
void bridgeGap(TrackedPartial& partial, const SpectralPeak& next, int32_t missing, int32_t hop)
{
    // Held as a copy, since push_back below may reallocate points and leave a reference dangling.
    const SpectralPeak last = partial.points.back();
    for (int32_t i = 1; i <= missing; ++i) {
        const double t = double(i) / (missing + 1);
        SpectralPeak filled;
        filled.frequency = last.frequency + (next.frequency - last.frequency) * t;
        filled.amplitude = last.amplitude * std::pow(next.amplitude / last.amplitude, t);
        const SpectralPeak& before = partial.points.back();
        // Each step starts from the point pushed just before it, so the phases chain. With
        // frequencies in cycles per sample, pi times their sum times hop is 2 pi times their mean
        // over one hop.
        filled.phase = wrapPhase(before.phase + pi * (before.frequency + filled.frequency) * hop);
        partial.points.push_back(filled);
    }
}

} // namespace

std::vector<TrackedPartial> trackPartials(const std::vector<std::vector<SpectralPeak>>& frames,
                                          const PartialTrackerSettings& settings)
{
    std::vector<TrackedPartial> partials;
    std::vector<LivePartial> live;
    for (int32_t k = 0; k < int32_t(frames.size()); ++k) {
        const std::vector<SpectralPeak>& peaks = frames[size_t(k)];
        std::vector<Pairing> pairings;
        for (size_t a = 0; a < live.size(); ++a) {
            const TrackedPartial& partial = partials[live[a].index];
            const SpectralPeak& last = partial.points.back();
            // Extrapolates from the last matched point at the slope found then, across any frames
            // skipped since.
            const double predicted = last.frequency + live[a].slope * (k - live[a].lastSeen);
            const double tolerance = std::max(settings.absoluteDeviation, settings.relativeDeviation * predicted);
            for (size_t p = 0; p < peaks.size(); ++p) {
                const double distance = std::fabs(peaks[p].frequency - predicted);
                if (distance >= tolerance)
                    continue;
                // Frequency first; a little weight on level keeps crossing partials apart.
                const double levelJump = std::fabs(std::log(peaks[p].amplitude / last.amplitude));
                // Frequency cost stays below 1 and the level term adds at most 0.2. Example:
                // tolerance 0.002 and a peak 0.001 off gives 0.5; if the amplitude also doubled,
                // 0.05 times ln 2 adds about 0.035.
                pairings.push_back(Pairing{distance / tolerance + 0.05 * std::min(levelJump, 4.0), a, p});
            }
        }
        std::stable_sort(pairings.begin(), pairings.end(),
                         [](const Pairing& x, const Pairing& y) { return x.cost < y.cost; });
        std::vector<bool> liveTaken(live.size(), false);
        std::vector<bool> peakTaken(peaks.size(), false);
        // Cheapest pairs are taken first, and a pairing is skipped once either its partial or its
        // peak is claimed; the stable sort keeps ties in live-then-peak order.
        for (const Pairing& pairing : pairings) {
            if (liveTaken[pairing.live] || peakTaken[pairing.peak])
                continue;
            liveTaken[pairing.live] = true;
            peakTaken[pairing.peak] = true;
            LivePartial& state = live[pairing.live];
            TrackedPartial& partial = partials[state.index];
            const SpectralPeak& peak = peaks[pairing.peak];
            const int32_t missing = k - state.lastSeen - 1;
            // Read before bridgeGap appends points, so the slope spans the whole gap back to the
            // last real match.
            const double previous = partial.points.back().frequency;
            if (missing > 0)
                bridgeGap(partial, peak, missing, settings.hop);
            partial.points.push_back(peak);
            // Example: a frequency going from 0.10 to 0.13 with two frames missing gives a slope
            // of 0.01 per frame.
            state.slope = (peak.frequency - previous) / (missing + 1);
            state.lastSeen = k;
        }
        std::vector<LivePartial> stillLive;
        for (size_t a = 0; a < live.size(); ++a) {
            // Unmatched partials stay live until more than maximumGapFrames frames have passed
            // since their last match; dropped ones remain in partials but are no longer extended.
            if (liveTaken[a] || k - live[a].lastSeen <= settings.maximumGapFrames)
                stillLive.push_back(live[a]);
        }
        live = std::move(stillLive);
        for (size_t p = 0; p < peaks.size(); ++p) {
            if (peakTaken[p])
                continue;
            TrackedPartial partial;
            partial.firstFrame = k;
            partial.points.push_back(peaks[p]);
            // The index is the size before the push, so it names the partial pushed next.
            live.push_back(LivePartial{partials.size(), k, 0.0});
            partials.push_back(std::move(partial));
        }
    }

    std::vector<TrackedPartial> kept;
    for (TrackedPartial& partial : partials) {
        if (int32_t(partial.points.size()) >= settings.minimumFrames)
            kept.push_back(std::move(partial));
    }
    std::stable_sort(kept.begin(), kept.end(), [](const TrackedPartial& a, const TrackedPartial& b) {
        if (a.firstFrame != b.firstFrame)
            return a.firstFrame < b.firstFrame;
        return a.points.front().frequency < b.points.front().frequency;
    });
    return kept;
}

void addLeadIn(std::vector<TrackedPartial>& partials, int32_t overlap)
{
    for (TrackedPartial& partial : partials) {
        if (partial.firstFrame < 1 || partial.firstFrame >= overlap || partial.leadIn != 0)
            continue;
        partial.leadIn = partial.firstFrame;
        // Example: firstFrame 3 inserts three copies of the first point, phase included, so the
        // partial starts at frame 0 with leadIn 3.
        partial.points.insert(partial.points.begin(), size_t(partial.leadIn), partial.points.front());
        partial.firstFrame = 0;
    }
}

void holdToEnd(std::vector<TrackedPartial>& partials, int32_t lastAnalysed, int32_t frameCount, int32_t tolerance,
               int32_t hop)
{
    for (TrackedPartial& partial : partials) {
        // Only partials ending within tolerance frames of the last analysed frame are held;
        // partials that end earlier are left as they are.
        if (partial.lastFrame() < lastAnalysed - tolerance)
            continue;
        const SpectralPeak last = partial.points.back();
        while (partial.lastFrame() < frameCount - 1) {
            SpectralPeak held = last;
            const SpectralPeak& before = partial.points.back();
            // The frequency stays fixed here, so each frame advances the phase by 2 pi times
            // frequency times hop.
            held.phase = wrapPhase(before.phase + 2.0 * pi * last.frequency * hop);
            partial.points.push_back(held);
        }
    }
}

} // namespace tinysong::partial
