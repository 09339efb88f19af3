#pragma once

#include "mix/StereoFrame.h"

#include <cstdint>

namespace tinysong {

// The master gain ramp: one gain for both sides, ramped over a tick.
struct GainRamp {
    float target;
    float current;
    float step;
    int32_t framesLeft;
};

// A channel's ramped gain; its target lives beside it in the Channel.
struct ChannelGain {
    float current;
    float step;
    int32_t framesLeft;
};

// The ramped-gain rule shared by the master gain and the channel gains: multiply each frame
// by the current gains, then advance them by their steps while frames are left. When the
// ramp has run out the gains snap to their targets, so drift from float rounding never
// accumulates past a ramp. Untouched when no ramp is running and both gains are exactly 1.
inline void applyRampedGain(StereoFrame* frames, int32_t count, float& currentLeft, float& currentRight,
                            float stepLeft, float stepRight, int32_t& framesLeft, float targetLeft,
                            float targetRight)
{
    if (framesLeft == 0 && currentLeft == 1.0f && currentRight == 1.0f)
        return;
    float left = currentLeft;
    float right = currentRight;
    int32_t remaining = framesLeft;
    for (int32_t k = 0; k < count; ++k) {
        frames[k].left *= left;
        frames[k].right *= right;
        if (remaining > 0) {
            --remaining;
            left += stepLeft;
            right += stepRight;
        }
    }
    if (remaining == 0) {
        left = targetLeft;
        right = targetRight;
    }
    framesLeft = remaining;
    currentLeft = left;
    currentRight = right;
}

} // namespace tinysong
