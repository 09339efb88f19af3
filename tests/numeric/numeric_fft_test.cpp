/*
 * Tests complexFft(src, dst, n, negativeExponent), where a nonzero fourth argument selects the
 * e^(-i...) transform. The checks cover one and two points, an impulse, single tones up to 131072
 * points, forward then inverse giving n times the input, real input against a direct
 * double-precision sum, and refusal of bad sizes or a null source. The last test requires the
 * result to match, bit for bit, a plain radix-2 transform written in the test, both out of place
 * and in place.
 */
#include "numeric/Fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <vector>

using namespace tinysong;

namespace {

// dst is prefilled with -7, so any output element the transform leaves unwritten shows up in the
// checks.
std::vector<ComplexSample> transform(const std::vector<ComplexSample>& src, int32_t negativeExponent)
{
    std::vector<ComplexSample> dst(src.size(), ComplexSample{-7.0f, -7.0f});
    EXPECT_TRUE(complexFft(src.data(), dst.data(), int32_t(src.size()), negativeExponent));
    return dst;
}

} // namespace

TEST(ComplexFft, singlePointIsCopied)
{
    for (int32_t sign : {0, 1}) {
        const auto dst = transform({{0.25f, -3.5f}}, sign);
        EXPECT_EQ(dst[0].real, 0.25f);
        EXPECT_EQ(dst[0].imag, -3.5f);
    }
}

// (1.5 + 0.25, 2 - 1) = (1.75, 1) and (1.5 - 0.25, 2 + 1) = (1.25, 3). The only twiddle in a
// 2-point transform is 1, so both signs give the same exact values.
TEST(ComplexFft, twoPointsAreSumAndDifferenceForEitherSign)
{
    for (int32_t sign : {0, 1}) {
        const auto dst = transform({{1.5f, 2.0f}, {0.25f, -1.0f}}, sign);
        EXPECT_EQ(dst[0].real, 1.75f);
        EXPECT_EQ(dst[0].imag, 1.0f);
        EXPECT_EQ(dst[1].real, 1.25f);
        EXPECT_EQ(dst[1].imag, 3.0f);
    }
}

// Every bin is exactly 1 because each butterfly only adds twiddle products of zero, and those
// products are exactly zero.
TEST(ComplexFft, impulseGivesExactlyOneInEveryBin)
{
    std::vector<ComplexSample> src(1024, ComplexSample{0.0f, 0.0f});
    src[0] = {1.0f, 0.0f};
    for (int32_t sign : {0, 1}) {
        const auto dst = transform(src, sign);
        for (size_t k = 0; k < dst.size(); ++k) {
            ASSERT_EQ(dst[k].real, 1.0f) << k;
            ASSERT_EQ(dst[k].imag, 0.0f) << k;
        }
    }
}

// e^(+2 pi i j m / n) lands in bin m with the negative exponent, in bin n - m with the positive.
TEST(ComplexFft, toneLandsInItsBinForBothSigns)
{
    struct Case {
        int32_t n;
        int32_t m;
    };
    for (const Case c : {Case{8, 1}, Case{64, 5}, Case{4096, 1000}, Case{131072, 777}}) {
        std::vector<ComplexSample> src(size_t(c.n));
        for (int32_t j = 0; j < c.n; ++j) {
            // Reducing j x m modulo n keeps the angle below 2 pi before cos and sin are taken.
            const double angle = 2.0 * std::numbers::pi * double((int64_t(j) * c.m) % c.n) / c.n;
            src[size_t(j)] = {float(std::cos(angle)), float(std::sin(angle))};
        }
        for (int32_t sign : {1, 0}) {
            const auto dst = transform(src, sign);
            // With the positive exponent the tone moves to bin n - m. For n = 8 and m = 1 that is
            // bin 7, and the modulo turns m = 0 into bin 0. The tolerance grows with n, reaching
            // about 13.1 at 131072 points.
            const int32_t peak = sign ? c.m : (c.n - c.m) % c.n;
            const double tolerance = 1e-4 * c.n;
            for (int32_t k = 0; k < c.n; ++k) {
                const double expected = k == peak ? c.n : 0.0;
                ASSERT_NEAR(dst[size_t(k)].real, expected, tolerance) << c.n << " bin " << k;
                ASSERT_NEAR(dst[size_t(k)].imag, 0.0, tolerance) << c.n << " bin " << k;
            }
        }
    }
}

TEST(ComplexFft, inverseOfTheTransformIsNTimesTheInput)
{
    const int32_t n = 2048;
    std::vector<ComplexSample> src(n);
    uint32_t seed = 12345;
    for (auto& s : src) {
        seed = seed * 1664525u + 1013904223u;
        // seed >> 8 is below 2^24 and never negative. Taking it % 2001 and subtracting 1000 gives
        // -1000..1000, which makes values in [-1, 1] in steps of 0.001.
        s.real = float(int32_t(seed >> 8) % 2001 - 1000) / 1000.0f;
        seed = seed * 1664525u + 1013904223u;
        s.imag = float(int32_t(seed >> 8) % 2001 - 1000) / 1000.0f;
    }
    const auto back = transform(transform(src, 1), 0);
    for (int32_t k = 0; k < n; ++k) {
        ASSERT_NEAR(back[size_t(k)].real / n, src[size_t(k)].real, 1e-4) << k;
        ASSERT_NEAR(back[size_t(k)].imag / n, src[size_t(k)].imag, 1e-4) << k;
    }
}

// For real input, the two signs must give complex conjugates, and the negative exponent must match
// the direct sum of src[j] e^(-2 pi i j k / n).
TEST(ComplexFft, signsAreConjugatesForRealInputAndAgreeWithTheSum)
{
    const int32_t n = 32;
    std::vector<ComplexSample> src(n);
    for (int32_t j = 0; j < n; ++j)
        src[size_t(j)] = {float(std::sin(j * 0.7) + 0.3 * j), 0.0f};
    const auto negative = transform(src, 1);
    const auto positive = transform(src, 0);
    for (int32_t k = 0; k < n; ++k) {
        std::complex<double> direct = 0.0;
        for (int32_t j = 0; j < n; ++j)
            direct += double(src[size_t(j)].real) * std::polar(1.0, -2.0 * std::numbers::pi * j * k / n);
        EXPECT_NEAR(negative[size_t(k)].real, direct.real(), 1e-4) << k;
        EXPECT_NEAR(negative[size_t(k)].imag, direct.imag(), 1e-4) << k;
        EXPECT_NEAR(positive[size_t(k)].real, negative[size_t(k)].real, 1e-5) << k;
        EXPECT_NEAR(positive[size_t(k)].imag, -negative[size_t(k)].imag, 1e-5) << k;
    }
}

TEST(ComplexFft, refusesSizesThatAreNotPowersOfTwo)
{
    std::vector<ComplexSample> src(8, ComplexSample{1.0f, 1.0f});
    std::vector<ComplexSample> dst(8, ComplexSample{-7.0f, -7.0f});
    // -4 and 0 are refused along with the odd sizes. The untouched -7 shows that nothing was
    // written.
    for (int32_t n : {0, -4, 3, 6, 7}) {
        EXPECT_FALSE(complexFft(src.data(), dst.data(), n, 1)) << n;
        EXPECT_EQ(dst[0].real, -7.0f);
    }
    EXPECT_FALSE(complexFft(nullptr, dst.data(), 8, 1));
}

// The transform written the plain way, block after block with the twiddle recurrence inside
// each block: the implementation must give the same bits.
TEST(ComplexFft, isBitForBitThePlainBlockByBlockTransform)
{
    // data is taken by value. The input is first copied into bit-reversed positions, then merged
    // in blocks of size 2, 4, ..., n. Inside each block the twiddle w starts at 1 and is
    // multiplied by e^(i delta) with the recurrence w -= alpha w - i beta w, where alpha = 2
    // sin^2(delta/2) and beta = sin delta. Every step is done in double and rounded to float at
    // the same points as the implementation, and those roundings fix the bits.
    auto plain = [](std::vector<ComplexSample> data, int32_t n, bool negative) {
        std::vector<ComplexSample> out(size_t(n), ComplexSample{0.0f, 0.0f});
        // bits is log2 n, for example 3 for n = 8.
        int32_t bits = 0;
        while ((1 << bits) < n)
            ++bits;
        for (int32_t j = 0; j < n; ++j) {
            // For n = 8, j = 1 (binary 001) goes to 4 (binary 100).
            int32_t reversed = 0;
            for (int32_t b = 0; b < bits; ++b)
                reversed |= ((j >> b) & 1) << (bits - 1 - b);
            out[size_t(reversed)] = data[size_t(j)];
        }
        const float angle = negative ? -6.2831854820251465f : 6.2831854820251465f;
        for (int32_t half = 1, size = 2; size <= n; half = size, size *= 2) {
            const float delta = float(double(angle) / double(size));
            const float halfSine = float(std::sin(double(delta) / 2.0));
            const float alpha = float(2.0 * (double(halfSine) * double(halfSine)));
            const float beta = float(std::sin(double(delta)));
            for (int32_t start = 0; start < n; start += size) {
                float wr = 1.0f, wi = 0.0f;
                for (int32_t k = 0; k < half; ++k) {
                    ComplexSample& p = out[size_t(start + k)];
                    ComplexSample& q = out[size_t(start + k + half)];
                    const float tr = float(double(wr) * double(q.real) - double(wi) * double(q.imag));
                    const float ti = float(double(wr) * double(q.imag) + double(wi) * double(q.real));
                    q.real = float(double(p.real) - double(tr));
                    q.imag = float(double(p.imag) - double(ti));
                    p.real = float(double(p.real) + double(tr));
                    p.imag = float(double(p.imag) + double(ti));
                    // t is computed from the old wr and wi before either changes. The wi line also
                    // needs the old wr, so wr must be updated last. Swapping these steps changes
                    // the rounding and the bits.
                    const double t = double(alpha) * double(wr) + double(beta) * double(wi);
                    wi = float(double(wi) - (double(alpha) * double(wi) - double(beta) * double(wr)));
                    wr = float(double(wr) - t);
                }
            }
        }
        return out;
    };
    for (const int32_t n : {2, 8, 1024, 4096, 65536}) {
        std::vector<ComplexSample> input(static_cast<size_t>(n));
        uint32_t noise = 99;
        for (ComplexSample& value : input) {
            noise = noise * 1664525u + 1013904223u;
            // (noise >> 8) lies in [0, 2^24). Subtracting 2^23 and dividing by 2^23 gives floats
            // in [-1, 1).
            value.real = float(int32_t(noise >> 8) - (1 << 23)) / float(1 << 23);
            noise = noise * 1664525u + 1013904223u;
            value.imag = float(int32_t(noise >> 8) - (1 << 23)) / float(1 << 23);
        }
        for (const bool negative : {false, true}) {
            const std::vector<ComplexSample> expected = plain(input, n, negative);
            std::vector<ComplexSample> actual(static_cast<size_t>(n));
            ASSERT_TRUE(complexFft(input.data(), actual.data(), n, negative ? 1 : 0));
            // memcmp compares raw bits, so even a difference in the last bit or the sign of a zero
            // fails the test.
            ASSERT_EQ(std::memcmp(actual.data(), expected.data(), sizeof(ComplexSample) * size_t(n)), 0)
                << "n " << n << (negative ? ", negative exponent" : "");
            // In place, the array replaced by its transform: the same bits.
            std::vector<ComplexSample> inPlace = input;
            // src and dst are the same pointer, so the array is replaced by its own transform.
            ASSERT_TRUE(complexFft(inPlace.data(), inPlace.data(), n, negative ? 1 : 0));
            ASSERT_EQ(std::memcmp(inPlace.data(), expected.data(), sizeof(ComplexSample) * size_t(n)), 0)
                << "in place, n " << n << (negative ? ", negative exponent" : "");
        }
    }
}
