/*
 * Computes a radix-2 FFT of n complex samples from src into dst. The samples are first copied in
 * bit-reversed order, then stages of butterflies of doubling size combine them, advancing the
 * twiddle by a recurrence instead of calling sin and cos for each term. Every product and sum is
 * formed in double and rounded to float at each step. Returns false on a null pointer or an n that
 * is not a power of two; negativeExponent picks the angle's sign.
 */
#include "devices/Fft.h"

#include <cmath>

namespace tinysong {

namespace {

constexpr float singleTwoPi = 6.2831854820251465f;

bool isPowerOfTwo(int32_t n)
{
    // n & (n - 1) clears the lowest set bit, so it is zero only for a single bit: 8 & 7 = 0, but 6
    // & 5 = 4.
    return n > 0 && (n & (n - 1)) == 0;
}

int32_t lowestSetBit(int32_t n)
{
    // For a power of two this is log2(n): n = 8 gives 3 index bits to reverse.
    for (int32_t bit = 0; bit <= 30; ++bit) {
        if ((n >> bit) & 1)
            return bit;
    }
    return 0;
}

int32_t reverseBits(int32_t value, int32_t bits)
{
    int32_t reversed = 0;
    for (int32_t b = 0; b < bits; ++b) {
        // Example with bits 3: value 1 (001) becomes 4 (100).
        reversed = 2 * reversed + (value & 1);
        value >>= 1;
    }
    return reversed;
}

} // namespace

bool complexFft(const ComplexSample* src, ComplexSample* dst, int32_t n, int32_t negativeExponent)
{
    if (src == nullptr || dst == nullptr || !isPowerOfTwo(n))
        return false;

    const float angle = negativeExponent != 0 ? -singleTwoPi : singleTwoPi;
    const int32_t bits = lowestSetBit(n);
    // With n = 1, bits is 0, so dst[0] = src[0] and no stage runs.
    for (int32_t j = 0; j < n; ++j)
        dst[reverseBits(j, bits)] = src[j];

    for (int32_t half = 1, size = 2; size <= n; half = size, size *= 2) {
        const float delta = float(double(angle) / double(size));
        // The half-angle sine is rounded to float before it is squared.
        const float halfSine = float(std::sin(double(delta) / 2.0));
        // alpha is 1 - cos(delta), so multiplying by (1 - alpha + i beta) rotates w without
        // calling cos.
        const float alpha = float(2.0 * (double(halfSine) * double(halfSine)));
        const float beta = float(std::sin(double(delta)));

        for (int32_t start = 0; start < n; start += size) {
            // The twiddle restarts at 1 in every block, so its drift stays within one block.
            float wr = 1.0f;
            float wi = 0.0f;
            for (int32_t k = 0; k < half; ++k) {
                ComplexSample& p = dst[start + k];
                ComplexSample& q = dst[start + k + half];
                const float tr = float(double(wr) * double(q.real) - double(wi) * double(q.imag));
                const float ti = float(double(wr) * double(q.imag) + double(wi) * double(q.real));
                q.real = float(double(p.real) - double(tr));
                q.imag = float(double(p.imag) - double(ti));
                p.real = float(double(p.real) + double(tr));
                p.imag = float(double(p.imag) + double(ti));

                // Rotate by delta: w * (1 - alpha + i beta), from the old wr and wi.
                const float t = float(double(alpha) * double(wr) + double(beta) * double(wi));
                // wi needs the old wr, so wr's update waits in t until wi is done.
                wi = float(double(wi) - (double(alpha) * double(wi) - double(beta) * double(wr)));
                wr = float(double(wr) - double(t));
            }
        }
    }
    return true;
}

} // namespace tinysong
