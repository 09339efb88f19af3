#include "api/PlayerState.h"

#include "replay/DeviceHost.h"
#include "replay/Player.h"

#include <algorithm>
#include <cstddef>

namespace tinysong {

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
    // The sequencer's state but for the row visit counters the song cannot reach (64 KB for
    // all 256 patterns).
    SequencerState& sequencer = player.sequencer();
    static_assert(sizeof(SequencerState) - (offsetof(SequencerState, rowVisits) + sizeof(SequencerState::rowVisits)) <
                      alignof(SequencerState),
                  "the row visit counters end the sequencer's state");
    copy.bytes(&sequencer, offsetof(SequencerState, rowVisits));
    copy.span(sequencer.rowVisits, size_t(rowVisitCount));
    // The channel records are bound to their places and scratch buffers, which a restore into
    // the same Player finds unchanged.
    copy.value(player.channelState());
    copy.value(player.mixer());
    copyDeviceState(player.masterDevice, copy);
    for (Instrument& instrument : player.instruments)
        copyDeviceState(instrument.device, copy);
}

} // namespace tinysong
