#include "SongFeed.h"

#include "host/WaveOutput.h"
#include "host/WaveRing.h"

#include <tinysong/tinysong.h>

namespace tinysong::cli {

namespace {

// Too large for a stack; one run plays one song.
WaveRing ring;

} // namespace

void feedOutputFromSong(WaveOutput& output, Song& song, const std::function<void()>& afterBlock)
{
    initWaveRing(ring);
    while (!song.finished() && !output.failed()) {
        WaveHeader& header = ring.headers[ring.current];
        if ((loadHeaderFlags(header) & waveHeaderDone) == 0) {
            output.sleep();
            continue;
        }
        if (output.unprepare(header) == WaveRelease::stillPlaying)
            continue;
        clearHeaderFlags(header, waveHeaderDone);

        // Whole blocks: a song played once runs out exactly at a block's end.
        song.render(reinterpret_cast<int16_t*>(header.data), size_t(Song::blockFrames));

        output.prepare(header);
        output.write(header);
        ring.current = (ring.current + 1) % waveRingBlockCount;
        if (afterBlock)
            afterBlock();
    }
}

} // namespace tinysong::cli
