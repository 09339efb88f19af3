// Loads arbitrary bytes as a module image and renders a few blocks of whatever loaded.
// Any crash, sanitizer report, leak or hang is a finding.

#include "mix/BlockRenderer.h"
#include "module/ModuleLoader.h"
#include "replay/Player.h"

#include <cstddef>
#include <cstdint>
#include <new>

namespace {

constexpr int renderedBlocks = 3;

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
    initPlayer(player); // the filter bank is built once per process
    if (loadModule(player, data, int32_t(size))) {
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
