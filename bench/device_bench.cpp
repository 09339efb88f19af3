/*
 * Times four separate pieces of the device layer: generating the sample of the instrument in slot
 * 12 as the loader would, adding harmonic bands into a zeroed amplitude array, a 131,072-point
 * complex FFT, and the master effects over a 1024-frame stretch of twelve tone channels. Only the
 * slot-12 load uses the shared player, whose output rate is fixed at 44,100 Hz.
 */
#include "base/FloatingPointMode.h"
#include "devices/MasterEffects.h"
#include "devices/PadGenerator.h"
#include "numeric/Fft.h"
#include "replay/DeviceHost.h"
#include "replay/Player.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace tinysong;

namespace {

Player& benchPlayer()
{
    // Built on the first call and kept for the rest of the process, so every iteration creates its
    // device against the same player.
    static Player* player = [] {
        auto* p = new Player{};
        p->outputRate = 44100;
        return p;
    }();
    return *player;
}

// What the loader does for a generated-sample instrument in slot 12: create the instance, ask
// for the frame count, then have the frames written into a zeroed buffer.
void BM_PadLoad(benchmark::State& state)
{
    Player& player = benchPlayer();
    for (auto _ : state) {
        DeviceInstance instance{};
        createDevice(player, instance, 12);
        VoiceBlock* shared = instance.enterSharedBlock();
        // The mode object lives to the end of the iteration, so both generate calls below run
        // under it.
        DeviceFloatingPointMode mode;
        // With a null destination, generate only returns the frame count; the second call, given a
        // buffer of exactly that many zeroed frames, writes them.
        const int32_t frames = instance.entries.generate(shared, nullptr);
        std::vector<StereoFrame> buffer(size_t(frames), StereoFrame{0.0f, 0.0f});
        instance.entries.generate(shared, buffer.data());
        benchmark::DoNotOptimize(buffer.data());
        // Freed every iteration so that repeated loads do not pile up instance state.
        std::free(instance.state);
    }
}
BENCHMARK(BM_PadLoad)->Unit(benchmark::kMillisecond);

void BM_HarmonicBands(benchmark::State& state)
{
    std::vector<float> amplitudes(padBinCount);
    for (auto _ : state) {
        // Zeroed every time so that each call starts from the same input instead of the previous
        // call's result.
        std::fill(amplitudes.begin(), amplitudes.end(), 0.0f);
        benchmark::DoNotOptimize(addHarmonicBands(amplitudes.data(), padSeed));
    }
}
BENCHMARK(BM_HarmonicBands)->Unit(benchmark::kMillisecond);

void BM_ComplexFft131072(benchmark::State& state)
{
    // Source and destination are separate, so the input stays the same from one iteration to the
    // next.
    std::vector<ComplexSample> src(131072), dst(131072);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = {float(std::sin(i * 0.001)), float(std::cos(i * 0.003))};
    for (auto _ : state) {
        complexFft(src.data(), dst.data(), 131072, 1);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_ComplexFft131072)->Unit(benchmark::kMillisecond);

// One renderer stretch of 1024 frames through the master device with the routed channels
// 0..11 all sounding; the real-time budget at 44,100 Hz is 23.2 ms per stretch.
void BM_MasterProcess1024(benchmark::State& state)
{
    auto effects = std::make_unique<MasterEffects>();
    effects->init(44100);
    effects->reset(44100);
    std::vector<std::vector<StereoFrame>> channels(12, std::vector<StereoFrame>(1024));
    // Entries 12 to 31 stay null; only the first twelve channels carry input.
    StereoFrame* buffers[32] = {};
    for (size_t c = 0; c < channels.size(); ++c) {
        for (size_t t = 0; t < 1024; ++t)
            channels[c][t] = {float(0.05 * std::sin(t * 0.01 * (c + 1))), float(0.05 * std::cos(t * 0.02 * (c + 1)))};
        buffers[c] = channels[c].data();
    }
    std::vector<StereoFrame> out(1024);
    DeviceFloatingPointMode mode;
    for (auto _ : state) {
        // Cleared before each call, so every iteration starts from silence.
        std::fill(out.begin(), out.end(), StereoFrame{0.0f, 0.0f});
        effects->process(out.data(), buffers, 1024);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_MasterProcess1024)->Unit(benchmark::kMicrosecond);

} // namespace
