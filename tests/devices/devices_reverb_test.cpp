#include "devices/StereoReverb.h"

#include "PlainDevices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace tinysong;

namespace {

constexpr float dcCoefficient = 0.0004274275852367282f;

std::unique_ptr<StereoReverb> freshReverb(int32_t rate = 44100)
{
    auto reverb = std::make_unique<StereoReverb>();
    reverb->reset(rate);
    return reverb;
}

std::vector<StereoFrame> silence(size_t n)
{
    return std::vector<StereoFrame>(n, StereoFrame{0.0f, 0.0f});
}

} // namespace

TEST(StereoReverb, resetSetsCoefficientsDelaysAndStageLengths)
{
    const auto reverb = freshReverb();
    EXPECT_EQ(reverb->preDelayLeft(), 2822);
    EXPECT_EQ(reverb->preDelayRight(), 3440);
    EXPECT_EQ(reverb->toneCoefficient(), 0.15643446147441864f);
    EXPECT_EQ(reverb->dcCoefficient(), dcCoefficient);

    const int32_t left[16] = {29, 59, 91, 125, 161, 199, 239, 281, 325, 371, 419, 469, 521, 575, 631, 689};
    const int32_t right[16] = {29, 60, 94, 129, 166, 206, 247, 290, 335, 383, 432, 483, 537, 592, 649, 709};
    for (int32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(reverb->stageLengthInUse(false, i), left[i]) << i;
        EXPECT_EQ(reverb->stageLengthInUse(true, i), right[i]) << i;
    }

    // The lengths do not follow the rate; the pre-delays do.
    const auto half = freshReverb(22050);
    EXPECT_EQ(half->preDelayLeft(), 1411);
    EXPECT_EQ(half->preDelayRight(), 1720);
    EXPECT_EQ(half->stageLengthInUse(true, 15), 709);
}

// A unit impulse on one side: the dry impulse less the high-pass correction at once, then the
// first reverberated sample a pre-delay later at 0.81^16 * 0.15643446 (each stage gives -0.81
// of an impulse, the tone filter takes its coefficient), the other side silent throughout.
TEST(StereoReverb, impulseArrivesAfterThePreDelayOnItsOwnSide)
{
    struct Case {
        bool rightSide;
        int32_t preDelay;
    };
    const double reverberated = std::pow(0.81, 16) * 0.15643446147441864;
    for (const Case c : {Case{false, 2822}, Case{true, 3440}}) {
        const auto reverb = freshReverb();
        auto frames = silence(4000);
        (c.rightSide ? frames[0].right : frames[0].left) = 1.0f;
        reverb->process(frames.data(), int32_t(frames.size()));

        auto side = [&](size_t k) { return c.rightSide ? frames[k].right : frames[k].left; };
        auto other = [&](size_t k) { return c.rightSide ? frames[k].left : frames[k].right; };
        EXPECT_FLOAT_EQ(side(0), 1.0f - dcCoefficient);
        // Until the pre-delay only the high-pass's slow recovery moves the output.
        for (int32_t k = 2; k < c.preDelay; ++k)
            ASSERT_LT(std::fabs(side(size_t(k)) - side(size_t(k - 1))), 1e-6) << k;
        // The step at the pre-delay is the reverberated sample, seen through the high-pass.
        const double step = side(size_t(c.preDelay)) - side(size_t(c.preDelay - 1));
        EXPECT_NEAR(step, reverberated * (1.0 - dcCoefficient), 1e-7);
        EXPECT_NEAR(reverberated, 0.00537, 5e-6);
        for (size_t k = 0; k < frames.size(); ++k)
            ASSERT_EQ(other(k), 0.0f) << k;
    }
}

TEST(StereoReverb, silenceInSilenceOut)
{
    const auto reverb = freshReverb();
    auto frames = silence(20000);
    reverb->process(frames.data(), int32_t(frames.size()));
    for (size_t k = 0; k < frames.size(); ++k) {
        ASSERT_EQ(frames[k].left, 0.0f) << k;
        ASSERT_EQ(frames[k].right, 0.0f) << k;
    }
}

// Zero frames move nothing, and the state carries over between calls of any length: the
// output is the same however the input is cut.
TEST(StereoReverb, outputDoesNotDependOnHowTheInputIsCut)
{
    auto input = silence(9000);
    for (size_t k = 0; k < input.size(); ++k)
        input[k] = {float(std::sin(k * 0.05)) * (k < 3000 ? 0.5f : 0.0f), k == 17 ? 1.0f : 0.0f};

    auto whole = input;
    freshReverb()->process(whole.data(), int32_t(whole.size()));

    auto pieces = input;
    const auto reverb = freshReverb();
    const int32_t cuts[] = {1, 0, 7, 1024, 0, 3000, 13};
    size_t at = 0;
    for (int i = 0; at < pieces.size(); ++i) {
        const int32_t n = std::min<int32_t>(cuts[i % 7], int32_t(pieces.size() - at));
        reverb->process(pieces.data() + at, n);
        at += size_t(n);
    }
    ASSERT_EQ(std::memcmp(whole.data(), pieces.data(), whole.size() * sizeof(StereoFrame)), 0);
}

TEST(StereoReverb, constantInputIsDrivenTowardsZero)
{
    const auto reverb = freshReverb();
    auto frames = std::vector<StereoFrame>(400000, StereoFrame{0.5f, -0.25f});
    reverb->process(frames.data(), int32_t(frames.size()));
    EXPECT_NEAR(frames[0].left, 0.5f, 1e-3);
    EXPECT_NEAR(frames[0].right, -0.25f, 1e-3);
    // The high-pass has a time constant of about 1 / 0.000427 = 2340 frames, but the allpass
    // chain (unity gain at DC) takes tens of thousands of frames to settle its own step.
    EXPECT_LT(std::fabs(frames.back().left), 1e-4);
    EXPECT_LT(std::fabs(frames.back().right), 1e-4);
}

// The reverb runs stage after stage over stretches of frames on rings as long as each delay;
// it must give the plain frame-by-frame computation bit for bit, across ring wraps and calls
// of any length.
TEST(StereoReverb, isBitForBitThePlainFrameByFrameReverb)
{
    for (const int32_t rate : {44100, 22050}) {
        std::vector<StereoFrame> input(20000);
        uint32_t noise = 12345;
        for (size_t k = 0; k < input.size(); ++k) {
            noise = noise * 1664525u + 1013904223u;
            const float value = float(int32_t(noise >> 8) - (1 << 23)) / float(1 << 23);
            input[k] = {k < 6000 ? value : 0.0f, k < 4000 ? -0.5f * value : 0.0f};
        }
        auto reverb = freshReverb(rate);
        plain::PlainReverbSide plainLeft(*reverb, false);
        plain::PlainReverbSide plainRight(*reverb, true);
        std::vector<StereoFrame> expected(input.size());
        for (size_t k = 0; k < input.size(); ++k)
            expected[k] = {plainLeft.next(input[k].left), plainRight.next(input[k].right)};

        std::vector<StereoFrame> actual = input;
        const int32_t cuts[] = {1, 300, 4096, 7, 1024, 255, 257};
        size_t at = 0;
        for (int i = 0; at < actual.size(); ++i) {
            const int32_t n = std::min<int32_t>(cuts[i % 7], int32_t(actual.size() - at));
            reverb->process(actual.data() + at, n);
            at += size_t(n);
        }
        for (size_t k = 0; k < input.size(); ++k) {
            ASSERT_EQ(std::bit_cast<uint64_t>(actual[k]), std::bit_cast<uint64_t>(expected[k]))
                << "rate " << rate << ", frame " << k;
        }
    }
}
