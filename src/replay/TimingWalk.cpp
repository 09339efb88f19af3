#include "replay/TimingWalk.h"

#include "replay/ChannelTick.h"
#include "replay/Commands.h"
#include "replay/Sequencer.h"

namespace tinysong {

TimingWalk::TimingWalk(Player& player, const SequencerState& start)
    : player_(player)
    , saved_(std::make_unique<SequencerState>(player.sequencer()))
    , scratch_(std::make_unique<Channel>())
{
    player_.sequencer() = start;
    player_.running = 1;
    player_.repeatCount = 0;
    scratch_->params = scratchParams_;
    scratch_->index = 0;
}

TimingWalk::~TimingWalk()
{
    player_.sequencer() = *saved_;
}

void TimingWalk::tick()
{
    sequencerTick(player_);
    if (player_.songEnded != 0 || player_.rowStarted != 1)
        return;
    // The row-start half of the channel pass: the cells that the channel pass fetches (none
    // while stopped or with a pattern number out of range), run through the real command stage
    // in channel order, so that the last channel in that order wins as it does in playback.
    const bool rowReadable = player_.running == 1 && player_.pattern >= 0 && player_.pattern < patternCount;
    for (int k = 0; k < channelCount; ++k) {
        const int index = player_.channelOrder[k];
        if (index >= patternChannelCount || !channelEnabled(player_, index))
            continue;
        scratch_->cell = rowReadable ? patternRow(player_, player_.pattern, player_.row)[index] : emptyCell;
        ChannelTickValues values;
        runCommandStage(player_, *scratch_, values);
    }
}

} // namespace tinysong
