#include "host/PlayModule.h"

#include "host/FeedingLoop.h"
#include "host/WaveOutput.h"
#include "host/WaveRing.h"
#include "mix/ReachableFilterClasses.h"
#include "module/ModuleLoader.h"
#include "replay/Player.h"

namespace tinysong {

namespace {

// One Player and one ring for the whole run, in static memory: they are too large for a
// stack, and playback must not allocate.
Player hostPlayer;
WaveRing hostRing;

} // namespace

PlayStatus playModule(WaveOutput& output, const uint8_t* image, int32_t size, BlockObserver* observer)
{
    initWaveRing(hostRing);
    initPlayer(hostPlayer);
    if (!loadModule(hostPlayer, image, size))
        return PlayStatus::loadFailed;
    prepareFilterBankForSong(hostPlayer);
    resetPlayer(hostPlayer);
    hostPlayer.running = 1;
    hostPlayer.repeatCount = 0;

    if (!output.open(outputFormat))
        return PlayStatus::outputUnavailable;
    feedOutput(output, hostRing, hostPlayer, observer);
    // A failure on the last block counts too: that block never reached the output.
    return output.failed() ? PlayStatus::outputFailed : PlayStatus::finished;
}

} // namespace tinysong
