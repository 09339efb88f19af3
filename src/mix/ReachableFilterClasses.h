#pragma once

#include "mix/FilterBank.h"

namespace tinysong {

struct Player;

// Which filter-bank classes the mixer can read while the loaded song plays. No command changes
// a pitch: a voice's period follows only from the note of its last note cell and the instrument
// the channel had at that cell, it stays when an instrument-only cell changes the instrument,
// and a background channel plays a copy of its pattern channel's voice. So a channel can reach
// the classes of every (note, instrument) pair it can form: the note with its own cell's
// instrument, or, for a note without one, with every instrument the channel's cells ever give
// it. They count when any instrument the channel gets is sampled (only those read through the
// bank); a step of exactly 1.0 does not read it. Patterns are those the order list names;
// disabled channels never play.
//
// Sets reachable[q] for each such class q (and clears the others); returns their number.
int findReachableFilterClasses(const Player& player, bool (&reachable)[filterClassCount]);

// Builds the classes findReachableFilterClasses names (those not built yet), on all cores.
void buildReachableFilterClasses(const Player& player);

// Makes the process-wide filter bank ready for the song just loaded: prepares it (its first
// call in the process reserves the bank) and builds the classes the song can reach. Whoever
// loads a song calls it once after the load; a reset does not, so starting a song again costs
// no scan of its patterns. A class it missed is still built on first use.
inline void prepareFilterBankForSong(const Player& player)
{
    prepareFilterBank();
    buildReachableFilterClasses(player);
}

} // namespace tinysong
