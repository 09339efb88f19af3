#pragma once

#include "devices/DenormalGuard.h"

namespace tinysong {

// state += (input - state) * coefficient, in double, stored as float. Serves as the reverb's
// tone filter, the master send smoother and the heart of the DC blockers.
class OnePoleLowPass {
public:
    void setCoefficient(double coefficient) { coefficient_ = coefficient; }
    void clear() { state_ = 0.0f; }
    float state() const { return state_; }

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

} // namespace tinysong
