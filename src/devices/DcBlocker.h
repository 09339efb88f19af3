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

    OnePoleLowPass& lowPass() { return lowPass_; }

private:
    OnePoleLowPass lowPass_;
};

// A left and a right blocker stepped together, each lane with the arithmetic of next(); the
// estimates live in a register while a loop runs, store() puts them back.
class DcBlockerPair {
public:
    DcBlockerPair(DcBlocker& left, DcBlocker& right)
        : lowPass_(left.lowPass(), right.lowPass())
    {
    }

    // Both lanes rounded to float.
    StereoPair next(StereoPair input)
    {
        const StereoPair slow = lowPass_.next(input);
        return roundedToFloat(input - slow);
    }

    void store() { lowPass_.store(); }

private:
    OnePolePair lowPass_;
};

} // namespace tinysong
