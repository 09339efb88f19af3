#include "replay/Commands.h"

#include "replay/Player.h"

#include <algorithm>

namespace tinysong {

const int8_t retriggerMultiplier[16] = {0, 0, 0, 0, 0, 0, 10, 8, 0, 0, 0, 0, 0, 0, 24, 32};
const int8_t retriggerAddend[16] = {0, -1, -2, -4, -8, -16, 0, 0, 0, 1, 2, 4, 8, 16, 0, 0};

uint8_t recallInfo(PatternCell& cell, const Channel& channel)
{
    if (cell.info == 0)
        cell.info = uint8_t(channel.lastInfo);
    return cell.info;
}

namespace {

// Both nibbles are decimal digits of the target row; anything else is not a row number.
void patternBreak(Player& player, uint8_t info)
{
    const int high = info >> 4;
    const int low = info & 15;
    if (high >= 10 || low >= 10)
        return;
    const int target = high * 10 + low;
    if (target > rowsPerPattern - 1)
        return;
    player.nextOrder = player.order + 1;
    player.nextRow = target;
}

// Arguments of 32 and less set no tempo. They are the tempo slides of later trackers; this
// player leaves the tempo as it is for them, as the classic format does.
void setTempo(Player& player, uint8_t info)
{
    if (info < 33)
        return;
    player.tempo = info;
    updateSamplesPerTick(player); // this tick already lasts the new length
}

void setGlobalVolume(Player& player, uint8_t info)
{
    if (info <= 128)
        player.globalVolume = double(info);
}

void runRowStartCommand(Player& player, Channel& channel, uint8_t command, uint8_t info)
{
    if (command == commandPatternBreak)
        patternBreak(player, info);
    else if (command == commandTempo)
        setTempo(player, info);
    else if (command == commandGlobalVolume)
        setGlobalVolume(player, info);
    else if (command >= commandGlobalParamFirst && command <= commandGlobalParamLast)
        player.globalParams[command - commandGlobalParamFirst] = info;
    else if (command >= commandChannelParamFirst && command <= commandChannelParamLast)
        channel.params[command - commandChannelParamFirst] = info;
}

} // namespace

void runCommandStage(Player& player, Channel& channel, ChannelTickValues& values)
{
    PatternCell& cell = channel.cell;
    if (cell.command == commandSampleOffset)
        values.sampleOffset = int32_t(cell.info) * 256;
    else if (cell.command == commandRetrigger)
        values.retriggerArgument = recallInfo(cell, channel);
    else if (player.rowStarted == 1)
        runRowStartCommand(player, channel, cell.command, cell.info);
}

void runRetriggerStage(Channel& channel, ChannelTickValues& values)
{
    const int argument = values.retriggerArgument;
    const int interval = (argument & 15) != 0 ? (argument & 15) : 1;
    if (channel.retrigCount != 0 && channel.retrigCount % interval == 0) {
        values.noteStarted = true;
        channel.position = 0; // back to frame 0, fraction 0; the sample offset does not apply
        if (channel.instrument != nullptr && (channel.cell.note < 240 || channel.cell.instrument != 0))
            channel.active = 1;
        const int high = argument >> 4;
        if ((high & 7) != 0) {
            const int multiplier = retriggerMultiplier[high];
            if (multiplier != 0)
                channel.volume = multiplier * 0.0625 * channel.volume;
            else
                channel.volume = channel.volume + retriggerAddend[high];
            channel.volume = std::clamp(channel.volume, 0.0, 64.0);
        }
    }
    ++channel.retrigCount;
}

} // namespace tinysong
