#pragma once

// Sine and 2^y of four doubles side by side, for the start-up tables whose every value is a
// short double chain over the C library's sin (and exp2) rounded to float once at the end:
// the filter coefficients and the partial streams' sine contributions. The table must hold the
// bits of the plain chain, so the fast functions are only a first guess that is kept where it
// provably rounds to the same float, and the plain chain is run for the rest.
//
// Why that is exact. Let v be the fast chain's double and v* the plain chain's double (with
// the C library). Below, the fast sine and 2^y are within 2^-49 relative of the true values
// (see each function for the sum); a decent C library is within 1 ulp (2^-52); every further
// multiplication or division in the chain adds at most 2^-53 on each side. A chain of a few
// steps thus keeps |v - v*| below 2^-46 |v|, and floatRoundingIsCertain asks for far more:
// that every double within 2^-36 |v| of v rounds to the same float as v (no midpoint between
// two floats lies that close to v). v* is one of them. The wide margin (2^10 times the bound)
// tolerates a C library that is hundreds of ulps off, and still leaves only about one value in
// 2^12 (those within 2^-36 of a midpoint between two floats) to the plain chain.
//
// The argument assumes rounding to nearest (the rendering mode, DeviceFloatingPointMode). No
// kept value passes through a subnormal, so flush-to-zero modes change nothing either.
//
// Everything is plain IEEE double arithmetic, rounded to nearest, without fused multiply-add
// (the project compiles with -ffp-contract=off), so the results are the same bits whether the
// compiler uses SSE2, AVX2 or AVX-512 instructions for the four lanes. Only x86-64 builds use
// it: the 32-bit Windows build computes the plain chain.

#if defined(__x86_64__) && defined(__SSE2_MATH__) && defined(__GNUC__) && !defined(TINYSONG_PLAIN_MATH)
#define TINYSONG_VECTOR_MATH 1
#endif

#if defined(TINYSONG_VECTOR_MATH)

#include <cfloat>

namespace tinysong::vectormath {

typedef double FourDoubles __attribute__((vector_size(4 * sizeof(double))));
typedef long long FourWords __attribute__((vector_size(4 * sizeof(long long))));
typedef float FourFloats __attribute__((vector_size(4 * sizeof(float))));

// Relative half-width of the interval that must round to one float (see above).
constexpr double roundingMargin = 0x1p-36;

// Adding and subtracting 1.5 * 2^52 rounds a double of magnitude below 2^51 to an integer,
// ties to even; the sum's low significand bits hold that integer in two's complement.
constexpr double roundingShift = 0x1.8p52;

// pi in two parts: the first has 33 significant bits, so k * piHigh is exact for |k| < 2^20;
// the second is the rest rounded to double (2^-86 absolute error).
constexpr double piHigh = 3.1415926534682512;
constexpr double piLow = 1.2154201013012384e-10;
constexpr double inversePi = 0.3183098861837907;

// Largest |x| the sine takes; beyond it the quotient k outgrows the exact product above.
constexpr double sineArgumentLimit = 0x1p19;
// Smallest reduced argument: closer to a multiple of pi the reduction's absolute error
// (below) would be a noticeable part of the result.
constexpr double sineSmallestReduced = 0x1p-10;

// The helpers are always inlined into the entry functions that use them (compiled for several
// instruction sets), so no 32-byte vector crosses a call boundary.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

[[gnu::always_inline]] inline FourDoubles splat(double x)
{
    return FourDoubles{x, x, x, x};
}

[[gnu::always_inline]] inline FourDoubles absolute(const FourDoubles& x)
{
    return x < 0.0 ? -x : x;
}

// sin(x) lane by lane, for N vectors of four. Clears the lanes of usable where the result is
// not within 2^-49 of the true sine: |x| beyond 2^19, x not finite, or x within 2^-10 of a
// multiple of pi.
//
// Error sum. x = k pi + y with k the nearest integer to x / pi, |y| <= pi/2 + 2^-50, and
// sin x = (-1)^k sin y. x - k * piHigh is exact (an exact product, and a difference of two
// doubles within a factor of 2 of each other), so y carries at most |k| 2^-86 (the low part)
// + 2^-68 (its product's rounding) + 2^-53 |y| (the last subtraction): below 2^-67 + 2^-53 |y|
// for |k| < 2^18, which is at most 2^-53 + 2^-57 relative once |y| >= 2^-10 (and sin y
// changes relatively by no more than y does). The Taylor series to y^21 leaves out less than
// 2^-59 relative on |y| <= pi/2. Its evaluation in double: the correction y z P(z) is at most
// 0.58 of the result, the terms of P sum to at most 1.3 |P|, so the eleven roundings inside it
// cost at most 0.58 * 1.3 * 12 * 2^-53, plus 2^-53 for the final addition: in all less than
// 12 * 2^-53 < 2^-49.
template <int N>
[[gnu::always_inline]] inline void sineFour(const FourDoubles (&x)[N], FourDoubles (&result)[N], FourWords (&usable)[N])
{
    // N vectors side by side, stage by stage: each is a long chain of dependent operations,
    // and independent chains keep the multipliers busy.
    FourDoubles y[N], z[N], p[N];
    FourWords odd[N];
#pragma GCC unroll 8
    for (int v = 0; v < N; ++v) {
        const FourDoubles shifted = x[v] * inversePi + roundingShift;
        const FourDoubles k = shifted - roundingShift;
        odd[v] = ((FourWords)shifted & 1) != 0;
        y[v] = (x[v] - k * piHigh) - k * piLow;
        z[v] = y[v] * y[v];
        p[v] = splat(1.9572941063391263e-20); // 1/21!
    }
    constexpr double terms[] = {
        -8.22063524662433e-18, // -1/19!
        2.8114572543455206e-15, // 1/17!
        -7.647163731819816e-13, // -1/15!
        1.6059043836821613e-10, // 1/13!
        -2.505210838544172e-08, // -1/11!
        2.7557319223985893e-06, // 1/9!
        -0.0001984126984126984, // -1/7!
        0.008333333333333333, // 1/5!
        -0.16666666666666666, // -1/3!
    };
#pragma GCC unroll 16
    for (int t = 0; t < 9; ++t) {
#pragma GCC unroll 8
        for (int v = 0; v < N; ++v)
            p[v] = terms[t] + z[v] * p[v];
    }
#pragma GCC unroll 8
    for (int v = 0; v < N; ++v) {
        const FourDoubles sine = y[v] + (y[v] * z[v]) * p[v];
        result[v] = odd[v] ? -sine : sine;
        usable[v] &= (absolute(x[v]) <= sineArgumentLimit) & (absolute(y[v]) >= sineSmallestReduced);
    }
}

// 2^y lane by lane, for N vectors of four. Clears the lanes of usable where |y| > 500 or y is
// not finite (so the result and everything a short chain makes of it stay far from overflow
// and subnormals).
//
// Error sum. y = n + f with n the nearest integer, f = y - n exact and |f| <= 1/2; 2^n is
// built from its bits and scales exactly. The Taylor series of 2^f = e^(f ln 2) to f^13
// leaves out less than 2^-57; its coefficients are rounded (2^-53 each, weighed by terms of
// at most 0.42 together) and the evaluation adds the last addition's 2^-53 and less than
// 4 * 0.42 * 2^-53 below it; relative to 2^f >= 0.7 that is below 4 * 2^-53 < 2^-50.
template <int N>
[[gnu::always_inline]] inline void exp2Four(const FourDoubles (&y)[N], FourDoubles (&result)[N], FourWords (&usable)[N])
{
    FourDoubles f[N], p[N];
    FourWords exponent[N];
#pragma GCC unroll 8
    for (int v = 0; v < N; ++v) {
        const FourDoubles shifted = y[v] + roundingShift;
        const FourDoubles n = shifted - roundingShift;
        f[v] = y[v] - n;
        exponent[v] = ((FourWords)shifted - (FourWords)splat(roundingShift)) + 1023;
        p[v] = splat(1.3691488853904128e-12); // (ln 2)^13 / 13!
    }
    constexpr double terms[] = {
        2.5678435993488206e-11,
        4.4455382718708116e-10,
        7.054911620801123e-09,
        1.01780860092397e-07,
        1.321548679014431e-06,
        1.5252733804059841e-05,
        0.0001540353039338161,
        0.0013333558146428443,
        0.009618129107628477,
        0.05550410866482158,
        0.24022650695910072,
        0.6931471805599453, // ln 2
        1.0,
    };
#pragma GCC unroll 16
    for (int t = 0; t < 13; ++t) {
#pragma GCC unroll 8
        for (int v = 0; v < N; ++v)
            p[v] = terms[t] + f[v] * p[v];
    }
#pragma GCC unroll 8
    for (int v = 0; v < N; ++v) {
        usable[v] &= (y[v] >= -500.0) & (y[v] <= 500.0);
        result[v] = p[v] * (FourDoubles)(exponent[v] << 52);
    }
}

// Lanes whose double v rounds to the same float as every double within margin |v| of it (the
// default margin is roundingMargin), with that float normal and below 2^127 (so the plain
// chain's double, which lies there, gives that float and passes a |value| <= FLT_MAX check as
// v does). Zeros pass too: the chains give a zero only through a zero factor, the same in
// both, with the same sign.
//
// The test reads v's bits. For 2^-125 <= |v| < 2^127 rounding to float looks at the 29 bits
// of v's significand below the float's 24: under 2^28 they round towards zero, over 2^28 away
// from it, at 2^28 v is a midpoint (a tie). v lies in [2^e, 2^(e+1)), whose doubles are
// 2^(e-52) apart, so margin |v| < margin 2^53 such steps =: T. If those bits are more than T
// away from 2^28, the doubles within margin |v| of v reach no midpoint of v's binade, and the
// nearest midpoints of the binades below and above lie 2^27 and 2^29 steps beyond its ends,
// much farther than T (margins up to 2^-27). All of them round to v's float.
[[gnu::always_inline]] inline FourWords floatRoundingIsCertain(const FourDoubles& v, double margin = roundingMargin)
{
    const long long steps = (long long)(margin * 0x1p53);
    const FourWords bits = (FourWords)v;
    const FourWords magnitude = bits & 0x7FFFFFFFFFFFFFFFLL;
    const FourWords offMidpoint = (bits & 0x1FFFFFFF) - 0x10000000; // the 29 bits a float drops, less 2^28
    const FourWords clear = (offMidpoint > steps) | (offMidpoint < -steps);
    const FourWords normal = (magnitude >= 0x3820000000000000LL) & (magnitude < 0x47E0000000000000LL); // 2^-125, 2^127
    return (clear & normal) | (magnitude == 0);
}

// The same test for one double.
inline bool floatRoundingIsCertain(double v, double margin = roundingMargin)
{
    const long long steps = (long long)(margin * 0x1p53);
    long long bits;
    __builtin_memcpy(&bits, &v, sizeof bits);
    const long long magnitude = bits & 0x7FFFFFFFFFFFFFFFLL;
    const long long offMidpoint = (bits & 0x1FFFFFFF) - 0x10000000;
    const bool clear = offMidpoint > steps || offMidpoint < -steps;
    return (clear && magnitude >= 0x3820000000000000LL && magnitude < 0x47E0000000000000LL) || magnitude == 0;
}

[[gnu::always_inline]] inline FourFloats toFloats(const FourDoubles& v)
{
    return __builtin_convertvector(v, FourFloats); // the one rounding to single precision
}

// Stores a block of N x 4 values, computed by a fast chain, as floats where their rounding is
// certain (and the fast chain left them usable), and has recompute(k) store value k the plain
// way where it is not. values (at most 4 N) of the block are wanted; recompute may refuse a
// value (returns false), which ends the block at once with false. Adds the recomputed values
// to recomputed.
template <int N, typename Recompute>
[[gnu::always_inline]] inline bool storeCertainFloats(const FourDoubles (&value)[N], FourWords (&usable)[N], float* out,
                                                      int values, double margin, int& recomputed, Recompute recompute)
{
    float rounded[4 * N];
    FourWords all = usable[0];
    for (int v = 0; v < N; ++v) {
        usable[v] &= floatRoundingIsCertain(value[v], margin);
        all &= usable[v];
        const FourFloats f = toFloats(value[v]);
        __builtin_memcpy(rounded + 4 * v, &f, sizeof f);
    }
    if (values == 4 * N && (all[0] & all[1] & all[2] & all[3]) == -1) {
        __builtin_memcpy(out, rounded, sizeof rounded);
        return true;
    }
    long long certain[4 * N];
    for (int v = 0; v < N; ++v)
        __builtin_memcpy(certain + 4 * v, &usable[v], sizeof usable[v]);
    for (int k = 0; k < values; ++k) {
        if (certain[k] != 0) {
            out[k] = rounded[k];
        } else {
            ++recomputed;
            if (!recompute(k))
                return false;
        }
    }
    return true;
}

#pragma GCC diagnostic pop

} // namespace tinysong::vectormath

#endif
