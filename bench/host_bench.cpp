#include "host/SampleConversion.h"
#include "host/WaveRing.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace tinysong;

// The in-place float to 16-bit conversion of one 2048-frame block. The conversion destroys its
// input, so each iteration first copies a fresh float block in (16 KiB); BM_RefillBlockOnly
// measures that copy alone.
static std::vector<float> sourceBlock()
{
    std::vector<float> samples(blockFrames * 2);
    for (size_t k = 0; k < samples.size(); ++k)
        samples[k] = float(int(k * 7919 % 4001) - 2000) / 2000.0f;
    return samples;
}

static void BM_ConvertBlockToPcm16(benchmark::State& state)
{
    const std::vector<float> source = sourceBlock();
    alignas(16) static unsigned char block[waveBlockBytes];
    for (auto _ : state) {
        std::memcpy(block, source.data(), waveBlockBytes);
        convertBlockToPcm16(block);
        benchmark::DoNotOptimize(block);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * blockFrames * 2);
}
BENCHMARK(BM_ConvertBlockToPcm16);

static void BM_RefillBlockOnly(benchmark::State& state)
{
    const std::vector<float> source = sourceBlock();
    alignas(16) static unsigned char block[waveBlockBytes];
    for (auto _ : state) {
        std::memcpy(block, source.data(), waveBlockBytes);
        benchmark::DoNotOptimize(block);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RefillBlockOnly);
