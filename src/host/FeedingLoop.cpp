#include "host/FeedingLoop.h"

#include "host/BlockObserver.h"
#include "host/SampleConversion.h"
#include "host/WaveOutput.h"
#include "host/WaveRing.h"
#include "mix/BlockRenderer.h"
#include "replay/Player.h"

namespace tinysong {

namespace {

class PlayerBlockSource : public BlockSource {
public:
    PlayerBlockSource(Player& player, BlockObserver* observer)
        : player_(player)
        , observer_(observer)
    {}

    bool finished() const override { return player_.songEnded != 0; }

    void fill(WaveRing& ring, WaveHeader& header) override
    {
        StereoFrame* frames = ringFrames(ring, ring.current);
        renderBlock(player_, frames);
        if (observer_ != nullptr)
            observer_->blockRendered(player_, frames, blockFrames);
        // The block in which the song ended is still converted and queued: it holds the
        // song's last frames.
        convertBlockToPcm16(header.data);
    }

private:
    Player& player_;
    BlockObserver* observer_;
};

} // namespace

void feedOutput(WaveOutput& output, WaveRing& ring, BlockSource& source)
{
    while (!source.finished() && !output.failed()) {
        WaveHeader& header = ring.headers[ring.current];
        if ((loadHeaderFlags(header) & waveHeaderDone) == 0) {
            output.sleep();
            continue;
        }
        // The output may still hold a block it has marked done; asking again at once, without
        // a sleep, is what the device expects.
        if (output.unprepare(header) == WaveRelease::stillPlaying)
            continue;
        clearHeaderFlags(header, waveHeaderDone);

        source.fill(ring, header);

        output.prepare(header);
        output.write(header);
        ring.current = (ring.current + 1) % waveRingBlockCount;
    }
}

void feedOutput(WaveOutput& output, WaveRing& ring, Player& player, BlockObserver* observer)
{
    PlayerBlockSource source(player, observer);
    feedOutput(output, ring, source);
}

} // namespace tinysong
