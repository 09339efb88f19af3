#include "replay/RowProcessing.h"

#include "replay/ChannelTick.h"
#include "replay/Commands.h"
#include "replay/DeviceVoice.h"
#include "replay/NoteStage.h"
#include "replay/Player.h"
#include "replay/VoiceUpdate.h"

namespace tinysong {

namespace {

// The current row's cells, or null when the sequencer is stopped or past the end of the song.
const PatternCell* currentRow(const Player& player)
{
    if (player.running != 1 || player.pattern < 0 || player.pattern > patternCount - 1)
        return nullptr;
    return patternRow(player, player.pattern, player.row);
}

// Row start: take the channel's cell and feed the effect memory. A row without a retrigger
// command ends a run of retrigger rows.
void fetchCell(Channel& channel, const PatternCell* row)
{
    if (row != nullptr)
        channel.cell = row[channel.index];
    if (channel.cell.command != commandRetrigger)
        channel.retrigCount = 0;
    if (channel.cell.info != 0)
        channel.lastInfo = channel.cell.info;
}

void processChannel(Player& player, Channel& channel, const PatternCell* row)
{
    const bool patternChannel = channel.parent == nullptr;
    if (patternChannel) {
        // Refreshed every tick with the reset's rules.
        channel.enabled = channelEnabled(player, channel.index) ? 1 : 0;
        channel.muted = channelMuted(player, channel.index) ? 1 : 0;
    }
    if (player.rowStarted == 1)
        channel.cell = emptyCell;

    ChannelTickValues values;
    if (channel.enabled == 0)
        return; // keeps its voice and ramps as they are; the mixer leaves it out

    if (patternChannel) {
        if (player.rowStarted == 1)
            fetchCell(channel, row);
        runCommandStage(player, channel, values);
        if (player.tick == 0)
            runNoteStage(player, channel, values);
        if (values.retriggerArgument != 0)
            runRetriggerStage(channel, values);
        if (values.noteStarted)
            sendNoteOn(channel);
    }
    updateVoice(player, channel, values);
    channel.triggered = 0;
}

} // namespace

void processChannels(Player& player)
{
    const PatternCell* row = currentRow(player);
    if (player.rowStarted == 1) {
        for (Channel& channel : player.channels)
            channel.cutTick = cutTickNone;
    }
    for (int k = 0; k < channelCount; ++k)
        processChannel(player, player.channels[player.channelOrder[k]], row);
}

} // namespace tinysong
