#pragma once

#include "replay/Player.h"

#include <cstdint>
#include <vector>

namespace tinysong {

// The song's time line as one pass of playback has it.
struct SongTimeline {
    // The first frame of the tick at whose row start the sequencer raises songEnded.
    int64_t lengthFrames = 0;
    // The frame at which row r of order o first begins, at index o * 64 + r; -1 for rows the
    // pass never plays.
    std::vector<int64_t> rowStartFrames;
};

// One pass of the song from `start` (the sequencer as the reset leaves it), walked for its
// timing alone (replay/TimingWalk.h): where each row first begins and where the pass ends. The
// Player's sequencer is as it was afterwards.
//
// A pass ends: orders only ever advance (a pattern break goes to the next order), so it plays
// at most 256 × 64 rows.
SongTimeline walkSong(Player& player, const SequencerState& start);

} // namespace tinysong
