#pragma once

#include <cstdint>

namespace tinysong {

// One complex value in single precision, real part then imaginary part.
struct ComplexSample {
    float real;
    float imag;
};

// Unscaled discrete Fourier transform, out of place:
//   dst[k] = sum over j of src[j] * e^(s * 2 pi i * j * k / n),
// s = -1 when negativeExponent is non-zero, +1 when it is zero. Iterative radix-2 decimation in
// time: a bit-reversed copy, then butterfly stages whose twiddles come from a trigonometric
// recurrence, every product and sum in double and every stored value rounded to float.
// src and dst are the same array (the transform replaces it) or do not overlap (src is only
// read); both give the same bits. Returns false, touching nothing, unless n is a power of two
// from 1 to 2^30.
bool complexFft(const ComplexSample* src, ComplexSample* dst, int32_t n, int32_t negativeExponent);

} // namespace tinysong
