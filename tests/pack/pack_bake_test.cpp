// The row grid: one small S3M per effect, packed and played tick by tick by the player; the
// volumes and note times below are worked out by hand from Scream Tracker 3's rules.

#include "pack/PackImageTest.h"
#include "pack/PackS3mBuilder.h"

#include "ImageAssembler.h"
#include "S3mReader.h"

#include "mix/BlockRenderer.h"
#include "module/SampleLimits.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace tinysong;
using namespace tinysong::pack;
using namespace tinysong::pack::testing;

namespace {

constexpr int framesPerTickAt125 = 882; // 44100 × 640 / (125 × 256)

S3mCell cell(uint8_t note, uint8_t instrument, uint8_t volume, char letter, uint8_t info)
{
    return S3mCell{note, instrument, volume, letter ? commandLetter(letter) : uint8_t(0), info};
}
constexpr uint8_t none = 255;
constexpr uint8_t c4 = 0x40;

struct Played {
    std::vector<double> volumes; // channel 0's volume after each tick
    std::vector<int> noteTicks; // ticks on which channel 0 starts a note
    int ticks = 0; // until the sequencer ends the song
    int64_t frames = 0; // as many
    PackResult result;
    Diagnostics diagnostics;
};

Played packAndPlay(const S3mFixture& fixture, bool bake = true)
{
    Played played;
    PackConfig config;
    config.bake = bake;
    played.result = packSong(readS3m(fixture.build(), played.diagnostics), config, played.diagnostics);
    Player& player = loadedImage(played.result.image);
    player.running = 1;
    player.repeatCount = 0;
    for (int tick = 0; tick < 100000; ++tick) {
        playerTick(player);
        if (player.songEnded)
            break;
        const Channel& channel = player.channels[0];
        if (player.rowStarted && channel.cell.note < noteCount)
            played.noteTicks.push_back(tick);
        played.volumes.push_back(channel.volume);
        ++played.ticks;
        played.frames += player.samplesPerTick;
    }
    return played;
}

std::vector<double> repeat(double value, int count)
{
    return std::vector<double>(size_t(count), value);
}
std::vector<double> join(std::initializer_list<std::vector<double>> parts)
{
    std::vector<double> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::string warningWith(const Diagnostics& diagnostics, const std::string& text)
{
    for (const std::string& warning : diagnostics.warnings)
        if (warning.find(text) != std::string::npos)
            return warning;
    return "";
}

struct Case {
    const char* label;
    S3mFixture song;
    int ticksPerRow; // the grid the packer should choose
    std::vector<int> noteTicks;
    std::vector<double> volumes; // one per tick, the whole song
};

std::vector<Case> cases()
{
    std::vector<Case> all;
    {
        // Rows 0..3 at speed 6 (24 ticks would be 4 rows; A03 on row 2 makes rows 2.. 3 ticks),
        // notes on rows 0, 4 and 7, a break after row 8: 12 + 6 + 6 + 9 = 33 ticks on a grid of 3.
        S3mFixture f = songAtSpeed(6);
        f.patterns[0]->set(0, 0, cell(c4, 1, none, 0, 0)).set(2, 1, cell(none, 0, none, 'A', 3));
        f.patterns[0]->set(4, 0, cell(c4, 1, none, 0, 0)).set(7, 0, cell(c4, 1, none, 0, 0));
        f.patterns[0]->set(8, 1, cell(none, 0, none, 'C', 0));
        all.push_back({"speed change mid-pattern (A)", f, 3, {0, 18, 27}, repeat(64, 33)});
    }
    {
        // SD3 at speed 6: the note of row 1 (volume 32) starts on tick 9; SD7 (past the row) and
        // SD0 never play, as in Scream Tracker 3.
        S3mFixture f = songAtSpeed(6);
        f.patterns[0]->set(0, 0, cell(c4, 1, none, 0, 0)).set(1, 0, cell(c4, 1, 32, 'S', 0xD3));
        f.patterns[0]->set(2, 0, cell(c4, 1, 16, 'S', 0xD7)).set(3, 0, cell(c4, 1, 8, 'S', 0xD0));
        f.patterns[0]->set(4, 1, cell(none, 0, none, 'C', 0));
        all.push_back(
            {"note delay (SDx; SD0 and SD7 never play)", f, 3, {0, 9}, join({repeat(64, 9), repeat(32, 21)})});
    }
    {
        // SE2 at speed 4 holds row 0 for 12 ticks; its fine slide (D1F) acts on the first tick
        // of each of the three passes: 41, 42, 43. The note of row 1 starts on tick 12.
        S3mFixture f = songAtSpeed(4);
        f.patterns[0]->set(0, 0, cell(c4, 1, 40, 'D', 0x1F)).set(0, 1, cell(none, 0, none, 'S', 0xE2));
        f.patterns[0]->set(1, 0, cell(c4, 1, none, 0, 0)).set(2, 1, cell(none, 0, none, 'C', 0));
        all.push_back(
            {"pattern delay (SEx)", f, 4, {0, 12}, join({repeat(41, 4), repeat(42, 4), repeat(43, 4), repeat(64, 8)})});
    }
    {
        // The same delay on row 1 as the song's only timing effect: row 1 lasts 12 ticks, so
        // the note of row 2 starts on tick 16 (a delay counted only on the first row was lost).
        S3mFixture f = songAtSpeed(4);
        f.patterns[0]->set(0, 0, cell(c4, 1, 40, 0, 0)).set(1, 1, cell(none, 0, none, 'S', 0xE2));
        f.patterns[0]->set(2, 0, cell(c4, 1, none, 0, 0)).set(2, 1, cell(none, 0, none, 'C', 0));
        all.push_back(
            {"pattern delay after the first row (SEx)", f, 4, {0, 16}, join({repeat(40, 16), repeat(64, 4)})});
    }
    {
        // SB0 on row 0, SB2 on row 1 at speed 2: rows 0 and 1 play three times.
        S3mFixture f = songAtSpeed(2);
        f.patterns[0]->set(0, 0, cell(c4, 1, none, 0, 0)).set(0, 1, cell(none, 0, none, 'S', 0xB0));
        f.patterns[0]->set(1, 1, cell(none, 0, none, 'S', 0xB2)).set(2, 0, cell(c4, 1, none, 0, 0));
        f.patterns[0]->set(3, 1, cell(none, 0, none, 'C', 0));
        all.push_back({"pattern loop (SBx)", f, 2, {0, 4, 8, 12}, repeat(64, 16)});
    }
    S3mFixture slides = songAtSpeed(6);
    slides.patterns[0]->set(0, 0, cell(c4, 1, 40, 'D', 0x02)); // down 2 on ticks 1..5
    slides.patterns[0]->set(1, 0, cell(none, 0, none, 'D', 0x00)); // the memory: down 2 again
    slides.patterns[0]->set(2, 0, cell(none, 0, none, 'D', 0x40)); // up 4
    slides.patterns[0]->set(3, 0, cell(none, 0, none, 'D', 0x3F)); // fine up 3, first tick only
    slides.patterns[0]->set(4, 0, cell(none, 0, none, 'D', 0xF2)); // fine down 2
    slides.patterns[0]->set(5, 0, cell(none, 0, none, 'D', 0x0F)); // down 15 on every tick, to 0
    slides.patterns[0]->set(6, 1, cell(none, 0, none, 'C', 0));
    all.push_back({"volume slides (D, normal and fine)", slides, 1, {0}, {40, 38, 36, 34, 32, 30, 30, 28, 26, 24, 22,
                                                                          20, 20, 24, 28, 32, 36, 40, 43, 43, 43, 43,
                                                                          43, 43, 41, 41, 41, 41, 41, 41, 26, 11, 0,
                                                                          0,  0,  0,  0,  0,  0,  0,  0,  0}});
    slides.songFlags = 64; // fast slides: the normal ones act on the first tick too
    all.push_back({"volume slides (D, fast-slides flag)", slides, 1, {0}, {38, 36, 34, 32, 30, 28, 26, 24, 22, 20, 18,
                                                                           16, 20, 24, 28, 32, 36, 40, 43, 43, 43, 43,
                                                                           43, 43, 41, 41, 41, 41, 41, 41, 26, 11, 0,
                                                                           0,  0,  0,  0,  0,  0,  0,  0,  0}});
    {
        // R48 on volume 32: sine positions 0, 0, 4, 8, 12, 16 (the row's first tick does not
        // move on), then 20, 20, 24, 28, 32, 36; each × 8 / 64: 0, 0, 6, 11, 14, 15, 14, 14, 11,
        // 6, 0, -6.
        S3mFixture f = songAtSpeed(6);
        f.patterns[0]->set(0, 0, cell(c4, 1, 32, 'R', 0x48)).set(1, 0, cell(none, 0, none, 'R', 0));
        f.patterns[0]->set(3, 1, cell(none, 0, none, 'C', 0));
        all.push_back(
            {"tremolo (R)", f, 1, {0}, join({{32, 32, 38, 43, 46, 47, 46, 46, 43, 38, 32, 26}, repeat(32, 12)})});
    }
    {
        // I21: 3 ticks on, 2 off, counting on into the next row (I00 recalls 21).
        S3mFixture f = songAtSpeed(6);
        f.patterns[0]->set(0, 0, cell(c4, 1, 32, 'I', 0x21)).set(1, 0, cell(none, 0, none, 'I', 0));
        f.patterns[0]->set(3, 1, cell(none, 0, none, 'C', 0));
        all.push_back({"tremor (I)", f, 1, {0}, join({{32, 32, 32, 0, 0, 32, 32, 32, 0, 0, 32, 32}, repeat(32, 12)})});
    }
    {
        // SC2 stops the note on tick 2 (the player's cut takes its volume to 0); the channel keeps
        // volume 40 for the note without instrument on row 1, which the grid writes back.
        S3mFixture f = songAtSpeed(6);
        f.patterns[0]->set(0, 0, cell(c4, 1, 40, 'S', 0xC2)).set(1, 0, cell(c4, 0, none, 0, 0));
        f.patterns[0]->set(2, 1, cell(none, 0, none, 'C', 0));
        all.push_back({"note cut (SCx)", f, 2, {0, 6}, join({repeat(40, 2), repeat(0, 4), repeat(40, 12)})});
    }
    return all;
}

} // namespace

TEST(PackBake, eachEffectPlaysAtItsTicksWithItsVolumes)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.label);
        Played played = packAndPlay(c.song);
        EXPECT_EQ(played.result.sizes.gridTicksPerRow, c.ticksPerRow);
        EXPECT_EQ(played.noteTicks, c.noteTicks);
        EXPECT_EQ(played.volumes, c.volumes);
        EXPECT_EQ(played.ticks, int(c.volumes.size()));
        // The same ticks at the same tempo: as long as the S3M, to the frame.
        EXPECT_EQ(played.result.sizes.packedFrames, int64_t(c.volumes.size()) * framesPerTickAt125);
        EXPECT_EQ(played.result.sizes.packedTicks, int64_t(c.volumes.size()));
        EXPECT_EQ(played.result.sizes.trackerTicks, int64_t(c.volumes.size()));
        EXPECT_NEAR(played.result.sizes.trackerSeconds, double(c.volumes.size()) * 0.02, 1e-9);
        EXPECT_TRUE(played.diagnostics.warnings.empty()) << played.diagnostics.warnings.front();
    }
}

// A song that needs none of this is packed exactly as without the grid.
TEST(PackBake, songsWithoutTheseEffectsKeepTheRowLayout)
{
    S3mFixture f = songAtSpeed(6);
    f.patterns[0]->set(0, 0, cell(c4, 1, 40, 'O', 2)).set(1, 0, cell(none, 0, none, 'D', 0x04));
    f.patterns[0]->set(5, 1, cell(c4, 1, none, 'D', 0x0F)).set(6, 1, cell(254, 0, none, 'D', 0x00));
    f.patterns[0]->set(9, 2, cell(none, 0, none, 'A', 6)).set(9, 3, cell(none, 0, none, 'S', 0xC0));
    f.patterns[0]->set(9, 4, cell(none, 0, none, 'D', 0x05)); // slides in a silent channel
    Played baked = packAndPlay(f);
    Played plain = packAndPlay(f, false);
    // D on channel 0 slides a sounding note: that needs the grid. Without it, the rest would not.
    EXPECT_EQ(baked.result.sizes.gridTicksPerRow, 1);
    f.patterns[0]->set(1, 0, S3mCell{});
    f.patterns[0]->set(5, 1, cell(c4, 1, none, 0, 0)); // D0F and D00 only after the cut
    Played untouched = packAndPlay(f);
    Played untouchedPlain = packAndPlay(f, false);
    EXPECT_EQ(untouched.result.sizes.gridTicksPerRow, 0);
    EXPECT_EQ(untouched.result.image, untouchedPlain.result.image);
    EXPECT_TRUE(untouched.diagnostics.warnings.empty()) << untouched.diagnostics.warnings.front();
    EXPECT_NE(baked.result.image, plain.result.image);
}

// Too long for one row per tick: the grid that keeps the rows (speed 6) is used, and the
// warning says what that loses. Too long even for that (speeds 6 and 5, so no grid coarser
// than one tick keeps the rows): a row per tracker row with tempo changes, and what is lost.
// Past the ticks the walk keeps: the plain row layout, and what is lost.
TEST(PackBake, aSongTooLongForTheFinestGridFallsBackAndSaysWhatIsLost)
{
    S3mFixture f = songAtSpeed(6);
    f.orders.assign(48, 0); // 48 × 64 rows × 6 ticks = 18,432 ticks: more than 16,384 rows
    f.patterns[0]->set(0, 0, cell(c4, 1, none, 0, 0));
    for (int row = 1; row < 64; ++row)
        f.patterns[0]->set(row, 0, cell(none, 0, none, 'D', 0x01));
    Played coarse = packAndPlay(f);
    EXPECT_EQ(coarse.result.sizes.gridTicksPerRow, 6);
    EXPECT_EQ(coarse.result.sizes.gridRows, 48 * 64);
    EXPECT_NE(warningWith(coarse.diagnostics,
                          "the finer grid does not fit the image's 16384 rows (1 tick per row takes 18432 rows); "
                          "volume slides, tremolo and tremor change the volume only on the grid's rows"),
              "");
    // Every row plays the volume a tracker has on its first tick: 64 twice, then 59, 54, ...
    EXPECT_EQ(coarse.volumes[6 * 1 + 5], 64);
    EXPECT_EQ(coarse.volumes[6 * 2], 59);
    EXPECT_EQ(coarse.volumes[6 * 13], 4);
    EXPECT_EQ(coarse.volumes[6 * 14], 0);
    EXPECT_EQ(coarse.volumes[64 * 6], 64); // the next order's note
    EXPECT_EQ(coarse.ticks, 48 * 64 * 6);

    // Rows 10..19 at speed 5: no grid coarser than one tick keeps the rows, and that one is too
    // long. One row per tracker row at speed 6, rows 10..19 at tempo 150 (6 × 735 frames, as
    // 5 × 882), keeps the length to the frame and the slide at every row's start.
    f.patterns[0]->set(10, 1, cell(none, 0, none, 'A', 5));
    f.patterns[0]->set(20, 1, cell(none, 0, none, 'A', 6));
    Played rows = packAndPlay(f);
    EXPECT_EQ(rows.result.sizes.gridTicksPerRow, 6);
    EXPECT_TRUE(rows.result.sizes.gridRowTempos);
    EXPECT_EQ(rows.result.sizes.gridRows, 48 * 64);
    // Every candidate grid is one tick here: named once, not once per candidate.
    const std::string noGrid =
        warningWith(rows.diagnostics, "no row grid fits the image's 16384 rows (1 tick per row takes");
    EXPECT_NE(noGrid, "");
    EXPECT_EQ(noGrid.find("per row takes"), noGrid.rfind("per row takes")) << noGrid;
    EXPECT_NE(noGrid.find("; it is laid out one row per tracker row at 6 ticks per row, each row's length kept by a "
                          "tempo change (T): volume slides, tremolo and tremor change the volume only at a row's "
                          "start"),
              std::string::npos)
        << noGrid;
    EXPECT_EQ(warningWith(rows.diagnostics, "speed changes (A)"), "");
    EXPECT_EQ(warningWith(rows.diagnostics, "the packed song lasts"), "");
    EXPECT_EQ(rows.result.sizes.packedFrames, int64_t(48 * (64 * 6 - 10)) * framesPerTickAt125);
    EXPECT_EQ(rows.frames, rows.result.sizes.packedFrames);
    EXPECT_NEAR(rows.result.sizes.trackerSeconds, 48 * (64 * 6 - 10) * 0.02, 1e-6);
    // 64 - 5 per row to row 10 (19), then 4 on the 5-tick row 10: 15 on row 11, 0 from row 15.
    EXPECT_EQ(rows.volumes[6 * 10], 19);
    EXPECT_EQ(rows.volumes[6 * 11], 15);
    EXPECT_EQ(rows.volumes[6 * 11 + 5], 15);
    EXPECT_EQ(rows.volumes[6 * 14], 3);
    EXPECT_EQ(rows.volumes[6 * 15], 0);
    EXPECT_EQ(rows.volumes[64 * 6], 64);

    // Without the row grid (--no-bake) the speed change is dropped, and the warnings say so.
    Played plain = packAndPlay(f, false);
    EXPECT_EQ(plain.result.sizes.gridTicksPerRow, 0);
    EXPECT_NE(warningWith(plain.diagnostics, "speed changes (A): 96 rows play at the song's first speed"), "");
    EXPECT_NE(warningWith(plain.diagnostics, "volume slides (D, K, L): 48 notes keep a steady volume"), "");
    // Far too long for any grid (256 × 64 rows at speed 9): timed, but not laid out tick by tick.
    S3mFixture longest = songAtSpeed(9);
    longest.orders.assign(256, 0);
    longest.patterns[0]->set(0, 0, cell(c4, 1, none, 'D', 0x01));
    PackResult result;
    {
        Diagnostics diagnostics;
        result = packSong(readS3m(longest.build(), diagnostics), PackConfig{}, diagnostics);
        EXPECT_EQ(result.sizes.gridTicksPerRow, 0);
        EXPECT_EQ(result.sizes.trackerTicks, 256 * 64 * 9);
        EXPECT_EQ(result.sizes.packedTicks, 256 * 64 * 9);
        EXPECT_NE(warningWith(diagnostics,
                              "no row grid fits the image's 16384 rows (at 147456 ticks it is too long for "
                              "any grid); timing and volume effects are dropped"),
                  "");
        EXPECT_EQ(warningWith(diagnostics, "the packed song lasts"), ""); // the same ticks: as long
    }
    // With rows 32.. at speed 16 it is that layout still, and a warning says how much shorter:
    // 256 × 64 × 9 ticks against 256 × (32 × 9 + 32 × 16), 0.02 s each.
    longest.patterns[0]->set(0, 1, cell(none, 0, none, 'A', 9)).set(32, 1, cell(none, 0, none, 'A', 16));
    {
        Diagnostics diagnostics;
        const PackResult slower = packSong(readS3m(longest.build(), diagnostics), PackConfig{}, diagnostics);
        EXPECT_EQ(slower.sizes.gridTicksPerRow, 0);
        EXPECT_NE(warningWith(diagnostics, "the packed song lasts 49:09.120 where a tracker plays it for 68:16.000"),
                  "");
    }

    // Rows 10..19 play at speed 6 instead of 5: 48 × 10 ticks longer than a tracker plays it.
    EXPECT_EQ(plain.result.sizes.packedFrames, int64_t(48 * 64 * 6) * framesPerTickAt125);
    EXPECT_NEAR(plain.result.sizes.trackerSeconds, 48 * (64 * 6 - 10) * 0.02, 1e-6);
}

// Songs too long for any grid, each laid out one row per tracker row (a long row in several)
// at one speed with tempo changes: as long as a tracker plays them, within 1 %, with the
// volume a tracker has at the start of every grid row (player tick = grid row × speed).
// A grid whose image would pass what the player loads gives way to the next layout, and the
// warning says why. The samples can fill the image only up to 16 KiB short of the
// limit (their planes' margins count against the sample memory), so the grid must add more.
TEST(PackBake, aGridImageTooLargeForThePlayerGivesWayToTheNextLayout)
{
    // 24 orders of two rows at speed 31 with a note and a slide down in each of 8 channels: at
    // one grid row per tick, tens of kilobytes more pattern stream than the rows as written.
    // One 16-bit stereo sample as large as the sample memory allows fills the rest.
    const auto song = [](int32_t frames) {
        S3mFixture f = songAtSpeed(31);
        f.orders.assign(24, 0);
        f.orders.push_back(255);
        for (int channel = 0; channel < 8; ++channel)
            f.patterns[0]->set(0, channel, cell(c4, 1, 64, 'D', 0x01)).set(1, channel, cell(c4, 1, 64, 'D', 0x01));
        f.patterns[0]->set(2, 0, cell(none, 0, none, 'C', 0));
        f.instruments[0]->bits = 16;
        f.instruments[0]->left.assign(size_t(frames), 1000);
        f.instruments[0]->right.assign(size_t(frames), -1000);
        f.instruments[0]->loopEnd = uint32_t(frames);
        return f.build();
    };
    const auto pack = [](const std::vector<uint8_t>& file, bool bake, Diagnostics& diagnostics) {
        PackConfig config;
        config.bake = bake;
        return packSong(readS3m(file, diagnostics), config, diagnostics);
    };
    // Every frame adds four bytes to either image: the small song gives the rest.
    constexpr int32_t smallFrames = 16;
    const int32_t frames =
        int32_t((loadMemoryBudget - sampleMemoryBytes(0)) / (sampleMemoryBytes(1) - sampleMemoryBytes(0)));
    Diagnostics ignored;
    const int64_t rowLayoutBytes = int64_t(pack(song(smallFrames), false, ignored).image.size());
    const int64_t gridBytes = int64_t(pack(song(smallFrames), true, ignored).image.size());
    const int64_t sampleBytes = 4 * int64_t(frames - smallFrames);
    ASSERT_LE(rowLayoutBytes + sampleBytes, maxImageBytes);
    ASSERT_GT(gridBytes + sampleBytes, maxImageBytes);

    Diagnostics diagnostics;
    const PackResult result = pack(song(frames), true, diagnostics);
    EXPECT_EQ(result.sizes.gridTicksPerRow, 31); // the coarser grid that keeps the rows' starts
    EXPECT_LE(int64_t(result.image.size()), maxImageBytes);
    const std::string expected =
        "the finer grid's image does not fit (the image has " + std::to_string(gridBytes + sampleBytes) + " bytes";
    EXPECT_EQ(warningWith(diagnostics, "the finer grid's image").rfind(expected, 0), 0u)
        << warningWith(diagnostics, "the finer grid's image");
}

TEST(PackBake, aSongTooLongForAnyGridKeepsItsLengthAndItsFadesRowByRow)
{
    struct TooLong {
        const char* label;
        S3mFixture song;
        int speed; // the image's
        int gridRows;
        std::vector<std::pair<int, int>> volumeAtTick; // channel 0
        const char* warning;
    };
    std::vector<TooLong> all;
    {
        // A fade-in from volume 0 (D40: +4 on the 3 later ticks of a row at speed 4) in a song
        // whose rows 32..63 play at speed 3: 74 × 224 ticks. As many rows of 3 ticks as of 4:
        // speed 3, the rows of 4 at tempo 94 or 93 (4 × 882 frames in 3 ticks is 93.75).
        S3mFixture f = songAtSpeed(4);
        f.orders.assign(74, 0);
        f.patterns[0]->set(0, 0, cell(c4, 1, 0, 0, 0)).set(0, 1, cell(none, 0, none, 'A', 4));
        for (int row = 1; row < 16; ++row)
            f.patterns[0]->set(row, 0, cell(none, 0, none, 'D', 0x40));
        f.patterns[0]->set(32, 1, cell(none, 0, none, 'A', 3));
        all.push_back({"a fade-in at speeds 4 and 3",
                       f,
                       3,
                       74 * 64,
                       {{0, 0}, {3 * 2, 12}, {3 * 4 + 2, 36}, {3 * 7, 64}},
                       "it is laid out one row per tracker row at 3 ticks per row, each row's length kept by a tempo "
                       "change (T): volume slides, tremolo and tremor change the volume only at a row's start"});
    }
    {
        // Row 8 held 16 times (SEF, 96 ticks, 1.9 s): longer than 6 ticks at the slowest tempo,
        // it takes 5 grid rows of 19 or 20 ticks, and its fade (D01, 5 a repeat) goes on in
        // them: 64, 48, 32, 16, 0. From row 32 on the tempo is 150 (T96), where the held row
        // takes 4 grid rows; rows 40.. play at speed 5.
        S3mFixture f = songAtSpeed(6);
        f.orders.assign(48, 0);
        f.patterns[0]->set(0, 0, cell(c4, 1, none, 0, 0)).set(0, 1, cell(none, 0, none, 'A', 6));
        f.patterns[0]->set(8, 0, cell(none, 0, none, 'D', 0x01)).set(8, 1, cell(none, 0, none, 'S', 0xEF));
        f.patterns[0]->set(32, 1, cell(none, 0, none, 'T', 150)).set(40, 1, cell(none, 0, none, 'A', 5));
        all.push_back({"a pattern delay far longer than a row",
                       f,
                       6,
                       68 + 47 * 67,
                       {{6 * 8, 64}, {6 * 9, 48}, {6 * 10, 32}, {6 * 11, 16}, {6 * 12, 0}, {6 * 68, 64}},
                       "at 6 ticks per row (48 long rows take several)"});
    }
    {
        // Rows of 1 tick beside rows of 12, more than a tempo's reach apart at any one speed
        // (882 frames against 10,584): speed 1, a row of 12 ticks as 4 grid rows of 3 ticks'
        // length, its slide (D01, 11 a row) at every part's start: 53 on row 2, 50 a part on.
        S3mFixture f = songAtSpeed(12);
        f.orders.assign(40, 0);
        f.patterns[0]->set(0, 0, cell(c4, 1, none, 0, 0)).set(0, 1, cell(none, 0, none, 'A', 12));
        for (int row = 1; row < 32; ++row)
            f.patterns[0]->set(row, 0, cell(none, 0, none, 'D', 0x01));
        f.patterns[0]->set(32, 1, cell(none, 0, none, 'A', 1));
        all.push_back({"rows of 1 tick beside rows of 12",
                       f,
                       1,
                       40 * (32 * 4 + 32),
                       {{4 * 1, 64}, {4 * 2, 53}, {4 * 2 + 1, 50}, {4 * 7, 0}, {4 * 32 + 32, 64}},
                       "at 1 tick per row (1280 long rows take several)"});
    }
    for (const TooLong& c : all) {
        SCOPED_TRACE(c.label);
        Played played = packAndPlay(c.song);
        const SizeReport& sizes = played.result.sizes;
        EXPECT_TRUE(sizes.gridRowTempos);
        EXPECT_EQ(sizes.gridTicksPerRow, c.speed);
        EXPECT_EQ(sizes.gridRows, c.gridRows);
        EXPECT_GT(sizes.trackerTicks, 16384);
        EXPECT_EQ(played.frames, sizes.packedFrames);
        EXPECT_NEAR(double(sizes.packedFrames) / 44100.0, sizes.trackerSeconds, 0.01 * sizes.trackerSeconds);
        // Tempos 125 and 150 give whole-frame ticks (882, 735), so a tracker's frames are exact:
        // the rounding of each row's tempo does not add up, it stays under one tick's step.
        EXPECT_NEAR(double(sizes.packedFrames), sizes.trackerSeconds * 44100.0, 100.0);
        for (const auto& [tick, volume] : c.volumeAtTick) {
            ASSERT_LT(size_t(tick), played.volumes.size());
            EXPECT_EQ(played.volumes[size_t(tick)], volume) << "tick " << tick;
        }
        EXPECT_NE(warningWith(played.diagnostics, c.warning), "") << c.warning;
        EXPECT_EQ(warningWith(played.diagnostics, "keep a steady volume"), "");
        EXPECT_EQ(warningWith(played.diagnostics, "the packed song lasts"), "");
    }
}

// What the player cannot do is named in a musician's words, with the notes it changes.
TEST(PackBake, droppedPitchAndPanningEffectsAreNamedByWhatTheyChange)
{
    S3mFixture f = songAtSpeed(6);
    f.patterns[0]->set(0, 0, cell(c4, 1, none, 'E', 0x05)).set(1, 0, cell(none, 0, none, 'F', 0x02));
    f.patterns[0]->set(2, 0, cell(c4, 1, none, 'F', 0x02)).set(3, 0, cell(c4, 1, none, 'G', 0x10));
    f.patterns[0]->set(4, 0, cell(c4, 1, none, 'S', 0x81)).set(5, 0, cell(none, 0, none, 'X', 0x40));
    f.patterns[0]->set(6, 0, cell(none, 0, none, 'S', 0x21)).set(7, 0, cell(none, 0, none, 'H', 0x44));
    f.patterns[0]->set(8, 0, cell(none, 0, none, 'K', 0x02));
    Played played = packAndPlay(f);
    const char* expected[] = {
        "pitch slides (E, F): 2 notes stay at their start pitch (3 cells as played, in pattern 0; first at order 0, "
        "pattern 0, row 0, channel 1)",
        "portamento (G, L): 1 note starts at its own pitch",
        "panning (X, S8x): 1 note stays at its channel's pan position (2 cells",
        "set finetune (S2x): 1 note keeps its sample's own tuning",
        "vibrato (H, U, K): 1 note plays without vibrato (2 cells",
    };
    for (const char* text : expected)
        EXPECT_NE(warningWith(played.diagnostics, text), "") << text;
    // K's volume slide is kept: 64, then down 2 per tick.
    EXPECT_EQ(played.volumes[8 * 6 + 1], 62);
}

// T and V of one row both reach the grid, each in a channel whose command column is free; the
// tempo times the ticks as in the S3M.
TEST(PackBake, tempoAndGlobalVolumeOfOneRowBothStay)
{
    S3mFixture f = songAtSpeed(6);
    f.patterns[0]->set(0, 0, cell(c4, 1, none, 'D', 0x01)).set(0, 2, cell(none, 0, none, 'T', 150));
    f.patterns[0]->set(0, 3, cell(none, 0, none, 'V', 32)).set(1, 1, cell(none, 0, none, 'C', 0));
    Played played = packAndPlay(f);
    EXPECT_EQ(played.result.sizes.gridTicksPerRow, 1);
    EXPECT_EQ(played.ticks, 12);
    EXPECT_EQ(played.result.sizes.packedFrames, 12 * 735); // 44100 × 640 / (150 × 256)
    Player& player = loadedImage(played.result.image);
    player.running = 1;
    player.repeatCount = 0;
    playerTick(player);
    EXPECT_EQ(player.tempo, 150);
    EXPECT_EQ(player.globalVolume, 32.0);
}

// Q stays on every grid row of its S3M row, so the player's retrigger counts as at the row's
// speed; the rows after the note carry note 194, which the note stage takes for no note but the
// retrigger for one: a voice that has run out starts again, as it would at speed 6.
TEST(PackBake, retriggerRowsKeepTheirCommandOnEveryGridRow)
{
    S3mFixture f = songAtSpeed(6);
    f.patterns[0]->set(0, 0, cell(c4, 1, none, 'Q', 0x03)).set(1, 0, cell(none, 0, none, 'Q', 0));
    f.patterns[0]->set(0, 1, cell(c4, 1, none, 'D', 0x01)).set(2, 1, cell(none, 0, none, 'C', 0));
    Played played = packAndPlay(f);
    ASSERT_EQ(played.result.sizes.gridTicksPerRow, 1);
    Player& player = loadedImage(played.result.image);
    const PatternCell expected[] = {
        {48, 1, 255, 17, 0x03},  {194, 0, 255, 17, 0x03}, {194, 0, 255, 17, 0x03}, {194, 0, 255, 17, 0x03},
        {194, 0, 255, 17, 0x03}, {194, 0, 255, 17, 0x03}, {255, 0, 255, 17, 0x03}, // row 1: Q00 recalls 03
    };
    for (int row = 0; row < 7; ++row) {
        const PatternCell& got = player.patterns[cellIndex(0, row, 0)];
        EXPECT_EQ(std::memcmp(&got, &expected[row], sizeof got), 0)
            << "grid row " << row << ": " << int(got.note) << " " << int(got.command) << " " << int(got.info);
    }
}

namespace {

// openmpt123, when installed, as the reference tracker: renders an S3M to 16-bit WAV at
// 44,100 Hz without interpolation or volume ramps, and gives back the left channel.
std::vector<int16_t> openmptRender(const std::vector<uint8_t>& s3m, const std::string& name)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tinysong-bake-reference-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string song = (dir / (name + ".s3m")).string();
    std::ofstream(song, std::ios::binary).write(reinterpret_cast<const char*>(s3m.data()), std::streamsize(s3m.size()));
    const std::string command = "openmpt123 --render --force --quiet --samplerate 44100 --no-float --filter 1 "
                                "--ramping 0 '" +
                                song + "' >/dev/null 2>&1";
    std::vector<int16_t> left;
    if (std::system(command.c_str()) == 0) {
        std::ifstream in(song + ".wav", std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        // RIFF chunks: find "data"; the format is what was asked for (stereo, 16-bit).
        for (size_t at = 12; at + 8 <= bytes.size();) {
            uint32_t size = 0;
            std::memcpy(&size, &bytes[at + 4], 4);
            if (std::memcmp(&bytes[at], "data", 4) == 0) {
                for (size_t i = at + 8; i + 4 <= bytes.size() && i < at + 8 + size; i += 4) {
                    int16_t value;
                    std::memcpy(&value, &bytes[i], 2);
                    left.push_back(value);
                }
                break;
            }
            at += 8 + size + (size & 1);
        }
    }
    std::filesystem::remove_all(dir);
    return left;
}

bool haveOpenmpt()
{
    return std::system("command -v openmpt123 >/dev/null 2>&1") == 0;
}

} // namespace

// The hand-worked volumes against openmpt123's render of the same S3M: the level at the end of
// each tick, scaled by the level of volume 64, within one volume step.
TEST(PackBake, theHandWorkedVolumesAreWhatOpenmpt123Plays)
{
    if (!haveOpenmpt())
        GTEST_SKIP() << "openmpt123 is not installed; the reference comparison is skipped";
    S3mFixture full = songAtSpeed(6);
    full.patterns[0]->set(0, 0, cell(c4, 1, none, 0, 0)).set(1, 1, cell(none, 0, none, 'C', 0));
    const std::vector<int16_t> reference = openmptRender(full.build(), "full");
    ASSERT_GT(reference.size(), size_t(framesPerTickAt125));
    const double fullLevel = std::abs(double(reference[framesPerTickAt125 / 2]));
    ASSERT_GT(fullLevel, 1000.0);

    for (const Case& c : cases()) {
        SCOPED_TRACE(c.label);
        const std::vector<int16_t> render = openmptRender(c.song.build(), "case");
        ASSERT_GE(render.size(), c.volumes.size() * framesPerTickAt125);
        for (size_t tick = 0; tick < c.volumes.size(); ++tick) {
            // The tick's last frames: openmpt123 still ramps a change in over the first part.
            double sum = 0.0;
            const size_t end = (tick + 1) * framesPerTickAt125 - 10;
            for (size_t i = end - 100; i < end; ++i)
                sum += std::abs(double(render[i]));
            EXPECT_NEAR(sum / 100.0 / fullLevel * 64.0, c.volumes[tick], 1.0) << "tick " << tick;
        }
    }
}
