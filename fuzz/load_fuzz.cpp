// Loads arbitrary bytes as a module image and renders the first blocks of whatever loaded.
// Any crash, sanitizer report, leak or hang is a finding.
//
// Speed matters: every execution the fuzzer gets per second is one more input tried. So the
// target does what the program does (init, load, reset, render) and nothing it would learn
// nothing from: the filter classes are built once per process (the bank keeps them), the pad
// generator's waveform once (the device keeps it), and only a few blocks are rendered. Those
// hold the song's first rows: notes triggered, voices read through the bank, devices and the
// master chain run. Inputs that want more rows in them raise the tempo and lower the speed.

#include "mix/BlockRenderer.h"
#include "mix/ReachableFilterClasses.h"
#include "module/ModuleLoader.h"
#include "replay/Player.h"

#include <cstddef>
#include <cstdint>

namespace {

// Two blocks are 93 ms of sound: at the fastest tempo and speed 1 about ten rows.
constexpr int renderedBlocks = 2;

// The load's budgets, far below the product's: with those an input of a few hundred bytes may
// legitimately ask for 256 MB of sample planes or eight million synthesis steps (tens of
// milliseconds), and the fuzzer would spend its time decoding and synthesising sound it learns
// nothing from. With these an input's samples and synthesis cost a few milliseconds at most,
// and one that asks for more is refused by the very charges that refuse it in the product,
// which the fuzzer then reaches often. The samples of real songs (4 MB is some 250,000 frames)
// still fit.
tinysong::LoadLimits fuzzLimits()
{
    tinysong::LoadLimits limits;
    limits.memory = int64_t(4) << 20;
    limits.partialSteps = int64_t(1) << 16;
    limits.partialStepsFloor = limits.partialSteps;
    limits.partialFramesFloor = int64_t(1) << 16;
    return limits;
}

tinysong::Player& fuzzPlayer()
{
    // Several megabytes: one heap object for the whole run, zeroed like the program's static one.
    static tinysong::Player* player = new tinysong::Player{};
    return *player;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tinysong;
    if (size > size_t(INT32_MAX))
        return 0;
    Player& player = fuzzPlayer();
    initPlayer(player);
    static const LoadLimits limits = fuzzLimits();
    if (loadModule(player, data, int32_t(size), nullptr, limits)) {
        prepareFilterBankForSong(player);
        resetPlayer(player);
        player.running = 1;
        player.repeatCount = 0;
        static StereoFrame block[blockFrames];
        for (int b = 0; b < renderedBlocks && !player.songEnded; ++b)
            renderBlock(player, block);
    }
    releaseModule(player);
    return 0;
}
