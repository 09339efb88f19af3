#include "api/SongWalk.h"

#include "replay/Player.h"
#include "replay/TimingWalk.h"

namespace tinysong {

SongTimeline walkSong(Player& player, const SequencerState& start)
{
    TimingWalk walk(player, start);

    SongTimeline timeline;
    timeline.rowStartFrames.assign(size_t(orderListSize) * rowsPerPattern, -1);

    int64_t frame = 0;
    for (int64_t ticks = 0; ticks < songPassTickLimit; ++ticks) {
        walk.tick();
        if (player.songEnded != 0)
            break;
        if (player.rowStarted == 1 && player.order >= 0 && player.order < orderListSize) {
            int64_t& first = timeline.rowStartFrames[size_t(player.order) * rowsPerPattern + size_t(player.row)];
            if (first < 0)
                first = frame;
        }
        // Read after the commands: a tempo change sets the length of the tick it is read in.
        frame += player.samplesPerTick;
    }
    timeline.lengthFrames = frame;
    return timeline;
}

} // namespace tinysong
