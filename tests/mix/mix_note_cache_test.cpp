// The note cache: the mixer with it gives the frames the mixer without it computes, bit for bit,
// whatever the cache holds or has lost; a note played again (retriggered, or fading on in its
// background channel) is copied rather than computed; and whole songs render the same bits
// with the cache at its default budget, off, and at a budget of a few slots.

#include "RealSongs.h"
#include "TestInstrument.h"

#include "mix/ChannelMixer.h"
#include "mix/FilterBank.h"
#include "mix/NoteCache.h"
#include "mix/NoteCacheNeed.h"
#include "replay/Player.h"
#include "tinysong/tinysong.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace tinysong;
using test::TestInstrument;

namespace {

constexpr int64_t oneFrame = int64_t(1) << 32;

int64_t at(int32_t frame, uint32_t fraction = 0)
{
    return int64_t(uint64_t(uint32_t(frame)) << 32 | fraction);
}

struct VoiceCase {
    const char* name;
    uint8_t flags;
    int32_t length;
    int32_t loopBegin;
    int32_t loopEnd;
    int64_t position;
    int64_t step;
};

// One-shot and looped, mono and stereo, from the start and from an offset, steps below and
// above 1, a loop of a few frames against a fractional step (a wrap every few frames, each at
// another fraction), and a step longer than the loop.
const VoiceCase voiceCases[] = {
    {"one-shot", 0, 30000, 0, 0, 0, int64_t(1.37 * 4294967296.0)},
    {"one-shot from an offset", 0, 30000, 0, 0, at(3000), oneFrame / 2 + 12345},
    {"looped", flagLooped, 1000, 200, 1000, at(990, 0x80000000u), oneFrame + oneFrame / 2},
    {"short loop", flagLooped, 600, 500, 517, 0, int64_t(0.731 * 4294967296.0)},
    {"stereo looped", flagLooped | flagStereo, 4000, 1000, 4000, 0, int64_t(2.9 * 4294967296.0)},
    {"step beyond the loop", flagLooped, 2000, 1800, 2000, 0, at(250, 77)},
};

std::vector<StereoFrame> sampleFrames(const VoiceCase& voice)
{
    std::vector<StereoFrame> frames = test::toneFrames(voice.length);
    if (voice.flags & flagStereo)
        for (size_t k = 0; k < frames.size(); ++k)
            frames[k].right = frames[(k * 7) % frames.size()].left * 0.5f; // a right side of its own
    return frames;
}

// Chunk sizes that cut a note at every kind of place.
constexpr int32_t chunkSizes[] = {1024, 777, 13, 1, 500, 1024, 255, 256, 3};

// The same voices mixed by a Player without a cache and by one with a cache of `slots` slots.
class NoteCacheMixer : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override
    {
        plain = std::make_unique<Player>();
        cached = std::make_unique<Player>();
        initPlayer(*plain);
        initPlayer(*cached);
        prepareFilterBank(); // the class bounds the voices' steps are sorted by, as after a load
        cache.reserve(int64_t(GetParam()) * NoteCache::bytesPerSlot());
        ASSERT_EQ(cache.slotCount(), GetParam());
        cached->noteCache = &cache;
    }

    // Mixes `frames` frames of the given channels on both Players; every chunk must match bit
    // for bit, position and activity included.
    void mixBoth(const std::vector<int>& indices, int32_t frames)
    {
        for (int32_t done = 0, k = 0; done < frames; ++k) {
            const int32_t n = std::min(chunkSizes[k % std::size(chunkSizes)], frames - done);
            for (const int index : indices) {
                Channel& expected = plain->channels[index];
                Channel& got = cached->channels[index];
                mixChannel(*plain, expected, n);
                mixChannel(*cached, got, n);
                ASSERT_EQ(std::memcmp(expected.mixBuffer, got.mixBuffer, sizeof(StereoFrame) * size_t(n)), 0)
                    << "channel " << index << ", frames " << done << " to " << done + n;
                ASSERT_EQ(expected.position, got.position);
                ASSERT_EQ(expected.active, got.active);
            }
            done += n;
        }
    }

    // The hand-over's copy of a voice into its background channel (as the note stage makes it).
    static void handOver(Player& player, int pattern)
    {
        Channel& background = player.channels[pattern + patternChannelCount];
        std::memcpy(static_cast<void*>(&background), &player.channels[pattern], sizeof(Channel));
        bindChannel(player, background, pattern + patternChannelCount);
    }

    std::unique_ptr<Player> plain;
    std::unique_ptr<Player> cached;
    NoteCache cache;
};

// A note, the same note again (from its start, as a retrigger restarts it) cut short and handed
// over to its background channel, which fades on while the pattern channel plays it a third
// time: every frame as the plain mixer gives it.
TEST_P(NoteCacheMixer, GivesThePlainMixersFramesWhateverItHolds)
{
    for (const VoiceCase& voice : voiceCases) {
        SCOPED_TRACE(voice.name);
        const std::vector<StereoFrame> frames = sampleFrames(voice);
        TestInstrument a(instrumentSample, frames, voice.flags, voice.loopBegin, voice.loopEnd);
        TestInstrument b(instrumentSample, frames, voice.flags, voice.loopBegin, voice.loopEnd);
        for (Player* player : {plain.get(), cached.get()})
            test::startTestVoice(player->channels[0], (player == plain.get() ? a : b).instrument, voice.position,
                                 voice.step);
        mixBoth({0}, 6000);
        for (Player* player : {plain.get(), cached.get()})
            test::startTestVoice(player->channels[0], (player == plain.get() ? a : b).instrument, voice.position,
                                 voice.step);
        mixBoth({0}, 2500);
        for (Player* player : {plain.get(), cached.get()}) {
            handOver(*player, 0);
            test::startTestVoice(player->channels[0], (player == plain.get() ? a : b).instrument, voice.position,
                                 voice.step);
        }
        mixBoth({0, patternChannelCount}, 5000);
    }
}

INSTANTIATE_TEST_SUITE_P(Slots, NoteCacheMixer, ::testing::Values(1, 3, 4096),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return std::to_string(info.param) + "Slots";
                         });

// With room for it, a note played again is copied: the kernel computes none of its frames.
TEST(NoteCache, ANotePlayedAgainIsCopied)
{
    auto player = std::make_unique<Player>();
    initPlayer(*player);
    prepareFilterBank(); // the class bounds the voice's step is sorted by, as after a load
    NoteCache cache;
    cache.reserve(int64_t(1) << 20);
    player->noteCache = &cache;
    const VoiceCase& voice = voiceCases[2]; // looped: the wraps are part of the note
    TestInstrument sample(instrumentSample, sampleFrames(voice), voice.flags, voice.loopBegin, voice.loopEnd);
    Channel& channel = player->channels[0];
    auto play = [&](int32_t chunk, int chunks) {
        test::startTestVoice(channel, sample.instrument, voice.position, voice.step);
        for (int k = 0; k < chunks; ++k)
            mixChannel(*player, channel, chunk);
    };
    // 7000 frames, 13.125 loops: the voice does not end where it started (after a whole number
    // of loops it would, and would simply go on with the run it is in).
    play(1000, 7);
    const NoteCache::Counters first = cache.counters();
    EXPECT_EQ(first.framesComputed, 7000);
    EXPECT_EQ(first.framesRead, 0);
    play(333, 8); // other chunks: the pieces are the note's, not the chunks'
    EXPECT_EQ(cache.counters().framesComputed, first.framesComputed);
    EXPECT_EQ(cache.counters().framesRead, 8 * 333);
}

// A budget below one slot keeps nothing.
TEST(NoteCache, BudgetsCountWholeSlots)
{
    NoteCache cache;
    cache.reserve(NoteCache::bytesPerSlot() - 1);
    EXPECT_EQ(cache.slotCount(), 0);
    cache.reserve(10 * NoteCache::bytesPerSlot() + 5);
    EXPECT_EQ(cache.slotCount(), 10);
    cache.reserve(0);
    EXPECT_EQ(cache.slotCount(), 0);
}

// ---- Whole songs ----

using tinysong::testing::TestImage;

// The song rendered block by block with the cache given (null: none), all of it or its first
// maxBlocks blocks.
uint64_t renderHash(const TestImage& image, NoteCache* cache, int64_t maxBlocks)
{
    Player& player = tinysong::testing::loadedPlayer(image);
    player.noteCache = cache;
    return tinysong::testing::renderedDigest(player, maxBlocks);
}

// Every real song the same bits with the cache at its default budget, at two slots and at
// thirty, as without it: the built-in song whole, the shared songs for their first minute.
TEST(NoteCacheSongs, RenderBitForBitOnOffAndAtTinyBudgets)
{
    const std::vector<TestImage> images = tinysong::testing::realSongImages();
    const int64_t minute = 60 * 44100 / blockFrames;
    NoteCache full, two, thirty;
    full.reserve(Song::defaultNoteCacheBudget);
    two.reserve(2 * NoteCache::bytesPerSlot());
    thirty.reserve(30 * NoteCache::bytesPerSlot());
    for (size_t k = 0; k < images.size(); ++k) {
        SCOPED_TRACE(images[k].name);
        const int64_t blocks = k == 0 ? int64_t(1) << 40 : minute;
        const uint64_t expected = renderHash(images[k], nullptr, blocks);
        for (NoteCache* cache : {&full, &two, &thirty}) {
            cache->reserve(int64_t(cache->slotCount()) * NoteCache::bytesPerSlot()); // nothing kept from before
            EXPECT_EQ(renderHash(images[k], cache, blocks), expected) << cache->slotCount() << " slots";
        }
        if (k == 0) {
            EXPECT_GT(full.counters().framesRead, 9 * full.counters().framesComputed)
                << "the built-in song's notes repeat: most of its frames are copied";
        }
    }
    if (!tinysong::testing::haveSharedModules())
        GTEST_SKIP() << "the built-in song was checked, but " << tinysong::testing::missingSharedModules();
}

// The count that sizes the cache covers what a whole pass of each song takes (no slot is taken
// twice with that many), without reserving far more than that.
TEST(NoteCacheSongs, SlotsNeededCoverAPass)
{
    const std::vector<TestImage> images = tinysong::testing::realSongImages();
    for (const TestImage& image : images) {
        SCOPED_TRACE(image.name);
        Player& player = tinysong::testing::loadedPlayer(image);
        const int64_t needed = noteCacheSlotsNeeded(player);
        restartSong(player, 0);
        NoteCache cache;
        cache.reserve(needed * NoteCache::bytesPerSlot());
        ASSERT_EQ(cache.slotCount(), needed);
        renderHash(image, &cache, int64_t(1) << 40);
        EXPECT_EQ(cache.counters().slotsReused, 0) << cache.counters().slotsTaken << " slots taken of " << needed;
        EXPECT_LE(needed, 2 * cache.counters().slotsTaken + 64);
    }
    if (!tinysong::testing::haveSharedModules())
        GTEST_SKIP() << "the built-in song was checked, but " << tinysong::testing::missingSharedModules();
}

} // namespace
