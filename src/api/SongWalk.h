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

// Plays the song once from `start` (the sequencer as the reset leaves it, running, repeatCount
// 0) without mixing: each tick runs the sequencer and, at a row start, the command stage of
// every enabled pattern channel in channel order, which is all that decides how long a tick is
// (tempo) and where the song goes (pattern break, order list, end guards). Row processing,
// voices and devices are not touched. The Player's sequencer fields are restored afterwards.
//
// A pass ends: orders only ever advance (a pattern break goes to the next order), so it plays
// at most 256 × 64 rows.
SongTimeline walkSong(Player& player, const SequencerState& start);

} // namespace tinysong
