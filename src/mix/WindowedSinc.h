#pragma once

#include "numeric/MathPath.h"

// The filter coefficients' arithmetic: a window value times the sinc sin(a) / (pi d), rounded
// to float once. The sines come from a fast vector sine wherever that provably gives the same
// float as the C library's sin (see numeric/VectorMath.h); the rest are computed the plain way.

namespace tinysong {

// out[k] = float(double(window[k]) * (std::sin(argument[k]) / distancePi[k])) for k < count,
// bit for bit. Returns how many values were computed with the C library's sin.
int windowedSincs(const double* argument, const double* distancePi, const float* window, float* out, int count);

// The same on a chosen path (which must be available) and with a chosen rounding margin (the
// default is vectormath::roundingMargin): for tests, which widen the margin to send many
// values down the plain way, and for benchmarks.
int windowedSincsOn(MathPath path, double margin, const double* argument, const double* distancePi, const float* window,
                    float* out, int count);

} // namespace tinysong
