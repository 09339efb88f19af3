#include "module/PartialSineValues.h"

#include "numeric/CertainFloats.h"

#include <cfloat>
#include <cmath>

namespace tinysong {

namespace {

// The vector helpers are always inlined into the driver's entry functions, so no 32-byte
// vector crosses a call boundary.
#pragma GCC diagnostic ignored "-Wpsabi"

struct PartialSineMath {
    const double* theta;
    const double* exponent;
    double unit;
    double norm;

    // The plain chain in double, left to right; false when the value is past FLT_MAX or NaN.
    [[gnu::always_inline]] bool plain(int k, float& result) const
    {
        const double value = std::sin(theta[k]) * std::exp2(exponent[k]) * unit * norm;
        if (!(std::fabs(value) <= FLT_MAX))
            return false;
        result = float(value); // the only single-precision step
        return true;
    }

#if defined(TINYSONG_VECTOR_MATH)
    [[gnu::always_inline]] void guess(int first, int values, vectormath::FourDoubles (&value)[4],
                                      vectormath::FourWords (&usable)[4]) const
    {
        using namespace vectormath;
        // A short last block is padded with harmless values.
        double tTail[blockValues], eTail[blockValues];
        FourDoubles t[blockVectors], e[blockVectors], sine[blockVectors], power[blockVectors];
        loadBlock(blockInput(theta, first, values, 1.0, tTail), t);
        loadBlock(blockInput(exponent, first, values, 0.0, eTail), e);
        sineFour(t, sine, usable);
        exp2Four(e, power, usable);
        for (int v = 0; v < blockVectors; ++v)
            value[v] = sine[v] * power[v] * unit * norm; // the same chain as the plain one, left to right
    }
#endif
};

} // namespace

bool partialSineValuesOn(MathPath path, double margin, const double* theta, const double* exponent, double unit,
                         double norm, float* out, int count, int* recomputed)
{
    int plain = 0;
    const bool accepted =
        computeCertainFloats(path, margin, PartialSineMath{theta, exponent, unit, norm}, out, count, plain);
    if (recomputed)
        *recomputed += plain;
    return accepted;
}

bool partialSineValues(const double* theta, const double* exponent, double unit, double norm, float* out, int count)
{
#if defined(TINYSONG_VECTOR_MATH)
    return partialSineValuesOn(fastestMathPath(), vectormath::roundingMargin, theta, exponent, unit, norm, out, count,
                               nullptr);
#else
    return partialSineValuesOn(MathPath::plain, 0.0, theta, exponent, unit, norm, out, count, nullptr);
#endif
}

} // namespace tinysong
