#include "base/LittleEndian.h"
#include "mix/BlockRenderer.h"
#include "replay/Player.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

using namespace tinysong;

namespace {

// The heaviest tick the replay sees: speed 1, and on every row all 32 channels start a new
// note (each a hand-over of the old voice to the background) with a retrigger running.
std::unique_ptr<Player> busySong()
{
    auto player = std::make_unique<Player>();
    initPlayer(*player);
    uint8_t* header = player->header.bytes;
    storeU16(header + 32, 1);
    header[49] = 1; // speed
    header[50] = 125; // tempo
    player->orders[0] = 0;
    Instrument& instrument = player->instruments[1];
    instrument.header.bytes[0] = instrumentSample;
    instrument.header.bytes[28] = 48;
    storeU32(instrument.header.bytes + 32, 8363);
    std::memcpy(instrument.header.bytes + 76, "SCRS", 4);
    for (int row = 0; row < rowsPerPattern; ++row)
        for (int channel = 0; channel < patternChannelCount; ++channel)
            player->patterns[cellIndex(0, row, channel)] =
                PatternCell{uint8_t(36 + (row + channel) % 24), 1, 40, 17, 0x61};
    resetPlayer(*player);
    player->running = 1;
    player->repeatCount = -1;
    return player;
}

} // namespace

// One tick (sequencer, 64 channel passes, master gain) with 32 hand-overs in it.
static void BM_PlayerTickAllChannelsTriggering(benchmark::State& state)
{
    auto player = busySong();
    for (auto _ : state) {
        playerTick(*player);
        benchmark::DoNotOptimize(player->channels[0].stepFixed);
    }
}
BENCHMARK(BM_PlayerTickAllChannelsTriggering);

// A tick between rows: no cells, no hand-overs, only the voice updates.
static void BM_PlayerTickVoiceUpdatesOnly(benchmark::State& state)
{
    auto player = busySong();
    player->speed = 1000000;
    playerTick(*player);
    for (auto _ : state) {
        playerTick(*player);
        benchmark::DoNotOptimize(player->channels[0].stepFixed);
    }
}
BENCHMARK(BM_PlayerTickVoiceUpdatesOnly);
