#include "numeric/Fft.h"

#include <cmath>

namespace tinysong {

namespace {

constexpr float singleTwoPi = 6.2831854820251465f;

bool isPowerOfTwo(int32_t n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

int32_t lowestSetBit(int32_t n)
{
    for (int32_t bit = 0; bit <= 30; ++bit) {
        if ((n >> bit) & 1)
            return bit;
    }
    return 0;
}

// The low `bits` bits of value in reverse order (bits 0..30).
int32_t reverseBits(int32_t value, int32_t bits)
{
    if (bits == 0)
        return 0;
    uint32_t v = uint32_t(value);
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
    v = (v >> 16) | (v << 16);
    return int32_t(v >> (32 - bits));
}

// p[k], q[k] := p[k] + w[k] q[k], p[k] - w[k] q[k].
void butterflies(ComplexSample* __restrict p, ComplexSample* __restrict q, const ComplexSample* __restrict w,
                 int32_t count)
{
    for (int32_t k = 0; k < count; ++k) {
        const double wr = double(w[k].real);
        const double wi = double(w[k].imag);
        const float tr = float(wr * double(q[k].real) - wi * double(q[k].imag));
        const float ti = float(wr * double(q[k].imag) + wi * double(q[k].real));
        q[k].real = float(double(p[k].real) - double(tr));
        q[k].imag = float(double(p[k].imag) - double(ti));
        p[k].real = float(double(p[k].real) + double(tr));
        p[k].imag = float(double(p[k].imag) + double(ti));
    }
}

} // namespace

bool complexFft(const ComplexSample* src, ComplexSample* dst, int32_t n, int32_t negativeExponent)
{
    if (src == nullptr || dst == nullptr || !isPowerOfTwo(n))
        return false;

    const float angle = negativeExponent != 0 ? -singleTwoPi : singleTwoPi;
    const int32_t bits = lowestSetBit(n);
    if (src == dst) {
        // In place: each pair of bit-reversed partners trades places once.
        for (int32_t j = 0; j < n; ++j) {
            const int32_t r = reverseBits(j, bits);
            if (j < r) {
                const ComplexSample value = dst[j];
                dst[j] = dst[r];
                dst[r] = value;
            }
        }
    } else {
        for (int32_t j = 0; j < n; ++j)
            dst[reverseBits(j, bits)] = src[j];
    }

    for (int32_t half = 1, size = 2; size <= n; half = size, size *= 2) {
        const float delta = float(double(angle) / double(size));
        // The half-angle sine is rounded to float before it is squared.
        const float halfSine = float(std::sin(double(delta) / 2.0));
        const float alpha = float(2.0 * (double(halfSine) * double(halfSine)));
        const float beta = float(std::sin(double(delta)));

        // The twiddle restarts at 1 in every block, so its drift stays within one block. Every
        // block therefore sees the same twiddle sequence: it is computed once per stage, a
        // stretch at a time, and each stretch serves all blocks. A stage's butterflies touch
        // separate values, so their order does not matter.
        constexpr int32_t stretch = 1024;
        ComplexSample twiddles[stretch];
        float wr = 1.0f;
        float wi = 0.0f;
        for (int32_t first = 0; first < half; first += stretch) {
            const int32_t count = half - first < stretch ? half - first : stretch;
            for (int32_t k = 0; k < count; ++k) {
                twiddles[k] = ComplexSample{wr, wi};
                // Rotate by delta: w * (1 - alpha + i beta), from the old wr and wi. The
                // temporary t stays a double, like the bracket in the wi line: only the new
                // twiddle parts are rounded to float.
                const double t = double(alpha) * double(wr) + double(beta) * double(wi);
                wi = float(double(wi) - (double(alpha) * double(wi) - double(beta) * double(wr)));
                wr = float(double(wr) - t);
            }
            for (int32_t start = 0; start < n; start += size)
                butterflies(dst + start + first, dst + start + first + half, twiddles, count);
        }
    }
    return true;
}

} // namespace tinysong
