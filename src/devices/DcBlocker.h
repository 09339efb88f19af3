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

    // next() with the input given as doubles and as the floats they are. The output, the
    // input less the estimate, is a difference of two floats rounded to float: formed in float
    // (see FloatLanes), the same bits.
    FloatLanes next(StereoPair input, FloatLanes inputFloats)
    {
        lowPass_.next(input);
        return subtractFloats(inputFloats, lowPass_.stateFloats());
    }

    void store() { lowPass_.store(); }

private:
    OnePolePair lowPass_;
};

} // namespace tinysong
