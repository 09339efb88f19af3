// The Windows program's mathematical functions (windows/X87Math.h), run here on x86-64 Linux,
// where the same x87 instructions exist, against glibc's: the exact ones bit for bit, the
// transcendental ones within one ulp, over the ranges the player feeds them, and equal in all
// but a small share of arguments (which is what keeps the Windows render equal to the Linux one).

#if defined(__x86_64__) && defined(__GNUC__)

#include "../windows/X87Math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace {

namespace x87 = tinysong::x87;

// Distance in representable doubles (0 for equal values and for two NaNs).
int64_t ulpsApart(double a, double b)
{
    if (a == b || (std::isnan(a) && std::isnan(b)))
        return 0;
    int64_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    x = x < 0 ? std::numeric_limits<int64_t>::min() - x : x;
    y = y < 0 ? std::numeric_limits<int64_t>::min() - y : y;
    return x > y ? x - y : y - x;
}

// Runs the checks in the mode the Windows program renders in: x87 control word 0x27F.
class WindowsMath : public ::testing::Test {
protected:
    void SetUp() override
    {
        __asm__ __volatile__("fnstcw %0" : "=m"(saved_));
        const uint16_t device = 0x27F;
        __asm__ __volatile__("fldcw %0" : : "m"(device));
    }
    void TearDown() override { __asm__ __volatile__("fldcw %0" : : "m"(saved_)); }

private:
    uint16_t saved_ = 0;
};

struct Case {
    const char* name;
    double (*ours)(double);
    double (*glibc)(double);
    double low, high;
    int64_t maxUlps;
    double maxDifferingShare; // of the arguments
};

TEST_F(WindowsMath, TranscendentalFunctionsWithinAnUlpOfGlibc)
{
    // The ranges: filter arguments up to about 64 pi, window and envelope exponents, the
    // pitch table, decibel levels.
    const Case cases[] = {
        {"sin near 0", [](double x) { return x87::sin(x); }, [](double x) { return std::sin(x); }, -0.78, 0.78, 1,
         0.01},
        {"cos near 0", [](double x) { return x87::cos(x); }, [](double x) { return std::cos(x); }, -0.78, 0.78, 1,
         0.01},
        {"exp", [](double x) { return x87::exp(x); }, [](double x) { return std::exp(x); }, -50.0, 50.0, 1, 0.01},
        {"exp2", [](double x) { return x87::exp2(x); }, [](double x) { return std::exp2(x); }, -60.0, 60.0, 1, 0.01},
        {"log", [](double x) { return x87::log(x); }, [](double x) { return std::log(x); }, 1e-6, 1e6, 1, 0.01},
        {"log2", [](double x) { return x87::log2(x); }, [](double x) { return std::log2(x); }, 1e-6, 1e6, 1, 0.01},
        {"pow(2, y)", [](double y) { return x87::pow(2.0, y); }, [](double y) { return std::pow(2.0, y); }, -30.0, 30.0,
         1, 0.01},
        {"pow(x, 0.4)", [](double x) { return x87::pow(x, 0.4); }, [](double x) { return std::pow(x, 0.4); }, 0.01,
         1000.0, 1, 0.01},
    };
    for (const Case& c : cases) {
        std::mt19937_64 random(7);
        std::uniform_real_distribution<double> argument(c.low, c.high);
        constexpr int count = 200000;
        int64_t worst = 0;
        int differing = 0;
        for (int k = 0; k < count; ++k) {
            const double x = argument(random);
            const int64_t apart = ulpsApart(c.ours(x), c.glibc(x));
            worst = std::max(worst, apart);
            differing += apart != 0 ? 1 : 0;
        }
        EXPECT_LE(worst, c.maxUlps) << c.name;
        EXPECT_LE(double(differing) / count, c.maxDifferingShare) << c.name;
    }
}

TEST_F(WindowsMath, SineOfLargeArgumentsKeepsItsRelativeError)
{
    // fsin reduces with a 66-bit pi: away from the zeros, arguments up to the filter's 64 pi
    // stay within a few ulps.
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> argument(-210.0, 210.0);
    for (int k = 0; k < 100000; ++k) {
        const double x = argument(random);
        const double expected = std::sin(x);
        if (std::fabs(expected) < 0.01)
            continue;
        EXPECT_LE(ulpsApart(x87::sin(x), expected), 4) << x;
    }
}

TEST_F(WindowsMath, ExactFunctionsGiveGlibcsBits)
{
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> argument(-1e6, 1e6);
    for (int k = 0; k < 200000; ++k) {
        const double x = argument(random);
        ASSERT_EQ(x87::floor(x), std::floor(x)) << x;
        ASSERT_EQ(x87::nearbyint(x), std::nearbyint(x)) << x;
        ASSERT_EQ(x87::fmod(x, 2.0), std::fmod(x, 2.0)) << x;
        ASSERT_EQ(x87::fmod(x * 1e6, 0.7), std::fmod(x * 1e6, 0.7)) << x;
    }
    // Halves to even, the signed zeros, and integers too large for a fraction.
    const double edges[] = {0.5, 1.5, 2.5, -0.5, -2.5, 0.0, -0.0, -0.3, 0x1p52 + 1.0, -0x1p60};
    for (double x : edges) {
        EXPECT_EQ(std::signbit(x87::floor(x)), std::signbit(std::floor(x))) << x;
        EXPECT_EQ(x87::floor(x), std::floor(x)) << x;
        EXPECT_EQ(x87::nearbyint(x), std::nearbyint(x)) << x;
    }
}

TEST_F(WindowsMath, SpecialValues)
{
    const double infinity = std::numeric_limits<double>::infinity();
    EXPECT_EQ(x87::exp(-infinity), 0.0);
    EXPECT_EQ(x87::exp(infinity), infinity);
    EXPECT_EQ(x87::exp(-1000.0), 0.0);
    EXPECT_EQ(x87::exp(1000.0), infinity);
    EXPECT_EQ(x87::exp2(-infinity), 0.0);
    EXPECT_EQ(x87::exp(0.0), 1.0);
    EXPECT_EQ(x87::log(1.0), 0.0);
    EXPECT_EQ(x87::log(0.0), -infinity);
    EXPECT_TRUE(std::isnan(x87::log(-1.0)));
    EXPECT_EQ(x87::log2(1024.0), 10.0);
    EXPECT_EQ(x87::pow(2.0, -24.0), 0x1p-24);
    EXPECT_EQ(x87::pow(1.0, 123.0), 1.0);
    EXPECT_EQ(x87::sin(0.0), 0.0);
    EXPECT_TRUE(std::isnan(x87::sin(infinity)));
}

TEST_F(WindowsMath, ExpAndPowLeaveTheControlWordAsTheyFoundIt)
{
    (void)x87::exp(3.0);
    (void)x87::pow(3.0, 0.5);
    uint16_t word = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(word));
    EXPECT_EQ(word, 0x27F);
}

} // namespace

#endif
