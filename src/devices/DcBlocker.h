#pragma once

#include "devices/OnePoleLowPass.h"

namespace tinysong {

// The high-pass's step on one side (Lanes double) or both (StereoPair): a guarded one-pole
// low-pass tracks the slow part of the signal, and the output is the input less that estimate.
// The output is returned before its rounding to float, which the caller makes where it stores
// it (a difference of two floats: rounded once, it is the float difference, see FloatLanes).
template <class Lanes>
[[gnu::always_inline]] inline Lanes dcBlockerStep(Lanes& estimate, Lanes input, Lanes coefficient)
{
    estimate = onePoleStep(estimate, input, coefficient);
    return input - estimate;
}

class DcBlocker {
public:
    void setCoefficient(float coefficient) { lowPass_.setCoefficient(coefficient); }
    void clear() { lowPass_.clear(); }

    float next(float input)
    {
        double estimate = double(lowPass_.state());
        const double output = dcBlockerStep(estimate, double(input), lowPass_.coefficient());
        lowPass_.setState(float(estimate));
        return float(output);
    }

    OnePoleLowPass& lowPass() { return lowPass_; }

private:
    OnePoleLowPass lowPass_;
};

// A left and a right blocker stepped together; the estimates live in a register while a loop
// runs, store() puts them back.
class DcBlockerPair {
public:
    DcBlockerPair(DcBlocker& left, DcBlocker& right)
        : estimate_(left.lowPass(), right.lowPass())
    {}

    // The output before its rounding to float.
    StereoPair next(StereoPair input) { return dcBlockerStep(estimate_.state(), input, estimate_.coefficient()); }

    void store() { estimate_.store(); }

private:
    OnePolePair estimate_;
};

} // namespace tinysong
