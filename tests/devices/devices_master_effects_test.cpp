#include "devices/EchoLine.h"
#include "devices/MasterEffects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <vector>

using namespace tinysong;

namespace {

constexpr float dcCoefficient = 0.0004274275852367282f;
constexpr int32_t leftRepeat = 11664;
constexpr int32_t rightRepeat = 17496;

using Inputs = std::map<int, std::vector<StereoFrame>>;

// A master device at 44,100 Hz fed the way the block renderer feeds it: stretches of at most
// 1024 frames into a zeroed output, channels without input passed as null.
struct Rig {
    std::unique_ptr<MasterEffects> effects = std::make_unique<MasterEffects>();

    Rig()
    {
        effects->init(44100);
        effects->reset(44100);
    }

    std::vector<StereoFrame> run(const Inputs& inputs, size_t total, int32_t stretch = 1024)
    {
        std::vector<StereoFrame> out(total, StereoFrame{0.0f, 0.0f});
        for (size_t at = 0; at < total; at += size_t(stretch)) {
            const int32_t n = int32_t(std::min(total - at, size_t(stretch)));
            StereoFrame* buffers[32] = {};
            for (auto& [channel, frames] : inputs)
                buffers[channel] = const_cast<StereoFrame*>(frames.data()) + at;
            effects->process(out.data() + at, buffers, n);
        }
        return out;
    }
};

std::vector<StereoFrame> impulse(size_t total, float left, float right, size_t at = 0)
{
    std::vector<StereoFrame> frames(total, StereoFrame{0.0f, 0.0f});
    frames[at] = {left, right};
    return frames;
}

} // namespace

TEST(MasterEffects, initDerivesItsConstantsFromTheRate)
{
    Rig rig;
    EXPECT_EQ(rig.effects->rate(), 44100);
    EXPECT_EQ(rig.effects->delayUnit(), 648);
    EXPECT_EQ(rig.effects->limiter().attackCoef(), 0.002265004673972726f);
    EXPECT_EQ(rig.effects->limiter().releaseCoef(), 2.2675480067846365e-05f);
    EXPECT_EQ(rig.effects->limiter().limiterEnvelope(), 1.0f);
    EXPECT_EQ(rig.effects->dcCoefficient(), dcCoefficient);
}

// Both echoes' gains on a bare line with the 44,100 Hz taps: the first repeats every 18 ticks on
// the left and 27 on the right, each repeat half the one before; the second is heard only dry.
TEST(MasterEffects, echoLinesRepeatAtTheirTapsWithTheirGains)
{
    struct Case {
        const EchoGains* gains;
        std::map<int32_t, StereoFrame> expected; // all other frames are silent
    };
    const Case cases[] = {
        {&firstEchoGains,
         {{0, {1.0f, 1.0f}},
          {leftRepeat, {0.125f, 0.0f}},
          {2 * leftRepeat, {0.0625f, 0.0f}},
          {rightRepeat, {0.0f, 0.125f}},
          {3 * leftRepeat, {0.03125f, 0.0625f}}}}, // 3 * 11664 = 2 * 17496
        {&secondEchoGains, {{0, {0.25f, 0.5f}}}},
    };
    for (const Case& c : cases) {
        auto line = std::make_unique<EchoLine>();
        line->setTapDistances(leftEchoTicks * 648, rightEchoTicks * 648);
        line->clear();
        for (int32_t t = 0; t < 4 * leftRepeat; ++t) {
            const StereoFrame in = t == 0 ? StereoFrame{1.0f, 1.0f} : StereoFrame{0.0f, 0.0f};
            const StereoFrame out = line->next(in, *c.gains);
            const auto found = c.expected.find(t);
            const StereoFrame want = found != c.expected.end() ? found->second : StereoFrame{0.0f, 0.0f};
            ASSERT_EQ(out.left, want.left) << t;
            ASSERT_EQ(out.right, want.right) << t;
        }
    }
}

// Through the whole device the chain is linear below the limiter, so the first echo shows as
// the difference to a run whose first repeat is cancelled at the input: before the repeat the
// runs agree exactly, from it on they differ by an eighth of the output one repeat earlier.
TEST(MasterEffects, channelOneEchoesEvery11664FramesLeftAnd17496Right)
{
    const size_t total = 2 * rightRepeat;
    auto echoed = impulse(total, 1.0f, 1.0f);
    auto cancelled = echoed;
    cancelled[leftRepeat].left = -0.125f;
    cancelled[rightRepeat].right = -0.125f;

    Rig a;
    Rig b;
    const auto outA = a.run({{1, echoed}}, total);
    const auto outB = b.run({{1, cancelled}}, total);

    for (size_t t = 0; t < size_t(leftRepeat); ++t)
        ASSERT_EQ(outA[t].left, outB[t].left) << t;
    for (size_t t = leftRepeat; t < std::min(total, size_t(2 * leftRepeat)); ++t)
        ASSERT_NEAR(outA[t].left - outB[t].left, 0.125 * outA[t - leftRepeat].left, 2e-6) << t;
    for (size_t t = 0; t < size_t(rightRepeat); ++t)
        ASSERT_EQ(outA[t].right, outB[t].right) << t;
    for (size_t t = rightRepeat; t < total; ++t)
        ASSERT_NEAR(outA[t].right - outB[t].right, 0.125 * outA[t - rightRepeat].right, 2e-6) << t;
    // The repeat is loud: 0.125 of the smoothed impulse (0.8).
    EXPECT_NEAR(outA[leftRepeat].left - outB[leftRepeat].left, 0.1, 1e-4);
}

// A small impulse on one channel, seen at frame 0: what goes straight to the output passes one
// high-pass, what goes through the reverb send (whose dry part is unity) passes the reverb's
// high-pass too. Channel 0 goes straight out; channels 1..8 reach the output only through the
// send, after the 0.8 smoother; 9 and 10 arrive at 4 * 0.25 * 6 = 6 left and 4 * 0.5 * 6 = 12
// right directly and at the same gains again through the send; 11 goes straight out at 4;
// 12..31 are ignored.
TEST(MasterEffects, channelsAreRoutedWithTheirGains)
{
    struct Case {
        int channel;
        StereoFrame direct;
        StereoFrame throughReverb;
    };
    std::vector<Case> cases = {{0, {1, 1}, {0, 0}},   {1, {0, 0}, {0.8f, 0.8f}}, {8, {0, 0}, {0.8f, 0.8f}},
                               {9, {6, 12}, {6, 12}}, {10, {6, 12}, {6, 12}},    {11, {4, 4}, {0, 0}}};
    for (int channel = 12; channel < 32; ++channel)
        cases.push_back({channel, {0, 0}, {0, 0}});

    const float level = 0.001f;
    const double once = 1.0 - dcCoefficient;
    for (const Case& c : cases) {
        Rig rig;
        const auto out = rig.run({{c.channel, impulse(2048, level, level)}}, 2048);
        EXPECT_NEAR(out[0].left, level * (c.direct.left * once + c.throughReverb.left * once * once), 5e-9)
            << c.channel;
        EXPECT_NEAR(out[0].right, level * (c.direct.right * once + c.throughReverb.right * once * once), 5e-9)
            << c.channel;
        if (c.direct.left == 0 && c.throughReverb.left == 0) {
            for (const StereoFrame& frame : out) {
                ASSERT_EQ(frame.left, 0.0f) << c.channel;
                ASSERT_EQ(frame.right, 0.0f) << c.channel;
            }
        }
    }
}

// Channel 9's reverb path: the send carries 4 * 0.25 * 6 = 6 on the left and 4 * 0.5 * 6 = 12
// on the right, so its reverberation arrives after the pre-delays at those gains.
TEST(MasterEffects, channelNineReverberatesAtItsSendGains)
{
    const float level = 0.001f;
    Rig rig;
    const auto out = rig.run({{9, impulse(4096, level, level)}}, 4096);
    // Both high-passes see the step.
    const double reverberated = std::pow(0.81, 16) * 0.15643446147441864 * level * std::pow(1.0 - dcCoefficient, 2);
    EXPECT_NEAR(out[2822].left - out[2821].left, 6 * reverberated, 2e-9);
    EXPECT_NEAR(out[3440].right - out[3439].right, 12 * reverberated, 2e-9);
    EXPECT_LT(std::fabs(out[2822].right - out[2821].right), 1e-8);
}

// A square wave of +-2: the envelope climbs towards 2.0 with its 10 ms attack and the peaks
// settle near 1.0; until then the clip holds every sample inside [-1, 1].
TEST(MasterEffects, limiterPullsSustainedPeaksOfTwoBackToOne)
{
    const size_t total = 2 * 44100;
    std::vector<StereoFrame> square(total);
    for (size_t t = 0; t < total; ++t) {
        const float v = (t / 50) % 2 == 0 ? 2.0f : -2.0f;
        square[t] = {v, -v};
    }
    Rig rig;
    const auto out = rig.run({{0, square}}, total);
    EXPECT_EQ(out[0].left, 1.0f);
    EXPECT_EQ(out[0].right, -1.0f);
    for (size_t t = 0; t < total; ++t) {
        ASSERT_LE(std::fabs(out[t].left), 1.0f) << t;
        ASSERT_LE(std::fabs(out[t].right), 1.0f) << t;
    }
    float latePeak = 0.0f;
    for (size_t t = total - 4410; t < total; ++t)
        latePeak = std::max({latePeak, std::fabs(out[t].left), std::fabs(out[t].right)});
    EXPECT_GT(latePeak, 0.97f);
    EXPECT_LE(latePeak, 1.0f);
    EXPECT_NEAR(rig.effects->limiter().limiterEnvelope(), 2.0f, 0.05f);
}

TEST(MasterEffects, notANumberEndsAsMinusOne)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Rig rig;
    const auto out = rig.run({{0, impulse(16, nan, nan)}}, 16);
    EXPECT_EQ(out[0].left, -1.0f);
    EXPECT_EQ(out[0].right, -1.0f);
}

TEST(MasterEffects, nullBuffersGiveSilenceAndZeroFramesChangeNothing)
{
    Rig rig;
    const auto quiet = rig.run({}, 5000);
    for (const StereoFrame& frame : quiet) {
        ASSERT_EQ(frame.left, 0.0f);
        ASSERT_EQ(frame.right, 0.0f);
    }

    std::vector<StereoFrame> out(8, StereoFrame{0.0f, 0.0f});
    rig.effects->process(out.data(), nullptr, 8); // a null table counts as all channels off
    EXPECT_EQ(out[7].left, 0.0f);

    const int32_t position = rig.effects->firstEchoPosition();
    StereoFrame untouched[1] = {{0.5f, 0.5f}};
    StereoFrame* buffers[32] = {};
    buffers[0] = untouched;
    rig.effects->process(untouched, buffers, 0);
    EXPECT_EQ(untouched[0].left, 0.5f);
    EXPECT_EQ(rig.effects->firstEchoPosition(), position);
    EXPECT_EQ(rig.effects->secondEchoPosition(), position);
}

// Stretches longer than the 4096-frame scratch buffers are processed piece by piece, with the
// same result as the renderer's 1024-frame stretches.
TEST(MasterEffects, longStretchesMatchShortOnes)
{
    const size_t total = 10000;
    Inputs inputs;
    for (int channel : {0, 3, 9, 11}) {
        std::vector<StereoFrame> tone(total);
        for (size_t t = 0; t < total; ++t)
            tone[t] = {float(0.3 * std::sin(t * 0.01 * (channel + 1))),
                       float(0.2 * std::cos(t * 0.013 * (channel + 1)))};
        inputs[channel] = tone;
    }
    Rig shortStretches;
    Rig oneStretch;
    const auto a = shortStretches.run(inputs, total, 1024);
    const auto b = oneStretch.run(inputs, total, int32_t(total));
    ASSERT_EQ(std::memcmp(a.data(), b.data(), total * sizeof(StereoFrame)), 0);
}

// A reset brings back everything the device keeps, so a song started again sounds as the first
// time: loud noise on every routed channel (the send smoother, both echoes, the reverb, the
// high-pass and the limiter all hold state afterwards), a reset, and the same input again.
TEST(MasterEffects, resetRestoresEverythingTheFirstRunFound)
{
    const size_t total = 30000;
    Inputs inputs;
    uint32_t seed = 12345;
    for (int channel = 0; channel < 12; ++channel) {
        std::vector<StereoFrame> frames(total);
        for (StereoFrame& frame : frames) {
            seed = seed * 1664525u + 1013904223u;
            frame.left = float(int32_t(seed >> 8) % 20001) * 1e-4f;
            seed = seed * 1664525u + 1013904223u;
            frame.right = float(int32_t(seed >> 8) % 20001) * 1e-4f - 1.0f;
        }
        inputs[channel] = frames;
    }
    Rig rig;
    const std::vector<StereoFrame> first = rig.run(inputs, total);
    rig.run(inputs, total); // plays on: every state moves away from the fresh one
    rig.effects->reset(44100);
    const std::vector<StereoFrame> again = rig.run(inputs, total);
    EXPECT_EQ(std::memcmp(first.data(), again.data(), total * sizeof(StereoFrame)), 0);
}
