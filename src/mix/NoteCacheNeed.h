#pragma once

#include <cstdint>

namespace tinysong {

struct Player;

// How many note cache slots the song can fill in one pass, found by running its ticks without
// mixing: every run of a voice (an instrument at one step and class from one start) that the
// mixer reads through the filter bank, as far as it sounds, rounded up to whole slots. Voices
// are followed as the mixer would move them (the gain ramps run out, one-shot samples end,
// the fading voice carries its run into the background channel), closely enough that the
// count stays above what the note cache takes while the song plays once: memory reserved
// beyond it would be written at load and never read. A cache smaller than the count only
// renders slower, never differently.
//
// Leaves the Player wherever the pass ended: restart the song afterwards.
int64_t noteCacheSlotsNeeded(Player& player);

} // namespace tinysong
