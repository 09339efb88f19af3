#pragma once

namespace tinysong {

// The single-precision 1e-18 (1.000000045813705e-18).
constexpr float denormalGuardOffset = 1e-18f;

// Rounds a value of a long-lived decay or feedback path to float after adding and subtracting
// 1e-18 in double: magnitudes below about 1e-34 come out as exactly zero, so tails never sink
// into the slow denormal range. The add and subtract must stay; they are not a no-op.
inline float storeGuarded(double value)
{
    return float((value + double(denormalGuardOffset)) - double(denormalGuardOffset));
}

} // namespace tinysong
