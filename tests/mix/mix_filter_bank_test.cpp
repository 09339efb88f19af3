#include "mix/FilterBank.h"
#include "mix/PolyphaseKernels.h"

#include "SharedModules.h"
#include "TestInstrument.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

using namespace tinysong;

namespace {

constexpr double kaiserBetaValue = 14.964542650522723;

// The bank is built once for the whole process (it takes a good part of a second).
class FilterBankTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { buildFilterBank(); }
};

// The coefficient written out the plain way, one (class, phase, tap) at a time, with nothing
// shared or reordered.
float plainWindow(int p, int j)
{
    const double i0Beta = besselI0(kaiserBetaValue);
    const double x = (j - (p * 0.000244140625 - 0.5) - 64.0) * 0.015625;
    if (!(std::fabs(x) < 1.0))
        return 0.0f;
    return float(besselI0(kaiserBetaValue * std::sqrt(1.0 - x * x)) / i0Beta);
}

float plainCoefficient(int q, int p, int j, float window)
{
    const double r = q == 0 ? 1.0 : std::pow(2.0, q / 12.0);
    const double d = j - (p * 0.000244140625 - 0.5) - 64.0;
    double s;
    if (std::fabs(d) < 1e-10)
        s = 1.0 / r;
    else
        s = std::sin(3.141592653589793 * d * (1.0 / r)) / (3.141592653589793 * d);
    return float(double(window) * s);
}

::testing::AssertionResult sameBits(float actual, float expected, int q, int p, int j)
{
    if (std::bit_cast<uint32_t>(actual) == std::bit_cast<uint32_t>(expected))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "class " << q << " phase " << p << " tap " << j << ": " << actual
                                         << " instead of " << expected;
}

} // namespace

TEST(BesselI0, KaiserBetaStopsAfterNineteenTerms)
{
    EXPECT_NEAR(besselI0(kaiserBetaValue), 328212.40, 0.005);

    // The series stops at the first term below 1e-6 of the sum: the 19th for this beta.
    double sum = 1.0, term = 1.0;
    const double h = kaiserBetaValue * 0.5;
    int terms = 0;
    for (int k = 1; k <= 19; ++k) {
        const double u = h / k;
        term = term * u * u;
        sum = sum + term;
        ++terms;
        if (k == 18) {
            EXPECT_FALSE(term < sum * 1e-06);
        }
    }
    EXPECT_TRUE(term < sum * 1e-06);
    EXPECT_EQ(terms, 19);
    EXPECT_EQ(besselI0(kaiserBetaValue), sum);
    EXPECT_EQ(besselI0(0.0), 1.0 + 0.0);
}

TEST_F(FilterBankTest, StepBoundsAsPrinted)
{
    const struct {
        int q;
        int64_t bound;
    } cases[] = {{0, 4294967296}, {1, 4550359342}, {12, 8589934592}, {127, 6589624212020}};
    for (const auto& c : cases)
        EXPECT_EQ(filterBankSteps[c.q], c.bound) << "class " << c.q;
    for (int q = 1; q < filterClassCount; ++q)
        EXPECT_LT(filterBankSteps[q - 1], filterBankSteps[q]);
}

TEST_F(FilterBankTest, ClassForStep)
{
    const struct {
        int64_t step;
        int q;
    } cases[] = {
        {0, 0},
        {812832596, 0}, // middle C of an 8363 Hz sample
        {4294967296, 0}, // 1.0
        {4294967297, 1}, // just above 1.0
        {4550359342, 1},
        {4550359343, 2},
        {8589934592, 12}, // 2.0
        {8589934593, 13},
        {6589624212020, 127}, // the last bound
        {6589624212021, 0}, // beyond every class
        {INT64_MAX, 0},
        {-5, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(filterClassForStep(c.step), c.q) << "step " << c.step;
}

TEST_F(FilterBankTest, WindowPrototypeMatchesPlainFormulaEverywhere)
{
    const float* window = windowPrototype();
    int mismatches = 0;
    for (int p = 0; p < filterPhaseCount; ++p)
        for (int j = 0; j < filterTapCount; ++j)
            if (std::bit_cast<uint32_t>(window[p * filterTapCount + j]) != std::bit_cast<uint32_t>(plainWindow(p, j)) &&
                ++mismatches < 5)
                ADD_FAILURE() << "window phase " << p << " tap " << j;
    EXPECT_EQ(mismatches, 0);
    // Tap 0 is zero from phase 2048 up.
    for (int p = 2048; p < filterPhaseCount; ++p)
        EXPECT_EQ(window[p * filterTapCount], 0.0f);
}

// The parallel, mirrored build must give every coefficient the bits of the plain formula.
TEST_F(FilterBankTest, CoefficientsMatchPlainFormulaBitForBit)
{
    const float* window = windowPrototype();
    auto checkRow = [&](int q, int p) {
        const float* row = filterRow(q, p);
        for (int j = 0; j < filterTapCount; ++j) {
            const float expected = plainCoefficient(q, p, j, window[p * filterTapCount + j]);
            if (!sameBits(row[j], expected, q, p, j))
                return sameBits(row[j], expected, q, p, j);
        }
        return ::testing::AssertionSuccess();
    };
    // Whole classes: the edges, both sides of an octave, the middle.
    for (int q : {0, 1, 11, 12, 13, 64, 100, 127})
        for (int p = 0; p < filterPhaseCount; ++p)
            ASSERT_TRUE(checkRow(q, p));
    // A spread of phases in every class, including the self-mirrored rows 0 and 2048, their
    // neighbours and the last phase.
    const int phases[] = {0, 1, 2, 127, 128, 1000, 2047, 2048, 2049, 3000, 3968, 4094, 4095};
    for (int q = 0; q < filterClassCount; ++q)
        for (int p : phases)
            ASSERT_TRUE(checkRow(q, p));
}

TEST_F(FilterBankTest, PhaseRowsAreSixteenByteAligned)
{
    for (int q : {0, 5, 127})
        for (int p : {0, 1, 4095})
            EXPECT_EQ(reinterpret_cast<uintptr_t>(filterRow(q, p)) % 16, 0u);
#if !defined(TINYSONG_FILTER_CLASS_BLOCKS) // there each class is a block of its own
    EXPECT_EQ(filterRow(1, 0) - filterRow(0, 0), filterClassSize);
#endif
    EXPECT_EQ(filterRow(0, 1) - filterRow(0, 0), filterTapCount);
}

TEST_F(FilterBankTest, ClassZeroHalfPhaseRowIsTheIdentity)
{
    const float* row = filterRow(0, 2048);
    EXPECT_EQ(row[64], 1.0f);
    for (int j = 0; j < filterTapCount; ++j)
        if (j != 64) {
            EXPECT_LT(std::fabs(row[j]), 1e-12f) << "tap " << j;
        }

    // So a read at fraction one half returns the frame at the integer position.
    test::TestInstrument sample(instrumentSample, test::toneFrames(500));
    for (int i : {0, 1, 250, 499})
        EXPECT_NEAR(polyphaseRead(sample.left(), i, 0x80000000u, 0), sample.frames[size_t(i)].left, 1e-6f);
}

TEST_F(FilterBankTest, ClassZeroPhaseZeroRow)
{
    const float* row = filterRow(0, 0);
    EXPECT_NEAR(row[63], 0.6363389, 5e-8);
    EXPECT_NEAR(row[64], 0.6363389, 5e-8);
    double sum = 0.0;
    for (int j = 0; j < filterTapCount; ++j) {
        EXPECT_EQ(row[j], row[127 - j]) << "tap " << j;
        sum += row[j];
    }
    EXPECT_NEAR(sum, 1.0, 1e-7);
}

TEST_F(FilterBankTest, ClassTwelvePhaseZeroRow)
{
    const float* row = filterRow(12, 0);
    EXPECT_NEAR(row[63], 0.4499596, 5e-8);
    EXPECT_NEAR(row[64], 0.4499596, 5e-8);
    EXPECT_NEAR(row[62], 0.1494581, 5e-8);
    EXPECT_NEAR(row[65], 0.1494581, 5e-8);
}

TEST_F(FilterBankTest, BuildingAgainChangesNothing)
{
    const float* before = filterRow(3, 17);
    const float value = before[40];
    buildFilterBank();
    const int classes[] = {3, 3, 200, -1};
    buildFilterClasses(classes, 4);
    EXPECT_EQ(filterRow(3, 17), before);
    EXPECT_EQ(filterRow(3, 17)[40], value);
    for (int q = 0; q < filterClassCount; ++q)
        EXPECT_TRUE(filterClassBuilt(q));
}

// A build on one thread into a buffer of its own gives the same bits as the bank (whose
// classes need not lie side by side).
TEST_F(FilterBankTest, SingleThreadedBuildIsIdentical)
{
    std::vector<float> scratch(size_t(filterClassSize) * 2);
    const int classes[] = {0, 1}; // written at their class offsets: 0 and 1
    computeFilterClasses(scratch.data(), classes, 2, 1);
    for (int q : classes) {
        filterRow(q, filterPhaseCount - 1); // whole rows
        EXPECT_EQ(std::memcmp(scratch.data() + q * filterClassSize, filterRow(q, 0), filterClassSize * sizeof(float)),
                  0)
            << "class " << q;
    }
}

TEST(Dot128, SumsBlocksOfEightInTapOrder)
{
    // Block 0 is 1e8 followed by seven ones, block 1 is -1e8 followed by seven ones. Summed
    // per block in tap order every one is lost against 1e8 (its float spacing is 8), so the
    // total is exactly 0; one running sum would give 7, eight lanes 14.
    alignas(16) float samples[128] = {};
    alignas(16) float row[128];
    for (float& c : row)
        c = 1.0f;
    samples[0] = 1e8f;
    samples[8] = -1e8f;
    for (int j = 1; j < 8; ++j)
        samples[j] = samples[8 + j] = 1.0f;
    EXPECT_EQ(dot128(samples, row), 0.0f);

    // Block sums are added to the running total in block order: 1e8, then 15 blocks of 4 ones
    // (each lost), then -1e8.
    std::fill(std::begin(samples), std::end(samples), 0.0f);
    samples[0] = 1e8f;
    for (int block = 1; block < 15; ++block)
        for (int j = 0; j < 4; ++j)
            samples[block * 8 + j] = 1.0f;
    samples[120] = -1e8f;
    EXPECT_EQ(dot128(samples, row), 0.0f);
}

TEST_F(FilterBankTest, PolyphaseReadUsesOneOrTwoRows)
{
    test::TestInstrument sample(instrumentSample, test::toneFrames(1000));
    const float* plane = sample.left();
    const int q = 5;
    const int i = 400;

    // Low 20 bits zero: exactly the dot product with the phase row.
    EXPECT_EQ(polyphaseRead(plane, i, 0x12300000u, q), dot128(plane + i - 64, filterRow(q, 0x123)));
    EXPECT_EQ(polyphaseRead(plane, i, 0u, q), dot128(plane + i - 64, filterRow(q, 0)));

    // Between rows: y0 + (y1 - y0) * t in float, t = low bits / 2^20 rounded to float.
    {
        const uint32_t f = 0x12340000u;
        const float y0 = dot128(plane + i - 64, filterRow(q, 0x123));
        const float y1 = dot128(plane + i - 64, filterRow(q, 0x124));
        const float t = float(0x40000 / 1048576.0);
        EXPECT_EQ(polyphaseRead(plane, i, f, q), y0 + (y1 - y0) * t);
    }
    // Past the last phase the second row is phase 0 of the next frame.
    {
        const uint32_t f = 0xFFF80001u;
        const float y0 = dot128(plane + i - 64, filterRow(q, 4095));
        const float y1 = dot128(plane + i + 1 - 64, filterRow(q, 0));
        const float t = float(double(0x80001) / 1048576.0);
        EXPECT_EQ(polyphaseRead(plane, i, f, q), y0 + (y1 - y0) * t);
    }
}

// The fast kernels sum the same products in another order (the AVX2 and AVX-512 ones with fused
// multiply-adds). On real material they must stay within 1e-6 of the exact order, on every path: one row, two rows, the wrap past phase 4095,
// mono and stereo.
TEST_F(FilterBankTest, FastKernelsStayWithinRoundingOfExactOrder)
{
    std::vector<PolyphaseKernel> kernels = {sse2PolyphaseKernel()};
    if (cpuHas(CpuLevel::avx2))
        kernels.push_back(avx2PolyphaseKernel());
    if (cpuHas(CpuLevel::avx512))
        kernels.push_back(avx512PolyphaseKernel());

    SKIP_WITHOUT_SHARED_MODULES();
    std::vector<StereoFrame> real =
        test::s3mSampleFrames(tinysong::testing::sharedModules + "/defgsus-DAS_S-SALT.s3m", 6000);
    ASSERT_FALSE(real.empty());
    real.resize(6000);
    std::vector<StereoFrame> stereo = test::toneFrames(6000, 91.0);
    for (size_t k = 0; k < stereo.size(); ++k)
        stereo[k].right = real[k].left; // a stereo sample with unrelated sides
    test::TestInstrument mono(instrumentSample, real);
    test::TestInstrument both(instrumentSample, stereo, flagStereo);

    const int64_t steps[] = {int64_t(0.37 * 4294967296.0),
                             int64_t(1.5 * 4294967296.0),
                             int64_t(1.0594630943592953 * 4294967296.0) + 1,
                             4294967297,
                             int64_t(3.999 * 4294967296.0),
                             int64_t(0.0009765625 * 4294967296.0)};
    const uint64_t starts[] = {uint64_t(100) << 32, (uint64_t(100) << 32) | 0xFFF80000u,
                               (uint64_t(333) << 32) | 0x00300000u};
    const int32_t count = 1024;
    std::vector<StereoFrame> exact(count), fast(count);
    for (const PolyphaseKernel& kernel : kernels) {
        float worst = 0.0f;
        for (int64_t step : steps)
            for (uint64_t start : starts)
                for (const test::TestInstrument* instrument : {&mono, &both}) {
                    const float* right = instrument == &both ? instrument->right() : nullptr;
                    const int q = filterClassForStep(step);
                    const uint64_t endExact = exactPolyphaseKernel().renderPass(instrument->left(), right, q, start,
                                                                                uint64_t(step), exact.data(), count);
                    const uint64_t endFast =
                        kernel.renderPass(instrument->left(), right, q, start, uint64_t(step), fast.data(), count);
                    EXPECT_EQ(endFast, endExact);
                    for (int32_t k = 0; k < count; ++k) {
                        worst = std::max(worst, std::fabs(fast[size_t(k)].left - exact[size_t(k)].left));
                        worst = std::max(worst, std::fabs(fast[size_t(k)].right - exact[size_t(k)].right));
                        if (right == nullptr) {
                            EXPECT_EQ(fast[size_t(k)].left, fast[size_t(k)].right);
                        }
                    }
                }
        EXPECT_LE(worst, 1e-6f) << kernel.name;
        EXPECT_GT(worst, 0.0f) << kernel.name << ": expected some reordering at all";

        for (int p : {0, 1000, 2048, 4095})
            EXPECT_NEAR(kernel.dot(mono.left() + 2000, filterRow(7, p)), dot128(mono.left() + 2000, filterRow(7, p)),
                        1e-6f)
                << kernel.name;
    }
}

// The vectorised exact kernel keeps the block order: the same bits as polyphaseRead, frame for
// frame, on every path.
TEST_F(FilterBankTest, VectorisedExactKernelsAreBitIdentical)
{
    std::vector<PolyphaseKernel> kernels = {exactSse2PolyphaseKernel()};

    std::vector<StereoFrame> frames = test::toneFrames(6000, 91.0);
    for (size_t k = 0; k < frames.size(); ++k)
        frames[k].right = 0.3f * frames[(k * 7) % frames.size()].left;
    test::TestInstrument both(instrumentSample, frames, flagStereo);
    const int64_t steps[] = {int64_t(0.37 * 4294967296.0), int64_t(1.5 * 4294967296.0), 4294967297,
                             int64_t(2.9 * 4294967296.0)};
    const uint64_t starts[] = {uint64_t(100) << 32, (uint64_t(100) << 32) | 0xFFF80000u};
    const int32_t count = 1024;
    std::vector<StereoFrame> reference(count), vectorised(count);
    for (const PolyphaseKernel& kernel : kernels)
        for (int64_t step : steps)
            for (uint64_t start : starts)
                for (const float* right : {both.right(), static_cast<const float*>(nullptr)}) {
                    const int q = filterClassForStep(step);
                    exactPolyphaseKernel().renderPass(both.left(), right, q, start, uint64_t(step), reference.data(),
                                                      count);
                    kernel.renderPass(both.left(), right, q, start, uint64_t(step), vectorised.data(), count);
                    ASSERT_EQ(std::memcmp(reference.data(), vectorised.data(), count * sizeof(StereoFrame)), 0)
                        << kernel.name << " step " << step;
                }

    // The order-sensitive block patterns of the Dot128 test, and plain noise.
    alignas(16) float samples[128] = {};
    alignas(16) float ones[128];
    std::fill(std::begin(ones), std::end(ones), 1.0f);
    samples[0] = 1e8f;
    samples[8] = -1e8f;
    for (int j = 1; j < 8; ++j)
        samples[j] = samples[8 + j] = 1.0f;
    for (const PolyphaseKernel& kernel : kernels) {
        EXPECT_EQ(kernel.dot(samples, ones), 0.0f) << kernel.name;
        for (int p = 0; p < filterPhaseCount; p += 97)
            ASSERT_EQ(std::bit_cast<uint32_t>(kernel.dot(both.left() + p, filterRow(9, p))),
                      std::bit_cast<uint32_t>(dot128(both.left() + p, filterRow(9, p))))
                << kernel.name << " phase " << p;
    }
}
