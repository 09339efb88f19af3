#pragma once

// A loudness meter for stereo signals at 44,100 Hz, as broadcast and streaming measure music:
// gated integrated loudness (LUFS), loudness range (LU), 3-second short-term loudness and true
// peak (dBTP), all measured by libebur128, the reference implementation of EBU R 128 that
// ffmpeg's ebur128 filter (song/analyse_wav.py) also follows. The tests use it to hold the
// built-in song to its mastering figures. It keeps the frames, so that any part of the signal
// can be measured on its own afterwards.

#include "base/StereoFrame.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tinysong::test {

class LoudnessMeter {
public:
    static constexpr double rate = 44100.0;
    static constexpr size_t subBlockFrames = 4410; // 100 ms: the step of the short-term values
    static constexpr size_t shortTermSubBlocks = 30; // 3 s: the short-term window

    void add(const StereoFrame* frames, size_t count) { frames_.insert(frames_.end(), frames, frames + count); }

    size_t frames() const { return frames_.size(); }

    // Gated loudness of frames [begin, end): the integrated loudness of the whole signal by
    // default, or of one part of it measured as if it were all there was.
    double integratedLoudness(size_t begin = 0, size_t end = std::numeric_limits<size_t>::max()) const
    {
        const State state = measure(EBUR128_MODE_I, begin, end);
        double loudness = 0.0;
        check(ebur128_loudness_global(state.get(), &loudness));
        return loudness;
    }

    double loudnessRange() const
    {
        const State state = measure(EBUR128_MODE_LRA, 0, frames_.size());
        double range = 0.0;
        check(ebur128_loudness_range(state.get(), &range));
        return range;
    }

    // The larger channel's peak between the samples, in dB of full scale (-inf for silence).
    double truePeak() const
    {
        const State state = measure(EBUR128_MODE_TRUE_PEAK, 0, frames_.size());
        double peak = 0.0;
        for (unsigned channel = 0; channel < 2; ++channel) {
            double channelPeak = 0.0;
            check(ebur128_true_peak(state.get(), channel, &channelPeak));
            peak = std::max(peak, channelPeak);
        }
        return 20.0 * std::log10(peak);
    }

    // Short-term loudness, one value every 100 ms for each whole 3-second window; value j
    // ends at frame (j + 30) * 4410.
    std::vector<double> shortTermLoudness() const
    {
        State state = open(EBUR128_MODE_S);
        std::vector<double> values;
        for (size_t end = subBlockFrames; end <= frames_.size(); end += subBlockFrames) {
            feed(state, end - subBlockFrames, end);
            if (end < shortTermSubBlocks * subBlockFrames)
                continue;
            double loudness = 0.0;
            check(ebur128_loudness_shortterm(state.get(), &loudness));
            values.push_back(loudness);
        }
        return values;
    }

private:
    struct Close {
        void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
    };
    using State = std::unique_ptr<ebur128_state, Close>;

    static void check(int error)
    {
        if (error != EBUR128_SUCCESS)
            throw std::runtime_error("libebur128 failed");
    }

    static State open(int mode)
    {
        State state(ebur128_init(2, unsigned(rate), mode));
        if (!state)
            throw std::runtime_error("libebur128 cannot start a measurement");
        return state;
    }

    void feed(State& state, size_t begin, size_t end) const
    {
        static_assert(sizeof(StereoFrame) == 2 * sizeof(float), "frames are interleaved float pairs");
        end = std::min(end, frames_.size());
        if (begin < end)
            check(ebur128_add_frames_float(state.get(), reinterpret_cast<const float*>(frames_.data() + begin),
                                           end - begin));
    }

    State measure(int mode, size_t begin, size_t end) const
    {
        State state = open(mode);
        feed(state, begin, end);
        return state;
    }

    std::vector<StereoFrame> frames_;
};

} // namespace tinysong::test
