#include "partial/PartialQuantizer.h"

#include "partial/TrackBudget.h"

#include <algorithm>
#include <cmath>

namespace tinysong::partial {

namespace {

constexpr double pi = 3.141592653589793;
constexpr double twoPi = 2.0 * pi;

double wrapPhase(double phase)
{
    phase = std::fmod(phase + pi, twoPi);
    if (phase < 0)
        phase += twoPi;
    return phase - pi;
}

uint16_t storedFrequency(double cyclesPerSample)
{
    // 1 .. 32767: never 0 Hz, always below half the rate, where the player would silence it.
    const double v = std::nearbyint(cyclesPerSample * 65535.0);
    return uint16_t(std::clamp(v, 1.0, 32767.0));
}

// The player's phase at the end of a segment that ramps the step from omegaBefore to omega
// over n frames, starting from theta.
double segmentEndPhase(double theta, double omegaBefore, double omega, int32_t n)
{
    return theta + n * omegaBefore + (omega - omegaBefore) * (n + 1) / 2.0;
}

// Follows the player's running phase along one track and picks the stored values.
class TrackQuantizer {
public:
    explicit TrackQuantizer(const PartialQuantizerSettings& settings)
        : settings_(settings)
    {}

    std::vector<writer::StoredPartialPoint> quantize(const std::vector<TrackedPartial>& partials)
    {
        std::vector<writer::StoredPartialPoint> points;
        if (partials.empty())
            return points;
        const int32_t length = occupiedEnd(partials.back(), settings_.frameCount) + 1;
        points.resize(size_t(length));
        // Leading silence repeats the first birth's frequency and phase.
        writer::StoredPartialPoint silent;
        silent.frequency = storedFrequency(partials.front().points.front().frequency);
        silent.phase = settings_.hasPhases ? writer::quantizePartialPhase(partials.front().points.front().phase) : 0;
        int32_t k = 0;
        for (const TrackedPartial& partial : partials) {
            for (; k < partial.firstFrame; ++k)
                points[size_t(k)] = silent;
            for (size_t i = 0; i < partial.points.size(); ++i, ++k) {
                const int32_t index = int32_t(i);
                if (index == 0)
                    points[size_t(k)] = birth(partial.points[i]);
                else if (index < partial.leadIn)
                    points[size_t(k)] = steer(partial.points[i], partial.leadIn - index, silent.phase);
                else
                    points[size_t(k)] = follow(partial.points[i], silent.phase);
                silent.frequency = points[size_t(k)].frequency;
                silent.phase = points[size_t(k)].phase;
            }
        }
        for (; k < length; ++k)
            points[size_t(k)] = silent; // the death frame
        return points;
    }

private:
    uint16_t amplitude(const SpectralPeak& peak) const
    {
        const double a = playerAmplitude(peak.amplitude, settings_.windowLength);
        // A sounding frame never stores 0: that would end the partial.
        return std::max<uint16_t>(
            1, writer::quantizePartialAmplitude(a, settings_.amplitudeScale, settings_.wideAmplitudes));
    }

    writer::StoredPartialPoint birth(const SpectralPeak& peak)
    {
        writer::StoredPartialPoint point;
        point.frequency = storedFrequency(peak.frequency);
        point.amplitude = amplitude(peak);
        point.phase = settings_.hasPhases ? writer::quantizePartialPhase(peak.phase) : 0;
        // The player reaches the birth phase at the segment's last frame: the frame's time.
        omega_ = playerOmega(point.frequency, settings_.analysisRate);
        theta_ = settings_.hasPhases ? double(float(point.phase / 255.0 * twoPi)) : -pi;
        return point;
    }

    // A frame before the sample: spread what is left of the phase error over the `remaining`
    // unheard frames (this one included) so that the first heard frame, stepping at the measured
    // frequency, lands on the measured phase. Each frame moved by d shifts that phase by n x d;
    // the shift is taken upward (0 .. 2 pi) so no step turns negative, downward near half the
    // rate.
    writer::StoredPartialPoint steer(const SpectralPeak& peak, int32_t remaining, uint8_t phase)
    {
        const int32_t n = settings_.hop;
        const double measuredOmega = twoPi * peak.frequency;
        // The phase at the first heard frame if every frame from here on stepped at the
        // measured frequency.
        const double straight = segmentEndPhase(theta_, omega_, measuredOmega, n) + remaining * n * measuredOmega;
        double shift = std::fmod(peak.phase - straight, twoPi);
        if (shift < 0)
            shift += twoPi;
        double omega = measuredOmega + shift / (double(remaining) * n);
        if (omega >= 0.95 * pi)
            omega = measuredOmega + (shift - twoPi) / (double(remaining) * n);
        writer::StoredPartialPoint point;
        point.frequency = storedFrequency(omega / twoPi);
        point.amplitude = amplitude(peak);
        point.phase = phase;
        const double stored = playerOmega(point.frequency, settings_.analysisRate);
        theta_ = wrapPhase(segmentEndPhase(theta_, omega_, stored, n));
        omega_ = stored;
        return point;
    }

    writer::StoredPartialPoint follow(const SpectralPeak& peak, uint8_t phase)
    {
        const int32_t n = settings_.hop;
        double target = peak.frequency;
        if (settings_.phaseLock) {
            const double measuredOmega = twoPi * peak.frequency;
            const double error = wrapPhase(peak.phase - segmentEndPhase(theta_, omega_, measuredOmega, n));
            // Half the error this frame: this step also shapes the next segment's start by as
            // much again, so correcting half lands on the measured phase one frame later
            // instead of overshooting back and forth.
            const double pull = 0.5 * error * 2.0 / (n + 1) / twoPi;
            const double limit =
                std::min(settings_.maximumPullRelative * peak.frequency, settings_.maximumPullAbsolute);
            target += std::clamp(pull, -limit, limit);
        }
        writer::StoredPartialPoint point;
        point.frequency = storedFrequency(target);
        point.amplitude = amplitude(peak);
        point.phase = phase; // used only at births; repeating it keeps its delta bytes 0
        const double omega = playerOmega(point.frequency, settings_.analysisRate);
        theta_ = wrapPhase(segmentEndPhase(theta_, omega_, omega, n));
        omega_ = omega;
        return point;
    }

    const PartialQuantizerSettings& settings_;
    double theta_ = 0;
    double omega_ = 0;
};

} // namespace

double playerOmega(uint16_t storedFrequency, int32_t analysisRate)
{
    // As the player: to Hz in double, stored as float, back to cycles per frame in double.
    const float hertz = float(storedFrequency / 65535.0 * analysisRate);
    return twoPi * (hertz / double(analysisRate));
}

std::vector<std::vector<writer::StoredPartialPoint>> quantizeTracks(
    const std::vector<std::vector<TrackedPartial>>& tracks, const PartialQuantizerSettings& settings)
{
    std::vector<std::vector<writer::StoredPartialPoint>> result;
    result.reserve(tracks.size());
    for (const std::vector<TrackedPartial>& track : tracks)
        result.push_back(TrackQuantizer(settings).quantize(track));
    return result;
}

} // namespace tinysong::partial
