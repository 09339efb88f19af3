/*
 * Computes filter coefficients window × sin(a) / (πd), rounded to float, either one at a time with
 * std::sin or sixteen at a time with the vector sine of VectorMath.h. windowedSincsOn picks
 * between the plain loop and three copies of one inlined vector routine, each compiled for a
 * different instruction set. windowedSincs calls it with the fastest path and the default margin.
 * The vector routine hands each block's products and lane mask to storeCertainFloats, together
 * with a callback that writes a value by the plain chain. The return value is what that counting
 * gives, or count itself on the plain loop.
 */
#include "mix/WindowedSinc.h"

#include "numeric/VectorMath.h"

#include <cmath>
#include <cstring>

namespace tinysong {

namespace {

// The plain chain: the window widened to double, the product rounded once to float.
inline float plainWindowedSinc(double argument, double distancePi, float window)
{
    return float(double(window) * (std::sin(argument) / distancePi));
}

// Every value here takes the C library's sin, so the count returned is count itself.
int plainWindowedSincs(const double* argument, const double* distancePi, const float* window, float* out, int count)
{
    for (int k = 0; k < count; ++k)
        out[k] = plainWindowedSinc(argument[k], distancePi[k], window[k]);
    return count;
}

#if defined(TINYSONG_VECTOR_MATH)

// The vector helpers are always inlined into the entry functions, so no 32-byte vector crosses
// a call boundary.
#pragma GCC diagnostic ignored "-Wpsabi"

using vectormath::FourDoubles;
using vectormath::FourFloats;
using vectormath::FourWords;

constexpr int blockVectors = 4; // four vectors of four values side by side
// A block is 16 values. For count 20 the loop runs at first 0 with 16 values and at first 16 with
// 4; the second block is padded to 16 from the tail arrays.
constexpr int blockValues = 4 * blockVectors;

[[gnu::always_inline]] inline int vectorWindowedSincs(const double* argument, const double* distancePi,
                                                      const float* window, float* out, int count, double margin)
{
    int recomputed = 0;
    for (int first = 0; first < count; first += blockValues) {
        const int values = count - first < blockValues ? count - first : blockValues;
        const double* a0 = argument + first;
        const double* d0 = distancePi + first;
        const float* w0 = window + first;
        // A short last block is copied out with harmless values (a window of 0) after its end.
        double aTail[blockValues], dTail[blockValues];
        float wTail[blockValues];
        // The padding lets the loads below always read whole vectors of four without running past
        // the end of the caller's arrays.
        if (values < blockValues) {
            for (int k = 0; k < blockValues; ++k) {
                aTail[k] = k < values ? a0[k] : 1.0;
                dTail[k] = k < values ? d0[k] : 1.0;
                wTail[k] = k < values ? w0[k] : 0.0f;
            }
            a0 = aTail;
            d0 = dTail;
            w0 = wTail;
        }
        FourDoubles a[blockVectors], sine[blockVectors];
        FourWords usable[blockVectors];
        for (int v = 0; v < blockVectors; ++v) {
            std::memcpy(&a[v], a0 + 4 * v, sizeof a[v]);
            // Every lane starts marked usable, with all bits set, and sineFour receives the mask
            // along with the arguments.
            usable[v] = FourWords{-1, -1, -1, -1};
        }
        vectormath::sineFour(a, sine, usable);
        FourDoubles value[blockVectors];
        for (int v = 0; v < blockVectors; ++v) {
            FourDoubles d;
            FourFloats w;
            std::memcpy(&d, d0 + 4 * v, sizeof d);
            std::memcpy(&w, w0 + 4 * v, sizeof w);
            // The same chain as the plain one: the window widened to double (exact), times the quotient.
            value[v] = __builtin_convertvector(w, FourDoubles) * (sine[v] / d);
        }
        // The callback reads the caller's own arrays at index first + k, not the tail copies, and
        // writes straight into out. recomputed is handed to storeCertainFloats, and its final
        // value is what this function returns.
        vectormath::storeCertainFloats(value, usable, out + first, values, margin, recomputed, [&](int k) {
            out[first + k] = plainWindowedSinc(argument[first + k], distancePi[first + k], window[first + k]);
            return true;
        });
    }
    return recomputed;
}

// The three entry points share one body, inlined into each so that it is compiled for that
// function's target instruction set. The baseline one uses the build's default flags.
int baselineWindowedSincs(const double* argument, const double* distancePi, const float* window, float* out,
                          int count, double margin)
{
    return vectorWindowedSincs(argument, distancePi, window, out, count, margin);
}

__attribute__((target("avx2,tune=haswell"))) int avx2WindowedSincs(const double* argument, const double* distancePi,
                                                      const float* window, float* out, int count, double margin)
{
    return vectorWindowedSincs(argument, distancePi, window, out, count, margin);
}

__attribute__((target("avx512f,avx512dq,avx512vl,tune=skylake-avx512"))) int
avx512WindowedSincs(const double* argument, const double* distancePi, const float* window, float* out, int count,
                    double margin)
{
    return vectorWindowedSincs(argument, distancePi, window, out, count, margin);
}

#endif

} // namespace

// Any path not matched here, plain included, ends in the plain loop. So does every path in a build
// without TINYSONG_VECTOR_MATH, and margin is then unused.
int windowedSincsOn(MathPath path, double margin, const double* argument, const double* distancePi,
                    const float* window, float* out, int count)
{
#if defined(TINYSONG_VECTOR_MATH)
    if (path == MathPath::avx512)
        return avx512WindowedSincs(argument, distancePi, window, out, count, margin);
    if (path == MathPath::avx2)
        return avx2WindowedSincs(argument, distancePi, window, out, count, margin);
    if (path == MathPath::vector)
        return baselineWindowedSincs(argument, distancePi, window, out, count, margin);
#else
    (void)path;
    (void)margin;
#endif
    return plainWindowedSincs(argument, distancePi, window, out, count);
}

int windowedSincs(const double* argument, const double* distancePi, const float* window, float* out, int count)
{
#if defined(TINYSONG_VECTOR_MATH)
    // The path is chosen on every call from fastestMathPath, with the default rounding margin.
    return windowedSincsOn(fastestMathPath(), vectormath::roundingMargin, argument, distancePi, window, out, count);
#else
    return plainWindowedSincs(argument, distancePi, window, out, count);
#endif
}

} // namespace tinysong
