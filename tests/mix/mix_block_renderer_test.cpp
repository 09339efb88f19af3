#include "base/FloatingPointMode.h"
#include "base/ProgramOptions.h"
#include "base/RampedGain.h"
#include "data/BuiltinSong.h"
#include "mix/BlockRenderer.h"
#include "mix/ChannelMixer.h"
#include "mix/ReachableFilterClasses.h"
#include "module/ModuleLoader.h"
#include "replay/Player.h"

#include "RealSongs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using namespace tinysong;

namespace {

// A master device that records each chunk it is handed and writes a constant into the output,
// so chunking, tick placement and the master gain can be observed from outside.
struct ChunkLog {
    std::vector<int32_t> lengths;
    std::vector<int32_t> tickCounts; // ticks run before each chunk
    float value = 0.0f;
    int ticks = 0;
};
ChunkLog* activeLog = nullptr;

void recordingProcess(VoiceBlock* block, StereoFrame* output, StereoFrame* const*, int32_t count)
{
    activeLog->lengths.push_back(count);
    activeLog->tickCounts.push_back(block->player->tick);
    for (int32_t k = 0; k < count; ++k)
        output[k] = {activeLog->value, -activeLog->value};
}

struct RendererFixture : ::testing::Test {
    std::unique_ptr<Player> player = std::make_unique<Player>();
    DeviceInstance device{};
    alignas(16) StereoFrame sharedBlock[4]{};
    ChunkLog log;
    std::vector<StereoFrame> block = std::vector<StereoFrame>(blockFrames);

    void SetUp() override
    {
        initPlayer(*player);
        player->header.bytes[50] = 150; // tempo
        player->header.bytes[48] = 64; // global volume
        player->header.bytes[51] = 0x80 | 127;
        resetPlayer(*player);
        device.player = player.get(); // the Player that owns the instance, as createDevice sets it
        device.voiceCount = 1;
        device.stride = voiceBlockHeaderSize;
        device.state = reinterpret_cast<uint8_t*>(sharedBlock);
        device.entries.process = recordingProcess;
        player->masterDevice = &device;
        player->customModule = 1;
        activeLog = &log;
    }
};

} // namespace

TEST(TickLength, followsTempo)
{
    struct Case {
        int tempo;
        int32_t samplesPerTick;
    };
    for (Case c : {Case{32, 3445}, Case{33, 3340}, Case{125, 882}, Case{150, 735}, Case{255, 432}, Case{20, 3445}}) {
        Player player{};
        player.outputRate = 44100;
        player.tempo = c.tempo;
        updateSamplesPerTick(player);
        EXPECT_EQ(player.samplesPerTick, c.samplesPerTick) << "tempo " << c.tempo;
    }
}

TEST_F(RendererFixture, chunksEndOnTickBoundariesAcrossBlocks)
{
    renderBlock(*player, block.data());
    EXPECT_EQ(log.lengths, (std::vector<int32_t>{735, 735, 578}));
    log.lengths.clear();
    renderBlock(*player, block.data());
    ASSERT_GE(log.lengths.size(), 2u);
    EXPECT_EQ(log.lengths[0], 157); // the rest of the tick begun in the first block, no tick before it
    EXPECT_EQ(log.lengths[1], 735);
}

// A master instance with a process entry but no block to run it on (a descriptor whose state
// size left none) is not called: the renderer sums the channels as without a master.
TEST_F(RendererFixture, masterWithoutABlockIsNotCalled)
{
    log.value = 0.5f;
    device.state = nullptr;
    device.stride = 0;
    renderBlock(*player, block.data());
    EXPECT_TRUE(log.lengths.empty());
    EXPECT_EQ(block[0].left, 0.0f); // the channels are silent
}

TEST_F(RendererFixture, chunksAreCappedAt1024FramesWithinALongTick)
{
    player->tempo = 32; // below 33 a header tempo means 125, so set it directly
    updateSamplesPerTick(*player);
    renderBlock(*player, block.data());
    renderBlock(*player, block.data());
    ASSERT_GE(log.lengths.size(), 5u);
    EXPECT_EQ(std::vector<int32_t>(log.lengths.begin(), log.lengths.begin() + 5),
              (std::vector<int32_t>{1024, 1024, 1024, 373, 651}));
    // the fourth chunk ends the tick, the fifth starts a new one
    EXPECT_EQ(log.tickCounts[0], log.tickCounts[3]);
    EXPECT_NE(log.tickCounts[3], log.tickCounts[4]);
}

TEST_F(RendererFixture, masterGainSnapsOnFirstTickThenRampsOverExactlyOneTick)
{
    log.value = 0.5f;
    renderBlock(*player, block.data());
    const float full = float((127 / 127.0) * (64 * 0.0078125));
    EXPECT_FLOAT_EQ(block[0].left, 0.5f * full); // no ramp on the first tick

    // Halve the global volume: the next tick ramps linearly to the new target.
    player->globalVolume = 32;
    const int32_t tickStart = player->framesToNextTick; // frames of the current tick still to come
    renderBlock(*player, block.data());
    const float half = float((127 / 127.0) * (32 * 0.0078125));
    const float atTickStart = block[tickStart].left;
    const float atTickEnd = block[tickStart + 735].left;
    EXPECT_FLOAT_EQ(atTickStart, 0.5f * full);
    EXPECT_NEAR(block[tickStart + 367].left, 0.5f * (full + (half - full) * 367 / 735.0f), 1e-6);
    EXPECT_FLOAT_EQ(atTickEnd, 0.5f * half);
    EXPECT_EQ(player->masterGain.framesLeft, 0);
}

TEST_F(RendererFixture, monoFoldAndClamp)
{
    log.value = 3.0f; // left 3 * gain, right -3 * gain
    player->header.bytes[51] = 127; // mono
    player->globalVolume = 128;
    resetPlayer(*player);
    player->masterDevice = &device;
    renderBlock(*player, block.data());
    for (int k = 0; k < blockFrames; k += 97)
        EXPECT_EQ(block[k].left, block[k].right);

    player->header.bytes[51] = 0x80 | 127;
    renderBlock(*player, block.data());
    EXPECT_EQ(block[100].left, 1.0f);
    EXPECT_EQ(block[100].right, -1.0f);
}

// Inside [-1, 1] the clamp gives what its formula gives, rounding included (0.3f comes out one
// float below: x + 1 and x - 1 are rounded to float). Outside, it is a clamp however far out x
// lies: the formula alone gave -1.0000001 for a clipping mix, 2 at 1e10 and 0 at 1e30.
TEST(ClampBranchless, keepsTheFormulaInsideAndLimitsOutside)
{
    const auto formula = [](float x) {
        return float((std::fabs(double(x + 1.0f)) + 0.0 - std::fabs(double(x - 1.0f))) * 0.5);
    };
    const float inside[] = {0.0f, -0.0f, 0.3f, 0.25f, -0.5f, 1e-10f, 0.99999994f, -1.0f, 1.0f};
    for (float x : inside)
        EXPECT_EQ(clampBranchless(x, -1.0f, 1.0f), formula(x)) << x;
    EXPECT_EQ(clampBranchless(0.3f, -1.0f, 1.0f), 0.29999998f);

    const float outside[] = {1.0000001f, 1.7f, 2.0f, 1e10f, 1e30f, 3.4e38f, std::numeric_limits<float>::infinity()};
    for (float x : outside) {
        EXPECT_EQ(clampBranchless(x, -1.0f, 1.0f), 1.0f) << x;
        EXPECT_EQ(clampBranchless(-x, -1.0f, 1.0f), -1.0f) << -x;
    }
}

TEST_F(RendererFixture, restoresCallersRoundingMode)
{
    std::fesetround(FE_UPWARD);
    renderBlock(*player, block.data());
    EXPECT_EQ(std::fegetround(), FE_UPWARD);
    std::fesetround(FE_TONEAREST);
}

namespace {

// renderBlock's steps written out plainly: every channel mixed, every background channel added,
// the heard channels' peaks frame by frame, then the master device (or the plain sum), the
// master gain, the mono fold and the clamp.
void plainRenderBlock(Player& player, StereoFrame* block)
{
    for (int i = 0; i < patternChannelCount; ++i) {
        Channel& channel = player.channels[i];
        player.channelBuffers[i] = (channel.enabled && !channel.muted) ? channel.mixBuffer : nullptr;
    }
    if (player.channelPeaks != nullptr)
        *player.channelPeaks = ChannelPeaks{};
    std::fill(block, block + blockFrames, StereoFrame{0.0f, 0.0f});
    int32_t framesLeft = blockFrames;
    StereoFrame* output = block;
    while (framesLeft > 0) {
        if (player.framesToNextTick == 0) {
            playerTick(player);
            player.framesToNextTick = player.samplesPerTick;
        }
        const int32_t n = std::min({framesLeft, player.framesToNextTick, chunkFrames});
        for (Channel& channel : player.channels)
            mixChannel(player, channel, n);
        for (int b = patternChannelCount; b < channelCount; ++b) {
            Channel& background = player.channels[b];
            if (background.parent != nullptr && background.parent->enabled)
                for (int32_t k = 0; k < n; ++k) {
                    background.parent->mixBuffer[k].left += background.mixBuffer[k].left;
                    background.parent->mixBuffer[k].right += background.mixBuffer[k].right;
                }
        }
        for (int i = 0; player.channelPeaks != nullptr && i < patternChannelCount; ++i)
            for (int32_t k = 0; player.channelBuffers[i] != nullptr && k < n; ++k) {
                StereoFrame& peak =
                    player.channelPeaks->segments[(blockFrames - framesLeft + k) / levelSegmentFrames][i];
                peak.left = std::max(peak.left, std::fabs(player.channelBuffers[i][k].left));
                peak.right = std::max(peak.right, std::fabs(player.channelBuffers[i][k].right));
            }
        DeviceInstance* master = player.masterDevice;
        if (player.customModule && master != nullptr && master->entries.process != nullptr) {
            VoiceBlock* shared = master->sharedBlock();
            shared->player = &player;
            shared->channel = nullptr;
            master->entries.process(shared, output, player.channelBuffers, n);
        } else {
            for (int i = 0; i < patternChannelCount; ++i)
                if (player.channelBuffers[i] != nullptr)
                    for (int32_t k = 0; k < n; ++k) {
                        output[k].left += player.channelBuffers[i][k].left;
                        output[k].right += player.channelBuffers[i][k].right;
                    }
        }
        applyRampedGain(output, n, player.masterGain);
        for (int32_t k = 0; k < n; ++k) {
            if ((player.header.masterVolume() & 0x80) == 0)
                output[k].left = output[k].right = (output[k].left + output[k].right) * 0.5f;
            output[k].left = clampBranchless(output[k].left, -1.0f, 1.0f);
            output[k].right = clampBranchless(output[k].right, -1.0f, 1.0f);
        }
        output += n;
        player.framesToNextTick -= n;
        framesLeft -= n;
    }
}

} // namespace

// The renderer leaves out the channels that are silent (no voice, no click tail, a settled
// channel gain: background channels always, pattern channels that no background voice adds to
// when no master device is handed their buffers) instead of mixing and adding their zeros, sums
// the pattern channels in one pass and measures the levels two frames at a time: the built-in
// song (with its master device and hand-overs on every note) and the shared songs (without one)
// must come out the same bits, with the same levels, as with every channel mixed and added.
TEST(Renderer, leavingOutSilentChannelsChangesNoBit)
{
    const int blocks = 600; // about 28 seconds
    const std::vector<tinysong::testing::TestImage> images = tinysong::testing::realSongImages();
    for (size_t i = 0; i < images.size(); i += 4) { // the built-in song and every fourth shared one
        SCOPED_TRACE(images[i].name);
        auto render = [&](void (*renderOne)(Player&, StereoFrame*), std::vector<ChannelPeaks>& levels) {
            auto player = std::make_unique<Player>();
            initPlayer(*player);
            EXPECT_TRUE(loadModule(*player, images[i].bytes.data(), int32_t(images[i].bytes.size())));
            prepareFilterBankForSong(*player);
            resetPlayer(*player);
            player->running = 1;
            player->repeatCount = 0;
            std::vector<StereoFrame> frames(size_t(blocks) * blockFrames);
            levels.resize(size_t(blocks));
            DeviceFloatingPointMode mode;
            for (int b = 0; b < blocks; ++b) {
                player->channelPeaks = &levels[size_t(b)];
                renderOne(*player, frames.data() + size_t(b) * blockFrames);
            }
            return frames;
        };
        std::vector<ChannelPeaks> renderedLevels, plainLevels;
        const std::vector<StereoFrame> rendered =
            render([](Player& p, StereoFrame* out) { renderBlock(p, out); }, renderedLevels);
        const std::vector<StereoFrame> plain = render(plainRenderBlock, plainLevels);
        ASSERT_EQ(std::memcmp(rendered.data(), plain.data(), sizeof(StereoFrame) * rendered.size()), 0);
        if (embeddingControls) { // a build without them measures no levels
            ASSERT_EQ(std::memcmp(renderedLevels.data(), plainLevels.data(), sizeof(ChannelPeaks) * size_t(blocks)), 0);
        }
    }
    if (!tinysong::testing::haveSharedModules())
        GTEST_SKIP() << "the built-in song was checked, but " << tinysong::testing::missingSharedModules();
}
