#include "mix/WindowPrototype.h"

#include "mix/MirroredTable.h"
#include "numeric/MathPath.h"
#include "numeric/ParallelTasks.h"
#include "numeric/VectorMath.h"

#include <array>
#include <cmath>

namespace tinysong {

namespace {

using namespace filtertable;

alignas(64) float windowTable[filterPhaseCount * filterTapCount];
RunOnceFlag windowOnce;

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

#if defined(TINYSONG_VECTOR_MATH)

// The vector helpers below are always inlined into the entry functions, so no 32-byte vector
// crosses a call boundary.
#pragma GCC diagnostic ignored "-Wpsabi"

// Four lanes a vector; the series below run sixteen arguments at a time, in four vectors.
typedef double FourDoubles __attribute__((vector_size(4 * sizeof(double))));
typedef long long FourMasks __attribute__((vector_size(4 * sizeof(long long))));
constexpr int besselGroup = 16;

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

__attribute__((target("avx2"))) void besselI0ManyQuickAvx2(const double* x, double* result, bool* uncertain, int count)
{
    besselI0ManyQuick(x, result, uncertain, count);
}

__attribute__((target("avx512f,avx512dq,avx512vl,tune=skylake-avx512"))) void besselI0ManyQuickAvx512(const double* x,
                                                                                                      double* result,
                                                                                                      bool* uncertain,
                                                                                                      int count)
{
    besselI0ManyQuick(x, result, uncertain, count);
}

#endif

// Each window value is float(besselI0(beta * sqrt(1 - x^2)) / besselI0(beta)). With the vector
// paths (x86-64) the series runs with multiplications (besselI0SixteenQuick); its quotient,
// within 2^-43 of the plain one, is kept where floatRoundingIsCertain shows it rounds to the
// same float (see numeric/VectorMath.h), and the rest, with the uncertain stops, take besselI0
// itself. Without them (TINYSONG_PLAIN_MATH, or another processor) every value takes besselI0.
void buildWindowTable()
{
    const double beta = kaiserBeta();
    const double i0Beta = besselI0(beta);
    auto computeTaps = [&](float* row, int p, int jBegin, int jEnd) {
        double argument[filterTapCount];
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
        double bessel[filterTapCount];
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
#else
        for (int k = 0; k < count; ++k)
            row[inside[k]] = float(besselI0(argument[k]) / i0Beta); // stored in single precision
#endif
    };
    runTasks(phaseGroupCount, coreCount(), [&](int group) { fillMirroredGroup(windowTable, group, computeTaps); });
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

} // namespace tinysong
