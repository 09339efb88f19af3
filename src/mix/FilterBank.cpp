#include "mix/FilterBank.h"

#include "base/FloatingPointMode.h"
#include "base/OwnedArray.h"
#include "mix/PolyphaseKernels.h"
#include "mix/WindowedSinc.h"
#include "numeric/MathPath.h"
#include "numeric/ParallelTasks.h"
#include "numeric/VectorMath.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <new>
#include <span>

namespace tinysong {

int64_t filterBankSteps[filterClassCount];

namespace {

constexpr double pi = 3.141592653589793;
constexpr double phaseScale = 0.000244140625; // 1 / 4096
constexpr int halfPhase = filterPhaseCount / 2;
constexpr int phaseGroupCount = 16; // the unit of parallel work: 1/16 of a class

alignas(64) float windowTable[filterPhaseCount * filterTapCount];
RunOnceFlag windowOnce;

float* bankStorage; // 256 MB reserved by prepareFilterBank and never released
RunOnceFlag prepareOnce;
TaskLock buildLock; // one build at a time, so a class is never written by two builders
std::atomic<int> firstUseBuilds;

// Distance of tap j from the evaluation point at phase p: j - 63.5 - p/4096. Every step is
// exact in double (at most 12 fraction bits), so mirrored taps give exactly negated distances.
inline double tapDistance(int p, int j)
{
    return double(j) - (p * phaseScale - 0.5) - 64.0;
}

int threadsFor(int threadCount)
{
    return threadCount > 0 ? threadCount : coreCount();
}

// What a build fills in: a whole table, the rows up to phase 2048 (all that the fast kernels
// read), or the rows above, from their mirrors among those.
enum class TablePart { whole, lowerHalf, upperHalf };

// Fills the phases of one group of a 4096 x 128 table whose rows are mirror images: tap j of
// phase p stands at distance d, tap 128 - j of phase 4096 - p at exactly -d (p in 1..4095,
// j in 1..127); row 0 mirrors onto itself as j <-> 127 - j, row 2048 as j <-> 128 - j. The
// window depends on d only through x * x, the sinc is sin(-a) / (-b) == sin(a) / b because the
// C library's sine is exactly odd (it works on |x| and copies the sign back; the bit-for-bit
// tests against the plain formula keep watch over that). So each mirrored value is computed
// once and copied, which halves the sines. Only tap 0 of the rows above 2048 has no partner
// and is computed directly. Group g covers phases 128*g .. 128*g + 127 and their mirrors; the
// last group also covers phase 2048.
template <typename TapRange>
void fillMirroredGroup(float* table, int group, const TapRange& computeTaps, TablePart part = TablePart::whole)
{
    const bool lower = part != TablePart::upperHalf;
    const bool upper = part != TablePart::lowerHalf;
    const int first = group * (halfPhase / phaseGroupCount);
    const int last = (group == phaseGroupCount - 1) ? halfPhase : first + halfPhase / phaseGroupCount - 1;
    for (int p = first; p <= last; ++p) {
        float* row = table + int64_t(p) * filterTapCount;
        if (p == 0) {
            if (lower) {
                computeTaps(row, p, 0, 64);
                for (int j = 0; j < 64; ++j)
                    row[127 - j] = row[j];
            }
        } else if (p == halfPhase) {
            if (lower) {
                computeTaps(row, p, 0, 65);
                for (int j = 1; j < 64; ++j)
                    row[128 - j] = row[j];
            }
        } else {
            if (lower)
                computeTaps(row, p, 0, filterTapCount);
            if (upper) {
                float* mirror = table + int64_t(filterPhaseCount - p) * filterTapCount;
                computeTaps(mirror, filterPhaseCount - p, 0, 1);
                for (int j = 1; j < filterTapCount; ++j)
                    mirror[128 - j] = row[j];
            }
        }
    }
}

// The Kaiser beta for a stop-band attenuation of 24 bits.
double kaiserBeta()
{
    // log10 formed as ln(x) * 0.4342944819: A = 144.49439791762904.
    const double attenuation = -20.0 * (std::log(std::pow(2.0, -24.0)) * 0.4342944819);
    if (attenuation > 50.0)
        return 0.1102 * (attenuation - 8.7); // 14.964542650522723
    if (attenuation > 21.0)
        return 0.5842 * std::pow(attenuation - 21.0, 0.4) + 0.07886 * (attenuation - 21.0);
    return 0.0;
}

// The vector helpers below are always inlined into the entry functions, so no 32-byte vector
// crosses a call boundary.
#pragma GCC diagnostic ignored "-Wpsabi"

// Four lanes a vector; the series below run sixteen arguments at a time, in four vectors.
typedef double FourDoubles __attribute__((vector_size(4 * sizeof(double))));
typedef long long FourMasks __attribute__((vector_size(4 * sizeof(long long))));
constexpr int besselGroup = 16;

#if !defined(TINYSONG_VECTOR_MATH) && !defined(TINYSONG_PLAIN_MATH)

// besselI0 of many arguments side by side: every lane runs exactly the series of besselI0 and
// stops at its own term (a stopped lane keeps its sum while the others go on), so each result
// has the bits of besselI0. Sixteen lanes in four vectors: the series is a chain of dependent
// multiplications, and four independent chains keep the multipliers busy.
[[gnu::always_inline]] inline void besselI0Sixteen(const FourDoubles (&x)[4], FourMasks (&running)[4],
                                                   FourDoubles (&sum)[4])
{
    FourDoubles term[4], h[4];
    for (int v = 0; v < 4; ++v) {
        sum[v] = FourDoubles{1.0, 1.0, 1.0, 1.0};
        term[v] = sum[v];
        h[v] = x[v] * 0.5;
    }
    for (int k = 1;; ++k) {
        FourMasks any = {0, 0, 0, 0};
        for (int v = 0; v < 4; ++v) {
            const FourDoubles u = h[v] / double(k);
            const FourDoubles nextTerm = term[v] * u * u;
            const FourDoubles nextSum = sum[v] + nextTerm;
            term[v] = running[v] ? nextTerm : term[v];
            sum[v] = running[v] ? nextSum : sum[v];
            running[v] = running[v] & ~(nextTerm < nextSum * 1e-06);
            any |= running[v];
        }
        if ((any[0] | any[1] | any[2] | any[3]) == 0)
            return;
    }
}

[[gnu::always_inline]] inline void besselI0Many(const double* x, double* result, int count)
{
    for (int first = 0; first < count; first += besselGroup) {
        FourDoubles arguments[4] = {};
        FourMasks running[4] = {};
        for (int l = 0; l < besselGroup && first + l < count; ++l) {
            arguments[l / 4][l % 4] = x[first + l];
            running[l / 4][l % 4] = -1;
        }
        FourDoubles sums[4];
        besselI0Sixteen(arguments, running, sums);
        for (int l = 0; l < besselGroup && first + l < count; ++l)
            result[first + l] = sums[l / 4][l % 4];
    }
}

void besselI0ManyBaseline(const double* x, double* result, int count)
{
    besselI0Many(x, result, count);
}

__attribute__((target("avx2"))) void besselI0ManyAvx2(const double* x, double* result, int count)
{
    besselI0Many(x, result, count);
}

#elif defined(TINYSONG_VECTOR_MATH)

// 1/k for the series below, each rounded once.
constexpr int quickTermLimit = 64;
constexpr auto inverseOf = [] {
    std::array<double, quickTermLimit> inverse{};
    for (int k = 1; k < quickTermLimit; ++k)
        inverse[size_t(k)] = 1.0 / k;
    return inverse;
}();

// The series of besselI0 with each quotient h / k taken as h * (1/k): multiplications where
// besselI0 divides, so its sums differ from besselI0's by a few ulps, and the window values
// made from them are kept only where that provably changes nothing (see buildWindowTable).
// A lane is marked uncertain where its stopping test (term < sum * 1e-6) might have gone the
// other way in besselI0, or where it runs past quickTermLimit terms.
//
// Error sum, term k against besselI0's: h * (1/k) is within 1.5 * 2^-52 of besselI0's h / k;
// each term multiplies two of them and rounds twice on either side, so term k is within
// 5k * 2^-52 < 2^-43.6 (k < 64), and the sums of these positive terms, rounded k times, within
// 2^-43 of besselI0's. The stopping test compares term and threshold, each that close: it can
// only differ where they lie within 2^-42 of each other; 2^-40 is asked for.
[[gnu::always_inline]] inline void besselI0SixteenQuick(const FourDoubles (&x)[4], FourMasks (&running)[4],
                                                        FourDoubles (&sum)[4], FourMasks (&uncertain)[4])
{
    FourDoubles term[4], h[4];
    for (int v = 0; v < 4; ++v) {
        sum[v] = FourDoubles{1.0, 1.0, 1.0, 1.0};
        term[v] = sum[v];
        h[v] = x[v] * 0.5;
        uncertain[v] = FourMasks{0, 0, 0, 0};
    }
    for (int k = 1; k < quickTermLimit; ++k) {
        FourMasks any = {0, 0, 0, 0};
        for (int v = 0; v < 4; ++v) {
            const FourDoubles u = h[v] * inverseOf[size_t(k)];
            const FourDoubles nextTerm = term[v] * u * u;
            const FourDoubles nextSum = sum[v] + nextTerm;
            const FourDoubles threshold = nextSum * 1e-06;
            const FourDoubles gap = nextTerm - threshold;
            uncertain[v] |= running[v] & ((gap < 0.0 ? -gap : gap) <= nextTerm * 0x1p-40);
            term[v] = running[v] ? nextTerm : term[v];
            sum[v] = running[v] ? nextSum : sum[v];
            running[v] = running[v] & ~(nextTerm < threshold);
            any |= running[v];
        }
        if ((any[0] | any[1] | any[2] | any[3]) == 0)
            return;
    }
    for (int v = 0; v < 4; ++v)
        uncertain[v] |= running[v];
}

[[gnu::always_inline]] inline void besselI0ManyQuick(const double* x, double* result, bool* uncertain, int count)
{
    for (int first = 0; first < count; first += besselGroup) {
        FourDoubles arguments[4] = {};
        FourMasks running[4] = {};
        for (int l = 0; l < besselGroup && first + l < count; ++l) {
            arguments[l / 4][l % 4] = x[first + l];
            running[l / 4][l % 4] = -1;
        }
        FourDoubles sums[4];
        FourMasks unsure[4];
        besselI0SixteenQuick(arguments, running, sums, unsure);
        for (int l = 0; l < besselGroup && first + l < count; ++l) {
            result[first + l] = sums[l / 4][l % 4];
            uncertain[first + l] = unsure[l / 4][l % 4] != 0;
        }
    }
}

void besselI0ManyQuickBaseline(const double* x, double* result, bool* uncertain, int count)
{
    besselI0ManyQuick(x, result, uncertain, count);
}

__attribute__((target("avx2"))) void besselI0ManyQuickAvx2(const double* x, double* result, bool* uncertain,
                                                           int count)
{
    besselI0ManyQuick(x, result, uncertain, count);
}

__attribute__((target("avx512f,avx512dq,avx512vl,tune=skylake-avx512"))) void
besselI0ManyQuickAvx512(const double* x, double* result, bool* uncertain, int count)
{
    besselI0ManyQuick(x, result, uncertain, count);
}

#endif

// Each window value is float(besselI0(beta * sqrt(1 - x^2)) / besselI0(beta)). On x86-64 the
// series runs with multiplications (besselI0SixteenQuick); its quotient, within 2^-43 of the
// plain one, is kept where floatRoundingIsCertain shows it rounds to the same float (see
// numeric/VectorMath.h), and the rest, with the uncertain stops, take besselI0 itself.
void buildWindowTable()
{
    const double beta = kaiserBeta();
    const double i0Beta = besselI0(beta);
    auto computeTaps = [&](float* row, int p, int jBegin, int jEnd) {
        double argument[filterTapCount];
        double bessel[filterTapCount];
        int inside[filterTapCount]; // the taps with |x| < 1; the window is 0 elsewhere
        int count = 0;
        for (int j = jBegin; j < jEnd; ++j) {
            const double x = tapDistance(p, j) * 0.015625;
            row[j] = 0.0f;
            if (std::fabs(x) < 1.0) {
                argument[count] = beta * std::sqrt(1.0 - x * x);
                inside[count++] = j;
            }
        }
#if defined(TINYSONG_VECTOR_MATH)
        static const bool avx512 = fastestMathPath() == MathPath::avx512;
        static const bool avx2 = avx512 || fastestMathPath() == MathPath::avx2;
        bool uncertain[filterTapCount];
        if (avx512)
            besselI0ManyQuickAvx512(argument, bessel, uncertain, count);
        else if (avx2)
            besselI0ManyQuickAvx2(argument, bessel, uncertain, count);
        else
            besselI0ManyQuickBaseline(argument, bessel, uncertain, count);
        for (int k = 0; k < count; ++k) {
            const double value = bessel[k] / i0Beta;
            if (uncertain[k] || !vectormath::floatRoundingIsCertain(value))
                row[inside[k]] = float(besselI0(argument[k]) / i0Beta); // stored in single precision
            else
                row[inside[k]] = float(value);
        }
#elif defined(TINYSONG_PLAIN_MATH)
        (void)bessel;
        for (int k = 0; k < count; ++k)
            row[inside[k]] = float(besselI0(argument[k]) / i0Beta); // stored in single precision
#else
#if defined(TINYSONG_SSE2_ONLY)
        constexpr bool avx2 = false;
#else
        static const bool avx2 = processorHasAvx2();
#endif
        if (avx2)
            besselI0ManyAvx2(argument, bessel, count);
        else
            besselI0ManyBaseline(argument, bessel, count);
        for (int k = 0; k < count; ++k)
            row[inside[k]] = float(bessel[k] / i0Beta); // stored in single precision
#endif
    };
    runTasks(phaseGroupCount, threadsFor(0),
             [&](int group) { fillMirroredGroup(windowTable, group, computeTaps); });
}

double classRatio(int q)
{
    return q == 0 ? 1.0 : std::pow(2.0, q / 12.0);
}

// One phase group of one class. The distances and arguments are plain double arithmetic; the
// windowed sincs come from windowedSincs, which gives every coefficient the bits of the plain
// formula with the C library's sin.
void computeClassGroup(float* classTable, const float* window, double inverseRatio, int group,
                       TablePart part = TablePart::whole)
{
    auto computeTaps = [&](float* row, int p, int jBegin, int jEnd) {
        alignas(64) double distancePi[filterTapCount];
        alignas(64) double argument[filterTapCount];
        for (int j = jBegin; j < jEnd; ++j) {
            distancePi[j] = pi * tapDistance(p, j);
            argument[j] = distancePi[j] * inverseRatio; // the argument pi * d * (1/r)
        }
        const float* windowRow = window + int64_t(p) * filterTapCount;
        windowedSincs(argument + jBegin, distancePi + jBegin, windowRow + jBegin, row + jBegin, jEnd - jBegin);
        // d itself is exact, so |d| < 1e-10 only at the centre tap of phase 2048 (where the
        // sinc above divided 0 by 0): there the sinc is its limit 1/r.
        constexpr int centreTap = filterTapCount / 2;
        if (p == halfPhase && jBegin <= centreTap && centreTap < jEnd)
            row[centreTap] = float(double(windowRow[centreTap]) * inverseRatio);
    };
    fillMirroredGroup(classTable, group, computeTaps, part);
}

// Where playback runs the fast kernels, a build fills only the rows they read; the exact
// kernels read whole rows, so an exact build fills whole classes at once.
#if defined(TINYSONG_EXACT_DOT)
constexpr TablePart playbackPart = TablePart::whole;
#else
constexpr TablePart playbackPart = TablePart::lowerHalf;
#endif

void computeClassParts(float* bank, const int* classes, int count, int threadCount, TablePart part)
{
    const float* window = windowPrototype();
    OwnedArray<double> inverseRatios{size_t(count)};
    for (int k = 0; k < count; ++k)
        inverseRatios[k] = 1.0 / classRatio(classes[k]);
    runTasks(count * phaseGroupCount, threadsFor(threadCount), [&](int task) {
        const int k = task / phaseGroupCount;
        float* classTable = bank + classes[k] * filterClassSize;
        computeClassGroup(classTable, window, inverseRatios[k], task % phaseGroupCount, part);
    });
}

// Builds (part of) class q on the calling thread; the build lock is held.
void computeClassHere(int q, TablePart part)
{
    DeviceFloatingPointMode mode;
    float* classTable = bankStorage + q * filterClassSize;
    const double inverseRatio = 1.0 / classRatio(q);
    for (int group = 0; group < phaseGroupCount; ++group)
        computeClassGroup(classTable, windowPrototype(), inverseRatio, group, part);
}

} // namespace

double besselI0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    const double h = x * 0.5;
    for (int k = 1;; ++k) {
        const double u = h / k;
        term = term * u * u;
        sum = sum + term;
        if (term < sum * 1e-06)
            return sum;
    }
}

const float* windowPrototype()
{
    runOnce(windowOnce, buildWindowTable);
    return windowTable;
}

void computeFilterClasses(float* bank, const int* classes, int count, int threadCount)
{
    computeClassParts(bank, classes, count, threadCount, TablePart::whole);
}

void prepareFilterBank()
{
    runOnce(prepareOnce, [] {
        windowPrototype();
        for (int q = 0; q < filterClassCount; ++q) {
            // r * 2^32 rounded to the nearest integer, halves to even.
            filterBankSteps[q] = int64_t(std::nearbyint(classRatio(q) * 4294967296.0));
        }
        // Reserved, not touched: only the classes that get built become resident.
        const size_t bytes = sizeof(float) * size_t(filterClassCount) * size_t(filterClassSize);
        bankStorage = static_cast<float*>(::operator new(bytes, std::align_val_t(64)));
    });
}

void buildFilterClasses(const int* classes, int count)
{
    prepareFilterBank();
    std::lock_guard<TaskLock> lock(buildLock);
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
    computeClassParts(bankStorage, missing, missingCount, 0, playbackPart);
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
    std::lock_guard<TaskLock> lock(buildLock);
    for (int q = 0; q < filterClassCount; ++q) {
        if (!detail::filterClassReady[q].load(std::memory_order_relaxed))
            continue;
        detail::filterClassReady[q].store(false, std::memory_order_release);
        detail::filterClassComplete[q].store(false, std::memory_order_release);
        float* classTable = bankStorage + q * filterClassSize;
        std::fill(classTable, classTable + filterClassSize, std::numeric_limits<float>::quiet_NaN());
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
    std::lock_guard<TaskLock> lock(buildLock);
    if (filterClassReady[q].load(std::memory_order_relaxed))
        return; // another thread built it meanwhile
    computeClassHere(q, playbackPart);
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
    std::lock_guard<TaskLock> lock(buildLock);
    if (filterClassComplete[q].load(std::memory_order_relaxed))
        return;
    const bool lowerBuilt = filterClassReady[q].load(std::memory_order_relaxed);
    computeClassHere(q, lowerBuilt ? TablePart::upperHalf : TablePart::whole);
    filterClassComplete[q].store(true, std::memory_order_release);
    filterClassReady[q].store(true, std::memory_order_release);
}

} // namespace detail

const float* filterRow(int q, int p)
{
    if (p > halfPhase)
        completeFilterClass(q);
    return bankStorage + (int64_t(q) * filterPhaseCount + p) * filterTapCount;
}

int filterClassForStep(int64_t step)
{
    // The bounds ascend, so the first class whose bound is at least the step is a lower bound.
    const int64_t* bound = std::lower_bound(filterBankSteps, filterBankSteps + filterClassCount, step);
    if (bound == filterBankSteps + filterClassCount)
        return 0; // beyond the last class: ratios above 2^(127/12)
    return int(bound - filterBankSteps);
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
