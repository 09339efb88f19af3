#pragma once

// A loudness meter for stereo signals at 44,100 Hz, as broadcast and streaming measure music:
// K-weighted power in 400 ms blocks every 100 ms, gated integrated loudness (LUFS), loudness
// range from 3-second short-term values (LU), and true peak from 4x oversampling (dBTP).
// The tests use it to hold the built-in song to its mastering figures; ffmpeg's ebur128 filter
// (song/analyse_wav.py) is the reference it was checked against.

#include "base/StereoFrame.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace tinysong::test {

class LoudnessMeter {
public:
    static constexpr double rate = 44100.0;
    static constexpr size_t subBlockFrames = 4410; // 100 ms: the step of every block
    static constexpr size_t momentarySubBlocks = 4; // 400 ms: the gating block
    static constexpr size_t shortTermSubBlocks = 30; // 3 s: the blocks of the loudness range
    static constexpr double absoluteGate = -70.0; // LUFS
    static constexpr double relativeGate = -10.0; // LU below the ungated mean, integrated loudness
    static constexpr double rangeRelativeGate = -20.0; // the same for the loudness range

    LoudnessMeter()
        : weighting_{kWeighting(), kWeighting()}
        , interpolation_(interpolationTaps())
    {}

    void add(const StereoFrame* frames, size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            const double left = frames[i].left;
            const double right = frames[i].right;
            const double weightedLeft = weighting_[0].next(left);
            const double weightedRight = weighting_[1].next(right);
            subBlockEnergy_ += weightedLeft * weightedLeft + weightedRight * weightedRight;
            if (++subBlockFill_ == subBlockFrames) {
                subBlockPowers_.push_back(subBlockEnergy_ / double(subBlockFrames));
                subBlockEnergy_ = 0.0;
                subBlockFill_ = 0;
            }
            addToPeak(0, left);
            addToPeak(1, right);
            ++frames_;
        }
    }

    size_t frames() const { return frames_; }

    static double loudnessOfPower(double power)
    {
        return power > 0.0 ? -0.691 + 10.0 * std::log10(power) : -std::numeric_limits<double>::infinity();
    }

    // Gated loudness of the 400 ms blocks that lie wholly within frames [begin, end): the
    // integrated loudness of the whole signal by default, or of one part of it.
    double integratedLoudness(size_t begin = 0, size_t end = std::numeric_limits<size_t>::max()) const
    {
        std::vector<double> powers;
        const std::vector<double> blocks = blockPowers(momentarySubBlocks);
        for (size_t j = 0; j < blocks.size(); ++j)
            if (j * subBlockFrames >= begin && (j + momentarySubBlocks) * subBlockFrames <= end)
                powers.push_back(blocks[j]);
        return loudnessOfPower(gatedMean(powers, relativeGate));
    }

    // Short-term loudness, one value every 100 ms for each whole 3-second window; value j
    // ends at frame (j + 30) * 4410.
    std::vector<double> shortTermLoudness() const
    {
        std::vector<double> values;
        for (double power : blockPowers(shortTermSubBlocks))
            values.push_back(loudnessOfPower(power));
        return values;
    }

    // The spread between the 10th and 95th percentiles of the gated short-term loudness.
    double loudnessRange() const
    {
        const std::vector<double> powers = blockPowers(shortTermSubBlocks);
        const double gate =
            std::max(absoluteGate, loudnessOfPower(meanAbove(powers, absoluteGate)) + rangeRelativeGate);
        std::vector<double> gated;
        for (double power : powers)
            if (loudnessOfPower(power) > gate)
                gated.push_back(loudnessOfPower(power));
        if (gated.empty())
            return 0.0;
        std::sort(gated.begin(), gated.end());
        const auto percentile = [&](double p) { return gated[size_t(std::lround(p * double(gated.size() - 1)))]; };
        return percentile(0.95) - percentile(0.10);
    }

    double truePeak() const
    {
        const double peak = std::max(peak_[0], peak_[1]);
        return peak > 0.0 ? 20.0 * std::log10(peak) : -std::numeric_limits<double>::infinity();
    }

private:
    // The two stages of the K-weighting (a high shelf of about +4 dB above 1.5 kHz for the
    // head, then a high-pass at about 38 Hz), designed from their analogue prototypes for this
    // rate, as the standard's 48 kHz coefficients are.
    struct Biquad {
        double b0, b1, b2, a1, a2;
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

        double next(double x)
        {
            const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            return y;
        }
    };

    struct KWeighting {
        Biquad shelf;
        Biquad highPass;
        double next(double x) { return highPass.next(shelf.next(x)); }
    };

    static KWeighting kWeighting()
    {
        constexpr double pi = 3.14159265358979323846;
        KWeighting k{};
        {
            const double f0 = 1681.974450955533;
            const double gainDb = 3.999843853973347;
            const double q = 0.7071752369554196;
            const double t = std::tan(pi * f0 / rate);
            const double vh = std::pow(10.0, gainDb / 20.0);
            const double vb = std::pow(vh, 0.4996667741545416);
            const double a0 = 1.0 + t / q + t * t;
            k.shelf.b0 = (vh + vb * t / q + t * t) / a0;
            k.shelf.b1 = 2.0 * (t * t - vh) / a0;
            k.shelf.b2 = (vh - vb * t / q + t * t) / a0;
            k.shelf.a1 = 2.0 * (t * t - 1.0) / a0;
            k.shelf.a2 = (1.0 - t / q + t * t) / a0;
        }
        {
            const double f0 = 38.13547087602444;
            const double q = 0.5003270373238773;
            const double t = std::tan(pi * f0 / rate);
            const double a0 = 1.0 + t / q + t * t;
            k.highPass.b0 = 1.0;
            k.highPass.b1 = -2.0;
            k.highPass.b2 = 1.0;
            k.highPass.a1 = 2.0 * (t * t - 1.0) / a0;
            k.highPass.a2 = (1.0 - t / q + t * t) / a0;
        }
        return k;
    }

    // Mean power of the blocks louder than `gate` (LUFS).
    static double meanAbove(const std::vector<double>& powers, double gate)
    {
        double sum = 0.0;
        size_t count = 0;
        for (double power : powers)
            if (loudnessOfPower(power) > gate) {
                sum += power;
                ++count;
            }
        return count > 0 ? sum / double(count) : 0.0;
    }

    // Mean power of the blocks above the absolute gate and above a relative one, `relative`
    // LU below the mean of those above the absolute gate.
    static double gatedMean(const std::vector<double>& powers, double relative)
    {
        const double ungated = meanAbove(powers, absoluteGate);
        if (ungated <= 0.0)
            return 0.0;
        return meanAbove(powers, std::max(absoluteGate, loudnessOfPower(ungated) + relative));
    }

    // Mean power of every run of `length` consecutive 100 ms sub-blocks.
    std::vector<double> blockPowers(size_t length) const
    {
        std::vector<double> powers;
        for (size_t j = 0; j + length <= subBlockPowers_.size(); ++j) {
            double sum = 0.0;
            for (size_t k = 0; k < length; ++k)
                sum += subBlockPowers_[j + k];
            powers.push_back(sum / double(length));
        }
        return powers;
    }

    // True peak: the signal between samples, at a quarter, a half and three quarters of the
    // way, from a Blackman-windowed sinc over 32 samples; and the samples themselves.
    static constexpr int halfWidth = 16;
    static constexpr int taps = 2 * halfWidth;
    using Phases = std::array<std::array<double, taps>, 3>;

    static Phases interpolationTaps()
    {
        constexpr double pi = 3.14159265358979323846;
        Phases phases{};
        for (int p = 0; p < 3; ++p)
            for (int j = 0; j < taps; ++j) {
                // tap j weighs sample (centre - halfWidth + 1 + j) for the point at centre + (p + 1) / 4
                const double t = double(j - halfWidth + 1) - double(p + 1) * 0.25;
                const double sinc = std::sin(pi * t) / (pi * t);
                const double w = (t + halfWidth) / (2.0 * halfWidth); // 0..1 across the window
                const double window = 0.42 - 0.5 * std::cos(2.0 * pi * w) + 0.08 * std::cos(4.0 * pi * w);
                phases[size_t(p)][size_t(j)] = sinc * window;
            }
        return phases;
    }

    void addToPeak(int side, double x)
    {
        peak_[side] = std::max(peak_[side], std::fabs(x));
        // Each sample is kept twice, so the last `taps` samples always lie in one piece.
        History& h = history_[side];
        h.samples[h.position] = x;
        h.samples[h.position + taps] = x;
        h.position = (h.position + 1) % taps;
        // The points of the first and last half window are never formed: the signal's edges
        // are left to their samples.
        if (frames_ + 1 < size_t(taps))
            return;
        const double* window = h.samples.data() + h.position; // oldest first
        for (const auto& phase : interpolation_) {
            double y = 0.0;
            for (int j = 0; j < taps; ++j)
                y += window[j] * phase[size_t(j)];
            peak_[side] = std::max(peak_[side], std::fabs(y));
        }
    }

    struct History {
        std::array<double, 2 * taps> samples{};
        int position = 0;
    };

    std::array<KWeighting, 2> weighting_;
    Phases interpolation_;
    std::array<History, 2> history_{};
    std::array<double, 2> peak_{};
    std::vector<double> subBlockPowers_;
    double subBlockEnergy_ = 0.0;
    size_t subBlockFill_ = 0;
    size_t frames_ = 0;
};

} // namespace tinysong::test
