#pragma once

#include "devices/OnePoleLowPass.h"

namespace tinysong {

// High-pass by subtraction: a guarded one-pole low-pass tracks the slow part of the signal,
// and the output is the input minus that estimate.
class DcBlocker {
public:
    void setCoefficient(float coefficient) { lowPass_.setCoefficient(coefficient); }
    void clear() { lowPass_.clear(); }

    float next(float input)
    {
        const float slow = lowPass_.next(input);
        return float(double(input) - double(slow));
    }

private:
    OnePoleLowPass lowPass_;
};

} // namespace tinysong
