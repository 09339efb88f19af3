#pragma once

#include "replay/Player.h"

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

} // namespace tinysong
