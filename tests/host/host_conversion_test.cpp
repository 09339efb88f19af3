#include "host/SampleConversion.h"
#include "host/WaveRing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace tinysong;

namespace {

struct ProductCase {
    double product;
    int16_t expected;
};

// Rounding to nearest with halves to even, then the limit.
const ProductCase productCases[] = {
    {2.5, 2},           {-2.5, -2},       {3.5, 4},       {-3.5, -4}, {0.5, 0},         {-0.5, 0},
    {1.5, 2},           {2.4999999, 2},   {2.5000001, 3}, {0.0, 0},   {32767.5, 32767}, // rounds to the even 32768, then limited
    {-32767.5, -32768}, {98302.5, 32767}, // an unclamped 3.0 would still be limited
    {-1.0e9, -32768},
};

struct SampleCase {
    float sample;
    int16_t expected;
};

const SampleCase sampleCases[] = {
    {1.0f, 32767},
    {-1.0f, -32768},
    {0.0f, 0},
    {-0.0f, 0},
    {0.5f, 16384},
    {-0.5f, -16384},
    {float(2.5 / 32767.5), 2},
    {float(-2.5 / 32767.5), -2},
};

int16_t pcmAt(const unsigned char* block, int k)
{
    int16_t value;
    std::memcpy(&value, block + 2 * k, sizeof value);
    return value;
}

} // namespace

TEST(SampleConversion, roundsProductsHalfToEvenAndLimits)
{
    for (const ProductCase& c : productCases)
        EXPECT_EQ(pcm16FromProduct(c.product), c.expected) << "product " << c.product;
}

TEST(SampleConversion, convertsSamplesTimes32767Point5)
{
    for (const SampleCase& c : sampleCases)
        EXPECT_EQ(pcm16FromSample(c.sample), c.expected) << "sample " << c.sample;
}

// The caller's rounding mode must not leak into the conversion: halves still go to even.
TEST(SampleConversion, roundsTheSameInEveryCallerMode)
{
    for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        EXPECT_EQ(pcm16FromProduct(2.5), 2) << "mode " << mode;
        EXPECT_EQ(pcm16FromProduct(-2.5), -2) << "mode " << mode;
        EXPECT_EQ(pcm16FromProduct(2.7), 3) << "mode " << mode;
        EXPECT_EQ(pcm16FromProduct(-2.7), -3) << "mode " << mode;
        EXPECT_EQ(pcm16FromSample(1.0f), 32767) << "mode " << mode;
        EXPECT_EQ(std::fegetround(), mode);
    }
    std::fesetround(FE_TONEAREST);
}

// In place: every one of the 4096 samples lands at its 16-bit slot although the writes run
// through memory that still holds floats further on.
TEST(SampleConversion, convertsAWholeBlockInPlace)
{
    alignas(16) static unsigned char block[waveBlockBytes];
    std::vector<float> samples(blockFrames * 2);
    for (int k = 0; k < blockFrames * 2; ++k)
        samples[k] = float(((k * 7919) % 4001) - 2000) / 2000.0f; // spans -1..1, both signs
    samples[0] = 1.0f;
    samples[1] = -1.0f;
    std::memcpy(block, samples.data(), waveBlockBytes);

    convertBlockToPcm16(block);

    for (int k = 0; k < blockFrames * 2; ++k)
        ASSERT_EQ(pcmAt(block, k), pcm16FromSample(samples[k])) << "sample " << k;
    EXPECT_EQ(pcmAt(block, 0), 32767);
    EXPECT_EQ(pcmAt(block, 1), -32768);
}

// The block conversion against the sample one over what is hard for it: the floats on either
// side of every rounding boundary of the 16-bit range, the ends and beyond, infinities, NaN,
// signed zeros and tiny values, at every position of the block's pieces.
TEST(SampleConversion, convertsEveryBlockAsTheSamplesOneByOne)
{
    const float infinity = std::numeric_limits<float>::infinity();
    std::vector<float> samples = {std::numeric_limits<float>::quiet_NaN(),
                                  -std::numeric_limits<float>::quiet_NaN(),
                                  infinity,
                                  -infinity,
                                  1.0f,
                                  -1.0f,
                                  1.0000001f,
                                  -1.0000001f,
                                  3.0f,
                                  -3.0f,
                                  1e30f,
                                  -1e30f,
                                  0.0f,
                                  -0.0f,
                                  std::numeric_limits<float>::denorm_min(),
                                  -std::numeric_limits<float>::denorm_min(),
                                  1e-30f,
                                  -1e-30f};
    for (int m = -32769; m <= 32768; ++m) {
        const float boundary = float((m + 0.5) / 32767.5);
        samples.push_back(std::nextafter(boundary, -infinity));
        samples.push_back(boundary);
        samples.push_back(std::nextafter(boundary, infinity));
    }
    alignas(16) static unsigned char block[waveBlockBytes];
    const size_t perBlock = size_t(blockFrames) * 2;
    for (size_t first = 0; first < samples.size(); first += perBlock - 3) { // pieces shift by 3
        float floats[blockFrames * 2] = {};
        const size_t count = std::min(perBlock, samples.size() - first);
        std::copy_n(samples.begin() + std::ptrdiff_t(first), count, floats);
        std::memcpy(block, floats, waveBlockBytes);
        convertBlockToPcm16(block);
        for (size_t k = 0; k < perBlock; ++k)
            ASSERT_EQ(pcmAt(block, int(k)), pcm16FromSample(floats[k])) << "sample " << floats[k];
    }
}

TEST(SampleConversion, turnsNanIntoSilence)
{
    EXPECT_EQ(pcm16FromProduct(std::numeric_limits<double>::quiet_NaN()), 0);
}
