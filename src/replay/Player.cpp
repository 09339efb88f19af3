#include "replay/Player.h"

#include "replay/DeviceHost.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace tinysong {

void updateSamplesPerTick(Player& player)
{
    if (player.tempo < 32)
        player.tempo = 32;
    player.samplesPerTick = samplesPerTickAt(player.outputRate, player.tempo);
}

void bindChannel(Player& player, Channel& channel, int index)
{
    channel.owner = &player;
    channel.params = player.channelParams[index];
    channel.mixBuffer = player.mixBuffers[index];
    channel.voiceScratch = player.voiceScratchBuffers[index];
    channel.index = index;
    channel.parent = index >= patternChannelCount ? &player.channels[index - patternChannelCount] : nullptr;
}

void initPlayer(Player& player)
{
    // Every part value-initialised in place, as a new Player is, whatever an earlier song left
    // in it: no part can be forgotten, whatever is added to one. That clears the pattern area
    // too (2.5 MB, once per load), although its rows read as empty until the loader writes them
    // either way (patternRow).
    new (&player) Player();
    std::memset(player.orders, orderEnd, sizeof player.orders);
    // The empty master instance has no entries, so nothing is called on it until a master
    // device chunk replaces it.
    player.masterDevice = new DeviceInstance{};
    player.createDevice = createDevice;
    player.deviceOwner = &player;
    player.outputRate = 44100;
    player.secondsPerSample = 2.2675736961451248e-05;
    player.clickDecay = float(std::exp(-0.008026809543876547));
    for (int i = 0; i < 195; ++i)
        player.semitoneDown[i] = std::exp(i * -0.0577622650466621); // 2^(-i/12)
    resetPlayer(player);
}

void resetPlayer(Player& player)
{
    std::memset(player.globalParams, 0, sizeof player.globalParams);

    for (int i = 0; i < patternChannelCount; ++i) {
        Channel& channel = player.channels[i];
        std::memset(&channel, 0, sizeof(Channel));
        bindChannel(player, channel, i);
        channel.active = 0;
        channel.note = noteNone;
        channel.fadeTicks = 0;
        channel.retrigCount = 0;
        channel.channelVolume = 64;
        channel.cell = emptyCell;
        channel.enabled = channelEnabled(player, i) ? 1 : 0;
        channel.muted = channelMuted(player, i) ? 1 : 0;
        channel.pan = initialPan(player, i);
        player.channelOrder[i] = i;
    }

    // Stable sort by the processing-order key: equal keys keep ascending channel numbers. An
    // insertion sort, because std::stable_sort may take a buffer from the heap and a reset must
    // not allocate (an embedding program seeks by resetting).
    auto key = [&](int32_t channel) { return player.header.channelSetting(channel) & 31; };
    for (int i = 1; i < patternChannelCount; ++i) {
        const int32_t channel = player.channelOrder[i];
        int j = i;
        for (; j > 0 && key(player.channelOrder[j - 1]) > key(channel); --j)
            player.channelOrder[j] = player.channelOrder[j - 1];
        player.channelOrder[j] = channel;
    }

    for (int i = 0; i < patternChannelCount; ++i) {
        Channel& background = player.channels[patternChannelCount + i];
        std::memcpy(&background, &player.channels[i], sizeof(Channel));
        bindChannel(player, background, patternChannelCount + i);
        player.channelOrder[patternChannelCount + i] = patternChannelCount + i;
    }

    player.speed = startSpeed(player.header.initialSpeed());
    player.tempo = startTempo(player.header.initialTempo());
    player.globalVolume = double(player.header.initialGlobalVolume());
    player.periodScale = double(14317456 / player.outputRate);
    updateSamplesPerTick(player);

    player.firstTick = 1;
    player.nextRow = 0;
    player.nextOrder = 0;
    player.row = 0;
    player.order = 255;
    player.pattern = 255;
    player.tick = tickBeforeFirstRow;
    player.rowStarted = 0;
    player.songEnded = 0;
    player.repeatCount = -1;
    std::memset(player.orderVisits, 0, sizeof player.orderVisits);
    std::memset(player.rowVisits, 0, sizeof player.rowVisits);

    resetDevice(player, player.masterDevice);
    for (int slot = 1; slot <= 99; ++slot)
        resetDevice(player, player.instruments[slot].device);
}

void restartSong(Player& player, int32_t repeatCount)
{
    resetPlayer(player);
    std::memset(player.channelParams, 0, sizeof player.channelParams);
    player.framesToNextTick = 0;
    player.masterGain = GainRamp{};
    player.running = 1;
    player.repeatCount = repeatCount;
}

} // namespace tinysong
