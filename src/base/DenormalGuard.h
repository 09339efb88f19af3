#pragma once

namespace tinysong {

// The one offset of every denormal guard: the single-precision 1e-18 (1.000000045813705e-18).
constexpr float denormalGuardOffset = 1e-18f;

// Rounds a value of a long-lived decay or feedback path to float after adding and subtracting
// 1e-18 in double: magnitudes below about 1e-34 come out as exactly zero, so tails never sink
// into the slow denormal range. The add and subtract must stay; they are not a no-op.
inline float storeGuarded(double value)
{
    return float((value + double(denormalGuardOffset)) - double(denormalGuardOffset));
}

// The same round trip in single precision, for a path whose arithmetic is float throughout (the
// mixer's click tails): the sum is rounded to the float grid around 1e-18 (steps of 2^-83, about
// 1e-25), so magnitudes below half a step come out as exactly zero.
inline float storeGuardedFloat(float value)
{
    value = value + denormalGuardOffset;
    return value - denormalGuardOffset;
}

} // namespace tinysong
