#include "base/FloatingPointMode.h"
#include "devices/MasterEffects.h"
#include "devices/StereoReverb.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

using namespace tinysong;

// The master device per renderer stretch of 1024 frames, in the situations a song puts it in.

namespace {

constexpr int32_t stretch = 1024;

// Noise-like tones per channel, long enough that successive stretches see different input.
struct Inputs {
    static constexpr int32_t stretches = 16;
    std::vector<std::vector<StereoFrame>> channels;

    explicit Inputs(double level)
        : channels(12, std::vector<StereoFrame>(size_t(stretch * stretches)))
    {
        for (size_t c = 0; c < channels.size(); ++c) {
            for (size_t t = 0; t < channels[c].size(); ++t)
                channels[c][t] = {float(level * std::sin(double(t) * 0.0137 * double(c + 1) + double(c))),
                                  float(level * std::cos(double(t) * 0.0211 * double(c + 1)))};
        }
    }
};

// range(0): the channels' level (per mille); range(1): 1 when only channels 0, 1, 2 and 9 sound,
// as in much of the built-in song, 0 for all twelve.
void BM_MasterEffects1024(benchmark::State& state)
{
    const double level = double(state.range(0)) / 1000.0;
    const bool sparse = state.range(1) != 0;
    Inputs inputs(level);
    auto effects = std::make_unique<MasterEffects>();
    effects->init(44100);
    effects->reset(44100);
    std::vector<StereoFrame> out(stretch);
    DeviceFloatingPointMode mode;
    int32_t at = 0;
    for (auto _ : state) {
        StereoFrame* buffers[32] = {};
        for (int c = 0; c < 12; ++c) {
            if (!sparse || c == 0 || c == 1 || c == 2 || c == 9)
                buffers[c] = inputs.channels[size_t(c)].data() + size_t(at) * stretch;
        }
        std::fill(out.begin(), out.end(), StereoFrame{0.0f, 0.0f});
        effects->process(out.data(), buffers, stretch);
        benchmark::DoNotOptimize(out.data());
        at = (at + 1) % Inputs::stretches;
    }
    state.SetItemsProcessed(state.iterations() * stretch);
}
// Quiet (the limiter resting), loud (the limiter working every frame), and a sparse song-like
// mix, quiet and loud.
BENCHMARK(BM_MasterEffects1024)->Args({10, 0})->Args({800, 0})->Args({20, 1})->Args({100, 1});

void BM_StereoReverb1024(benchmark::State& state)
{
    Inputs inputs(0.3);
    auto reverb = std::make_unique<StereoReverb>();
    reverb->reset(44100);
    std::vector<StereoFrame> frames(stretch);
    DeviceFloatingPointMode mode;
    int32_t at = 0;
    for (auto _ : state) {
        const StereoFrame* source = inputs.channels[0].data() + size_t(at) * stretch;
        std::copy(source, source + stretch, frames.begin());
        reverb->process(frames.data(), stretch);
        benchmark::DoNotOptimize(frames.data());
        at = (at + 1) % Inputs::stretches;
    }
    state.SetItemsProcessed(state.iterations() * stretch);
}
BENCHMARK(BM_StereoReverb1024);

} // namespace
