/*
 * Checks what resetPlayer and updateSamplesPerTick work out from the header fields a TestSong
 * exposes. These are speed, tempo and tick length, each channel's pan and muting, the channel
 * order, the links from pattern channels to their background copies, and the constants and start
 * state of the sequencer. Each test sets header values on a fresh song, calls resetPlayer directly
 * and reads Player and Channel fields.
 */
#include "TestSong.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace tinysong;
using tinysong::test::TestSong;

// At reset, a tempo of 32 or less, including 0, becomes 125, and a speed of 0 becomes 6. The tick
// length then follows the tempo, which gives 882 frames at 125.
TEST(PlayerReset, speedAndTempoFromTheHeader)
{
    struct Case {
        int initialSpeed;
        int initialTempo;
        int speed;
        int tempo;
        int samplesPerTick;
    } cases[] = {
        {6, 32, 6, 125, 882}, {6, 33, 6, 33, 3340}, {6, 0, 6, 125, 882}, {0, 150, 6, 150, 735}, {1, 255, 1, 255, 432},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "speed " << c.initialSpeed << " tempo " << c.initialTempo);
        TestSong song;
        song.setSpeed(c.initialSpeed);
        song.setTempo(c.initialTempo);
        resetPlayer(song.player());
        EXPECT_EQ(song.player().speed, c.speed);
        EXPECT_EQ(song.player().tempo, c.tempo);
        EXPECT_EQ(song.player().samplesPerTick, c.samplesPerTick);
    }
}

// updateSamplesPerTick raises a tempo below 32 to 32 instead of resetting it to 125, so tempo 20
// ends at 32 with floor(44100 * 2.5 / 32) = 3445 frames.
TEST(PlayerReset, samplesPerTickFromTempo)
{
    const int cases[][3] = {{32, 32, 3445}, {125, 125, 882}, {150, 150, 735}, {255, 255, 432}, {20, 32, 3445}};
    for (const auto& c : cases) {
        TestSong song;
        song.player().tempo = c[0];
        updateSamplesPerTick(song.player());
        EXPECT_EQ(song.player().tempo, c[1]);
        EXPECT_EQ(song.player().samplesPerTick, c[2]) << c[0];
    }
}

// With the pan table, bytes 0x20 to 0x2F scale their low nibble to 0..256, so 8 * 256 / 15 rounds
// to 137. In these cases, bytes 0x68 and 0x40 also mute the channel. The other expected values
// come from the channel setting, and channel 36, the background copy of channel 4, must get the
// same pan.
TEST(PlayerReset, panLawAndMuting)
{
    struct Case {
        bool panTable;
        uint8_t panByte;
        uint8_t setting;
        int pan;
        int muted;
    } cases[] = {
        {true, 0x28, 0, 137, 0},   {true, 0x20, 0, 0, 0},     {true, 0x2F, 0, 256, 0},    {true, 0x68, 0, 137, 1},
        {true, 0x00, 3, 64, 0},    {true, 0x0F, 9, 192, 0},   {true, 0x40, 20, 128, 1},   {false, 0x68, 0, 64, 0},
        {false, 0x2F, 15, 192, 0}, {false, 0x20, 16, 128, 0}, {false, 0x20, 0x87, 64, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "table " << c.panTable << " byte " << std::hex << int(c.panByte)
                                          << " setting " << int(c.setting));
        TestSong song;
        if (c.panTable)
            song.setPanTable();
        song.player().channelPan[4] = c.panByte;
        song.setChannelSetting(4, c.setting);
        resetPlayer(song.player());
        EXPECT_EQ(song.channel(4).pan, c.pan);
        EXPECT_EQ(song.channel(4).muted, c.muted);
        EXPECT_EQ(song.channel(36).pan, c.pan);
    }
}

// The 32 pattern channels are sorted by setting key, and channels with equal keys keep their
// channel-number order. Keys 16, 0 and 8 on channels 0, 1 and 2 put 1, 2, 0 ahead of the channels
// keyed 255, while channels 32 to 63 stay in their own order.
TEST(PlayerReset, channelOrderSortsStablyByTheSettingKey)
{
    TestSong song;
    for (int i = 0; i < 32; ++i)
        song.setChannelSetting(i, 255);
    song.setChannelSetting(0, 16);
    song.setChannelSetting(1, 0);
    song.setChannelSetting(2, 8);
    resetPlayer(song.player());
    const int32_t* order = song.player().channelOrder;
    const int32_t expectedStart[] = {1, 2, 0, 3, 4, 5};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(order[k], expectedStart[k]);
    for (int k = 3; k < 32; ++k)
        EXPECT_EQ(order[k], k);
    for (int k = 32; k < 64; ++k)
        EXPECT_EQ(order[k], k);
}

// Keys 8, 127 and 255 in rising channel order keep the natural order, and only the channels keyed
// 8 or 127 come out enabled.
TEST(PlayerReset, shippedSongSettingsKeepTheNaturalOrder)
{
    TestSong song;
    for (int i = 0; i < 32; ++i)
        song.setChannelSetting(i, i < 10 ? 8 : i < 12 ? 127 : 255);
    resetPlayer(song.player());
    for (int k = 0; k < 32; ++k) {
        EXPECT_EQ(song.player().channelOrder[k], k);
        EXPECT_EQ(song.channel(k).enabled, k < 12 ? 1 : 0) << k;
    }
}

// Each background channel 32 + i points back to pattern channel i through parent. It has its own
// params block, index, mix buffer and scratch buffer, and its owner is the player.
TEST(PlayerReset, backgroundChannelsCopyTheirPatternChannels)
{
    TestSong song;
    song.setPanTable();
    for (int i = 0; i < 32; ++i) {
        song.player().channelPan[i] = uint8_t(0x20 + (i % 16) + (i % 5 == 0 ? 0x40 : 0));
        song.setChannelSetting(i, uint8_t(i * 7));
    }
    resetPlayer(song.player());
    Player& player = song.player();
    for (int i = 0; i < 32; ++i) {
        SCOPED_TRACE(i);
        const Channel& pattern = player.channels[i];
        const Channel& background = player.channels[32 + i];
        EXPECT_EQ(pattern.parent, nullptr);
        EXPECT_EQ(pattern.params, player.channelParams[i]);
        EXPECT_EQ(pattern.index, i);
        EXPECT_EQ(background.parent, &pattern);
        EXPECT_EQ(background.params, player.channelParams[32 + i]);
        EXPECT_EQ(background.index, 32 + i);
        EXPECT_EQ(background.owner, &player);
        EXPECT_EQ(pattern.mixBuffer, player.mixBuffers[i]);
        EXPECT_EQ(background.mixBuffer, player.mixBuffers[32 + i]);
        EXPECT_EQ(background.voiceScratch, player.voiceScratchBuffers[32 + i]);

        // Every other byte is the same.
        auto copy = std::make_unique<Channel>();
        // The background channel is copied, and the five fields the pattern channel owns are put
        // back; the result must match the pattern channel byte for byte.
        std::memcpy(static_cast<void*>(copy.get()), &background, sizeof(Channel));
        copy->parent = pattern.parent;
        copy->params = pattern.params;
        copy->index = pattern.index;
        copy->mixBuffer = pattern.mixBuffer;
        copy->voiceScratch = pattern.voiceScratch;
        EXPECT_EQ(std::memcmp(copy.get(), &pattern, sizeof(Channel)), 0);
    }
}

// Reset fixes the output constants for 44100 Hz, with secondsPerSample equal to 1 / 44100.
// semitoneDown[n] is 2 to the power -n / 12, which is 0.5 at 12 and 0.0625 at 48. Reset clears the
// global parameter block but leaves the channel blocks alone.
TEST(PlayerReset, constantsAndSequencerStart)
{
    TestSong song;
    Player& player = song.player();
    player.globalParams[7] = 3;
    player.channelParams[5][2] = 4;
    resetPlayer(player);
    EXPECT_EQ(player.periodScale, 324.0);
    EXPECT_EQ(player.outputRate, 44100);
    EXPECT_EQ(player.secondsPerSample, 2.2675736961451248e-05);
    EXPECT_NEAR(player.semitoneDown[12], 0.5, 1e-15);
    EXPECT_NEAR(player.semitoneDown[48], 0.0625, 1e-15);
    EXPECT_EQ(player.clickDecay, float(std::exp(-0.008026809543876547)));
    EXPECT_EQ(player.globalParams[7], 0);
    EXPECT_EQ(player.channelParams[5][2], 4); // the reset leaves the channel blocks alone
    EXPECT_EQ(player.globalVolume, 64.0);
    EXPECT_EQ(player.order, 255);
    EXPECT_EQ(player.pattern, 255);
    EXPECT_EQ(player.tick, 1073741823);
    EXPECT_EQ(player.firstTick, 1);
    EXPECT_EQ(player.repeatCount, -1);
    EXPECT_EQ(player.channels[3].note, noteNone);
    EXPECT_EQ(player.channels[3].channelVolume, 64);
    EXPECT_EQ(player.channels[3].cell.note, noteNone);
    EXPECT_EQ(player.channels[3].cell.volume, volumeNone);
}
