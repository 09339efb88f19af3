#pragma once

namespace tinysong {

struct Player;

// First step of every tick: counts the ticks of the row, starts a new row every `speed` ticks,
// walks the order list and raises songEnded at the end of the song.
void sequencerTick(Player& player);

} // namespace tinysong
