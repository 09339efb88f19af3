#pragma once

#include "base/StereoFrame.h"

#include <cstdint>

namespace tinysong {

struct Player;

constexpr int32_t blockFrames = 2048;

// Hears about every tick that renderBlock runs, right after the tick: the Player then shows
// the tick's position, and samplesPerTick is the tick's length. frameInBlock is the frame of
// the block at which the tick's sound begins. Used by embedders that need to know where rows
// fall inside a block; called on the rendering thread, in tick order.
class TickListener {
public:
    virtual void tickRendered(const Player& player, int32_t frameInBlock) = 0;

protected:
    ~TickListener() = default;
};

// Renders the next 2048 frames of the song into block, running ticks at their exact sample
// positions. Every sample comes out clamped to [-1, 1].
void renderBlock(Player& player, StereoFrame* block);

// The same, telling listener (when not null) about each tick as it runs. The output does not
// depend on the listener.
void renderBlock(Player& player, StereoFrame* block, TickListener* listener);

// One tick of the replay: sequencer, channel pass, master gain target; clears firstTick.
void playerTick(Player& player);

// Master gain target from master and global volume, ramped over the coming tick (snapped on
// the first tick after a reset).
void updateGlobalVolume(Player& player);

// Clamp without a branch: (|x - lo| + lo + hi - |x - hi|) / 2.
float clampBranchless(float x, float lo, float hi);

} // namespace tinysong
