#include "mix/BlockRenderer.h"
#include "replay/Player.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace tinysong;

// Baseline: one block of an empty player (ticks, 64 channel passes, gain, clamp).
static void BM_RenderBlockEmptyPlayer(benchmark::State& state)
{
    auto player = std::make_unique<Player>();
    initPlayer(*player);
    player->running = 1;
    static StereoFrame block[blockFrames];
    for (auto _ : state) {
        renderBlock(*player, block);
        benchmark::DoNotOptimize(block);
    }
}
BENCHMARK(BM_RenderBlockEmptyPlayer);
