// The embedding interface's costs: a seek to the end of the built-in song (rendering the whole
// song without output), the sequencer walk that gives the exact length, pulling in small
// pieces against whole blocks, the position query, and the channel levels.

#include "api/SongWalk.h"
#include "module/ModuleLoader.h"
#include "replay/Player.h"
#include "tinysong/tinysong.h"

#include <benchmark/benchmark.h>

#include <memory>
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
    const int64_t length = song->lengthFrames();
    for (auto _ : state) {
        song->seek(0);
        song->seek(length);
        benchmark::DoNotOptimize(song->frame());
    }
    state.counters["songSeconds"] = double(length) / Song::sampleRate;
    state.counters["realtime"] = benchmark::Counter(double(length) / Song::sampleRate, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(seekToTheEnd)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
void pullWithoutLevels(benchmark::State& state) { pullStretch(state, false); }
void pullWithLevels(benchmark::State& state) { pullStretch(state, true); }
BENCHMARK(pullWithoutLevels)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(pullWithLevels)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
