// The embedding interface's costs: a seek to the end of the built-in song (rendering the whole
// song without output, with and without taking seek snapshots on the way), random seeks once
// the snapshots are taken, the sequencer walk that gives the exact length, pulling in small
// pieces against whole blocks, the position query, and the channel levels.

#include "api/SongWalk.h"
#include "module/ModuleLoader.h"
#include "replay/Player.h"
#include "tinysong/tinysong.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using tinysong::Song;

std::unique_ptr<Song> builtin()
{
    tinysong::Error error;
    return Song::loadBuiltin(&error);
}

// From the start of the song to its last frame, as a backward seek does it.
void seekToTheEnd(benchmark::State& state)
{
    auto song = builtin();
    song->setSeekSnapshots(Song::defaultSnapshotInterval, 0); // none: every seek back starts the song again
    const int64_t length = song->lengthFrames();
    for (auto _ : state) {
        song->seek(0);
        song->seek(length);
        benchmark::DoNotOptimize(song->frame());
    }
    state.counters["songSeconds"] = double(length) / Song::sampleRate;
    state.counters["realtime"] =
        benchmark::Counter(double(length) / Song::sampleRate, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(seekToTheEnd)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The first seek to the end with the snapshots reserved: the same rendering, plus a copy of the
// state at every snapshot point it passes (the pool is reserved afresh each time, untouched).
void firstSeekToTheEndTakingSnapshots(benchmark::State& state)
{
    auto song = builtin();
    const int64_t length = song->lengthFrames();
    for (auto _ : state) {
        state.PauseTiming();
        song->setSeekSnapshots(Song::defaultSnapshotInterval, Song::defaultSnapshotBudget);
        song->seek(0);
        state.ResumeTiming();
        song->seek(length);
        benchmark::DoNotOptimize(song->frame());
    }
    state.counters["snapshots"] = double(song->seekSnapshots().taken);
    state.counters["snapshotKB"] = double(song->seekSnapshots().bytesPerSnapshot) / 1024.0;
}
BENCHMARK(firstSeekToTheEndTakingSnapshots)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// This thread's processor time in ms: on a shared machine the wall clock also counts the
// waits for a core.
double threadMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) * 1e-6;
}

// Exact seeks to random frames of the built-in song once its snapshots are taken (range(0):
// the interval in blocks), each followed by one block pulled as an output would. Every seek is
// timed on its own, in processor time (cpu) and wall-clock time: the counters give the median,
// the 90th percentile and the slowest, in ms.
void randomSeeksWithSnapshots(benchmark::State& state)
{
    auto song = builtin();
    song->setSeekSnapshots(state.range(0) * Song::blockFrames, Song::defaultSnapshotBudget);
    song->prepareSeeking();
    std::mt19937 random(17);
    std::uniform_int_distribution<int64_t> target(0, song->lengthFrames());
    std::vector<float> block(2 * Song::blockFrames);
    std::vector<double> wall;
    std::vector<double> cpu;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double startCpu = threadMs();
        song->seek(target(random));
        song->render(block.data(), Song::blockFrames);
        cpu.push_back(threadMs() - startCpu);
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    for (auto* times : {&wall, &cpu}) {
        std::sort(times->begin(), times->end());
        const std::string clock = times == &cpu ? "cpu" : "wall";
        state.counters[clock + "MedianMs"] = (*times)[times->size() / 2];
        state.counters[clock + "P90Ms"] = (*times)[times->size() * 9 / 10];
        state.counters[clock + "MaxMs"] = times->back();
    }
    state.counters["snapshotKB"] = double(song->seekSnapshots().bytesPerSnapshot) / 1024.0;
    state.counters["poolMB"] =
        double(song->seekSnapshots().bytesPerSnapshot * song->seekSnapshots().capacity) / (1 << 20);
}
BENCHMARK(randomSeeksWithSnapshots)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(500);

// The walk behind lengthFrames and rowFrame, on the built-in song.
void walkTheSong(benchmark::State& state)
{
    auto player = std::make_unique<tinysong::Player>();
    tinysong::initPlayer(*player);
    if (!tinysong::loadModule(*player, tinysong::builtinSong, tinysong::builtinSongSize)) {
        state.SkipWithError("the built-in song does not load");
        return;
    }
    tinysong::resetPlayer(*player);
    auto start = std::make_unique<tinysong::SequencerState>(player->sequencer());
    int64_t length = 0;
    for (auto _ : state) {
        length = tinysong::walkSong(*player, *start).lengthFrames;
        benchmark::DoNotOptimize(length);
    }
    state.counters["lengthFrames"] = double(length);
    tinysong::releaseModule(*player);
}
BENCHMARK(walkTheSong)->Unit(benchmark::kMicrosecond);

// Pulling the song in pieces of range(0) frames: the copy on top of the rendering.
void pullInPieces(benchmark::State& state)
{
    auto song = builtin();
    song->setRepeat(tinysong::Repeat::forever);
    const size_t piece = size_t(state.range(0));
    std::vector<int16_t> pcm(2 * piece);
    for (auto _ : state)
        benchmark::DoNotOptimize(song->render(pcm.data(), piece));
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(pullInPieces)->Arg(64)->Arg(2048)->Unit(benchmark::kMicrosecond);

void positionWithLatency(benchmark::State& state)
{
    auto song = builtin();
    std::vector<float> frames(2 * 40000);
    song->render(frames.data(), 40000);
    int64_t latency = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(song->position(latency));
        latency = (latency + 4097) % 30000;
    }
}
BENCHMARK(positionWithLatency);

// What the channel levels cost: the same stretch of the song (its first 10 s, in 2048-frame
// pieces) pulled before anybody asked for levels and after. Registered last, in this order:
// once asked for, the levels are measured for the rest of the song's life.
void pullStretch(benchmark::State& state, bool levels)
{
    static std::unique_ptr<Song> song = builtin();
    std::vector<float> pcm(2 * Song::blockFrames);
    const int pieces = 10 * Song::sampleRate / Song::blockFrames;
    for (auto _ : state) {
        state.PauseTiming();
        song->seek(0);
        state.ResumeTiming();
        for (int k = 0; k < pieces; ++k) {
            song->render(pcm.data(), size_t(Song::blockFrames));
            if (levels)
                benchmark::DoNotOptimize(song->channelLevels());
        }
    }
}
void pullWithoutLevels(benchmark::State& state)
{
    pullStretch(state, false);
}
void pullWithLevels(benchmark::State& state)
{
    pullStretch(state, true);
}
BENCHMARK(pullWithoutLevels)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(pullWithLevels)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
