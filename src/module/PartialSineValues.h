#pragma once

#include "numeric/MathPath.h"

// The partial streams' sine contributions: sin(theta) x 2^exponent x unit x norm in double,
// rounded to float once. The sines and powers come from fast vector code wherever that
// provably gives the same float as the C library's sin and exp2 (see numeric/VectorMath.h);
// the rest are computed the plain way.

namespace tinysong {

// out[k] = float(std::sin(theta[k]) * std::exp2(exponent[k]) * unit * norm) for k < count,
// bit for bit, multiplied left to right. False (out then partly written) when one of the
// double products is not within FLT_MAX in magnitude, or not a number: the decoder rejects
// such a stream.
bool partialSineValues(const double* theta, const double* exponent, double unit, double norm, float* out, int count);

// The same on a chosen path (which must be available) and with a chosen rounding margin (the
// default is vectormath::roundingMargin), for tests and benchmarks. recomputed (if not null)
// is increased by the number of values computed the plain way.
bool partialSineValuesOn(MathPath path, double margin, const double* theta, const double* exponent, double unit,
                         double norm, float* out, int count, int* recomputed);

} // namespace tinysong
