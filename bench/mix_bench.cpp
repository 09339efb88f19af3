#include "mix/ChannelMixer.h"
#include "mix/FilterBank.h"
#include "mix/PolyphaseKernels.h"
#include "numeric/ParallelTasks.h"
#include "replay/Player.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

using namespace tinysong;

namespace {

constexpr int64_t oneFrame = int64_t(1) << 32;
constexpr size_t bankBytes = sizeof(float) * size_t(filterClassCount) * size_t(filterClassSize);

// ---- Building the bank ----

// The window prototype is built once per process, on first use; this times that first use.
void BM_WindowPrototypeFirstUse(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(windowPrototype());
}
BENCHMARK(BM_WindowPrototypeFirstUse)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// All 128 classes into a fresh allocation, so the page faults of 256 MB are part of the figure
// as they are at start-up. Argument: threads (0 = one per core).
void BM_FilterBankBuild(benchmark::State& state)
{
    windowPrototype();
    int classes[filterClassCount];
    for (int q = 0; q < filterClassCount; ++q)
        classes[q] = q;
    for (auto _ : state) {
        float* bank = static_cast<float*>(::operator new(bankBytes, std::align_val_t(64)));
        computeFilterClasses(bank, classes, filterClassCount, int(state.range(0)));
        benchmark::DoNotOptimize(bank[12345]);
        state.PauseTiming();
        ::operator delete(bank, std::align_val_t(64));
        state.ResumeTiming();
    }
    state.counters["threads"] = double(state.range(0) ? state.range(0) : coreCount());
}
BENCHMARK(BM_FilterBankBuild)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The same into memory that was touched before: the arithmetic alone, without the page faults.
void BM_FilterBankBuildPrefaulted(benchmark::State& state)
{
    windowPrototype();
    int classes[filterClassCount];
    for (int q = 0; q < filterClassCount; ++q)
        classes[q] = q;
    float* bank = static_cast<float*>(::operator new(bankBytes, std::align_val_t(64)));
    std::memset(bank, 0, bankBytes);
    for (auto _ : state) {
        computeFilterClasses(bank, classes, filterClassCount, int(state.range(0)));
        benchmark::DoNotOptimize(bank[12345]);
    }
    ::operator delete(bank, std::align_val_t(64));
}
BENCHMARK(BM_FilterBankBuildPrefaulted)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// Touching 256 MB of fresh memory, for comparison: the part of a start-up that no arithmetic
// can speed up.
void BM_TouchFreshBank(benchmark::State& state)
{
    for (auto _ : state) {
        char* bank = static_cast<char*>(::operator new(bankBytes, std::align_val_t(64)));
        for (size_t at = 0; at < bankBytes; at += 4096)
            bank[at] = 1;
        benchmark::DoNotOptimize(bank[12345]);
        state.PauseTiming();
        ::operator delete(bank, std::align_val_t(64));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TouchFreshBank)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The plain formula, coefficient by coefficient on one thread: the baseline of the two above.
void BM_FilterBankBuildPlain(benchmark::State& state)
{
    const float* window = windowPrototype();
    for (auto _ : state) {
        float* bank = static_cast<float*>(::operator new(bankBytes, std::align_val_t(64)));
        for (int q = 0; q < filterClassCount; ++q) {
            const double r = q == 0 ? 1.0 : std::pow(2.0, q / 12.0);
            for (int p = 0; p < filterPhaseCount; ++p)
                for (int j = 0; j < filterTapCount; ++j) {
                    const double d = j - (p * 0.000244140625 - 0.5) - 64.0;
                    const double s = std::fabs(d) < 1e-10
                                         ? 1.0 / r
                                         : std::sin(3.141592653589793 * d * (1.0 / r)) / (3.141592653589793 * d);
                    bank[(int64_t(q) * filterPhaseCount + p) * filterTapCount + j] =
                        float(double(window[p * filterTapCount + j]) * s);
                }
        }
        benchmark::DoNotOptimize(bank[12345]);
        state.PauseTiming();
        ::operator delete(bank, std::align_val_t(64));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FilterBankBuildPlain)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Mixing ----

// A long looped test sample (mono or stereo) with planes laid out as the sample preparation
// lays them out (lead-in and loop continuation; the exact guard content does not matter here).
struct BenchSample {
    std::vector<StereoFrame> frames;
    std::vector<float> planes;
    Instrument instrument{};

    BenchSample(int32_t length, bool stereo)
    {
        frames.resize(size_t(length));
        for (int32_t k = 0; k < length; ++k) {
            const double phase = 2.0 * 3.141592653589793 * k / 97.3;
            frames[size_t(k)] = {float(0.6 * std::sin(phase) + 0.2 * std::sin(7.0 * phase)),
                                 float(0.5 * std::sin(1.01 * phase))};
            if (!stereo)
                frames[size_t(k)].right = frames[size_t(k)].left;
        }
        const int32_t planeLength = length + 8192;
        planes.assign(size_t(planeLength) * 2, 0.0f);
        for (int32_t k = 0; k < planeLength; ++k) {
            const int32_t s = k < 4096 ? 0 : (k - 4096) % length; // loop continuation everywhere
            planes[size_t(k)] = frames[size_t(s)].left;
            planes[size_t(planeLength + k)] = frames[size_t(s)].right;
        }
        InstrumentHeader& header = instrument.header;
        header.bytes[0] = instrumentSample;
        header.setLength(length);
        header.setLoopBegin(0);
        header.setLoopEnd(length);
        header.setFlags(uint8_t(flagLooped | (stereo ? flagStereo : 0)));
        instrument.decodedFrames = frames.data();
        instrument.leftPlane = planes.data();
        instrument.rightPlane = planes.data() + planeLength;
    }
};

Player& benchPlayer()
{
    static Player* player = [] {
        auto* p = new Player;
        initPlayer(*p);
        return p;
    }();
    return *player;
}

void startVoice(Channel& channel, Instrument& instrument, int64_t step)
{
    channel.enabled = 1;
    channel.active = 1;
    channel.instrument = &instrument;
    channel.position = int64_t(1000) << 32;
    channel.stepFixed = step;
    channel.filterClass = filterClassForStep(step);
    channel.gain = channel.gainTarget = {0.7f, 0.4f};
    channel.gainRampLeft = 0;
    channel.channelGain = {1.0f, 1.0f, 0.0f, 0}; // target, current, step, frames left
}

void perFrame(benchmark::State& state, int64_t framesPerIteration)
{
    state.counters["per_frame"] = benchmark::Counter(double(state.iterations() * framesPerIteration),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One voice through mixChannel, chunks of 1024 frames. Arguments: step in 1/65536 frames,
// stereo. 65536 is the linear path; 98304 (1.5) lands on phase rows (one dot product); the
// others fall between rows (two).
void BM_MixChannel(benchmark::State& state)
{
    Player& player = benchPlayer();
    BenchSample sample(200000, state.range(1) != 0);
    Channel& channel = player.channels[0];
    startVoice(channel, sample.instrument, state.range(0) * 65536);
    for (auto _ : state) {
        mixChannel(player, channel, chunkFrames);
        benchmark::DoNotOptimize(channel.mixBuffer[0]);
    }
    perFrame(state, chunkFrames);
    state.SetLabel(polyphaseKernel().name);
}
BENCHMARK(BM_MixChannel)
    ->ArgNames({"step16", "stereo"})
    ->Args({65536, 0})
    ->Args({65536, 1})
    ->Args({98304, 0})
    ->Args({77935, 0}) // 2^(3/12)
    ->Args({77935, 1})
    ->Args({12403, 0}) // middle C of an 8363 Hz sample: 0.189
    ->Args({185363, 1}); // 2.8284

// The kernels side by side on the same stretch: exact order (reference and SSE2), then the
// fast SSE2 and AVX2 ones.
void kernelBench(benchmark::State& state, PolyphaseKernel kernel)
{
    benchPlayer();
    BenchSample sample(200000, state.range(1) != 0);
    const int64_t step = state.range(0) * 65536;
    const int q = filterClassForStep(step);
    std::vector<StereoFrame> out(chunkFrames);
    const float* right = state.range(1) ? sample.instrument.rightPlane + planeLead : nullptr;
    for (auto _ : state) {
        kernel.renderPass(sample.instrument.leftPlane + planeLead, right, q, uint64_t(1000) << 32, uint64_t(step),
                          out.data(), chunkFrames);
        benchmark::DoNotOptimize(out.data());
    }
    perFrame(state, chunkFrames);
}
void BM_KernelExact(benchmark::State& state)
{
    kernelBench(state, exactPolyphaseKernel());
}
void BM_KernelExactSse2(benchmark::State& state)
{
    kernelBench(state, exactSse2PolyphaseKernel());
}
void BM_KernelSse2(benchmark::State& state)
{
    kernelBench(state, sse2PolyphaseKernel());
}
void BM_KernelAvx2(benchmark::State& state)
{
    if (!cpuHas(CpuLevel::avx2)) {
        state.SkipWithError("no AVX2");
        return;
    }
    kernelBench(state, avx2PolyphaseKernel());
}
void BM_KernelAvx512(benchmark::State& state)
{
    if (!cpuHas(CpuLevel::avx512)) {
        state.SkipWithError("no AVX-512");
        return;
    }
    kernelBench(state, avx512PolyphaseKernel());
}
BENCHMARK(BM_KernelExact)->ArgNames({"step16", "stereo"})->Args({77935, 0})->Args({77935, 1})->Args({98304, 0});
BENCHMARK(BM_KernelExactSse2)->ArgNames({"step16", "stereo"})->Args({77935, 0})->Args({77935, 1})->Args({98304, 0});
BENCHMARK(BM_KernelSse2)->ArgNames({"step16", "stereo"})->Args({77935, 0})->Args({77935, 1})->Args({98304, 0});
BENCHMARK(BM_KernelAvx2)->ArgNames({"step16", "stereo"})->Args({77935, 0})->Args({77935, 1})->Args({98304, 0});
BENCHMARK(BM_KernelAvx512)->ArgNames({"step16", "stereo"})->Args({77935, 0})->Args({77935, 1})->Args({98304, 0});

// Sixteen voices at sixteen pitches (some stereo), chunk by chunk as the renderer drives
// them: the mixing share of an offline render. realtime = song seconds per CPU second.
void BM_SixteenVoices(benchmark::State& state)
{
    Player& player = benchPlayer();
    std::vector<std::unique_ptr<BenchSample>> samples;
    for (int v = 0; v < 16; ++v) {
        samples.push_back(std::make_unique<BenchSample>(100000 + 3000 * v, v % 4 == 3));
        const double ratio = 0.189 * std::pow(2.0, (v * 5 % 37) / 12.0);
        startVoice(player.channels[v], samples.back()->instrument, int64_t(std::nearbyint(ratio * 4294967296.0)));
    }
    for (auto _ : state)
        for (int v = 0; v < 16; ++v)
            mixChannel(player, player.channels[v], chunkFrames);
    state.counters["realtime"] =
        benchmark::Counter(double(state.iterations()) * chunkFrames / 44100.0, benchmark::Counter::kIsRate);
    state.SetLabel(polyphaseKernel().name);
}
BENCHMARK(BM_SixteenVoices);

// A silent channel (no voice, no click tail): what each of the idle channels costs per chunk.
void BM_MixIdleChannel(benchmark::State& state)
{
    Player& player = benchPlayer();
    Channel& channel = player.channels[40];
    channel.enabled = 1;
    channel.active = 0;
    channel.clickTail = {0.0f, 0.0f};
    channel.channelGain = {1.0f, 1.0f, 0.0f, 0};
    for (auto _ : state) {
        mixChannel(player, channel, chunkFrames);
        benchmark::DoNotOptimize(channel.mixBuffer[0]);
    }
    perFrame(state, chunkFrames);
}
BENCHMARK(BM_MixIdleChannel);

} // namespace
