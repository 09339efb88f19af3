#include "replay/DeviceVoice.h"

#include "base/Device.h"
#include "replay/Player.h"

#include <cstring>

namespace tinysong {

namespace {

DeviceInstance* channelDevice(const Channel& channel)
{
    return channel.instrument != nullptr ? channel.instrument->device : nullptr;
}

DeviceInstance* deviceInstrumentOf(const Channel& channel)
{
    if (channel.instrument == nullptr || channel.instrument->header.type() != instrumentDevice)
        return nullptr;
    return channel.instrument->device;
}

// Only a polyphonic instance has a block per channel; the last block is the shared one, which
// a channel must never reach.
bool hasVoiceBlock(const DeviceInstance& device, int index)
{
    return device.state != nullptr && device.stride > 0 && index >= 0 && index < device.voiceCount - 1;
}

VoiceBlock* prepareVoiceBlock(Player& player, DeviceInstance& device, Channel& channel)
{
    VoiceBlock* block = device.block(channel.index);
    block->player = &player;
    block->channel = &channel;
    return block;
}

} // namespace

void sendNoteOn(Player& player, Channel& channel)
{
    DeviceInstance* device = channelDevice(channel);
    if (device == nullptr || device->entries.noteOn == nullptr || !hasVoiceBlock(*device, channel.index))
        return;
    device->entries.noteOn(prepareVoiceBlock(player, *device, channel), channel.note);
}

void sendNoteRelease(Player& player, Channel& channel)
{
    DeviceInstance* device = deviceInstrumentOf(channel);
    if (device == nullptr || device->entries.noteRelease == nullptr || !hasVoiceBlock(*device, channel.index))
        return;
    device->entries.noteRelease(prepareVoiceBlock(player, *device, channel));
}

void copyDeviceVoice(const Channel& from, int toIndex)
{
    DeviceInstance* device = deviceInstrumentOf(from);
    if (device == nullptr || !hasVoiceBlock(*device, from.index) || !hasVoiceBlock(*device, toIndex))
        return;
    std::memcpy(device->block(toIndex), device->block(from.index), size_t(device->stride));
}

} // namespace tinysong
