#include "host/FeedingLoop.h"

#include "host/BlockObserver.h"
#include "host/SampleConversion.h"
#include "host/WaveOutput.h"
#include "host/WaveRing.h"
#include "mix/BlockRenderer.h"
#include "replay/Player.h"

namespace tinysong {

void feedOutput(WaveOutput& output, WaveRing& ring, Player& player, BlockObserver* observer)
{
    while (player.songEnded == 0 && !output.failed()) {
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

        StereoFrame* frames = ringFrames(ring, ring.current);
        renderBlock(player, frames);
        if (observer != nullptr)
            observer->blockRendered(player, frames, blockFrames);
        // The block in which the song ended is still converted and queued: it holds the
        // song's last frames.
        convertBlockToPcm16(header.data);

        output.prepare(header);
        output.write(header);
        ring.current = (ring.current + 1) % waveRingBlockCount;
    }
}

} // namespace tinysong
