/*
 * Drives single commands through TestSong and checks the Player and Channel state they leave
 * behind. Each test sets up orders, instruments, notes and commands, calls start, then moves on
 * with tick or tickUntil before reading fields; renderBlock is used only where the tick length
 * matters. Table tests build a fresh TestSong for each case, so no state carries from one case to
 * the next. Channels 32 and up are the background copies of the pattern channels, and they are
 * read to see whether a voice was handed over.
 */
#include "TestSong.h"

#include "replay/Commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

using namespace tinysong;
using tinysong::test::TestSong;

namespace {

// Puts a whole frame number in the upper 32 bits of a channel position, so frame 5 becomes 5 <<
// 32. The tests read a position of 0 after a tick as a voice restarted from its start.
int64_t framePosition(int frame)
{
    return int64_t(frame) << 32;
}

} // namespace

// Command 3 reads its info as two decimal digits, with the high nibble as tens and the low nibble
// as units, so 0x25 targets row 25. The value 0x64 would be row 64, and 0x0A and 0xA0 each hold a
// digit of 10, so all three do nothing and the sequencer just goes on to row 1 of the same order.
TEST(PatternBreak, decimalTargetsUpTo63EnterTheNextOrderThere)
{
    struct Case {
        uint8_t info;
        bool acts;
        int row;
    } cases[] = {
        {0x00, true, 0}, {0x25, true, 25}, {0x63, true, 63}, {0x64, false, 0}, {0x0A, false, 0}, {0xA0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "info " << std::hex << int(c.info));
        TestSong song;
        song.setOrders({0, 1});
        song.command(0, 0, 3, c.info);
        song.start();
        // The first tick reads row 0 and sets only nextOrder and nextRow. Order and row themselves
        // change at the next row start, six ticks later at the default speed.
        song.tick();
        const Player& player = song.player();
        EXPECT_EQ(player.nextOrder, c.acts ? 1 : 0);
        EXPECT_EQ(player.nextRow, c.acts ? c.row : 1);
        song.tick(6); // the next row start
        EXPECT_EQ(player.order, c.acts ? 1 : 0);
        EXPECT_EQ(player.row, c.acts ? c.row : 1);
    }
}

// Command 15 starts the note info * 256 frames in, so 0x40 gives 16384 and 0xFF gives 65280. Info
// 0 leaves the start at frame 0.
TEST(SampleOffset, noteStartsAtInfoTimes256Frames)
{
    const std::pair<uint8_t, int> cases[] = {{0x40, 16384}, {0x00, 0}, {0xFF, 65280}};
    for (const auto& [info, frame] : cases) {
        TestSong song;
        song.sampleInstrument(1, 8363);
        song.note(0, 0, 48, 1);
        song.command(0, 0, 15, info);
        song.start();
        song.tick();
        EXPECT_EQ(song.channel(0).position, framePosition(frame)) << int(info);
    }
}

// Info 0x04 retriggers every fourth tick, and the count runs on across rows instead of starting
// again at each row. With six ticks per row, row 1 tick 4 is followed four ticks later by row 2
// tick 2, then row 3 tick 0 and row 3 tick 4.
TEST(Retrigger, spacingCarriesAcrossRetriggerRows)
{
    TestSong song;
    song.sampleInstrument(1, 8363);
    song.note(0, 0, 48, 1);
    for (int row = 1; row <= 3; ++row)
        song.command(row, 0, 17, 0x04);
    song.start();
    song.tickUntil(0, 5);

    std::vector<std::pair<int, int>> retriggers;
    Channel& channel = song.channel(0);
    // Before each tick the position is moved away from 0, so a position of 0 after the tick can
    // only come from a retrigger. The 18 ticks cover rows 1 to 3.
    for (int k = 0; k < 18; ++k) {
        channel.position = framePosition(5);
        song.tick();
        if (channel.position == 0)
            retriggers.emplace_back(song.player().row, song.player().tick);
    }
    const std::vector<std::pair<int, int>> expected = {{1, 4}, {2, 2}, {3, 0}, {3, 4}};
    EXPECT_EQ(retriggers, expected);
    EXPECT_EQ(channel.active, 1);
    EXPECT_EQ(channel.triggered, 0);
    EXPECT_EQ(song.channel(32).gainRampLeft, 0); // no hand-over: the old voice was never copied
}

// The low nibble 1 retriggers on every tick, and the high nibble picks the volume change made at
// each retrigger. Traced through the table: 6 multiplies by 0.625 (40, 25, 15.625) and 7 halves. E
// multiplies by 1.5 and F doubles, both up to 64. 5 takes off 16 and 1 takes off 1, down to 0. 9
// adds 1 and D adds 16, up to 64. 8 and 0 leave the volume alone.
TEST(Retrigger, volumeChangeByHighNibble)
{
    struct Case {
        uint8_t argument;
        int startVolume;
        double volumes[3]; // after the retriggers on ticks 1, 2 and 3
    } cases[] = {
        {0x61, 40, {25.0, 15.625, 9.765625}}, {0x71, 40, {20.0, 10.0, 5.0}},  {0xE1, 40, {60.0, 64.0, 64.0}},
        {0xF1, 20, {40.0, 64.0, 64.0}},       {0x51, 40, {24.0, 8.0, 0.0}},   {0x11, 1, {0.0, 0.0, 0.0}},
        {0x91, 63, {64.0, 64.0, 64.0}},       {0xD1, 30, {46.0, 62.0, 64.0}}, {0x81, 40, {40.0, 40.0, 40.0}},
        {0x01, 40, {40.0, 40.0, 40.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "argument " << std::hex << int(c.argument));
        TestSong song;
        song.setSpeed(4);
        song.sampleInstrument(1, 8363);
        song.note(0, 0, 48, 1, c.startVolume);
        song.command(0, 0, 17, c.argument);
        song.start();
        // Tick 0 starts the note at its own volume, and the changes begin with the retriggers on
        // ticks 1 to 3.
        song.tick();
        EXPECT_EQ(song.channel(0).volume, double(c.startVolume));
        for (double expected : c.volumes) {
            song.tick();
            EXPECT_EQ(song.channel(0).volume, expected);
        }
    }
}

// With interval 3 at speed 8, the retriggers fall on ticks 3 and 6, after the note itself on tick
// 0, and nibble 8 keeps the volume at 40 through them.
TEST(Retrigger, intervalThreeLeavesTheVolumeForNibble8)
{
    TestSong song;
    song.setSpeed(8);
    song.sampleInstrument(1, 8363);
    song.note(0, 0, 48, 1, 40);
    song.command(0, 0, 17, 0x83);
    song.start();
    std::vector<int> retriggerTicks;
    for (int k = 0; k < 8; ++k) {
        song.channel(0).position = framePosition(9);
        song.tick();
        if (song.channel(0).position == 0)
            retriggerTicks.push_back(song.player().tick);
    }
    EXPECT_EQ(retriggerTicks, (std::vector<int>{0, 3, 6})); // tick 0 is the note itself
    EXPECT_EQ(song.channel(0).volume, 40.0);
}

// Command 17 with info 0 takes the channel's lastInfo, whichever command stored it, and writes it
// into the cell. The 0x40 left by a sample offset acts as interval 0, which retriggers every tick
// with nibble 4 taking off 8 each time. The 0xC3 left by an S command retriggers on tick 3, and
// nibble C adds 8, stopping at 64.
TEST(EffectMemory, retriggerWithoutArgumentUsesTheChannelsLastInfo)
{
    struct Case {
        const char* name;
        uint8_t earlierCommand;
        uint8_t earlierInfo;
        int startVolume;
        std::vector<std::pair<int, double>> tickVolumes; // tick of row 1, volume after it
    } cases[] = {
        {"after sample offset 0x40: every tick, -8", 15, 0x40, 64, {{0, 64.0}, {1, 56.0}, {2, 48.0}, {3, 40.0}}},
        {"after S 0xC3: every 3 ticks, +8 up to 64", 19, 0xC3, 60, {{0, 60.0}, {1, 60.0}, {2, 60.0}, {3, 64.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSong song;
        song.sampleInstrument(1, 8363);
        song.note(0, 0, 48, 1, c.startVolume);
        song.command(0, 0, c.earlierCommand, c.earlierInfo);
        song.command(1, 0, 17, 0x00);
        song.start();
        // This stops on the last tick of row 0, so the next tick is tick 0 of row 1, where the
        // retrigger sits.
        song.tickUntil(0, 5);
        EXPECT_EQ(song.channel(0).lastInfo, c.earlierInfo);
        for (const auto& [tick, volume] : c.tickVolumes) {
            song.tick();
            ASSERT_EQ(song.player().tick, tick);
            EXPECT_EQ(song.channel(0).volume, volume) << "tick " << tick;
        }
        EXPECT_EQ(song.channel(0).cell.info, c.earlierInfo); // recalled into the cell
    }
}

// Command 0 with info 7 still stores 7 in channel 0's lastInfo, and a later info of 0 keeps it.
// Channel 1 has never stored an info, so its retrigger with info 0 neither counts nor wakes the
// channel.
TEST(EffectMemory, anyNonZeroInfoIsRememberedAndZeroRecallsNothingWithoutMemory)
{
    TestSong song;
    song.sampleInstrument(1, 8363);
    song.command(0, 0, 0, 7);
    song.note(1, 0, 48, 1);
    song.command(2, 1, 17, 0x00); // channel 1 has no memory: no retrigger at all
    song.start();
    song.tick();
    EXPECT_EQ(song.channel(0).lastInfo, 7);
    song.tickUntil(2, 5);
    EXPECT_EQ(song.channel(0).lastInfo, 7); // an info of 0 does not clear it
    EXPECT_EQ(song.channel(1).retrigCount, 0);
    EXPECT_EQ(song.channel(1).active, 0);
}

// Command 20 sets the tempo and the tick length together. The expected lengths equal floor(44100 *
// 2.5 / tempo): 150 gives 735, and 33 gives 3340.9, which becomes 3340. Any info of 0x20 or less
// leaves tempo 125 with 882 frames per tick.
TEST(Tempo, changeSetsTheLengthOfTheTickThatReadsIt)
{
    struct Case {
        uint8_t info;
        int tempo;
        int samplesPerTick;
    } cases[] = {
        {0x96, 150, 735},
        {0x21, 33, 3340},
        {0xFF, 255, 432},
        // 32 and less are slides in later trackers; this player leaves the tempo alone.
        {0x20, 125, 882},
        {0x10, 125, 882},
        {0x01, 125, 882},
        {0x00, 125, 882},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "info " << std::hex << int(c.info));
        TestSong song;
        song.command(0, 0, 20, c.info);
        song.start();
        song.channel(0).lastInfo = 0x96; // an argument of 0 would recall this if it were recalled
        std::vector<StereoFrame> block(blockFrames);
        // One whole block is rendered, so the first tick, which reads the tempo command, must
        // already have the new length.
        renderBlock(song.player(), block.data());
        const Player& player = song.player();
        EXPECT_EQ(player.tempo, c.tempo);
        EXPECT_EQ(player.samplesPerTick, c.samplesPerTick);
        // Ticks fall at multiples of the new length from frame 0 on: the first tick already
        // had it.
        const int ticks = (blockFrames + c.samplesPerTick - 1) / c.samplesPerTick;
        EXPECT_EQ(player.framesToNextTick, ticks * c.samplesPerTick - blockFrames);
    }
}

// Command 22 sets the global volume on the row's first tick: 0x80 gives 128 and 0x20 gives 32.
// 0x81 and 0xFF, which are above 128, give 64, and 0 gives 0.
TEST(GlobalVolume, setAtRowStartUpTo128)
{
    const std::pair<uint8_t, double> cases[] = {{0x80, 128.0}, {0x81, 64.0}, {0xFF, 64.0}, {0x00, 0.0}, {0x20, 32.0}};
    for (const auto& [info, volume] : cases) {
        TestSong song;
        song.command(0, 0, 22, info);
        song.start();
        song.tick();
        EXPECT_EQ(song.player().globalVolume, volume) << int(info);
        // Only the row's first tick acts.
        song.player().globalVolume = 5.0;
        song.tick();
        EXPECT_EQ(song.player().globalVolume, 5.0);
    }
}

// The cases check both ends of each range. 0x80 and 0xBF write their info to global byte command -
// 0x80, which is 0 and 63. 0xC0 and 0xE4 write into the acting channel's own block at command -
// 0xC0, which is byte 0 and byte 36 of channel 3. 0xE5 and 0xFF write nowhere.
TEST(DeviceParameters, commandsWriteGlobalAndChannelBlocks)
{
    struct Case {
        uint8_t command;
        uint8_t info;
        int globalByte; // -1: none
        int channelByte; // -1: none
    } cases[] = {
        {0x80, 5, 0, -1}, {0xBF, 7, 63, -1}, {0xC0, 3, -1, 0}, {0xE4, 9, -1, 36}, {0xE5, 9, -1, -1}, {0xFF, 9, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "command " << std::hex << int(c.command));
        TestSong song;
        song.command(0, 3, c.command, c.info);
        song.start();
        song.tick();
        const Player& player = song.player();
        uint8_t globalExpected[64] = {};
        uint8_t channelsExpected[channelCount][64] = {};
        if (c.globalByte >= 0)
            globalExpected[c.globalByte] = c.info;
        if (c.channelByte >= 0)
            channelsExpected[3][c.channelByte] = c.info;
        // Comparing whole blocks also proves that no other byte, and no other channel's block,
        // changed.
        EXPECT_EQ(std::memcmp(player.globalParams, globalExpected, sizeof globalExpected), 0);
        EXPECT_EQ(std::memcmp(player.channelParams, channelsExpected, sizeof channelsExpected), 0);
    }
}

// When two channels set the same global state on the same row, the channel later in channelOrder
// wins. The pattern break is compared as a decimal row, so 0x10 means row 10.
TEST(SeveralChannels, theChannelLastInChannelOrderWins)
{
    struct Case {
        const char* name;
        uint8_t command;
        uint8_t infoChannel0;
        uint8_t infoChannel1;
    } cases[] = {
        {"tempo", 20, 0x50, 0x60},
        {"global volume", 22, 0x10, 0x20},
        {"pattern break", 3, 0x05, 0x10},
        {"global parameter", 0x81, 1, 2},
    };
    for (const Case& c : cases) {
        for (bool channel0Last : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (channel0Last ? ", channel 0 last" : ", channel 1 last"));
            TestSong song;
            song.setOrders({0, 0});
            if (channel0Last)
                song.setChannelSetting(0, 16); // key 16 sorts after every key 0
            song.command(0, 0, c.command, c.infoChannel0);
            song.command(0, 1, c.command, c.infoChannel1);
            song.start();
            song.tick();
            const Player& player = song.player();
            const uint8_t winner = channel0Last ? c.infoChannel0 : c.infoChannel1;
            switch (c.command) {
            case 20:
                EXPECT_EQ(player.tempo, winner);
                break;
            case 22:
                EXPECT_EQ(player.globalVolume, double(winner));
                break;
            case 3:
                EXPECT_EQ(player.nextRow, (winner >> 4) * 10 + (winner & 15));
                break;
            default:
                EXPECT_EQ(player.globalParams[1], winner);
                break;
            }
        }
    }
}

// Commands the player does not act on still store their info in lastInfo. Every other field must
// keep what a plain note 48 leaves: speed 6, tempo 125, row 1 of order 0 next, volume 40, period
// 1712 and pan 64.
TEST(OtherCommands, onlyFeedTheEffectMemory)
{
    struct Case {
        const char* name;
        uint8_t command;
        uint8_t info;
    } cases[] = {
        {"A set speed", 1, 3},          {"B order jump", 2, 1},       {"D volume slide", 4, 0x0F},
        {"E portamento down", 5, 0x20}, {"H vibrato", 8, 0x44},       {"S note cut", 19, 0xC2},
        {"X panning", 24, 0x00 + 0x10}, {"unassigned 0x40", 0x40, 9}, {"0xE5", 0xE5, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSong song;
        song.setOrders({0, 1});
        song.sampleInstrument(1, 8363);
        song.note(0, 0, 48, 1, 40);
        song.command(0, 0, c.command, c.info);
        song.start();
        song.tickUntil(0, 5);
        const Player& player = song.player();
        const Channel& channel = song.channel(0);
        EXPECT_EQ(channel.lastInfo, c.info);
        EXPECT_EQ(player.speed, 6);
        EXPECT_EQ(player.tempo, 125);
        EXPECT_EQ(player.nextOrder, 0);
        EXPECT_EQ(player.nextRow, 1);
        EXPECT_EQ(channel.volume, 40.0);
        EXPECT_EQ(channel.active, 1);
        EXPECT_NEAR(channel.period, 1712.0, 1e-9);
        EXPECT_EQ(channel.pan, 64);
    }
}

// Channel 0 is stopped by a cut on row 1. A retrigger on row 2 resets the position to 0 every
// time, but it restarts the voice only when the cell also names an instrument or a note other than
// a cut. Note 200 counts even though it is off the scale.
TEST(Retrigger, wakesAStoppedVoiceOnlyWhenTheCellNamesANoteOrInstrument)
{
    struct Case {
        const char* name;
        PatternCell cell;
        int active;
    } cases[] = {
        {"command alone", PatternCell{noteNone, 0, volumeNone, 17, 0x01}, 0},
        {"with an instrument number", PatternCell{noteNone, 1, volumeNone, 17, 0x01}, 1},
        {"with a note off the scale", PatternCell{200, 0, volumeNone, 17, 0x01}, 1},
        {"with a cut note", PatternCell{noteCut, 0, volumeNone, 17, 0x01}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSong song;
        song.sampleInstrument(1, 8363);
        song.note(0, 0, 48, 1);
        song.note(1, 0, noteCut, 0);
        song.setCell(0, 2, 0, c.cell);
        song.start();
        song.tickUntil(1, 5);
        ASSERT_EQ(song.channel(0).active, 0);
        song.tick(2); // row 2, tick 1: the first retrigger
        EXPECT_EQ(song.channel(0).position, 0);
        EXPECT_EQ(song.channel(0).active, c.active);
    }
}
