#pragma once

#include "base/PatternCell.h"

#include <cstdint>
#include <vector>

namespace tinysong {

struct Player;

// The Player fields that the sequencer and the command stage move: position, visit counts,
// end flag, tempo and what the row-start commands write. A walk saves them, runs, and puts
// them back, so the walk can run on a Player in the middle of playback.
struct SequencerSnapshot {
    int32_t speed;
    int32_t tempo;
    int32_t samplesPerTick;
    double globalVolume;
    uint8_t globalParams[64];
    int32_t nextRow;
    int32_t nextOrder;
    int32_t row;
    int32_t order;
    int32_t pattern;
    int32_t tick;
    int32_t rowStarted;
    int32_t songEnded;
    int32_t repeatCount;
    int32_t running;
    int32_t orderVisits[orderListSize];
    int32_t rowVisits[patternCount * rowsPerPattern];
};

void saveSequencer(const Player& player, SequencerSnapshot& snapshot);
void restoreSequencer(Player& player, const SequencerSnapshot& snapshot);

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
SongTimeline walkSong(Player& player, const SequencerSnapshot& start);

} // namespace tinysong
