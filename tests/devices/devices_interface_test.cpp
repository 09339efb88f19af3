#include "devices/MasterEffects.h"
#include "devices/PadGenerator.h"
#include "replay/DeviceHost.h"
#include "replay/Player.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

using namespace tinysong;

namespace {

// A device that records every call: which block it ran on, what the header held, its
// argument, and the rounding mode it ran in. After each call it scribbles over the header, so
// a later call sees a correct header only if the host wrote it again.
struct Call {
    std::string entry;
    int32_t blockIndex;
    Player* player;
    Channel* channel;
    int32_t argument;
    int roundingMode;
};

std::vector<Call> calls;
DeviceInstance* recordedInstance = nullptr;
constexpr int32_t fakeStateSize = 24;
bool stateWasZeroAtReset = false;

void record(const char* entry, VoiceBlock* block, int32_t argument)
{
    const auto offset = reinterpret_cast<uint8_t*>(block) - recordedInstance->state;
    calls.push_back({entry, int32_t(offset / recordedInstance->stride), block->player, block->channel, argument,
                     std::fegetround()});
    block->player = reinterpret_cast<Player*>(uintptr_t(0xBAD0));
    block->channel = reinterpret_cast<Channel*>(uintptr_t(0xBAD1));
}

void fakeInit(VoiceBlock* block, int32_t rate, int32_t rateAgain)
{
    record("init", block, rate == rateAgain ? rate : -1);
    // Exceptions are masked in the device mode: this must not trap.
    volatile double zero = 0.0;
    volatile double infinite = 1.0 / zero;
    (void)infinite;
}
void fakeReset(VoiceBlock* block)
{
    stateWasZeroAtReset = true;
    for (int32_t v = 0; v < recordedInstance->voiceCount; ++v) {
        const uint8_t* bytes = recordedInstance->block(v)->stateBytes();
        for (int32_t b = 0; b < fakeStateSize; ++b)
            stateWasZeroAtReset = stateWasZeroAtReset && bytes[b] == 0;
    }
    record("reset", block, 0);
}
void fakeVoiceInit(VoiceBlock* block, int32_t voice)
{
    record("voiceInit", block, voice);
    std::memset(block->stateBytes(), 0x5A, fakeStateSize);
}
void fakeVoiceReset(VoiceBlock* block)
{
    record("voiceReset", block, 0);
}
void fakeUncalled(VoiceBlock* block)
{
    record("reserved", block, 0);
}

DeviceDescriptor fakeDescriptor = [] {
    DeviceDescriptor d{};
    d.stateSize = fakeStateSize;
    d.entries.init = fakeInit;
    d.entries.reservedGlobalEntry = fakeUncalled;
    d.entries.reset = fakeReset;
    d.entries.voiceInit = fakeVoiceInit;
    d.entries.reservedVoiceEntry = fakeUncalled;
    d.entries.voiceReset = fakeVoiceReset;
    return d;
}();

const DeviceDescriptor* fakeLookup(int)
{
    return &fakeDescriptor;
}

// Instances live until the process ends in the player; the tests release their blocks.
struct OwnedInstance {
    DeviceInstance instance{};
    ~OwnedInstance() { std::free(instance.state); }
};

Player& testPlayer()
{
    static Player* player = [] {
        auto* p = new Player{};
        p->outputRate = 44100;
        for (int i = 0; i < channelCount; ++i)
            p->channels[i].index = i;
        return p;
    }();
    return *player;
}

class DeviceInterface : public ::testing::Test {
protected:
    void SetUp() override
    {
        calls.clear();
        previous_ = replaceDeviceDescriptorLookup(fakeLookup);
    }
    void TearDown() override
    {
        replaceDeviceDescriptorLookup(previous_);
        fakeDescriptor.stateSize = fakeStateSize;
    }

    DeviceInstance& created(int32_t polyphonic)
    {
        DeviceInstance& instance = owned_.emplace_back().instance;
        instance.polyphonic = polyphonic;
        recordedInstance = &instance;
        createDevice(testPlayer(), instance, 5);
        return instance;
    }

private:
    DeviceDescriptorLookup previous_ = nullptr;
    std::deque<OwnedInstance> owned_;
};

} // namespace

// Creation: init on the shared block (the last one) with the rate twice, then voiceInit for
// voices 0..63 on their own blocks, each seeing (player, its channel) in its header.
TEST_F(DeviceInterface, createCallsInitThenEveryVoiceInOrder)
{
    DeviceInstance& instance = created(1);

    EXPECT_EQ(instance.voiceCount, 65);
    EXPECT_EQ(instance.stateSize, fakeStateSize);
    EXPECT_EQ(instance.stride, fakeStateSize + 16);
    EXPECT_EQ(instance.player, &testPlayer());
    ASSERT_EQ(calls.size(), 65u);
    EXPECT_EQ(calls[0].entry, "init");
    EXPECT_EQ(calls[0].blockIndex, 64);
    EXPECT_EQ(calls[0].player, &testPlayer());
    EXPECT_EQ(calls[0].channel, nullptr);
    EXPECT_EQ(calls[0].argument, 44100);
    for (int32_t v = 0; v < 64; ++v) {
        const Call& call = calls[size_t(v + 1)];
        EXPECT_EQ(call.entry, "voiceInit");
        EXPECT_EQ(call.blockIndex, v);
        EXPECT_EQ(call.argument, v);
        EXPECT_EQ(call.player, &testPlayer());
        EXPECT_EQ(call.channel, &testPlayer().channels[v]);
    }
}

// Reset: the blocks are zeroed first, then reset on the shared block and voiceReset on 0..63,
// every header rewritten although the previous call scribbled over it.
TEST_F(DeviceInterface, resetZeroesTheBlocksThenResetsSharedAndVoices)
{
    DeviceInstance& instance = created(1);
    calls.clear();
    stateWasZeroAtReset = false;
    resetDevice(testPlayer(), &instance);

    EXPECT_TRUE(stateWasZeroAtReset);
    ASSERT_EQ(calls.size(), 65u);
    EXPECT_EQ(calls[0].entry, "reset");
    EXPECT_EQ(calls[0].blockIndex, 64);
    EXPECT_EQ(calls[0].player, &testPlayer());
    EXPECT_EQ(calls[0].channel, nullptr);
    for (int32_t v = 0; v < 64; ++v) {
        const Call& call = calls[size_t(v + 1)];
        EXPECT_EQ(call.entry, "voiceReset");
        EXPECT_EQ(call.blockIndex, v);
        EXPECT_EQ(call.player, &testPlayer());
        EXPECT_EQ(call.channel, &testPlayer().channels[v]);
    }
}

TEST_F(DeviceInterface, singleVoiceInstanceHasOnlyTheSharedBlock)
{
    DeviceInstance& instance = created(0);
    EXPECT_EQ(instance.voiceCount, 1);
    ASSERT_EQ(calls.size(), 1u); // voiceInit is for polyphonic instances only
    EXPECT_EQ(calls[0].entry, "init");
    EXPECT_EQ(calls[0].blockIndex, 0);

    calls.clear();
    resetDevice(testPlayer(), &instance);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].entry, "reset");
}

TEST_F(DeviceInterface, nullAndNeverCreatedInstancesAreSkipped)
{
    resetDevice(testPlayer(), nullptr);
    DeviceInstance never{};
    never.entries = fakeDescriptor.entries; // entries alone do not make it created
    resetDevice(testPlayer(), &never);
    EXPECT_TRUE(calls.empty());
}

// Blocks lie back to back, header then state, so a voice handed to its background channel by a
// byte copy of one stride is the same voice there.
TEST_F(DeviceInterface, blocksAreBackToBackAndSurviveAByteCopy)
{
    DeviceInstance& instance = created(1);
    for (int32_t v = 0; v < instance.voiceCount; ++v)
        EXPECT_EQ(reinterpret_cast<uint8_t*>(instance.block(v)), instance.state + v * instance.stride);
    EXPECT_EQ(instance.sharedBlock(), instance.block(64));
    EXPECT_EQ(instance.block(3)->stateBytes(), reinterpret_cast<uint8_t*>(instance.block(3)) + 16);

    instance.block(3)->stateBytes()[5] = 77;
    std::memcpy(instance.block(35), instance.block(3), size_t(instance.stride));
    EXPECT_EQ(instance.block(35)->stateBytes()[5], 77);
    EXPECT_EQ(instance.block(35)->stateBytes()[0], 0x5A);
}

// Recreating releases the old blocks and installs afresh.
TEST_F(DeviceInterface, createReplacesEarlierState)
{
    DeviceInstance& instance = created(1);
    fakeDescriptor.stateSize = 0;
    instance.polyphonic = 0;
    createDevice(testPlayer(), instance, 5);
    EXPECT_EQ(instance.voiceCount, 1);
    EXPECT_EQ(instance.stride, 16);
    EXPECT_NE(instance.state, nullptr);
}

// A descriptor whose state size leaves no room for a block header gets no usable blocks, and
// no entry is called: there is no header to hand them. With -16 there are no blocks at all;
// with -8 or -1 there are, but each is shorter than the header, which must not be written.
TEST_F(DeviceInterface, noBlocksMeansNoCalls)
{
    struct Case {
        int32_t stateSize;
        bool allocated;
    };
    for (const Case c : {Case{-16, false}, Case{-8, true}, Case{-1, true}}) {
        calls.clear();
        fakeDescriptor.stateSize = c.stateSize;
        DeviceInstance& instance = created(1);
        EXPECT_EQ(instance.stride, c.stateSize + 16) << c.stateSize;
        EXPECT_EQ(instance.state != nullptr, c.allocated) << c.stateSize;
        EXPECT_FALSE(instance.hasSharedBlock()) << c.stateSize;
        EXPECT_FALSE(instance.hasVoiceBlock(0)) << c.stateSize;
        EXPECT_EQ(instance.enterSharedBlock(), nullptr) << c.stateSize;
        resetDevice(testPlayer(), &instance);
        EXPECT_TRUE(calls.empty()) << c.stateSize;
    }
}

// The device runs in round-to-nearest with exceptions masked, whatever the caller's mode, and
// the caller gets its own mode back.
TEST_F(DeviceInterface, entriesRunInTheDeviceFloatingPointMode)
{
    ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
#ifdef __GLIBC__
    feenableexcept(FE_DIVBYZERO);
#endif
    created(0);
#ifdef __GLIBC__
    EXPECT_EQ(fegetexcept() & FE_DIVBYZERO, FE_DIVBYZERO);
    fedisableexcept(FE_DIVBYZERO);
#endif
    EXPECT_EQ(std::fegetround(), FE_UPWARD);
    std::fesetround(FE_TONEAREST);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].roundingMode, FE_TONEAREST);
}

// The built-in slot table: slot 0 the master effects, slot 12 the pad generator, whatever the
// instrument type; every other slot, a "CRSS" instrument elsewhere included, gets nothing.
TEST(DeviceSlots, slotChoosesTheDevice)
{
    struct Case {
        int slot;
        int32_t polyphonic;
        bool master;
        bool pad;
    };
    const Case cases[] = {{0, 0, true, false},   {12, 0, false, true}, {12, 1, false, true}, {7, 0, false, false},
                          {13, 0, false, false}, {3, 1, false, false}, {99, 0, false, false}};
    for (const Case c : cases) {
        OwnedInstance owned;
        DeviceInstance& instance = owned.instance;
        instance.polyphonic = c.polyphonic;
        createDevice(testPlayer(), instance, c.slot);
        // The master effects keep their record in the instance's state; the pad needs none.
        const int32_t stateSize = c.master ? int32_t(sizeof(MasterEffects) + alignof(MasterEffects) - 1) : 0;
        EXPECT_EQ(instance.stateSize, stateSize) << c.slot;
        EXPECT_EQ(instance.stride, stateSize + 16) << c.slot;
        EXPECT_EQ(instance.voiceCount, c.polyphonic ? 65 : 1) << c.slot;
        EXPECT_EQ(instance.entries.process != nullptr, c.master) << c.slot;
        EXPECT_EQ(instance.entries.init != nullptr, c.master) << c.slot;
        EXPECT_EQ(instance.entries.reset != nullptr, c.master) << c.slot;
        EXPECT_EQ(instance.entries.reservedGlobalEntry != nullptr, c.master) << c.slot;
        EXPECT_EQ(instance.entries.process, c.master ? masterEffectsDescriptor().entries.process : nullptr);
        EXPECT_EQ(instance.entries.generate, c.pad ? &generatePad : nullptr) << c.slot;
        // No slot supplies a voice: a device instrument's channel stays silent.
        EXPECT_EQ(instance.entries.renderVoice, nullptr) << c.slot;
        EXPECT_EQ(instance.entries.noteOn, nullptr) << c.slot;
        EXPECT_EQ(instance.entries.noteRelease, nullptr) << c.slot;
        EXPECT_EQ(instance.entries.voiceInit, nullptr) << c.slot;
        EXPECT_EQ(instance.entries.voiceReset, nullptr) << c.slot;
    }
}

// Every master instance has a record of its own, aligned for it in the instance's state: a
// second instance (here at another rate) leaves the first as it was, and a reset, which zeroes
// the state, leaves the record as initialised as before.
TEST(DeviceSlots, eachMasterInstanceHasItsOwnRecord)
{
    Player& player = testPlayer();
    OwnedInstance first;
    createDevice(player, first.instance, 0);
    const MasterEffects* firstRecord = masterEffectsOf(first.instance);
    ASSERT_NE(firstRecord, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(firstRecord) % alignof(MasterEffects), 0u);
    EXPECT_EQ(firstRecord->delayUnit(), 648);

    player.outputRate = 22050;
    OwnedInstance owned;
    DeviceInstance& second = owned.instance;
    createDevice(player, second, 0);
    const MasterEffects* secondRecord = masterEffectsOf(second);
    ASSERT_NE(secondRecord, nullptr);
    EXPECT_EQ(secondRecord->rate(), 22050);
    EXPECT_EQ(secondRecord->delayUnit(), 324);
    EXPECT_EQ(firstRecord->rate(), 44100);
    EXPECT_EQ(firstRecord->delayUnit(), 648);
    resetDevice(player, &second);
    EXPECT_EQ(secondRecord->rate(), 22050);
    EXPECT_EQ(secondRecord->delayUnit(), 324);
    EXPECT_EQ(secondRecord->dcCoefficient(), float(2.0 * std::sin(double(3.1415927410125732f) * 3.0 / 22050.0)));
    EXPECT_EQ(secondRecord->limiter().limiterEnvelope(), 1.0f);
    player.outputRate = 44100;

    OwnedInstance pad;
    createDevice(player, pad.instance, 12);
    EXPECT_EQ(masterEffectsOf(pad.instance), nullptr);
}
