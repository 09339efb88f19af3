#pragma once

// The C library's mathematical functions as the Windows program computes them: a few x87
// instructions each. The program links no C runtime; these are its sin, cos, exp, exp2, log,
// log2, pow, floor, fmod, nearbyint and sqrt (windows/Runtime.cpp). Every Windows has the x87
// unit, and the same instructions run in the 32-bit program and in the 64-bit build that the
// end-to-end tests run, so what is tested is what ships.
//
// Accuracy. The unit computes sin, cos (fsin, fcos), 2^f - 1 (f2xm1) and y log2 x (fyl2x) to
// its 64-bit significand; a result is rounded once more when it is stored as a double. So
// these are within about half an ulp plus a hair of the true value, as the C libraries of
// Linux are (glibc rounds its exp, exp2, log, log2, pow and sin correctly but in rare cases):
// the two give the same double in nearly every case and differ by one ulp in the rest. exp and
// pow form their exponent y log2 e, y log2 x at 64 bits (the precision field is raised for the
// call), since a product rounded to 53 bits would cost several ulps for large exponents.
// floor, fmod, nearbyint and sqrt are exact, the same bits as any correct C library.
// fsin and fcos reduce their argument with a 66-bit pi: near the zeros of large multiples of
// pi (sin(n pi) for the rounded n pi, results near 1e-16) only the first bits are right; the
// player's such values (the filter's sinc at whole-frame distances) are negligible next to
// every other coefficient they are summed with.
//
// Domain: what the player uses, and the IEEE special values where they are cheap. sin and cos
// take |x| < 2^63; pow takes a positive base (as the player forms a power: 2^(y log2 x)).
// Everything is compiled into the caller: the header has no state.

#include <cstdint>

namespace tinysong::x87 {

// The x87 precision field at 64 bits for one scope (the rest of the control word kept). The
// values computed inside are laundered through the scope's own asm statements, so the compiler
// cannot move the arithmetic out of it.
class ExtendedPrecision {
public:
    ExtendedPrecision()
    {
        __asm__ __volatile__("fnstcw %0" : "=m"(saved_));
        const uint16_t extended = uint16_t(saved_ | 0x300);
        __asm__ __volatile__("fldcw %0" : : "m"(extended));
    }
    ~ExtendedPrecision() { __asm__ __volatile__("fldcw %0" : : "m"(saved_)); }
    ExtendedPrecision(const ExtendedPrecision&) = delete;
    ExtendedPrecision& operator=(const ExtendedPrecision&) = delete;

    // Returns value, computed after the scope began (for an input) or before it ends (for a
    // result).
    static long double pinned(long double value)
    {
        __asm__ __volatile__("" : "+t"(value));
        return value;
    }

private:
    uint16_t saved_;
};

// 2^y for an extended y: 2^f (f2xm1, |f| <= 1/2 when rounding to nearest) scaled by 2^n, where
// n is y rounded to an integer and f = y - n exactly. Infinite y gives infinity or 0.
inline long double exp2Extended(long double y)
{
    if (__builtin_isinf(y))
        return y < 0 ? 0.0L : y;
    long double n, r;
    __asm__("frndint" : "=t"(n) : "0"(y));
    __asm__("f2xm1" : "=t"(r) : "0"(y - n));
    r = r + 1.0L;
    __asm__("fscale" : "=t"(r) : "0"(r), "u"(n));
    return r;
}

// y log2 x (x > 0 for a number; 0 gives -infinity times y, a negative x NaN).
inline long double yLog2x(long double y, long double x)
{
    long double r;
    __asm__("fyl2x" : "=t"(r) : "0"(x), "u"(y) : "st(1)");
    return r;
}

inline double sin(double x)
{
    long double r;
    __asm__("fsin" : "=t"(r) : "0"((long double)x));
    return double(r);
}

inline double cos(double x)
{
    long double r;
    __asm__("fcos" : "=t"(r) : "0"((long double)x));
    return double(r);
}

inline double exp2(double x)
{
    return double(exp2Extended(x));
}

inline double exp(double x)
{
    ExtendedPrecision scope;
    long double log2e;
    __asm__("fldl2e" : "=t"(log2e));
    return double(ExtendedPrecision::pinned(exp2Extended(ExtendedPrecision::pinned(x) * log2e)));
}

inline double log(double x)
{
    long double ln2;
    __asm__("fldln2" : "=t"(ln2));
    return double(yLog2x(ln2, x));
}

inline double log2(double x)
{
    return double(yLog2x(1.0L, x));
}

// x^y for x > 0, as 2^(y log2 x).
inline double pow(double x, double y)
{
    ExtendedPrecision scope;
    return double(ExtendedPrecision::pinned(exp2Extended(yLog2x(ExtendedPrecision::pinned(y), x))));
}

// x rounded to an integer in the current rounding mode (to nearest in the device mode).
inline double nearbyint(double x)
{
    long double r;
    __asm__("frndint" : "=t"(r) : "0"((long double)x));
    return double(r);
}

// The largest integer not above x, in any rounding mode: the integer next to x, less one if
// it lies above.
inline double floor(double x)
{
    const double r = nearbyint(x);
    return r > x ? r - 1.0 : r;
}

// x - n y with n = x / y truncated, exactly: fprem reduces by at most 2^63 per step, so it
// repeats until the unit reports the reduction complete (C2 clear).
inline double fmod(double x, double y)
{
    long double r;
    __asm__("1:\n\t"
            "fprem\n\t"
            "fnstsw %%ax\n\t"
            "testb $4, %%ah\n\t"
            "jnz 1b"
            : "=t"(r)
            : "0"((long double)x), "u"((long double)y)
            : "ax");
    return double(r);
}

} // namespace tinysong::x87
