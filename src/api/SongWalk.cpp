#include "api/SongWalk.h"

#include "replay/ChannelTick.h"
#include "replay/Commands.h"
#include "replay/Player.h"
#include "replay/Sequencer.h"

#include <memory>

namespace tinysong {

namespace {

// The row-start half of the channel pass: the cells that the channel pass fetches (none while
// stopped or with a pattern number out of range), run through the real command stage in
// channel order, so that the last channel in that order wins as it does in playback. The
// scratch channel takes the device-parameter writes meant for a channel's block.
void runRowStartCommands(Player& player, Channel& scratch)
{
    const bool rowReadable = player.running == 1 && player.pattern >= 0 && player.pattern < patternCount;
    for (int k = 0; k < channelCount; ++k) {
        const int index = player.channelOrder[k];
        if (index >= patternChannelCount || !channelEnabled(player, index))
            continue;
        scratch.cell = rowReadable ? patternRow(player, player.pattern, player.row)[index] : emptyCell;
        ChannelTickValues values;
        runCommandStage(player, scratch, values);
    }
}

// Restores the Player's sequencer when the walk is done, whichever way it leaves.
class SequencerGuard {
public:
    explicit SequencerGuard(Player& player)
        : player_(player)
        , saved_(std::make_unique<SequencerState>(player.sequencer()))
    {}
    ~SequencerGuard() { player_.sequencer() = *saved_; }
    SequencerGuard(const SequencerGuard&) = delete;
    SequencerGuard& operator=(const SequencerGuard&) = delete;

private:
    Player& player_;
    std::unique_ptr<SequencerState> saved_;
};

} // namespace

SongTimeline walkSong(Player& player, const SequencerState& start)
{
    SequencerGuard guard(player);
    player.sequencer() = start;
    player.running = 1;
    player.repeatCount = 0;

    auto scratch = std::make_unique<Channel>();
    uint8_t scratchParams[64] = {};
    scratch->params = scratchParams;
    scratch->index = 0;

    SongTimeline timeline;
    timeline.rowStartFrames.assign(size_t(orderListSize) * rowsPerPattern, -1);

    // Orders only advance, so a pass starts at most 256 × 64 rows before the list runs out;
    // the bound on ticks is a backstop against a fault, never reached by a real song.
    const int64_t tickLimit = int64_t(orderListSize + 1) * rowsPerPattern * 256;
    int64_t frame = 0;
    for (int64_t ticks = 0; ticks < tickLimit; ++ticks) {
        sequencerTick(player);
        if (player.songEnded != 0)
            break;
        if (player.rowStarted == 1) {
            runRowStartCommands(player, *scratch);
            if (player.order >= 0 && player.order < orderListSize) {
                int64_t& first = timeline.rowStartFrames[size_t(player.order) * rowsPerPattern + size_t(player.row)];
                if (first < 0)
                    first = frame;
            }
        }
        // Read after the commands: a tempo change sets the length of the tick it is read in.
        frame += player.samplesPerTick;
    }
    timeline.lengthFrames = frame;
    return timeline;
}

} // namespace tinysong
