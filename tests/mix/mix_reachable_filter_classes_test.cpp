// Which filter classes a song gets: the analysis of the patterns after the load, the build that
// follows it, the build on first use for a class nobody foresaw, and the proof that a player
// holding only the reachable classes sounds exactly like one holding the whole bank.

#include "FrameDigest.h"
#include "RealSongs.h"
#include "SharedModules.h"
#include "TestInstrument.h"
#include "TestSong.h"

#include "data/BuiltinSong.h"
#include "mix/BlockRenderer.h"
#include "mix/ChannelMixer.h"
#include "mix/FilterBank.h"
#include "mix/PolyphaseKernels.h"
#include "mix/ReachableFilterClasses.h"
#include "module/ModuleLoader.h"
#include "replay/Player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace tinysong;
using namespace tinysong::test;

namespace {

std::set<int> reachableSet(const Player& player)
{
    bool reachable[filterClassCount];
    const int count = findReachableFilterClasses(player, reachable);
    std::set<int> classes;
    for (int q = 0; q < filterClassCount; ++q)
        if (reachable[q])
            classes.insert(q);
    EXPECT_EQ(count, int(classes.size()));
    return classes;
}

// A song whose instruments have (unread) sample data, so that the analysis counts them.
class ReachabilitySong : public TestSong {
public:
    Instrument& sampled(int number, uint32_t c2Speed)
    {
        Instrument& instrument = sampleInstrument(number, c2Speed);
        instrument.decodedFrames = &dummyFrame_;
        instrument.leftPlane = dummyPlane_;
        instrument.rightPlane = dummyPlane_;
        return instrument;
    }
    ~ReachabilitySong()
    {
        for (Instrument& instrument : player().instruments)
            instrument = Instrument{};
    }

private:
    StereoFrame dummyFrame_{};
    float dummyPlane_[1]{};
};

} // namespace

// Steps at 44,100 Hz (period scale 324): a c2Speed of 44100 plays note 48 at 0.998, so note 49
// at 1.057 (class 1), 60 at 1.996 (class 12), 61 at 2.115 (class 13), 72 at 3.99 (class 24); a
// c2Speed of 8363 plays note 48 at 0.189 and note 72 at 0.757 (class 0).
TEST(ReachableFilterClasses, EveryNoteWithEveryInstrumentItsChannelCanHave)
{
    ReachabilitySong song;
    song.sampled(1, 44100);
    song.sampled(2, 8363);
    Instrument& device = song.sampled(3, 44100);
    device.header.bytes[0] = instrumentDevice; // renders itself: never reads the bank

    // Channel 0: a note with its own instrument.
    song.note(0, 0, 60, 1);
    // Channel 1: an instrument-only cell gives it instrument 2, a later cell instrument 1; the
    // note without an instrument can sound with either.
    song.note(0, 1, noteNone, 2);
    song.note(1, 1, 72, 0);
    song.note(2, 1, 49, 1);
    // Channel 2: the instruments of a cut and a release are not taken, so its note has none.
    song.note(0, 2, noteCut, 1);
    song.note(1, 2, noteRelease, 1);
    song.note(2, 2, 61, 0);
    // Channel 3 is disabled; channel 4 plays the device instrument.
    song.setChannelSetting(3, 0x80);
    song.note(0, 3, 61, 1);
    song.note(0, 4, 61, 3);
    // Channel 5: note 61 sets its period with the device instrument, then an instrument-only
    // cell switches to instrument 2, which plays on at that period through the bank.
    song.note(0, 5, 61, 3);
    song.note(1, 5, noteNone, 2);
    // Pattern 1 is not in the order list.
    song.setCell(1, 0, 0, PatternCell{61, 1, volumeNone, 0, 0});

    song.start();
    EXPECT_EQ(reachableSet(song.player()), (std::set<int>{0, 1, 12, 13, 24}));

    // Numbers above the last slot find the empty slot 100 (c2Speed 0 plays as 8363): note 96
    // then sets step 3.03 (class 20) on channel 0, whose instrument 1 reads the bank.
    song.note(3, 0, 96, 200);
    EXPECT_EQ(reachableSet(song.player()), (std::set<int>{0, 1, 12, 13, 20, 24}));
}

// Note 120 with a c2Speed of 8363 has period 26.75: step 12.1 (class 44), or, with the Amiga
// limits, period 453 and step 0.715 (class 0).
TEST(ReachableFilterClasses, FollowTheAmigaPeriodLimits)
{
    for (const bool amiga : {false, true}) {
        ReachabilitySong song;
        song.sampled(1, 8363);
        song.note(0, 0, 120, 1);
        if (amiga)
            song.setAmigaLimits();
        song.start();
        EXPECT_EQ(reachableSet(song.player()), (std::set<int>{amiga ? 0 : 44})) << "amiga limits " << amiga;
    }
}

// Loading a song builds what it reaches and nothing else; a reset (a start again, a seek back)
// builds nothing.
TEST(ReachableFilterClasses, TheLoadBuildsThemAndOnlyThem)
{
    discardFilterClassesForTesting();
    ReachabilitySong song;
    song.sampled(1, 44100);
    song.note(0, 0, 60, 1);
    song.note(1, 0, 72, 1);
    song.start(); // the song counts as loaded there
    for (int q = 0; q < filterClassCount; ++q)
        EXPECT_EQ(filterClassBuilt(q), q == 12 || q == 24) << "class " << q;

    discardFilterClassesForTesting();
    resetPlayer(song.player());
    for (int q = 0; q < filterClassCount; ++q)
        EXPECT_FALSE(filterClassBuilt(q)) << "class " << q;
}

// A class that is not built when the mixer needs it is built then, on the player's thread, and
// the voice sounds as with the whole bank.
TEST(ReachableFilterClasses, AClassNobodyForesawIsBuiltOnFirstUse)
{
    std::vector<StereoFrame> frames(3000);
    for (size_t k = 0; k < frames.size(); ++k)
        frames[k] = {float(std::sin(0.05 * double(k))), 0.0f};
    TestInstrument sample(instrumentSample, frames);
    auto mixOnce = [&] {
        auto player = std::make_unique<Player>();
        initPlayer(*player);
        Channel& channel = player->channels[0];
        channel.enabled = 1;
        channel.active = 1;
        channel.instrument = &sample.instrument;
        channel.position = int64_t(100) << 32;
        channel.stepFixed = int64_t(2.5 * 4294967296.0) + 12345; // class 16
        channel.filterClass = filterClassForStep(channel.stepFixed);
        channel.gain = channel.gainTarget = {1.0f, 1.0f};
        channel.channelGain = {1.0f, 1.0f, 0.0f, 0}; // target, current, step, frames left
        mixChannel(*player, channel, 512);
        std::vector<StereoFrame> out(channel.mixBuffer, channel.mixBuffer + 512);
        delete player->masterDevice;
        return out;
    };

    discardFilterClassesForTesting();
    const int before = filterClassesBuiltOnFirstUse();
    const std::vector<StereoFrame> onFirstUse = mixOnce();
    EXPECT_TRUE(filterClassBuilt(16));
    EXPECT_EQ(filterClassesBuiltOnFirstUse(), before + 1);

    buildFilterBank();
    const std::vector<StereoFrame> withWholeBank = mixOnce();
    EXPECT_EQ(filterClassesBuiltOnFirstUse(), before + 1);
    ASSERT_EQ(std::memcmp(onFirstUse.data(), withWholeBank.data(), sizeof(StereoFrame) * 512), 0);
    EXPECT_GT(std::fabs(onFirstUse[300].left), 0.01f);
}

// A build fills the rows up to phase 2048: the fast kernels read only those, the rows above
// being mirror images. With the rows above poisoned, a render through every phase (both
// blends across 2048, the wrap past 4095, mono and stereo) is finite and has the bits it has
// once the class is complete; completing fills the rows above with their mirrors.
TEST(ReachableFilterClasses, PlaybackReadsOnlyTheRowsUpToPhase2048)
{
    constexpr int q = 20;
    prepareFilterBank();
    const int64_t step = filterBankSteps[q] - 987654; // class 20, a fraction that visits every phase
    ASSERT_EQ(filterClassForStep(step), q);
    std::vector<StereoFrame> frames(12000);
    for (size_t k = 0; k < frames.size(); ++k)
        frames[k] = {float(std::sin(0.05 * double(k))), float(std::cos(0.031 * double(k)))};
    TestInstrument sample(instrumentSample, frames, flagStereo);
    auto render = [&](const float* right) {
        std::vector<StereoFrame> out(3000);
        polyphaseKernel().renderPass(sample.left(), right, q, uint64_t(200) << 32, uint64_t(step), out.data(),
                                     int32_t(out.size()));
        return out;
    };

    completeFilterClass(q); // every row resident, so the poison below reaches all of them
    discardFilterClassesForTesting();
    const int halfRows = filterPhaseCount / 2;
    buildFilterClasses(&q, 1);
    ASSERT_TRUE(filterClassBuilt(q));
#if !defined(TINYSONG_EXACT_DOT)
    // Only the fast kernels read half rows; an exact build fills whole classes.
    EXPECT_TRUE(std::isnan(*(filterRow(q, 0) + int64_t(halfRows + 1) * filterTapCount + 5)));
#endif
    const std::vector<StereoFrame> mono = render(nullptr);
    const std::vector<StereoFrame> stereo = render(sample.right());

    completeFilterClass(q);
    for (int p : {halfRows + 1, 3000, filterPhaseCount - 1}) {
        for (int j = 1; j < filterTapCount; ++j)
            ASSERT_EQ(filterRow(q, p)[j], filterRow(q, filterPhaseCount - p)[filterTapCount - j]) << p << " " << j;
        ASSERT_FALSE(std::isnan(filterRow(q, p)[0]));
    }
    const std::vector<StereoFrame> monoComplete = render(nullptr);
    const std::vector<StereoFrame> stereoComplete = render(sample.right());
    for (size_t k = 0; k < mono.size(); ++k) {
        ASSERT_TRUE(std::isfinite(mono[k].left) && std::isfinite(stereo[k].left) && std::isfinite(stereo[k].right))
            << k;
    }
    EXPECT_EQ(std::memcmp(mono.data(), monoComplete.data(), sizeof(StereoFrame) * mono.size()), 0);
    EXPECT_EQ(std::memcmp(stereo.data(), stereoComplete.data(), sizeof(StereoFrame) * stereo.size()), 0);
}

// ---- Real songs: the built-in one and the shared S3M files, packed ----

namespace {

using tinysong::testing::realSongImages;
using tinysong::testing::TestImage;

using tinysong::testing::loadedPlayer;

bool mixesThroughBank(const Channel& channel)
{
    if (!channel.enabled || !channel.active || channel.instrument == nullptr || channel.stepFixed == 0 ||
        channel.stepFixed == int64_t(1) << 32)
        return false;
    const Instrument& instrument = *channel.instrument;
    const uint8_t type = instrument.header.type();
    return (type == instrumentSample || type == instrumentGenerated) && instrument.decodedFrames != nullptr &&
           instrument.leftPlane != nullptr;
}

// The first blocks of the song (all of the built-in song).
uint64_t renderHash(const TestImage& image, int64_t maxBlocks)
{
    return tinysong::testing::renderedDigest(loadedPlayer(image), maxBlocks);
}

} // namespace

// The whole song is walked tick by tick (no mixing): every class a voice is set to read
// through must be one the analysis named.
TEST(ReachableFilterClasses, CoverEveryClassRealSongsPlay)
{
    const std::vector<TestImage> images = realSongImages();
    const bool shared = tinysong::testing::haveSharedModules();
    if (shared) {
        ASSERT_GE(images.size(), 20u);
    }
    for (const TestImage& image : images) {
        SCOPED_TRACE(image.name);
        Player& player = loadedPlayer(image);
        const std::set<int> reachable = reachableSet(player);
        std::set<int> played;
        for (int64_t tick = 0; tick < 2000000 && !player.songEnded; ++tick) {
            playerTick(player);
            for (const Channel& channel : player.channels)
                if (mixesThroughBank(channel))
                    played.insert(channel.filterClass);
        }
        EXPECT_TRUE(player.songEnded);
        EXPECT_TRUE(std::includes(reachable.begin(), reachable.end(), played.begin(), played.end()))
            << played.size() << " classes played, " << reachable.size() << " reachable";
    }
    if (!shared)
        GTEST_SKIP() << "the built-in song was checked, but " << tinysong::testing::missingSharedModules();
}

// Each image is rendered with only its reachable classes built (every other class is NaN, so a
// read from one would show) and again with the whole bank: the output is the same bits. The
// built-in song plays in full, the others for their first 20 seconds.
TEST(ReachableFilterClasses, RenderBitForBitAsWithTheWholeBank)
{
    const std::vector<TestImage> images = realSongImages();
    const int64_t shortRender = 20 * 44100 / blockFrames;
    auto blocksFor = [&](size_t k) { return k == 0 ? int64_t(1) << 40 : shortRender; };

    const int firstUseBefore = filterClassesBuiltOnFirstUse();
    std::vector<uint64_t> reachableOnly;
    for (size_t k = 0; k < images.size(); ++k) {
        discardFilterClassesForTesting();
        reachableOnly.push_back(renderHash(images[k], blocksFor(k)));
    }
    EXPECT_EQ(filterClassesBuiltOnFirstUse(), firstUseBefore) << "a class was needed that the analysis missed";

    buildFilterBank();
    for (size_t k = 0; k < images.size(); ++k)
        EXPECT_EQ(renderHash(images[k], blocksFor(k)), reachableOnly[k]) << images[k].name;
    if (!tinysong::testing::haveSharedModules())
        GTEST_SKIP() << "the built-in song was checked, but " << tinysong::testing::missingSharedModules();
}
