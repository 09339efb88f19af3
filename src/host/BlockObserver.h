#pragma once

#include "base/StereoFrame.h"

#include <cstdint>

namespace tinysong {

struct Player;

// Sees every block the feeding loop renders, after renderBlock and before the 16-bit
// conversion: the clamped float mix and the player's position at the end of the block. Used by
// front ends (float file output, a status display) so the loop exists only once. Called on the
// loop's thread; must not keep the pointer.
class BlockObserver {
public:
    virtual ~BlockObserver() = default;
    virtual void blockRendered(const Player& player, const StereoFrame* frames, int32_t frameCount) = 0;
};

} // namespace tinysong
