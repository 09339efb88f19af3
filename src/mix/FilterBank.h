#pragma once

#include <cstdint>

// The interpolation filter bank: 128 ratio classes (one per semitone of pitch ratio, 1 up to
// 2^(127/12)), each a Kaiser-windowed sinc low-pass of 128 taps sampled at 4096 fractional
// phases. Class-major, then phase, then tap: the coefficient of class q, phase p, tap j is at
// element (q * 4096 + p) * 128 + j of one 256 MB allocation that is never freed.
//
// Building costs one sine per coefficient, so it runs on all cores. A class can be built on
// its own (buildFilterClasses), which lets a player build only the classes a song can reach;
// the coefficients are the same bits whichever way, and on however many threads, they are
// built.

namespace tinysong {

constexpr int filterClassCount = 128; // one per semitone of pitch ratio, 1 up to 2^(127/12)
constexpr int filterPhaseCount = 4096;
constexpr int filterTapCount = 128;
constexpr int64_t filterClassSize = int64_t(filterPhaseCount) * filterTapCount; // floats per class

// Upper pitch-step bound of each class in 32.32 fixed point: 2^(q/12) * 2^32, rounded.
extern int64_t filterBankSteps[filterClassCount];

// Builds the window prototype, the bank and filterBankSteps once; later calls do nothing.
void buildFilterBank();

// Builds the listed classes (those not built yet) on all cores. Fills filterBankSteps too.
// Not to be called from two threads at once.
void buildFilterClasses(const int* classes, int count);

// Whether class q's coefficients are in place.
bool filterClassBuilt(int q);

// The coefficient row of class q, phase p: 128 taps, 16-byte aligned. The class must be built.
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

// The pieces of the build, exposed so that benchmarks and tests can run them on buffers of
// their own. windowPrototype builds the 4096 x 128 Kaiser window table on first use.
// computeFilterClasses writes the listed classes into bank (class-major, as above) using
// threadCount threads (0: one per core).
const float* windowPrototype();
void computeFilterClasses(float* bank, const int* classes, int count, int threadCount);

} // namespace tinysong
