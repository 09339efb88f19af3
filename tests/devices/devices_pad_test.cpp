#include "devices/PadGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

using namespace tinysong;

namespace {

class PadGenerator : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        frames = new std::vector<StereoFrame>(padFrameCount);
        ASSERT_EQ(generatePad(nullptr, frames->data()), padFrameCount);
    }
    static void TearDownTestSuite()
    {
        delete frames;
        frames = nullptr;
    }
    static std::vector<StereoFrame>* frames;
};

std::vector<StereoFrame>* PadGenerator::frames = nullptr;

} // namespace

TEST_F(PadGenerator, nullBufferReportsTheCountAndTouchesNothing)
{
    auto waveform = [] {
        std::vector<float> samples(padFrameCount);
        for (int32_t i = 0; i < padFrameCount; ++i)
            samples[size_t(i)] = padWaveformSample(i);
        return samples;
    };
    const std::vector<float> before = waveform();
    EXPECT_EQ(generatePad(nullptr, nullptr), 262144);
    EXPECT_EQ(std::memcmp(before.data(), waveform().data(), before.size() * sizeof(float)), 0);
}

TEST(HarmonicWeight, followsTheCurveAndItsIndependentDampings)
{
    struct Case {
        int32_t h;
        double weight;
    };
    const double pi = 3.1415927410125732;
    const Case cases[] = {
        {0, 0.0},
        {1, 0.9346},
        {47, 0.9346},
        {7, 1 - std::sin(41.0 / 48 * pi)},
        {2, (1 - std::sin(46.0 / 48 * pi)) * 0.5},
        {12, (1 - std::sin(36.0 / 48 * pi)) * 0.5 * 0.25 * 0.125}, // multiple of 2, 3 and 4
        {30, (1 - std::sin(18.0 / 48 * pi)) * 0.5 * 0.25 * 0.0625},
        {25, (1 - std::sin(23.0 / 48 * pi)) * 0.0625},
        {23, 0.00214}, // the valley of the curve, near harmonic 24
    };
    for (const Case c : cases)
        EXPECT_NEAR(harmonicWeight(c.h), c.weight, c.h == 1 || c.h == 47 || c.h == 23 ? 5e-5 : 1e-7) << c.h;
}

TEST(BandProfile, isAGaussianCutOffAtItsLimit)
{
    const float bw = 0.001f;
    EXPECT_FLOAT_EQ(bandProfile(0.0f, bw), 1000.0f);
    EXPECT_NEAR(bandProfile(0.002f, bw), std::exp(-4.0) / 0.001, 1e-2);
    EXPECT_GT(bandProfile(0.00383f, bw), 0.0f); // t = 14.67, inside
    EXPECT_EQ(bandProfile(0.00384f, bw), 0.0f); // t = 14.75, cut off
    EXPECT_EQ(bandProfile(-0.00384f, bw), 0.0f);
}

// The band-limited accumulation must give exactly what the plain definition gives: every one of
// the 47 x 131072 bins evaluated in order, the seed taking every bin's new bit pattern.
TEST(HarmonicBands, matchTheBinByBinDefinitionBitForBit)
{
    std::vector<float> plain(padBinCount, 0.0f);
    uint32_t plainSeed = padSeed;
    for (int32_t h = 1; h <= padHarmonicCount; ++h) {
        const float bandHz = float(double(h) * double(3.6521689891815186f));
        const float centre = float(double(h) * double(261.62554931640625f) * double(2.2675736545352265e-05f));
        const float bw = float(double(bandHz) * double(1.1337868272676133e-05f));
        const float weight = harmonicWeight(h);
        for (int32_t i = 0; i < padBinCount; ++i) {
            const float x = float(double(i) * double(3.814697265625e-06f) - double(centre));
            plain[size_t(i)] = float(double(plain[size_t(i)]) + double(bandProfile(x, bw)) * double(weight));
            plainSeed += std::bit_cast<uint32_t>(plain[size_t(i)]);
        }
    }

    std::vector<float> fast(padBinCount, 0.0f);
    const uint32_t fastSeed = addHarmonicBands(fast.data(), padSeed);
    EXPECT_EQ(fastSeed, plainSeed);
    ASSERT_EQ(std::memcmp(fast.data(), plain.data(), fast.size() * sizeof(float)), 0);
}

TEST_F(PadGenerator, spectrumHasNoDcAndPeaksAtTheHarmonics)
{
    const float* amplitude = padAmplitudeSpectrum();
    EXPECT_EQ(amplitude[0], 0.0f);
    // Harmonic h centres on bin h * 261.6255 / 44100 * 262144 = h * 1555.1; its peak is about
    // weight / bw, bw = h * 3.6521690 / 88200.
    for (int32_t h : {1, 2, 7, 47}) {
        const int32_t centre = int32_t(std::lround(h * 261.62554931640625 / 44100.0 * 262144.0));
        const double peak = harmonicWeight(h) / (h * 3.6521689891815186 / 88200.0);
        EXPECT_NEAR(amplitude[centre], peak, peak * 0.01) << h;
    }
    for (int32_t i = 0; i < padBinCount; ++i)
        ASSERT_GE(amplitude[i], 0.0f) << i;
}

// The phase takes the state's 23 low bits: the ends of its range, and states that differ only
// above them, give the ends of [0, 2 pi] and equal phases.
TEST(PadPhase, StaysWithinOneTurn)
{
    EXPECT_EQ(padPhase(0x00000000u), 6.2831854820251465f); // u = 2: |2 - 3| = 1
    EXPECT_EQ(padPhase(0x00400000u), 0.0f); // u = 3
    EXPECT_EQ(padPhase(0x007FFFFFu), float(double(float(4.0 - 0x1p-22 - 3.0)) * double(6.2831854820251465f)));
    EXPECT_EQ(padPhase(0xFF400000u), padPhase(0x00400000u));
    uint32_t state = padSeed;
    for (int k = 0; k < 100000; ++k) {
        state = state * 5390977u + 51590961u;
        ASSERT_GE(padPhase(state), 0.0f) << state;
        ASSERT_LE(padPhase(state), 6.2831854820251465f) << state;
    }
}

TEST_F(PadGenerator, peakIsExactlyOneAndTheFadeEndsInSilence)
{
    float peak = 0.0f;
    for (const StereoFrame& frame : *frames)
        peak = std::max({peak, std::fabs(frame.left), std::fabs(frame.right)});
    EXPECT_EQ(peak, 1.0f);

    // Frame 0 has the full gain; (1/262144)^16 is far below the float range.
    EXPECT_NE((*frames)[0].left, 0.0f);
    EXPECT_EQ((*frames)[padFrameCount - 1].left, 0.0f);
    EXPECT_EQ((*frames)[padFrameCount - 1].right, 0.0f);
}

// Right at frame i is the waveform at i + 131072 under frame i's fade and the same
// normalisation as the left: right[i] / wave[i + 131072] = left[i] / wave[i].
TEST_F(PadGenerator, rightIsTheLeftWaveformHalfAPeriodLater)
{
    const auto wave = [](int32_t i) { return padWaveformSample(i); };
    for (int32_t i = 0; i < padFrameCount; ++i) {
        const double shifted = wave((i + padBinCount) % padFrameCount);
        const double cross = double((*frames)[size_t(i)].right) * wave(i) - double((*frames)[size_t(i)].left) * shifted;
        ASSERT_NEAR(cross, 0.0, 1e-6) << i;
    }
    // And the waveform itself: odd samples average their neighbours around the cycle.
    EXPECT_FLOAT_EQ(wave(padFrameCount - 1), float((double(wave(padFrameCount - 2)) + wave(0)) * 0.5));
    EXPECT_FLOAT_EQ(wave(1), float((double(wave(0)) + wave(2)) * 0.5));
}

// The second run reuses the waveform of the first; one after the waveform was built from
// another seed must build it again.
TEST_F(PadGenerator, laterRunsGiveTheSameFrames)
{
    std::vector<StereoFrame> again(padFrameCount, StereoFrame{9.0f, 9.0f});
    EXPECT_EQ(generatePad(nullptr, again.data()), padFrameCount);
    ASSERT_EQ(std::memcmp(again.data(), frames->data(), again.size() * sizeof(StereoFrame)), 0);

    buildPadWaveform(padSeed + 1);
    std::fill(again.begin(), again.end(), StereoFrame{9.0f, 9.0f});
    EXPECT_EQ(generatePad(nullptr, again.data()), padFrameCount);
    ASSERT_EQ(std::memcmp(again.data(), frames->data(), again.size() * sizeof(StereoFrame)), 0);
}

// A bin outside every band (amplitude 0) skips the cosine and sine: it must still give the plain
// products' bits, zeros signed as the cosine and sine are. Phases across the whole range, and
// the floats right next to pi/2, pi, 3 pi/2 and 2 pi, where the signs turn.
TEST(PadSpectrumBin, isThePlainProductForEveryPhase)
{
    auto plainBin = [](float amplitude, float phase) {
        return ComplexSample{float(double(amplitude) * std::cos(double(phase))),
                             float(double(amplitude) * std::sin(double(phase)))};
    };
    int checked = 0;
    auto check = [&](float phase) {
        for (const float amplitude : {0.0f, -0.0f, 0.75f}) {
            const ComplexSample actual = padSpectrumBin(amplitude, phase);
            const ComplexSample expected = plainBin(amplitude, phase);
            ASSERT_EQ(std::bit_cast<uint32_t>(actual.real), std::bit_cast<uint32_t>(expected.real))
                << "amplitude " << amplitude << " phase " << phase;
            ASSERT_EQ(std::bit_cast<uint32_t>(actual.imag), std::bit_cast<uint32_t>(expected.imag))
                << "amplitude " << amplitude << " phase " << phase;
            ++checked;
        }
    };
    const uint32_t last = std::bit_cast<uint32_t>(6.2831854820251465f);
    for (uint32_t bits = 0; bits <= last; bits += 4099)
        check(std::bit_cast<float>(bits));
    for (const double turn : {1.5707963267948966, 3.141592653589793, 4.71238898038469, 6.283185307179586}) {
        const uint32_t centre = std::bit_cast<uint32_t>(float(turn));
        for (uint32_t bits = centre - 1000; bits <= centre + 1000 && bits <= last; ++bits)
            check(std::bit_cast<float>(bits));
    }
    check(6.2831854820251465f);
    EXPECT_GT(checked, 700000);
}
