#include "mix/WindowedSinc.h"

#include "numeric/CertainFloats.h"

#include <cmath>

namespace tinysong {

namespace {

// The vector helpers are always inlined into the driver's entry functions, so no 32-byte
// vector crosses a call boundary.
#pragma GCC diagnostic ignored "-Wpsabi"

struct WindowedSincMath {
    const double* argument;
    const double* distancePi;
    const float* window;

    // The plain chain: the window widened to double, the product rounded once to float.
    [[gnu::always_inline]] bool plain(int k, float& result) const
    {
        result = float(double(window[k]) * (std::sin(argument[k]) / distancePi[k]));
        return true;
    }

#if defined(TINYSONG_VECTOR_MATH)
    [[gnu::always_inline]] void guess(int first, int values, vectormath::FourDoubles (&value)[4],
                                      vectormath::FourWords (&usable)[4]) const
    {
        using namespace vectormath;
        // A short last block is padded with harmless values (a window of 0).
        double aTail[blockValues], dTail[blockValues];
        float wTail[blockValues];
        const double* d0 = blockInput(distancePi, first, values, 1.0, dTail);
        const float* w0 = blockInput(window, first, values, 0.0f, wTail);
        FourDoubles a[blockVectors], sine[blockVectors];
        loadBlock(blockInput(argument, first, values, 1.0, aTail), a);
        sineFour(a, sine, usable);
        for (int v = 0; v < blockVectors; ++v) {
            FourDoubles d;
            FourFloats w;
            __builtin_memcpy(&d, d0 + 4 * v, sizeof d);
            __builtin_memcpy(&w, w0 + 4 * v, sizeof w);
            // The same chain as the plain one: the window widened to double (exact), times the quotient.
            value[v] = __builtin_convertvector(w, FourDoubles) * (sine[v] / d);
        }
    }
#endif
};

} // namespace

int windowedSincsOn(MathPath path, double margin, const double* argument, const double* distancePi, const float* window,
                    float* out, int count)
{
    int recomputed = 0;
    computeCertainFloats(path, margin, WindowedSincMath{argument, distancePi, window}, out, count, recomputed);
    return recomputed;
}

int windowedSincs(const double* argument, const double* distancePi, const float* window, float* out, int count)
{
#if defined(TINYSONG_VECTOR_MATH)
    return windowedSincsOn(fastestMathPath(), vectormath::roundingMargin, argument, distancePi, window, out, count);
#else
    return windowedSincsOn(MathPath::plain, 0.0, argument, distancePi, window, out, count);
#endif
}

} // namespace tinysong
