#pragma once

namespace tinysong {

struct Player;
struct SequencerState;

// First step of every tick: counts the ticks of the row, starts a new row every `speed` ticks,
// walks the order list and raises songEnded at the end of the song.
void sequencerTick(Player& player);

// From here on only the pass in progress counts towards the end of a song played a number of
// times: the orders and rows entered in earlier passes are forgotten, the order playing now
// counts as entered once. What a switch from repeating forever to a count needs, or the earlier
// passes' orders would end the song at the next one.
void countOnlyThePassInProgress(SequencerState& sequencer);

} // namespace tinysong
