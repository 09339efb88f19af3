#include "api/PlayerState.h"

#include "replay/DeviceHost.h"
#include "replay/Player.h"

#include <algorithm>
#include <cstddef>

namespace tinysong {

namespace {

// A channel's record up to its two chunk buffers: the mixer fills those afresh for every chunk,
// so they carry nothing from one chunk to the next and a snapshot leaves out their 32 KB.
constexpr size_t channelStateBytes = offsetof(Channel, mixBuffer);

} // namespace

int32_t rowVisitsInUse(const Player& player)
{
    // The sequencer counts a row of the pattern an order names; the end marker 255 only once
    // the song has ended, after the last point a snapshot is taken.
    int32_t highest = -1;
    for (int32_t k = 0; k < orderListSize; ++k)
        if (player.orders[k] < orderSkip)
            highest = std::max<int32_t>(highest, player.orders[k]);
    return (highest + 1) * rowsPerPattern;
}

void copyPlayerState(Player& player, StateCopy& copy, int32_t rowVisitCount)
{
    copy.value(player.speed);
    copy.value(player.tempo);
    copy.value(player.samplesPerTick);
    copy.value(player.globalVolume);
    copy.value(player.nextRow);
    copy.value(player.nextOrder);
    copy.value(player.row);
    copy.value(player.order);
    copy.value(player.pattern);
    copy.value(player.tick);
    copy.value(player.rowStarted);
    copy.value(player.firstTick);
    copy.value(player.songEnded);
    copy.value(player.repeatCount);
    copy.value(player.running);
    copy.value(player.orderVisits);
    copy.span(player.rowVisits, size_t(rowVisitCount));
    copy.value(player.globalParams);
    copy.value(player.channelParams);
    copy.value(player.channelOrder);
    copy.value(player.framesToNextTick);
    copy.value(player.masterGain);
    for (Channel& channel : player.channels)
        copy.bytes(&channel, channelStateBytes);

    copyDeviceState(player, player.masterDevice, copy);
    for (Instrument& instrument : player.instruments)
        copyDeviceState(player, instrument.device, copy);
}

} // namespace tinysong
