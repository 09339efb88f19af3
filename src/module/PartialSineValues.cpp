/*
 * Computes float(sin(theta) × 2^exponent × unit × norm) for each index, either with a plain
 * double-precision loop or, when vector math is compiled in, with a 16-value block kernel built
 * for baseline, AVX2 and AVX-512 targets. The block kernel forms the same left-to-right product
 * from vector sines and powers. storeCertainFloats then stores the results, and the callback
 * recomputes a value the plain way through plainPartialSineValue. partialSineValuesOn picks the
 * kernel from a MathPath, and partialSineValues uses the fastest path with the default rounding
 * margin.
 */
#include "module/PartialSineValues.h"

#include "numeric/VectorMath.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace tinysong {

namespace {

// The plain chain in double, left to right; false when the value is past FLT_MAX or NaN.
inline bool plainPartialSineValue(double theta, double exponent, double unit, double norm, float& out)
{
    // The multiplication order must match the vector chain, so that both paths round the same
    // intermediate doubles.
    const double value = std::sin(theta) * std::exp2(exponent) * unit * norm;
    // Written as a negated <= so that NaN, for which every comparison is false, is rejected
    // together with infinities and overflow.
    if (!(std::fabs(value) <= FLT_MAX))
        return false;
    out = float(value); // the only single-precision step
    return true;
}

bool plainPartialSineValues(const double* theta, const double* exponent, double unit, double norm, float* out,
                            int count, int* recomputed)
{
    // On failure, out[0..k-1] is already written and recomputed is left unchanged.
    for (int k = 0; k < count; ++k) {
        if (!plainPartialSineValue(theta[k], exponent[k], unit, norm, out[k]))
            return false;
    }
    // Every value on this path is computed the plain way, so the whole count is added.
    if (recomputed)
        *recomputed += count;
    return true;
}

#if defined(TINYSONG_VECTOR_MATH)

// The vector helpers are always inlined into the entry functions, so no 32-byte vector crosses
// a call boundary.
#pragma GCC diagnostic ignored "-Wpsabi"

using vectormath::FourDoubles;
using vectormath::FourFloats;
using vectormath::FourWords;

constexpr int blockVectors = 4; // four vectors of four values side by side
constexpr int blockValues = 4 * blockVectors;

[[gnu::always_inline]] inline bool vectorPartialSineValues(const double* theta, const double* exponent, double unit,
                                                           double norm, float* out, int count, double margin,
                                                           int* recomputed)
{
    int plain = 0;
    for (int first = 0; first < count; first += blockValues) {
        // The last block may be short; for count 37 the blocks hold 16, 16 and 5 values.
        const int values = count - first < blockValues ? count - first : blockValues;
        const double* t0 = theta + first;
        const double* e0 = exponent + first;
        // A short last block is copied out with harmless values after its end.
        double tTail[blockValues], eTail[blockValues];
        // Copying into local arrays keeps the 4×4 loads below from reading past the caller's
        // arrays; 2^0 = 1 gives the padding lanes a finite power.
        if (values < blockValues) {
            for (int k = 0; k < blockValues; ++k) {
                tTail[k] = k < values ? t0[k] : 1.0;
                eTail[k] = k < values ? e0[k] : 0.0;
            }
            t0 = tTail;
            e0 = eTail;
        }
        FourDoubles t[blockVectors], e[blockVectors], sine[blockVectors], power[blockVectors];
        FourWords usable[blockVectors];
        for (int v = 0; v < blockVectors; ++v) {
            std::memcpy(&t[v], t0 + 4 * v, sizeof t[v]);
            std::memcpy(&e[v], e0 + 4 * v, sizeof e[v]);
            // The lane mask starts with every lane set and is passed to both the sine and the
            // power functions.
            usable[v] = FourWords{-1, -1, -1, -1};
        }
        vectormath::sineFour(t, sine, usable);
        vectormath::exp2Four(e, power, usable);
        FourDoubles value[blockVectors];
        for (int v = 0; v < blockVectors; ++v)
            value[v] = sine[v] * power[v] * unit * norm; // the same chain as the plain one, left to right
        // Only `values` outputs are stored, and the callback indexes the caller's original arrays,
        // never the padded copies.
        const bool finite = vectormath::storeCertainFloats(value, usable, out + first, values, margin, plain, [&](int k) {
            return plainPartialSineValue(theta[first + k], exponent[first + k], unit, norm, out[first + k]);
        });
        // Blocks before this one are already written, and recomputed is not increased on failure.
        if (!finite)
            return false;
    }
    if (recomputed)
        *recomputed += plain;
    return true;
}

bool baselinePartialSineValues(const double* theta, const double* exponent, double unit, double norm, float* out,
                               int count, double margin, int* recomputed)
{
    return vectorPartialSineValues(theta, exponent, unit, norm, out, count, margin, recomputed);
}

// The same inlined body is compiled here with AVX2 enabled; always_inline makes the vector helpers
// take on this target.
__attribute__((target("avx2,tune=haswell"))) bool avx2PartialSineValues(const double* theta, const double* exponent, double unit,
                                                           double norm, float* out, int count, double margin,
                                                           int* recomputed)
{
    return vectorPartialSineValues(theta, exponent, unit, norm, out, count, margin, recomputed);
}

__attribute__((target("avx512f,avx512dq,avx512vl,tune=skylake-avx512"))) bool
avx512PartialSineValues(const double* theta, const double* exponent, double unit, double norm, float* out, int count,
                        double margin, int* recomputed)
{
    return vectorPartialSineValues(theta, exponent, unit, norm, out, count, margin, recomputed);
}

#endif

} // namespace

// Any path other than the three vector ones, or a build without vector math, uses the plain loop,
// where margin has no effect.
bool partialSineValuesOn(MathPath path, double margin, const double* theta, const double* exponent, double unit,
                         double norm, float* out, int count, int* recomputed)
{
#if defined(TINYSONG_VECTOR_MATH)
    if (path == MathPath::avx512)
        return avx512PartialSineValues(theta, exponent, unit, norm, out, count, margin, recomputed);
    if (path == MathPath::avx2)
        return avx2PartialSineValues(theta, exponent, unit, norm, out, count, margin, recomputed);
    if (path == MathPath::vector)
        return baselinePartialSineValues(theta, exponent, unit, norm, out, count, margin, recomputed);
#else
    (void)path;
    (void)margin;
#endif
    return plainPartialSineValues(theta, exponent, unit, norm, out, count, recomputed);
}

bool partialSineValues(const double* theta, const double* exponent, double unit, double norm, float* out, int count)
{
#if defined(TINYSONG_VECTOR_MATH)
    return partialSineValuesOn(fastestMathPath(), vectormath::roundingMargin, theta, exponent, unit, norm, out, count,
                               nullptr);
#else
    return plainPartialSineValues(theta, exponent, unit, norm, out, count, nullptr);
#endif
}

} // namespace tinysong
