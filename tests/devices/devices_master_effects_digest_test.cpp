#include "devices/MasterEffects.h"
#include "devices/StereoReverb.h"

#include "FrameDigest.h"
#include "PlainDevices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <vector>

using namespace tinysong;

// The master device's output pinned bit for bit: every frame of a long noisy run is folded into
// a digest whose value was recorded from the plain frame-by-frame arithmetic. Any change to how
// a sample is computed (an operation moved, a rounding to float dropped or added, the 1e-18
// guard lost, fused multiply-adds) changes the digest, so the device can be made faster only
// in ways that keep every bit. Beside the digests, every frame is held to the plain
// frame-by-frame chain (PlainDevices.h).

namespace {

// A linear congruential generator: the same numbers on every platform, no library functions.
struct Noise {
    uint32_t state;
    uint32_t nextWord()
    {
        state = state * 1664525u + 1013904223u;
        return state;
    }
    uint32_t below(uint32_t bound) { return uint32_t((uint64_t(nextWord()) * bound) >> 32); }
    // A value in [-amplitude, amplitude): a 24-bit integer scaled in double, rounded to float.
    float sample(float amplitude)
    {
        const int32_t v = int32_t(nextWord()) >> 8;
        return float(double(v) / 8388608.0 * double(amplitude));
    }
};

// From silence through the guard's range (tails that the 1e-18 add and subtract flush to zero)
// to levels that drive the limiter well past 1.
constexpr float levels[] = {0.0f, 1e-36f, 1e-30f, 1e-22f, 1e-6f, 0.01f, 0.1f, 0.3f, 0.7f, 1.5f, 4.0f};
constexpr int32_t levelCount = int32_t(sizeof(levels) / sizeof(levels[0]));

// Stretch lengths: single frames, the renderer's 1024, the scratch size and just around it, and
// longer ones that the device splits into pieces.
constexpr int32_t fixedStretches[] = {1, 2, 3, 1024, 4096, 4095, 4097, 17, 8192, 8193, 12289, 5, 700, 1023, 64, 0};

struct Scenario {
    int32_t rate;
    int32_t frames;
    uint32_t seed;
    bool endWithBrokenInput; // a NaN and an infinity in the last stretches
};

struct Result {
    uint64_t output;
    uint64_t finalState;
};

// Runs the device and the plain chain side by side on the same stretches; the first frame
// (counted from the start) where their bits differ, or -1.
class SideBySide {
public:
    explicit SideBySide(int32_t rate)
    {
        effects->init(rate);
        effects->reset(rate);
        reference = std::make_unique<plain::PlainMasterChain>(*effects);
    }

    void process(StereoFrame* out, StereoFrame* const* buffers, int32_t n)
    {
        std::vector<StereoFrame> expected(out, out + std::max(n, 0));
        reference->process(expected.data(), buffers, n);
        effects->process(out, buffers, n);
        for (int32_t i = 0; i < n && firstDifference < 0; ++i) {
            if (std::bit_cast<uint64_t>(out[i]) != std::bit_cast<uint64_t>(expected[size_t(i)]))
                firstDifference = done + i;
        }
        done += std::max(n, 0);
    }

    std::unique_ptr<MasterEffects> effects = std::make_unique<MasterEffects>();
    std::unique_ptr<plain::PlainMasterChain> reference;
    int64_t done = 0;
    int64_t firstDifference = -1;
};

Result runScenario(const Scenario& s, int64_t& firstDifference)
{
    SideBySide run(s.rate);
    MasterEffects* effects = run.effects.get();

    Noise noise{s.seed};
    FrameDigest output;
    std::vector<std::vector<StereoFrame>> channels(32);
    std::vector<StereoFrame> out;
    int32_t stretchIndex = 0;
    for (int32_t done = 0; done < s.frames;) {
        const int32_t count = int32_t(sizeof(fixedStretches) / sizeof(fixedStretches[0]));
        int32_t n = stretchIndex < count ? fixedStretches[stretchIndex] : int32_t(1 + noise.below(5000));
        ++stretchIndex;
        n = std::min(n, s.frames - done);

        // Most channels sound at a level of their own, some are off (null); channels 12..31
        // carry noise that the device must ignore. The output buffer is not always silent.
        StereoFrame* buffers[32] = {};
        // A loud second in every six drives the limiter (channel 0, straight to the output, up to
        // 4.0), the soft ones let its envelope fall below 1 again; now and then a stretch is
        // nearly silent, for the tails and the guard.
        const bool soft = (done / s.rate) % 6 != 0;
        const bool quiet = noise.below(6) == 0;
        const uint32_t levelRange = quiet ? 4 : soft ? 6 : 9;
        for (int ch = 0; ch < 32; ++ch) {
            if (noise.below(5) == 0)
                continue;
            const uint32_t range = ch == 0 && !soft && !quiet ? uint32_t(levelCount) : levelRange;
            const float level = levels[noise.below(range)];
            channels[size_t(ch)].assign(size_t(std::max(n, 1)), StereoFrame{0.0f, 0.0f});
            for (int32_t i = 0; i < n; ++i)
                channels[size_t(ch)][size_t(i)] = {noise.sample(level), noise.sample(level)};
            buffers[ch] = channels[size_t(ch)].data();
        }
        out.assign(size_t(std::max(n, 1)), StereoFrame{0.0f, 0.0f});
        if (noise.below(3) == 0) {
            const float level = levels[noise.below(levelRange)];
            for (int32_t i = 0; i < n; ++i)
                out[size_t(i)] = {noise.sample(level), noise.sample(level)};
        }
        if (s.endWithBrokenInput && done + n >= s.frames - 3000 && n > 2) {
            if (buffers[0] != nullptr)
                buffers[0][n / 2].left = std::numeric_limits<float>::infinity();
            if (buffers[3] != nullptr)
                buffers[3][n / 3].right = std::numeric_limits<float>::quiet_NaN();
            if (buffers[9] != nullptr)
                buffers[9][1].left = -std::numeric_limits<float>::infinity();
        }

        run.process(out.data(), buffers, n);
        output.add(out.data(), size_t(n));
        done += n;
    }

    FrameDigest state;
    const float envelope = effects->limiter().limiterEnvelope();
    const int32_t positions[2] = {effects->firstEchoPosition(), effects->secondEchoPosition()};
    state.addBytes(&envelope, sizeof envelope);
    state.addBytes(positions, sizeof positions);
    EXPECT_EQ(std::bit_cast<uint32_t>(envelope), std::bit_cast<uint32_t>(run.reference->limiterEnvelope()));
    firstDifference = run.firstDifference;
    return {output.value, state.value};
}

// The reverb alone, over stretches of many lengths.
uint64_t reverbDigest(int32_t rate, int32_t frames, uint32_t seed)
{
    auto reverb = std::make_unique<StereoReverb>();
    reverb->reset(rate);
    Noise noise{seed};
    FrameDigest digest;
    std::vector<StereoFrame> frames_(6000);
    for (int32_t done = 0; done < frames;) {
        const int32_t n = std::min(int32_t(noise.below(6000)), frames - done);
        const float level = levels[noise.below(uint32_t(levelCount))];
        for (int32_t i = 0; i < n; ++i)
            frames_[size_t(i)] = {noise.sample(level), noise.sample(level)};
        reverb->process(frames_.data(), n);
        digest.add(frames_.data(), size_t(n));
        done += n;
    }
    return digest.value;
}

} // namespace

TEST(MasterEffectsDigest, everyOutputFrameKeepsItsBits)
{
    struct Case {
        Scenario scenario;
        Result expected;
    };
    const Case cases[] = {
        {{44100, 8 * 44100, 1u, false}, {0x1bc46744cb030be0ull, 0xe78418d1db05460bull}},
        {{44100, 3 * 44100, 77u, true}, {0xccad115b51dbd121ull, 0x88dbb49a57edd4faull}},
        {{48000, 7 * 48000, 5u, false}, {0x91d7acb5c02104f1ull, 0x1e356f50c2716168ull}},
        {{22050, 7 * 22050, 9u, false}, {0xe1d0f47f852fa6e2ull, 0x2d130ab176e6f9b6ull}},
        // Pre-delays (192 and 234 frames) shorter than some stretches.
        {{3000, 12 * 3000, 13u, false}, {0xdfaab3e245826a99ull, 0xd5ed20ab654b0003ull}},
        // Pre-delays of 38 and 47 frames, echo taps of 144 and 216 frames.
        {{600, 12 * 600, 17u, false}, {0xb83068be32ff1abfull, 0x5e628a594823a39aull}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario.rate);
        SCOPED_TRACE(c.scenario.seed);
        int64_t firstDifference = 0;
        const Result got = runScenario(c.scenario, firstDifference);
        EXPECT_EQ(firstDifference, -1) << "the plain chain differs from this frame on";
        EXPECT_EQ(got.output, c.expected.output) << std::hex << "0x" << got.output;
        EXPECT_EQ(got.finalState, c.expected.finalState) << std::hex << "0x" << got.finalState;
    }
}

// Each route on its own and the chain's corners, against the plain chain: one channel sounding
// (the others null), every channel silent (null, zero, or the whole table null), a quiet level
// in the guard's range, loud channels that drive the limiter and the clip, and stretch lengths
// that are odd, single frames, or longer than the device's internal pieces.
TEST(MasterEffectsDigest, everyRouteMatchesThePlainChain)
{
    enum class Sound { none, zeros, nullTable };
    struct Case {
        const char* what;
        std::vector<int> channels;
        float level;
        Sound silence; // for the channels not listed
        std::vector<int32_t> stretches;
    };
    const std::vector<int32_t> odd = {1, 3, 255, 257, 1023, 7, 4097, 1, 513};
    std::vector<int> everyChannel(32);
    std::iota(everyChannel.begin(), everyChannel.end(), 0);
    std::vector<Case> cases = {
        {"every channel null", {}, 0.0f, Sound::none, {1024, 5, 3000}},
        {"a null table", {}, 0.0f, Sound::nullTable, {1024, 5, 3000}},
        {"every channel zero", {}, 0.0f, Sound::zeros, {1024, 5, 3000}},
        {"the guard's range", {0, 1, 4, 9, 10, 11}, 1e-30f, Sound::none, odd},
        {"channels 1..8 loud", {1, 2, 3, 4, 5, 6, 7, 8}, 3.0f, Sound::none, odd},
        {"every routed channel loud", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 2.5f, Sound::zeros, odd},
        {"every channel loud", everyChannel, 2.5f, Sound::none, {1024, 4096, 33}},
    };
    for (int ch = 0; ch < 32; ++ch)
        cases.push_back({"one channel", {ch}, 0.4f, ch % 2 == 0 ? Sound::none : Sound::zeros, odd});
    cases.back().level = 0.0f; // channel 31 fed zeros too, among null channels

    const int32_t total = 20000; // past the echoes' first left repeat at 600 Hz
    for (const int32_t rate : {44100, 600}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << c.what << " " << (c.channels.size() == 1 ? c.channels[0] : -1) << " at " << rate);
            SideBySide run(rate);
            Noise noise{uint32_t(rate) + uint32_t(c.channels.size())};
            std::vector<std::vector<StereoFrame>> channels(32);
            std::vector<StereoFrame> out;
            for (size_t k = 0, at = 0; at < size_t(total); ++k) {
                const int32_t n = std::min(c.stretches[k % c.stretches.size()], total - int32_t(at));
                StereoFrame* buffers[32] = {};
                for (int ch = 0; ch < 32; ++ch) {
                    const bool sounds = std::find(c.channels.begin(), c.channels.end(), ch) != c.channels.end();
                    if (!sounds && c.silence != Sound::zeros)
                        continue;
                    channels[size_t(ch)].assign(size_t(n), StereoFrame{0.0f, 0.0f});
                    for (int32_t i = 0; sounds && i < n; ++i)
                        channels[size_t(ch)][size_t(i)] = {noise.sample(c.level), noise.sample(c.level)};
                    buffers[ch] = channels[size_t(ch)].data();
                }
                out.assign(size_t(n), StereoFrame{0.0f, 0.0f});
                run.process(out.data(), c.silence == Sound::nullTable ? nullptr : buffers, n);
                at += size_t(n);
            }
            EXPECT_EQ(run.firstDifference, -1) << "the plain chain differs from this frame on";
            EXPECT_EQ(std::bit_cast<uint32_t>(run.effects->limiter().limiterEnvelope()),
                      std::bit_cast<uint32_t>(run.reference->limiterEnvelope()));
        }
    }
}

TEST(MasterEffectsDigest, reverbKeepsItsBits)
{
    struct Case {
        int32_t rate;
        uint32_t seed;
        uint64_t expected;
    };
    const Case cases[] = {{44100, 3u, 0x88a82ad1b8aa0522ull}, {32000, 4u, 0xc8877090b70e7bfbull}};
    for (const Case& c : cases) {
        const uint64_t got = reverbDigest(c.rate, 3 * c.rate, c.seed);
        EXPECT_EQ(got, c.expected) << c.rate << std::hex << " 0x" << got;
    }
}
