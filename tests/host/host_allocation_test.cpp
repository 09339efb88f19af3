// Playback allocates nothing: the feeding loop, the renderer under it and the conversion run
// on static and player memory only. Counted by replacing the global allocation functions.

#include "host/FeedingLoop.h"
#include "host/WaveOutput.h"
#include "host/WaveRing.h"
#include "replay/Player.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

using tinysong::testing::allocations;
using tinysong::testing::counting;

using namespace tinysong;

namespace {

// Plays every block at once and ends the song after a fixed number of blocks, allocating
// nothing itself.
class CountingOutput : public WaveOutput {
public:
    Player* player = nullptr;
    int blocksToPlay = 0;
    int written = 0;

    bool open(const WaveFormat&) override { return true; }
    WaveRelease unprepare(WaveHeader&) override { return WaveRelease::released; }
    void prepare(WaveHeader&) override {}
    void write(WaveHeader& header) override
    {
        setHeaderFlags(header, waveHeaderDone);
        if (++written == blocksToPlay)
            player->songEnded = 1;
    }
    void sleep() override {}
};

} // namespace

TEST(Playback, feedingLoopAllocatesNothing)
{
    auto player = std::make_unique<Player>();
    initPlayer(*player);
    player->running = 0; // keep the song going until the output ends it
    static WaveRing ring;
    initWaveRing(ring);
    CountingOutput output;
    output.player = player.get();
    output.blocksToPlay = 16;

    counting = true;
    feedOutput(output, ring, *player, nullptr);
    counting = false;

    EXPECT_EQ(output.written, 16);
    EXPECT_EQ(allocations.load(), 0);
}
