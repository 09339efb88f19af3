#pragma once

#include <cstdint>

namespace tinysong {

constexpr int filterClassCount = 128; // one per semitone of pitch ratio, 1 up to 2^(127/12)
constexpr int filterPhaseCount = 4096;
constexpr int filterTapCount = 128;

// Upper pitch-step bound of each class in 32.32 fixed point: 2^(q/12) * 2^32, rounded.
extern int64_t filterBankSteps[filterClassCount];

// Builds the window prototype, the bank and filterBankSteps once; later calls do nothing.
void buildFilterBank();

// The coefficient row of class q, phase p: 128 taps, 16-byte aligned.
const float* filterRow(int q, int p);

// The lowest class whose bound is at least step; 0 when the step exceeds every bound.
int filterClassForStep(int64_t step);

// One resampled value of plane at frame i + f / 2^32 through class q. Reads frames i - 64 to
// i + 64 of the plane.
float polyphaseRead(const float* plane, int32_t i, uint32_t f, int q);

// Dot product of 128 samples with a coefficient row: 16 blocks of 8 taps, each block summed in
// tap order, the block sums added to a running total, all in single precision.
float dot128(const float* samples, const float* row);

// Modified Bessel function of the first kind, order 0 (power series).
double besselI0(double x);

} // namespace tinysong
