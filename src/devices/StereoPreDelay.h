#pragma once

#include "mix/StereoFrame.h"

#include <algorithm>
#include <cstdint>

namespace tinysong {

// A stereo delay line with one position and a separate delay per side: each frame is written
// `delay` frames ahead of the read position, so it comes out that many frames later.
class StereoPreDelay {
public:
    static constexpr int32_t lineSize = 131072;
    static constexpr int32_t lineMask = lineSize - 1;

    void reset(int32_t leftDelay, int32_t rightDelay)
    {
        std::fill(line_, line_ + lineSize, StereoFrame{0.0f, 0.0f});
        position_ = 0;
        leftDelay_ = leftDelay;
        rightDelay_ = rightDelay;
    }

    int32_t leftDelay() const { return leftDelay_; }
    int32_t rightDelay() const { return rightDelay_; }

    StereoFrame next(StereoFrame input)
    {
        line_[(position_ + leftDelay_) & lineMask].left = input.left;
        line_[(position_ + rightDelay_) & lineMask].right = input.right;
        const StereoFrame output = line_[position_];
        position_ = (position_ + 1) & lineMask;
        return output;
    }

private:
    int32_t position_;
    int32_t leftDelay_;
    int32_t rightDelay_;
    StereoFrame line_[lineSize];
};

} // namespace tinysong
