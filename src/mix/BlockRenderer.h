#pragma once

#include "mix/StereoFrame.h"

#include <cstdint>

namespace tinysong {

struct Player;

constexpr int32_t blockFrames = 2048;

// Renders the next 2048 frames of the song into block, running ticks at their exact sample
// positions. Every sample comes out clamped to [-1, 1].
void renderBlock(Player& player, StereoFrame* block);

// One tick of the replay: sequencer, channel pass, master gain target; clears firstTick.
void playerTick(Player& player);

// Master gain target from master and global volume, ramped over the coming tick (snapped on
// the first tick after a reset).
void updateGlobalVolume(Player& player);

// Clamp without a branch: (|x - lo| + lo + hi - |x - hi|) / 2.
float clampBranchless(float x, float lo, float hi);

} // namespace tinysong
