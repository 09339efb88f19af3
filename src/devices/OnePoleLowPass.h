#pragma once

#include "base/DenormalGuard.h"
#include "devices/StereoPair.h"

namespace tinysong {

// The filter's step on one side (Lanes double) or both (StereoPair): the new state,
// state + (input - state) * coefficient in double, rounded to float. The filters of long-lived
// paths pass the denormal guard before the rounding; the send smoother runs without it.
template <class Lanes> [[gnu::always_inline]] inline Lanes onePoleStep(Lanes state, Lanes input, Lanes coefficient)
{
    return guardedToFloat(state + (input - state) * coefficient);
}

template <class Lanes>
[[gnu::always_inline]] inline Lanes onePoleStepUnguarded(Lanes state, Lanes input, Lanes coefficient)
{
    return roundedToFloat(state + (input - state) * coefficient);
}

// A one-pole low-pass as the device keeps it. Serves as the reverb's tone filter, the master
// send smoother and the heart of the DC blockers.
class OnePoleLowPass {
public:
    void setCoefficient(double coefficient) { coefficient_ = coefficient; }
    void clear() { state_ = 0.0f; }
    float state() const { return state_; }
    void setState(float state) { state_ = state; }
    double coefficient() const { return coefficient_; }

    float next(float input)
    {
        state_ = float(onePoleStep(double(state_), double(input), coefficient_));
        return state_;
    }

    float nextUnguarded(float input)
    {
        state_ = float(onePoleStepUnguarded(double(state_), double(input), coefficient_));
        return state_;
    }

private:
    double coefficient_; // a float value for the tone and DC filters, 0.8 for the smoother
    float state_;
};

// A left and a right filter stepped together. The states live in a register while a loop runs;
// store() puts them back.
class OnePolePair {
public:
    OnePolePair(OnePoleLowPass& left, OnePoleLowPass& right)
        : left_(left)
        , right_(right)
        , state_{double(left.state()), double(right.state())}
        , coefficient_{left.coefficient(), right.coefficient()}
    {}

    StereoPair next(StereoPair input)
    {
        state_ = onePoleStep(state_, input, coefficient_);
        return state_;
    }

    StereoPair nextUnguarded(StereoPair input)
    {
        state_ = onePoleStepUnguarded(state_, input, coefficient_);
        return state_;
    }

    // For the blocks built on the filter (the DC blocker).
    StereoPair& state() { return state_; }
    StereoPair coefficient() const { return coefficient_; }

    void store()
    {
        left_.setState(float(state_[0]));
        right_.setState(float(state_[1]));
    }

private:
    OnePoleLowPass& left_;
    OnePoleLowPass& right_;
    StereoPair state_; // float values
    StereoPair coefficient_;
};

} // namespace tinysong
