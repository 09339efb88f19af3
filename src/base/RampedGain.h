#pragma once

#include "base/StereoFrame.h"

#include <cstdint>

namespace tinysong {

// One gain for both sides, ramped from current to target by step per frame while frames are
// left: the master gain and each channel's gain.
struct GainRamp {
    float target;
    float current;
    float step;
    int32_t framesLeft;
};

// The ramped-gain rule shared by the master gain, the channel gains and the voices' panning
// gains: each frame is taken with the current gains, which then advance by their steps while
// frames are left. When the ramp has run out the gains snap to their targets, so drift from
// float rounding never accumulates past a ramp. applyFrame(k, left, right) does what the gains
// are for with frame k. The frames after the ramp (or all of them, when none runs) go through a
// loop of their own without the ramp's test, which the compiler can vectorise. Returns the
// gains the last frame was taken with.
template <typename ApplyFrame>
inline StereoFrame rampGains(int32_t count, float& currentLeft, float& currentRight, float stepLeft, float stepRight,
                             int32_t& framesLeft, float targetLeft, float targetRight, ApplyFrame applyFrame)
{
    float left = currentLeft;
    float right = currentRight;
    StereoFrame last = {left, right};
    int32_t remaining = framesLeft;
    int32_t k = 0;
    for (; k < count && remaining > 0; ++k) {
        applyFrame(k, left, right);
        last = {left, right};
        --remaining;
        left += stepLeft;
        right += stepRight;
    }
    if (k < count) {
        last = {left, right};
        for (; k < count; ++k)
            applyFrame(k, left, right);
    }
    if (remaining == 0) {
        left = targetLeft;
        right = targetRight;
    }
    framesLeft = remaining;
    currentLeft = left;
    currentRight = right;
    return last;
}

// Multiplies the frames by the ramp's gain, the same factor for both sides. Untouched when no
// ramp is running and the gain is exactly 1.
inline void applyRampedGain(StereoFrame* frames, int32_t count, GainRamp& ramp)
{
    if (ramp.framesLeft == 0 && ramp.current == 1.0f)
        return;
    float left = ramp.current;
    float right = ramp.current;
    rampGains(count, left, right, ramp.step, ramp.step, ramp.framesLeft, ramp.target, ramp.target,
              [frames](int32_t k, float gainLeft, float gainRight) {
                  frames[k].left *= gainLeft;
                  frames[k].right *= gainRight;
              });
    ramp.current = left;
}

// Adds the frames, multiplied by the ramped gains, to mix: the products rounded to float
// first, then the sums, exactly as a multiplication by the gains followed by an addition.
// Returns the last frame as it was added (count >= 1).
inline StereoFrame addWithRampedGain(StereoFrame* mix, const StereoFrame* frames, int32_t count, float& currentLeft,
                                     float& currentRight, float stepLeft, float stepRight, int32_t& framesLeft,
                                     float targetLeft, float targetRight)
{
    if (framesLeft == 0 && currentLeft == 1.0f && currentRight == 1.0f) {
        for (int32_t k = 0; k < count; ++k) {
            mix[k].left += frames[k].left;
            mix[k].right += frames[k].right;
        }
        return frames[count - 1];
    }
    const StereoFrame gains = rampGains(count, currentLeft, currentRight, stepLeft, stepRight, framesLeft, targetLeft,
                                        targetRight, [mix, frames](int32_t k, float left, float right) {
                                            mix[k].left += frames[k].left * left;
                                            mix[k].right += frames[k].right * right;
                                        });
    return {frames[count - 1].left * gains.left, frames[count - 1].right * gains.right};
}

} // namespace tinysong
