#pragma once

#include "mix/WindowPrototype.h"
#include "replay/FilterClassSteps.h"

#include <atomic>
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
//
// A class is built in two halves. The rows above phase 2048 are mirror images of those below
// (tap j of phase p is tap 128 - j of phase 4096 - p), so the fast kernels read only phases
// 0..2048, and that is what a build fills in; the rest is copied from its mirrors when a
// reader of whole rows first asks for it (completeFilterClass: filterRow above 2048,
// polyphaseRead, the exact kernels). Built with TINYSONG_EXACT_DOT, where playback reads whole
// rows, classes are built whole at once.
//
// Memory: the 256 MB are requested once, up front, and left untouched. The system hands out a
// block that large as reserved address space whose pages only become resident when they are
// first written, so a player that builds a dozen classes holds a dozen times 2 MB, not 256 MB.
// The same reservation is what lets a class that is needed after all (ensureFilterClass) be
// built during playback without allocating anything.

namespace tinysong {

constexpr int filterPhaseCount = 4096;
constexpr int filterTapCount = 128;
constexpr int64_t filterClassSize = int64_t(filterPhaseCount) * filterTapCount; // floats per class

// Everything but the classes themselves: the window prototype, filterBankSteps and the
// reservation of the bank's memory. Cheap after the first call. Run when a song has been loaded,
// before the classes it needs are built (prepareFilterBankForSong, mix/ReachableFilterClasses.h).
void prepareFilterBank();

// Builds all 128 classes (prepareFilterBank first); classes already built are kept.
void buildFilterBank();

// Builds the listed classes (those not built yet) on all cores, after prepareFilterBank.
// Safe to call from several threads: builds are serialised.
void buildFilterClasses(const int* classes, int count);

// Whether class q's coefficients are in place (up to phase 2048 at least).
bool filterClassBuilt(int q);

// Makes sure every row of class q is in place, building what is missing on the calling thread.
inline void completeFilterClass(int q);

// Makes sure class q (0..127) is built before it is read. The usual case, a built class, costs
// one load and a branch. A class that the reachability analysis did not foresee is built here,
// on the calling thread, into the reserved memory: nothing is allocated, and it takes a few
// milliseconds (one 2 MB class), well within one 46 ms output block.
inline void ensureFilterClass(int q);

// How many classes ensureFilterClass had to build since the process started: a diagnostic for
// the analysis of which classes a song can reach (it should stay 0).
int filterClassesBuiltOnFirstUse();

// For tests: forgets every built class and overwrites its coefficients with NaN, so that a
// read from a class that was not built again shows up in the output.
void discardFilterClassesForTesting();

// The coefficient row of class q, phase p: 128 taps, 16-byte aligned. The class must be built;
// a row above phase 2048 completes the class first.
const float* filterRow(int q, int p);

// One resampled value of plane at frame i + f / 2^32 through class q. Reads frames i - 64 to
// i + 64 of the plane.
float polyphaseRead(const float* plane, int32_t i, uint32_t f, int q);

// Dot product of 128 samples with a coefficient row: 16 blocks of 8 taps, each block summed in
// tap order, the block sums added to a running total, all in single precision.
float dot128(const float* samples, const float* row);

// The pieces of the build, exposed so that benchmarks and tests can run them on buffers of
// their own (the window prototype: mix/WindowPrototype.h). computeFilterClasses writes the
// listed classes into bank (class-major, as above) using threadCount threads (0: one per core).
void computeFilterClasses(float* bank, const int* classes, int count, int threadCount);

// ---- inline parts ----

namespace detail {
extern std::atomic<bool> filterClassReady[filterClassCount];
extern std::atomic<bool> filterClassComplete[filterClassCount];
void buildFilterClassOnFirstUse(int q);
void completeFilterClassOnFirstUse(int q);
} // namespace detail

inline void ensureFilterClass(int q)
{
    if (!detail::filterClassReady[q].load(std::memory_order_acquire)) [[unlikely]]
        detail::buildFilterClassOnFirstUse(q);
}

inline void completeFilterClass(int q)
{
    if (!detail::filterClassComplete[q].load(std::memory_order_acquire)) [[unlikely]]
        detail::completeFilterClassOnFirstUse(q);
}

} // namespace tinysong
