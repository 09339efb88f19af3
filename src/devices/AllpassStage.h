#pragma once

#include "devices/DenormalGuard.h"

#include <algorithm>
#include <cstdint>

namespace tinysong {

// A Schroeder allpass of gain 0.81 whose delay is `length` frames: the value written now is
// read `length` samples later. The line is always 131072 floats, so any length fits.
class AllpassStage {
public:
    static constexpr int32_t lineSize = 131072;
    static constexpr int32_t lineMask = lineSize - 1;

    void reset(int32_t length)
    {
        std::fill(line_, line_ + lineSize, 0.0f);
        length_ = length;
        position_ = 0;
    }

    int32_t length() const { return length_; }

    // The gain is the double 0.81; the scaled input and the output are rounded to float.
    float next(float input)
    {
        const float scaled = float(double(input) * -0.81);
        const float output = float(double(line_[position_]) + double(scaled));
        line_[(position_ + length_) & lineMask] = storeGuarded(double(input) + double(output) * 0.81);
        position_ = (position_ + 1) & lineMask;
        return output;
    }

private:
    float line_[lineSize];
    int32_t length_;
    int32_t position_;
};

} // namespace tinysong
