#pragma once

// The window prototype of the filter bank: the 4096 x 128 table of Kaiser window values that
// every filter class multiplies its sincs by, built once on all cores.

namespace tinysong {

// Modified Bessel function of the first kind, order 0 (power series).
double besselI0(double x);

// The table (phase-major, then tap), built on first use.
const float* windowPrototype();

} // namespace tinysong
