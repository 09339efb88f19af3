#pragma once

#include "base/DenormalGuard.h"
#include "devices/StereoPair.h"

namespace tinysong {

// state += (input - state) * coefficient, in double, stored as float. Serves as the reverb's
// tone filter, the master send smoother and the heart of the DC blockers.
class OnePoleLowPass {
public:
    void setCoefficient(double coefficient) { coefficient_ = coefficient; }
    void clear() { state_ = 0.0f; }
    float state() const { return state_; }
    void setState(float state) { state_ = state; }
    double coefficient() const { return coefficient_; }

    // The filter of a long-lived path: the new state passes the denormal guard.
    float next(float input)
    {
        state_ = storeGuarded(double(state_) + (double(input) - double(state_)) * coefficient_);
        return state_;
    }

    // The send smoother runs without the guard.
    float nextUnguarded(float input)
    {
        state_ = float(double(state_) + (double(input) - double(state_)) * coefficient_);
        return state_;
    }

private:
    double coefficient_; // a float value for the tone and DC filters, 0.8 for the smoother
    float state_;
};

// A left and a right filter stepped together, each lane with the arithmetic of next() or
// nextUnguarded(). The states live in a register while a loop runs, as doubles and as the
// floats they are; store() puts them back.
class OnePolePair {
public:
    OnePolePair(OnePoleLowPass& left, OnePoleLowPass& right)
        : left_(left)
        , right_(right)
        , state_{double(left.state()), double(right.state())}
        , stateFloats_(toFloats(state_))
        , coefficient_{left.coefficient(), right.coefficient()}
    {
    }

    // The guarded step: the new states pass the denormal guard.
    StereoPair next(StereoPair input)
    {
        stateFloats_ = toFloats(guarded(state_ + (input - state_) * coefficient_));
        state_ = widenFloats(stateFloats_);
        return state_;
    }

    // The unguarded step: the new states are rounded to float.
    StereoPair nextUnguarded(StereoPair input)
    {
        stateFloats_ = toFloats(state_ + (input - state_) * coefficient_);
        state_ = widenFloats(stateFloats_);
        return state_;
    }

    FloatLanes stateFloats() const { return stateFloats_; }

    void store()
    {
        left_.setState(float(state_[0]));
        right_.setState(float(state_[1]));
    }

private:
    OnePoleLowPass& left_;
    OnePoleLowPass& right_;
    StereoPair state_;
    FloatLanes stateFloats_;
    StereoPair coefficient_;
};

} // namespace tinysong
