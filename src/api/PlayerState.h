#pragma once

#include "base/StateCopy.h"

#include <cstdint>

namespace tinysong {

struct Player;

// Everything of a loaded Player that playing changes, walked for a seek snapshot: the
// sequencer, the channel parameters, the 64 channel records without their scratch buffers,
// the renderer's tick counter and master gain, and every device instance's state. The song
// data (header, patterns, orders, instruments, samples, the filter bank) is never part of it.
// rowVisitCount: how many of the row visit counters the song can touch (see rowVisitsInUse).
void copyPlayerState(Player& player, StateCopy& copy, int32_t rowVisitCount);

// The row visit counters a snapshot needs for the loaded song: 64 for every pattern number up
// to the highest one its order list names.
int32_t rowVisitsInUse(const Player& player);

} // namespace tinysong
