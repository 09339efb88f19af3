#include "mix/WindowedSinc.h"
#include "module/PartialSineValues.h"
#include "numeric/MathPath.h"
#include "numeric/VectorMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

using namespace tinysong;

namespace {

constexpr double pi = 3.141592653589793;

std::vector<MathPath> availablePaths()
{
    std::vector<MathPath> paths;
    for (MathPath path : {MathPath::plain, MathPath::vector, MathPath::avx2, MathPath::avx512})
        if (mathPathAvailable(path))
            paths.push_back(path);
    return paths;
}

const char* pathName(MathPath path)
{
    return path == MathPath::plain    ? "plain"
           : path == MathPath::vector ? "vector"
           : path == MathPath::avx2   ? "avx2"
                                      : "avx512";
}

// The sine arguments and distances of whole filter classes, as the bank computes them.
struct SincArguments {
    std::vector<double> argument, distancePi;
    std::vector<float> window;
};

SincArguments classArguments(std::initializer_list<int> classes)
{
    SincArguments a;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> windowValue(0.0f, 1.0f);
    for (int q : classes) {
        const double inverseRatio = 1.0 / (q == 0 ? 1.0 : std::pow(2.0, q / 12.0));
        for (int p = 0; p < 4096; ++p) {
            for (int j = 0; j < 128; ++j) {
                const double distancePi = pi * (double(j) - (p * 0.000244140625 - 0.5) - 64.0);
                if (distancePi == 0.0)
                    continue; // the centre tap: the bank writes the limit instead
                a.distancePi.push_back(distancePi);
                a.argument.push_back(distancePi * inverseRatio);
                a.window.push_back(windowValue(random));
            }
        }
    }
    return a;
}

float plainSinc(double argument, double distancePi, float window)
{
    return float(double(window) * (std::sin(argument) / distancePi));
}

} // namespace

#if defined(TINYSONG_VECTOR_MATH)

// The vector helpers are inlined here as in the library; no vector crosses a call boundary.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

using namespace tinysong::vectormath;

// Relative error of the fast sine against the long double sine, over the lanes it keeps.
struct SineSurvey {
    double worst = 0.0;
    int64_t kept = 0;
    int64_t refused = 0;
};

void surveySines(const std::vector<double>& x, SineSurvey& survey)
{
    for (size_t first = 0; first + 16 <= x.size(); first += 16) {
        FourDoubles in[4], out[4];
        FourWords usable[4];
        for (int v = 0; v < 4; ++v) {
            for (int l = 0; l < 4; ++l)
                in[v][l] = x[first + 4 * v + l];
            usable[v] = FourWords{-1, -1, -1, -1};
        }
        sineFour(in, out, usable);
        for (int v = 0; v < 4; ++v) {
            for (int l = 0; l < 4; ++l) {
                if (usable[v][l] == 0) {
                    ++survey.refused;
                    continue;
                }
                ++survey.kept;
                const long double exact = sinl((long double)in[v][l]);
                const double error = double(fabsl((long double)out[v][l] - exact) / fabsl(exact));
                survey.worst = std::max(survey.worst, error);
            }
        }
    }
}

} // namespace

// The exactness argument needs the fast sine within 2^-49 of the true sine wherever it keeps a
// lane; the long double sine is good to about 2^-63.
TEST(VectorMath, SineStaysWithinItsBound)
{
    SineSurvey survey;
    const SincArguments classes = classArguments({0, 1, 12, 64, 127});
    surveySines(classes.argument, survey);
    std::mt19937_64 random(1);
    for (double range : {pi, 210.0, 0x1p19}) {
        std::uniform_real_distribution<double> uniform(-range, range);
        std::vector<double> x(1 << 20);
        for (double& value : x)
            value = uniform(random);
        surveySines(x, survey);
    }
    EXPECT_LT(survey.worst, 0x1p-49);
    EXPECT_GT(survey.kept, 5000000);
    EXPECT_LT(survey.refused, survey.kept / 500); // only near multiples of pi
}

TEST(VectorMath, SineRefusesWhatItCannotVouchFor)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double x;
        bool kept;
    } cases[] = {
        {0.0, false}, // a zero: no relative bound near it
        {pi, false}, // near a multiple of pi
        {-5 * pi, false},
        {64 * pi + 0x1p-11, false},
        {64 * pi + 0x1p-9, true},
        {1.0, true},
        {-200.0, true},
        {0x1p19, true},
        {0x1p19 + 1.0, false}, // beyond the exact reduction
        {inf, false},
        {nan, false},
        {pi / 2, true},
    };
    for (const auto& c : cases) {
        FourDoubles in[1] = {{c.x, c.x, c.x, c.x}}, out[1];
        FourWords usable[1] = {{-1, -1, -1, -1}};
        sineFour(in, out, usable);
        EXPECT_EQ(usable[0][0] != 0, c.kept) << "x = " << c.x;
        if (c.kept) {
            EXPECT_NEAR(out[0][0], std::sin(c.x), 1e-15 * std::fabs(std::sin(c.x))) << "x = " << c.x;
        }
    }
}

TEST(VectorMath, PowerOfTwoStaysWithinItsBound)
{
    std::mt19937_64 random(2);
    double worst = 0.0;
    for (double range : {1.0, 30.0, 500.0}) {
        std::uniform_real_distribution<double> uniform(-range, range);
        for (int k = 0; k < (1 << 20); k += 4) {
            FourDoubles in[1], out[1];
            FourWords usable[1] = {{-1, -1, -1, -1}};
            for (int l = 0; l < 4; ++l)
                in[0][l] = uniform(random);
            exp2Four(in, out, usable);
            for (int l = 0; l < 4; ++l) {
                ASSERT_NE(usable[0][l], 0) << in[0][l];
                const long double exact = exp2l((long double)in[0][l]);
                worst = std::max(worst, double(fabsl((long double)out[0][l] - exact) / exact));
            }
        }
    }
    EXPECT_LT(worst, 0x1p-50);
    // Integers come out exact, and the range ends where the chain could leave normal doubles.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    FourDoubles in[1] = {{0.0, 10.0, 500.5, nan}}, out[1];
    FourWords usable[1] = {{-1, -1, -1, -1}};
    exp2Four(in, out, usable);
    EXPECT_EQ(out[0][0], 1.0);
    EXPECT_EQ(out[0][1], 1024.0);
    EXPECT_NE(usable[0][0], 0);
    EXPECT_EQ(usable[0][2], 0);
    EXPECT_EQ(usable[0][3], 0);
}

TEST(VectorMath, FloatRoundingIsCertainOnlyAwayFromMidpoints)
{
    const double midpoint = 1.0 + 0x1p-24; // halfway between the floats 1 and 1 + 2^-23
    const struct {
        double v;
        bool certain;
    } cases[] = {
        {1.0, true},
        {midpoint, false},
        {midpoint * (1.0 + 0x1p-40), false}, // inside the margin
        {midpoint * (1.0 - 0x1p-40), false},
        {midpoint * (1.0 + 0x1p-30), true}, // well outside it
        {-midpoint, false},
        {0.0, true},
        {-0.0, true},
        {double(FLT_MAX), false}, // from 2^127 up the plain chain decides
        {0x1.8p126, true},
        {1e39, false},
        {0x1p-130, false}, // a subnormal float
        {1e-30, true},
        {std::numeric_limits<double>::quiet_NaN(), false},
        {std::numeric_limits<double>::infinity(), false},
    };
    for (const auto& c : cases) {
        const FourDoubles v = {c.v, c.v, c.v, c.v};
        EXPECT_EQ(floatRoundingIsCertain(v)[0] != 0, c.certain) << "v = " << c.v;
    }
}

#endif

// Every path, over all phases of several classes, gives the bits of the plain formula, and the
// values it cannot vouch for are computed the plain way in their places: with a margin wide
// enough to send a third or so of them down the plain way, the result is the same again.
TEST(WindowedSincs, EveryPathMatchesThePlainFormulaBitForBit)
{
    const SincArguments a = classArguments({0, 1, 7, 12, 13, 64, 127});
    const int count = int(a.argument.size());
    std::vector<float> expected(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k)
        expected[size_t(k)] = plainSinc(a.argument[size_t(k)], a.distancePi[size_t(k)], a.window[size_t(k)]);
    for (MathPath path : availablePaths()) {
        for (double margin : {0x1p-36, 0x1p-26}) {
            std::vector<float> out(static_cast<size_t>(count), -1.0f);
            int recomputed = 0;
            // In rows of 128, 65 and 1 values, as the bank asks for them.
            for (int first = 0, size = 128; first < count; first += size, size = size == 128  ? 65
                                                                                 : size == 65 ? 1
                                                                                              : 128) {
                const int n = std::min(size, count - first);
                recomputed += windowedSincsOn(path, margin, a.argument.data() + first, a.distancePi.data() + first,
                                              a.window.data() + first, out.data() + first, n);
            }
            int mismatches = 0;
            for (int k = 0; k < count; ++k) {
                if (std::bit_cast<uint32_t>(out[size_t(k)]) != std::bit_cast<uint32_t>(expected[size_t(k)]) &&
                    ++mismatches <= 3)
                    ADD_FAILURE() << pathName(path) << ": value " << k << " is " << out[size_t(k)] << " instead of "
                                  << expected[size_t(k)];
            }
            EXPECT_EQ(mismatches, 0) << pathName(path);
            if (path == MathPath::plain) {
                EXPECT_EQ(recomputed, count);
            } else if (margin == 0x1p-36) {
                EXPECT_GT(recomputed, 0) << pathName(path); // class 0 at phase 2048, near zeros
                EXPECT_LT(recomputed, count / 200) << pathName(path);
            } else {
                EXPECT_GT(recomputed, count / 10) << pathName(path);
            }
        }
    }
}

// The partial streams' chain on every path: bit for bit the plain one over millions of
// contributions (phases all round the circle, levels from silence to 120 dB), and the same
// verdict where the plain value passes or fails the FLT_MAX check.
TEST(PartialSineValues, EveryPathMatchesThePlainChainBitForBit)
{
    constexpr int count = 1 << 21;
    std::vector<double> theta(count), exponent(count);
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> phase(-pi, pi);
    std::uniform_real_distribution<double> level(0.00001, 120.0);
    for (int k = 0; k < count; ++k) {
        theta[size_t(k)] = phase(random);
        exponent[size_t(k)] = 0.05 * level(random) * 3.321928094887362;
    }
    theta[0] = 0.0;
    theta[1] = -pi;
    const double unit = 0.00001, norm = 1.0 / (2048 * 0.25);
    std::vector<float> expected(count);
    for (int k = 0; k < count; ++k)
        expected[size_t(k)] = float(std::sin(theta[size_t(k)]) * std::exp2(exponent[size_t(k)]) * unit * norm);

    for (MathPath path : availablePaths()) {
        for (double margin : {0x1p-36, 0x1p-26}) {
            std::vector<float> out(count, -1.0f);
            int recomputed = 0;
            for (int first = 0; first < count; first += 256)
                ASSERT_TRUE(partialSineValuesOn(path, margin, theta.data() + first, exponent.data() + first, unit, norm,
                                                out.data() + first, std::min(256, count - first), &recomputed));
            int mismatches = 0;
            for (int k = 0; k < count; ++k) {
                if (std::bit_cast<uint32_t>(out[size_t(k)]) != std::bit_cast<uint32_t>(expected[size_t(k)]) &&
                    ++mismatches <= 3)
                    ADD_FAILURE() << pathName(path) << ": value " << k << " is " << out[size_t(k)] << " instead of "
                                  << expected[size_t(k)];
            }
            EXPECT_EQ(mismatches, 0) << pathName(path);
            if (path != MathPath::plain) {
                EXPECT_GT(recomputed, margin == 0x1p-36 ? 0 : count / 10) << pathName(path);
            }
        }
    }

    // Values on both sides of FLT_MAX (sin near 1, 2^y near 2^128): each path accepts exactly
    // the values the plain check accepts.
    int accepted = 0;
    const double largest = std::log2(double(FLT_MAX));
    for (int k = -40; k <= 40; ++k) {
        const double t = pi / 2 + k * 1e-9;
        const double y = largest + k * 0x1p-44 + (k % 8 == 0 ? k * 0x1p-33 : 0.0);
        const double plainValue = std::sin(t) * std::exp2(y) * 1.0 * 1.0;
        const bool plainAccepts = std::fabs(plainValue) <= FLT_MAX;
        accepted += plainAccepts ? 1 : 0;
        for (MathPath path : availablePaths()) {
            float value = 0.0f;
            EXPECT_EQ(partialSineValuesOn(path, 0x1p-36, &t, &y, 1.0, 1.0, &value, 1, nullptr), plainAccepts)
                << pathName(path) << " k = " << k;
            if (plainAccepts) {
                EXPECT_EQ(std::bit_cast<uint32_t>(value), std::bit_cast<uint32_t>(float(plainValue))) << pathName(path);
            }
        }
    }
    EXPECT_GT(accepted, 10);
    EXPECT_LT(accepted, 70);
    const double nanTheta = std::numeric_limits<double>::quiet_NaN(), zero = 0.0;
    float value = 0.0f;
    for (MathPath path : availablePaths())
        EXPECT_FALSE(partialSineValuesOn(path, 0x1p-36, &nanTheta, &zero, 1.0, 1.0, &value, 1, nullptr))
            << pathName(path);
}
