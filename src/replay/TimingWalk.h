#pragma once

#include "replay/ChannelTick.h"
#include "replay/Commands.h"
#include "replay/Player.h"
#include "replay/Sequencer.h"

#include <cstdint>
#include <memory>

namespace tinysong {

// Plays a song for its timing alone, without mixing: each tick runs the sequencer and, at a
// row start, the command stage of every enabled pattern channel in channel order, which is all
// that decides how long a tick is (tempo) and where the song goes (pattern break, order list,
// end guards). Row processing, voices and devices are not touched; the device-parameter writes
// meant for a channel's block land in a scratch channel's.
//
// Starts from `start` (the sequencer as the reset leaves it), running and played once; the
// Player's sequencer is put back as it was when the walk ends, whichever way it ends.
class TimingWalk {
public:
    TimingWalk(Player& player, const SequencerState& start);
    ~TimingWalk();
    TimingWalk(const TimingWalk&) = delete;
    TimingWalk& operator=(const TimingWalk&) = delete;

    // One tick. Afterwards the Player's sequencer shows it, and samplesPerTick is its length
    // (a tempo command of the row's start already counted).
    void tick();

private:
    Player& player_;
    std::unique_ptr<SequencerState> saved_;
    std::unique_ptr<Channel> scratch_;
    uint8_t scratchParams_[64] = {};
};

// Defined here, so that the one walk that runs it can take it in: a build that links the
// interface as one object keeps no copy of its own for them (the Windows library).
inline TimingWalk::TimingWalk(Player& player, const SequencerState& start)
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

inline TimingWalk::~TimingWalk()
{
    player_.sequencer() = *saved_;
}

inline void TimingWalk::tick()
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
