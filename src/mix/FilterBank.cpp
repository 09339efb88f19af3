#include "mix/FilterBank.h"

#include "mix/FilterClasses.h"
#include "mix/WindowPrototype.h"
#include "numeric/ParallelTasks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <new>
#include <span>

namespace tinysong {

using namespace filtertable;

namespace {

// Where each class's coefficients live. Everywhere but the WebAssembly build, one 256 MB
// reservation made by prepareFilterBank and never released, class q at q * filterClassSize.
// A WebAssembly memory has no reserved pages: what is allocated is its size, and it never
// shrinks. So there (TINYSONG_FILTER_CLASS_BLOCKS) each class gets a block of its own when it
// is built: the memory is the classes the song can reach. A class that the analysis missed,
// built on first use during playback, then allocates its block on the player's thread (the
// one allocation playback can make there, for a case that should not arise).
float* classTables[filterClassCount];
#if defined(TINYSONG_FILTER_CLASS_BLOCKS)
// A block holds the rows its class has: up to phase 2048 (1 MB) while the class is built for the
// fast kernels, which read no others; all 4096 (2 MB) once a reader of whole rows completes
// it, which moves the rows built so far into a whole block.
int64_t classBlockFloats[filterClassCount];
#endif
RunOnceFlag prepareOnce;
TaskLock buildLock; // one build at a time, so a class is never written by two builders
std::atomic<int> firstUseBuilds;

// Where playback runs the fast kernels, a build fills only the rows they read; the exact
// kernels read whole rows, so an exact build fills whole classes at once.
#if defined(TINYSONG_EXACT_DOT)
constexpr TablePart playbackPart = TablePart::whole;
#else
constexpr TablePart playbackPart = TablePart::lowerHalf;
#endif

} // namespace

void prepareFilterBank()
{
    runOnce(prepareOnce, [] {
        windowPrototype();
        setFilterClassSteps();
#if !defined(TINYSONG_FILTER_CLASS_BLOCKS)
        // Reserved, not touched: only the classes that get built become resident.
        const size_t bytes = sizeof(float) * size_t(filterClassCount) * size_t(filterClassSize);
        float* bank = static_cast<float*>(::operator new(bytes, std::align_val_t(64)));
        for (int q = 0; q < filterClassCount; ++q)
            classTables[q] = bank + q * filterClassSize;
#endif
    });
}

namespace {

// The memory of class q for the rows `part` writes, there before its coefficients are written.
float* classTable(int q, TablePart part)
{
#if defined(TINYSONG_FILTER_CLASS_BLOCKS)
    const int64_t floats = part == TablePart::lowerHalf ? int64_t(halfPhase + 1) * filterTapCount : filterClassSize;
    if (classBlockFloats[q] < floats) {
        auto* block = static_cast<float*>(::operator new(sizeof(float) * size_t(floats), std::align_val_t(64)));
        if (classTables[q]) {
            std::copy(classTables[q], classTables[q] + classBlockFloats[q], block);
            ::operator delete(classTables[q], std::align_val_t(64));
        }
        classTables[q] = block;
        classBlockFloats[q] = floats;
    }
#else
    (void)part;
#endif
    return classTables[q];
}

// The floats class q's memory holds.
int64_t classFloats(int q)
{
#if defined(TINYSONG_FILTER_CLASS_BLOCKS)
    return classBlockFloats[q];
#else
    (void)q;
    return filterClassSize;
#endif
}

} // namespace

void buildFilterClasses(const int* classes, int count)
{
    prepareFilterBank();
    TaskLockScope lock(buildLock);
    // Each class at most once, so at most filterClassCount of them: no allocation.
    int missing[filterClassCount];
    int missingCount = 0;
    for (int k = 0; k < count; ++k) {
        const int q = classes[k];
        if (q >= 0 && q < filterClassCount && !detail::filterClassReady[q].load(std::memory_order_relaxed) &&
            std::find(missing, missing + missingCount, q) == missing + missingCount)
            missing[missingCount++] = q;
    }
    if (missingCount == 0)
        return;
    float* tables[filterClassCount];
    for (int k = 0; k < missingCount; ++k)
        tables[k] = classTable(missing[k], playbackPart);
    computeClassParts(tables, missing, missingCount, 0, playbackPart);
    for (int q : std::span(missing, size_t(missingCount))) {
        if (playbackPart == TablePart::whole)
            detail::filterClassComplete[q].store(true, std::memory_order_release);
        detail::filterClassReady[q].store(true, std::memory_order_release);
    }
}

void buildFilterBank()
{
    int all[filterClassCount];
    for (int q = 0; q < filterClassCount; ++q)
        all[q] = q;
    buildFilterClasses(all, filterClassCount);
}

bool filterClassBuilt(int q)
{
    return q >= 0 && q < filterClassCount && detail::filterClassReady[q].load(std::memory_order_acquire);
}

int filterClassesBuiltOnFirstUse()
{
    return firstUseBuilds.load(std::memory_order_relaxed);
}

void discardFilterClassesForTesting()
{
    TaskLockScope lock(buildLock);
    for (int q = 0; q < filterClassCount; ++q) {
        if (!detail::filterClassReady[q].load(std::memory_order_relaxed))
            continue;
        detail::filterClassReady[q].store(false, std::memory_order_release);
        detail::filterClassComplete[q].store(false, std::memory_order_release);
        std::fill(classTables[q], classTables[q] + classFloats(q), std::numeric_limits<float>::quiet_NaN());
    }
}

namespace detail {

std::atomic<bool> filterClassReady[filterClassCount];
std::atomic<bool> filterClassComplete[filterClassCount];

// On the calling thread (the player's, during playback): no threads to start and nothing to
// allocate, as the memory is reserved and the window prototype was built by prepareFilterBank.
void buildFilterClassOnFirstUse(int q)
{
    if (q < 0 || q >= filterClassCount)
        return;
    prepareFilterBank();
    TaskLockScope lock(buildLock);
    if (filterClassReady[q].load(std::memory_order_relaxed))
        return; // another thread built it meanwhile
    computeClassHere(classTable(q, playbackPart), q, playbackPart);
    if (playbackPart == TablePart::whole)
        filterClassComplete[q].store(true, std::memory_order_release);
    filterClassReady[q].store(true, std::memory_order_release);
    firstUseBuilds.fetch_add(1, std::memory_order_relaxed);
}

// The rows above phase 2048 are copies of their mirrors below (and one computed tap each):
// about 1 MB written and 2,047 sines, on the calling thread, once per class.
void completeFilterClassOnFirstUse(int q)
{
    if (q < 0 || q >= filterClassCount)
        return;
    prepareFilterBank();
    TaskLockScope lock(buildLock);
    if (filterClassComplete[q].load(std::memory_order_relaxed))
        return;
    const bool lowerBuilt = filterClassReady[q].load(std::memory_order_relaxed);
    computeClassHere(classTable(q, TablePart::whole), q, lowerBuilt ? TablePart::upperHalf : TablePart::whole);
    filterClassComplete[q].store(true, std::memory_order_release);
    filterClassReady[q].store(true, std::memory_order_release);
}

} // namespace detail

const float* filterRow(int q, int p)
{
    if (p > halfPhase)
        completeFilterClass(q);
    return classTables[q] + int64_t(p) * filterTapCount;
}

float dot128(const float* samples, const float* row)
{
    float total = 0.0f;
    for (int block = 0; block < 16; ++block) {
        const float* x = samples + block * 8;
        const float* c = row + block * 8;
        float sum = x[0] * c[0];
        for (int j = 1; j < 8; ++j)
            sum += x[j] * c[j];
        total += sum;
    }
    return total;
}

float polyphaseRead(const float* plane, int32_t i, uint32_t f, int q)
{
    ensureFilterClass(q);
    const uint32_t p = f >> 20;
    const float y0 = dot128(plane + i - 64, filterRow(q, int(p)));
    const uint32_t low = f & 0xFFFFF;
    if (low == 0)
        return y0;
    // The next phase row; past phase 4095 it is phase 0 of the next frame.
    const uint32_t nextF = f + 0x100000;
    const int32_t nextI = nextF < f ? i + 1 : i;
    const float y1 = dot128(plane + nextI - 64, filterRow(q, int(nextF >> 20)));
    const float t = float(double(low) * 0x1p-20); // computed in double, rounded to float
    return y0 + (y1 - y0) * t;
}

} // namespace tinysong
