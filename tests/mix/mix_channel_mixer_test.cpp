#include "mix/ChannelMixer.h"
#include "mix/FilterBank.h"
#include "replay/Player.h"

#include "TestInstrument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace tinysong;
using test::TestInstrument;

namespace {

constexpr int64_t oneFrame = int64_t(1) << 32;

// The mixer's filtered frames against polyphaseRead: the fast kernels sum in another order and
// agree within rounding; built with the exact order they agree bit for bit.
#if defined(TINYSONG_EXACT_DOT)
constexpr float readTolerance = 0.0f;
#else
constexpr float readTolerance = 1e-6f;
#endif

int64_t at(int32_t frame, uint32_t fraction = 0)
{
    return int64_t(uint64_t(uint32_t(frame)) << 32 | fraction);
}

float decayed(float value, float decay)
{
    value = value * decay;
    value = value + 1e-18f;
    return value - 1e-18f;
}

class ChannelMixerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        player = std::make_unique<Player>();
        initPlayer(*player);
        prepareFilterBank(); // the class bounds the voices' steps are sorted by, as after a load
    }

    // Channel 0 playing instrument from position at step, unit gains, no ramps.
    Channel& voice(Instrument& instrument, int64_t position, int64_t step)
    {
        Channel& channel = player->channels[0];
        test::startTestVoice(channel, instrument, position, step);
        return channel;
    }

    std::unique_ptr<Player> player;
};

TEST_F(ChannelMixerTest, OneShotSampleStopsWithClickFade)
{
    TestInstrument sample(instrumentSample, test::toneFrames(100));
    Channel& channel = voice(sample.instrument, 0, oneFrame);
    mixChannel(*player, channel, 1024);

    for (int k = 0; k < 100; ++k) {
        ASSERT_EQ(channel.mixBuffer[k].left, sample.frames[size_t(k)].left) << k;
        ASSERT_EQ(channel.mixBuffer[k].right, sample.frames[size_t(k)].right) << k;
    }
    // The last output decays by clickDecay per frame over the rest of the chunk...
    StereoFrame last = sample.frames[99];
    for (int k = 100; k < 1024; ++k) {
        last = {decayed(last.left, player->clickDecay), decayed(last.right, player->clickDecay)};
        ASSERT_EQ(channel.mixBuffer[k].left, last.left) << k;
        ASSERT_EQ(channel.mixBuffer[k].right, last.right) << k;
    }
    EXPECT_EQ(channel.active, 0);
    EXPECT_EQ(channel.lastOutput.left, 0.0f);
    EXPECT_EQ(channel.lastOutput.right, 0.0f);
    EXPECT_EQ(channel.clickTail.left, last.left);
    EXPECT_NE(last.left, 0.0f);

    // ...and the next chunks go on from there through the click tail.
    mixChannel(*player, channel, 300);
    for (int k = 0; k < 300; ++k) {
        last = {decayed(last.left, player->clickDecay), decayed(last.right, player->clickDecay)};
        ASSERT_EQ(channel.mixBuffer[k].left, last.left) << k;
    }
    EXPECT_EQ(channel.clickTail.left, last.left);
}

// Length 1000, loop 200..1000, step 1.5 from 990.5: seven frames read 990.5 to 999.5, then the
// position 1001.0 wraps by one loop length to 201.0.
TEST_F(ChannelMixerTest, LoopedSampleWrapsOnceAtLoopEnd)
{
    TestInstrument sample(instrumentSample, test::toneFrames(1000), flagLooped, 200, 1000);
    const int64_t step = oneFrame + oneFrame / 2;
    Channel& channel = voice(sample.instrument, at(990, 0x80000000u), step);
    mixChannel(*player, channel, 16);

    std::vector<int64_t> reads;
    for (int k = 0; k < 7; ++k)
        reads.push_back(at(990, 0x80000000u) + k * step);
    for (int k = 0; k < 9; ++k)
        reads.push_back(at(201) + k * step);
    for (int k = 0; k < 16; ++k) {
        const float expected = polyphaseRead(sample.left(), int32_t(reads[size_t(k)] >> 32), uint32_t(reads[size_t(k)]),
                                             channel.filterClass);
        EXPECT_NEAR(channel.mixBuffer[k].left, expected, readTolerance) << "frame " << k;
    }
    EXPECT_EQ(channel.position, at(201) + 9 * step); // 214.5
    EXPECT_EQ(channel.active, 1);
}

TEST_F(ChannelMixerTest, PositionAtTheEnd)
{
    // A one-shot sample whose position is at its length stops before rendering anything; its
    // last output fades instead.
    TestInstrument oneShot(instrumentSample, test::toneFrames(500));
    Channel& channel = voice(oneShot.instrument, at(500), oneFrame);
    channel.lastOutput = {0.5f, -0.25f};
    mixChannel(*player, channel, 64);
    EXPECT_EQ(channel.active, 0);
    EXPECT_EQ(channel.mixBuffer[0].left, decayed(0.5f, player->clickDecay));
    EXPECT_EQ(channel.mixBuffer[0].right, decayed(-0.25f, player->clickDecay));

    // A looped sample whose loop ends at its length wraps instead.
    TestInstrument looped(instrumentSample, test::toneFrames(500), flagLooped, 100, 500);
    Channel& again = voice(looped.instrument, at(500), oneFrame);
    again.lastOutput = {0.0f, 0.0f};
    again.clickTail = {0.0f, 0.0f};
    mixChannel(*player, again, 64);
    EXPECT_EQ(again.active, 1);
    for (int k = 0; k < 64; ++k)
        ASSERT_EQ(again.mixBuffer[k].left, looped.frames[size_t(100 + k)].left) << k;
    EXPECT_EQ(again.position, at(164));
}

TEST_F(ChannelMixerTest, StepOfExactlyOneInterpolatesLinearly)
{
    TestInstrument sample(instrumentSample, test::toneFrames(1000));
    const int64_t start = at(300, 0x80000000u);
    Channel& channel = voice(sample.instrument, start, oneFrame);
    mixChannel(*player, channel, 32);
    for (int k = 0; k < 32; ++k) {
        const float mean = sample.frames[size_t(301 + k)].left * 0.5f + sample.frames[size_t(300 + k)].left * 0.5f;
        ASSERT_EQ(channel.mixBuffer[k].left, mean) << k;
    }
    EXPECT_EQ(channel.position, start + 32 * oneFrame);

    // One 2^-32 more and the same position goes through the filter bank (class 1).
    Channel& filtered = voice(sample.instrument, start, oneFrame + 1);
    EXPECT_EQ(filtered.filterClass, 1);
    mixChannel(*player, filtered, 1);
    const float mean = sample.frames[301].left * 0.5f + sample.frames[300].left * 0.5f;
    EXPECT_NEAR(filtered.mixBuffer[0].left, polyphaseRead(sample.left(), 300, 0x80000000u, 1), readTolerance);
    EXPECT_GT(std::fabs(filtered.mixBuffer[0].left - mean), 1e-4f);
}

TEST_F(ChannelMixerTest, MonoAndStereoPlanes)
{
    std::vector<StereoFrame> frames = test::toneFrames(2000);
    TestInstrument mono(instrumentSample, frames);
    Channel& channel = voice(mono.instrument, at(500, 0x12345678u), oneFrame * 3 / 4);
    mixChannel(*player, channel, 256);
    for (int k = 0; k < 256; ++k)
        ASSERT_EQ(channel.mixBuffer[k].left, channel.mixBuffer[k].right) << k;

    // A stereo sample reads each side from its own plane.
    for (StereoFrame& frame : frames)
        frame.right = -0.5f * frame.left;
    TestInstrument stereo(instrumentSample, frames, flagStereo);
    Channel& both = voice(stereo.instrument, at(500, 0x12345678u), oneFrame * 3 / 4);
    mixChannel(*player, both, 256);
    for (int k = 0; k < 256; ++k) {
        const int64_t read = at(500, 0x12345678u) + k * (oneFrame * 3 / 4);
        ASSERT_NEAR(both.mixBuffer[k].right,
                    polyphaseRead(stereo.right(), int32_t(read >> 32), uint32_t(read), both.filterClass),
                    readTolerance);
        ASSERT_NEAR(both.mixBuffer[k].right, -0.5f * both.mixBuffer[k].left, 1e-6f);
    }
}

TEST_F(ChannelMixerTest, PanningGains)
{
    TestInstrument sample(instrumentSample, test::toneFrames(1000));
    const struct {
        StereoFrame gain, target, stepPerFrame;
        int32_t rampFrames;
    } cases[] = {
        {{1.0f, 1.0f}, {1.0f, 1.0f}, {0.0f, 0.0f}, 0}, // untouched
        {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.0f, 0.0f}, 0}, // halved
        {{0.0f, 1.0f}, {1.0f, 0.0f}, {0.125f, -0.125f}, 8}, // the ramp ends inside the chunk
        {{0.0f, 0.0f}, {0.75f, 0.75f}, {0.0625f, 0.0625f}, 40}, // the ramp goes on past the chunk
    };
    for (const auto& c : cases) {
        Channel& channel = voice(sample.instrument, at(100), oneFrame);
        channel.gain = c.gain;
        channel.gainTarget = c.target;
        channel.gainStep = c.stepPerFrame;
        channel.gainRampLeft = c.rampFrames;
        mixChannel(*player, channel, 16);
        StereoFrame gain = c.gain;
        int32_t left = c.rampFrames;
        for (int k = 0; k < 16; ++k) {
            const StereoFrame raw = sample.frames[size_t(100 + k)];
            ASSERT_EQ(channel.mixBuffer[k].left, raw.left * gain.left) << k;
            ASSERT_EQ(channel.mixBuffer[k].right, raw.right * gain.right) << k;
            if (left > 0) {
                --left;
                gain.left += c.stepPerFrame.left;
                gain.right += c.stepPerFrame.right;
            }
        }
        if (left == 0)
            gain = c.target;
        EXPECT_EQ(channel.gain.left, gain.left);
        EXPECT_EQ(channel.gain.right, gain.right);
        EXPECT_EQ(channel.gainRampLeft, left);
        EXPECT_EQ(channel.lastOutput.left, channel.mixBuffer[15].left);
    }
}

// A voice with both panning gains at exactly zero is not read, but it moves on exactly as a
// read one does: through a loop wrap, on the linear path, and up to the sample's end, where it
// stops. Its chunk holds the click tail alone, which a negative zero never enters.
TEST_F(ChannelMixerTest, SilentVoiceMovesOnAsIfRead)
{
    struct Case {
        const char* name;
        int32_t length, loopBegin, loopEnd;
        int64_t position, step;
        StereoFrame clickTail;
    };
    const Case cases[] = {
        {"loop wrap", 1000, 200, 1000, at(990, 0x80000000u), oneFrame + oneFrame / 2, {0.0f, 0.0f}},
        {"step 1.0", 1000, 0, 0, at(10, 0x40000000u), oneFrame, {0.25f, -0.25f}},
        {"ends mid-chunk", 300, 0, 0, at(250), oneFrame * 3 / 4 + 12345, {0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestInstrument sample(instrumentSample, test::toneFrames(c.length), c.loopEnd ? flagLooped : 0, c.loopBegin,
                              c.loopEnd);
        Channel& read = voice(sample.instrument, c.position, c.step);
        read.clickTail = c.clickTail;
        mixChannel(*player, read, 256);
        const int64_t readPosition = read.position;
        const int32_t readActive = read.active;

        Channel& silent = voice(sample.instrument, c.position, c.step);
        silent.clickTail = c.clickTail;
        silent.gain = silent.gainTarget = {0.0f, 0.0f};
        silent.lastOutput = {0.0f, 0.0f};
        mixChannel(*player, silent, 256);
        EXPECT_EQ(silent.position, readPosition);
        EXPECT_EQ(silent.active, readActive);
        float tail = c.clickTail.left;
        for (int k = 0; k < 256; ++k) {
            if (tail != 0.0f)
                tail = decayed(tail, player->clickDecay);
            ASSERT_EQ(silent.mixBuffer[k].left, tail) << k;
            ASSERT_EQ(silent.mixBuffer[k].right, -tail) << k;
            ASSERT_FALSE(std::signbit(silent.mixBuffer[k].left)) << k;
        }
    }
}

// The channel gain scales the whole chunk, click tail included.
TEST_F(ChannelMixerTest, ChannelGainCoversTheClickTail)
{
    Channel& channel = player->channels[3];
    channel.enabled = 1;
    channel.active = 0;
    channel.clickTail = {0.5f, -0.5f};
    channel.channelGain = {0.5f, 0.5f, 0.0f, 0};
    mixChannel(*player, channel, 8);
    float tail = 0.5f;
    for (int k = 0; k < 8; ++k) {
        tail = decayed(tail, player->clickDecay);
        EXPECT_EQ(channel.mixBuffer[k].left, tail * 0.5f);
        EXPECT_EQ(channel.mixBuffer[k].right, -tail * 0.5f);
    }
}

// Adding and subtracting 1e-18 after each decay keeps the tail out of the denormal range: a
// tiny tail is flushed to exactly zero, and a decaying one settles on a value of the 2^-83 grid
// of the guard (the decay then moves it by less than half a grid step) instead of creeping
// down through the denormals.
TEST_F(ChannelMixerTest, ClickTailStaysOutOfTheDenormals)
{
    Channel& channel = player->channels[1];
    channel.enabled = 1;
    channel.channelGain = {1.0f, 1.0f, 0.0f, 0};
    channel.clickTail = {1e-30f, -1e-30f};
    mixChannel(*player, channel, 4);
    EXPECT_EQ(channel.mixBuffer[0].left, 0.0f);
    EXPECT_EQ(channel.clickTail.left, 0.0f);
    EXPECT_EQ(channel.clickTail.right, 0.0f);

    // The guard's rounding is not symmetric in sign, so each side decays on its own.
    StereoFrame expected = {1.0f, -1.0f};
    channel.clickTail = expected;
    for (int chunk = 0; chunk < 10; ++chunk) {
        mixChannel(*player, channel, 1024);
        for (int k = 0; k < 1024; ++k) {
            expected = {decayed(expected.left, player->clickDecay), decayed(expected.right, player->clickDecay)};
            ASSERT_EQ(channel.mixBuffer[k].left, expected.left) << chunk << " " << k;
            ASSERT_EQ(channel.mixBuffer[k].right, expected.right) << chunk << " " << k;
        }
    }
    EXPECT_EQ(channel.clickTail.left, expected.left);
    EXPECT_EQ(channel.clickTail.right, expected.right);
    for (float side : {expected.left, expected.right}) {
        EXPECT_EQ(decayed(side, player->clickDecay), side);
        EXPECT_GE(std::fabs(side), 1e-24f);
        EXPECT_LT(std::fabs(side), 1e-23f);
    }
}

TEST_F(ChannelMixerTest, VoicesThatCannotPlayStop)
{
    TestInstrument sample(instrumentSample, test::toneFrames(500));
    // No pitch.
    Channel& noPitch = voice(sample.instrument, at(10), 0);
    noPitch.lastOutput = {0.25f, 0.25f};
    mixChannel(*player, noPitch, 32);
    EXPECT_EQ(noPitch.active, 0);
    EXPECT_EQ(noPitch.mixBuffer[0].left, decayed(0.25f, player->clickDecay));

    // No sample data.
    TestInstrument empty(instrumentSample, test::toneFrames(500));
    empty.instrument.decodedFrames = nullptr;
    Channel& noData = voice(empty.instrument, at(10), oneFrame);
    noData.lastOutput = {0.0f, 0.0f};
    noData.clickTail = {0.0f, 0.0f};
    mixChannel(*player, noData, 32);
    EXPECT_EQ(noData.active, 0);
    EXPECT_EQ(noData.mixBuffer[31].left, 0.0f);

    // A negative frame index.
    Channel& before = voice(sample.instrument, at(-3), oneFrame);
    mixChannel(*player, before, 32);
    EXPECT_EQ(before.active, 0);

    // Any other instrument type plays silence and keeps its voice.
    TestInstrument other(3, test::toneFrames(500));
    Channel& silent = voice(other.instrument, at(10), oneFrame);
    mixChannel(*player, silent, 32);
    EXPECT_EQ(silent.active, 1);
    EXPECT_EQ(silent.mixBuffer[5].left, 0.0f);
    EXPECT_EQ(silent.position, at(10));
}

// Positions and steps far outside anything a song produces must end the voice, never read
// outside the planes: a step so large that the 64-bit end-of-pass arithmetic would overflow,
// and a wrapped position still beyond a short loop with a tiny step (a count formula result far
// below zero).
TEST_F(ChannelMixerTest, ExtremePositionsAndStepsStopTheVoice)
{
    TestInstrument oneShot(instrumentSample, test::toneFrames(1000));
    TestInstrument shortLoop(instrumentSample, test::toneFrames(1000), flagLooped, 0, 10);
    const struct {
        TestInstrument* sample;
        int64_t position;
        int64_t step;
        int framesRendered;
    } cases[] = {
        {&oneShot, at(500), int64_t(1) << 62, 1},
        {&oneShot, at(500), INT64_MAX, 1},
        {&shortLoop, at(500), 1, 0},
    };
    for (const auto& c : cases) {
        Channel& channel = voice(c.sample->instrument, c.position, c.step);
        channel.lastOutput = {0.0f, 0.0f};
        channel.clickTail = {0.0f, 0.0f};
        mixChannel(*player, channel, 1024);
        EXPECT_EQ(channel.active, 0) << c.step;
        // After the frames rendered, only the fade of the last one.
        float fade = c.framesRendered ? channel.mixBuffer[c.framesRendered - 1].left : 0.0f;
        for (int k = c.framesRendered; k < 1024; ++k) {
            fade = fade == 0.0f ? 0.0f : decayed(fade, player->clickDecay);
            ASSERT_EQ(channel.mixBuffer[k].left, fade) << c.step << " frame " << k;
        }
    }
}

// A stand-in device: constant frames, finishing at once, recording how it was called.
struct FakeDevice {
    static inline VoiceBlock* block;
    static inline Player* player;
    static inline Channel* channel;
    static inline int32_t count;
    static inline float ratio;
    static inline int calls;

    static int32_t renderVoice(VoiceBlock* b, StereoFrame* frames, int32_t n, float frequencyRatio)
    {
        block = b;
        player = b->player;
        channel = b->channel;
        count = n;
        ratio = frequencyRatio;
        ++calls;
        for (int32_t k = 0; k < n; ++k)
            frames[k] = {0.25f, -0.5f};
        return 0;
    }
};

TEST_F(ChannelMixerTest, DeviceVoice)
{
    const int32_t stride = voiceBlockHeaderSize + 16;
    std::vector<uint8_t> state(size_t(polyphonicVoiceCount * stride));
    DeviceInstance device{};
    device.player = player.get(); // the Player that owns the instance, as createDevice sets it
    device.polyphonic = 1;
    device.voiceCount = polyphonicVoiceCount;
    device.state = state.data();
    device.stateSize = 16;
    device.stride = stride;
    device.entries.renderVoice = FakeDevice::renderVoice;
    Instrument instrument{};
    instrument.header.bytes[0] = instrumentDevice;
    instrument.device = &device;
    player->customModule = 1;
    FakeDevice::calls = 0;

    Channel& channel = player->channels[5];
    voice(instrument, at(0), 123456789);
    channel = player->channels[0]; // copy the set-up onto channel 5, then fix its identity
    channel.index = 5;
    channel.frequencyRatio = 0.0059326f;
    channel.gain = channel.gainTarget = {0.5f, 0.5f};
    mixChannel(*player, channel, 100);

    // The call: block 5 with its header written, the stretch length and the frequency ratio.
    EXPECT_EQ(FakeDevice::calls, 1);
    EXPECT_EQ(FakeDevice::block, device.block(5));
    EXPECT_EQ(FakeDevice::player, player.get());
    EXPECT_EQ(FakeDevice::channel, &channel);
    EXPECT_EQ(FakeDevice::count, 100);
    EXPECT_EQ(FakeDevice::ratio, 0.0059326f);
    // Returning 0 ends the voice, but the frames of the call are still used, with the gains.
    EXPECT_EQ(channel.mixBuffer[99].left, 0.125f);
    EXPECT_EQ(channel.mixBuffer[99].right, -0.25f);
    EXPECT_EQ(channel.active, 0);
    EXPECT_EQ(channel.stepFixed, 0);
    mixChannel(*player, channel, 100);
    EXPECT_EQ(FakeDevice::calls, 1);
    EXPECT_EQ(channel.mixBuffer[0].left, 0.0f);

    // When the call cannot be made the stretch is silent and the voice plays on.
    struct {
        int32_t customModule;
        bool entry;
        bool withState;
    } unusable[] = {{0, true, true}, {1, false, true}, {1, true, false}};
    for (const auto& u : unusable) {
        player->customModule = u.customModule;
        device.entries.renderVoice = u.entry ? FakeDevice::renderVoice : nullptr;
        device.state = u.withState ? state.data() : nullptr;
        Channel& silent = voice(instrument, at(0), 123456789);
        silent.mixBuffer[7] = {9.0f, 9.0f};
        mixChannel(*player, silent, 64);
        EXPECT_EQ(silent.mixBuffer[7].left, 0.0f);
        EXPECT_EQ(silent.active, 1);
    }
    EXPECT_EQ(FakeDevice::calls, 1);
}

TEST_F(ChannelMixerTest, DisabledChannelIsNotTouched)
{
    TestInstrument sample(instrumentSample, test::toneFrames(500));
    Channel& channel = voice(sample.instrument, at(10), oneFrame);
    channel.enabled = 0;
    channel.clickTail = {0.5f, 0.5f};
    for (int k = 0; k < 1024; ++k)
        channel.mixBuffer[k] = {float(k), -float(k)};
    mixChannel(*player, channel, 1024);
    for (int k = 0; k < 1024; ++k)
        ASSERT_EQ(channel.mixBuffer[k].left, float(k));
    EXPECT_EQ(channel.position, at(10));
    EXPECT_EQ(channel.clickTail.left, 0.5f);
    EXPECT_EQ(channel.active, 1);
}

} // namespace
